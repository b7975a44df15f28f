"""The Python examples in README.md and docs/ run as tests, through sybil:

    python -m pytest README.md docs

Each page is one namespace, its blocks run in order, as a reader would type
them, in a fresh working folder with examples/ on sys.path (the engine
recipes are imported from there). The Python suite itself is tests/python,
with its own conftest.
"""

import importlib.util
import os
import pathlib
import shutil
import sys
import tempfile

import pytest

ROOT = pathlib.Path(__file__).resolve().parent
EXAMPLES = ROOT / "examples"


def pytest_configure(config):
    # Registered here alone: the pages' Spark example and tests/python/test_spark.py
    # both carry it, and this file is loaded for either.
    config.addinivalue_line(
        "markers", "spark: runs on a local Spark (needs pyspark and a Java runtime; -m 'not spark' leaves it out)"
    )
    config.addinivalue_line(
        "markers", "postgres: runs on a PostgreSQL server of its own (bench/postgres_server.py)"
    )


def spark_missing():
    """Why the Spark example cannot run here, or None."""
    if importlib.util.find_spec("pyspark") is None:
        return "pyspark is not installed"
    sys.path.insert(0, str(EXAMPLES))
    import spark_ids

    return spark_ids.java_missing()


# What the database recipes import, beside a server to run on.
POSTGRES_PACKAGES = ("psycopg", "adbc_driver_postgresql", "sqlalchemy", "pydantic", "pyarrow")
POSTGRES_PAGE = "docs/databases.md"


def postgres_missing():
    """Why the database recipes cannot run here, or None."""
    from bench.postgres_server import missing

    return missing(POSTGRES_PACKAGES)


def metadata_missing():
    """Why zavrik has no package metadata here (it runs from a build tree,
    not installed), or None."""
    import importlib.metadata

    try:
        importlib.metadata.version("zavrik")
    except importlib.metadata.PackageNotFoundError:
        return "zavrik runs from a build tree here, with no package metadata"
    return None


class _NamespaceModule:
    """A page's namespace as a module: functions defined on the page pickle by
    reference, so that a forked worker of multiprocessing finds them."""

    def __init__(self, namespace):
        self.__dict__["_namespace"] = namespace

    def __getattr__(self, name):
        try:
            return self._namespace[name]
        except KeyError:
            raise AttributeError(name) from None


def _set_up(namespace):
    name = "zavrik_docs_" + str(len(sys.modules))
    namespace["__name__"] = name
    namespace["spark_missing"] = spark_missing
    namespace["metadata_missing"] = metadata_missing()
    sys.modules[name] = _NamespaceModule(namespace)
    if str(EXAMPLES) not in sys.path:
        sys.path.insert(0, str(EXAMPLES))  # spawned workers inherit it
    namespace["_folder"] = tempfile.mkdtemp(prefix="zavrik-docs-")
    namespace["_cwd"] = os.getcwd()
    os.chdir(namespace["_folder"])


def _set_up_with_server(namespace):
    """The database page: a server of its own, which libpq's variables name,
    so that its recipes connect with no arguments."""
    _set_up(namespace)
    namespace["postgres_missing"] = reason = postgres_missing()
    if reason is None:
        from bench.postgres_server import Server

        server = namespace["_postgres"] = Server().start()
        namespace["_environment"] = {name: os.environ.get(name) for name in server.environment}
        os.environ.update(server.environment)


def _tear_down_with_server(namespace):
    server = namespace.get("_postgres")
    if server is not None:
        engine = namespace.get("engine")  # SQLAlchemy's pool holds connections open
        if engine is not None:
            engine.dispose()
        server.stop()
        for name, value in namespace["_environment"].items():
            if value is None:
                os.environ.pop(name, None)
            else:
                os.environ[name] = value
    _tear_down(namespace)


def _tear_down(namespace):
    for name in ("client", "cluster", "spark"):  # left open by a failed block
        handle = namespace.get(name)
        closing = getattr(handle, "close", None) or getattr(handle, "stop", None)
        if closing is not None:
            try:
                closing()
            except Exception:  # noqa: BLE001 - the failure that left it open is reported already
                pass
    os.chdir(namespace["_cwd"])
    shutil.rmtree(namespace["_folder"], ignore_errors=True)
    sys.modules.pop(namespace["__name__"], None)


try:
    from sybil import Sybil
    from sybil.parsers.markdown import PythonCodeBlockParser, SkipParser
except ImportError:  # the docs stage installs sybil; elsewhere the pages are not collected
    pass
else:
    pytest_collect_file = (
        Sybil(
            parsers=[PythonCodeBlockParser(), SkipParser()],
            patterns=["README.md", "docs/*.md"],
            excludes=[POSTGRES_PAGE],
            setup=_set_up,
            teardown=_tear_down,
        )
        + Sybil(
            parsers=[PythonCodeBlockParser(), SkipParser()],
            patterns=[POSTGRES_PAGE],
            setup=_set_up_with_server,
            teardown=_tear_down_with_server,
        )
    ).pytest()


def pytest_collection_modifyitems(config, items):
    spark = pytest.mark.spark
    for item in items:
        example = getattr(item, "example", None)
        if example is not None and "spark" in str(getattr(example, "parsed", "")):
            item.add_marker(spark)
        if example is not None and str(example.path).endswith(POSTGRES_PAGE):
            item.add_marker(pytest.mark.postgres)
