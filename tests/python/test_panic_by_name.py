"""The documented way to catch the panic exception, which the module does not
export: the docs' own example, run as it stands, and its check held to
what an except clause for the class would catch.
"""

import pathlib
import re

import pytest

README = pathlib.Path(__file__).resolve().parents[2] / "docs" / "processes.md"


@pytest.fixture(scope="module")
def readme_example():
    section = README.read_text().split("\n## The panic exception\n", 1)[1].split("\n## ", 1)[0]
    return re.search(r"```python\n(.*?)```", section, re.S).group(1)


@pytest.fixture(scope="module")
def is_zavrik_panic(readme_example):
    namespace = {}
    exec(compile(readme_example.split("\ncount = ", 1)[0], str(README), "exec"), namespace)
    return namespace["is_zavrik_panic"]


def test_readme_example_catches_capacity_overflow(readme_example, capfd):
    exec(compile(readme_example, str(README), "exec"), {})
    out, err = capfd.readouterr()
    assert out == "zavrik failed: capacity overflow\n"
    assert "panicked at" in err and "capacity overflow" in err


def test_check_tells_the_panic_from_everything_else(is_zavrik_panic, panic_type):
    lookalike = type("PanicException", (BaseException,), {})  # same name, another module
    subclass = type("Narrower", (panic_type,), {})
    assert is_zavrik_panic(panic_type("boom")) and is_zavrik_panic(subclass("boom"))
    for other in (KeyboardInterrupt(), SystemExit(0), MemoryError(), ValueError("capacity overflow"), lookalike()):
        assert not is_zavrik_panic(other), other
