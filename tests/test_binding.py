"""Argument binding and conversion, shared by all nine functions: every binding message, every
conversion and its failures, the argument note, and the ValueError of a MatchError."""

import fractions
import sys

import pytest

import quillmatch as qm

# name: (parameters in signature order, required count, valid values of the required ones)
SPECS = {
    "levenshtein_bp": (["str_1", "str_2", "max_len", "case_insensitive", "score_cutoff"], 2, ("a", "b")),
    "damerau_bp": (["str_1", "str_2", "max_len", "case_insensitive", "score_cutoff"], 2, ("a", "b")),
    "jaro_winkler_similarity": (
        ["str_1", "str_2", "p", "max_len", "case_insensitive", "score_cutoff"],
        2,
        ("a", "b"),
    ),
    "levenshtein_batch": (["query", "candidates", "case_insensitive"], 2, ("a", ["b"])),
    "damerau_batch": (["query", "candidates", "case_insensitive"], 2, ("a", ["b"])),
    "jaro_winkler_batch": (["query", "candidates", "p", "case_insensitive"], 2, ("a", ["b"])),
    "_ingest_owned": (["candidates"], 1, (["b"],)),
    "_ingest_borrow": (["candidates"], 1, (["b"],)),
    "_ingest_borrow_and_deref": (["candidates"], 1, (["b"],)),
}
ALL = list(SPECS)
SCORING = [name for name, (_, required, _) in SPECS.items() if required == 2]
PAIRWISE = ["levenshtein_bp", "damerau_bp", "jaro_winkler_similarity"]
DISTANCES = ["levenshtein_bp", "damerau_bp"]

# The largest value of the platform's size type: 2**32 - 1 on 32-bit targets, 2**64 - 1 on 64-bit.
SIZE_MAX = 2 * sys.maxsize + 1
OUT_OF_RANGE = "out of range integral type conversion attempted"


def note_of(name):
    return f"while processing '{name}'"


def call(name, *args, **kwargs):
    return getattr(qm, name)(*args, **kwargs)


def raised(function, *args, **kwargs):
    with pytest.raises(BaseException) as caught:
        function(*args, **kwargs)
    return caught.value


def assert_binding_error(error, message):
    assert type(error) is TypeError
    assert str(error) == message
    assert not hasattr(error, "__notes__")


# ---- binding -----------------------------------------------------------------------------------


@pytest.mark.parametrize("name", ALL)
def test_too_many_positional_arguments(name):
    params, required, _ = SPECS[name]
    given = len(params) + 1
    if required == len(params):
        expected = f"{name}() takes {len(params)} positional arguments but {given} were given"
    else:
        expected = f"{name}() takes from {required} to {len(params)} positional arguments but {given} were given"
    assert_binding_error(raised(getattr(qm, name), *range(given)), expected)
    # Counted before any keyword is looked at.
    assert_binding_error(raised(getattr(qm, name), *range(given), no_such_keyword=1), expected)


def test_ingest_probe_message_stays_plural_for_one_parameter():
    assert_binding_error(
        raised(qm._ingest_owned, [], []), "_ingest_owned() takes 1 positional arguments but 2 were given"
    )


@pytest.mark.parametrize("name", ALL)
def test_missing_every_required_argument(name):
    params, required, _ = SPECS[name]
    if required == 1:
        expected = f"{name}() missing 1 required positional argument: '{params[0]}'"
    else:
        expected = f"{name}() missing 2 required positional arguments: '{params[0]}' and '{params[1]}'"
    assert_binding_error(raised(getattr(qm, name)), expected)


@pytest.mark.parametrize("name", SCORING)
def test_missing_the_second_argument(name):
    params, _, valid = SPECS[name]
    expected = f"{name}() missing 1 required positional argument: '{params[1]}'"
    assert_binding_error(raised(getattr(qm, name), valid[0]), expected)
    # Optional arguments given by keyword do not fill a required slot.
    assert_binding_error(raised(getattr(qm, name), valid[0], **{params[-1]: None}), expected)


@pytest.mark.parametrize("name", SCORING)
def test_missing_only_the_first_argument_given_the_second_by_keyword(name):
    params, _, valid = SPECS[name]
    expected = f"{name}() missing 1 required positional argument: '{params[0]}'"
    assert_binding_error(raised(getattr(qm, name), **{params[1]: valid[1]}), expected)


