"""zavrik's benchmarks, measured side by side with peers in one run.

    python -m bench [options] [SECTION...]

Run from the root of the tree, with any CPython: the benchmark makes its own
virtual environment under build/bench (build/bench-smoke with --smoke),
installs the peers, the tools and the wheel of this tree there, and measures
in it; it never installs into the interpreter that runs it. `python -m bench
--help` lists the sections and options; docs/performance.md says what each
figure is.
"""
