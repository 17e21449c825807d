#!/usr/bin/env bash
# Japanese tokenizer against the mecab command line on one dictionary and one text, each side a
# whole process from exec; and lemmatization of a million words (bench/japanese_bench.cpp).
# The dictionary is UNIDIC_DIR, else the compiled UniDic of Debian's unidic-mecab when installed,
# else the tests' tiny UniDic. The text is 1 MiB of the Japanese manual pages of manpages-ja (one
# paragraph a line) with a real UniDic, else sentences of the tiny dictionary's words.
# The lemma pack is the German one of `make resources` when built, else a synthetic one.
# A second argument, a varnook-invoke of another build, runs beside the first in the same rounds.
#   bench/japanese_bench.sh <build dir> [earlier varnook-invoke]
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
build=$1
earlier=${2:+$(cd "$(dirname "$2")" && pwd)/$(basename "$2")}
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
mini="$build/tests/unit/japanese/unidic-mini"
package=$(dpkg -L unidic-mecab 2>/dev/null | sed -n 's|/sys\.dic$||p' | head -n 1 || true)
dict=${UNIDIC_DIR:-${package:-$mini}}
[ "$dict" != "$mini" ] || [ -f "$mini/sys.dic" ] || cmake --build "$build" --target unidic_mini >/dev/null

# The app finds its UniDic in its data folder: the dictionary's files beside an install marker.
folder=$(sed -n 's/.*kFolder = "\(.*\)";/\1/p' "$top/src/japanese/unidic_release.h")
installed="$work/data/com.tollenvaart.varnook/dictionaries/$folder"
mkdir -p "$installed"
for f in "$dict"/*; do ln -s "$(cd "$(dirname "$f")" && pwd)/$(basename "$f")" "$installed/"; done
echo "v" > "$installed/.ready"

text="$work/text.txt"
if [ "$dict" != "$mini" ] && [ -d /usr/share/man/ja ]; then
  # Manual pages without their requests and font escapes; lines with kana or kanji only.
  find /usr/share/man/ja -name '*.gz' | LC_ALL=C sort | xargs zcat -f 2>/dev/null |
    LC_ALL=C sed -E -e "/^[.']/d" -e 's/\\f(\[[^]]*\]|\(..|.)//g' -e 's/\\\(..//g' -e 's/\\[-&e ]//g' |
    LC_ALL=C.UTF-8 grep -P '[\x{3041}-\x{30FF}\x{4E00}-\x{9FFF}]' > "$work/all.txt"
  LC_ALL=C awk '{ n += length($0) + 1; if (n > 1048576) exit; print }' "$work/all.txt" > "$text"
else
  sentences=(私は本を読む。 猫が好き。 学生だ。 食べさせた。 行かなかった。 高いです。 私はiPhoneで本を読む。 日本のページを見ます。 サーヴィスは高い。)
  LC_ALL=C awk -v s="${sentences[*]}" 'BEGIN { n = split(s, w, " "); srand(7);
    while (bytes < 1048576) { line = ""; for (i = 0; i < 8; i++) line = line w[int(rand() * n) + 1];
      bytes += length(line) + 1; print line } }' > "$text"
fi
"$build/bench/japanese_bench" tokenize "$build/varnook-invoke" "$work/data" "$dict" "$text" "$work" ${earlier:+"$earlier"}
"$build/bench/japanese_bench" lemmatize "$build/resources/lemmas" de "$work"