@pytest.mark.parametrize("name", ALL)
@pytest.mark.parametrize("keyword", ["foo", "Str_1", "str_1 ", "max_len_", "", "\u00e9", "\ud800"],
                         ids=["foo", "other-case", "trailing-space", "longer", "empty", "non-ascii", "surrogate"])
def test_unexpected_keyword(name, keyword):
    _, _, valid = SPECS[name]
    expected = f"{name}() got an unexpected keyword argument '{keyword}'"
    assert_binding_error(raised(getattr(qm, name), *valid, **{keyword: 1}), expected)
    # An unknown keyword is reported before missing required arguments.
    assert_binding_error(raised(getattr(qm, name), **{keyword: 1}), expected)


@pytest.mark.parametrize("name", ALL)
def test_keyword_for_a_slot_filled_by_position(name):
    params, _, valid = SPECS[name]
    expected = f"{name}() got multiple values for argument '{params[0]}'"
    assert_binding_error(raised(getattr(qm, name), *valid, **{params[0]: valid[0]}), expected)


@pytest.mark.parametrize("name", SCORING)
def test_the_first_failing_keyword_ends_binding(name):
    params, _, valid = SPECS[name]
    function = getattr(qm, name)
    assert_binding_error(
        raised(function, *valid, **{"foo": 1, params[0]: valid[0]}),
        f"{name}() got an unexpected keyword argument 'foo'",
    )
    assert_binding_error(
        raised(function, *valid, **{params[0]: valid[0], "foo": 1}),
        f"{name}() got multiple values for argument '{params[0]}'",
    )


@pytest.mark.parametrize("name", ALL)
def test_every_parameter_can_be_given_by_keyword_in_any_order(name):
    params, required, valid = SPECS[name]
    by_position = call(name, *valid)
    keywords = dict(zip(params, valid))
    assert call(name, **dict(reversed(list(keywords.items())))) == by_position
    assert call(name, *valid[:1], **dict(list(keywords.items())[1:])) == by_position
    # Every optional parameter left out, given as None by keyword and by position are the same.
    optional_none = {param: None for param in params[required:]}
    assert call(name, *valid, **optional_none) == by_position
    assert call(name, *valid, *optional_none.values()) == by_position


def test_keyword_names_compare_by_text_also_for_str_subclasses():
    class Name(str):
        pass

    assert qm.levenshtein_bp(**{Name("str_1"): "flaw", Name("str_2"): "lawn"}) == 2


def test_flaw_and_lawn():
    result = qm.levenshtein_bp("flaw", "lawn")
    assert type(result) is int and result == 2
    assert qm.levenshtein_bp(str_2="lawn", str_1="flaw") == 2


# ---- text ------------------------------------------------------------------------------------------


class Outer:
    class Inner:
        pass


class Text(str):
    pass


TEXT_MISMATCHES = [
    (1, "'int' object is not an instance of 'str'"),
    (None, "'None' is not an instance of 'str'"),
    (b"ab", "'bytes' object is not an instance of 'str'"),
    (["a"], "'list' object is not an instance of 'str'"),
    (Outer.Inner(), "'Outer.Inner' object is not an instance of 'str'"),
]


@pytest.mark.parametrize("name", PAIRWISE)
@pytest.mark.parametrize("position", [0, 1], ids=["str_1", "str_2"])
@pytest.mark.parametrize("value, message", TEXT_MISMATCHES, ids=["int", "None", "bytes", "list", "qualname"])
def test_text_of_the_wrong_type(name, position, value, message):
    args = ["a", "b"]
    args[position] = value
    error = raised(getattr(qm, name), *args)
    assert type(error) is TypeError
    assert str(error) == message
    assert error.__notes__ == [note_of(f"str_{position + 1}")]


@pytest.mark.parametrize("name", PAIRWISE)
@pytest.mark.parametrize("position", [0, 1], ids=["str_1", "str_2"])
def test_text_without_a_utf8_form(name, position):
    args = ["a", "b"]
    args[position] = "ab\ud800"
    error = raised(getattr(qm, name), *args)
    assert type(error) is UnicodeEncodeError
    assert error.__notes__ == [note_of(f"str_{position + 1}")]


@pytest.mark.parametrize("name", DISTANCES)
def test_str_subclasses_are_texts(name):
    assert call(name, Text("flaw"), Text("lawn")) == call(name, "flaw", "lawn") == 2


