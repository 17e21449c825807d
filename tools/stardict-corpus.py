#!/usr/bin/env python3
"""Converts every dictd dictionary Debian ships into StarDict files with Debian's own converter
(`dictd2dic` of stardict-tools), imports each dictionary both ways with the app's import commands,
and compares the stored rows entry by entry: the same article text must read the same whatever
file it came in. A manual check (about twenty minutes on 3 workers), not part of `make test`.

  tools/stardict-corpus.py --install                       # stardict-tools (the dict-* packages:
                                                            # tools/dictd-corpus.py --install)
  tools/stardict-corpus.py build/varnook-invoke [NAME...]   # NAME: a .index stem, e.g. wn jargon
  tools/stardict-corpus.py build/varnook-invoke --edict WORD...
      # Debian's EDICT made into a StarDict file of type "tm" by stardict-tools' `edict`, imported,
      # and the words looked up: reading, part of speech and meanings as the lookup answers them
  tools/stardict-corpus.py build/varnook-invoke --yomitan WORD...
      # the same EDICT repacked as a Yomitan archive with a kanji bank, imported, the words looked up
  --as-written: the converters' .idx as they wrote it, not reframed (on amd64 each offset and size
      takes eight bytes, which no .ifo declares: the import must refuse it)

Columns:
  entries   rows stored by the dictd import / by the StarDict import
  equal     StarDict rows whose headword, part of speech, pronunciation, gender, senses and related
            words are those of a dictd row (each dictd row matched once)
  differ    StarDict rows with no such dictd row
  example   the first differing headword
"""
import collections, json, os, shutil, sqlite3, subprocess, sys, tempfile
from concurrent.futures import ThreadPoolExecutor

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
corpus = __import__("dictd-corpus")

DICTD = corpus.DICTD
TOOLS = "/usr/lib/stardict-tools"


def install():
    subprocess.run(["apt-get", "-o", "DPkg::Lock::Timeout=900", "install", "-y", "--no-install-recommends",
                    "stardict-tools", "edict"], check=True)


def reframe(idx_path, ifo_path, sequence=None):
    """On amd64 the converters write each offset and size as a C long: the 32-bit big-endian number
    in the first four of eight bytes. Rewrites the records with the four-byte fields the .ifo
    declares (idxoffsetbits absent: 32), and the .ifo's idxfilesize (and sametypesequence) to
    match."""
    data, out, p = open(idx_path, "rb").read(), bytearray(), 0
    while p < len(data):
        nul = data.index(b"\0", p)
        out += data[p:nul + 1] + data[nul + 1:nul + 5] + data[nul + 9:nul + 13]
        p = nul + 17
    open(idx_path, "wb").write(out)
    lines = [l for l in open(ifo_path, encoding="utf-8").read().splitlines()
             if not l.startswith("idxfilesize=") and not (sequence and l.startswith("sametypesequence="))]
    lines.append(f"idxfilesize={len(out)}")
    if sequence:
        lines.append(f"sametypesequence={sequence}")
    open(ifo_path, "w", encoding="utf-8").write("\n".join(lines) + "\n")


def dictd2dic(name, folder, as_written=False):
    """The StarDict files `dictd2dic` writes for one dictd dictionary, their index reframed unless
    `as_written`; answers the .ifo path."""
    shutil.copy(f"{DICTD}/{name}.index", f"{folder}/{name}.index")
    with open(f"{folder}/{name}.dict", "wb") as out:
        subprocess.run(["gzip", "-dc", f"{DICTD}/{name}.dict.dz"], stdout=out, check=True)
    open(f"{folder}/{name}.idxhead", "w").close()
    proc = subprocess.run([f"{TOOLS}/dictd2dic", name], cwd=folder, capture_output=True, text=True)
    ifos = [f for f in os.listdir(folder) if f.endswith(".ifo")]
    if not ifos:
        raise RuntimeError(f"dictd2dic wrote no .ifo: {proc.stdout[-200:]} {proc.stderr[-200:]}")
    ifo = f"{folder}/{ifos[0]}"
    if not as_written:
        reframe(ifo[:-4] + ".idx", ifo)
    return ifo


