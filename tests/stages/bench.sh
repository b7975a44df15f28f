# bench: every benchmark section at tiny sizes, one repeat: it shows that
# they all run, and times nothing. The benchmark measures in the test venv
# (its --venv), run by the CPython that made it, so that it installs nothing
# into the interpreter that runs it and nothing twice.

stage_bench() {
  test_venv arrow dask spark
  built_wheel
  need_debian_packages "The native benchmark" g++ libbenchmark-dev libssl-dev
  step "bench: every section at tiny sizes (times nothing)"
  # The wheel's row in the portable section, when the wheels stage made one.
  [[ -n ${portable_wheel:-} ]] && export ZAVRIK_BENCH_PORTABLE_WHEEL=$portable_wheel
  local sections=(single bulk native memory pythons portable arrow kept scale)
  if "$venv/bin/python" -c "import pyspark" 2>/dev/null && { command -v java >/dev/null || [[ -n ${JAVA_HOME:-} ]]; }; then
    sections+=(spark)
  else
    skipped+=("the Spark benchmark's smoke run: no PySpark or no Java")
  fi
  local no_server
  if no_server=$("$python" "$root/bench/postgres_server.py"); then
    sections+=(postgres)
  else
    skipped+=("the PostgreSQL benchmark's smoke run: $no_server")
  fi
  if have_unstable_root 2>/dev/null; then
    sections+=(abi3t)
  else
    skipped+=("the abi3t benchmark's smoke run: no Debian unstable root")
  fi
  (cd "$root" && "$python" -m bench --smoke --venv "$venv" --build-dir "$build/bench-smoke" \
    --wheel "$wheel" --root "$(unstable_root)" "${sections[@]}")
}
