"""Nothing leaks: every function, on success and on every error path, run many times after a
warm-up, leaves the number of live interpreter memory blocks, the number of bytes taken from
malloc (where glibc can tell) and, on a debug interpreter, the total reference count where they
were. Binding errors, conversion errors with their notes, MatchError, failures while taking
candidate sequences in (a raising __len__, __iter__ or __next__, a bad item after many good
ones), internal faults and fault exceptions raised by the caller's own code are all covered.

The full strength needs the debug interpreter (``./dev test --refleaks`` runs this file with
python3.14d, which has sys.gettotalrefcount); on the release interpreter the block and malloc
counts are still checked, with fewer repetitions."""

import ctypes
import ctypes.util
import gc
import inspect
import os
import sys

import pytest

import quillmatch as qm
from facts import BATCHES, PROBES, RELEASE_THRESHOLD, name_of

pytestmark = pytest.mark.refleaks

DEBUG_INTERPRETER = hasattr(sys, "gettotalrefcount")
# A leak of one block, reference or allocation per call grows every round by at least REPEAT.
REPEAT = 60 if DEBUG_INTERPRETER else 25
GIL_ENABLED = getattr(sys, "_is_gil_enabled", lambda: True)()
MAX_ROUNDS = 8
WARM_UP = 100


# ---- measuring --------------------------------------------------------------------------------


class _Mallinfo2(ctypes.Structure):
    _fields_ = [
        (name, ctypes.c_size_t)
        for name in ("arena", "ordblks", "smblks", "hblks", "hblkhd", "usmblks", "fsmblks", "uordblks",
                     "fordblks", "keepcost")
    ]


def _malloc_in_use_reader():
    """Bytes in use from malloc (glibc's mallinfo2), or None where that cannot be read: the core
    allocates with malloc, so its leaks show here and not in the interpreter's block count. Under
    a preloaded sanitizer runtime malloc is not glibc's and the numbers say nothing."""
    if "LD_PRELOAD" in os.environ:
        return None
    try:
        libc = ctypes.CDLL(ctypes.util.find_library("c"))
        mallinfo2 = libc.mallinfo2
    except (OSError, AttributeError, TypeError):
        return None
    mallinfo2.restype = _Mallinfo2
    mallinfo2.argtypes = []

    def in_use():
        info = mallinfo2()
        return info.uordblks + info.hblkhd

    return in_use


_malloc_in_use = _malloc_in_use_reader()


# With PYTHONMALLOC=malloc (as under the sanitizers) the interpreter counts no blocks.
_COUNTS_BLOCKS = sys.getallocatedblocks() > 0


def _counters():
    counters = {"blocks": sys.getallocatedblocks()} if _COUNTS_BLOCKS else {}
    if DEBUG_INTERPRETER:
        counters["references"] = sys.gettotalrefcount()
    if _malloc_in_use is not None:
        counters["malloc bytes"] = _malloc_in_use()
    return counters


def round_growth(action, repeat):
    """How much each counter grows over `repeat` calls. Each reading follows a full collection,
    which also empties the interpreter's free lists: an object leaked from a free list would
    otherwise not show in the block count."""
    # One earlier reading is alive at each reading, so that the bookkeeping adds nothing.
    placeholder = _counters()
    gc.collect()
    before = _counters()
    del placeholder
    for _ in range(repeat):
        action()
    gc.collect()
    after = _counters()
    return {name: after[name] - before[name] for name in after}


def smallest_growth(action, *, repeat=REPEAT, max_rounds=MAX_ROUNDS, warm_up=WARM_UP):
    """For each counter, the smallest growth over rounds of `repeat` calls, after a warm-up;
    rounds end once every counter has had a round within its slack. A leak grows every round,
    so it never gets there. Caches that fill once (interned names, the Sequence class, the fault
    class, the UTF-8 form kept in a str, the specialised bytecode of the test's own code) fill
    during the warm-up. The automatic collector is off meanwhile, so that it cannot run halfway
    through a round."""
    was_enabled = gc.isenabled()
    gc.disable()
    try:
        for _ in range(warm_up):
            action()
        smallest = {}
        for _ in range(max_rounds):
            for name, growth in round_growth(action, repeat).items():
                smallest[name] = min(smallest.get(name, growth), growth)
            if all(smallest[name] <= slack(name, repeat) for name in smallest):
                break
        return smallest
    finally:
        if was_enabled:
            gc.enable()


