# quick: what a developer runs before a commit (after every edit, the fast
# loop of docs/development.md: the module built, pytest -m fast). One CMake build serves the
# C++ tests and the module the Python suite imports, so a warm build folder
# recompiles only what changed; the Spark tests are the engines stage's.

# module_pytest MODULE_DIR [pytest arguments...]: the Python tests against
# the module built in MODULE_DIR, checked to be the one imported.
module_pytest() {
  local modules=$1; shift
  (
    cd "$root"
    export PYTHONPATH=$modules${PYTHONPATH:+:$PYTHONPATH}
    local imported expected
    imported=$("$venv/bin/python" -c 'import zavrik; print(zavrik.__file__)')
    expected=$(find "$modules" -maxdepth 1 -name 'zavrik*.so')
    [[ $imported == "$expected" ]] || { echo "imported $imported, not $expected" >&2; exit 1; }
    "$venv/bin/python" -m pytest -q -p no:cacheprovider "$@"
  )
}

# The plain build: the C++ tests with warnings as errors, and the module.
plain_build() {
  need_debian_packages "The C++ tests" g++ libgtest-dev libssl-dev
  test_venv
  cmake -S "$root" -B "$build/plain" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
    -DZAVRIK_BUILD_MODULE=ON -DBUILD_TESTING=ON -DZAVRIK_WERROR=ON \
    -DPython_EXECUTABLE="$venv/bin/python" >/dev/null
  cmake --build "$build/plain" -j "$jobs"
}

stage_quick() {
  step "quick: C++ tests (plain build, warnings as errors) and the module"
  plain_build
  ctest --test-dir "$build/plain" -j "$jobs" --output-on-failure --timeout 600

  step "quick: Python tests on CPython $(python_version "$python"), the module of the plain build, dask included"
  test_venv arrow dask
  module_pytest "$build/plain/src/lib" "${xdist[@]}" -m "not spark" tests/python

  step "quick: the examples in the README and the docs, and the docs site built strictly"
  test_venv arrow dask docs
  module_pytest "$build/plain/src/lib" -m "not spark" README.md docs tests/docs
  # Not --quiet: mkdocs counts only the warnings it shows, so a quiet strict
  # build passes them.
  (cd "$root" && NO_MKDOCS_2_WARNING=1 "$venv/bin/mkdocs" build --strict --site-dir "$build/site")

  step "quick: the C and C++ formatting (tools/check-format)"
  test_venv format
  "$root/tools/check-format"
}
