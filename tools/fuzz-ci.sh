#!/usr/bin/env bash
# Builds the libFuzzer targets with clang (AddressSanitizer and
# UndefinedBehaviorSanitizer included; every library carries coverage
# counters) and runs each for a fixed time on its checked-in seed corpus.
# New inputs go to a scratch folder; a crash leaves its input in
# fuzz/artifacts/. Prints per target the runs and the coverage reached
# (edges "cov", features "ft"). Exits non-zero when a target fails.
#   tools/fuzz-ci.sh [--grow] [seconds per target, default 20]
# --grow merges the inputs that reached new code into fuzz/corpus/<target>/,
# to be committed with the change that made them reachable.
set -euo pipefail
cd "$(dirname "$0")/.."
grow=0
if [ "${1:-}" = "--grow" ]; then
  grow=1
  shift
fi
seconds=${1:-${HX700_FUZZ_SECONDS:-20}}
jobs=${HX700_JOBS:-$(nproc)}
dir=build-fuzz

CC=clang CXX=clang++ cmake -S . -B "$dir" -G Ninja -DHX700_FUZZ=ON -DHX700_SANITIZE=ON \
  -DHX700_BENCH=OFF -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
# Every target a component file declares (a file may declare several).
mapfile -t targets < <(sed -n 's/^[[:space:]]*hx700_add_fuzzer(\([A-Za-z0-9_]*\).*/\1/p' fuzz/*.cmake)
cmake --build "$dir" -j "$jobs" --target "${targets[@]/#/fuzz_}"

mkdir -p fuzz/artifacts
export ASAN_OPTIONS=${ASAN_OPTIONS:-detect_leaks=1:abort_on_error=1}
export UBSAN_OPTIONS=${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}
# One target per job at a time; the results are printed in target order.
results=$(mktemp -d)
run_target() {
  local t=$1 scratch out
  scratch=$(mktemp -d)
  out="$results/$t.log"
  if "$dir/fuzz/fuzz_$t" -max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 -print_final_stats=1 \
      -artifact_prefix="fuzz/artifacts/$t-" "$scratch" "fuzz/corpus/$t" >"$out" 2>&1; then
    runs=$(sed -n 's/^Done \([0-9]*\) runs.*/\1/p' "$out" | tail -1)
    # The last status line holds the coverage reached: "#N ... cov: E ft: F corp: C/..."
    stats=$(grep -E '^#[0-9]+' "$out" | grep 'cov:' | tail -1)
    cov=$(sed -n 's/.* cov: \([0-9]*\).*/\1/p' <<<"$stats")
    ft=$(sed -n 's/.* ft: \([0-9]*\).*/\1/p' <<<"$stats")
    corp=$(sed -n 's/.* corp: \([0-9]*\)\/.*/\1/p' <<<"$stats")
    echo "fuzz $t: ${runs:-?} runs in ${seconds} s, cov ${cov:-?} edges, ft ${ft:-?}, corpus ${corp:-?} inputs" \
      >"$results/$t.result"
    if [ "$grow" = 1 ]; then
      before=$(ls "fuzz/corpus/$t" | wc -l)
      "$dir/fuzz/fuzz_$t" -merge=1 "fuzz/corpus/$t" "$scratch" >/dev/null 2>&1
      echo "corpus $t: $before -> $(ls "fuzz/corpus/$t" | wc -l) inputs" >>"$results/$t.result"
    fi
  else
    # The target's own log lines come first; the report is at the end.
    { echo "fuzz $t: FAILED"; tail -n 60 "$out"; } >"$results/$t.failed"
  fi
  rm -rf "$scratch"
}
running=0
for t in "${targets[@]}"; do
  if [ "$running" -ge "$jobs" ]; then
    wait -n || true
    running=$((running - 1))
  fi
  run_target "$t" &
  running=$((running + 1))
done
wait
status=0
for t in "${targets[@]}"; do
  if [ -f "$results/$t.result" ]; then
    cat "$results/$t.result"
  else
    cat "$results/$t.failed" >&2 2>/dev/null || echo "fuzz $t: FAILED (no result)" >&2
    status=1
  fi
done
rm -rf "$results"
exit $status
