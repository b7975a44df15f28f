"""The rules that SingleResult and MultipleResult both follow: what Python code
sees of the class, what it may not do to it, and that no object of it is ever
made but by the module, so that none exists without its record.
"""

import copy
import copyreg
import gc
import io
import pickle
import sys
import weakref

import pytest

import zavrik
from helpers import ForkedChild, OtherKey, json_result, run_python

NO_CONSTRUCTOR = "No constructor defined"

# Each class by the session fixture that holds an object of it.
CLASSES = [
    pytest.param("single", "SingleResult", id="SingleResult"),
    pytest.param("multiple", "MultipleResult", id="MultipleResult"),
]


@pytest.mark.parametrize("fixture, name", CLASSES)
def test_class_attributes(request, fixture, name):
    result = request.getfixturevalue(fixture)
    kind = type(result)
    assert (kind.__name__, kind.__qualname__, kind.__module__) == (name, name, "builtins")
    assert kind.__doc__ is None and kind.__bases__ == (object,)
    assert not gc.is_tracked(result)
    assert kind.result.__doc__ == ""
    assert kind.pipe.__text_signature__ == "($self, f)" and kind.pipe.__doc__ is None
    assert {k for k in vars(kind) if not k.startswith("__")} == {"pipe", "result"}


def subclass_by_statement(result):
    class Sub(type(result)):
        pass


@pytest.mark.parametrize("fixture, name", CLASSES)
@pytest.mark.parametrize(
    "attempt, error, message",
    [
        pytest.param(lambda r: type(r)(), TypeError, NO_CONSTRUCTOR, id="construct"),
        pytest.param(lambda r: type("Sub", (type(r),), {}), TypeError, None, id="subclass by type()"),
        pytest.param(subclass_by_statement, TypeError, None, id="subclass by class statement"),
        pytest.param(lambda r: setattr(r, "result", "x"), AttributeError, None, id="set result"),
        pytest.param(lambda r: setattr(r, "result", []), AttributeError, None, id="set result to a list"),
        pytest.param(lambda r: delattr(r, "result"), AttributeError, None, id="delete result"),
        pytest.param(lambda r: setattr(r, "other", 1), AttributeError, None, id="set another attribute"),
        pytest.param(weakref.ref, TypeError, None, id="weak reference"),
    ],
)
def test_refused_operations(request, fixture, name, attempt, error, message):
    result = request.getfixturevalue(fixture)
    with pytest.raises(BaseException) as raised:
        attempt(result)
    assert type(raised.value) is error
    if message is not None:
        assert str(raised.value) == message


@pytest.mark.parametrize("fixture, name", CLASSES)
@pytest.mark.parametrize(
    "args, kwargs, message",
    [
        ((), {}, "{}.pipe() missing 1 required positional argument: 'f'"),
        ((print, print), {}, "{}.pipe() takes 1 positional arguments but 2 were given"),
        ((1, 2), {}, "{}.pipe() takes 1 positional arguments but 2 were given"),
        ((print,), {"f": print}, "{}.pipe() got multiple values for argument 'f'"),
        ((), {"f": print, OtherKey("f"): len}, "{}.pipe() got multiple values for argument 'f'"),
        ((), {"g": print}, "{}.pipe() got an unexpected keyword argument 'g'"),
    ],
)
def test_pipe_argument_errors(request, fixture, name, args, kwargs, message):
    result = request.getfixturevalue(fixture)
    calls = []
    args = tuple(calls.append if a is print else a for a in args)
    kwargs = {k: calls.append for k in kwargs}
    with pytest.raises(TypeError) as raised:
        result.pipe(*args, **kwargs)
    assert str(raised.value) == message.format(name) and calls == []


# Every way Python code has to an object of a class: straight, or after it
# set the class's __new__ to object.__new__, which reaches the allocation
# slot past the new-slot. None of them may make an object. CPYTHON marks a
# refusal in CPython's own words, which name the class.
CPYTHON = object()


def set_new_to_object_new(kind):
    kind.__new__ = staticmethod(object.__new__)


def set_new_to_a_lambda(kind):
    kind.__new__ = lambda cls, *args, **kwargs: object.__new__(cls)
    kind.__init__ = lambda self, *args, **kwargs: None


def unpickle(data, kind):
    """Loads data with the class found by its name, as if it were reachable."""

    class Finder(pickle.Unpickler):
        def find_class(self, module, name):
            return kind if name == kind.__name__ else super().find_class(module, name)

    return Finder(io.BytesIO(data)).load()


def unpickle_newobj(sample):
    # protocol 2: NEWOBJ calls cls.__new__(cls)
    name = type(sample).__name__.encode()
    return unpickle(b"\x80\x02cbuiltins\n" + name + b"\n)\x81.", type(sample))


def unpickle_reconstructor(sample):
    # protocol 0: copyreg._reconstructor(cls, object, None) calls object.__new__(cls)
    name = type(sample).__name__.encode()
    data = b"ccopyreg\n_reconstructor\n(cbuiltins\n" + name + b"\ncbuiltins\nobject\nNtR."
    return unpickle(data, type(sample))


