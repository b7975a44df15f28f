#!/usr/bin/env bash
# Instructions per identifier (or per Keccak or ChaCha20 kernel call) on one
# processor path, counted by callgrind as the difference between runs of two sizes.
#   bench/instruction_counts.sh [BUILD_DIR] [MODE...]
# BUILD_DIR is a CMake build with -DZAVRIK_BUILD_BENCH=ON (default
# build/bench); ZAVRIK_CPU_PATH caps the path (default: the best this CPU has).
# MODE is bulk, single, lens5, x4, keccak (one state) or refill (a ChaCha20
# keystream refill) (the native probe); breakdown, the parts of a bulk id
# each on its own (bench/id_parts.h) beside the whole and the rest; or one
# statement from
# Python, a call each: with_cuid (zavrik.with_cuid(24).result), floor
# (bench/floor.c's one(24).result, built by python -m bench into
# BUILD_DIR/floor) or uuid_utils (str(uuid_utils.uuid4())), run by $PYTHON
# (default: BUILD_DIR/venv/bin/python, the benchmark's environment), which
# must be the interpreter itself, not a launcher: pyenv's shim is a script.
# Each line names the processor path that ran: callgrind's simulated CPU has
# no AVX-512, so under it the best path is avx2 even where the machine has
# more.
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
# The path the probe takes under valgrind, which the module takes too: the
# same choice on the same simulated CPU.
ran="path unknown (no probe built)"
if [[ -n $probe ]]; then
  ran=$(valgrind -q --tool=none "$probe" path 0 2>/dev/null) || ran="path unknown"
fi
# Instructions each of one mode: the difference of two loop lengths.
per_each() {
  local a b
  if [[ -n ${callables[$1]:-} ]]; then
    a=$(instructions "$python" -c "$(python_code "$1" "$small")")
    b=$(instructions "$python" -c "$(python_code "$1" "$large")")
  else
    [[ $1 =~ ^(bulk|single|lens5|x4|keccak|refill|part:[a-z_]+)$ ]] || { echo "unknown mode $1" >&2; exit 2; }
    [[ -n $probe ]] || { echo "no instruction_counts in $build: build it with -DZAVRIK_BUILD_BENCH=ON" >&2; exit 1; }
    a=$(instructions "$probe" "$1" "$small")
    b=$(instructions "$probe" "$1" "$large")
  fi
  echo $(((b - a) / (large - small)))
}
for mode in ${modes[*]}; do
  if [[ $mode == breakdown ]]; then
    # A bulk id of len 24 and its parts, each on its own, per id.
    echo "a bulk id of len 24, instructions per id ($ran):"
    whole=$(per_each bulk)
    declare -A part=()
    for name in permutation hash digest_text entropy clock counter; do
      part[$name]=$(per_each "part:$name")
    done
    absorbing=$((part[hash] - part[permutation]))
    rest=$((whole - part[hash] - part[digest_text] - part[entropy] - part[clock] - part[counter]))
    printf '  %-58s %6d\n' "whole" "$whole" \
      "the permutation" "${part[permutation]}" \
      "absorbing, padding, lane transposes (hash less permutation)" "$absorbing" \
      "base 36 of the digest (23 digits)" "${part[digest_text]}" \
      "entropy digits (24, refills included)" "${part[entropy]}" \
      "clock and its text (one read per group)" "${part[clock]}" \
      "counter and its text" "${part[counter]}" \
      "the rest: letter, fingerprint, gathering, batch, offsets" "$rest"
    continue
  fi
  echo "$mode ($ran): $(per_each "$mode") instructions each"
done
