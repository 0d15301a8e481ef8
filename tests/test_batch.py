"""The batch functions: results against the pairwise functions and a plain reference, taking
candidate sequences in (shared with the ingestion probes), and detaching for many candidates."""

import ast
import gc
import inspect
import json
import pathlib
import random
import subprocess
import sys
import textwrap
import threading
import time

import pytest
from hypothesis import given, settings, strategies as st

import quillmatch as qm
from child_code import FAULTS_AND_OUTCOMES

REFUSAL = "a str cannot be taken in as a list of strings; pass a list or tuple of str"
RELEASE_THRESHOLD = 10000

PAIRWISE = {
    "levenshtein_batch": qm.levenshtein_bp,
    "damerau_batch": qm.damerau_bp,
    "jaro_winkler_batch": qm.jaro_winkler_similarity,
}
BATCHES = [qm.levenshtein_batch, qm.damerau_batch, qm.jaro_winkler_batch]
PROBES = [qm._ingest_owned, qm._ingest_borrow, qm._ingest_borrow_and_deref]


def name_of(function):
    return function.__name__


# ---- plain references -------------------------------------------------------------------------


def levenshtein_reference(a, b):
    previous = list(range(len(b) + 1))
    for i, x in enumerate(a, 1):
        current = [i]
        for j, y in enumerate(b, 1):
            current.append(min(previous[j] + 1, current[j - 1] + 1, previous[j - 1] + (x != y)))
        previous = current
    return previous[-1]


def osa_reference(a, b):
    d = [[i + j if i * j == 0 else 0 for j in range(len(b) + 1)] for i in range(len(a) + 1)]
    for i in range(1, len(a) + 1):
        for j in range(1, len(b) + 1):
            cost = a[i - 1] != b[j - 1]
            d[i][j] = min(d[i - 1][j] + 1, d[i][j - 1] + 1, d[i - 1][j - 1] + cost)
            if i > 1 and j > 1 and a[i - 1] == b[j - 2] and a[i - 2] == b[j - 1]:
                d[i][j] = min(d[i][j], d[i - 2][j - 2] + 1)
    return d[len(a)][len(b)]


DISTANCE_REFERENCES = {"levenshtein_batch": levenshtein_reference, "damerau_batch": osa_reference}


def expected_batch(batch, query, candidates, case_insensitive, p=None):
    """The pairwise result for every candidate, except that an empty query scores each
    candidate by its unfolded length (folding may lengthen a candidate, not the empty query)."""
    name = name_of(batch)
    pairwise = PAIRWISE[name]
    if name == "jaro_winkler_batch":
        return [pairwise(query, c, p=p, case_insensitive=case_insensitive) for c in candidates]
    if query == "" and case_insensitive:
        return [len(c) for c in candidates]
    return [pairwise(query, c, case_insensitive=case_insensitive) for c in candidates]


def call_batch(batch, query, candidates, case_insensitive, p=None):
    if batch is qm.jaro_winkler_batch:
        return batch(query, candidates, p=p, case_insensitive=case_insensitive)
    return batch(query, candidates, case_insensitive=case_insensitive)


# ---- batch equals pairwise ----------------------------------------------------------------------

# ASCII letters of both cases, and letters whose folding changes their length or needs context.
ALPHABET = "abcxyzABCXYZ09 -éÉàÀßİıΣσςǅﬃ中😀"
short_texts = st.text(alphabet=ALPHABET, max_size=10)
ascii_texts = st.text(alphabet="abcxyzABCXYZ -", max_size=12)
# Around the one-word limit of 64 code points: 63 to 66, ASCII and mixed.
long_ascii_texts = st.text(alphabet="abcABC", min_size=63, max_size=66)
long_mixed_texts = st.text(alphabet=ALPHABET, min_size=63, max_size=66)
queries = st.one_of(st.just(""), short_texts, ascii_texts, long_ascii_texts, long_mixed_texts)
candidate_lists = st.lists(st.one_of(short_texts, ascii_texts, long_ascii_texts, long_mixed_texts), max_size=8)
folding = st.sampled_from([None, False, True])


