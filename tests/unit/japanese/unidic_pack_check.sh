#!/usr/bin/env bash
# The UniDic archive that resources/tools/pack_unidic.sh makes from Debian's unidic-mecab must
# have the digest src/japanese/unidic_release.h pins, or every install fails its integrity check.
# Runs only where the package (about 1 GB) is installed in the version the pin names; exits 77
# (skipped) elsewhere.
set -euo pipefail
top=${1:?source dir}
release="$top/src/japanese/unidic_release.h"
want_version=$(sed -n 's/.*kDebianVersion = "\(.*\)";/\1/p' "$release")
want_digest=$(sed -n 's/.*kSha256 = "\(.*\)";/\1/p' "$release")
have_version=$(dpkg-query -W -f='${Status} ${Version}' unidic-mecab 2>/dev/null | sed -n 's/^install ok installed //p')
if [ "$have_version" != "$want_version" ]; then
  echo "skipped: unidic-mecab $want_version is not installed (found: ${have_version:-none})"
  exit 77
fi
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
want_mib=$(sed -n 's/.*kArchiveMib = \([0-9]*\);/\1/p' "$release")
read -r got archive < <(bash "$top/resources/tools/pack_unidic.sh" "$work")
# The size the install offer names before a download, in whole MiB.
got_mib=$(( ($(stat -c %s "$archive") + 524288) / 1048576 ))
echo "pack_unidic.sh: $got, $got_mib MiB; pinned: $want_digest, $want_mib MiB"
[ "$got" = "$want_digest" ] && [ "$got_mib" = "$want_mib" ]
