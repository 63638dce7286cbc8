#!/usr/bin/env bash
# Builds the fuzz targets (build-fuzz/, clang 14 with ASan and UBSan), makes the seed corpora,
# replays every input under fuzz/regressions/<target>/, then fuzzes each target for a bounded
# time, one target after the other. Exits non-zero when a kept regression input fails or a
# target finds a crash, a leak, a sanitizer report, a hang or a change outside its sandbox; the
# failing input is then under build-fuzz/artifacts/<target>/ (copy it to
# fuzz/regressions/<target>/ and commit it).
#
# Inputs under fuzz/regressions/<target>/open/ belong to faults that are known and not yet
# mended: they are replayed and reported, but do not fail the run. When one passes, move it up
# into fuzz/regressions/<target>/.
#
# Environment: FUZZ_SECONDS (per target, default 20), FUZZ_TARGETS (default all five),
# FUZZ_KEEP_CORPUS=1 keeps build-fuzz/corpus/ between runs (default: start from the seeds).
set -uo pipefail
cd "$(dirname "$0")/.."
root=$(pwd)
seconds=${FUZZ_SECONDS:-20}
targets=(${FUZZ_TARGETS:-patch_reader_fuzz apply_fuzz patch2_reader_fuzz project_file_fuzz zlib_inflater_fuzz})
out=build-fuzz
bin=$out/bin

echo "== fuzz: building the targets in $out/"
cmake -S . -B $out -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DCMAKE_CXX_COMPILER=clang++-14 \
  -DTRELMONT_FUZZ=ON -DTRELMONT_BUILD_TESTS=OFF -DTRELMONT_BUILD_GUI=OFF >/dev/null || exit 1
cmake --build $out -j2 --target "${targets[@]}" apply_fuzz || exit 1

# The seeds are built by the ordinary tlm (build/), as users' patches are.
[ -f build/build.ninja ] || cmake -S . -B build -G Ninja >/dev/null || exit 1
cmake --build build -j2 --target tlm >/dev/null || exit 1

# Working files of the targets: in memory where possible (the apply syncs every file it writes).
parent=/dev/shm
[ -d "$parent" ] && [ -w "$parent" ] || parent=$root/$out
work=$(mktemp -d "$parent/tlm-fuzz-run-XXXXXX") || exit 1
trap 'chmod -R u+rwx "$work" 2>/dev/null; rm -rf "$work"' EXIT
export TMPDIR=$work
export ASAN_OPTIONS=${ASAN_OPTIONS:-detect_leaks=1:abort_on_error=1}
export UBSAN_OPTIONS=${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}

bash fuzz/make_seeds.sh $out/seeds build/bin/tlm $bin/apply_fuzz || exit 1

# Per-input limits: a hang or memory growth is a failure, not a stall of the CI run.
limits=(-timeout=10 -rss_limit_mb=2048 -malloc_limit_mb=1024 -max_len=16384)
failed=()
summary=()

for t in "${targets[@]}"; do
  regress=fuzz/regressions/$t
  # Kept inputs, each run once.
  mapfile -t kept < <(find "$regress" -maxdepth 1 -type f ! -name '*.md' 2>/dev/null | sort)
  if ((${#kept[@]})); then
    echo "== fuzz: $t: replaying ${#kept[@]} kept input(s)"
    if ! $bin/$t "${limits[@]}" "${kept[@]}" >"$work/$t.replay.log" 2>&1; then
      tail -40 "$work/$t.replay.log"
      failed+=("$t: a kept regression input fails again")
    fi
  fi
  mapfile -t open < <(find "$regress/open" -maxdepth 1 -type f ! -name '*.md' 2>/dev/null | sort)
  for input in "${open[@]}"; do
    if $bin/$t "${limits[@]}" "$input" >/dev/null 2>&1; then
      echo "== fuzz: $t: open fault input $input passes now: move it into $regress/"
    else
      echo "== fuzz: $t: open fault input $input still fails (known, not counted)"
    fi
  done

  corpus=$out/corpus/$t
  [ "${FUZZ_KEEP_CORPUS:-0}" = 1 ] || rm -rf "$corpus"
  mkdir -p "$corpus" "$out/artifacts/$t"
  echo "== fuzz: $t: fuzzing for ${seconds}s"
  $bin/$t "${limits[@]}" -max_total_time="$seconds" -print_final_stats=1 \
    -artifact_prefix="$out/artifacts/$t/" "$corpus" "$out/seeds/$t" >"$work/$t.log" 2>&1
  rc=$?
  runs=$(sed -n 's/^stat::number_of_executed_units: *//p' "$work/$t.log" | tail -1)
  summary+=("$t: ${runs:-?} executions")
  if ((rc != 0)); then
    grep -v -E '^#[0-9]+ +(NEW|REDUCE|pulse)' "$work/$t.log" | tail -60
    failed+=("$t: fuzzing failed (exit $rc), input kept under $out/artifacts/$t/")
  fi
done

echo "== fuzz: ${summary[*]}"
if ((${#failed[@]})); then
  printf '== fuzz FAILED: %s\n' "${failed[@]}"
  exit 1
fi
echo "== fuzz: no failures"
