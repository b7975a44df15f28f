# Types of the zavrik extension module, for type checkers and editors.
#
# The result classes and the panic exception exist at run time but are not
# attributes of the module, so they are marked type_check_only: use them in
# annotations, never as values (no isinstance, no except clause by name).
from typing import Callable, SupportsIndex, final, type_check_only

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

@type_check_only
class PanicException(BaseException):
    """Raised when native code called from Python fails.

    Its one argument is the failure's message. It derives from BaseException,
    so `except Exception` does not catch it. At run time its __module__ is
    "zavrik" and its __qualname__ "PanicException".
    """
