#!/usr/bin/env python3
"""Imports every dictd dictionary Debian ships with the app's own import command and prints one
table, a row per dictionary, of what went wrong in the stored entries, judged against the raw
articles. A manual check (about ten minutes on 3 workers), not part of `make test`.

  tools/dictd-corpus.py --install                     # apt-get install every dict-* data package
  tools/dictd-corpus.py build/varnook-invoke [NAME...]  # NAME: a .index stem, e.g. wn german-english
  tools/dictd-corpus.py build/varnook-invoke --lookup   # the lookups of LOOKUPS instead of the table
  tools/dictd-corpus.py build/varnook-invoke --lookup NAME WORD...  # these words in that dictionary
  ALL=1 tools/dictd-corpus.py ... --lookup ...          # every entry of each answer, one a line

Columns:
  entries   rows stored
  wrapcut   rows with a sense that ends where its source line wraps (the rest of the sentence is
            on the next line of the article)
  markup    rows with `{`, `}`, `[syn:` or an <angle tag> left in a gloss, tag, example or related word
  empty     rows with no sense, or with a sense whose gloss is empty or a bare number
  headword  rows whose stored headword is not the spelling the article's head lines give
  ipa       rows with a pronunciation / articles whose head has one ("+N": taken where it has none)
  pos       rows with a part of speech / articles whose head or sense markers name one
  trip      round trip: index headwords looked up with `lookup_word` (as the page does), and of
            those the answers that hold no article of that headword's index line (misses/looked up;
            every headword, or a seeded sample of ROUNDTRIP=N of them, default 2000; 0 skips it)
  secs, MiB wall time and peak resident memory of the import
"""
import gzip, json, os, random, re, sqlite3, subprocess, sys, tempfile, time
from concurrent.futures import ThreadPoolExecutor

DICTD = "/usr/share/dictd"
B64 = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/"
PACKAGE = re.compile(r"^dict-(freedict-.*|de-en|wn|gcide|jargon|foldoc|vera|devil|elements)$")
LANGS = {"german-english": ("de", "en"), "english-german": ("en", "de")}
LOOKUPS = {
    "german-english": ["Ärger", "Öl", "Haus der Begegnung", "er/sie hat/hatte gefochten", "Aargau", "Aalkorb"],
    "english-german": ["house", "run", "address book", "a flavour", "aloes"],
    "wn": ["run", "hacker"],
    "jargon": ["grok", "hacker"],
    "foldoc": ["ethernet", "AI"],
    "freedict-jpn-eng": ["劣性遺伝子", "あかん", "猫"],
    "freedict-pol-eng": ["ale", "żaba"],
    "freedict-eng-pol": ["abstract"],
    "freedict-ara-eng": ["أخصائي علم المحيطات"],
    "freedict-ita-bul": ["cancro"],
    "gcide": ["Apaches", "bleeping", "apple"],
    "freedict-deu-eng": ["Ärger", "E-Mail", "Amt / Amtszeit eines Friedensrichters"],
    "vera": ["ASCII"],
    "devil": ["abasement", "accuse", "brain", "cui bono"],
    "elements": ["iron"],
}


def dec(s):
    v = 0
    for c in s:
        v = v * 64 + B64.index(c) if c in B64 else v * 64
    return v


def index_lines(name):
    """(headword, offset, size) of the index lines the import stores, in its order (its rules for
    skipping lines)."""
    for line in open(f"{DICTD}/{name}.index", encoding="utf-8", errors="replace"):
        line = line.strip()
        parts = line.split("\t")
        if len(parts) != 3 or not parts[0] or parts[0].startswith(("00database", "00-database")):
            continue
        yield parts[0], dec(parts[1]), dec(parts[2])


def articles(name):
    """The articles in the order the import stores them."""
    data = gzip.open(f"{DICTD}/{name}.dict.dz").read()
    for word, o, n in index_lines(name):
        yield word, data[o:o + n].decode("utf-8", errors="replace")


def install():
    out = subprocess.run(["apt-cache", "search", "--names-only", "^dict-"], capture_output=True, text=True).stdout
    names = [l.split()[0] for l in out.splitlines() if PACKAGE.match(l.split()[0]) and not l.startswith("dict-freedict-all")]
    subprocess.run(["apt-get", "-o", "DPkg::Lock::Timeout=900", "install", "-y", "--no-install-recommends", *names],
                   check=True)


def languages(name):
    if name in LANGS:
        return LANGS[name]
    m = re.match(r"freedict-([a-z]{3})-([a-z]{3})$", name)
    return (m.group(1), m.group(2)) if m else ("en", "en")


