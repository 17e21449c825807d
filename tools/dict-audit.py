#!/usr/bin/env python3
"""Looks words of running text up in real Debian dictionaries the way a click in a lesson does, and
judges what the learner is shown.

For each dictionary: imports it with `varnook-invoke` (the page's own commands) into a fresh data
folder, loads the language's lemma table, and looks up a frequency-weighted sample of the words of
that language's fortunes or manual pages, as the page cuts them (capitals at a sentence's start,
elided and hyphenated forms kept whole), with `lookup_word` as the pop-up sends it. Each answer is
judged:
  found      any entry at all
  first      the first entry is headed by the word or by the lemma the app gave (a word with a capital
             matches any case; another word first is wrong even with no better entry below)
  readable   no markup, entity or wiki leftovers, no mangled encoding, no empty sense
and, for a miss, whether the dictionary's own index lists the word or a form of it lower-cased
(a miss the dictionary could have answered).

  apt-get install dict-freedict-{deu,fra,spa,ita,swe,dan,pol,nld,por,ces,jpn}-eng \
      dict-freedict-eng-deu dict-de-en dict-gcide dict-wn stardict-czech stardict-xmlittre \
      fortunes fortunes-{de,es,it,pl,cs} manpages-{fr,sv,da,nl,pt-br,ja}
  tools/dict-audit.py build/varnook-invoke [--seed N] [--count N] [--only NAME] [--json FILE]
  tools/dict-audit.py build/varnook-invoke --wide ...   # instead, every other installed FreeDict
      # pair whose source language has fortunes or manual pages here (TEXTS)
  tools/dict-audit.py --compare BEFORE.json AFTER.json

Prints found / first (headed by the word or the lemma the app gave) / clean (readable) / misses
the dictionary's index lists, per dictionary; --json keeps every answer's first headwords and
faults for a closer look. The sample depends on the seed and the installed texts only, so two
builds judged with one seed see the same words.

The binary's own resources (lemma packs, UniDic archive) are used: run `make resources` first.
A manual check of a few minutes per dictionary; neither tests nor benchmarks run it."""
import argparse, glob, gzip, json, os, random, re, subprocess, sys, tempfile, unicodedata

FORT = "/usr/share/games/fortunes"
MAN = "/usr/share/man"
DICTD = "/usr/share/dictd"
STAR = "/usr/share/stardict/dic"

# (name, import kind, file, source, target, text sources)
PLANS = [
    ("freedict-deu-eng", "dictd", f"{DICTD}/freedict-deu-eng.index", "de", "en", [f"{FORT}/de/*"]),
    ("german-english", "dictd", f"{DICTD}/german-english.index", "de", "en", [f"{FORT}/de/*"]),
    ("freedict-fra-eng", "dictd", f"{DICTD}/freedict-fra-eng.index", "fr", "en", [f"{MAN}/fr/man1/*"]),
    ("xmlittre", "stardict", f"{STAR}/XMLittre.ifo", "fr", "fr", [f"{MAN}/fr/man1/*"]),
    ("freedict-spa-eng", "dictd", f"{DICTD}/freedict-spa-eng.index", "es", "en", [f"{FORT}/es/*"]),
    ("freedict-ita-eng", "dictd", f"{DICTD}/freedict-ita-eng.index", "it", "en", [f"{FORT}/it/*"]),
    ("freedict-swe-eng", "dictd", f"{DICTD}/freedict-swe-eng.index", "sv", "en", [f"{MAN}/sv/man1/*"]),
    ("freedict-dan-eng", "dictd", f"{DICTD}/freedict-dan-eng.index", "da", "en", [f"{MAN}/da/man1/*"]),
    ("freedict-pol-eng", "dictd", f"{DICTD}/freedict-pol-eng.index", "pl", "en", [f"{FORT}/pl/*"]),
    ("freedict-nld-eng", "dictd", f"{DICTD}/freedict-nld-eng.index", "nl", "en", [f"{MAN}/nl/man1/*"]),
    ("freedict-por-eng", "dictd", f"{DICTD}/freedict-por-eng.index", "pt", "en", [f"{MAN}/pt_BR/man1/*"]),
    ("freedict-ces-eng", "dictd", f"{DICTD}/freedict-ces-eng.index", "cs", "en", [f"{FORT}/cs/*"]),
    ("czech-cizi", "stardict", f"{STAR}/czech-cizi.ifo", "cs", "cs", [f"{FORT}/cs/*"]),
    ("freedict-eng-deu", "dictd", f"{DICTD}/freedict-eng-deu.index", "en", "de", [f"{FORT}/[a-z]*"]),
    ("gcide", "dictd", f"{DICTD}/gcide.index", "en", "en", [f"{FORT}/[a-z]*"]),
    ("wn", "dictd", f"{DICTD}/wn.index", "en", "en", [f"{FORT}/[a-z]*"]),
    ("freedict-jpn-eng", "dictd", f"{DICTD}/freedict-jpn-eng.index", "ja", "en", [f"{MAN}/ja/man1/*"]),
]

