"""The type stubs as the installed package carries them: stubtest against the
module, mypy --strict and pyright (strict) on the typed programs beside this
file, which must pass and run, and on mistakes.py, where both checkers must
report exactly the marked errors and no other.

    python -m pytest tests/typing      # with the wheel, mypy, pyright and the stubs installed

The checkers run in a temporary folder outside the source tree, so that they
find nothing but the installed package. A line of mistakes.py marked
`# error: mypy[CODE] pyright[RULE]` must get exactly that error from each.
"""

import json
import os
import pathlib
import re
import shutil
import subprocess
import sys
import sysconfig

import pytest

HERE = pathlib.Path(__file__).resolve().parent
TYPED = ["uses_every_name.py", "arrow_consumers.py"]
MISTAKES = HERE / "mistakes.py"

MARK = re.compile(r"#\s*error:\s*mypy\[([\w-]+)\]\s+pyright\[(\w+)\]\s*$")
MYPY_ERROR = re.compile(r"^(?P<path>.+?):(?P<line>\d+): error: .*\[(?P<code>[\w-]+)\]$")


def _missing():
    for module in ("mypy", "zavrik"):
        try:
            __import__(module)
        except ImportError:
            return f"{module} is not installed"
    if shutil.which("pyright") is None:
        return "pyright is not on the PATH (pip install 'pyright[nodejs]')"
    stubs = pathlib.Path(sysconfig.get_paths()["purelib"]) / "zavrik-stubs" / "__init__.pyi"
    if not stubs.exists():
        return "the zavrik-stubs package is not installed (install the wheel)"
    return None


MISSING = _missing()
if MISSING is not None and os.environ.get("ZAVRIK_TYPING_REQUIRED"):  # the package stage
    raise RuntimeError(f"the typing tests must run here, and cannot: {MISSING}")
pytestmark = pytest.mark.skipif(MISSING is not None, reason=str(MISSING))


@pytest.fixture(scope="module")
def outside(tmp_path_factory):
    """A working folder outside the source tree, with its own mypy cache
    (MYPY_CACHE_DIR keeps one across runs)."""
    folder = tmp_path_factory.mktemp("typing")
    return folder, os.environ.get("MYPY_CACHE_DIR", str(folder / "mypy-cache"))


def mypy_errors(path, outside):
    folder, cache = outside
    completed = subprocess.run(
        [sys.executable, "-m", "mypy", "--strict", "--no-error-summary", "--show-error-codes",
         "--hide-error-context", "--no-color-output", "--cache-dir", cache, str(path)],
        capture_output=True, text=True, cwd=folder,
    )
    found = set()
    for line in completed.stdout.splitlines():
        error = MYPY_ERROR.match(line)
        if error:
            found.add((int(error.group("line")), error.group("code")))
        elif ": error:" in line:
            found.add((0, line))  # an error without a code still counts against the file
    return found, completed.stdout + completed.stderr


def pyright_errors(path, outside):
    folder, _ = outside
    completed = subprocess.run(
        ["pyright", "--outputjson", "--pythonpath", sys.executable, str(path)],
        capture_output=True, text=True, cwd=folder,
        env=dict(os.environ, PYRIGHT_PYTHON_IGNORE_WARNINGS="1"),
    )
    try:
        report = json.loads(completed.stdout)
    except ValueError:
        return {(0, "pyright gave no report")}, completed.stdout + completed.stderr
    found = set()
    for diagnostic in report.get("generalDiagnostics", []):
        if diagnostic["severity"] == "error":
            line = diagnostic["range"]["start"]["line"] + 1
            found.add((line, diagnostic.get("rule", diagnostic["message"])))
    return found, completed.stdout


CHECKERS = {"mypy": mypy_errors, "pyright": pyright_errors}


def marked(path):
    expected = {"mypy": set(), "pyright": set()}
    for number, line in enumerate(path.read_text().splitlines(), start=1):
        found = MARK.search(line)
        if found:
            expected["mypy"].add((number, found.group(1)))
            expected["pyright"].add((number, found.group(2)))
    return expected


def test_stubtest_finds_the_stubs_and_the_module_alike(outside):
    completed = subprocess.run([sys.executable, "-m", "mypy.stubtest", "zavrik"],
                               capture_output=True, text=True, cwd=outside[0])
    assert completed.returncode == 0, completed.stdout + completed.stderr


@pytest.mark.parametrize("checker", CHECKERS)
@pytest.mark.parametrize("program", TYPED)
def test_typed_program_checks(checker, program, outside):
    found, output = CHECKERS[checker](HERE / program, outside)
    assert found == set(), output


@pytest.mark.parametrize("checker", CHECKERS)
def test_mistakes_are_reported_exactly(checker, outside):
    expected = marked(MISTAKES)[checker]
    assert expected, "mistakes.py marks no errors"
    found, output = CHECKERS[checker](MISTAKES, outside)
    assert found == expected, output


def run(program, outside):
    completed = subprocess.run([sys.executable, str(HERE / program)], capture_output=True,
                               text=True, cwd=outside[0])
    assert completed.returncode == 0, completed.stderr
    return completed.stdout


def test_typed_programs_run(outside):
    # The names that exist for type checkers only stay in annotations.
    assert run("uses_every_name.py", outside) == (
        "caught: capacity overflow\nnames: with_cuid, n_with_cuid\n")
    assert run("arrow_consumers.py", outside) == "arrow consumers: ok\n"


def test_a_name_for_type_checkers_only_fails_at_run_time(outside):
    # What the docs show `if TYPE_CHECKING:` for: both checkers accept the
    # import, and the module has no such attribute.
    program = "from zavrik import MultipleResult\n"
    completed = subprocess.run([sys.executable, "-c", program], capture_output=True, text=True,
                               cwd=outside[0])
    assert "ImportError" in completed.stderr and "MultipleResult" in completed.stderr
    path = outside[0] / "imports_a_type.py"
    path.write_text(program)
    for checker in CHECKERS.values():
        found, output = checker(path, outside)
        assert found == set(), output
