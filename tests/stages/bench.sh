# bench: every benchmark section at tiny sizes, one repeat: it shows that
# they all run, and times nothing.

stage_bench() {
  test_venv arrow dask spark
  built_wheel
  need_debian_packages "The native benchmark" g++ libbenchmark-dev libssl-dev
  step "bench: every section at tiny sizes (times nothing)"
  # The wheel's row in the portable section, when the wheels stage made one.
  [[ -n $portable_wheel ]] && export ZAVRIK_BENCH_PORTABLE_WHEEL=$portable_wheel
  local sections=(all)
  have_unstable_root 2>/dev/null || skipped+=("the abi3t benchmark's smoke run: no Debian unstable root")
  (cd "$root" && "$venv/bin/python" -m bench --smoke --wheel "$wheel" --root "$(unstable_root)" "${sections[@]}")
}
