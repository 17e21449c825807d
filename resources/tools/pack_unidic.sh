#!/usr/bin/env bash
# pack_unidic.sh <unidic folder> <out dir>
#
# Makes the UniDic archive that the app downloads: the MeCab-compiled CWJ UniDic of Debian's
# unidic-mecab (apt-get install unidic-mecab zip; about 1 GB to download), zipped under one top
# folder named after the build and version in src/japanese/unidic_release.h, and prints the
# archive's SHA-256 for kSha256 there. The folder may hold the compiled files (sys.dic ...) or
# the package's sources (lex_3_1.csv, matrix.def ...), which are compiled first (about half an
# hour and 6 GB of memory). File times and modes are fixed, so the same input gives the same
# archive and digest.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
src=$(cd "${1:?unidic folder}" && pwd)
out=$(mkdir -p "${2:?out dir}" && cd "$2" && pwd)
folder=$(sed -n 's/.*kFolder = "\(.*\)";/\1/p' "$here/../../src/japanese/unidic_release.h")
[ -n "$folder" ] || { echo "pack_unidic: no kFolder in unidic_release.h" >&2; exit 1; }

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
mkdir "$work/$folder"
if [ -f "$src/sys.dic" ]; then
  cp "$src"/{char.bin,matrix.bin,sys.dic,unk.dic} "$work/$folder/"
else
  "$(mecab-config --libexecdir)/mecab-dict-index" -d "$src" -o "$work/$folder" -f utf-8 -t utf-8 >/dev/null
  rm -f "$work/$folder/model.bin"
fi
cp "$src/dicrc" "$work/$folder/dicrc"
chmod 0644 "$work/$folder"/*
chmod 0755 "$work/$folder"
TZ=UTC touch -d 2022-09-02T00:00:00 "$work/$folder" "$work/$folder"/*
archive="$out/$folder.zip"
rm -f "$archive"
(cd "$work" && TZ=UTC zip -q -X "$archive" "$folder/" $(ls "$folder"/* | sort))
sha256sum "$archive"
