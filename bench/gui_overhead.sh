#!/usr/bin/env bash
# What the desktop program's build progress dialog costs: builds the same patch with `tlm build`
# and through the progress dialog (gui_build_overhead, offscreen), several rounds each,
# alternating, and prints the fastest of each and their ratio. The input is the update
# benchmark's (two versions of libssl3 and openssl, downloaded with apt-get into bench/work/).
#   bash bench/gui_overhead.sh [--rounds N]
set -euo pipefail
cd "$(dirname "$0")/.."
rounds=5
[ "${1:-}" = --rounds ] && rounds=$2
work=$PWD/bench/work/gui_overhead
mkdir -p bench/work/debs "$work"

mapfile -t versions < <(apt-cache madison libssl3 | awk '{print $3}' | sort -V -u | tail -n 2)
[ ${#versions[@]} -eq 2 ] || { echo "apt-cache lists fewer than two versions of libssl3"; exit 1; }
for side in old new; do
  v=${versions[0]}; [ $side = new ] && v=${versions[1]}
  rm -rf "$work/$side"; mkdir -p "$work/$side"
  for p in libssl3 openssl; do
    deb=$(ls bench/work/debs/${p}_"${v//:/%3a}"_*.deb 2>/dev/null | head -n1 || true)
    if [ -z "$deb" ]; then
      (cd bench/work/debs && apt-get download -q "$p=$v" 2>&1 | grep -v "unsandboxed" >&2 || true)
      deb=$(ls bench/work/debs/${p}_"${v//:/%3a}"_*.deb | head -n1)
    fi
    dpkg-deb -x "$deb" "$work/$side"
  done
done
echo "old: ${versions[0]}  new: ${versions[1]}  ($(du -sh "$work/new" | cut -f1) of new files)"

cmake --build build -j2 --target tlm gui_build_overhead >/dev/null
tlm_best= run_best= gui_best=
for r in $(seq "$rounds"); do
  rm -f "$work/cli.tlm" "$work/gui.tlm"
  s=$(date +%s.%N); build/bin/tlm build "$work/old" "$work/new" -o "$work/cli.tlm" -q; e=$(date +%s.%N)
  t=$(echo "$e - $s" | bc)
  s=$(date +%s.%N)
  run=$(QT_QPA_PLATFORM=offscreen build/bench/gui_build_overhead "$work/old" "$work/new" \
          "$work/gui.tlm" 2> >(grep -v -e '^This plugin does not support' -e XDG_RUNTIME_DIR >&2))
  e=$(date +%s.%N)
  g=$(echo "$e - $s" | bc)
  # The records must agree (their stored access times differ: each build reads the files).
  cmp -s <(build/bin/tlm info "$work/cli.tlm") <(build/bin/tlm info "$work/gui.tlm") ||
    { echo "the two patches differ"; exit 1; }
  echo "round $r: tlm build $t s; progress dialog: run $run s, whole program $g s"
  if [ -z "$tlm_best" ] || (( $(echo "$t < $tlm_best" | bc) )); then tlm_best=$t; fi
  if [ -z "$run_best" ] || (( $(echo "$run < $run_best" | bc) )); then run_best=$run; fi
  if [ -z "$gui_best" ] || (( $(echo "$g < $gui_best" | bc) )); then gui_best=$g; fi
done
# The whole program includes starting Qt (fonts, platform), which a user pays once per session,
# not per build.
echo "fastest: tlm build $tlm_best s; through the progress dialog: run $run_best s" \
     "(ratio $(echo "scale=3; $run_best / $tlm_best" | bc)), whole program $gui_best s" \
     "(ratio $(echo "scale=3; $gui_best / $tlm_best" | bc))"