@pytest.mark.parametrize("batch", BATCHES, ids=name_of)
@settings(max_examples=80, deadline=None)
@given(query=queries, candidates=candidate_lists, case_insensitive=folding, p=st.sampled_from([None, 0.0, 0.25]))
def test_batch_equals_pairwise(batch, query, candidates, case_insensitive, p):
    result = call_batch(batch, query, candidates, case_insensitive, p)
    assert result == expected_batch(batch, query, candidates, case_insensitive, p)
    assert all(type(item) is (float if batch is qm.jaro_winkler_batch else int) for item in result)


@pytest.mark.parametrize("batch", [qm.levenshtein_batch, qm.damerau_batch], ids=name_of)
@settings(max_examples=60, deadline=None)
@given(query=queries, candidates=candidate_lists, case_insensitive=folding)
def test_distance_batch_equals_plain_reference(batch, query, candidates, case_insensitive):
    reference = DISTANCE_REFERENCES[name_of(batch)]
    if case_insensitive and query:
        expected = [reference(query.lower(), c.lower()) for c in candidates]
    else:
        expected = [reference(query, c) for c in candidates]
    assert call_batch(batch, query, candidates, case_insensitive) == expected


@pytest.mark.parametrize("batch", BATCHES, ids=name_of)
@pytest.mark.parametrize("length", [64, 65], ids=["64-fast-path", "65-pairwise-path"])
@pytest.mark.parametrize("case_insensitive", [False, True], ids=["exact", "folded"])
def test_queries_at_the_word_limit(batch, length, case_insensitive):
    query = ("aBx" * 30)[:length]
    candidates = [query, query.upper(), query[:-1] + "yz", query[1:], "Ab" * 40, query + "é", "", "x"]
    assert call_batch(batch, query, candidates, case_insensitive) == expected_batch(
        batch, query, candidates, case_insensitive
    )


EXAMPLES = [
    ("levenshtein_batch", "saturday", ["sunday", "saturday", "", "sat"], None, [3, 0, 8, 5]),
    ("levenshtein_batch", "Saturday", ["sunday", "SATURDAY", "sat"], True, [3, 0, 5]),
    ("levenshtein_batch", "ABC", ["abc", "aBc", "ABC", "ÀBC"], True, [0, 0, 0, 1]),
    ("levenshtein_batch", "ABC", ["abc"], False, [3]),
    ("damerau_batch", "abcd", ["badc", "abdc", "acbd", "", "dcba"], None, [2, 1, 1, 4, 3]),
    ("damerau_batch", "café", ["cafe", "caéf", "CAFÉ"], True, [1, 1, 0]),
    ("jaro_winkler_batch", "", ["", "a"], None, [1.0, 0.0]),
    ("levenshtein_batch", "ab", ["ab", "xy", "ab", "ab"], None, [0, 2, 0, 0]),
]


@pytest.mark.parametrize(
    "function, query, candidates, case_insensitive, expected",
    EXAMPLES,
    ids=[f"{e[0]}-{e[1] or 'empty'}-{'folded' if e[3] else 'exact'}" for e in EXAMPLES],
)
def test_known_results_in_candidate_order(function, query, candidates, case_insensitive, expected):
    assert getattr(qm, function)(query, candidates, case_insensitive=case_insensitive) == expected


def test_jaro_winkler_batch_scores_martha():
    scores = qm.jaro_winkler_batch("MARTHA", ["MARHTA", "marhta", "", "MARTHA", "martha"], case_insensitive=True)
    assert scores == pytest.approx([0.961111, 0.961111, 0.0, 1.0, 1.0], abs=1e-6)


@pytest.mark.parametrize(
    "batch, pairwise", [(qm.levenshtein_batch, qm.levenshtein_bp), (qm.damerau_batch, qm.damerau_bp)], ids=name_of
)
def test_empty_query_with_folding_counts_the_unfolded_candidate(batch, pairwise):
    assert batch("", ["İ"], case_insensitive=True) == [1]
    assert pairwise("", "İ", case_insensitive=True) == 2
    assert batch("", ["İ"]) == [1]


@pytest.mark.parametrize("batch", BATCHES, ids=name_of)
@pytest.mark.parametrize("candidates", [[], ()], ids=["list", "tuple"])
def test_no_candidates_give_an_empty_list(batch, candidates):
    assert batch("query", candidates) == []


@pytest.mark.parametrize("candidates", [[], ["a", "b"], [f"c{i}" for i in range(RELEASE_THRESHOLD)]],
                         ids=["empty", "two", "detached"])
