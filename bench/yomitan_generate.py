#!/usr/bin/env python3
"""Writes a Yomitan dictionary (format 3) whose term banks hold about <MB> megabytes of JSON each:
rows of a term, a reading, tags, plain glosses and a structured-content list, as large Japanese
dictionaries have them, or with --short-rows rows of a term, a reading and one word (the most
rows a bank under the 256 MiB cap can hold: about six million).

    yomitan_generate.py <zip path> <MB> [--short-rows] [--banks N]
"""
import json
import random
import sys
import zipfile

WORDS = "high expensive tall dog cat run eat read book water fire mountain river quick slow old new".split()
KANA = "あいうえおかきくけこさしすせそたちつてとなにぬねのはひふへほまみむめもやゆよらりるれろわをん"
KANJI = "高安犬猫走食読本水火山川早遅古新日月年人大小中上下左右前後"


def row(rng, i):
    term = "".join(rng.choice(KANJI) for _ in range(rng.randint(1, 3))) + str(i)
    reading = "".join(rng.choice(KANA) for _ in range(rng.randint(2, 6)))
    glosses = [" ".join(rng.choice(WORDS) for _ in range(rng.randint(1, 4))) for _ in range(rng.randint(1, 3))]
    items = [{"tag": "li", "content": [rng.choice(WORDS), {"tag": "span", "content": rng.choice(WORDS)}]}
             for _ in range(rng.randint(1, 3))]
    content = {"type": "structured-content",
               "content": [{"tag": "ul", "content": items},
                           {"tag": "div", "data": {"content": "attribution"}, "content": "source"}]}
    return [term, reading, "n", "n", 0, glosses + [content], i, ""]


def short_row(rng, i):
    term = rng.choice(KANJI) + str(i)
    reading = "".join(rng.choice(KANA) for _ in range(rng.randint(1, 3)))
    return [term, reading, "", "", 0, [rng.choice(WORDS)]]


def main():
    args = sys.argv[1:]
    short = "--short-rows" in args
    banks = int(args[args.index("--banks") + 1]) if "--banks" in args else 1
    path, megabytes = args[0], int(args[1])
    make = short_row if short else row
    rng = random.Random(3)
    target = megabytes * 1_000_000
    index = {"title": "Generated JA", "format": 3, "revision": "1", "sourceLanguage": "ja", "targetLanguage": "en"}
    rows, total = 0, 0
    with zipfile.ZipFile(path, "w", zipfile.ZIP_DEFLATED) as z:
        z.writestr("index.json", json.dumps(index))
        for n in range(1, banks + 1):
            # Written a piece at a time: six million rows as one string would take gigabytes here.
            with z.open(f"term_bank_{n}.json", "w", force_zip64=True) as out:
                out.write(b"[")
                size, first, chunk = 2, True, []
                while size < target:
                    text = json.dumps(make(rng, rows), ensure_ascii=False, separators=(",", ":")).encode()
                    chunk.append(text if first else b"," + text)
                    first = False
                    size += len(text) + 1
                    rows += 1
                    if len(chunk) == 10_000:
                        out.write(b"".join(chunk))
                        chunk = []
                out.write(b"".join(chunk) + b"]")
                total += size
    print(f"{rows} rows, {total / 1e6:.0f} MB of JSON in {banks} bank(s)")


if __name__ == "__main__":
    main()
