"""Checks that mypy --strict and pyright report exactly the errors marked in
the files given, each on its marked line with its marked code, and no other.

    python expect_errors.py FILE...

A marked line ends in `# error: mypy[CODE] pyright[RULE]`. The checkers are
run as the rest of the test command runs them, against the installed stubs.
"""

import json
import os
import re
import subprocess
import sys

MARK = re.compile(r"#\s*error:\s*mypy\[([\w-]+)\]\s+pyright\[(\w+)\]\s*$")
MYPY_ERROR = re.compile(r"^(?P<path>.+?):(?P<line>\d+): error: .*\[(?P<code>[\w-]+)\]$")


def marked(path):
    expected = {"mypy": set(), "pyright": set()}
    with open(path) as source:
        for number, line in enumerate(source, start=1):
            found = MARK.search(line)
            if found:
                expected["mypy"].add((number, found.group(1)))
                expected["pyright"].add((number, found.group(2)))
    return expected


def mypy_errors(path, cache_dir):
    completed = subprocess.run(
        [sys.executable, "-m", "mypy", "--strict", "--no-error-summary", "--show-error-codes",
         "--hide-error-context", "--no-color-output", "--cache-dir", cache_dir, path],
        capture_output=True, text=True,
    )
    found = set()
    for line in completed.stdout.splitlines():
        error = MYPY_ERROR.match(line)
        if error:
            found.add((int(error.group("line")), error.group("code")))
        elif ": error:" in line:
            found.add((0, line))  # an error without a code still counts against the file
    return found, completed.stdout + completed.stderr


def pyright_errors(path):
    completed = subprocess.run(
        ["pyright", "--outputjson", "--pythonpath", sys.executable, path],
        capture_output=True, text=True,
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


def main(paths):
    cache_dir = os.environ.get("MYPY_CACHE_DIR", ".mypy_cache")
    failed = False
    for path in paths:
        expected = marked(path)
        if not expected["mypy"]:
            print(f"{path}: no marked errors to expect", file=sys.stderr)
            failed = True
        for checker, (found, output) in (
            ("mypy", mypy_errors(path, cache_dir)),
            ("pyright", pyright_errors(path)),
        ):
            if found == expected[checker]:
                print(f"{path}: {checker} reports exactly {sorted(found)}")
                continue
            failed = True
            print(f"{path}: {checker} expected {sorted(expected[checker])}, got {sorted(found)}",
                  file=sys.stderr)
            print(output, file=sys.stderr)
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
