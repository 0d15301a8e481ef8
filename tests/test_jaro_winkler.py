"""jaro_winkler_similarity: listed scores, exact agreement with a reference, prefix scale, limits, floor."""

import math

import pytest
from hypothesis import given, settings
from hypothesis import strategies as st

import quillmatch
from reference import (
    ALPHABETS,
    ALPHABETS_CASED,
    expected_length_error,
    floored,
    input_too_long,
    invalid_prefix_scale,
    jaro_winkler,
    text_pairs,
)

similarity = quillmatch.jaro_winkler_similarity
properties = settings(max_examples=150, deadline=None)


def expected_score(str_1, str_2, p=None, case_insensitive=None, score_cutoff=None):
    """The reference score for the module's arguments (the floor does not apply to empty texts)."""
    if case_insensitive:
        str_1, str_2 = str_1.lower(), str_2.lower()
    score = jaro_winkler(str_1, str_2, 0.1 if p is None else p)
    if str_1 and str_2:
        score = floored(score, score_cutoff)
    return score


# --- listed values -------------------------------------------------------------------------------

LISTED = [
    pytest.param("", "", {}, 1.0, id="both-empty"),
    pytest.param("", "", {"score_cutoff": 2.0}, 1.0, id="both-empty-ignores-cutoff"),
    pytest.param("", "a", {}, 0.0, id="first-empty"),
    pytest.param("a", "", {}, 0.0, id="second-empty"),
    pytest.param("MARTHA", "MARHTA", {}, 0.961111, id="martha"),
    pytest.param("DWAYNE", "DUANE", {}, 0.840000, id="dwayne"),
    pytest.param("DIXON", "DICKSONX", {}, 0.813333, id="dixon"),
    pytest.param("HEART", "EARTH", {}, 0.866667, id="heart-no-prefix"),
    pytest.param("LISTEN", "SILENT", {}, 0.888889, id="listen-two-transpositions"),
    pytest.param("a", "ab", {}, 0.850000, id="a-ab"),
    pytest.param("ab", "ba", {}, 0.0, id="window-zero"),
    pytest.param("jellyfish", "smellyfish", {}, 0.896296, id="jellyfish"),
    pytest.param("abcdxxxxxx", "abcdyyyyyy", {}, 0.6, id="no-boost-at-or-below-0.7"),
    pytest.param("abcdx", "abcdy", {}, 0.92, id="prefix-default-p"),
    pytest.param("abcdx", "abcdy", {"p": 0.25}, 1.0, id="prefix-p-0.25"),
    pytest.param("MARTHA", "MARHTA", {"p": 0.0}, 0.944444, id="p-zero"),
    pytest.param("MARTHA", "MARHTA", {"p": -0.0}, 0.944444, id="p-negative-zero"),
    pytest.param("MARTHA", "marhta", {"case_insensitive": True}, 0.961111, id="case-folding-on"),
    pytest.param("MARTHA", "marhta", {}, 0.0, id="case-folding-off"),
    pytest.param("MARTHA", "MARHTA", {"score_cutoff": 0.97}, 0.0, id="below-cutoff"),
    pytest.param("MARTHA", "MARTHA", {"score_cutoff": 1.0}, 1.0, id="equal-meets-cutoff-1"),
    pytest.param("MARTHA", "MARHTA", {"score_cutoff": math.nan}, 0.961111, id="nan-cutoff-ignored"),
    pytest.param("the quick brown fox", "the quick brown fax", {}, 0.978947, id="bit-parallel-kernel"),
    pytest.param("abcdefghijklmnopq", "qponmlkjihgfedcba", {}, 0.464986, id="17-against-its-reverse"),
    pytest.param("a" * 65, "a" * 64 + "b", {}, 0.993846, id="general-kernel-65"),
    pytest.param("Müller", "Mueller", {}, 0.804286, id="general-kernel-non-ascii"),
    pytest.param("ÄRGER", "ärger", {"case_insensitive": True}, 1.0, id="non-ascii-folding"),
]


@pytest.mark.parametrize(("str_1", "str_2", "kwargs", "expected"), LISTED)
def test_listed_values(str_1, str_2, kwargs, expected):
    result = similarity(str_1, str_2, **kwargs)
    assert type(result) is float
    assert round(result, 6) == expected
    assert result == expected_score(str_1, str_2, **kwargs)


# --- prefix scale ----------------------------------------------------------------------------------


@pytest.mark.parametrize("p", [0.0, -0.0, 0.1, 0.2, 0.25], ids=["0", "-0", "0.1", "0.2", "0.25"])
def test_prefix_scale_accepted_within_bounds(p):
    assert similarity("MARTHA", "MARHTA", p=p) == jaro_winkler("MARTHA", "MARHTA", p)


REJECTED_PREFIX_SCALES = [
    (0.2500001, "0.2500001"),
    (-0.01, "-0.01"),
    (math.nan, "NaN"),
    (0.3, "0.3"),
    (1.0, "1.0"),
    (math.inf, "inf"),
    (-math.inf, "-inf"),
    (-1e-5, "-1e-5"),
    (-0.0001, "-0.0001"),
    (-0.000015, "-1.5e-5"),
    (1e16, "1e16"),
    (-2.5e20, "-2.5e20"),
    (-0.5, "-0.5"),
]


@pytest.mark.parametrize(("p", "shown"), [pytest.param(p, shown, id=shown) for p, shown in REJECTED_PREFIX_SCALES])
def test_prefix_scale_rejected_with_its_value(p, shown):
    with pytest.raises(ValueError) as raised:
        similarity("abc", "abd", p=p)
    assert raised.type is ValueError
    assert str(raised.value) == f"InvalidPrefixScale {{ value: {shown} }}"