# ---- conversion order ----------------------------------------------------------------------------


@pytest.mark.parametrize("name", PAIRWISE)
@pytest.mark.parametrize(
    "kwargs, reported",
    [
        (dict(str_1=1, str_2=2), "str_1"),
        (dict(str_1=1, str_2="b", max_len=-1), "str_1"),
        (dict(str_1="a", str_2=2, max_len=-1), "str_2"),
        (dict(str_1="a", str_2="b", max_len=-1, case_insensitive=1), "max_len"),
        (dict(str_1="a", str_2="\ud800", case_insensitive=1), "str_2"),
    ],
    ids=["both-texts", "str_1-first", "str_2-before-options", "max_len-before-flag", "surrogate-before-flag"],
)
def test_only_the_first_failing_argument_is_reported(name, kwargs, reported):
    assert raised(getattr(qm, name), **kwargs).__notes__ == [note_of(reported)]


@pytest.mark.parametrize("name", DISTANCES)
def test_distance_options_convert_in_parameter_order(name):
    error = raised(getattr(qm, name), "a", "b", case_insensitive=1, score_cutoff=-1)
    assert error.__notes__ == [note_of("case_insensitive")]


def test_similarity_options_convert_in_parameter_order():
    error = raised(qm.jaro_winkler_similarity, "a", "b", p="x", max_len=-1, case_insensitive=1, score_cutoff="x")
    assert error.__notes__ == [note_of("p")]
    error = raised(qm.jaro_winkler_similarity, "a", "b", max_len=-1, case_insensitive=1, score_cutoff="x")
    assert error.__notes__ == [note_of("max_len")]
    error = raised(qm.jaro_winkler_similarity, "a", "b", case_insensitive=1, score_cutoff="x")
    assert error.__notes__ == [note_of("case_insensitive")]


# ---- unsigned --------------------------------------------------------------------------------------


class Index:
    def __init__(self, value):
        self.value = value

    def __index__(self):
        return self.value


class IntWithOtherIndex(int):
    def __index__(self):
        return 0


def input_too_long(which, length, limit):
    return f'InputTooLong {{ which: "{which}", len: {length}, limit: {limit} }}'


@pytest.mark.parametrize("name", PAIRWISE)
@pytest.mark.parametrize(
    "max_len, limit",
    [(True, 1), (False, 0), (1, 1), (Index(1), 1), (IntWithOtherIndex(1), 1)],
    ids=["True", "False", "int", "__index__", "int-subclass-read-directly"],
)
def test_max_len_accepts_integers(name, max_len, limit):
    error = raised(getattr(qm, name), "ab", "a", max_len=max_len)
    assert type(error) is ValueError
    assert error.args == (input_too_long("str_1", 2, limit),)


@pytest.mark.parametrize("name", DISTANCES)
@pytest.mark.parametrize("cutoff, expected", [(True, 2), (False, 1), (Index(1), 2), (None, 3)],
                         ids=["True", "False", "__index__", "None"])
def test_score_cutoff_accepts_integers(name, cutoff, expected):
    assert call(name, "abc", "xyz", score_cutoff=cutoff) == expected


def raise_value_error():
    raise ValueError("from __index__")


class RaisingIndex:
    def __index__(self):
        try:
            raise_value_error()
        except ValueError as cause:
            raise LookupError("index failed") from cause


UNSIGNED_FAILURES = [
    (-1, OverflowError, None),
    (-(2**70), OverflowError, None),
    (2**64, OverflowError, None),
    (1.5, TypeError, None),
    ("3", TypeError, None),
    (Index(-1), OverflowError, None),
    (Index("3"), TypeError, None),
    (RaisingIndex(), LookupError, "index failed"),
]
UNSIGNED_IDS = ["-1", "-2**70", "2**64", "float", "str", "__index__-negative", "__index__-non-int", "__index__-raises"]


@pytest.mark.parametrize("name, param", [(n, "max_len") for n in PAIRWISE] + [(n, "score_cutoff") for n in DISTANCES])
@pytest.mark.parametrize("value, exception, message", UNSIGNED_FAILURES, ids=UNSIGNED_IDS)
def test_unsigned_failures_keep_their_exception_and_gain_the_note(name, param, value, exception, message):
    error = raised(getattr(qm, name), "a", "b", **{param: value})
    assert type(error) is exception
    if message is not None:
        assert str(error) == message
    assert str(error) != OUT_OF_RANGE
    assert error.__notes__ == [note_of(param)]


