# engines: the Spark recipe on a local Spark (local[2], loopback only), its
# tests and the docs' Spark example, with the wheel installed in the test
# venv: Spark starts its Python workers with a PYTHONPATH of its own, so the
# module must be installed where they look. Then the database recipes on a
# PostgreSQL server that their tests start and stop, required to run where
# the server's binaries are found. The dask recipes run in quick.

stage_engines() {
  test_venv arrow dask docs spark postgres
  built_wheel
  step "engines: the Spark recipe, tests and docs example, on CPython $(python_version "$venv/bin/python") with the wheel"
  "$venv/bin/python" -m pip install -q --force-reinstall --no-deps "$wheel"
  if "$venv/bin/python" -c "import pyspark" 2>/dev/null; then
    (cd "$root" && "$venv/bin/python" -m pytest -q -p no:cacheprovider -rs -m spark tests/python docs)
  else
    skipped+=("the Spark recipe: PySpark could not be installed for $("$venv/bin/python" -V)")
  fi

  step "engines: the database recipes and their tests on a PostgreSQL server of their own"
  local no_server
  if no_server=$("$venv/bin/python" "$root/bench/postgres_server.py"); then
    (cd "$root" && ZAVRIK_POSTGRES_REQUIRED=1 "$venv/bin/python" -m pytest -q -p no:cacheprovider -rs \
      -m postgres tests/python docs)
  else
    skipped+=("the PostgreSQL recipes: $no_server")
  fi
}