def invoke(binary, home, calls):
    argv = [binary]
    for c, a in calls:
        argv += [c, json.dumps(a)]
    env = dict(os.environ, XDG_DATA_HOME=f"{home}/data", XDG_CACHE_HOME=f"{home}/cache", HOME=home,
               TAVESH_GT_API_URL="http://127.0.0.1:1", TAVESH_GT_WEB_URL="http://127.0.0.1:1")
    start = time.monotonic()
    # GNU time measures the program alone: a child's rusage would count the pages it shared with
    # this (large) process before exec.
    with tempfile.NamedTemporaryFile("r") as peak:
        proc = subprocess.run(["/usr/bin/time", "-o", peak.name, "-f", "%M", *argv], env=env, capture_output=True,
                              text=True)
        kib = int((peak.read().strip().splitlines() or ["0"])[-1])
    out = proc.stdout
    results = []
    for line in out.splitlines():
        try:
            j = json.loads(line)
        except ValueError:
            continue
        if isinstance(j, dict) and "ok" in j:
            results.append(j)
    return results, time.monotonic() - start, kib / 1024


def texts(senses, related):
    for s in senses:
        yield from s.get("glosses", [])
        yield from s.get("tags", [])
        yield from (e.get("text", "") for e in s.get("examples", []))
    yield from related


def squash(s):
    return re.sub(r"\s+", " ", s.replace("{", "").replace("}", "")).strip()


FINAL = ".:;!?)]\"”"
MARKER = re.compile(r"^(\d+[.:]|(n|v|adj|adv) \d+:)")
ANGLE = re.compile(r"<[A-Za-z][^<>]*>")
IPA_HEAD = re.compile(r"(?:^|\s)//?([^\s/][^/]*)/")  # "/x/", and "//x//" of some FreeDicts
WEBSTER_HEAD = re.compile(r" \\[^\\]+\\")
POS_MARK = re.compile(r"\{(m|f|n|pl|vt|vi|vr|adj|adv|m,f|m,n|f,n|n,m|interj|num|pron|conj|prp[^}]*|art|v)\}|"
                      r"<[a-z., ]+>|^\s*(n|v|adj|adv) 1:|\\,? (n|v|a|adj|adv|interj|prep|conj|pron)\. |"
                      r"^ (/[^/]+/, )*(n|v|vt|vi|adj|adv|interj|pref|suff|prep|conj|pron)\.", re.M)
JA_GRAMMAR = re.compile(r"^\d*\.? ?\((noun|verb|adj|adverb|Godan|Ichidan|expressions|prefix|suffix|interjection|"
                        r"conjunction|pronoun|particle|counter|auxiliary|copula|numeric)", re.M)


def head_pronunciation(lines):
    head = "\n".join(lines[:2])
    if WEBSTER_HEAD.search(lines[0]):
        return True
    for m in IPA_HEAD.finditer(head):
        inner = m.group(1)
        # Not "OS/2 ... /5 (OS), "BOS/5"": product names with a slash hold no transcription.
        if (inner.strip() != inner or (inner.endswith(".") and inner.isascii()) or re.fullmatch(r"[A-Z0-9&\- ]+", inner)
                or re.search(r"[\"()]", inner)):
            continue
        return True
    return False


def wrapped_tails(lines):
    """Ends of source lines whose sentence goes on on the next line."""
    tails = []
    for i in range(len(lines) - 1):
        line, nxt = lines[i].rstrip(), lines[i + 1].strip()
        if len(line) < 45 or not nxt or line[-1] in FINAL:
            continue
        if not (nxt[0].islower() or nxt[0] in "({\"'“‘") or MARKER.match(nxt):
            continue
        tail = squash(line)[-15:]
        if len(tail) >= 10:
            tails.append(tail)
    return tails


def rows_by_line(rows, words):
    """The rows of each index line, in order: one, or more where the import read an article as two
    words differing in case (WordNet's "Be" filed under "be" holds beryllium and the verb). Such a
    row follows its line's first row, headed by another case variant of the index word. Only a
    dictionary with more rows than index lines is grouped so."""
    if len(rows) == len(words):
        return [[r] for r in rows]
    groups, k = [], 0
    for i, word in enumerate(words):
        if k >= len(rows):
            break
        group = [rows[k]]
        k += 1
        extra = len(rows) - k - (len(words) - i - 1)
        while extra > 0 and k < len(rows) and rows[k][1].casefold() == word.casefold() and \
                all(rows[k][1] != r[1] for r in group):
            group.append(rows[k])
            k += 1
            extra -= 1
        groups.append(group)
    return groups


def judge(name, db_path):
    conn = sqlite3.connect(db_path)
    return judge_rows(name, conn.execute("SELECT id, lemma, pos, ipa, senses, related FROM entries ORDER BY id").fetchall())


