"""A MultipleResult read through the Arrow PyCapsule interface: pyarrow,
polars and duckdb get the same texts as .result, with no copy of them, and
what they hold stays valid after the MultipleResult is gone."""

import ctypes
import gc
import os

import pytest

import zavrik
from conftest import SANITIZED

pa = pytest.importorskip("pyarrow", reason="the Arrow tests need pyarrow")


def texts_of(multiple):
    return [s.result for s in multiple.result]


@pytest.mark.parametrize(
    "count, len_",
    [(0, 24), (1, 24), (1000, 24), (7, 1), (500, 90), (500, 0), (200, 300), (3, 65535)],
)
def test_pyarrow_reads_the_texts_of_result_in_order(count, len_):
    multiple = zavrik.n_with_cuid(count, len_)
    array = pa.array(multiple)
    array.validate(full=True)
    assert array.type == pa.string()
    assert array.null_count == 0
    assert array.buffers()[0] is None  # no validity bitmap
    assert array.to_pylist() == texts_of(multiple)


@pytest.mark.parametrize("asked", ["string", "large_string", "binary", "large_binary"])
def test_a_requested_type_with_offsets_is_served_as_asked(asked):
    multiple = zavrik.n_with_cuid(100, 0)  # ids of varying length
    requested = getattr(pa, asked)()
    for array in (pa.array(multiple, type=requested), pa.chunked_array(multiple, type=requested)):
        array.validate(full=True)
        assert array.type == requested
        values = array.to_pylist()
        if "binary" in asked:
            values = [value.decode() for value in values]
        assert values == texts_of(multiple)


def test_two_exports_are_equal_and_lend_the_same_buffers():
    multiple = zavrik.n_with_cuid(1000, 24)
    first, second = pa.array(multiple), pa.array(multiple)
    assert first.equals(second)
    assert first.buffers()[2].address == second.buffers()[2].address
    assert first.buffers()[2].size >= 1000 * 24
    # A copy made by pipe shares them too, since they never change.
    assert pa.array(multiple.pipe(lambda s: None)).buffers()[2].address == first.buffers()[2].address


def test_the_stream_holds_one_array():
    multiple = zavrik.n_with_cuid(300, 24)
    chunked = pa.chunked_array(multiple)
    assert chunked.num_chunks == 1
    assert chunked.type == pa.string()
    assert chunked.to_pylist() == texts_of(multiple)


def test_an_import_outlives_the_multiple_result():
    multiple = zavrik.n_with_cuid(1000, 24)
    expected = texts_of(multiple)
    array = pa.array(multiple)
    del multiple
    gc.collect()
    zavrik.n_with_cuid(1000, 24)  # whatever reuses freed memory
    assert array.to_pylist() == expected


def test_capsules_taken_and_imported_later_outlive_it():
    multiple = zavrik.n_with_cuid(1000, 24)
    expected = texts_of(multiple)
    schema, array = multiple.__arrow_c_array__()
    stream = multiple.__arrow_c_stream__()
    del multiple
    gc.collect()
    zavrik.n_with_cuid(1000, 24)
    assert pa.Array._import_from_c_capsule(schema, array).to_pylist() == expected
    assert pa.ChunkedArray._import_from_c_capsule(stream).to_pylist() == expected
    # A capsule gives its array once: the import took it and left it released.
    with pytest.raises(Exception):
        pa.Array._import_from_c_capsule(schema, array)


def rss_bytes():
    with open("/proc/self/statm") as statm:
        return int(statm.read().split()[1]) * os.sysconf("SC_PAGE_SIZE")


@pytest.mark.unsanitized  # AddressSanitizer's quarantine holds freed memory back
@pytest.mark.parametrize("method", ["__arrow_c_array__", "__arrow_c_stream__"])
def test_capsules_never_imported_free_what_they_hold(method):
    # 28 MB a round: an export that kept its block would add that each time.
    def round_():
        multiple = zavrik.n_with_cuid(10**6, 24)
        getattr(multiple, method)()

    round_()
    before = rss_bytes()
    for _ in range(20):
        round_()
    assert rss_bytes() - before < 100 * 2**20


@pytest.mark.unsanitized  # AddressSanitizer's quarantine holds freed memory back
def test_capsules_a_consumer_renamed_still_free_what_they_hold():
    set_name = ctypes.pythonapi.PyCapsule_SetName
    set_name.argtypes, set_name.restype = [ctypes.py_object, ctypes.c_char_p], ctypes.c_int
    names = [b"taken schema", b"taken array", b"taken stream"]  # outlive the capsules

    def round_():
        multiple = zavrik.n_with_cuid(10**6, 24)
        capsules = [*multiple.__arrow_c_array__(), multiple.__arrow_c_stream__()]
        for capsule, name in zip(capsules, names):
            assert set_name(capsule, name) == 0
        del capsules
        # No error was left set by their freeing: this line runs as usual.
        return sum([1, 2])

    assert round_() == 3
    before = rss_bytes()
    for _ in range(10):
        assert round_() == 3
    assert rss_bytes() - before < 100 * 2**20


