"""Taking candidates in, as every batch and every ingestion probe does: the sequences refused
and accepted, the notes on failures, the length hint, and the references given back."""

import gc
import subprocess
import sys
import textwrap

import pytest

import quillmatch as qm
from facts import BATCHES, PROBES, REFUSAL, expected_intake, mismatch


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


def made(strings):
    """Copies made at run time: literals (and one-character strings) are immortal, and
    references to immortal objects are not counted."""
    return ["".join([s, "-"])[:-1] for s in strings]


def allocation_count():
    """Total references on a debug build, otherwise the interpreter's allocated blocks."""
    return getattr(sys, "gettotalrefcount", sys.getallocatedblocks)()


def growth(call, rounds=300):
    for _ in range(20):
        call()
    gc.collect()
    before = allocation_count()
    for _ in range(rounds):
        call()
    gc.collect()
    return allocation_count() - before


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

    # A reference or object kept per call would grow the count by at least `rounds`.
    assert growth(call) < 100