def judge_rows(name, rows):
    counts = dict(entries=len(rows), wrapcut=0, markup=0, empty=0, headword=0, ipa_has=0, ipa_taken=0, ipa_made=0,
                  pos_has=0, pos_taken=0)
    samples = {k: [] for k in counts}
    words = [w for w, _, _ in index_lines(name)]
    pairs = ((row, art) for group, art in zip(rows_by_line(rows, words), articles(name)) for row in group)
    for (rid, lemma, pos, ipa, senses, related), (index_word, article) in pairs:
        lines = article.strip("\n").split("\n")
        try:
            s = json.loads(senses)
            r = json.loads(related) if related else []
        except ValueError:
            s, r = [], []

        def hit(key):
            counts[key] += 1
            if len(samples[key]) < int(os.environ.get("SAMPLES", "0") or 0) or len(samples[key]) < 3:
                samples[key].append(lemma)

        glosses = [g for sense in s for g in sense.get("glosses", [])]
        tails = wrapped_tails(lines)
        if any(squash(g).endswith(t) for g in glosses for t in tails):
            hit("wrapcut")
        if any("{" in t or "}" in t or "[syn:" in t or ANGLE.search(t) for t in texts(s, r)):
            hit("markup")
        if not s or any(not g.strip() or re.fullmatch(r"\d{1,3}[.:]?", g.strip()) for g in glosses):
            hit("empty")
        head_lines = lines[:next((k for k, l in enumerate(lines) if not l.strip()), len(lines))][:12]
        # Grammar marks, [labels] and <search words> are not part of a headword's spelling.
        head = squash(re.sub(r"\{[^}]*\}|\[[^\]]*\]|<[^>]*>", " ", " ".join(l.strip() for l in head_lines[:3]))).casefold()
        heads = [squash(l).casefold() for l in head_lines]
        if lemma.casefold() not in head and lemma.casefold() not in heads and not ("[" in lines[0] and name == "gcide"):
            hit("headword")
        has_ipa = head_pronunciation(lines)
        counts["ipa_has"] += has_ipa
        if ipa and has_ipa:
            counts["ipa_taken"] += 1
        elif ipa and "jpn" not in name:
            hit("ipa_made")
        has_pos = bool(POS_MARK.search("\n".join(lines[:2])) or POS_MARK.search(article) and name == "wn"
                       or JA_GRAMMAR.search(article))
        counts["pos_has"] += has_pos
        if has_pos and pos != "other":
            counts["pos_taken"] += 1
    return counts, samples


def round_trip(binary, home, name, db_path, src, tgt):
    """Looks up index headwords as the page does; (looked up, misses, sample misses). A miss is an
    answer without a row whose article is that index line's (the same bytes of the data file)."""
    lines = list(index_lines(name))
    rows = sqlite3.connect(db_path).execute(
        "SELECT id, lemma, pos, gender, ipa, senses, etymology, related FROM entries ORDER BY id").fetchall()
    ids = [r[0] for r in rows]
    lemmas = {r[0]: r[1] for r in rows}
    # The lookup shows an article stored twice once: a row the same in every field counts as its own.
    content = {r[0]: r[1:] for r in rows}
    groups = rows_by_line(rows, [w for w, _, _ in lines])
    if len(groups) != len(lines) or sum(map(len, groups)) != len(ids):
        return 0, 0, [f"rows {len(ids)} do not match index lines {len(lines)}"]
    by_article = {}
    for group, (_, o, n) in zip(groups, lines):
        by_article.setdefault((o, n), set()).update(r[0] for r in group)
    count = int(os.environ.get("ROUNDTRIP", "2000"))
    chosen = list(range(len(lines)))
    if count < len(chosen):
        chosen = sorted(random.Random(name).sample(chosen, count))
    misses, samples = 0, []
    batch = 500
    for start in range(0, len(chosen), batch):
        part = chosen[start:start + batch]
        calls = [("lookup_word", {"word": lines[k][0], "sourceLang": src, "targetLang": tgt, "offlineOnly": True})
                 for k in part]
        res, _, _ = invoke(binary, home, calls)
        for i, k in enumerate(part):
            word, o, n = lines[k]
            r = res[i] if i < len(res) else {}
            got = {e["id"] for e in r["v"]["entries"]} if r.get("ok") else set()
            if not got & by_article[(o, n)] and not {content[i] for i in got if i in content} & {
                    content[i] for i in by_article[(o, n)]}:
                misses += 1
                if len(samples) < max(3, int(os.environ.get("SAMPLES", "0") or 0)):
                    own = sorted(by_article[(o, n)])[0]
                    samples.append(word if lemmas[own] == word else f"{word} (stored as {lemmas[own]})")
    return len(chosen), misses, samples


