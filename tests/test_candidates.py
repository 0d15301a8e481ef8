"""Taking candidates in, as every batch and every ingestion probe does: the sequences refused
and accepted, the notes on failures, the length hint (and the interrupts it lets through), a
first refusal that refuses again while it looks Sequence up, and the references given back."""

import gc
import json
import subprocess
import sys
import textwrap

import pytest

import quillmatch as qm
from child_code import FAULTS_AND_OUTCOMES
from facts import BATCHES, PAIRWISE, PROBES, RELEASE_THRESHOLD, REFUSAL, expected_intake, mismatch


def takers():
    """Every function that takes candidates in, as a one-argument call."""
    return [pytest.param(lambda c, b=b: b("query", c), b, id=b.__name__) for b in BATCHES] + [
        pytest.param(p, p, id=p.__name__) for p in PROBES
    ]


class TextSubclass(str):
    pass


class BrokenLength:
    """A sequence whose length cannot be asked but that iterates fine."""

    def __len__(self):
        raise RuntimeError("no length")

    def __getitem__(self, index):
        return ["ab", "c"][index]


class BrokenIter:
    def __len__(self):
        return 1

    def __getitem__(self, index):
        return "a"

    def __iter__(self):
        raise LookupError("iter refused")


class BrokenNext:
    def __len__(self):
        return 3

    def __getitem__(self, index):
        return "a"

    def __iter__(self):
        yield "first"
        raise KeyError("next refused")


def generator():
    yield "a"


REFUSED = [
    ("str", "abc", TypeError, REFUSAL),
    ("empty-str", "", TypeError, REFUSAL),
    ("str-subclass", TextSubclass("ab"), TypeError, REFUSAL),
    ("set", {"a", "b"}, TypeError, mismatch("set", "Sequence")),
    ("frozenset", frozenset(), TypeError, mismatch("frozenset", "Sequence")),
    ("dict", {"a": 1}, TypeError, mismatch("dict", "Sequence")),
    ("generator", generator(), TypeError, mismatch("generator", "Sequence")),
    ("iterator", iter(["a"]), TypeError, mismatch("list_iterator", "Sequence")),
    ("int", 3, TypeError, mismatch("int", "Sequence")),
    ("None", None, TypeError, "'None' is not an instance of 'Sequence'"),
    ("int-item", ["a", 1, "b"], TypeError, mismatch("int", "str")),
    ("None-item", [None], TypeError, "'None' is not an instance of 'str'"),
    ("bytes-item", ("a", b"b"), TypeError, mismatch("bytes", "str")),
    ("bytes", b"ab", TypeError, mismatch("int", "str")),
    ("range", range(2), TypeError, mismatch("int", "str")),
    ("iter-raises", BrokenIter(), LookupError, "iter refused"),
    ("next-raises", BrokenNext(), KeyError, "'next refused'"),
]


@pytest.mark.parametrize("take, function", takers())
@pytest.mark.parametrize("candidates, error, message", [r[1:] for r in REFUSED], ids=[r[0] for r in REFUSED])
def test_refused_candidates(take, function, candidates, error, message):
    with pytest.raises(error) as caught:
        take(candidates)
    assert type(caught.value) is error
    assert str(caught.value) == message
    assert caught.value.__notes__ == ["while processing 'candidates'"]


# The first refusal looks collections.abc.Sequence up, which can run Python code (an import hook,
# a lazy module's __getattr__). Here that code refuses a non-sequence itself, and meanwhile makes
# the other once-only objects (the note's interned name, the fault class) for the first time.
REENTRANT_FIRST_REFUSAL = FAULTS_AND_OUTCOMES + r"""
import json, types
import collections.abc as real_abc
import quillmatch as qm

inner = {}
entered = []

class LazyAbc(types.ModuleType):
    def __getattr__(self, name):
        if not entered:  # only the outer lookup calls back: the inner one just answers
            entered.append(name)
            inner["refusal"] = outcome(lambda: qm.levenshtein_batch("a", 5))
            inner["note"] = outcome(lambda: qm.levenshtein_bp(1, "a"))
            inner["fault"] = outcome(lambda: qm._ingest_borrow(Boundless()))
        return getattr(real_abc, name)

sys.modules["collections.abc"] = LazyAbc("collections.abc")
outer = outcome(lambda: qm.levenshtein_batch("a", 5))
sys.modules["collections.abc"] = real_abc
later = outcome(lambda: qm.damerau_batch("a", 5))
print(json.dumps({"outer": outer, "inner": inner, "entered": entered, "later": later}))
"""


def test_a_first_refusal_that_refuses_again_while_looking_up_sequence(child_python):
    child = child_python(REENTRANT_FIRST_REFUSAL, timeout=60)
    assert child.returncode == 0, child.stderr
    refusal = ["TypeError", mismatch("int", "Sequence"), ["while processing 'candidates'"]]
    assert json.loads(child.stdout) == {
        "outer": refusal,
        "inner": {
            "refusal": refusal,
            "note": ["TypeError", mismatch("int", "str"), ["while processing 'str_1'"]],
            "fault": ["InternalFault", "capacity overflow", None],
        },
        "entered": ["Sequence"],
        "later": refusal,
    }