def test_an_index_failure_keeps_its_cause():
    error = raised(qm.levenshtein_bp, "a", "b", max_len=RaisingIndex())
    assert type(error.__cause__) is ValueError and str(error.__cause__) == "from __index__"


@pytest.mark.parametrize("name", DISTANCES)
def test_the_largest_size_is_accepted(name):
    assert call(name, "a", "b", max_len=SIZE_MAX, score_cutoff=SIZE_MAX) == 1


@pytest.mark.parametrize("name", DISTANCES)
@pytest.mark.parametrize("param", ["max_len", "score_cutoff"])
def test_one_past_the_largest_size(name, param):
    error = raised(getattr(qm, name), "a", "b", **{param: SIZE_MAX + 1})
    assert type(error) is OverflowError
    assert error.__notes__ == [note_of(param)]
    if SIZE_MAX + 1 < 2**64:
        # Fits the 64 bits that the interpreter converts to, but not the size type.
        assert error.args == (OUT_OF_RANGE,)
    else:
        assert str(error) != OUT_OF_RANGE


@pytest.mark.parametrize("name", DISTANCES)
def test_two_to_the_32(name):
    if sys.maxsize < 2**32:
        error = raised(getattr(qm, name), "a", "b", max_len=2**32)
        assert type(error) is OverflowError
        assert error.args == (OUT_OF_RANGE,)
        assert error.__notes__ == [note_of("max_len")]
    else:
        assert call(name, "a", "b", max_len=2**32) == 1


# ---- boolean --------------------------------------------------------------------------------------


def fake_numpy_type(type_name, module="numpy", **namespace):
    return type(type_name, (), {"__module__": module, **namespace})


def real_numpy():
    """numpy itself, or a skip where it is absent or its C extension cannot load (Debian builds
    it for the interpreter with a global lock only): the types above stand in for it then."""
    return pytest.importorskip("numpy", exc_type=ImportError, reason="numpy cannot be imported here")


@pytest.mark.parametrize("name", PAIRWISE)
def test_case_insensitive_true_false_and_none(name):
    folded = call(name, "ABC", "abc", case_insensitive=True)
    exact = call(name, "ABC", "abc", case_insensitive=False)
    assert folded != exact
    assert call(name, "ABC", "abc", case_insensitive=None) == exact == call(name, "ABC", "abc")


@pytest.mark.parametrize("name", PAIRWISE)
def test_numpy_booleans_are_booleans(name):
    numpy = real_numpy()
    assert call(name, "ABC", "abc", case_insensitive=numpy.True_) == call(name, "ABC", "abc", case_insensitive=True)
    assert call(name, "ABC", "abc", case_insensitive=numpy.False_) == call(name, "ABC", "abc", case_insensitive=False)
    assert call(name, "ABC", "abc", case_insensitive=numpy.bool_(True)) == call(name, "ABC", "abc", case_insensitive=True)


@pytest.mark.parametrize("name", PAIRWISE)
@pytest.mark.parametrize(
    "value, message",
    [
        (1, "'int' object is not an instance of 'bool'"),
        (0, "'int' object is not an instance of 'bool'"),
        ("yes", "'str' object is not an instance of 'bool'"),
        (1.0, "'float' object is not an instance of 'bool'"),
        (fake_numpy_type("bool_", module="numpy.core")(), "'bool_' object is not an instance of 'bool'"),
        (fake_numpy_type("boolean")(), "'boolean' object is not an instance of 'bool'"),
        (fake_numpy_type("bool_")(), "object of type '<class 'numpy.bool_'>' does not define a '__bool__' conversion"),
        (fake_numpy_type("bool")(), "object of type '<class 'numpy.bool'>' does not define a '__bool__' conversion"),
        (fake_numpy_type("bool_", __bool__=lambda self: 2)(), None),
    ],
    ids=["int-1", "int-0", "str", "float", "other-module", "other-name", "bool_-without-truth",
         "bool-without-truth", "truth-not-a-bool"],
)
def test_booleans_of_the_wrong_kind(name, value, message):
    error = raised(getattr(qm, name), "a", "b", case_insensitive=value)
    assert type(error) is TypeError
    if message is not None:
        assert str(error) == message
    assert error.__notes__ == [note_of("case_insensitive")]