@pytest.mark.parametrize("p", [0.3, -0.1, float("nan")], ids=["0.3", "negative", "nan"])
def test_invalid_prefix_scale_is_a_value_error_for_any_list(candidates, p):
    with pytest.raises(ValueError) as caught:
        qm.jaro_winkler_batch("query", candidates, p=p)
    assert caught.value.args == (f"InvalidPrefixScale {{ value: {'NaN' if p != p else p} }}",)


def test_arguments_by_keyword_in_any_order():
    assert qm.levenshtein_batch(candidates=["flaw"], case_insensitive=True, query="LAWN") == [2]
    assert qm.jaro_winkler_batch(p=0.0, candidates=["abc"], query="abc") == [1.0]


def test_str_subclasses_as_query_and_candidates():
    class Text(str):
        pass

    candidates = [Text("sitting"), "kitten", Text("")]
    for batch in BATCHES:
        assert call_batch(batch, Text("kitten"), candidates, None) == expected_batch(batch, "kitten", candidates, None)


def random_candidates(count, seed):
    generator = random.Random(seed)
    pool = "abcdeABCDE xyzéÉßİΣ中"
    words = []
    for _ in range(count):
        length = generator.choice([0, 1, 3, 5, 8, 12, 64, 65, 70])
        words.append("".join(generator.choice(pool[:10] if generator.random() < 0.7 else pool) for _ in range(length)))
    return words


@pytest.mark.parametrize("batch", BATCHES, ids=name_of)
@pytest.mark.parametrize("case_insensitive", [None, True], ids=["exact", "folded"])
def test_detaching_never_changes_results(batch, case_insensitive):
    candidates = random_candidates(RELEASE_THRESHOLD, seed=7)
    query = "Abcde xyz"
    attached = call_batch(batch, query, candidates[: RELEASE_THRESHOLD - 1], case_insensitive)
    detached = call_batch(batch, query, candidates, case_insensitive)
    assert detached[:-1] == attached
    assert detached == expected_batch(batch, query, candidates, case_insensitive)


# ---- binding ------------------------------------------------------------------------------------

BINDING_ERRORS = [
    ("too-many", qm.levenshtein_batch, ("a", [], None, 1),
     "levenshtein_batch() takes from 2 to 3 positional arguments but 4 were given"),
    ("too-many", qm.jaro_winkler_batch, ("a", [], None, None, 1),
     "jaro_winkler_batch() takes from 2 to 4 positional arguments but 5 were given"),
    ("missing-one", qm.damerau_batch, ("a",), "damerau_batch() missing 1 required positional argument: 'candidates'"),
    ("missing-two", qm.jaro_winkler_batch, (),
     "jaro_winkler_batch() missing 2 required positional arguments: 'query' and 'candidates'"),
    ("too-many", qm._ingest_borrow, ([], []), "_ingest_borrow() takes 1 positional arguments but 2 were given"),
    ("missing-one", qm._ingest_owned, (), "_ingest_owned() missing 1 required positional argument: 'candidates'"),
]


@pytest.mark.parametrize(
    "function, args, message", [e[1:] for e in BINDING_ERRORS], ids=[f"{e[1].__name__}-{e[0]}" for e in BINDING_ERRORS]
)
def test_binding_errors_name_the_function(function, args, message):
    with pytest.raises(TypeError) as caught:
        function(*args)
    assert caught.value.args == (message,)


def test_unknown_keyword_of_a_batch():
    with pytest.raises(TypeError, match=r"^levenshtein_batch\(\) got an unexpected keyword argument 'p'$"):
        qm.levenshtein_batch("a", [], p=0.1)


# ---- taking candidates in (batches and probes alike) ----------------------------------------------


def expected_intake(function, strings):
    """What a function that takes candidates in returns for the accepted `strings`."""
    if function in BATCHES:
        return expected_batch(function, "query", strings, None)
    if function is qm._ingest_borrow_and_deref:
        return sum(len(s.encode()) for s in strings)
    return len(strings)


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


def mismatch(type_name, target):
    return f"'{type_name}' object is not an instance of '{target}'"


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


