# Types of the zavrik extension module, for type checkers and editors.
#
# The result classes and the panic exception exist at run time but are not
# attributes of the module, so they are marked type_check_only: use them in
# annotations, never as values (no isinstance, no except clause by name).
from typing import Callable, SupportsIndex, final, type_check_only

from typing_extensions import CapsuleType

__all__ = ["with_cuid", "n_with_cuid"]

def with_cuid(len: SupportsIndex) -> SingleResult:
    """One identifier of len characters (0 to 65535), made on the calling thread."""

def n_with_cuid(count: SupportsIndex, len: SupportsIndex) -> MultipleResult:
    """count identifiers of len characters, made on the worker pool, in index order."""

@final
@type_check_only
class SingleResult:
    """One identifier; made by with_cuid and pipe only."""

    @property
    def result(self) -> str:
        """The identifier, as a new str on every read."""

    def pipe(self, f: Callable[[str], object]) -> SingleResult:
        """Calls f with the identifier and returns a copy of this object.

        What f returns is dropped, and so is an exception it raises that
        derives from Exception; any other (KeyboardInterrupt, SystemExit,
        GeneratorExit, the panic exception) goes on up unchanged.
        """

@final
@type_check_only
class MultipleResult:
    """Identifiers in index order; made by n_with_cuid and pipe only."""

    @property
    def result(self) -> list[SingleResult]:
        """A new list of new SingleResult objects on every read."""

    def pipe(self, f: Callable[[str], object]) -> MultipleResult:
        """Calls f with each identifier in order and returns a copy of this object.

        What f returns is dropped, and so is an exception it raises that
        derives from Exception; any other (KeyboardInterrupt, SystemExit,
        GeneratorExit, the panic exception) ends the loop and goes on up
        unchanged.
        """

    def __arrow_c_array__(
        self, requested_schema: object | None = None
    ) -> tuple[CapsuleType, CapsuleType]:
        """The identifiers as an Arrow string array, in index order with no nulls.

        The Arrow PyCapsule interface: an "arrow_schema" and an "arrow_array"
        capsule, which share the identifiers' memory and outlive this object.
        utf8, or large_utf8 past 32-bit offsets; requested_schema may ask for
        either, or for binary or large_binary (binary too becomes
        large_binary past 32-bit offsets). String or binary views are
        served as utf8, for the consumer to cast; any other type is a
        ValueError, and a requested_schema that is not an "arrow_schema"
        capsule a TypeError.
        """

    def __arrow_c_stream__(self, requested_schema: object | None = None) -> CapsuleType:
        """An "arrow_array_stream" capsule of one array, that of __arrow_c_array__."""

@type_check_only
class PanicException(BaseException):
    """Raised when native code called from Python fails.

    Its one argument is the failure's message. It derives from BaseException,
    so `except Exception` does not catch it. At run time its __module__ is
    "zavrik" and its __qualname__ "PanicException".
    """
