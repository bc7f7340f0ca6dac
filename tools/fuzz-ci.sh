#!/usr/bin/env bash
# Builds the libFuzzer targets with clang (AddressSanitizer and
# UndefinedBehaviorSanitizer included) and runs each for a fixed time on its
# checked-in seed corpus. New inputs go to a scratch folder; a crash leaves
# its input in fuzz/artifacts/. Exits non-zero when a target fails.
#   tools/fuzz-ci.sh [seconds per target, default 20]
set -euo pipefail
cd "$(dirname "$0")/.."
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
  if "$dir/fuzz/fuzz_$t" -max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 \
      -artifact_prefix="fuzz/artifacts/$t-" "$scratch" "fuzz/corpus/$t" >"$out" 2>&1; then
    echo "fuzz $t: $(grep -E '^Done [0-9]+ runs' "$out" | tail -1)"
  else
    echo "fuzz $t: FAILED" >&2
    # The target's own log lines come first; the report is at the end.
    tail -n 60 "$out" >&2
    status=1
  fi
  rm -rf "$scratch" "$out"
done
exit $status
