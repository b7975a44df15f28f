# sanitizers: the C++ tests under AddressSanitizer and UndefinedBehaviorSanitizer
# and the threaded ones under ThreadSanitizer; then the Python suite against
# the module built under ASan and UBSan, the extension as Python uses it,
# which the native builds never are.

native_tests() {  # native_tests NAME [cmake options...] -- [ctest options...]
  local name=$1; shift
  local options=() tests=()
  while (($#)) && [[ $1 != -- ]]; do options+=("$1"); shift; done
  (($#)) && shift
  tests=("$@")
  step "sanitizers: C++ tests, $name"
  cmake -S "$root" -B "$build/$name" -G Ninja -DZAVRIK_BUILD_MODULE=OFF -DBUILD_TESTING=ON \
    -DZAVRIK_WERROR=ON "${options[@]}" >/dev/null
  cmake --build "$build/$name" -j "$jobs"
  ctest --test-dir "$build/$name" -j "$jobs" --output-on-failure --timeout 600 "${tests[@]}"
}

stage_sanitizers() {
  need_debian_packages "The C++ tests" g++ libgtest-dev libssl-dev
  test_venv arrow dask
  # One ASan and UBSan build serves the C++ tests and the module: at -O1, as
  # the sanitizers advise, with its asserts (no NDEBUG).
  local sanitized=$build/asan
  native_tests asan -DCMAKE_BUILD_TYPE=Debug "-DCMAKE_CXX_FLAGS_DEBUG=-g -O1" \
    -DZAVRIK_SANITIZE=address,undefined -DZAVRIK_BUILD_MODULE=ON -DPython_EXECUTABLE="$venv/bin/python"
  TSAN_OPTIONS="halt_on_error=1 second_deadlock_stack=1" \
    native_tests tsan -DCMAKE_BUILD_TYPE=RelWithDebInfo -DZAVRIK_SANITIZE=thread -- -R 'Pool|Thread|Random|Cuid|Bulk'

  # A plain CPython loads the sanitized module, so the runtimes are
  # preloaded, libasan first; CPython's own leaks at exit are not looked for,
  # and an allocation too large for the sanitizer fails as it would without
  # one, so that the out-of-memory test runs here too. Tests that cannot run
  # under a sanitizer carry the `unsanitized` marker and are skipped when
  # ZAVRIK_TEST_SANITIZED is set.
  step "sanitizers: Python tests against the module under ASan and UBSan"
  (
    export LD_PRELOAD="$(g++ -print-file-name=libasan.so) $(g++ -print-file-name=libstdc++.so)"
    export ASAN_OPTIONS=detect_leaks=0:allocator_may_return_null=1 ZAVRIK_TEST_SANITIZED=1
    module_pytest "$sanitized/src/lib" "${xdist[@]}" tests/python
  )
}
