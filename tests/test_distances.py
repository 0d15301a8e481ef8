"""Properties that both distances share, each against its own plain DP reference: agreement,
folding as str.lower(), the cutoff cap and the length limit; and identical texts on every path."""

import pytest
from hypothesis import given, settings
from hypothesis import strategies as st

import quillmatch
from reference import (
    ALPHABETS,
    ALPHABETS_CASED,
    capped,
    expected_length_error,
    levenshtein,
    optimal_string_alignment,
    text_pairs,
)

properties = settings(max_examples=150, deadline=None)

MEASURES = pytest.mark.parametrize(
    ("distance", "reference"),
    [(quillmatch.levenshtein_bp, levenshtein), (quillmatch.damerau_bp, optimal_string_alignment)],
    ids=["levenshtein", "damerau"],
)


@MEASURES
@properties
@given(pair=text_pairs())
def test_equals_reference(distance, reference, pair):
    str_1, str_2 = pair
    result = distance(str_1, str_2)
    assert type(result) is int
    assert result == reference(str_1, str_2)


@MEASURES
@properties
@given(pair=text_pairs(ALPHABETS_CASED | ALPHABETS, max_size=80))
def test_case_insensitive_equals_distance_of_lowered_texts(distance, reference, pair):
    str_1, str_2 = pair
    assert distance(str_1, str_2, case_insensitive=True) == distance(str_1.lower(), str_2.lower())
    assert distance(str_1, str_2, case_insensitive=False) == reference(str_1, str_2)


@MEASURES
@properties
@given(pair=text_pairs(max_size=80), score_cutoff=st.integers(0, 90))
def test_cutoff_caps_at_one_above(distance, reference, pair, score_cutoff):
    str_1, str_2 = pair
    expected = capped(reference(str_1, str_2), score_cutoff)
    assert distance(str_1, str_2, score_cutoff=score_cutoff) == expected


@MEASURES
@properties
@given(
    pair=text_pairs(ALPHABETS_CASED | ALPHABETS, max_size=8),
    max_len=st.integers(0, 9),
    case_insensitive=st.booleans(),
)
def test_max_len_counts_folded_code_points_first_text_first(distance, reference, pair, max_len, case_insensitive):
    str_1, str_2 = pair
    folded_1, folded_2 = (str_1.lower(), str_2.lower()) if case_insensitive else (str_1, str_2)
    message = expected_length_error(folded_1, folded_2, max_len)
    if message is None:
        result = distance(str_1, str_2, max_len=max_len, case_insensitive=case_insensitive)
        assert result == reference(folded_1, folded_2)
    else:
        with pytest.raises(ValueError) as raised:
            distance(str_1, str_2, max_len=max_len, case_insensitive=case_insensitive)
        assert str(raised.value) == message


@MEASURES
@pytest.mark.parametrize(
    "text",
    [
        "a",
        "abcdefghijklmnop",
        "abcdefghijklmnopq",
        "x" * 64,
        "x" * 65,
        ("abcdefghij" * 20),
        "é" * 10,
        "\u4e00a\U0001f600" * 30,
        "\U0001f600" * 130,
    ],
    ids=["1", "16", "17", "64", "65", "200", "latin1", "mixed-90", "emoji-130"],
)
def test_identical_texts_on_every_path(distance, reference, text):
    assert distance(text, text) == 0
    assert distance(text.upper(), text, case_insensitive=True) == 0
