import subprocess
import sys
import textwrap

import pytest

import zavrik

pytestmark = pytest.mark.fast  # the module itself, in the fast subset (conftest.py)


def test_module_attributes():
    assert zavrik.__all__ == ["with_cuid", "n_with_cuid"]
    assert zavrik.__doc__ == ""
    for name in ("SingleResult", "MultipleResult", "PanicException"):
        assert not hasattr(zavrik, name)


def test_functions_are_builtins_with_signatures():
    for function, signature in ((zavrik.with_cuid, "(len)"), (zavrik.n_with_cuid, "(count, len)")):
        assert function.__text_signature__ == signature
        assert function.__doc__ is None
        assert function.__module__ == "zavrik"
        assert function.__self__ is zavrik
        assert type(function).__name__ == "builtin_function_or_method"


def test_panic_exception_type(panic_type):
    assert panic_type.__mro__[1] is BaseException
    assert not issubclass(panic_type, Exception)
    assert panic_type.__module__ == "zavrik" and panic_type.__name__ == "PanicException"
    assert "BaseException" in panic_type.__doc__
    error = panic_type("boom")
    assert error.args == ("boom",) and str(error) == "boom"


def test_second_initialisation_is_refused_and_first_module_keeps_working(tmp_path):
    # A subinterpreter runs the entry point again in the same process.
    code = textwrap.dedent(
        """
        import _testcapi, zavrik
        script = '''
        try:
            import zavrik
        except ImportError as error:
            open(PATH, "w").write(str(error))
        '''
        _testcapi.run_in_subinterp(script.replace("PATH", repr(OUT)))
        print(open(OUT).read())
        print(len(zavrik.with_cuid(12).result))
        """
    )
    out = subprocess.run(
        [sys.executable, "-c", code.replace("OUT", repr(str(tmp_path / "error.txt")))],
        capture_output=True,
        text=True,
        check=True,
    ).stdout.splitlines()
    assert out == [
        "zavrik modules compiled for CPython 3.8 or older may only be initialized once per "
        "interpreter process",
        "12",
    ]


def test_isolated_subinterpreter_is_refused_and_first_module_keeps_working():
    # An isolated interpreter (the default of concurrent.interpreters) loads
    # only modules that say they support it; this one says it does not, so
    # the interpreter refuses it before the module runs any code.
    interpreters = pytest.importorskip(
        "concurrent.interpreters", reason="concurrent.interpreters came in CPython 3.14"
    )
    code = textwrap.dedent(
        """
        from concurrent import interpreters
        import zavrik
        try:
            interpreters.create().exec("import zavrik")
        except interpreters.ExecutionFailed as failure:
            print(failure.excinfo.type.__name__)
            print(failure.excinfo.msg)
        print(len(zavrik.with_cuid(12).result))
        """
    )
    del interpreters
    out = subprocess.run(
        [sys.executable, "-c", code], capture_output=True, text=True, check=True
    ).stdout.splitlines()
    assert out == [
        "ImportError",
        "module zavrik does not support loading in subinterpreters",
        "12",
    ]