@pytest.mark.parametrize("name", PAIRWISE)
def test_numpy_integers_are_not_booleans(name):
    numpy = real_numpy()
    error = raised(getattr(qm, name), "a", "b", case_insensitive=numpy.int64(1))
    assert type(error) is TypeError
    assert str(error) == "'int64' object is not an instance of 'bool'"


@pytest.mark.parametrize("name", PAIRWISE)
@pytest.mark.parametrize("truth", [True, False])
def test_a_numpy_named_type_with_a_truth_slot_is_asked(name, truth):
    value = fake_numpy_type("bool_", __bool__=lambda self: truth)()
    assert call(name, "ABC", "abc", case_insensitive=value) == call(name, "ABC", "abc", case_insensitive=truth)


@pytest.mark.parametrize("name", PAIRWISE)
def test_an_error_from_the_truth_slot_is_the_error(name):
    def fail(self):
        raise ZeroDivisionError("no truth here")

    error = raised(getattr(qm, name), "a", "b", case_insensitive=fake_numpy_type("bool", __bool__=fail)())
    assert type(error) is ZeroDivisionError
    assert str(error) == "no truth here"
    assert error.__notes__ == [note_of("case_insensitive")]


# ---- float ------------------------------------------------------------------------------------------


class FloatWithOtherFloat(float):
    def __float__(self):
        return 0.2


class HasFloat:
    def __float__(self):
        return 0.0


@pytest.mark.parametrize(
    "p",
    [0, 0.0, False, Index(0), HasFloat(), fractions.Fraction(0), FloatWithOtherFloat(0.0)],
    ids=["int", "float", "bool", "__index__", "__float__", "Fraction", "float-subclass-read-directly"],
)
def test_p_accepts_numbers(p):
    expected = qm.jaro_winkler_similarity("martha", "marhta", p=0.0)
    assert expected != qm.jaro_winkler_similarity("martha", "marhta", p=0.2)
    assert qm.jaro_winkler_similarity("martha", "marhta", p=p) == expected


def test_p_none_is_the_default():
    default = qm.jaro_winkler_similarity("martha", "marhta", p=0.1)
    assert qm.jaro_winkler_similarity("martha", "marhta", p=None) == default
    assert qm.jaro_winkler_similarity("martha", "marhta") == default


@pytest.mark.parametrize("param", ["p", "score_cutoff"])
@pytest.mark.parametrize(
    "value, exception",
    [("0.1", TypeError), (None.__class__, TypeError), (10**400, OverflowError), (Index("x"), TypeError)],
    ids=["str", "type", "huge-int", "__index__-non-int"],
)
def test_float_failures_keep_their_exception_and_gain_the_note(param, value, exception):
    error = raised(qm.jaro_winkler_similarity, "a", "b", **{param: value})
    assert type(error) is exception
    assert error.__notes__ == [note_of(param)]


# ---- core errors ----------------------------------------------------------------------------------


@pytest.mark.parametrize("name", PAIRWISE)
@pytest.mark.parametrize(
    "str_1, str_2, max_len, which, length",
    [("abcd", "ab", 3, "str_1", 4), ("abc", "abcd", 3, "str_2", 4), ("abcd", "abcdefgh", 3, "str_1", 4)],
    ids=["first", "second", "both-names-first"],
)
def test_input_too_long_is_a_value_error_with_the_text_form(name, str_1, str_2, max_len, which, length):
    error = raised(getattr(qm, name), str_1, str_2, max_len=max_len)
    assert type(error) is ValueError
    assert error.args == (input_too_long(which, length, max_len),)
    assert not hasattr(error, "__notes__")


@pytest.mark.parametrize("p, text", [(0.3, "0.3"), (-0.5, "-0.5"), (1, "1.0"), (float("nan"), "NaN")])
def test_invalid_prefix_scale_is_a_value_error_with_the_text_form(p, text):
    error = raised(qm.jaro_winkler_similarity, "a", "b", p=p)
    assert type(error) is ValueError
    assert error.args == (f"InvalidPrefixScale {{ value: {text} }}",)
    assert not hasattr(error, "__notes__")


# ---- the argument note -----------------------------------------------------------------------------


class NoteRefused(Exception):
    def add_note(self, note):
        raise RuntimeError("add_note refused")


class RefusingIndex:
    def __index__(self):
        raise NoteRefused("the original error")


