#!/usr/bin/env python3
"""Writes a Yomitan dictionary (format 3) whose one term bank holds about <MB> megabytes of JSON:
rows of a term, a reading, tags, plain glosses and a structured-content list, as large Japanese
dictionaries have them.

    yomitan_generate.py <zip path> <MB>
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


def main():
    path, megabytes = sys.argv[1], int(sys.argv[2])
    rng = random.Random(3)
    target = megabytes * 1_000_000
    parts, size, i = [], 2, 0
    while size < target:
        text = json.dumps(row(rng, i), ensure_ascii=False, separators=(",", ":"))
        parts.append(text)
        size += len(text.encode()) + 1
        i += 1
    bank = ("[" + ",".join(parts) + "]").encode()
    index = {"title": "Generated JA", "format": 3, "revision": "1", "sourceLanguage": "ja", "targetLanguage": "en"}
    with zipfile.ZipFile(path, "w", zipfile.ZIP_DEFLATED) as z:
        z.writestr("index.json", json.dumps(index))
        z.writestr("term_bank_1.json", bank)
    print(f"{i} rows, {len(bank) / 1e6:.0f} MB of JSON")


if __name__ == "__main__":
    main()
