"""Any input is either answered correctly or refused with a documented exception, and the
interpreter stays intact.

Hypothesis calls the nine functions with arbitrary objects in every argument position, by
position and by keyword: wrong types, None, huge and negative integers, NaN and infinities, lone
surrogates, str subclasses, numpy strings and booleans, objects whose __index__, __float__ or
__bool__ raise, and sequences that raise in __len__, __iter__ or __next__. A plain model of the
argument rules, written here, says for each call whether it must succeed; when it must, the
result is compared with the plain references, and when it must not, the exception has to be one
of those the module documents (TypeError, OverflowError, UnicodeEncodeError, ValueError) or the
one the caller's own object raised. After every call a normal call still works.

A further test empties and refills a list of 10000 candidates from another thread while a batch
scores it detached from the interpreter: the batch holds its own references, so it answers for
the list as it was taken in, and the strings it reads are never freed under it."""

import inspect
import operator
import struct
import sys
import threading
import time
from fractions import Fraction

import pytest
from hypothesis import HealthCheck, event, given, settings
from hypothesis import strategies as st

import quillmatch as qm
import reference
from facts import RELEASE_THRESHOLD

try:
    import numpy
except ImportError:  # the tests run without numpy too, with fewer kinds of objects
    numpy = None

SIZE_MAX = 2 ** (8 * struct.calcsize("P")) - 1
DOCUMENTED = (TypeError, OverflowError, UnicodeEncodeError, ValueError)


class UserError(Exception):
    """Raised by the caller's own objects; the module must let it through unchanged."""


# ---- the caller's own objects -------------------------------------------------------------------


class Index:
    def __init__(self, value):
        self.value = value

    def __index__(self):
        return self.value

    def __repr__(self):
        return f"Index({self.value!r})"


class RaisingIndex:
    def __index__(self):
        raise UserError("__index__")


class RaisingFloat:
    def __float__(self):
        raise UserError("__float__")


class NotAFloat:
    def __float__(self):
        return "0.1"


class Text(str):
    pass


class Candidates:
    """A sequence (it has __getitem__) whose length can fail or lie, and whose iteration can fail
    at the start or after some items."""

    def __init__(self, items, *, length="true", iteration="works", fail_at=0):
        self.items, self.length, self.iteration, self.fail_at = list(items), length, iteration, fail_at

    def __len__(self):
        if self.length == "raises":
            raise UserError("__len__")
        return {"true": len(self.items), "zero": 0, "large": 10**6}[self.length]

    def __getitem__(self, index):
        return self.items[index]

    def __iter__(self):
        if self.iteration == "__iter__ raises":
            raise UserError("__iter__")
        return self._each()

    def _each(self):
        for position, item in enumerate(self.items):
            if self.iteration == "__next__ raises" and position == self.fail_at:
                raise UserError("__next__")
            yield item

    def __repr__(self):
        return f"Candidates({self.items!r}, length={self.length!r}, iteration={self.iteration!r})"


def raise_user_error(*_):
    raise UserError("__bool__")


def fake_numpy_bool(truth):
    """An object that the boolean conversion takes for a numpy boolean: its truth slot gives
    `truth`, raises (truth is an exception) or is missing (truth is None)."""
    namespace = {"__module__": "numpy", "__repr__": lambda self: f"fake numpy bool_ {truth!r}"}
    if isinstance(truth, BaseException):
        namespace["__bool__"] = raise_user_error
    elif truth is not None:
        namespace["__bool__"] = lambda self: truth
    return type("bool_", (), namespace)()


# ---- the model of the argument rules ---------------------------------------------------------------


class Refused(Exception):
    """The call must fail, with one of `allowed`."""

    def __init__(self, *allowed):
        super().__init__(allowed)
        self.allowed = allowed


def text_of(value):
    if not isinstance(value, str):
        raise Refused(TypeError)
    try:
        value.encode("utf-8")
    except UnicodeEncodeError:
        raise Refused(UnicodeEncodeError) from None
    return str(value)


def unsigned_of(value):
    if value is None:
        return None
    if isinstance(value, int):
        number = int(value)
    elif hasattr(type(value), "__index__"):
        try:
            number = operator.index(value)
        except Exception as error:  # the object's own, or TypeError for a result not an int
            raise Refused(type(error)) from None
    else:
        raise Refused(TypeError)
    if number < 0 or number > SIZE_MAX:
        raise Refused(OverflowError)
    return number


def is_numpy_bool(value):
    return type(value).__module__ == "numpy" and type(value).__name__ in ("bool_", "bool")


def bool_of(value):
    if value is None:
        return None
    if value is True or value is False:
        return value
    if is_numpy_bool(value):
        truth = getattr(type(value), "__bool__", None)
        if truth is None:
            raise Refused(TypeError)
        try:
            return bool(truth(value))
        except Exception as error:
            raise Refused(type(error)) from None
    raise Refused(TypeError)