# Where each source language has running text on a Debian machine: its fortunes, else its manual
# pages.
TEXTS = {
    "ces": ("cs", [f"{FORT}/cs/*"]), "dan": ("da", [f"{MAN}/da/man1/*"]), "deu": ("de", [f"{FORT}/de/*"]),
    "ell": ("el", [f"{MAN}/el/man1/*"]), "eng": ("en", [f"{FORT}/[a-z]*"]), "fin": ("fi", [f"{MAN}/fi/man1/*"]),
    "fra": ("fr", [f"{MAN}/fr/man1/*"]), "hrv": ("hr", [f"{MAN}/hr/man1/*"]), "hun": ("hu", [f"{MAN}/hu/man1/*"]),
    "ita": ("it", [f"{FORT}/it/*"]), "jpn": ("ja", [f"{MAN}/ja/man1/*"]), "nld": ("nl", [f"{MAN}/nl/man1/*"]),
    "pol": ("pl", [f"{FORT}/pl/*"]), "por": ("pt", [f"{MAN}/pt_BR/man1/*"]), "slv": ("sl", [f"{MAN}/sl/man1/*"]),
    "spa": ("es", [f"{FORT}/es/*"]), "srp": ("sr", [f"{MAN}/sr/man1/*"]), "swe": ("sv", [f"{MAN}/sv/man1/*"]),
    "tur": ("tr", [f"{MAN}/tr/man1/*"]),
}
TARGETS = {"afr": "af", "ara": "ar", "ast": "ast", "bre": "br", "bul": "bg", "ces": "cs", "cym": "cy", "dan": "da",
           "deu": "de", "ell": "el", "eng": "en", "fin": "fi", "fra": "fr", "gle": "ga", "hin": "hi", "hrv": "hr",
           "hun": "hu", "ind": "id", "ita": "it", "jpn": "ja", "kur": "ku", "lat": "la", "lit": "lt", "nld": "nl",
           "nor": "no", "pol": "pl", "por": "pt", "rom": "ro", "rus": "ru", "spa": "es", "srp": "sr", "swe": "sv",
           "swh": "sw", "tur": "tr"}


def wide_plans():
    """Every installed FreeDict pair whose source language has running text here, but those of
    PLANS."""
    judged = {p[0] for p in PLANS}
    plans = []
    for index in sorted(glob.glob(f"{DICTD}/freedict-*-*.index")):
        name = os.path.basename(index)[:-6]
        _, src, tgt = name.split("-")
        if name in judged or src not in TEXTS or tgt not in TARGETS:
            continue
        plans.append((name, "dictd", index, TEXTS[src][0], TARGETS[tgt], TEXTS[src][1]))
    return plans


# The page's word pattern: a letter, then letters and joiners (' ‘ ’ -), ending on a letter.
WORD = re.compile(r"[^\W\d_][^\W\d_'‘’-]*(?:['‘’-][^\W\d_]+)*")
CAP = 4 << 20


def read_text(pattern):
    out = []
    total = 0
    for path in sorted(glob.glob(pattern)):
        if os.path.isdir(path) or path.endswith((".dat", ".u8")) and not os.path.exists(path[:-3]):
            continue
        if path.endswith(".dat"):
            continue
        try:
            raw = gzip.open(path).read() if path.endswith(".gz") else open(path, "rb").read()
        except OSError:
            continue
        text = raw.decode("utf-8", "replace")
        if "/man/" in path:
            text = strip_roff(text)
        out.append(text)
        total += len(text)
        if total > CAP:
            break
    return "\n".join(out)


