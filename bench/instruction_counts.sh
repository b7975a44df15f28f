#!/usr/bin/env bash
# Instructions per identifier (or per Keccak or ChaCha20 kernel call) on one
# processor path, counted by callgrind as the difference between runs of two sizes.
#   bench/instruction_counts.sh [BUILD_DIR] [MODE...]
# BUILD_DIR is a CMake build with -DZAVRIK_BUILD_BENCH=ON (default
# build/bench); ZAVRIK_CPU_PATH caps the path (default: the best this CPU has).
# MODE is bulk, single, lens5, x4, keccak (one state) or refill (a ChaCha20
# keystream refill) (the native probe), or one statement from
# Python, a call each: with_cuid (zavrik.with_cuid(24).result), floor
# (bench/floor.c's one(24).result, built by python -m bench into
# BUILD_DIR/floor) or uuid_utils (str(uuid_utils.uuid4())), run by $PYTHON
# (default: BUILD_DIR/venv/bin/python, the benchmark's environment), which
# must be the interpreter itself, not a launcher: pyenv's shim is a script.
set -euo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
build=${1:-$root/build/bench}
shift || true
modes=("${@:-bulk single x4}")
command -v valgrind >/dev/null || { echo "needs valgrind: apt-get install valgrind" >&2; exit 1; }
python=${PYTHON:-$build/venv/bin/python}
declare -A callables=([with_cuid]=zavrik.with_cuid [floor]=_zavrik_floor.one
                      [uuid_utils]=uuid_utils.uuid4)
declare -A statements=([with_cuid]="make(24).result" [floor]="make(24).result"
                       [uuid_utils]="str(make())")
# The statement N times in a function's loop, after a warm-up, with the
# callable a local name, as timeit's compiled loop has it.
python_code() {
  local callable=${callables[$1]}
  printf 'import %s\ndef run(n, make=%s):\n    for _ in range(n): %s\nrun(1000)\nrun(%s)\n' \
    "${callable%.*}" "$callable" "${statements[$1]}" "$2"
}
export PYTHONPATH=$build/floor${PYTHONPATH:+:$PYTHONPATH}
probe=$(find "$build" -name instruction_counts -type f -perm -u+x | head -n 1)
instructions() {
  local report
  report=$(valgrind --tool=callgrind --callgrind-out-file=/dev/null "$@" 2>&1 >/dev/null) ||
    { echo "failed under callgrind: $1 $2" >&2; grep -v "^==" <<<"$report" | tail -n 5 >&2; exit 1; }
  sed -n 's/.*Collected : \([0-9]*\).*/\1/p' <<<"$report"
}
small=4096 large=20480
for mode in ${modes[*]}; do
  if [[ -n ${callables[$mode]:-} ]]; then
    a=$(instructions "$python" -c "$(python_code "$mode" "$small")")
    b=$(instructions "$python" -c "$(python_code "$mode" "$large")")
  else
    [[ $mode =~ ^(bulk|single|lens5|x4|keccak|refill)$ ]] || { echo "unknown mode $mode" >&2; exit 2; }
    [[ -n $probe ]] || { echo "no instruction_counts in $build: build it with -DZAVRIK_BUILD_BENCH=ON" >&2; exit 1; }
    a=$(instructions "$probe" "$mode" "$small")
    b=$(instructions "$probe" "$mode" "$large")
  fi
  echo "$mode (${ZAVRIK_CPU_PATH:-best path}): $(((b - a) / (large - small))) instructions each"
done