def float_of(value):
    """PyFloat_AsDouble: a float as it is, else __float__ (which must give a float), else
    __index__; nothing else, not even a str."""
    if value is None:
        return None
    if isinstance(value, float):
        return float(value)
    if isinstance(value, str):  # str has no float slot; neither has numpy's str_ (a str)
        raise Refused(TypeError)
    kind = type(value)
    try:
        if hasattr(kind, "__float__"):
            result = kind.__float__(value)
            if not isinstance(result, float):
                raise Refused(TypeError)
            return float(result)
        if hasattr(kind, "__index__"):
            return float(operator.index(value))
    except Refused:
        raise
    except Exception as error:  # the object's own (numpy's str_ raises ValueError), or OverflowError
        raise Refused(type(error)) from None
    raise Refused(TypeError)


def candidates_of(value):
    if isinstance(value, str):
        raise Refused(TypeError)
    is_sequence = isinstance(value, (list, tuple, Candidates, bytes, range)) or (
        numpy is not None and isinstance(value, numpy.ndarray)
    )
    if not is_sequence:
        raise Refused(TypeError)
    # Item by item, as the module takes them; the length is only a hint and is not asked here.
    taken = []
    try:
        for item in value:
            taken.append(text_of(item))
    except UserError:
        raise Refused(UserError) from None
    return taken


def fold(text, case_insensitive):
    return text.lower() if case_insensitive else text


def distance_of(metric, str_1, str_2, max_len, case_insensitive, score_cutoff):
    text_1, text_2 = fold(str_1, case_insensitive), fold(str_2, case_insensitive)
    if reference.expected_length_error(text_1, text_2, max_len) is not None:
        raise Refused(ValueError)
    return reference.capped(metric(text_1, text_2), score_cutoff)


def valid_prefix_scale(p):
    return 0.0 <= (0.1 if p is None else p) <= 0.25


def similarity_of(str_1, str_2, p, max_len, case_insensitive, score_cutoff):
    if not valid_prefix_scale(p):
        raise Refused(ValueError)
    text_1, text_2 = fold(str_1, case_insensitive), fold(str_2, case_insensitive)
    if reference.expected_length_error(text_1, text_2, max_len) is not None:
        raise Refused(ValueError)
    score = reference.jaro_winkler(text_1, text_2, 0.1 if p is None else p)
    if not text_1 or not text_2:
        return score
    return reference.floored(score, score_cutoff)


def distance_batch_of(metric, query, candidates, case_insensitive):
    return [distance_of(metric, query, candidate, None, case_insensitive, None) for candidate in candidates]


def similarity_batch_of(query, candidates, p, case_insensitive):
    if not valid_prefix_scale(p):
        raise Refused(ValueError)
    return [similarity_of(query, candidate, p, None, case_insensitive, None) for candidate in candidates]


# Per function: the conversion of each parameter, in order, and what the converted values give.
MODEL = {
    qm.levenshtein_bp: ((text_of, text_of, unsigned_of, bool_of, unsigned_of),
                        lambda *a: distance_of(reference.levenshtein, *a)),
    qm.damerau_bp: ((text_of, text_of, unsigned_of, bool_of, unsigned_of),
                    lambda *a: distance_of(reference.optimal_string_alignment, *a)),
    qm.jaro_winkler_similarity: ((text_of, text_of, float_of, unsigned_of, bool_of, float_of), similarity_of),
    qm.levenshtein_batch: ((text_of, candidates_of, bool_of),
                           lambda *a: distance_batch_of(reference.levenshtein, *a)),
    qm.damerau_batch: ((text_of, candidates_of, bool_of),
                       lambda *a: distance_batch_of(reference.optimal_string_alignment, *a)),
    qm.jaro_winkler_batch: ((text_of, candidates_of, float_of, bool_of), similarity_batch_of),
    qm._ingest_owned: ((candidates_of,), len),
    qm._ingest_borrow: ((candidates_of,), len),
    qm._ingest_borrow_and_deref: ((candidates_of,), lambda texts: sum(len(t.encode("utf-8")) for t in texts)),
}


def expected_outcome(function, args, kwargs):
    """The result the call must give, or Refused with the exceptions it may raise."""
    try:
        bound = inspect.signature(function).bind(*args, **kwargs)
    except TypeError:
        raise Refused(TypeError) from None
    conversions, compute = MODEL[function]
    # In parameter order: the first refusal is the call's. A parameter left out is None.
    names = inspect.signature(function).parameters
    values = [convert(bound.arguments.get(name)) for name, convert in zip(names, conversions)]
    return compute(*values)


# ---- strategies -------------------------------------------------------------------------------------