def stored_rows(home):
    for dp, _, files in os.walk(f"{home}/data"):
        for f in files:
            if f.endswith(".sqlite") and "dictionaries" in dp:
                conn = sqlite3.connect(os.path.join(dp, f))
                tables = conn.execute("SELECT group_concat(name) FROM sqlite_master WHERE type='table'").fetchone()[0]
                if "entries" in (tables or ""):
                    return conn.execute(
                        "SELECT lemma, pos, ipa, gender, senses, related FROM entries ORDER BY id").fetchall()
    return None


def import_rows(binary, command, args):
    with tempfile.TemporaryDirectory() as home:
        res, secs, _ = corpus.invoke(binary, home, [(command, args)])
        if not res or not res[0]["ok"]:
            return None, (res[0].get("e") if res else "no answer"), secs
        return stored_rows(home), None, secs


def compare(binary, name, as_written=False):
    src, tgt = corpus.languages(name)
    dictd_rows, error, _ = import_rows(binary, "import_dictd_dictionary",
                                       {"filePath": f"{DICTD}/{name}.index", "sourceLang": src, "targetLang": tgt})
    if error:
        return name, None, f"dictd import failed: {error}"
    with tempfile.TemporaryDirectory() as folder:
        try:
            ifo = dictd2dic(name, folder, as_written)
        except (RuntimeError, subprocess.CalledProcessError) as e:
            return name, None, f"conversion failed: {e}"
        stardict_rows, error, _ = import_rows(binary, "import_stardict_dictionary",
                                              {"ifoPath": ifo, "sourceLang": src, "targetLang": tgt})
    if error:
        return name, (len(dictd_rows), 0, 0, 0, ""), f"StarDict import failed: {error[:200]}"
    # The converter keeps dictd's "00database" entries, which the dictd import skips.
    stardict_rows = [r for r in stardict_rows if not r[0].startswith(("00database", "00-database"))]
    left = collections.Counter(dictd_rows)
    by_lemma = {row[0]: row for row in dictd_rows}
    equal, example, shown = 0, "", int(os.environ.get("SAMPLES", "0") or 0)
    for row in stardict_rows:
        if left[row] > 0:
            left[row] -= 1
            equal += 1
            continue
        if not example:
            example = row[0]
        if shown > 0:  # SAMPLES=N: the first N differing rows beside the dictd row of their headword
            shown -= 1
            print(f"{name}\n  stardict {row}\n  dictd    {by_lemma.get(row[0])}", flush=True)
    return name, (len(dictd_rows), len(stardict_rows), equal, len(stardict_rows) - equal, example), None


def edict(binary, words, as_written=False):
    """Debian's EDICT (package edict) through stardict-tools' `edict` converter, which writes the
    .idx and .dict of a "tm" file (reading, then meanings) and no .ifo: one is written here. The
    file imported, the words looked up."""
    with tempfile.TemporaryDirectory() as folder:
        with open(f"{folder}/edict.utf", "wb") as out:
            subprocess.run(["iconv", "-f", "EUC-JP", "-t", "UTF-8", "/usr/share/edict/edict"], stdout=out)
        subprocess.run([f"{TOOLS}/edict", "edict.utf"], cwd=folder, capture_output=True, check=True)
        ifo = f"{folder}/edict.utf.ifo"
        count = sum(1 for _ in open(f"{folder}/edict.utf", encoding="utf-8", errors="replace"))
        open(ifo, "w").write(f"StarDict's dict ifo file\nversion=2.4.2\nbookname=EDICT\nwordcount={count}\n"
                             "sametypesequence=tm\n")
        if not as_written:
            reframe(f"{folder}/edict.utf.idx", ifo, "tm")
        with tempfile.TemporaryDirectory() as home:
            calls = [("import_stardict_dictionary", {"ifoPath": ifo, "sourceLang": "ja", "targetLang": "en"})]
            calls += [("lookup_word", {"word": w, "sourceLang": "ja", "targetLang": "en", "offlineOnly": True})
                      for w in words]
            res, _, _ = corpus.invoke(binary, home, calls)
    if not res or not res[0]["ok"]:
        print("import failed:", res[0].get("e") if res else "no answer")
        return
    for w, r in zip(words, res[1:]):
        for e in (r["v"]["entries"] if r.get("ok") else [])[:2]:
            glosses = ["; ".join(s.get("glosses", [])) for s in json.loads(e["senses"])]
            print(f"{w}\t{e['lemma']} [{e['pos']}] {e.get('ipa') or '-'} | " + " | ".join(glosses)[:160])
        if not r.get("ok") or not r["v"]["entries"]:
            print(f"{w}\t-")


