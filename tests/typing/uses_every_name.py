# pyright: strict
"""Every public name of zavrik, used as a typed program uses it.

mypy --strict and pyright in strict mode must accept this file, and it runs.
The result classes and the panic exception exist for type checkers only, so
they appear in annotations alone; the panic is told by its name.
"""

from __future__ import annotations

from typing import TYPE_CHECKING, List, Set

import zavrik

if TYPE_CHECKING:
    import sys

    from zavrik import MultipleResult, PanicException, SingleResult

    if sys.version_info >= (3, 10):
        from typing import TypeGuard
    else:
        from typing_extensions import TypeGuard


def is_zavrik_panic(error: BaseException) -> TypeGuard[PanicException]:
    return any(
        kind.__module__ == "zavrik" and kind.__qualname__ == "PanicException"
        for kind in type(error).__mro__
    )


def one(length: int) -> SingleResult:
    return zavrik.with_cuid(length)


def many(count: int, length: int) -> MultipleResult:
    return zavrik.n_with_cuid(count=count, len=length)


def main() -> None:
    single = one(24)
    text: str = single.result
    copy: SingleResult = single.pipe(str.upper)
    assert copy.result == text

    bulk = many(3, 16)
    singles: List[SingleResult] = bulk.result
    seen: Set[str] = set()
    again: MultipleResult = bulk.pipe(seen.add)
    assert seen == {s.result for s in singles} == {s.result for s in again.result}

    try:
        zavrik.n_with_cuid(2**64 - 1, 24)
    except BaseException as error:
        if not is_zavrik_panic(error):
            raise
        panic: PanicException = error
        print("caught:", panic)

    exported: List[str] = zavrik.__all__
    print("names:", ", ".join(exported))


if __name__ == "__main__":
    main()