SAFE_ALPHABET = "".join(sorted(set("".join(reference.ALPHABETS.values()) + reference.CASED)))
SURROGATES = ["\ud800", "a\udfffb", "\udc80" * 3]

plain_texts = st.text(alphabet=SAFE_ALPHABET, max_size=24)
texts = st.one_of(
    plain_texts,
    plain_texts,
    plain_texts,
    plain_texts.map(Text),
    st.sampled_from(SURROGATES),
    st.sampled_from(SURROGATES).map(Text),
    *([plain_texts.map(numpy.str_)] if numpy is not None else []),
)
huge_ints = st.sampled_from([-1, -(2**63), 2**32 - 1, 2**32, 2**63, SIZE_MAX, SIZE_MAX + 1, 2**64, 2**200, -(2**200)])
special_floats = st.sampled_from([float("nan"), float("inf"), float("-inf"), -0.0, 0.25, 0.2500001, 1e308, 5e-324])
numpy_bools = [st.sampled_from([numpy.True_, numpy.False_])] if numpy is not None else []
user_objects = st.one_of(
    st.builds(RaisingIndex),
    st.builds(RaisingFloat),
    st.builds(NotAFloat),
    st.integers(-3, 70).map(Index),
    st.sampled_from(["x", 1.5, None]).map(Index),
    st.sampled_from([True, False, None, UserError()]).map(fake_numpy_bool),
)


def candidate_containers(items):
    return st.one_of(
        st.lists(items, max_size=6),
        st.lists(items, max_size=6).map(tuple),
        st.builds(
            Candidates,
            st.lists(items, max_size=6),
            length=st.sampled_from(["true", "zero", "large", "raises"]),
            iteration=st.sampled_from(["works", "__iter__ raises", "__next__ raises"]),
            fail_at=st.integers(0, 3),
        ),
        *([st.lists(plain_texts, max_size=4).map(lambda xs: numpy.array(xs, dtype=str))] if numpy is not None else []),
    )


anything = st.deferred(
    lambda: st.one_of(
        st.none(),
        st.booleans(),
        st.integers(-(2**70), 2**70),
        huge_ints,
        st.floats(allow_nan=True, allow_infinity=True),
        special_floats,
        texts,
        st.binary(max_size=8),
        st.sampled_from([object(), 1j, Fraction(1, 3), range(3), {"a": "b"}, {"a"}, frozenset(), Ellipsis, str, print]),
        st.builds(lambda: (t for t in ["a generator"])),
        user_objects,
        *numpy_bools,
        candidate_containers(st.one_of(texts, st.integers(), st.none())),
    )
)

# Mostly values of the right kind, so that calls get past the conversions and the results are
# checked too; now and then anything at all.
LIKELY = {
    "text": texts,
    "unsigned": st.one_of(st.none(), st.integers(0, 40), st.booleans(), huge_ints, st.integers(0, 40).map(Index)),
    "bool": st.one_of(st.none(), st.booleans(), *numpy_bools),
    "p": st.one_of(st.none(), st.floats(0.0, 0.25), st.integers(0, 1), special_floats),
    "cutoff": st.one_of(st.none(), st.floats(-0.5, 1.5), special_floats, st.integers(0, 1)),
    "candidates": candidate_containers(texts),
}
KIND = {
    "str_1": "text", "str_2": "text", "query": "text", "max_len": "unsigned", "case_insensitive": "bool",
    "candidates": "candidates", "p": "p",
}


def kind_of(function, name):
    if name == "score_cutoff":
        return "cutoff" if function is qm.jaro_winkler_similarity else "unsigned"
    return KIND[name]


def argument(function, name):
    return st.integers(0, 9).flatmap(lambda roll: LIKELY[kind_of(function, name)] if roll < 8 else anything)


@st.composite
def calls(draw, function):
    """Arguments by position, by keyword or both, in well-formed shapes and in any shape."""
    names = list(inspect.signature(function).parameters)
    required = 1 if function in (qm._ingest_owned, qm._ingest_borrow, qm._ingest_borrow_and_deref) else 2
    shape = draw(st.sampled_from(["positional", "keywords", "mixed", "any"]))
    if shape == "any":
        positional = draw(st.integers(0, len(names) + 1))
        keyword_names = draw(st.lists(st.sampled_from(names + ["foo"]), unique=True, max_size=len(names)))
    else:
        optional = names[required:]
        given = draw(st.integers(0, len(optional)))
        if shape == "positional":
            positional, keyword_names = required + given, []
        else:
            positional = required if shape == "mixed" else 0
            keyword_names = draw(st.permutations(names[positional:]))
            keyword_names = [name for name in keyword_names if name in names[:required] or draw(st.booleans())]
    args = [draw(argument(function, names[k]) if k < len(names) else anything) for k in range(positional)]
    kwargs = {name: draw(argument(function, name) if name in names else anything) for name in keyword_names}
    return args, kwargs


