"""Threads, processes and the worker pool's lifecycle, seen from Python.

Whatever depends on the pool's size, on its being built, or on fork() runs in
a fresh interpreter (run_python), since a process builds its pool only once.
"""

import json
import os

import pytest

from helpers import CUID, default_thread_count, json_result, run_python

pytestmark = pytest.mark.processes

PRIMARY = "ZAVRIK_NUM_THREADS"
LEGACY = "ZAVRIK_NUM_CPUS"


def test_identifiers_from_many_python_threads_are_distinct():
    # In a subprocess too: a bulk call that never returns keeps the
    # interpreter lock, so no join timeout could end the test.
    completed = run_python(
        """
        import json, threading, zavrik
        from helpers import texts

        barrier = threading.Barrier(8)
        made = [[] for _ in range(8)]

        def make(mine):
            barrier.wait()
            for _ in range(5):
                mine.extend(zavrik.with_cuid(24).result for _ in range(40))
                mine.extend(texts(zavrik.n_with_cuid(200, 24)))
                mine.extend(texts(zavrik.n_with_cuid(1, 24)))  # made on this thread, not a worker

        threads = [threading.Thread(target=make, args=(mine,)) for mine in made]
        for thread in threads:
            thread.start()
        for thread in threads:
            thread.join()
        print(json.dumps(made))
        """,
        timeout=60,
    )
    made = json_result(completed)
    assert [len(mine) for mine in made] == [5 * 241] * 8
    everything = [text for mine in made for text in mine]
    assert len(set(everything)) == len(everything)
    assert all(len(text) == 24 and CUID.match(text) for text in everything)


# Threads the first bulk call adds to the process. Running the child on two of
# our CPUs makes the default small and known. The cap of 65535 is left to the
# native tests: that many threads are too heavy for a test run.
ADDED_THREADS = """
    import json, os, sys, zavrik
    from helpers import task_count
    cpus, count = json.loads(sys.argv[1])
    if cpus:
        os.sched_setaffinity(0, cpus)
    before = task_count()
    zavrik.n_with_cuid(count, 8)
    print(task_count() - before)
"""


def added_threads(env, cpus=None, count=2):
    return json_result(run_python(ADDED_THREADS, env=env, args=[json.dumps([cpus, count])]))


ALL_CPUS = sorted(os.sched_getaffinity(0))
TWO_CPUS = ALL_CPUS[:2]
DEFAULT = object()  # what the CPUs of the child allow


def case_id(value):
    if isinstance(value, dict):
        return ",".join(f"{name}={text!r}" for name, text in value.items()) or "unset"
    if isinstance(value, list):
        return f"{len(value)}-cpus"
    return "default" if value is DEFAULT else str(value)


@pytest.mark.parametrize(
    "env, cpus, expected",
    [
        ({PRIMARY: "3"}, TWO_CPUS, 3),
        ({PRIMARY: "+3"}, TWO_CPUS, 3),
        ({PRIMARY: "7", LEGACY: "4"}, TWO_CPUS, 7),
        ({PRIMARY: "0", LEGACY: "5"}, TWO_CPUS, DEFAULT),
        ({PRIMARY: "abc", LEGACY: "4"}, TWO_CPUS, 4),
        ({PRIMARY: "-1", LEGACY: "4"}, TWO_CPUS, 4),
        ({PRIMARY: "3 ", LEGACY: "4"}, TWO_CPUS, 4),
        ({PRIMARY: "", LEGACY: "4"}, TWO_CPUS, 4),
        ({LEGACY: "+4"}, TWO_CPUS, 4),
        ({PRIMARY: "abc"}, TWO_CPUS, DEFAULT),
        ({LEGACY: "0"}, TWO_CPUS, DEFAULT),
        ({LEGACY: "4x"}, TWO_CPUS, DEFAULT),
        ({}, TWO_CPUS, DEFAULT),
        ({}, ALL_CPUS, DEFAULT),
    ],
    ids=case_id,
)
def test_pool_size_from_the_settings(env, cpus, expected):
    if expected is DEFAULT:
        expected = default_thread_count(cpus)
    assert added_threads(env, cpus) == expected


@pytest.mark.parametrize("count", [0, 1, 2, 1000])
def test_the_first_bulk_call_of_any_count_builds_the_pool(count):
    assert added_threads({PRIMARY: "3"}, count=count) == 3


def test_settings_are_read_only_when_the_pool_is_built():
    completed = run_python(
        f"""
        import os, zavrik
        from helpers import task_count
        before = task_count()
        zavrik.n_with_cuid(10, 8)
        first = task_count() - before
        os.environ["{PRIMARY}"] = "6"
        os.environ["{LEGACY}"] = "5"
        zavrik.n_with_cuid(1000, 8)
        print([first, task_count() - before])
        """,
        env={PRIMARY: "3"},
    )
    assert json_result(completed) == [3, 3]


def test_capacity_overflow_does_not_build_the_pool():
    completed = run_python(
        """
        import json, zavrik
        from helpers import task_count
        before = task_count()
        try:
            zavrik.n_with_cuid(2**64 - 1, 24)
            raised = None
        except BaseException as error:
            raised = [str(error), isinstance(error, Exception)]
        after_failure = task_count() - before
        made = len(zavrik.n_with_cuid(2, 24).result)
        print(json.dumps([raised, after_failure, made, task_count() - before]))
        """,
        env={PRIMARY: "3"},
    )
    assert json_result(completed) == [["capacity overflow", False], 0, 2, 3]


