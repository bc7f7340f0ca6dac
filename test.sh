#!/usr/bin/env bash
# Builds and runs the whole test suite.
#   ./test.sh          native build (build/)
#   ./test.sh asan     AddressSanitizer + UndefinedBehaviorSanitizer build (build-asan/)
#   ./test.sh tsan     ThreadSanitizer build (build-tsan/), suppressions in tools/tsan.supp
#   ./test.sh arm      32-bit ARM cross build (build-arm/), tests run under qemu-arm
#                      except those labelled native-only
# On a fresh Debian 12 machine, as root, it first installs what the build needs.
set -euo pipefail
cd "$(dirname "$0")"
config=${1:-native}
shift || true

./tools/setup-host.sh

jobs=${HX700_JOBS:-$(nproc)}
ctest_flags=()
case "$config" in
  native) dir=build; flags=() ;;
  asan)   dir=build-asan; flags=(-DHX700_SANITIZE=ON -DHX700_BENCH=OFF -DCMAKE_BUILD_TYPE=Debug) ;;
  tsan)   dir=build-tsan; flags=(-DHX700_TSAN=ON -DHX700_BENCH=OFF -DCMAKE_BUILD_TYPE=Debug) ;;
  # Without debug information: it takes about 40% of the cross build's time.
  arm)    dir=build-arm; flags=(-DCMAKE_TOOLCHAIN_FILE="$PWD/cmake/arm-linux-gnueabihf.cmake" -DHX700_BENCH=OFF
            -DCMAKE_BUILD_TYPE=Release "-DCMAKE_CXX_FLAGS_RELEASE=-O2 -DNDEBUG" "-DCMAKE_C_FLAGS_RELEASE=-O2 -DNDEBUG")
          ctest_flags=(-LE native-only) ;;
  *) echo "usage: $0 [native|asan|tsan|arm] [ctest arguments]" >&2; exit 2 ;;
esac

cmake -S . -B "$dir" -G Ninja "${flags[@]}" >/dev/null
cmake --build "$dir" -j "$jobs"

export ASAN_OPTIONS=${ASAN_OPTIONS:-detect_leaks=1:abort_on_error=1}
export UBSAN_OPTIONS=${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}
# The one list of reports ThreadSanitizer may leave out (see the file).
export TSAN_OPTIONS=${TSAN_OPTIONS:-suppressions=$PWD/tools/tsan.supp}
# CTest prints its summary and then the total time; keep the summary last.
set +e
ctest --test-dir "$dir" --output-on-failure --no-label-summary -j "$jobs" "${ctest_flags[@]}" "$@" 2>&1 | sed -u '/^Total Test time/d'
status=${PIPESTATUS[0]}
exit "$status"
