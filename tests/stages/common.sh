# What several stages share: the test venv and its groups of packages, the
# wheel, and running the Python suite against a module. Sourced by
# tests/stage after tests/lib.sh.

# The groups of Python packages the stages install into the test venv, each
# only once: a group already installed is not handed to pip again.
declare -A venv_group=(
  [core]='pytest>=7 hypothesis>=6 pytest-xdist>=3 cmake ninja'
  [arrow]='numpy pandas pyarrow polars duckdb'
  [dask]='dask[dataframe] distributed'
  [spark]='pyspark>=4.1,<5'
  [docs]='sybil>=9 mkdocs-material>=9.5'
  [format]='clang-format==23.1.3'
  [typing]='mypy==2.4.1 pyright[nodejs]==1.1.414 pyarrow-stubs==20.0.0.20260819 pandas-stubs==3.1.2.261202'
  [package]='build>=1 twine>=6.1 abi3audit>=0.0.20'
  [postgres]='psycopg[binary]>=3.1 adbc-driver-postgresql>=1 adbc-driver-manager>=1 sqlalchemy>=2 pydantic>=2'
)
# Groups whose install may fail on this CPython; their tests skip and say so.
declare -A venv_group_soft=(
  [spark]='PySpark 4.1 needs CPython 3.10 or later: the Spark tests will be skipped'
  [arrow]='the Arrow consumers could not all be installed: their tests will be skipped'
  [postgres]='the PostgreSQL drivers could not all be installed: the database recipes will be skipped'
)

venv=$build/venv
# The Python suite runs on this many pytest workers where pytest-xdist is
# installed: its tests wait on child interpreters much of their time.
xdist=(-n "$((jobs < 4 ? jobs : 4))")
test_venv() {  # test_venv GROUP...: the venv at $venv with these groups installed
  if [[ ! -x $venv/bin/python ]]; then
    need_debian_packages "A virtual environment" $(venv_package_for "$python")
    "$python" -m venv "$venv"
    "$venv/bin/python" -m pip install -q --upgrade pip
  fi
  local group stamp
  for group in core "$@"; do
    stamp=$venv/.zavrik-group-$group
    [[ -f $stamp && $(cat "$stamp") == "${venv_group[$group]}" ]] && continue
    # shellcheck disable=SC2086 # each group is a list of requirements
    if "$venv/bin/python" -m pip install -q ${venv_group[$group]}; then
      echo "${venv_group[$group]}" >"$stamp"
    elif [[ -n ${venv_group_soft[$group]:-} ]]; then
      echo "${venv_group_soft[$group]}" >&2
    else
      exit 1
    fi
  done
  export PATH=$venv/bin:$PATH
}

# The wheel, built once a run into $build/wheel (pip keeps the CMake build
# under build/ between runs), checked for its tag: $wheel.
wheel=''
built_wheel() {
  [[ -n $wheel ]] && return 0
  test_venv
  step "wheel"
  rm -rf "$build/wheel"
  "$venv/bin/python" -m pip wheel -q --no-deps "$root" -w "$build/wheel"
  wheel=$(ls "$build"/wheel/zavrik-*.whl)
  echo "$(basename "$wheel")"
  [[ $(basename "$wheel") == zavrik-*-cp38-abi3-*.whl ]] || { echo "the wheel is not tagged cp38-abi3" >&2; exit 1; }
}

# host_pytest [--one-core] INTERPRETER VENV WHEEL LABEL [pytest arguments...]:
# the Python tests with WHEEL installed in a venv of their own for
# INTERPRETER, on the pytest workers of xdist, or in turn on one core.
host_pytest() {
  local pin=() workers=("${xdist[@]}") on=''
  if [[ $1 == --one-core ]]; then
    pin=(taskset -c "$(one_core)") workers=() on=', on one core'
    shift
  fi
  local interpreter=$1 tested=$2 tested_wheel=$3 label=$4; shift 4
  step "Python tests on CPython $(python_version "$interpreter"), $label$on"
  [[ -x $tested/bin/python ]] || "$interpreter" -m venv "$tested"
  "$tested/bin/python" -m pip install -q "pytest>=7" "hypothesis>=6" "pytest-xdist>=3"
  "$tested/bin/python" -m pip install -q --force-reinstall --no-deps "$tested_wheel"
  (cd "$root" && "${pin[@]}" "$tested/bin/python" -m pytest -q -p no:cacheprovider "${workers[@]}" \
    "${@:-tests/python}")
}

# unstable_wheel_pytest VERSION WHEEL LABEL [pytest arguments...]: the wheel
# unpacked as pip would install it, the tests run in the unstable root.
unstable_wheel_pytest() {
  local version=$1 tested_wheel=$2 label=$3; shift 3
  step "Python tests on CPython $version (Debian unstable root), $label"
  local site=$build/unstable-site
  rm -rf "$site" && mkdir -p "$site"
  "$venv/bin/python" -m zipfile -e "$tested_wheel" "$site"
  unstable_pytest "$site" -- "python$version" "$@"
}

# exports_only SO SYMBOL: the extension exports that one symbol and no other.
exports_only() {
  local exported
  exported=$(nm -D --defined-only "$1" | awk '{print $NF}' | sort -u)
  if [[ $exported != "$2" ]]; then
    echo "$(basename "$1") must export $2 alone; it exports:" >&2
    echo "$exported" >&2
    exit 1
  fi
  echo "exports: $exported"
}