def yomitan(binary, words):
    """Debian's EDICT repacked as a Yomitan archive (a term bank of every line: spelling,
    reading, the first part of speech, the meanings; and a kanji bank), imported, the words looked
    up: a word written in kana must find the terms whose reading it is."""
    import re, zipfile
    terms, kanji = [], {}
    with open("/usr/share/edict/edict", encoding="euc-jp", errors="replace") as f:
        next(f)
        for line in f:
            m = re.match(r"^(\S+) (?:\[(\S+)\] )?/(.*)/$", line.rstrip("\n"))
            if not m:
                continue
            glosses = [g for g in m.group(3).split("/") if g and g != "(P)"]
            pos = re.match(r"\(([^)]*)\)", glosses[0]) if glosses else None
            terms.append([m.group(1), m.group(2) or "", pos.group(1) if pos else "", "", 0, glosses, len(terms), ""])
            for ch in m.group(1):
                if "\u4e00" <= ch <= "\u9fff" and len(kanji) < 100:
                    kanji.setdefault(ch, [ch, "", "", "", [], {}])
    with tempfile.TemporaryDirectory() as folder:
        archive = f"{folder}/edict-yomitan.zip"
        with zipfile.ZipFile(archive, "w") as z:
            z.writestr("index.json", json.dumps({"title": "EDICT (Yomitan)", "format": 3, "revision": "1"}))
            z.writestr("term_bank_1.json", json.dumps(terms, ensure_ascii=False))
            z.writestr("kanji_bank_1.json", json.dumps(list(kanji.values()), ensure_ascii=False))
        with tempfile.TemporaryDirectory() as home:
            calls = [("import_yomitan_dictionary", {"path": archive, "sourceLang": "ja", "targetLang": "en"})]
            calls += [("lookup_word", {"word": w, "sourceLang": "ja", "targetLang": "en", "offlineOnly": True})
                      for w in words]
            env = dict(os.environ, XDG_DATA_HOME=f"{home}/data", XDG_CACHE_HOME=f"{home}/cache", HOME=home)
            argv = [binary] + [x for c, a in calls for x in (c, json.dumps(a))]
            proc = subprocess.run(argv, env=env, capture_output=True, text=True)
    print("stderr:", " ".join(l for l in proc.stderr.splitlines() if "[dictionaries]" in l)[:300])
    res = [json.loads(l) for l in proc.stdout.splitlines() if l.startswith("{") and '"ok"' in l]
    if not res or not res[0]["ok"]:
        print("import failed:", res[0].get("e") if res else proc.stdout[-300:])
        return
    for w, r in zip(words, res[1:]):
        entries = r["v"]["entries"] if r.get("ok") else []
        print(f"{w}\t{len(entries)} entries: " + ", ".join(
            f"{e['lemma']} [{e.get('ipa') or '-'}] {json.loads(e['senses'])[0]['glosses'][0][:30] if e['senses'] != '[]' else ''}"
            for e in entries[:4]))


def main():
    if sys.argv[1:] == ["--install"]:
        install()
        return
    binary = os.path.abspath(sys.argv[1])
    as_written = "--as-written" in sys.argv
    args = [a for a in sys.argv[2:] if a != "--as-written"]
    if args[:1] == ["--yomitan"]:
        yomitan(binary, args[1:])
        return
    if args[:1] == ["--edict"]:
        edict(binary, args[1:], as_written)
        return
    names = args or sorted(f[:-6] for f in os.listdir(DICTD) if f.endswith(".index"))
    print(f"{'dictionary':34}{'dictd':>9}{'stardict':>9}{'equal':>9}{'differ':>9}  example / failure")
    totals = [0, 0, 0, 0]
    with ThreadPoolExecutor(int(os.environ.get("WORKERS", "3"))) as pool:
        for name, counts, failure in pool.map(lambda n: compare(binary, n, as_written), names):
            if counts is None:
                print(f"{name:34} {failure}", flush=True)
                continue
            for k in range(4):
                totals[k] += counts[k]
            print(f"{name:34}" + "".join(f"{c:>9}" for c in counts[:4]) + f"  {failure or counts[4][:40]}", flush=True)
    print(f"{'TOTAL':34}" + "".join(f"{c:>9}" for c in totals))


if __name__ == "__main__":
    main()