# The length is only a hint, so an ordinary error from __len__ is dropped; an exception that is
# not an Exception asks the program to stop (Ctrl-C, sys.exit) and reaches the caller.
INTERRUPTED_LENGTH = FAULTS_AND_OUTCOMES + r"""
import json, signal
import quillmatch as qm

class Stop(BaseException):
    pass

class Ordinary(Exception):
    pass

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


def test_an_unaddressable_length_hint_is_an_internal_fault():
    script = textwrap.dedent(
        """
        import sys, quillmatch

        class Boundless:
            def __len__(self):
                return sys.maxsize

            def __getitem__(self, index):
                return ["a"][index]

        for call in (lambda c: quillmatch.levenshtein_batch("a", c), quillmatch._ingest_owned):
            try:
                call(Boundless())
            except BaseException as error:
                print(type(error).__module__, type(error).__qualname__, error.args)
        print(quillmatch.levenshtein_batch("a", ["a"]))
        """
    )
    child = subprocess.run([sys.executable, "-c", script], capture_output=True, text=True, timeout=60)
    assert child.returncode == 0, child.stderr
    assert child.stdout.splitlines() == ["native_runtime InternalFault ('capacity overflow',)"] * 2 + ["[0]"]
    assert "capacity overflow" in child.stderr


QUERY_ERRORS = [
    ("int", 5, TypeError, mismatch("int", "str")),
    ("None", None, TypeError, "'None' is not an instance of 'str'"),
    ("list", ["a"], TypeError, mismatch("list", "str")),
]


@pytest.mark.parametrize("batch", BATCHES, ids=name_of)
@pytest.mark.parametrize("query, error, message", [r[1:] for r in QUERY_ERRORS], ids=[r[0] for r in QUERY_ERRORS])
def test_refused_query_is_reported_before_candidates(batch, query, error, message):
    with pytest.raises(error) as caught:
        batch(query, "not candidates")
    assert str(caught.value) == message
    assert caught.value.__notes__ == ["while processing 'query'"]


@pytest.mark.parametrize("batch", BATCHES, ids=name_of)
def test_lone_surrogate_query(batch):
    with pytest.raises(UnicodeEncodeError) as caught:
        batch("\udfff", ["a"])
    assert caught.value.__notes__ == ["while processing 'query'"]


@pytest.mark.parametrize("batch", BATCHES, ids=name_of)
def test_case_insensitive_must_be_a_bool(batch):
    with pytest.raises(TypeError) as caught:
        batch("a", ["a"], case_insensitive=1)
    assert str(caught.value) == mismatch("int", "bool")
    assert caught.value.__notes__ == ["while processing 'case_insensitive'"]


def test_prefix_scale_of_the_wrong_kind():
    with pytest.raises(TypeError) as caught:
        qm.jaro_winkler_batch("a", ["a"], p="0.1")
    assert caught.value.__notes__ == ["while processing 'p'"]
    assert qm.jaro_winkler_batch("a", ["a"], p=0) == [1.0]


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


def test_results_do_not_share_items_with_candidates():
    candidates = ["a", "b"]
    result = qm.levenshtein_batch("a", candidates)
    result.append(9)
    assert candidates == ["a", "b"] and qm.levenshtein_batch("a", candidates) == [0, 1]


# ---- detaching for many candidates ----------------------------------------------------------------

gil_enabled = getattr(sys, "_is_gil_enabled", lambda: True)()


class CallWatcher:
    """A second thread that counts how often it ran while the main thread was inside a call.

    The switch interval is raised so far that the main thread never has to hand over the
    interpreter: the watcher can run during a call only when the call detaches. The watcher
    yields the interpreter on every round, so a detached call gets it back at once."""

    def __init__(self):
        self.in_call = False
        self.runs_during_call = 0
        self.on_first_run = None
        self._stop = False
        self._ready = threading.Event()
        self._thread = threading.Thread(target=self._run, daemon=True)

    def _run(self):
        self._ready.set()
        while not self._stop:
            if self.in_call:
                self.runs_during_call += 1
                if self.on_first_run is not None:
                    action, self.on_first_run = self.on_first_run, None
                    action()
            time.sleep(0)

    def observe(self, call):
        """Runs `call` and returns its result and how often the watcher ran meanwhile."""
        self.runs_during_call = 0
        self.in_call = True
        result = call()
        self.in_call = False
        return result, self.runs_during_call

    def __enter__(self):
        self._thread.start()
        self._ready.wait()
        return self

    def __exit__(self, *exc):
        self._stop = True
        self._thread.join()


@pytest.fixture
def watcher():
    if not gil_enabled:
        pytest.skip("without a global lock other threads run whether or not a call detaches")
    interval = sys.getswitchinterval()
    sys.setswitchinterval(1000.0)
    try:
        with CallWatcher() as watching:
            yield watching
    finally:
        sys.setswitchinterval(interval)


def suffixed(count):
    """Candidates 'kitten0', 'kitten1', ...: each lies len(str(i)) insertions from 'kitten'."""
    return ["kitten" + str(i) for i in range(count)]


@pytest.fixture(scope="module")
def million():
    return suffixed(1_000_000)


@pytest.mark.parametrize("batch", [qm.levenshtein_batch, qm.damerau_batch], ids=name_of)
def test_many_candidates_let_other_threads_run(watcher, batch, million):
    few = suffixed(RELEASE_THRESHOLD - 1)
    result, runs = watcher.observe(lambda: batch("kitten", few))
    assert runs == 0, "the other thread ran although the call stayed attached"
    assert result == [len(str(i)) for i in range(len(few))]

    result, runs = watcher.observe(lambda: batch("kitten", million))
    assert runs > 0, "the other thread never ran during a detached call"
    assert result == [len(str(i)) for i in range(len(million))]


def test_jaro_winkler_batch_detaches_too(watcher):
    many = ["martha"] * 1_000_000
    result, runs = watcher.observe(lambda: qm.jaro_winkler_batch("marhta", many))
    assert runs > 0
    assert result == [qm.jaro_winkler_similarity("marhta", "martha")] * len(many)


def test_candidates_dropped_by_another_thread_stay_alive(watcher):
    count = 1_000_000
    many = suffixed(count)
    watcher.on_first_run = many.clear  # drops the last references the caller held
    result, runs = watcher.observe(lambda: qm.levenshtein_batch("kitten", many))
    assert runs > 0 and many == []
    assert result == [len(str(i)) for i in range(count)]


@pytest.mark.parametrize("probe", PROBES, ids=name_of)
def test_probes_never_detach(watcher, probe, million):
    result, runs = watcher.observe(lambda: probe(million))
    assert runs == 0
    assert result == expected_intake(probe, million)


# ---- the typing stub --------------------------------------------------------------------------------

STUB = pathlib.Path(__file__).resolve().parent.parent / "extension" / "quillmatch.pyi"


def stub_signatures():
    tree = ast.parse(STUB.read_text(encoding="utf-8"))
    signatures = {}
    for node in tree.body:
        if isinstance(node, ast.FunctionDef):
            arguments = node.args
            assert not arguments.posonlyargs and not arguments.kwonlyargs and not arguments.vararg
            defaults = [None] * (len(arguments.args) - len(arguments.defaults)) + arguments.defaults
            signatures[node.name] = "(" + ", ".join(
                a.arg if d is None else f"{a.arg}={ast.unparse(d)}" for a, d in zip(arguments.args, defaults)
            ) + ")"
    return signatures


def test_typing_stub_matches_every_function():
    signatures = stub_signatures()
    assert list(signatures) == qm.__all__
    for name, signature in signatures.items():
        assert getattr(qm, name).__text_signature__ == signature, name
        assert str(inspect.signature(getattr(qm, name))) == signature, name


def test_typing_stub_annotations():
    tree = ast.parse(STUB.read_text(encoding="utf-8"))
    returns = {n.name: ast.unparse(n.returns) for n in tree.body if isinstance(n, ast.FunctionDef)}
    assert returns == {
        "levenshtein_bp": "int",
        "damerau_bp": "int",
        "jaro_winkler_similarity": "float",
        "levenshtein_batch": "list[int]",
        "damerau_batch": "list[int]",
        "jaro_winkler_batch": "list[float]",
        "_ingest_owned": "int",
        "_ingest_borrow": "int",
        "_ingest_borrow_and_deref": "int",
    }
    annotations = {
        (n.name, a.arg): ast.unparse(a.annotation)
        for n in tree.body
        if isinstance(n, ast.FunctionDef)
        for a in n.args.args
    }
    assert annotations[("levenshtein_bp", "max_len")] == "int | None"
    assert annotations[("jaro_winkler_similarity", "score_cutoff")] == "float | None"
    assert annotations[("jaro_winkler_batch", "p")] == "float | None"
    assert {v for (f, a), v in annotations.items() if a == "candidates"} == {"Sequence[str]"}
    assert {v for (f, a), v in annotations.items() if a == "case_insensitive"} == {"bool | None"}