@properties
@given(st.floats().filter(lambda p: not 0.0 <= p <= 0.25))
def test_rejected_prefix_scale_shows_shortest_round_trip_digits(p):
    with pytest.raises(ValueError) as raised:
        similarity("abc", "abd", p=p)
    assert str(raised.value) == invalid_prefix_scale(p)


def test_prefix_scale_checked_before_length():
    with pytest.raises(ValueError) as raised:
        similarity("abc", "abc", p=0.3, max_len=1)
    assert str(raised.value) == invalid_prefix_scale(0.3)


# --- length limit ---------------------------------------------------------------------------------

LENGTH_ERRORS = [
    pytest.param("abcd", "abc", {"max_len": 3}, input_too_long("str_1", 4, 3), id="first-too-long"),
    pytest.param("abc", "abcde", {"max_len": 3}, input_too_long("str_2", 5, 3), id="second-too-long"),
    pytest.param("abcd", "abcde", {"max_len": 3}, input_too_long("str_1", 4, 3), id="both-names-first"),
    pytest.param(
        "\u0130", "i", {"max_len": 1, "case_insensitive": True}, input_too_long("str_1", 2, 1), id="folded-length"
    ),
    pytest.param("é", "\U0001f600ab", {"max_len": 2}, input_too_long("str_2", 3, 2), id="code-points-not-bytes"),
]


@pytest.mark.parametrize(("str_1", "str_2", "kwargs", "message"), LENGTH_ERRORS)
def test_length_errors(str_1, str_2, kwargs, message):
    with pytest.raises(ValueError) as raised:
        similarity(str_1, str_2, **kwargs)
    assert raised.type is ValueError
    assert str(raised.value) == message


# --- properties against the reference ------------------------------------------------------------


@properties
@given(text_pairs())
def test_equals_reference_exactly(pair):
    str_1, str_2 = pair
    result = similarity(str_1, str_2)
    assert type(result) is float
    assert result == jaro_winkler(str_1, str_2)


@settings(max_examples=40, deadline=None)
@given(text_pairs(max_size=400))
def test_long_texts_equal_reference_exactly(pair):
    str_1, str_2 = pair
    assert similarity(str_1, str_2) == jaro_winkler(str_1, str_2)
    assert similarity(str_2, str_1) == jaro_winkler(str_2, str_1)


@properties
@given(text_pairs(max_size=80), st.floats(0.0, 0.25))
def test_any_valid_prefix_scale_equals_reference(pair, p):
    str_1, str_2 = pair
    assert similarity(str_1, str_2, p=p) == jaro_winkler(str_1, str_2, p)


@properties
@given(text_pairs(ALPHABETS_CASED | ALPHABETS, max_size=80))
def test_case_insensitive_equals_score_of_lowered_texts(pair):
    str_1, str_2 = pair
    assert similarity(str_1, str_2, case_insensitive=True) == similarity(str_1.lower(), str_2.lower())
    assert similarity(str_1, str_2, case_insensitive=False) == jaro_winkler(str_1, str_2)


@properties
@given(
    text_pairs(max_size=40),
    st.one_of(st.floats(0.0, 1.0), st.floats(allow_nan=True), st.sampled_from([0.0, 1.0, math.nan])),
)
def test_cutoff_floors_scores_below_it(pair, score_cutoff):
    str_1, str_2 = pair
    result = similarity(str_1, str_2, score_cutoff=score_cutoff)
    assert result == expected_score(str_1, str_2, score_cutoff=score_cutoff)


@properties
@given(text_pairs(max_size=40))
def test_score_equal_to_cutoff_passes_and_one_ulp_above_floors(pair):
    str_1, str_2 = pair
    score = similarity(str_1, str_2)
    assert similarity(str_1, str_2, score_cutoff=score) == score
    if str_1 and str_2:
        assert similarity(str_1, str_2, score_cutoff=math.nextafter(score, 2.0)) == 0.0


@properties
@given(text_pairs(ALPHABETS_CASED | ALPHABETS, max_size=8), st.integers(0, 9), st.booleans())
def test_max_len_counts_folded_code_points_first_text_first(pair, max_len, case_insensitive):
    str_1, str_2 = pair
    folded_1, folded_2 = (str_1.lower(), str_2.lower()) if case_insensitive else (str_1, str_2)
    message = expected_length_error(folded_1, folded_2, max_len)
    if message is None:
        result = similarity(str_1, str_2, max_len=max_len, case_insensitive=case_insensitive)
        assert result == jaro_winkler(folded_1, folded_2)
    else:
        with pytest.raises(ValueError) as raised:
            similarity(str_1, str_2, max_len=max_len, case_insensitive=case_insensitive)
        assert str(raised.value) == message


def test_many_distinct_code_points_take_no_quadratic_time(child_python):
    # n distinct code points against the same ones with each adjacent pair swapped: all match,
    # n / 2 ranks pairs differ, no common prefix, so the score is known exactly. At 90,000 and
    # 300,000 of them the kernel of before took O(n * window) time (seconds to minutes); a child
    # process with a timeout, so that a return of it fails here instead of stalling the suite.
    child = child_python(
        """
        import quillmatch
        for n in (90_000, 300_000):
            in_order = "".join(chr(0x10000 + k) for k in range(n))
            swapped = "".join(chr(0x10000 + (k + 1 if k % 2 == 0 else k - 1)) for k in range(n))
            m, t = float(n), float(n // 2)
            expected = ((m / m + m / m) + (m - t) / m) / 3.0
            assert quillmatch.jaro_winkler_similarity(in_order, swapped) == expected
            assert quillmatch.jaro_winkler_similarity(swapped, in_order) == expected
        print("done")
        """,
        timeout=60,
    )
    assert child.returncode == 0, child.stderr
    assert child.stdout.strip() == "done"