# ---- the property -------------------------------------------------------------------------------------


def same_result(got, expected):
    if isinstance(expected, list):
        return isinstance(got, list) and len(got) == len(expected) and all(map(same_result, got, expected))
    return type(got) is type(expected) and got == expected


def assert_intact():
    assert qm.levenshtein_bp("flaw", "lawn") == 2
    assert qm.jaro_winkler_batch("MARTHA", ["MARHTA"]) == [reference.jaro_winkler("MARTHA", "MARHTA")]


ALL = [qm.levenshtein_bp, qm.damerau_bp, qm.jaro_winkler_similarity, qm.levenshtein_batch, qm.damerau_batch,
       qm.jaro_winkler_batch, qm._ingest_owned, qm._ingest_borrow, qm._ingest_borrow_and_deref]


@pytest.mark.parametrize("function", ALL, ids=lambda function: function.__name__)
@settings(max_examples=150, deadline=None, suppress_health_check=[HealthCheck.too_slow])
@given(data=st.data())
def test_any_arguments_give_the_right_result_or_a_documented_exception(function, data):
    args, kwargs = data.draw(calls(function), label="call")
    try:
        expected = expected_outcome(function, args, kwargs)
    except Refused as refused:
        with pytest.raises(refused.allowed) as raised:
            function(*args, **kwargs)
        event(f"refused with {type(raised.value).__name__}")
    else:
        event("answered")
        got = function(*args, **kwargs)
        assert same_result(got, expected), (got, expected)
    assert_intact()


def test_the_model_refuses_what_the_module_refuses_by_kind():
    # The model is what the property above trusts; a few calls where the kind of refusal is
    # known pin it down.
    cases = [
        (qm.levenshtein_bp, ("a",), {}, TypeError),
        (qm.levenshtein_bp, ("a", "b"), {"max_len": -1}, OverflowError),
        (qm.levenshtein_bp, ("a\ud800", "b"), {}, UnicodeEncodeError),
        (qm.levenshtein_bp, ("abcd", "b"), {"max_len": 3}, ValueError),
        (qm.jaro_winkler_similarity, ("a", "b"), {"p": RaisingFloat()}, UserError),
        (qm.jaro_winkler_batch, ("a", Candidates(["a"], iteration="__next__ raises")), {}, UserError),
    ]
    for function, args, kwargs, exception in cases:
        with pytest.raises(Refused) as refused:
            expected_outcome(function, args, kwargs)
        assert refused.value.allowed == (exception,)
        with pytest.raises(exception):
            function(*args, **kwargs)


# ---- a sequence changed while a batch scores it detached ----------------------------------------------


@pytest.mark.parametrize(
    "batch, pairwise",
    [
        (qm.levenshtein_batch, qm.levenshtein_bp),
        (qm.damerau_batch, qm.damerau_bp),
        (qm.jaro_winkler_batch, qm.jaro_winkler_similarity),
    ],
    ids=["levenshtein_batch", "damerau_batch", "jaro_winkler_batch"],
)
def test_a_list_emptied_and_refilled_meanwhile_does_not_change_a_detached_batch(batch, pairwise):
    query = "kandidát 4711"
    count = RELEASE_THRESHOLD + 10

    def originals():
        # Fresh string objects that only the list holds: if the batch did not hold references
        # of its own, emptying the list would free them while they are read.
        return [f"kandidát {i}" + "ж" * (i % 3) for i in range(count)]

    replacement = [f"other {i}" for i in range(count)]
    # A batch takes the list in while attached, in one go, so it sees one whole state of it:
    # the original texts or the replacement.
    possible = [[pairwise(query, text) for text in originals()], [pairwise(query, text) for text in replacement]]
    candidates = originals()
    stop = threading.Event()
    changes = [0]

    def change_meanwhile():
        while not stop.is_set():
            # Each assignment is one step, whole (under the interpreter's lock, or without one
            # under the list's critical section), and frees the strings the list held before.
            candidates[:] = replacement
            changes[0] += 1
            candidates[:] = originals()
            changes[0] += 1

    changer = threading.Thread(target=change_meanwhile)
    changer.start()
    try:
        calls = overlapping = 0
        # Until the list was changed during some calls, which can only happen while they score
        # detached: the conversion runs attached and in one go.
        give_up = time.monotonic() + 10
        while (overlapping < 3 or calls < 10) and time.monotonic() < give_up:
            before = changes[0]
            result = batch(query, candidates)
            calls += 1
            overlapping += changes[0] != before
            assert result in possible, result[:5]
        assert overlapping >= 3
    finally:
        stop.set()
        changer.join()
    assert_intact()
