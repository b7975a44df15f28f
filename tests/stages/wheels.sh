# wheels: the portable wheels (tools/build-wheels). The x86_64 manylinux
# wheel, its tag confirmed by auditwheel, under the whole Python suite on the
# oldest CPython found and the fast subset on CPython 3.15 (its newest C
# library too); the aarch64 one with the C++ tests and the fast subset under
# qemu (tools/build-wheels alone runs the whole suite there). It is the code
# the whole suite passed, from another compiler and C++ runtime: what can
# fail differently is the build, which a whole run on one CPython shows, and
# the unwinding through the module's frames that ends a thread, which the
# process tests show (the tests marked processes, on a CPython that ends
# daemon threads by unwinding them, on every core and on one): for the
# aarch64 wheel under qemu, on its CPython 3.11, in tools/build-wheels; for
# the x86_64 one here, on the newest of CPython 3.13 to 3.9. Then the x86_64
# abi3t wheel, with the fast subset on CPython 3.15 (no older CPython loads
# it; the fast subset ends threads with pthread_exit inside calls).

portable_wheel='' oldest_whole_suite=''
stage_wheels() {
  test_venv package
  need_debian_packages "The portable wheels" mmdebstrap googletest
  step "wheels: the portable wheels"
  local dist=$build/portable-dist
  rm -rf "$dist"
  ZAVRIK_WHEELS_BUILD=$build/wheels ZAVRIK_WHEELS_VENV=$venv PYTHON=$python \
    "$root/tools/build-wheels" --only manylinux-x86_64 --only manylinux-aarch64 --tests fast --dist "$dist"
  portable_wheel=$(ls "$dist"/zavrik-*manylinux_2_17_x86_64.whl)
  local name=${portable_wheel##*/}
  local oldest
  oldest=$(oldest_python)
  host_pytest "${oldest:-$venv/bin/python}" "$build/portable-venv" "$portable_wheel" "portable wheel $name"
  [[ -n $oldest ]] && oldest_whole_suite="the portable wheel $name"
  local unwinding
  unwinding=$(unwinding_python)
  if [[ -n $unwinding ]]; then
    local tested=$build/portable-venv-$(python_version "$unwinding")
    local label="portable wheel $name (process tests)"
    host_pytest "$unwinding" "$tested" "$portable_wheel" "$label" "${process_python_tests[@]}"
    host_pytest --one-core "$unwinding" "$tested" "$portable_wheel" "$label" \
      "${process_python_tests[@]}"
  else
    skipped+=("the portable wheel's process tests: no CPython 3.9 to 3.13 here")
  fi
  if have_unstable_root; then
    unstable_wheel_pytest 3.15 "$portable_wheel" "portable wheel $name (fast subset)" "${fast_python_tests[@]}"
    step "wheels: the portable abi3t wheel (cp315-abi3t, x86_64)"
    ZAVRIK_WHEELS_BUILD=$build/wheels ZAVRIK_WHEELS_VENV=$venv ZAVRIK_UNSTABLE_ROOT=$(unstable_root) PYTHON=$python \
      "$root/tools/build-wheels" --abi3t --only manylinux-x86_64 --tests fast --dist "$build/portable-dist-abi3t"
  else
    skipped+=("the portable wheel on CPython 3.15, and the portable abi3t wheel: no Debian unstable root")
  fi
}
