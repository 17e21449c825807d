#!/usr/bin/env python3
"""Imports real Debian dictionaries with two varnook-invoke builds and prints, side by side, what a
learner sees for a few words in each: the dictd dictionaries as packaged, and FreeDict's
Polish-English one repacked here as StarDict plain text, HTML and a ZIP of the HTML set.

  apt-get install dict-freedict-deu-eng dict-freedict-fra-eng dict-freedict-pol-eng \
      dict-freedict-jpn-eng dict-gcide
  tools/real-dictionary-lookups.py OLD/varnook-invoke build/varnook-invoke   # ONLY=gcide for one

A manual check (a few minutes): the packages are large, so neither the tests nor the benchmarks
install them."""
import gzip, html, json, os, struct, subprocess, sys, tempfile, zipfile

B64 = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/"
def dec(s):
    v = 0
    for c in s: v = v * 64 + B64.index(c)
    return v

def dictd_articles(name):
    data = gzip.open(f"/usr/share/dictd/{name}.dict.dz").read()
    for line in open(f"/usr/share/dictd/{name}.index", encoding="utf-8"):
        h, o, n = line.rstrip("\n").split("\t")
        if not h or h.startswith("00"): continue
        art = data[dec(o):dec(o) + dec(n)].decode()
        # A StarDict file lists the article's own spelling ("Łaba"), not dictd's index form.
        yield art.strip().split("\n")[0].split(" /")[0].strip(), art

def write_stardict(folder, book, seq, items):
    os.makedirs(folder, exist_ok=True)
    items = sorted(items, key=lambda it: it[0].encode())
    idx, dic = bytearray(), bytearray()
    for word, art in items:
        b = art.encode()
        idx += word.encode() + b"\0" + struct.pack(">II", len(dic), len(b))
        dic += b
    open(f"{folder}/{book}.idx", "wb").write(idx)
    open(f"{folder}/{book}.dict", "wb").write(dic)
    open(f"{folder}/{book}.ifo", "w").write(
        f"StarDict's dict ifo file\nversion=2.4.2\nbookname={book}\nwordcount={len(items)}\n"
        f"idxfilesize={len(idx)}\nsametypesequence={seq}\n")
    return f"{folder}/{book}.ifo"

def as_html(art):
    lines = art.strip().split("\n")
    head = lines[0]
    word, _, rest = head.partition(" /")
    ipa, _, tail = rest.partition("/") if rest else ("", "", "")
    first = f"<b>{html.escape(word)}</b>"
    if ipa: first += f' <font color="gray">/{html.escape(ipa)}/</font>'
    if tail.strip(): first += " " + html.escape(tail.strip())
    return "<br>".join([first] + [html.escape(l.strip()) for l in lines[1:] if l.strip()])

def invoke(binary, home, calls):
    argv = [binary]
    for c, a in calls: argv += [c, json.dumps(a)]
    env = dict(os.environ, XDG_DATA_HOME=f"{home}/data", XDG_CACHE_HOME=f"{home}/cache", HOME=home,
               TAVESH_GT_API_URL="http://127.0.0.1:1", TAVESH_GT_WEB_URL="http://127.0.0.1:1")
    out = subprocess.run(argv, env=env, capture_output=True, text=True).stdout
    res = []
    for line in out.splitlines():
        try:
            j = json.loads(line)
        except ValueError:
            continue
        if "ok" in j: res.append(j)
    return res

def show(entry):
    senses = json.loads(entry["senses"])
    glosses = ["; ".join(s.get("glosses", [])) for s in senses[:2]]
    return f'{entry["lemma"]} [{entry["pos"]}] {entry["ipa"] or ""} 1:{glosses[0][:40] if glosses else "-"}' + (
        f' 2:{glosses[1][:25]}' if len(glosses) > 1 else "")

def run(binary, label, kind, path, src, tgt, words, detect=None):
    with tempfile.TemporaryDirectory() as home:
        cmd = {"dictd": ("import_dictd_dictionary", "filePath"), "stardict": ("import_stardict_dictionary", "ifoPath"),
               "zip": ("import_stardict_zip_dictionary", "zipPath")}[kind]
        calls = [(cmd[0], {cmd[1]: path, "sourceLang": src, "targetLang": tgt})]
        calls += [("lookup_word", {"word": w, "sourceLang": src, "targetLang": tgt, "offlineOnly": True}) for w in words]
        if detect: calls.append(detect)
        res = invoke(binary, home, calls)
        if not res or not res[0]["ok"]:
            print(f"  {label}: import failed {res[:1]}"); return
        for w, r in zip(words, res[1:]):
            es = r["v"]["entries"] if r["ok"] else []
            print(f"  {label} {w!r}: {len(es)} entries; " + (show(es[0]) if es else "-"))
        if detect: print(f"  {label} detect: {res[-1]}")

def main():
    before, after = sys.argv[1], sys.argv[2]
    tmp = tempfile.mkdtemp()
    pol = list(dictd_articles("freedict-pol-eng"))
    plain = write_stardict(f"{tmp}/plain", "freedict-pol-eng", "m", pol)
    htmlifo = write_stardict(f"{tmp}/html", "freedict-pol-eng-html", "h", [(w, as_html(a)) for w, a in pol])
    z = f"{tmp}/pol-eng-html.zip"
    with zipfile.ZipFile(z, "w") as zf:
        for f in os.listdir(f"{tmp}/html"): zf.write(f"{tmp}/html/{f}", f"d/{f}")
    plans = [
        ("dictd deu-eng", "dictd", "/usr/share/dictd/freedict-deu-eng.index", "de", "en",
         ["E-Mail", "email", "Baden-Württemberg", "STRASSE", "Ärger"]),
        ("dictd fra-eng", "dictd", "/usr/share/dictd/freedict-fra-eng.index", "fr", "en",
         ["abat-jour", "hors-d'œuvre", "horsdœuvre", "territoires du nord-ouest", "ÉLÈVE"]),
        ("dictd pol-eng", "dictd", "/usr/share/dictd/freedict-pol-eng.index", "pl", "en",
         ["łaba", "Łaba", "polska", "żaba", "Beduin"]),
        ("dictd gcide", "dictd", "/usr/share/dictd/gcide.index", "en", "en", ["apple", "abacus", "aberrance", "adieu", "bank"]),
        ("dictd jpn-eng", "dictd", "/usr/share/dictd/freedict-jpn-eng.index", "ja", "en", ["猫", "ねこ", "食べる"]),
        ("stardict plain pol-eng", "stardict", plain, "pl", "en", ["żaba", "łaba", "Beduin", "ŁABA"],
         ("detect_stardict_languages", {"ifoPath": plain})),
        ("stardict html pol-eng", "stardict", htmlifo, "pl", "en", ["żaba", "polska"]),
        ("stardict zip html pol-eng", "zip", z, "pl", "en", ["żaba"]),
    ]
    only = os.environ.get("ONLY")
    for label, kind, path, src, tgt, words, *detect in plans:
        if only and only not in label: continue
        print(label)
        for name, binary in (("before", before), ("after", after)):
            run(binary, name, kind, path, src, tgt, words, detect[0] if detect else None)

main()
