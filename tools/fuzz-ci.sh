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
targets=()
for f in fuzz/*.cmake; do
  targets+=("$(basename "$f" .cmake)")
done
cmake --build "$dir" -j "$jobs" --target "${targets[@]/#/fuzz_}"

mkdir -p fuzz/artifacts
export ASAN_OPTIONS=${ASAN_OPTIONS:-detect_leaks=1:abort_on_error=1}
export UBSAN_OPTIONS=${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}
status=0
for t in "${targets[@]}"; do
  scratch=$(mktemp -d)
  out=$(mktemp)
  if "$dir/fuzz/fuzz_$t" -max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 -print_final_stats=1 \
      -artifact_prefix="fuzz/artifacts/$t-" "$scratch" "fuzz/corpus/$t" >"$out" 2>&1; then
    runs=$(sed -n 's/^Done \([0-9]*\) runs.*/\1/p' "$out" | tail -1)
    # The last status line holds the coverage reached: "#N ... cov: E ft: F corp: C/..."
    stats=$(grep -E '^#[0-9]+' "$out" | grep 'cov:' | tail -1)
    cov=$(sed -n 's/.* cov: \([0-9]*\).*/\1/p' <<<"$stats")
    ft=$(sed -n 's/.* ft: \([0-9]*\).*/\1/p' <<<"$stats")
    corp=$(sed -n 's/.* corp: \([0-9]*\)\/.*/\1/p' <<<"$stats")
    echo "fuzz $t: ${runs:-?} runs in ${seconds} s, cov ${cov:-?} edges, ft ${ft:-?}, corpus ${corp:-?} inputs"
    if [ "$grow" = 1 ]; then
      before=$(ls "fuzz/corpus/$t" | wc -l)
      "$dir/fuzz/fuzz_$t" -merge=1 "fuzz/corpus/$t" "$scratch" >/dev/null 2>&1
      echo "corpus $t: $before -> $(ls "fuzz/corpus/$t" | wc -l) inputs"
    fi
  else
    echo "fuzz $t: FAILED" >&2
    # The target's own log lines come first; the report is at the end.
    tail -n 60 "$out" >&2
    status=1
  fi
  rm -rf "$scratch" "$out"
done
exit $status