def strip_roff(text):
    lines = []
    for line in text.split("\n"):
        if line.startswith((".", "'")):
            continue
        line = re.sub(r"\\f(\[[^]]*\]|\(..|.)", "", line)
        line = re.sub(r"\\[(*](..)|\\\[[^]]*\]|\\.", " ", line)
        lines.append(line)
    return "\n".join(lines)


def sample_words(text, seed, count):
    """count words: drawn by frequency, plus a few of the kinds a learner meets less often but must
    find (elided, hyphenated, capital at a sentence's start)."""
    occ = []
    for m in WORD.finditer(text):
        w = m.group(0)
        before = text[max(0, m.start() - 3):m.start()]
        occ.append((w, bool(re.search(r"(^|[.!?]\s+|\n\s*)$", before)) and w[0].isupper()))
    rnd = random.Random(seed)
    chosen, seen = [], set()
    def take(pool, n):
        tries = 0
        while pool and n > 0 and tries < 50 * (n + 1):
            tries += 1
            w = rnd.choice(pool)
            if w in seen:
                continue
            seen.add(w)
            chosen.append(w)
            n -= 1
    extra = max(2, count // 12)
    take([w for w, _ in occ if re.search(r"['‘’]", w)], extra)
    take([w for w, _ in occ if "-" in w], extra)
    take([w for w, start in occ if start], extra)
    take([w for w, _ in occ], count - len(chosen))
    return chosen


def index_words(kind, path):
    """The dictionary's own headwords, lower-cased: dictd's index or StarDict's .idx."""
    words = set()
    if kind == "dictd":
        for line in open(path, encoding="utf-8", errors="replace"):
            words.add(line.split("\t", 1)[0].lower())
    else:
        data = open(path[:-4] + ".idx", "rb").read()
        i = 0
        while i < len(data):
            j = data.index(b"\0", i)
            words.add(data[i:j].decode("utf-8", "replace").lower())
            i = j + 9
    return words


def invoke(binary, home, calls, stdin=None):
    argv = [binary]
    for c, a in calls:
        argv += [c, a if a == "-" else json.dumps(a)]
    env = dict(os.environ, XDG_DATA_HOME=f"{home}/data", XDG_CACHE_HOME=f"{home}/cache",
               XDG_CONFIG_HOME=f"{home}/config", HOME=home,
               TAVESH_GT_API_URL="http://127.0.0.1:1", TAVESH_GT_WEB_URL="http://127.0.0.1:1")
    if stdin is None:
        out = subprocess.run(argv, env=env, capture_output=True, text=True).stdout
    else:
        # The tool reads "-" from a regular file only.
        with tempfile.NamedTemporaryFile("w", suffix=".json", dir=home) as f:
            f.write(stdin)
            f.flush()
            with open(f.name) as given:
                out = subprocess.run(argv, env=env, capture_output=True, text=True, stdin=given).stdout
    res = []
    for line in out.splitlines():
        try:
            j = json.loads(line)
        except ValueError:
            continue
        if "ok" in j:
            res.append(j)
    return res


LEFTOVER = [
    ("markup", re.compile(r"</?[a-zA-Z][a-zA-Z0-9]*(\s[^<>]*)?/?>")),
    ("entity", re.compile(r"&(#\d+|#x[0-9a-fA-F]+|[a-zA-Z]+);")),
    ("braces", re.compile(r"[{}]|\[\[|\]\]")),
    ("encoding", re.compile("\ufffd|Ã[\u0080-\u00bf]|Ã©|â€")),
    ("escape", re.compile(r"\\[nt\\]")),
    ("stray pronunciation", re.compile(r"(^|\s)/[^/\s][^/]*[ˈˌəɪʊɛɔæʃʒθðŋɾːɜ][^/]*/")),
]


CASELESS = {"gcide", "xmlittre"}  # they write every headword with capitals, whatever the word
# Either apostrophe stands for the other: the lookup searches "aujourd’hui" as "aujourd'hui".
nfc = lambda s: unicodedata.normalize("NFC", s).replace("\u2019", "'")


# What German dictionaries write before a verb for the objects it takes ("etw. kaufen", "sich
# freuen", "jdm. zu etw. verhelfen"), and the prepositions that join an object to it.
OBJECTS = {"etw.", "jdn.", "jdm.", "jds.", "sich"}
PREPOSITIONS = {"an", "auf", "aus", "bei", "durch", "für", "gegen", "in", "mit", "nach", "über", "um", "unter",
                "von", "vor", "zu"}


def behind_objects(headword):
    """The verb of a headword that writes only its objects before it ("sich freuen" is "freuen",
    "jdm. zu etw. verhelfen" "verhelfen"), else the headword itself ("zu Hause" stays)."""
    words = headword.split()
    lead = words[:-1]
    if lead and any(w in OBJECTS for w in lead) and all(w in OBJECTS or w in PREPOSITIONS for w in lead):
        return words[-1]
    return headword


def right_first(name, row, lemma):
    """The first entry is headed by the word or by its lemma, or by either behind the objects it
    takes ("sich freuen" for "freut"). A capital (a sentence's start, a word in capitals) may stand
    for small letters; small letters never for a capital ("soll" is no "Soll", "it" no "IT"). An
    answer headed by another word is wrong even when no entry below is better: "de" answered by
    "Deutschland" or "nenn" by the prefix "Nenn…" shows the learner another word."""
    if not row["found"]:
        return False
    w, l = nfc(row["word"]), nfc(lemma or row["word"])
    h = behind_objects(nfc(row["lemmas"][0]))
    if name in CASELESS or w != w.lower():
        return h.lower() in {w.lower(), l.lower()}
    return h in {w, l}


def compare(before, after):
    """A table of two runs of one seed, each answer judged with the lemma either build gave."""
    b = {r["name"]: r for r in json.load(open(before))}
    a = {r["name"]: r for r in json.load(open(after))}
    print("| dictionary | words | found | right first | readable |\n|---|---|---|---|---|")
    total = [0] * 7
    changed = []
    for n in b:
        if n not in a:
            continue
        rb, ra = b[n]["rows"], a[n]["rows"]
        fb, fa = sum(x["found"] for x in rb), sum(x["found"] for x in ra)
        kb = ka = 0
        for x, y in zip(rb, ra):
            lemma = y["lemma"] or x["lemma"]
            ok_b, ok_a = right_first(n, x, lemma), right_first(n, y, lemma)
            kb, ka = kb + ok_b, ka + ok_a
            if x["lemmas"][:1] != y["lemmas"][:1]:
                changed.append((n, x["word"], lemma, x["lemmas"][:2], y["lemmas"][:2], ok_b, ok_a))
        cb = sum(x["found"] and not x["faults"] for x in rb)
        ca = sum(x["found"] and not x["faults"] for x in ra)
        print(f"| {n} | {len(rb)} | {fb} → {fa} | {kb} → {ka} | {cb} → {ca} |")
        for i, v in enumerate((len(rb), fb, fa, kb, ka, cb, ca)):
            total[i] += v
    print(f"| all | {total[0]} | {total[1]} → {total[2]} | {total[3]} → {total[4]} | {total[5]} → {total[6]} |")
    print("\nFirst entry changed (dictionary, word, lemma, before, after, right first before, after):")
    for c in changed:
        print("  ", *c)


def judge(name, word, answer, index):
    es = answer.get("entries", []) if answer else []
    lemma = (answer or {}).get("resolved_lemma")
    faults = []
    for e in es:
        try:
            senses = json.loads(e["senses"])
        except (ValueError, TypeError):
            faults.append("senses not JSON")
            continue
        texts = [e.get("lemma") or "", e.get("pos") or ""]
        if not senses:
            faults.append("no sense")
        for s in senses:
            gl = s.get("glosses", [])
            texts += gl + s.get("tags", []) + [x.get("text", "") for x in s.get("examples", [])]
            texts.append(s.get("source_gloss") or "")
            if not any(g.strip() for g in gl) and not s.get("source_gloss") and not s.get("examples"):
                faults.append("empty sense")
        for t in texts:
            for kind, rx in LEFTOVER:
                m = rx.search(t)
                if m:
                    faults.append(f"{kind}: …{t[max(0, m.start() - 20):m.end() + 20]}…")
    norm = lambda s: unicodedata.normalize("NFC", s).lower()
    row = {"word": word, "lemma": lemma, "lemmas": [e["lemma"] for e in es[:6]], "found": bool(es)}
    first_ok = right_first(name, row, lemma)
    has = None
    if not es:
        has = norm(word) in index or (lemma is not None and norm(lemma) in index)
    return {"word": word, "lemma": lemma, "found": bool(es), "first": first_ok, "faults": sorted(set(faults)),
            "index_has": has, "n": len(es), "lemmas": [e["lemma"] for e in es[:6]],
            "head": [f'{e["lemma"]} [{e["pos"]}] {e.get("ipa") or ""}: ' +
                     " | ".join("; ".join(s.get("glosses", []))[:60] for s in json.loads(e["senses"])[:3])
                     for e in es[:3]]}


def run(binary, plan, seed, count):
    name, kind, path, src, tgt, texts = plan
    text = "\n".join(read_text(p) for p in texts)
    readings = {}
    with tempfile.TemporaryDirectory() as home:
        if src == "ja":
            # The click on Japanese text sends MeCab's token; cut the text as the page does.
            pre = invoke(binary, home, [("download_unidic", {})])
            lines = [l for l in text.split("\n") if re.search(r"[\u3040-\u30ff\u4e00-\u9fff]", l)][:800]
            tok = invoke(binary, home, [("batch_tokenize_japanese", "-")], json.dumps({"texts": lines}))
            words = []
            for r in tok:
                if r.get("ok") and isinstance(r.get("v"), list):
                    for toks in r["v"]:
                        for t in toks if isinstance(toks, list) else []:
                            if t.get("pos") not in ("助詞", "助動詞", "補助記号", "記号", "空白") and t.get("surface"):
                                words.append(t["surface"])
                                readings[t["surface"]] = t.get("reading") or None
            rnd = random.Random(seed)
            sample, seen = [], set()
            while words and len(sample) < count and len(seen) < len(set(words)):
                w = rnd.choice(words)
                if w not in seen:
                    seen.add(w)
                    sample.append(w)
        else:
            sample = sample_words(text, seed, count)
        cmd = {"dictd": ("import_dictd_dictionary", "filePath"), "stardict": ("import_stardict_dictionary", "ifoPath")}[kind]
        calls = [(cmd[0], {cmd[1]: path, "sourceLang": src, "targetLang": tgt}),
                 ("load_lemma_table", {"lang": src})]
        calls += [("lookup_word", {"word": w, "sourceLang": src, "targetLang": tgt, "offlineOnly": True,
                                   "reading": readings.get(w)}) for w in sample]
        res = invoke(binary, home, calls)
    if not res or not res[0]["ok"]:
        return {"name": name, "error": str(res[:1]), "rows": []}
    index = index_words(kind, path)
    rows = [judge(name, w, r.get("v") if r["ok"] else None, index) for w, r in zip(sample, res[2:])]
    return {"name": name, "rows": rows}


def main():
    if sys.argv[1:2] == ["--compare"]:
        return compare(sys.argv[2], sys.argv[3])
    ap = argparse.ArgumentParser()
    ap.add_argument("binary")
    ap.add_argument("--seed", type=int, default=1)
    ap.add_argument("--count", type=int, default=60)
    ap.add_argument("--only")
    ap.add_argument("--json")
    ap.add_argument("--wide", action="store_true", help="the other FreeDict pairs with running text instead")
    a = ap.parse_args()
    out = []
    print(f"{'dictionary':20} {'words':>5} {'found':>5} {'first':>5} {'clean':>5} {'miss-listed':>11}")
    for plan in wide_plans() if a.wide else PLANS:
        if a.only and not re.search(a.only, plan[0]):
            continue
        r = run(a.binary, plan, a.seed, a.count)
        out.append(r)
        rows = r["rows"]
        if r.get("error"):
            print(f"{plan[0]:20} import failed {r['error']}")
            continue
        found = sum(x["found"] for x in rows)
        first = sum(x["first"] for x in rows)
        clean = sum(x["found"] and not x["faults"] for x in rows)
        listed = sum(bool(x["index_has"]) for x in rows)
        print(f"{plan[0]:20} {len(rows):5} {found:5} {first:5} {clean:5} {listed:11}", flush=True)
        if a.json:
            json.dump(out, open(a.json, "w"), ensure_ascii=False, indent=1)


main()
