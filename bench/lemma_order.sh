#!/usr/bin/env bash
# What the analysers' own order of a form's readings (lt-proc, run once over the forms it
# decides) and their constraint grammars (the pair's cg-proc chain, run once over the forms they
# may decide) cost a lemma pack, beside the whole build of that pack: the Norwegian Bokmål,
# Danish and Swedish packs from Debian's packages, each built several times, interleaved. The
# figures are the median and the spread (min-max) of wall seconds. Skipped where the packages are
# not installed.
#   bench/lemma_order.sh <build dir>     (LEMMA_ORDER_RUNS=3, LEMMA_ORDER_PACKS="nb da sv")
set -euo pipefail
build=$1
runs=${LEMMA_ORDER_RUNS:-3}
builder="$build/resources/tools/build_lemma_pack"
h=/usr/share/hunspell
a=/usr/share/apertium
declare -A sources=(
  [nb]="$h/nb_NO.dic $h/nb_NO.aff --analyser $a/apertium-dan-nor/nob-dan.automorf.bin --analyser $a/apertium-swe-nor/nob-swe.automorf.bin"
  [da]="$h/da_DK.dic $h/da_DK.aff --analyser $a/apertium-dan-nor/dan-nob.automorf.bin --analyser $a/apertium-swe-dan/dan-swe.automorf.bin"
  [sv]="$h/sv_SE.dic $h/sv_SE.aff --analyser $a/apertium-swe-nor/swe-nob.automorf.bin --analyser $a/apertium-swe-dan/swe-dan.automorf.bin --analyser $a/apertium-isl-swe/swe-isl.automorf.bin"
)
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

stats() {  # prints "median s (spread min-max)" of the numbers on stdin
  sort -n | awk '{a[NR]=$1} END {m=(NR%2)?a[(NR+1)/2]:(a[NR/2]+a[NR/2+1])/2; printf "%.2f s (spread %.2f-%.2f)", m, a[1], a[NR]}'
}

packs=()
for code in ${LEMMA_ORDER_PACKS:-nb da sv}; do
  missing=0
  # shellcheck disable=SC2086 # the source list is split on purpose
  for f in ${sources[$code]}; do [[ $f == --* || -f $f ]] || missing=1; done
  if [ "$missing" = 1 ] || ! command -v lt-proc >/dev/null || ! command -v cg-proc >/dev/null; then
    echo "lemma order, $code: skipped (hunspell or apertium packages missing)"
    continue
  fi
  packs+=("$code")
  : >"$work/$code.whole"
  : >"$work/$code.order"
  : >"$work/$code.grammars"
done
for _ in $(seq "$runs"); do
  for code in "${packs[@]}"; do
    start=$(date +%s.%N)
    # shellcheck disable=SC2086
    "$builder" "$code" "$work/out" ${sources[$code]} 2>"$work/log"
    awk -v a="$start" -v b="$(date +%s.%N)" 'BEGIN {printf "%.3f\n", b - a}' >>"$work/$code.whole"
    sed -n 's/.* forms ordered by the analysers in \([0-9.]*\) s$/\1/p' "$work/log" >>"$work/$code.order"
    sed -n "s/.* forms through .* constraint grammars in \([0-9.]*\) s$/\1/p" "$work/log" >>"$work/$code.grammars"
    forms=$(sed -n 's/.*: \([0-9]*\) forms ordered by the analysers.*/\1/p' "$work/log")
    echo "$forms" >"$work/$code.forms"
    sed -n 's/.*: \([0-9]*\) forms through .* constraint grammars.*/\1/p' "$work/log" >"$work/$code.grammar-forms"
  done
done
for code in "${packs[@]}"; do
  grammars="none"
  [ -s "$work/$code.grammars" ] && grammars="$(stats <"$work/$code.grammars") over $(cat "$work/$code.grammar-forms") forms"
  echo "lemma order, $code ($(cat "$work/$code.forms") forms through lt-proc, $runs runs): ordering $(stats <"$work/$code.order"), constraint grammars $grammars, whole pack $(stats <"$work/$code.whole")"
done
