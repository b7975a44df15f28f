# Shell helpers shared by tests/setup, tests/stage and
# tools/build-wheels; sourced, never run. Each caller sets `root` first.

# ------------------------------------------------------------ step times
#
# Each step's time, printed at the end (or when a step fails). A caller
# names its report with `step_report_title` and sets the trap:
#   trap step_report EXIT
step_name='' step_start=$SECONDS step_timings=() skipped=()
step_report_title=${step_report_title:-step times}
end_step() {
  [[ -n $step_name ]] && step_timings+=("$(printf '%6ds  %s' $((SECONDS - step_start)) "$step_name")")
  step_name=''
}
step() { end_step; step_name=$*; step_start=$SECONDS; printf '\n==== %s\n' "$*"; }
step_report() {
  local status=$?
  end_step
  printf '\n==== %s\n' "$step_report_title"
  ((${#step_timings[@]} == 0)) || printf '%s\n' "${step_timings[@]}"
  printf '%6ds  in all (%s cores)\n' "$SECONDS" "$(nproc 2>/dev/null || echo '?')"
  ((${#skipped[@]} == 0)) || printf 'skipped: %s\n' "${skipped[@]}"
  ((status == 0)) || echo "FAILED (exit $status) in the last step above"
  return "$status"
}

# ------------------------------------------------------------ Debian packages

# The Debian packages among $@ that are not installed, one a line.
missing_debian_packages() {
  local package
  for package in "$@"; do
    dpkg-query -W -f='${Status}' "$package" 2>/dev/null | grep -q "install ok installed" || echo "$package"
  done
}

# need_debian_packages WHY PACKAGE...: installs the missing ones with
# apt-get when run as root; otherwise names them and stops.
need_debian_packages() {
  local why=$1; shift
  local missing
  mapfile -t missing < <(missing_debian_packages "$@")
  ((${#missing[@]})) || return 0
  if [[ $(id -u) == 0 ]] && command -v apt-get >/dev/null; then
    apt-get update -qq
    DEBIAN_FRONTEND=noninteractive apt-get install -y -qq -o DPkg::Lock::Timeout=600 "${missing[@]}" >/dev/null
  else
    echo "$why needs these Debian packages: ${missing[*]}" >&2
    echo "Install them with: sudo apt-get install ${missing[*]}" >&2
    echo "(or run tests/setup as root, which installs everything the test stages need)" >&2
    exit 1
  fi
}

# Debian's own CPython makes a virtual environment only with its venv
# package, which brings ensurepip: the package for the interpreter $1, or
# nothing when it has ensurepip.
venv_package_for() {
  "$1" -c 'import ensurepip' 2>/dev/null ||
    echo "python$("$1" -c 'import sys; print("%d.%d" % sys.version_info[:2])')-venv"
}

# ------------------------------------------------------------ CPythons

find_python() {  # the path of a working python$1 on this machine, or nothing
  local candidate
  for candidate in "$(command -v "python$1" 2>/dev/null)" "${PYENV_ROOT:-$HOME/.pyenv}"/versions/"$1".*/bin/"python$1"; do
    if [[ -x $candidate ]] && "$candidate" -c "" 2>/dev/null; then echo "$candidate"; return; fi
  done
}
python_version() { "$1" -c 'import sys; print("%d.%d" % sys.version_info[:2])'; }

# No 512-bit register in a built module: on processors that lower their
# clock for one, it would slow the whole process (docs/development.md). The
# check the C++ tests run on the core libraries, here on the module shipped.
no_zmm() {  # no_zmm SO
  cmake -DOBJDUMP=objdump -DFILES="$1" -P "$root/tests/cpp/no_zmm.cmake"
}

# The unwinder of a glibc module built by Zig is the process's, libgcc_s.so.1
# (tools/zig-toolchain.cmake): the module imports the `_Unwind_*` functions
# that its C++ runtime calls, at libgcc_s's symbol versions, and carries no
# LLVM libunwind of its own (whose messages start "libunwind: "). A private
# one crashes the process when glibc's pthread_exit, which unwinds with
# libgcc_s, passes the module's frames.
imports_the_unwinder() {  # imports_the_unwinder SO
  local so=$1 imported symbol
  readelf -d -W "$so" | grep -qF 'Shared library: [libgcc_s.so.1]' \
    || { echo "$(basename "$so") does not load libgcc_s.so.1" >&2; exit 1; }
  imported=$(readelf --dyn-syms -W "$so" | awk '$7 == "UND" && $8 ~ /^_Unwind_/ {print $8}')
  local personality=(_Unwind_RaiseException _Unwind_Resume _Unwind_GetLanguageSpecificData _Unwind_SetIP)
  for symbol in "${personality[@]}"; do
    grep -Eqx "$symbol@GCC_[0-9.]+" <<<"$imported" \
      || { echo "$(basename "$so") does not import $symbol from libgcc_s.so.1" >&2; exit 1; }
  done
  if grep -qaF 'libunwind: ' "$so"; then
    echo "$(basename "$so") carries an LLVM libunwind of its own" >&2; exit 1
  fi
  echo "unwinder: libgcc_s.so.1, $(wc -l <<<"$imported") _Unwind_* functions imported, none carried"
}

# The first processor this process may run on: `taskset -c "$(one_core)"`
# runs a command on one core.
one_core() {
  awk '/^Cpus_allowed_list:/ {split($2, first, /[-,]/); print first[1]}' /proc/self/status
}

# The newest CPython here that ends a daemon thread by unwinding it when the
# interpreter exits (3.9 to 3.13; 3.14 and later leave it waiting), or
# nothing.
unwinding_python() {
  local version found
  for version in 3.13 3.12 3.11 3.10 3.9; do
    found=$(find_python "$version")
    [[ -n $found ]] && { echo "$found"; return 0; }
  done
  return 0
}

# The oldest other CPython here (3.8, else 3.9 or 3.10), or nothing.
oldest_python() {
  local version found
  for version in 3.8 3.9 3.10; do
    found=$(find_python "$version")
    [[ -n $found ]] && { echo "$found"; return 0; }
  done
  return 0  # none: the callers skip what needs one
}

# ------------------------------------------------------------ the unstable root

# Where the Debian unstable root with CPython 3.14 and 3.15 is kept.
unstable_root() { echo "${ZAVRIK_UNSTABLE_ROOT:-$root/build/unstable-root}"; }
# The packages beyond its usual ones that the stages need there: the
# compiler, CMake and Ninja for the abi3t module, and pytest-xdist, so that
# the suite runs there on as many workers as on the host.
unstable_extras=(g++ cmake ninja-build python3-pytest-xdist)

# Whether the root is there and can be entered (root only); says why not.
have_unstable_root() {
  local dir
  dir=$(unstable_root)
  [[ $(id -u) == 0 && -x $dir/usr/bin/python3.15 ]] && return 0
  [[ $(id -u) == 0 ]] || { echo "no CPython 3.14/3.15 root: entering it needs root" >&2; return 1; }
  echo "no CPython 3.14/3.15 root at $dir: make it with tests/setup (as root)" >&2
  return 1
}

# in_unstable_root [--bind HOST:GUEST]... [--ro HOST:GUEST]... [--cd GUEST] -- COMMAND...
in_unstable_root() { "$root/tools/unstable-root" run "$(unstable_root)" "$@"; }

# unstable_pytest SITE [--ro HOST:GUEST]... -- INTERPRETER [pytest arguments...]:
# the Python tests in the root, with the module in the folder SITE and the
# tree bound read-only; the module imported must be the one under test.
unstable_pytest() {
  local site=$1 binds=(); shift
  while (($#)) && [[ $1 != -- ]]; do binds+=("$1"); shift; done
  shift
  local interpreter=$1; shift
  local module
  module=$(cd "$site" && ls zavrik*.so)
  local workers=$(( $(nproc) < 4 ? $(nproc) : 4 ))
  in_unstable_root --ro "$root:/zavrik" --ro "$site:/site" "${binds[@]}" --cd /zavrik -- \
    PYTHONPATH=/site PYTHONDONTWRITEBYTECODE=1 HYPOTHESIS_STORAGE_DIRECTORY=/tmp/hypothesis \
    ZAVRIK_PYTEST_WORKERS="$workers" sh -ec '
      imported=$("$0" -c "import zavrik; print(zavrik.__file__)")
      [ "$imported" = "/site/$1" ] || { echo "imported $imported, not the module under test" >&2; exit 1; }
      shift
      # A root made before pytest-xdist was among its packages runs the tests in turn.
      if "$0" -c "import xdist" 2>/dev/null; then set -- -n "$ZAVRIK_PYTEST_WORKERS" "$@"; fi
      exec "$0" -m pytest -q -p no:cacheprovider "$@"
    ' "$interpreter" "$module" "${@:-tests/python}"
}

# Two selections of the Python tests, by their markers (tests/python/conftest.py):
# the fast subset, for the runs that test again code a whole run has passed
# where only the build or the place differs; and the process tests, for the
# runs of each release wheel on a CPython that ends daemon threads by
# unwinding them.
fast_python_tests=(-m fast tests/python)
process_python_tests=(-m processes tests/python)