class Plain:
    __slots__ = ()


def become(target):
    def attempt(sample):
        target.__class__ = type(sample)

    return attempt


ROUTES = {
    "T()": lambda s: type(s)(),
    "type.__call__(T)": lambda s: type.__call__(type(s)),
    "T.__new__(T)": lambda s: type(s).__new__(type(s)),
    "object.__new__(T)": lambda s: object.__new__(type(s)),
    "copyreg._reconstructor": lambda s: copyreg._reconstructor(type(s), object, None),
    "copy.copy": copy.copy,
    "copy.deepcopy": copy.deepcopy,
    "pickle.dumps": pickle.dumps,
    "pickle NEWOBJ load": unpickle_newobj,
    "pickle reconstructor load": unpickle_reconstructor,
    "T(1, x=2)": lambda s: type(s)(1, x=2),
    "__class__ of a plain object": lambda s: become(Plain())(s),
    "__class__ of the other class": lambda s: become(
        zavrik.n_with_cuid(1, 8) if type(s).__name__ == "SingleResult" else zavrik.with_cuid(8)
    )(s),
}

CONSTRUCTION_CASES = [
    *[
        (None, route, NO_CONSTRUCTOR)
        for route in ("T()", "type.__call__(T)", "T.__new__(T)", "pickle NEWOBJ load", "T(1, x=2)")
    ],
    *[
        (None, route, CPYTHON)
        for route in (
            "object.__new__(T)",
            "copyreg._reconstructor",
            "copy.copy",
            "copy.deepcopy",
            "pickle.dumps",
            "pickle reconstructor load",
            "__class__ of a plain object",
            "__class__ of the other class",
        )
    ],
    *[
        (set_new_to_object_new, route, NO_CONSTRUCTOR)
        for route in (
            "T()",
            "type.__call__(T)",
            "T.__new__(T)",
            "object.__new__(T)",
            "copyreg._reconstructor",
            "pickle NEWOBJ load",
            "pickle reconstructor load",
        )
    ],
    (set_new_to_object_new, "copy.copy", CPYTHON),
    (set_new_to_object_new, "copy.deepcopy", CPYTHON),
    (set_new_to_a_lambda, "T()", NO_CONSTRUCTOR),
    (set_new_to_a_lambda, "T(1, x=2)", NO_CONSTRUCTOR),
]


def attempt_construction(fixture, setup, route):
    """In a forked child, where changing the class and any crash stay: what
    the route raised, and that the module still works."""
    sample = zavrik.with_cuid(24) if fixture == "single" else zavrik.n_with_cuid(3, 8)
    text = repr(sample.result) if fixture == "single" else [s.result for s in sample.result]
    if setup is not None:
        setup(type(sample))
    try:
        made = ROUTES[route](sample)
    except Exception as error:  # noqa: BLE001 - what is raised is the outcome
        outcome = [type(error).__name__, str(error)]
    else:
        outcome = ["made", repr(made)]
        del made
    gc.collect()
    # Whatever was made and dropped above has been freed by now; the module
    # goes on making and freeing objects, and the sample is as it was.
    fresh = [zavrik.with_cuid(24).result for _ in range(100)] + [
        s.result for s in zavrik.n_with_cuid(100, 24).result
    ]
    after = repr(sample.result) if fixture == "single" else [s.result for s in sample.result]
    assert after == text and len(set(fresh)) == len(fresh)
    return outcome


@pytest.mark.parametrize("fixture, name", CLASSES)
@pytest.mark.parametrize(
    "setup, route, message",
    [
        pytest.param(*case, id=f"{case[0].__name__ + ', ' if case[0] else ''}{case[1]}")
        for case in CONSTRUCTION_CASES
    ],
)
def test_no_object_is_made_but_by_the_module(fixture, name, setup, route, message):
    outcome = ForkedChild(lambda: attempt_construction(fixture, setup, route)).result(timeout=60)
    assert outcome[0] == "TypeError", outcome
    if message is CPYTHON:
        assert name in outcome[1], outcome
    else:
        assert outcome[1] == message


# PyType_GenericAlloc reaches past the allocation slot from the C API: it
# gives an object of the class with zeroed memory and no record. Every use
# refuses it as the slot would have refused to make it, and freeing it gives
# its memory back where it came from.
USES = {
    "result": lambda o: o.result,
    "pipe": lambda o: o.pipe(lambda text: None),
    "__arrow_c_array__": lambda o: o.__arrow_c_array__(),
    "__arrow_c_stream__": lambda o: o.__arrow_c_stream__(),
    "freed unused": None,
}


