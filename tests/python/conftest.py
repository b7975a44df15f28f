"""Fixtures shared by the tests; their helpers are in helpers.py."""

import os
import pathlib
import subprocess

import pytest

import zavrik

# Set by the test command's run against the sanitized build of the module.
SANITIZED = bool(os.environ.get("ZAVRIK_TEST_SANITIZED"))


def pytest_configure(config):
    config.addinivalue_line(
        "markers", "unsanitized: cannot run under AddressSanitizer (skipped in the sanitized run)"
    )
    config.addinivalue_line(
        "markers",
        "fast: in the fast subset, a few seconds: the two functions, their results, the module,"
        " and a few tests that start interpreters (-m fast: after every edit, and the runs that"
        " test again, in another build or place, code that a whole run has passed)",
    )
    config.addinivalue_line(
        "markers",
        "processes: a process's or a thread's life around the module: interpreter exit, fork,"
        " signals, threads that end (-m processes: the runs of each release wheel on the"
        " CPythons that end daemon threads by unwinding)",
    )


def pytest_collection_modifyitems(config, items):
    if not SANITIZED:
        return
    skip = pytest.mark.skip(reason="cannot run under AddressSanitizer")
    for item in items:
        if item.get_closest_marker("unsanitized") is not None:
            item.add_marker(skip)


@pytest.fixture(scope="session")
def single():
    return zavrik.with_cuid(24)


@pytest.fixture(scope="session")
def multiple():
    return zavrik.n_with_cuid(5, 16)


@pytest.fixture(scope="session")
def panic_type():
    """The panic exception class, as Python code meets it: through a failure."""
    try:
        zavrik.n_with_cuid(2**64 - 1, 24)
    except BaseException as error:  # noqa: BLE001 - the panic is what we want
        return type(error)
    raise AssertionError("capacity overflow did not raise")


@pytest.fixture(scope="session")
def fault_shim(tmp_path_factory):
    """The platform-fault shim, compiled once for the session."""
    source = pathlib.Path(__file__).with_name("shim") / "platform_faults.c"
    library = tmp_path_factory.mktemp("shim") / "platform_faults.so"
    compiler = os.environ.get("CC", "cc")
    subprocess.run(
        [compiler, "-shared", "-fPIC", "-O1", "-o", str(library), str(source), "-ldl"],
        check=True,
    )
    return library

