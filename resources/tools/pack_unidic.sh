#!/usr/bin/env bash
# pack_unidic.sh <out dir> [compiled unidic folder]
#
# Makes the UniDic archive the app installs: the MeCab-compiled CWJ UniDic of Debian's
# unidic-mecab (apt-get install unidic-mecab zip; about 1 GB to download), zipped under one top
# folder named after the build and version in src/japanese/unidic_release.h, and prints the
# archive's SHA-256 and path. The folder defaults to the package's compiled folder.
#
# The archive is a function of the five files' bytes only, so every Debian 12 machine with the
# same package makes the same archive, whose digest unidic_release.h pins: the entries come in a
# fixed order with fixed times (UTC) and modes, without extra fields (-X), at zip's default level
# (Debian 12's zip 3.0), and nothing of the locale, umask or clock gets in.
set -euo pipefail
export LC_ALL=C TZ=UTC
umask 022
here=$(cd "$(dirname "$0")" && pwd)
out=$(mkdir -p "${1:?out dir}" && cd "$1" && pwd)
src=${2:-}
if [ -z "$src" ]; then
  src=$(dpkg -L unidic-mecab 2>/dev/null | sed -n 's|/sys\.dic$||p' | head -n 1)
  [ -n "$src" ] || { echo "pack_unidic: unidic-mecab is not installed (apt-get install unidic-mecab)" >&2; exit 1; }
fi
folder=$(sed -n 's/.*kFolder = "\(.*\)";/\1/p' "$here/../../src/japanese/unidic_release.h")
[ -n "$folder" ] || { echo "pack_unidic: no kFolder in unidic_release.h" >&2; exit 1; }

files=(dicrc char.bin matrix.bin sys.dic unk.dic)
for f in "${files[@]}"; do
  [ -f "$src/$f" ] || { echo "pack_unidic: $src has no compiled $f" >&2; exit 1; }
done

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
mkdir "$work/$folder"
for f in "${files[@]}"; do cp -L "$src/$f" "$work/$folder/$f"; done
chmod 0644 "$work/$folder"/*
chmod 0755 "$work/$folder"
touch -d 2022-09-02T00:00:00 "$work/$folder" "$work/$folder"/*
archive="$out/$folder.zip"
rm -f "$archive" "$archive.part"
entries=("$folder/")
for f in "${files[@]}"; do entries+=("$folder/$f"); done
(cd "$work" && zip -q -X -6 "$archive.part" "${entries[@]}")
mv "$archive.part" "$archive"
sha256sum "$archive"