def test_requested_schemas_that_cannot_be_served_are_refused():
    multiple = zavrik.n_with_cuid(3, 24)
    not_a_schema = "requested_schema must be None or a PyCapsule named 'arrow_schema'"
    array_capsule = pa.array(["x"]).__arrow_c_array__()[1]
    for method in (multiple.__arrow_c_array__, multiple.__arrow_c_stream__):
        for bad in (1, "u", pa.string(), array_capsule):
            with pytest.raises(TypeError) as raised:
                method(bad)
            assert str(raised.value) == not_a_schema
        for other, format_ in ((pa.int64(), "l"), (pa.list_(pa.string()), "+l"), (pa.null(), "n")):
            with pytest.raises(ValueError) as raised:
                method(other.__arrow_c_schema__())
            assert str(raised.value) == (
                f"MultipleResult holds strings; it cannot be given as the Arrow type of format '{format_}'"
            )
        with pytest.raises(TypeError):
            method(None, None)
        with pytest.raises(TypeError):
            method(schema=None)
    # None, by keyword or by position, asks for nothing; a view is served as
    # utf8 for the consumer to cast.
    for requested in (None, pa.string_view().__arrow_c_schema__()):
        schema, array = multiple.__arrow_c_array__(requested_schema=requested)
        imported = pa.Array._import_from_c_capsule(schema, array)
        assert imported.type == pa.string() and imported.to_pylist() == texts_of(multiple)


class ArrowSchema(ctypes.Structure):
    _fields_ = [
        ("format", ctypes.c_char_p), ("name", ctypes.c_char_p), ("metadata", ctypes.c_char_p),
        ("flags", ctypes.c_int64), ("n_children", ctypes.c_int64), ("children", ctypes.c_void_p),
        ("dictionary", ctypes.c_void_p), ("release", ctypes.c_void_p), ("private_data", ctypes.c_void_p),
    ]


RELEASE = ctypes.CFUNCTYPE(None, ctypes.POINTER(ArrowSchema))(lambda schema: None)


def schema_capsule(format_):
    """A requested schema as a caller may build it by hand: any bytes as its
    format. The capsule holds the structure alive."""
    schema = ArrowSchema(format=format_, release=ctypes.cast(RELEASE, ctypes.c_void_p))
    new = ctypes.pythonapi.PyCapsule_New
    new.restype, new.argtypes = ctypes.py_object, (ctypes.c_void_p, ctypes.c_char_p, ctypes.c_void_p)
    capsule = new(ctypes.addressof(schema), b"arrow_schema", None)
    return capsule, schema


@pytest.mark.parametrize(
    "format_, shown",
    [(b"\xff", r"\xff"), (b"\xe2\x82\xac", r"\xe2\x82\xac"), (b"x\\y\n", r"x\\y\x0a"), (b"x'y", r"x\'y"),
     (b"+w:4", "+w:4")],
)
def test_a_requested_format_of_any_bytes_is_refused_with_its_bytes_escaped(format_, shown):
    multiple = zavrik.n_with_cuid(3, 24)
    capsule, _schema = schema_capsule(format_)
    for method in (multiple.__arrow_c_array__, multiple.__arrow_c_stream__):
        with pytest.raises(ValueError) as raised:
            method(capsule)
        assert str(raised.value) == (
            f"MultipleResult holds strings; it cannot be given as the Arrow type of format '{shown}'"
        )


def test_an_already_released_requested_schema_is_refused():
    multiple = zavrik.n_with_cuid(3, 24)
    for method in (multiple.__arrow_c_array__, multiple.__arrow_c_stream__):
        capsule = pa.string().__arrow_c_schema__()
        pa.DataType._import_from_c_capsule(capsule)  # moves the schema out, leaving it released
        with pytest.raises(ValueError) as raised:
            method(capsule)
        assert str(raised.value) == "requested_schema is an ArrowSchema already released"


def available_memory():
    with open("/proc/meminfo") as meminfo:
        for line in meminfo:
            if line.startswith("MemAvailable:"):
                return int(line.split()[1]) * 1024
    return 0


def lengths_of(array):
    import pyarrow.compute as pc

    extremes = pc.min_max(pc.binary_length(array)).as_py()
    return extremes["min"], extremes["max"]


# Blocks either side of the largest 32-bit offset, where the offsets change
# width: each holds over 2 GiB of texts, and needs about twice that free.
@pytest.mark.parametrize(
    "count, len_, type_, texts",
    [
        # len 0 keeps room for 101 characters an id, over 2^31 bytes here,
        # yet the ids it makes take less: the texts decide.
        (21_262_215, 0, "string", None),
        # 2^31 + 16 bytes of ids of 24.
        (89_478_486, 24, "large_string", 89_478_486 * 24),
    ],
)
def test_offsets_are_64_bits_wide_only_once_the_texts_pass_the_32_bit_range(count, len_, type_, texts):
    if available_memory() < 6 * 2**30:
        pytest.skip("a block of over 2 GiB needs 6 GiB of free memory")
    array = pa.array(zavrik.n_with_cuid(count, len_))
    array.validate()
    assert str(array.type) == type_
    assert len(array) == count
    offsets = memoryview(array.buffers()[1]).cast("q" if type_ == "large_string" else "i")
    last = offsets[count]
    if texts is not None:
        assert last == texts
        assert lengths_of(array) == (len_, len_)
    else:
        assert last < 2**31
        shortest, longest = lengths_of(array)
        assert 1 <= shortest and longest <= 101


def test_polars_reads_it():
    pl = pytest.importorskip("polars", reason="polars is not installed")
    multiple = zavrik.n_with_cuid(1000, 0)
    expected = texts_of(multiple)
    series = pl.Series(multiple)
    del multiple
    gc.collect()
    assert series.dtype == pl.String
    assert series.to_list() == expected
    assert pl.from_arrow(pa.array(zavrik.n_with_cuid(0, 24))).to_list() == []


def test_duckdb_reads_it_as_a_table():
    duckdb = pytest.importorskip("duckdb", reason="duckdb is not installed")
    multiple = zavrik.n_with_cuid(1000, 24)
    rows = duckdb.sql("select * from multiple").fetchall()
    assert sorted(row[0] for row in rows) == sorted(texts_of(multiple))
