"""Two mistakes the stubs must make both checkers report, and nothing else.

A line ending in `# error: mypy[CODE] pyright[RULE]` must get exactly that
error from each checker; test_typing.py holds them to it.
"""

import zavrik

single = zavrik.with_cuid(24)
print(single.reslt)  # error: mypy[attr-defined] pyright[reportAttributeAccessIssue]
zavrik.with_cuid("24")  # error: mypy[arg-type] pyright[reportArgumentType]