def import_one(binary, name, verbose):
    src, tgt = languages(name)
    with tempfile.TemporaryDirectory() as home:
        res, secs, mib = invoke(binary, home, [("import_dictd_dictionary", {
            "filePath": f"{DICTD}/{name}.index", "sourceLang": src, "targetLang": tgt})])
        if not res or not res[0]["ok"]:
            return name, None, f"import failed: {res[:1]}", secs, mib
        dbs = [os.path.join(dp, f) for dp, _, fs in os.walk(f"{home}/data") for f in fs if f.endswith(".sqlite")
               and "dictionaries" in dp and not f.startswith(("installed", "app"))]
        dbs = [d for d in dbs if "entries" in str(sqlite3.connect(d).execute(
            "SELECT group_concat(name) FROM sqlite_master WHERE type='table'").fetchone())]
        counts, samples = judge(name, dbs[0])
        if int(os.environ.get("ROUNDTRIP", "2000")):
            counts["trip_looked"], counts["trip"], samples["trip"] = round_trip(binary, home, name, dbs[0], src, tgt)
        return name, counts, samples if verbose else None, secs, mib


def lookups(binary, chosen):
    for name, words in chosen.items():
        src, tgt = languages(name)
        with tempfile.TemporaryDirectory() as home:
            calls = [("import_dictd_dictionary", {"filePath": f"{DICTD}/{name}.index", "sourceLang": src,
                                                  "targetLang": tgt})]
            calls += [("lookup_word", {"word": w, "sourceLang": src, "targetLang": tgt, "offlineOnly": True})
                      for w in words]
            res, _, _ = invoke(binary, home, calls)
            for w, r in zip(words, res[1:]):
                es = r["v"]["entries"] if r.get("ok") else []
                if not es:
                    print(f"{name}\t{w}\t-")
                    continue
                if os.environ.get("ALL"):
                    for e in es:
                        ss = json.loads(e["senses"])
                        shown = " | ".join("; ".join(x.get("glosses", []))[:50] + (f" {x['tags']}" if x.get("tags") else "")
                                           for x in ss[:3])
                        print(f"{name}\t{w}\t{e['lemma']} [{e['pos']}] {e.get('ipa') or ''} | {shown}")
                    continue
                e = es[0]
                ss = json.loads(e["senses"])
                first = [("; ".join(x.get("glosses", [])))[:60] for x in ss[:2]]
                tags = ss[0].get("tags", []) if ss else []
                print(f"{name}\t{w}\t{len(es)} entries; {e['lemma']} [{e['pos']}{'/' + e['gender'] if e.get('gender') else ''}]"
                      f" {e.get('ipa') or ''} | {len(ss)} senses | 1: {first[0] if first else '-'}"
                      + (f" | 2: {first[1]}" if len(first) > 1 else "") + (f" | tags {tags[:2]}" if tags else "")
                      + (f" | rel {json.loads(e['related'])[:3]}" if e.get("related") else ""))


def main():
    if sys.argv[1:] == ["--install"]:
        install()
        return
    binary = os.path.abspath(sys.argv[1])
    if sys.argv[2:3] == ["--lookup"]:
        return lookups(binary, {sys.argv[3]: sys.argv[4:]} if len(sys.argv) > 4 else LOOKUPS)
        return
    names = sys.argv[2:] or sorted(f[:-6] for f in os.listdir(DICTD) if f.endswith(".index"))
    verbose = bool(os.environ.get("SAMPLES"))
    cols = ["entries", "wrapcut", "markup", "empty", "headword"]
    print(f"{'dictionary':34}" + "".join(f"{c:>9}" for c in cols) + f" {'ipa':>18} {'pos':>18} {'trip':>12}"
          f"{'secs':>7}{'MiB':>6}")
    total = {c: 0 for c in cols + ["trip", "trip_looked"]}
    workers = int(os.environ.get("WORKERS", "3"))
    with ThreadPoolExecutor(workers) as pool:
        for name, counts, extra, secs, mib in pool.map(lambda n: import_one(binary, n, verbose), names):
            if counts is None:
                print(f"{name:34} {extra}")
                continue
            for c in total:
                total[c] += counts.get(c, 0)
            ipa = f"{counts['ipa_taken']}/{counts['ipa_has']}" + (f" +{counts['ipa_made']}" if counts["ipa_made"] else "")
            pos = f"{counts['pos_taken']}/{counts['pos_has']}"
            trip = f"{counts.get('trip', 0)}/{counts.get('trip_looked', 0)}"
            print(f"{name:34}" + "".join(f"{counts[c]:>9}" for c in cols) + f" {ipa:>18} {pos:>18} {trip:>12}"
                  f"{secs:>7.1f}{mib:>6.0f}", flush=True)
            if extra:
                print("   samples:", {k: v for k, v in extra.items() if v})
    print(f"{'TOTAL':34}" + "".join(f"{total[c]:>9}" for c in cols) + f" {'':>18} {'':>18} "
          f"{str(total['trip']) + '/' + str(total['trip_looked']):>12}")


if __name__ == "__main__":
    main()
