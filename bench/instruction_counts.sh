#!/usr/bin/env bash
# Instructions per identifier (or per 4-way Keccak call) on one processor
# path, counted by callgrind as the difference between runs of two sizes.
#   bench/instruction_counts.sh [BUILD_DIR] [MODE...]
# BUILD_DIR is a CMake build with -DZAVRIK_BUILD_BENCH=ON (default
# build/bench); ZAVRIK_CPU_PATH caps the path (default: the best this CPU has).
set -euo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
build=${1:-$root/build/bench}
shift || true
modes=("${@:-bulk single x4}")
command -v valgrind >/dev/null || { echo "needs valgrind: apt-get install valgrind" >&2; exit 1; }
probe=$(find "$build" -name instruction_counts -type f -perm -u+x | head -n 1)
[[ -n $probe ]] || { echo "no instruction_counts in $build: build it with -DZAVRIK_BUILD_BENCH=ON" >&2; exit 1; }
instructions() {
  valgrind --tool=callgrind --callgrind-out-file=/dev/null "$@" 2>&1 >/dev/null |
    sed -n 's/.*Collected : \([0-9]*\).*/\1/p'
}
small=4096 large=20480
for mode in ${modes[*]}; do
  a=$(instructions "$probe" "$mode" "$small")
  b=$(instructions "$probe" "$mode" "$large")
  echo "$mode (${ZAVRIK_CPU_PATH:-best path}): $(((b - a) / (large - small))) instructions each"
done