class NoteInterrupted(Exception):
    def add_note(self, note):
        raise KeyboardInterrupt("while adding the note")


class InterruptedIndex:
    def __index__(self):
        raise NoteInterrupted("the original error")


class AlreadyNoted:
    def __index__(self):
        error = KeyError("noted")
        error.add_note("a note of its own")
        raise error


def test_a_failing_add_note_is_discarded():
    error = raised(qm.levenshtein_bp, "a", "b", max_len=RefusingIndex())
    assert type(error) is NoteRefused
    assert error.args == ("the original error",)
    assert not hasattr(error, "__notes__")
    assert error.__context__ is None


def test_an_interrupt_while_adding_the_note_takes_the_errors_place():
    error = raised(qm.levenshtein_bp, "a", "b", max_len=InterruptedIndex())
    assert type(error) is KeyboardInterrupt
    assert error.args == ("while adding the note",)
    assert type(error.__context__) is NoteInterrupted
    assert error.__context__.args == ("the original error",)


def test_the_note_follows_existing_notes():
    error = raised(qm.levenshtein_bp, "a", "b", max_len=AlreadyNoted())
    assert type(error) is KeyError
    assert error.__notes__ == ["a note of its own", note_of("max_len")]


def test_the_note_shows_in_the_traceback():
    import traceback

    error = raised(qm.levenshtein_bp, 1, "b")
    lines = traceback.format_exception(error)
    assert lines[-2:] == ["TypeError: 'int' object is not an instance of 'str'\n", "while processing 'str_1'\n"]


# ---- references ------------------------------------------------------------------------------------


def calls_on_every_path():
    for args, kwargs in [
        (("flaw", "lawn"), {}),
        (("flaw", "lawn"), dict(max_len=10, case_insensitive=True, score_cutoff=Index(1))),
        (("abcd", "ab"), dict(max_len=3)),
        (("a",), {}),
        (("a", "b"), dict(foo=1)),
        (("a", "b"), dict(str_1="a")),
        ((1, "b"), {}),
        (("a", "\ud800"), {}),
        (("a", "b"), dict(max_len=-1)),
        (("a", "b"), dict(max_len=RaisingIndex())),
        (("a", "b"), dict(max_len=RefusingIndex())),
        (("a", "b"), dict(case_insensitive=fake_numpy_type("bool_")())),
    ]:
        for name in DISTANCES:
            try:
                call(name, *args, **kwargs)
            except (TypeError, ValueError, OverflowError, LookupError, NoteRefused):
                pass
    for kwargs in [dict(p=0.2, score_cutoff=0.5), dict(p=0.3), dict(p="x"), dict(score_cutoff=10**400)]:
        try:
            qm.jaro_winkler_similarity("martha", "marhta", **kwargs)
        except (TypeError, ValueError, OverflowError):
            pass


@pytest.mark.refleaks
def test_calls_on_every_path_give_back_what_they_take(refcount_growth):
    assert refcount_growth(calls_on_every_path, repeat=50) < 50


class Text(str):
    """A str subclass: its instances are never compact, so they take the general binding."""


# Pairs for the fast lane of two positional ASCII str: short and long, empty, equal, and each
# against a non-ASCII or subclassed partner that must leave the fast lane.
COMMON_CALL_PAIRS = [
    ("kitten", "sitting"),
    ("", ""),
    ("", "abc"),
    ("abc", ""),
    ("MARTHA", "MARHTA"),
    ("a" * 70 + "xy", "a" * 70 + "yx"),
    ("abcdefghij" * 30, "abcdefghij" * 29 + "abcdefghik"),
    ("caf\u00e9", "cafe"),
    (Text("kitten"), "sitting"),
]


@pytest.mark.parametrize("name", PAIRWISE)
@pytest.mark.parametrize("pair", COMMON_CALL_PAIRS, ids=range(len(COMMON_CALL_PAIRS)))
def test_the_common_call_equals_the_call_through_the_binder(name, pair):
    function = getattr(qm, name)
    str_1, str_2 = pair
    fast = function(str_1, str_2)
    assert type(fast) is type(function(str(str_1), str_2, None))
    assert fast == function(str_1, str_2, None)
    assert fast == function(str_1=str_1, str_2=str_2)
    assert fast == function(str(str_1), str(str_2)) == function(Text(str_1), Text(str_2))
