# pythons: the one cp38-abi3 wheel, whole, on the oldest other CPython here
# and on CPython 3.14 and 3.15 from Debian's unstable suite (in the root that
# tests/setup makes; without it, the newest CPython here stands in); then the
# abi3t module (the stable ABI of free-threaded CPython 3.15,
# PyModExport_zavrik alone), built in that root and tested whole on its
# CPython 3.15, which has the interpreter lock: none here runs without.

oldest=''
stage_pythons() {
  built_wheel
  oldest=$(oldest_python)
  # One whole run on the oldest CPython shows what an old interpreter can
  # break; the same code from g++ runs whole on 3.14 and 3.15 below and in
  # quick, so where the wheels stage ran the portable wheel whole there, the
  # g++ wheel does not run there again.
  if [[ -n $oldest && -n ${oldest_whole_suite:-} ]]; then
    echo "the oldest CPython, $(python_version "$oldest"), ran the whole suite with $oldest_whole_suite"
  elif [[ -n $oldest ]]; then
    host_pytest "$oldest" "$build/venv-$(python_version "$oldest")" "$wheel" "the wheel"
  else
    skipped+=("the oldest CPythons: no python3.8, 3.9 or 3.10 here")
  fi
  if have_unstable_root; then
    local version
    for version in 3.14 3.15; do unstable_wheel_pytest "$version" "$wheel" "the wheel"; done
    abi3t_pytest
  else
    skipped+=("CPython 3.14 and 3.15 from Debian unstable, and the abi3t module built there: no root (see tests/setup)")
    local newest='' version
    for version in 3.15 3.14 3.13 3.12; do
      newest=$(find_python "$version"); [[ -n $newest ]] && break
    done
    if [[ -n $newest ]]; then
      host_pytest "$newest" "$build/venv-$(python_version "$newest")" "$wheel" "the wheel"
    fi
  fi
}

# Built in the root with its compiler against its CPython 3.15's headers
# (without -Werror: a newer compiler warns of things the host's has not been
# shown). pyarrow, polars and duckdb come from PyPI into a venv over
# Debian's packages, so that the Arrow export is tested in this build too.
abi3t_pytest() {
  step "pythons: the abi3t module (PyModExport_zavrik) built against CPython 3.15's headers, tested on CPython 3.15 with the lock (Debian unstable root)"
  local built=$build/module-abi3t site=$build/abi3t-site tools=$build/venv-abi3t
  mkdir -p "$built" "$tools"
  in_unstable_root --ro "$root:/zavrik" --bind "$built:/build" -- sh -ec '
    cmake -S /zavrik -B /build -G Ninja -DZAVRIK_ABI3T=ON -DZAVRIK_BUILD_MODULE=ON \
      -DBUILD_TESTING=OFF -DCMAKE_BUILD_TYPE=Release -DPython_EXECUTABLE=/usr/bin/python3.15 >/dev/null
    cmake --build /build -j "$0" --target zavrik
  ' "$jobs"
  local module=$built/src/lib/zavrik.abi3t.so
  [[ -f $module ]] || { echo "the abi3t build made no zavrik.abi3t.so" >&2; exit 1; }
  exports_only "$module" PyModExport_zavrik
  rm -rf "$site" && mkdir -p "$site" && cp "$module" "$site/"
  in_unstable_root --bind "$tools:/venv" -- sh -ec '
    [ -x /venv/bin/python ] || python3.15 -m venv --system-site-packages /venv
    [ -f /venv/.zavrik-arrow ] || { /venv/bin/python -m pip install -q pyarrow polars duckdb && touch /venv/.zavrik-arrow; }
  ' || echo "pyarrow, polars or duckdb could not be installed for CPython 3.15; their tests will be skipped" >&2
  unstable_pytest "$site" --ro "$tools:/venv" -- /venv/bin/python
}