@pytest.mark.parametrize("take, function", takers())
def test_lone_surrogate_candidate(take, function):
    with pytest.raises(UnicodeEncodeError) as caught:
        take(["fine", "bad\ud800"])
    assert caught.value.__notes__ == ["while processing 'candidates'"]


class LyingLength:
    """Claims far more items than it has, though no more than the platform can address."""

    def __len__(self):
        return sys.maxsize // 64

    def __getitem__(self, index):
        return ["ab", "c", "abc"][index]


ACCEPTED = [
    ("len-raises", BrokenLength(), ["ab", "c"]),
    ("len-lies", LyingLength(), ["ab", "c", "abc"]),
    ("tuple", ("ab", "é", ""), ["ab", "é", ""]),
    ("str-subclass-items", ["ab", TextSubclass("c")], ["ab", "c"]),
    ("repeated", ["ab", "c", "ab", "ab"], ["ab", "c", "ab", "ab"]),
]


@pytest.mark.parametrize("take, function", takers())
@pytest.mark.parametrize("candidates, strings", [r[1:] for r in ACCEPTED], ids=[r[0] for r in ACCEPTED])
def test_accepted_candidates(take, function, candidates, strings):
    assert take(candidates) == expected_intake(function, strings)


# ---- interrupts from the length hint ------------------------------------------------------------

# The length is only a hint, so an ordinary error from __len__ is dropped; an exception that is
# not an Exception asks the program to stop (Ctrl-C, sys.exit) and reaches the caller.
INTERRUPTED_LENGTH = FAULTS_AND_OUTCOMES + r"""
import json, signal
import quillmatch as qm

class Stop(BaseException):
    pass

class Ordinary(Exception):
    pass

# A process started in the background inherits SIGINT ignored, and Python then installs no
# handler of its own: install it, so that the signal raises KeyboardInterrupt however the tests
# were started.
signal.signal(signal.SIGINT, signal.default_int_handler)

def ctrl_c():
    signal.raise_signal(signal.SIGINT)  # the default handler raises KeyboardInterrupt here

RAISES = {
    "KeyboardInterrupt": lambda: KeyboardInterrupt("from __len__"),
    "SystemExit": lambda: SystemExit(3),
    "GeneratorExit": GeneratorExit,
    "BaseException subclass": lambda: Stop("from __len__"),
    "Exception subclass": lambda: Ordinary("from __len__"),
}

class Interrupting:
    def __init__(self, case):
        self.case = case

    def __len__(self):
        if self.case == "Ctrl-C":
            ctrl_c()
        raise RAISES[self.case]()

    def __getitem__(self, index):
        return ["x", "xy"][index]

TAKERS = {
    "levenshtein_batch": lambda c: qm.levenshtein_batch("x", c),
    "damerau_batch": lambda c: qm.damerau_batch("x", c),
    "jaro_winkler_batch": lambda c: qm.jaro_winkler_batch("x", c),
    "_ingest_owned": qm._ingest_owned,
    "_ingest_borrow": qm._ingest_borrow,
    "_ingest_borrow_and_deref": qm._ingest_borrow_and_deref,
}

print(json.dumps({
    case: {name: outcome(lambda: take(Interrupting(case))) for name, take in TAKERS.items()}
    for case in [*RAISES, "Ctrl-C"]
}))
"""

# Each case of the child that must stop the call: the exception's type and its arguments.
STOPPING = {
    "KeyboardInterrupt": ("KeyboardInterrupt", "from __len__"),
    "SystemExit": ("SystemExit", "3"),
    "GeneratorExit": ("GeneratorExit", ""),
    "BaseException subclass": ("Stop", "from __len__"),
    "Ctrl-C": ("KeyboardInterrupt", ""),
}


def test_an_interrupt_from_the_length_hint_reaches_the_caller(child_python):
    child = child_python(INTERRUPTED_LENGTH, timeout=60)
    assert child.returncode == 0, child.stderr
    outcomes = json.loads(child.stdout)
    returned = {
        "levenshtein_batch": [0, 1],
        "damerau_batch": [0, 1],
        "jaro_winkler_batch": [1.0, qm.jaro_winkler_similarity("x", "xy")],
        "_ingest_owned": 2,
        "_ingest_borrow": 2,
        "_ingest_borrow_and_deref": 3,
    }
    assert outcomes.pop("Exception subclass") == {name: ["returned", value] for name, value in returned.items()}
    note = ["while processing 'candidates'"]
    for case, (type_name, text) in STOPPING.items():
        assert outcomes.pop(case) == {name: [type_name, text, note] for name in returned}, case
    assert outcomes == {}


# ---- a length hint past what can be addressed -------------------------------------------------------


