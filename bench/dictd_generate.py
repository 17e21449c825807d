#!/usr/bin/env python3
"""Writes a dictd dictionary of the size and shape of Debian's large English dictionary (dict-gcide):
203,645 index entries over 126,240 articles of 1913-style text (wrapped, indented lines, numbered
senses, "[1913 Webster]" source notes, {links}, [ae]-style entity codes), article sizes spread like
that dictionary's (median about 170 bytes, mean about 315, a long tail of several kilobytes), and
most of the extra headwords pointing into the large articles, as its sub-entries do. The articles
lie in headword order, as dictfmt writes them.

    dictd_generate.py <folder> <name>   ->  <folder>/<name>.index, <folder>/<name>.dict.dz
"""
import gzip
import math
import random
import sys

ARTICLES = 126_240
ENTRIES = 203_645
B64 = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/"

WORDS = ("the of a to in and or as is by with that which from any one for be an not its like into "
         "fruit tree plant part body water land act state quality made form kind used small large "
         "round sweet common cultivated variety species genus animal stone metal color light sound "
         "shape manner person thing place time power motion order line surface figure growth").split()
POS = ["n.", "v. t.", "v. i.", "a.", "adv.", "prep.", "n. pl."]


def number(n):
    digits = ""
    while True:
        digits = B64[n % 64] + digits
        n //= 64
        if n == 0:
            return digits


def wrapped(rng, words, indent, first_indent):
    """Words wrapped at 70 columns, the first line after first_indent, the others after indent."""
    lines, line = [], first_indent
    for w in words:
        if len(line) + len(w) + 1 > 70 and line.strip():
            lines.append(line.rstrip())
            line = indent
        line += w + " "
    lines.append(line.rstrip())
    return "\n".join(lines) + "\n"


def sentence(rng, n):
    words = [rng.choice(WORDS) for _ in range(n)]
    if rng.random() < 0.2:
        words[rng.randrange(n)] = "{" + rng.choice(WORDS).capitalize() + "}"
    if rng.random() < 0.1:
        words[rng.randrange(n)] = "[ae]" + rng.choice(WORDS)
    return words


def headword(rng, i):
    return rng.choice(WORDS).capitalize() + rng.choice(WORDS) + str(i)


def article(rng, head, size):
    text = wrapped(rng, [head, "\\" + head + "\\", "(" + head.lower() + "),", rng.choice(POS),
                         "[AS.", rng.choice(WORDS) + ".]"], "   ", "")
    sense = 1
    while len(text.encode()) < size:
        text += wrapped(rng, [f"{sense}."] + sentence(rng, rng.randint(6, 30)) + ["."], "      ", "   ")
        text += "      [1913 Webster]\n\n"
        sense += 1
    return text


def main():
    folder, name = sys.argv[1], sys.argv[2]
    rng = random.Random(1913)
    sizes = [min(20_000, max(40, int(math.exp(rng.gauss(5.14, 1.105))))) for _ in range(ARTICLES)]
    # The articles lie in headword order, as dictfmt writes them.
    heads_in_order = sorted((headword(rng, i) for i in range(ARTICLES)), key=str.lower)
    data = bytearray()
    places, heads = [], []
    for head, size in zip(heads_in_order, sizes):
        body = article(rng, head, size).encode()
        places.append((len(data), len(body)))
        heads.append(head)
        data += body
    entries = [(heads[i], places[i]) for i in range(ARTICLES)]
    # The extra headwords are sub-entries of the long articles: picked in proportion to size.
    for i in rng.choices(range(ARTICLES), weights=sizes, k=ENTRIES - ARTICLES):
        entries.append((heads[i] + " " + rng.choice(WORDS), places[i]))
    entries.sort(key=lambda e: e[0].lower())
    with open(f"{folder}/{name}.index", "w", encoding="utf-8") as index:
        index.write(f"00-database-short\tA\t{number(len(data[:40]))}\n")
        for head, (offset, length) in entries:
            index.write(f"{head}\t{number(offset)}\t{number(length)}\n")
    with gzip.open(f"{folder}/{name}.dict.dz", "wb", compresslevel=6) as dz:
        dz.write(data)


if __name__ == "__main__":
    main()