# What the smallest round may grow by without being a leak, for `repeat` calls a round.
# References: nothing; the debug interpreter counts them exactly. Blocks: the interpreter moves a
# few blocks by itself from round to round (its type caches, the pieces of an exception message
# held by an output buffer), up and down and bounded, so a quarter of the calls is allowed; a
# leak of one block per call adds at least `repeat` to every round. Malloc bytes: malloc's own
# bookkeeping moves by a few chunks when the top of the heap is trimmed or a bin is split; a leak
# of even one 16-byte chunk per call adds at least 16 * `repeat`.
def slack(name, repeat):
    return {"references": 0, "blocks": repeat // 4, "malloc bytes": 8 * repeat}[name]


def grown(action, **kwargs):
    repeat = kwargs.get("repeat", REPEAT)
    growth = smallest_growth(action, **kwargs)
    return {name: value for name, value in growth.items() if value > slack(name, repeat)}


def assert_cases_leak_nothing(cases, **kwargs):
    """Runs every case of a table in each call; when that grows, finds the cases that grow on
    their own, so that the failure names them."""

    def all_cases():
        for _, action in cases:
            action()

    if not grown(all_cases, **kwargs):
        return
    leaking = {name: growth for name, action in cases if (growth := grown(action, **kwargs))}
    assert not leaking, f"grew in every round: {leaking}"
    pytest.fail("the cases grew together in every round, though none grew alone")


def raises(exception_type, function, *args, **kwargs):
    """An action that calls `function` and requires it to raise exactly `exception_type`."""

    def action():
        try:
            function(*args, **kwargs)
        except BaseException as error:  # the fault class derives from BaseException
            if type(error) is not exception_type:
                raise
        else:
            raise AssertionError(f"{function} did not raise {exception_type.__name__}")

    return action


def returns(function, *args, **kwargs):
    def action():
        function(*args, **kwargs)

    return action


# ---- inputs -------------------------------------------------------------------------------------


def fresh(exception_type, *args):
    """A factory of new exceptions: raising one instance again and again would grow its
    traceback, which is not the module's doing."""
    return lambda: exception_type(*args)


def raise_new(make_error):
    raise make_error()


class Index:
    def __init__(self, value=None, make_error=None):
        self.value, self.make_error = value, make_error

    def __index__(self):
        if self.make_error is not None:
            raise_new(self.make_error)
        return self.value


class Float:
    def __init__(self, make_error):
        self.make_error = make_error

    def __float__(self):
        raise_new(self.make_error)


class Candidates:
    """A sequence (it has __getitem__) whose __len__, __iter__ and iterator can be made to raise."""

    def __init__(self, items, *, len_error=None, iter_error=None, next_error_at=None, next_error=None, length=None):
        self.items, self.len_error, self.iter_error = items, len_error, iter_error
        self.next_error_at, self.next_error, self.length = next_error_at, next_error, length

    def __len__(self):
        if self.len_error is not None:
            raise_new(self.len_error)
        return len(self.items) if self.length is None else self.length

    def __getitem__(self, index):
        return self.items[index]

    def __iter__(self):
        if self.iter_error is not None:
            raise_new(self.iter_error)
        return self._items()

    def _items(self):
        for position, item in enumerate(self.items):
            if position == self.next_error_at:
                raise_new(self.next_error)
            yield item


class Text(str):
    pass


def fake_numpy_bool(**namespace):
    """An object that the boolean conversion takes for a numpy boolean."""
    return type("bool_", (), {"__module__": "numpy", **namespace})()


def numpy_bool_raising(make_error):
    return fake_numpy_bool(__bool__=lambda self: raise_new(make_error))


@pytest.fixture(scope="module")
def fault_class():
    """The fault class, got from a real internal fault: a length hint beyond what can be
    addressed ('capacity overflow')."""
    try:
        qm._ingest_borrow(Candidates([], length=sys.maxsize))
    except BaseException as error:
        fault = type(error)
    else:
        pytest.fail("a length hint of sys.maxsize was reserved for")
    assert f"{fault.__module__}.{fault.__qualname__}" == "native_runtime.InternalFault"
    assert not issubclass(fault, Exception)
    return fault


SURROGATE = "a\ud800b"
MANY = [f"candidate {i}" for i in range(RELEASE_THRESHOLD)]
MANY_WIDE = [f"kandidát {i} ж" for i in range(RELEASE_THRESHOLD)]

PAIRWISE = [qm.levenshtein_bp, qm.damerau_bp, qm.jaro_winkler_similarity]
ALL = PAIRWISE + BATCHES + PROBES



def required_arguments(function):
    return ("abc", ["abd", "x"]) if function in BATCHES else ("abc", "abd") if function in PAIRWISE else (["abc"],)


# ---- success ------------------------------------------------------------------------------------

LONG = "the quick brown fox jumps over the lazy dog " * 3  # several words of 64 positions


def successes(function):
    if function in (qm.levenshtein_bp, qm.damerau_bp):
        return [
            ("ascii", returns(function, "saturday", "sunday")),
            ("transposition", returns(function, "abcd", "badc")),
            ("every option", returns(function, "Saturday", "SUNDAY", 10, True, 5)),
            ("cutoff shortcut", returns(function, "abc", "abcdefgh", score_cutoff=1)),
            ("non-ASCII folded", returns(function, "İstanbul ΟΔΟΣ", "istanbul οδος", case_insensitive=True)),
            ("several words", returns(function, LONG, LONG[::-1])),
            ("several words wide", returns(function, "ж" * 130 + "😀", "ж" * 129)),
            ("str subclasses", returns(function, Text("abc"), Text("abd"))),
            ("max_len from __index__", returns(function, "a", "b", max_len=Index(3))),
        ]
    if function is qm.jaro_winkler_similarity:
        return [
            ("ascii", returns(function, "MARTHA", "MARHTA")),
            ("every option", returns(function, "MARTHA", "marhta", 0.2, 6, True, 0.5)),
            ("bit-parallel", returns(function, "the quick brown fox", "the quick brown fax")),
            ("general", returns(function, "Müller" * 12, "Mueller" * 12, p=0)),
            ("numpy-like bool", returns(function, "a", "A", case_insensitive=fake_numpy_bool(__bool__=lambda self: True))),
            ("p from __index__", returns(function, "a", "b", p=Index(0))),
        ]
    if function in BATCHES:
        return [
            ("list", returns(function, "saturday", ["sunday", "SATURDAY", "", "sat"], case_insensitive=True)),
            ("tuple wide", returns(function, "café", ("cafe", Text("CAFÉ"), "ж"), case_insensitive=True)),
            ("long query", returns(function, "x" * 65, ["x" * 63 + "yx", "é"])),
            ("empty", returns(function, "", [])),
            ("sequence whose len raises", returns(function, "ab", Candidates(["ab", "ba"], len_error=fresh(RuntimeError)))),
            ("sequence claiming more than it has", returns(function, "ab", Candidates(["ab"], length=10**6))),
        ]
    return [
        ("list", returns(function, ["ab", "é", ""])),
        ("tuple with repeats", returns(function, ("ab", "é", "", "ab"))),
        ("sequence whose len raises", returns(function, Candidates(["ab", "ba"], len_error=fresh(RuntimeError)))),
    ]


@pytest.mark.parametrize("function", ALL, ids=name_of)
def test_success_leaks_nothing(function):
    assert_cases_leak_nothing(successes(function))


# From RELEASE_THRESHOLD candidates on, the batches score detached; a few calls are enough.
DETACHED = [
    ("levenshtein_batch", returns(qm.levenshtein_batch, "candidate 77", MANY)),
    ("damerau_batch wide", returns(qm.damerau_batch, "kandidát ж", MANY_WIDE, case_insensitive=True)),
    ("jaro_winkler_batch", returns(qm.jaro_winkler_batch, "candidate", MANY, p=0.2)),
    ("_ingest_owned", returns(qm._ingest_owned, MANY_WIDE)),
    ("_ingest_borrow_and_deref", returns(qm._ingest_borrow_and_deref, MANY_WIDE)),
]


def test_many_candidates_leak_nothing():
    assert_cases_leak_nothing(DETACHED, repeat=8, warm_up=2)


# ---- binding errors -------------------------------------------------------------------------------


def binding_errors(function):
    required = required_arguments(function)
    names = list(inspect.signature(function).parameters)
    return [
        ("too many positional", raises(TypeError, function, *required, *([None] * 6))),
        ("unknown keyword", raises(TypeError, function, *required, no_such_parameter=1)),
        ("filled slot", raises(TypeError, function, *required, **{names[0]: required[0]})),
        ("all required missing", raises(TypeError, function)),
        ("required missing after a keyword", raises(TypeError, function, **{names[-1]: None})),
    ]


@pytest.mark.parametrize("function", ALL, ids=name_of)
def test_binding_errors_leak_nothing(function):
    assert_cases_leak_nothing(binding_errors(function))


# ---- conversion errors ----------------------------------------------------------------------------


def pairwise_conversion_errors(function):
    cases = [
        ("str_1 int", raises(TypeError, function, 1, "a")),
        ("str_2 None", raises(TypeError, function, "a", None)),
        ("str_1 surrogate", raises(UnicodeEncodeError, function, SURROGATE, "a")),
        ("str_2 surrogate subclass", raises(UnicodeEncodeError, function, "a", Text(SURROGATE))),
        ("max_len negative", raises(OverflowError, function, "a", "b", max_len=-1)),
        ("max_len 2**64", raises(OverflowError, function, "a", "b", max_len=2**64)),
        ("max_len float", raises(TypeError, function, "a", "b", max_len=1.5)),
        ("max_len __index__ raises", raises(LookupError, function, "a", "b", max_len=Index(make_error=fresh(LookupError)))),
        ("max_len __index__ not int", raises(TypeError, function, "a", "b", max_len=Index("not an int"))),
        ("case_insensitive int", raises(TypeError, function, "a", "b", case_insensitive=1)),
        ("numpy bool without truth", raises(TypeError, function, "a", "b", case_insensitive=fake_numpy_bool())),
        ("numpy bool truth raises", raises(KeyError, function, "a", "b", case_insensitive=numpy_bool_raising(fresh(KeyError, 0)))),
        ("InputTooLong", raises(ValueError, function, "abcd", "ab", max_len=3)),
        ("InputTooLong after folding", raises(ValueError, function, "İ", "", max_len=1, case_insensitive=True)),
    ]
    if function is qm.jaro_winkler_similarity:
        return cases + [
            ("p str", raises(TypeError, function, "a", "b", p="0.1")),
            ("p __float__ raises", raises(ZeroDivisionError, function, "a", "b", p=Float(fresh(ZeroDivisionError)))),
            ("InvalidPrefixScale", raises(ValueError, function, "a", "b", p=0.3)),
            ("InvalidPrefixScale NaN before the limit", raises(ValueError, function, "a", "b", p=float("nan"), max_len=0)),
            ("score_cutoff list", raises(TypeError, function, "a", "b", score_cutoff=[])),
        ]
    return cases + [
        ("score_cutoff very negative", raises(OverflowError, function, "a", "b", score_cutoff=-(2**70))),
        ("score_cutoff __index__ raises", raises(ArithmeticError, function, "a", "b", score_cutoff=Index(make_error=fresh(ArithmeticError)))),
    ]


@pytest.mark.parametrize("function", PAIRWISE, ids=name_of)
def test_conversion_errors_of_pairwise_functions_leak_nothing(function):
    assert_cases_leak_nothing(pairwise_conversion_errors(function))


def taking_candidates(function, candidates):
    return (lambda: function("query", candidates)) if function in BATCHES else (lambda: function(candidates))


def candidate_errors(function):
    """Every way a candidate sequence can be refused, for a batch or a probe."""

    def refused(exception_type, candidates):
        return raises(exception_type, taking_candidates(function, candidates))

    return [
        ("str", refused(TypeError, "a str")),
        ("str subclass", refused(TypeError, Text("a str subclass"))),
        ("set", refused(TypeError, {"a", "set"})),
        ("generator", refused(TypeError, (text for text in ["a generator"]))),
        ("None", refused(TypeError, None)),
        ("int item", refused(TypeError, ["a", 1, "b"])),
        ("surrogate item", refused(UnicodeEncodeError, ["a", SURROGATE])),
        ("__iter__ raises", refused(OSError, Candidates(["a"], iter_error=fresh(OSError)))),
        ("__next__ raises", refused(EOFError, Candidates(["a", "b", "c"], next_error_at=2, next_error=fresh(EOFError)))),
    ]


def many_candidate_errors(function):
    """Refusals after many references were taken."""

    def refused(exception_type, candidates):
        return raises(exception_type, taking_candidates(function, candidates))

    return [
        ("None after many", refused(TypeError, MANY + [None])),
        ("surrogate after many", refused(UnicodeEncodeError, MANY_WIDE + [SURROGATE])),
        ("__next__ raises after many", refused(EOFError, Candidates(MANY, next_error_at=RELEASE_THRESHOLD - 1, next_error=fresh(EOFError)))),
    ]


@pytest.mark.parametrize("function", BATCHES + PROBES, ids=name_of)
def test_candidate_errors_leak_nothing(function):
    assert_cases_leak_nothing(candidate_errors(function))


@pytest.mark.parametrize("function", BATCHES + PROBES, ids=name_of)
def test_candidate_errors_after_many_leak_nothing(function):
    assert_cases_leak_nothing(many_candidate_errors(function), repeat=8, warm_up=2)


def other_batch_errors(function):
    cases = [
        ("query int", raises(TypeError, function, 1, ["a"])),
        ("query surrogate", raises(UnicodeEncodeError, function, SURROGATE, ["a"])),
        ("case_insensitive str", raises(TypeError, function, "a", ["a"], case_insensitive="yes")),
        ("case_insensitive int after many", raises(TypeError, function, "a", MANY, case_insensitive=0)),
    ]
    if function is qm.jaro_winkler_batch:
        cases += [
            ("InvalidPrefixScale", raises(ValueError, function, "a", ["a"], p=-0.01)),
            ("InvalidPrefixScale after many", raises(ValueError, function, "a", MANY, p=1.0)),
            ("p object", raises(TypeError, function, "a", ["a"], p=object())),
        ]
    return cases


@pytest.mark.parametrize("function", BATCHES, ids=name_of)
def test_other_batch_errors_leak_nothing(function):
    assert_cases_leak_nothing(other_batch_errors(function), repeat=12, warm_up=20)


# ---- faults ---------------------------------------------------------------------------------------
# Built for the fault class, which exists only once a fault has happened (the fixture).


def test_internal_faults_leak_nothing(fault_class):
    # A length hint beyond what can be addressed is an internal fault of the conversion.
    faults = [(function.__name__, raises(fault_class, taking_candidates(function, Candidates(["a"], length=sys.maxsize))))
              for function in BATCHES + PROBES]
    assert_cases_leak_nothing(faults)


def callers_faults(fault):
    """The caller's code raising the fault class, at every place where the module calls it."""
    cases = [
        ("levenshtein_bp max_len __index__", lambda: qm.levenshtein_bp("a", "b", max_len=Index(make_error=fault))),
        ("damerau_bp score_cutoff __index__", lambda: qm.damerau_bp("a", "b", score_cutoff=Index(make_error=fault))),
        ("jaro_winkler_similarity p __float__", lambda: qm.jaro_winkler_similarity("a", "b", p=Float(fault))),
        ("jaro_winkler_similarity numpy bool truth",
         lambda: qm.jaro_winkler_similarity("a", "b", case_insensitive=numpy_bool_raising(fault))),
    ]
    for function in BATCHES + PROBES:
        cases += [
            (f"{function.__name__} __len__", taking_candidates(function, Candidates(["a"], len_error=fault))),
            (f"{function.__name__} __iter__", taking_candidates(function, Candidates(["a"], iter_error=fault))),
            (f"{function.__name__} __next__",
             taking_candidates(function, Candidates(["a", "b"], next_error_at=1, next_error=fault))),
        ]
    return cases


def test_fault_exceptions_from_the_callers_code_leak_nothing(fault_class, monkeypatch):
    # The fault is resumed: a banner goes to standard error and the exception to PyErr_PrintEx,
    # which hands it to sys.excepthook; then it comes back as a new fault-class exception. The
    # hook here only counts, so that formatting tracebacks adds no noise of its own.
    printed = []
    monkeypatch.setattr(sys, "excepthook", lambda kind, value, traceback: printed.append(value))
    cases = [(name, raises(fault_class, call)) for name, call in callers_faults(fresh(fault_class, "raised by the caller"))]
    for name, action in cases:
        action()
        assert [type(value) for value in printed] == [fault_class], name
        printed.clear()
    assert_cases_leak_nothing([(name, lambda action=action: (action(), printed.clear())) for name, action in cases])


def test_a_function_works_after_every_kind_of_failure(fault_class):
    # The loops above leave the module as it was.
    assert qm.levenshtein_bp("flaw", "lawn") == 2
    assert qm.damerau_batch("abcd", ["badc"] * 3) == [2, 2, 2]
    assert qm.jaro_winkler_batch("MARTHA", ["MARHTA"]) == [qm.jaro_winkler_similarity("MARTHA", "MARHTA")]
    assert qm._ingest_borrow_and_deref(["ab", "é", ""]) == 4


def test_the_measure_reads_no_growth_for_doing_nothing():
    # The readings themselves add nothing, so that the slacks are all the noise there is. Without a
    # global lock, frees that other threads (of earlier tests, or the interpreter's own) deferred
    # may land between two readings; there one round that reads nothing shows it, as bookkeeping
    # of the readings would show in every round.
    quiet = [all(value == 0 for value in round_growth(lambda: None, REPEAT).values())
             for _ in range(3 if GIL_ENABLED else 10)]
    assert all(quiet) if GIL_ENABLED else any(quiet)


@pytest.mark.skipif(not _COUNTS_BLOCKS, reason="the interpreter's allocator counts no blocks")
def test_the_measure_sees_a_leak_of_one_object_per_call():
    # The counters are able to fail: keeping one new object per call grows every round (by a
    # little less than one a call, as the list that keeps them grows in steps).
    kept = []
    growth = smallest_growth(lambda: kept.append(object()))
    assert growth["blocks"] > slack("blocks", REPEAT)
    if DEBUG_INTERPRETER:
        assert growth["references"] >= REPEAT // 2


@pytest.mark.skipif(_malloc_in_use is None, reason="needs glibc's mallinfo2 and no preloaded allocator")
def test_the_measure_sees_a_leak_of_malloc_memory():
    libc = ctypes.CDLL(ctypes.util.find_library("c"))
    libc.malloc.restype = ctypes.c_void_p
    libc.malloc.argtypes = [ctypes.c_size_t]
    growth = smallest_growth(lambda: libc.malloc(32))
    assert growth["malloc bytes"] > slack("malloc bytes", REPEAT)