def use_objects_made_past_the_slot(fixture):
    import ctypes

    allocate = ctypes.pythonapi.PyType_GenericAlloc
    # A py_object result takes over the new reference.
    allocate.restype, allocate.argtypes = ctypes.py_object, (ctypes.py_object, ctypes.c_ssize_t)
    sample = zavrik.with_cuid(24) if fixture == "single" else zavrik.n_with_cuid(3, 8)
    outcomes = {}
    for name, use in USES.items():
        if use is None or hasattr(sample, name):
            made = allocate(type(sample), 0)
            try:
                outcomes[name] = repr(use(made)) if use else "freed"
            except TypeError as error:
                outcomes[name] = str(error)
            del made
    gc.collect()
    fresh = [zavrik.with_cuid(24).result for _ in range(1000)] + [
        s.result for s in zavrik.n_with_cuid(1000, 24).result
    ]
    assert len(set(fresh)) == len(fresh)
    return outcomes


@pytest.mark.parametrize("fixture", ["single", "multiple"])
def test_an_object_made_past_the_slot_by_the_c_api_is_refused_and_freed(fixture):
    outcomes = ForkedChild(lambda: use_objects_made_past_the_slot(fixture)).result(timeout=60)
    refused = {name: NO_CONSTRUCTOR for name in outcomes if name != "freed unused"}
    assert outcomes == {**refused, "freed unused": "freed"}
    assert len(outcomes) == (2 if fixture == "single" else 4) + 1


# Before CPython 3.12 the collector can run inside any allocation of a
# tracked object, so inside the making of a type; gc callbacks (and the
# __del__ methods of what it frees) then run Python code that may need the
# very class being made.
BEFORE_GC_ON_EVAL_BREAKER = pytest.mark.skipif(
    sys.version_info >= (3, 12),
    reason="from CPython 3.12 the collector runs only from the evaluation loop between "
    "bytecodes, never inside an allocation, so no Python code can run while a type is made",
)


@BEFORE_GC_ON_EVAL_BREAKER
@pytest.mark.parametrize("first", ["with_cuid(6)", "n_with_cuid(2, 6)"])
def test_one_type_per_class_when_collection_runs_while_it_is_made(first):
    completed = run_python(
        f"""
        import gc, json, zavrik
        singles, multiples = [], []
        def make_some(phase, info):
            if phase == "start" and len(singles) < 3:
                singles.append(zavrik.with_cuid(6))
                multiples.append(zavrik.n_with_cuid(2, 6))
        gc.callbacks.append(make_some)
        gc.set_threshold(1)
        outer = zavrik.{first}
        gc.callbacks.remove(make_some)
        gc.set_threshold(700)
        made_inside = len(singles)
        (multiples if isinstance(outer.result, list) else singles).append(outer)
        singles.append(zavrik.with_cuid(6))
        multiples.append(zavrik.n_with_cuid(2, 6))
        for x in singles + multiples:
            x.pipe(len)
        gc.collect()
        made = [o.__name__ for o in gc.get_objects() if isinstance(o, type) and o.__module__ == "builtins"
                and o.__name__ in ("SingleResult", "MultipleResult")]
        print(json.dumps([made_inside, len({{type(x) for x in singles}}),
                          len({{type(x) for x in multiples}}), sorted(made)]))
        """
    )
    made_inside, single_types, multiple_types, types_alive = json_result(completed)
    assert made_inside > 0
    assert (single_types, multiple_types) == (1, 1)
    assert types_alive == ["MultipleResult", "SingleResult"]


@BEFORE_GC_ON_EVAL_BREAKER
def test_the_first_result_list_is_whole_when_collection_runs_while_its_item_class_is_made():
    # .result makes the process's first SingleResult, and so its class,
    # where a gc callback can reach every tracked list and read its items.
    completed = run_python(
        """
        import gc, json, zavrik
        multiple = zavrik.n_with_cuid(3, 4)
        looks = []
        def look(phase, info):
            if phase == "start":
                looks.append([type(x) for o in gc.get_objects() if type(o) is list for x in o])
        gc.callbacks.append(look)
        gc.set_threshold(1)
        items = multiple.result
        gc.callbacks.remove(look)
        print(json.dumps([len(looks) > 0, len({s.result for s in items})]))
        """
    )
    assert json_result(completed) == [True, 3]


@BEFORE_GC_ON_EVAL_BREAKER
def test_one_panic_class_when_collection_runs_while_it_is_made():
    completed = run_python(
        """
        import gc, json, zavrik
        inner = []
        def panic(phase, info):
            if phase == "start" and len(inner) < 3:
                try:
                    zavrik.n_with_cuid(2**64 - 1, 24)
                except BaseException as error:
                    inner.append(type(error))
        gc.callbacks.append(panic)
        gc.set_threshold(1)
        try:
            zavrik.n_with_cuid(2**64 - 1, 24)
        except BaseException as error:
            outer = type(error)
        gc.callbacks.remove(panic)
        gc.set_threshold(700)
        gc.collect()
        alive = [o for o in gc.get_objects() if isinstance(o, type) and o.__name__ == "PanicException"]
        print(json.dumps([len(inner), all(t is outer for t in inner), len(alive)]))
        """
    )
    made_inside, all_one_class, classes_alive = json_result(completed)
    assert made_inside > 0 and all_one_class and classes_alive == 1