def test_bulk_in_a_child_forked_after_the_pool_was_built():
    completed = run_python(
        """
        import json, zavrik
        from helpers import ForkedChild, texts

        def batch():
            return texts(zavrik.n_with_cuid(1000, 24)) + [zavrik.with_cuid(24).result for _ in range(50)]

        before = batch()
        child = ForkedChild(batch)
        after = batch()
        print(json.dumps([before, after, child.result(timeout=60)]))
        """,
        env={PRIMARY: "4"},
        timeout=90,
    )
    before, after, child = json_result(completed)
    everything = before + after + child
    assert len(before) == len(after) == len(child) == 1050
    assert len(set(everything)) == len(everything)
    assert all(len(text) == 24 and CUID.match(text) for text in everything)


@pytest.mark.fast
def test_a_forked_child_draws_other_randomness_than_its_parent():
    # The child starts with a copy of the parent's generator state. If it
    # kept it, both would draw the same letters for with_cuid(1) (the letter
    # alone) and, within one millisecond, the same identifiers.
    completed = run_python(
        """
        import json, zavrik
        from helpers import ForkedChild

        def singles():
            letters = "".join(zavrik.with_cuid(1).result for _ in range(100))
            return [letters, [zavrik.with_cuid(24).result for _ in range(200)]]

        zavrik.with_cuid(24)  # the parent's generator is seeded before the fork
        child = ForkedChild(singles)
        parent = singles()
        print(json.dumps([parent, child.result(timeout=60)]))
        """,
        timeout=90,
    )
    (parent_letters, parent_ids), (child_letters, child_ids) = json_result(completed)
    assert len(parent_letters) == len(child_letters) == 100
    assert parent_letters != child_letters
    assert not set(parent_ids) & set(child_ids)


def test_a_forked_child_hands_out_none_of_the_identifiers_its_parent_kept():
    # One with_cuid(24) may make four and keep three for the next calls of
    # that len. The child holds a copy of them; it must make its own.
    completed = run_python(
        """
        import json, zavrik
        from helpers import ForkedChild

        def next_ids():
            return [zavrik.with_cuid(24).result for _ in range(8)]

        zavrik.with_cuid(24)
        child = ForkedChild(next_ids)
        parent = next_ids()
        print(json.dumps([parent, child.result(timeout=60)]))
        """,
        timeout=90,
    )
    parent, child = json_result(completed)
    assert len(parent) == len(child) == 8
    assert not set(parent) & set(child)


@pytest.mark.parametrize("method", ["fork", "spawn", "forkserver"])
def test_multiprocessing_workers_make_distinct_identifiers(method):
    completed = run_python(
        """
        import json, multiprocessing, sys
        from helpers import identifiers_of_one_process

        own = identifiers_of_one_process(None)  # the pool is running before any worker starts
        context = multiprocessing.get_context(sys.argv[1])
        # One task per worker process, so that four processes take part.
        with context.Pool(4, maxtasksperchild=1) as pool:
            theirs = pool.map_async(identifiers_of_one_process, range(4), chunksize=1).get(timeout=90)
        print(json.dumps([own, theirs]))
        """,
        args=[method],
        env={PRIMARY: "4"},
        timeout=150,
    )
    own, theirs = json_result(completed)
    pids = [pid for pid, _ in [own, *theirs]]
    assert len(set(pids)) == 5
    everything = [text for _, made in [own, *theirs] for text in made]
    assert len(everything) == 5 * 2020
    assert len(set(everything)) == len(everything)
    assert all(len(text) == 24 and CUID.match(text) for text in everything)


def overcommits_everything():
    with open("/proc/sys/vm/overcommit_memory") as setting:
        return setting.read().strip() == "1"


@pytest.mark.parametrize(
    "address_space, count, then",
    [
        pytest.param(
            None,
            2**40,
            10,
            marks=pytest.mark.skipif(
                overcommits_everything(), reason="the kernel would grant 27 TB and let the workers fill it"
            ),
            id="more-than-the-machine",
        ),
        # The sanitizer's shadow memory alone is far beyond 2 GiB.
        pytest.param(2 * 2**30, 2 * 10**8, 1000, marks=pytest.mark.unsanitized, id="beyond-a-2GiB-address-space"),
    ],
)
def test_running_out_of_memory_panics_and_leaves_the_module_usable(address_space, count, then):
    completed = run_python(
        """
        import json, resource, sys, zavrik
        from helpers import texts
        address_space, count, then = json.loads(sys.argv[1])
        if address_space:
            resource.setrlimit(resource.RLIMIT_AS, (address_space, address_space))
        try:
            returned = zavrik.n_with_cuid(count, 24)
            raised = None
        except BaseException as error:
            returned = None
            raised = [type(error).__module__, isinstance(error, Exception), str(error)]
        later = texts(zavrik.n_with_cuid(then, 24)) + [zavrik.with_cuid(24).result]
        print(json.dumps([returned is None, raised, later]))
        """,
        args=[json.dumps([address_space, count, then])],
        timeout=120,
    )
    no_result, raised, later = json_result(completed)
    assert no_result and raised is not None
    module, is_exception, message = raised
    assert module == "zavrik" and not is_exception
    assert "memory" in message and "failed" in message

    assert len(later) == then + 1 and len(set(later)) == len(later)
    assert all(len(text) == 24 and CUID.match(text) for text in later)

    reports = [line for line in completed.stderr.splitlines() if line.startswith("thread '")]
    assert len(reports) == 1 and "panicked at" in reports[0], completed.stderr
    assert message in completed.stderr