def test_an_unaddressable_length_hint_is_an_internal_fault():
    # The one input that reaches the fault boundary from Python: a fault report on standard
    # error, then the fault class (not an Exception) with the message, and the module goes on.
    script = textwrap.dedent(
        """
        import sys, quillmatch

        class Boundless:
            def __len__(self):
                return sys.maxsize

            def __getitem__(self, index):
                return ["a"][index]

        takers = (
            lambda c: quillmatch.levenshtein_batch("a", c),
            lambda c: quillmatch.damerau_batch("q", c),
            quillmatch._ingest_owned,
            quillmatch._ingest_borrow,
        )
        for take in takers:
            try:
                take(Boundless())
            except BaseException as error:
                print(type(error).__module__, type(error).__qualname__, isinstance(error, Exception), error.args)
        print(quillmatch.levenshtein_batch("a", ["a"]), quillmatch.levenshtein_bp("flaw", "lawn"))
        print(quillmatch.jaro_winkler_batch("MARTHA", ["MARHTA"]) == [quillmatch.jaro_winkler_similarity("MARTHA", "MARHTA")])
        """
    )
    child = subprocess.run([sys.executable, "-c", script], capture_output=True, text=True, timeout=60)
    assert child.returncode == 0, child.stderr
    fault = "native_runtime InternalFault False ('capacity overflow',)"
    assert child.stdout.splitlines() == [fault] * 4 + ["[0] 2", "True"]
    assert "capacity overflow" in child.stderr


# ---- references given back -----------------------------------------------------------------------------


def refcounts(objects):
    return [sys.getrefcount(o) for o in objects]


@pytest.mark.parametrize("take, function", takers())
@pytest.mark.parametrize("tail", [[7], ["\ud800"]], ids=["int-item", "surrogate-item"])
def test_a_failed_conversion_gives_back_the_strings_before_it(take, function, tail):
    strings = ["".join(["alpha", str(i)]) for i in range(3)] + ["é" * 3]
    before = refcounts(strings)
    for _ in range(3):
        with pytest.raises((TypeError, UnicodeEncodeError)):
            take(strings + tail)
    assert refcounts(strings) == before


@pytest.mark.parametrize("take, function", takers())
def test_a_successful_call_gives_back_every_reference(take, function):
    strings = ["".join(["beta", str(i)]) for i in range(3)]
    candidates = strings * 2
    before = refcounts(strings + [candidates])
    result = take(candidates)
    after = refcounts(strings + [candidates])
    assert after == before
    assert result == expected_intake(function, candidates)


@pytest.mark.parametrize("batch", BATCHES, ids=lambda b: b.__name__)
@pytest.mark.parametrize("count", [5, RELEASE_THRESHOLD + 2_000, 140_000], ids=["attached", "detached", "long"])
@pytest.mark.parametrize("first", ["ascii", "not-ascii"])
def test_a_batch_over_names_gives_back_each_reference_once(batch, count, first):
    # A long list holding strings that are not ASCII gives its references back while the result
    # is made; whichever string comes first, each string is its own object, held here once.
    names = ["Jürgen", "Zoë", "Ōsaka", "Šťastný", "Émile"]
    strings = made([names[i % len(names)] + str(i) for i in range(count)])
    if first == "ascii":
        strings[0] = made(["Smith"])[0]
    before = refcounts(strings)
    result = batch("Jürgen", strings)
    assert refcounts(strings) == before
    assert result == [PAIRWISE[batch.__name__]("Jürgen", s) for s in strings]


def made(strings):
    """Copies made at run time: literals (and one-character strings) are immortal, and
    references to immortal objects are not counted."""
    return ["".join([s, "-"])[:-1] for s in strings]


def allocation_count():
    """Total references on a debug build, otherwise the interpreter's allocated blocks."""
    return getattr(sys, "gettotalrefcount", sys.getallocatedblocks)()


def growth(call, rounds=3, repeat=100):
    """The smallest growth of the count over `rounds` rounds of `repeat` calls. Something kept per
    call grows every round by at least `repeat`; the interpreter's bounded caches (its method
    cache, free lists, the free-threaded build's deferred frees) grow only some rounds, and a
    round in which they no longer grow shows the module's own part."""
    for _ in range(20):
        call()
    growths = []
    for _ in range(rounds):
        gc.collect()
        before = allocation_count()
        for _ in range(repeat):
            call()
        gc.collect()
        growths.append(allocation_count() - before)
    return min(growths)


@pytest.mark.refleaks
@pytest.mark.parametrize("take, function", takers())
@pytest.mark.parametrize(
    "candidates",
    [
        made(["ab", "éé", "", "xyz"]),
        tuple(made(["xy"])) * 50,
        made(["ab", "cd"]) + [3],
        made(["ab", "\ud800"]),
        "text",
        {"a"},
        BrokenNext(),
    ],
    ids=["list", "tuple", "int-item", "surrogate", "str", "set", "next-raises"],
)
def test_no_growth_over_many_calls(take, function, candidates):
    def call():
        try:
            take(candidates)
        except (TypeError, UnicodeEncodeError, KeyError):
            pass

    # A reference or object kept per call would grow the count by at least `repeat` in every round;
    # what remains is the measurement's own (the count held while counting again), which a call
    # that does nothing shows as well. That one may fall below zero, when the interpreter frees
    # what earlier tests of the same process left (seen: -16 blocks), which is no figure a call
    # has to beat.
    assert growth(call) <= max(growth(lambda: None), 0)
