#!/usr/bin/env bash
# Prints the size of each program built for the unit (32-bit ARM):
# the file as built, the file stripped as it is installed on the unit, and the
# text, data and bss segments.
#   bench/arm-sizes.sh [build-dir]     (default build-arm/, built first by ./test.sh arm
#                                       or: cmake -S . -B build-arm -G Ninja
#                                           -DCMAKE_TOOLCHAIN_FILE=cmake/arm-linux-gnueabihf.cmake)
set -euo pipefail
cd "$(dirname "$0")/.."
dir=${1:-build-arm}
triple=arm-linux-gnueabihf
if [ ! -f "$dir/CMakeCache.txt" ]; then
  cmake -S . -B "$dir" -G Ninja -DCMAKE_TOOLCHAIN_FILE="$PWD/cmake/$triple.cmake" -DHX700_BENCH=OFF >/dev/null
fi
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
if ! cmake --build "$dir" -j "${HX700_JOBS:-$(nproc)}" >"$tmp/build.log" 2>&1; then
  cat "$tmp/build.log" >&2
  exit 1
fi

built=()
printf '%-22s %10s %10s %10s %8s %8s\n' program file stripped text data bss
for program in hx700_server hx700_remote_client talvik_interface; do
  path=$(find "$dir" -type f -name "$program" -perm -u+x -print -quit)
  if [ -z "$path" ]; then
    printf '%-22s %10s\n' "$program" "not built"
    continue
  fi
  if ! "$triple-readelf" -h "$path" | grep -q 'Machine:.*ARM$'; then
    echo "$path is not an ARM program" >&2
    exit 1
  fi
  built+=("$path")
  "$triple-strip" -o "$tmp/$program" "$path"
  read -r text data bss _ < <("$triple-size" "$path" | tail -n 1)
  printf '%-22s %10d %10d %10d %8d %8d\n' "$program" "$(stat -c %s "$path")" \
    "$(stat -c %s "$tmp/$program")" "$text" "$data" "$bss"
done
if [ ${#built[@]} -gt 0 ] && command -v file >/dev/null; then
  echo
  file "${built[@]}"
fi
