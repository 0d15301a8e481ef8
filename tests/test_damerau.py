"""damerau_bp (optimal string alignment): listed values, a plain DP reference, folding, limits, cutoffs."""

import pytest
from hypothesis import given, settings

import quillmatch
from reference import input_too_long, text_pairs

distance = quillmatch.damerau_bp
properties = settings(max_examples=150, deadline=None)


def swapped_at(prefix: str, suffix: str) -> tuple[str, str]:
    """prefix + ab + suffix against prefix + ba + suffix: one transposition after the prefix."""
    return prefix + "ab" + suffix, prefix + "ba" + suffix


# --- listed values -------------------------------------------------------------------------------

LISTED = [
    pytest.param("", "", {}, 0, id="both-empty"),
    pytest.param("", "abcde", {}, 5, id="first-empty"),
    pytest.param("abc", "", {}, 3, id="second-empty"),
    pytest.param("ab", "ba", {}, 1, id="ab-ba"),
    pytest.param("abc", "acb", {}, 1, id="abc-acb"),
    pytest.param("abcdef", "abdcef", {}, 1, id="abcdef-abdcef"),
    pytest.param("abcd", "badc", {}, 2, id="abcd-badc"),
    pytest.param("abc", "cba", {}, 2, id="abc-cba"),
    pytest.param("ca", "abc", {}, 3, id="restricted-ca-abc"),
    pytest.param("CA", "ABC", {}, 3, id="restricted-CA-ABC"),
    pytest.param("a", "aba", {}, 2, id="a-aba"),
    pytest.param("ab", "aab", {}, 1, id="ab-aab"),
    pytest.param("kitten", "sitting", {}, 3, id="kitten-sitting"),
    pytest.param("saturday", "sunday", {}, 3, id="saturday-sunday"),
    pytest.param("flaw", "lawn", {}, 2, id="flaw-lawn"),
    pytest.param(*swapped_at("x" * 63, "y" * 5), {}, 1, id="transposition-at-positions-63-64"),
    pytest.param(*swapped_at("x" * 62, "y" * 5), {}, 1, id="transposition-at-positions-62-63"),
    pytest.param(*swapped_at("x" * 127, "y"), {}, 1, id="transposition-at-positions-127-128"),
    pytest.param(*swapped_at("\u0436" * 63, "\u0443" * 5), {}, 1, id="wide-transposition-at-63-64"),
    pytest.param(*swapped_at("x" * 100, ""), {}, 1, id="long-transposition"),
    pytest.param(*swapped_at("é" * 70 + "x" * 100, ""), {}, 1, id="long-transposition-latin1"),
    pytest.param(*swapped_at("\u4e00" * 70 + "x" * 100, ""), {}, 1, id="long-transposition-cjk"),
    pytest.param("AB", "ba", {}, 2, id="case-matters-by-default"),
    pytest.param("AB", "ba", {"case_insensitive": True}, 1, id="case-folding-on"),
    pytest.param("\u00c4B", "b\u00e4", {"case_insensitive": True}, 1, id="case-folding-non-ascii"),
    pytest.param("\u0436\u0443", "\u0443\u0436", {}, 1, id="cyrillic-transposition"),
    pytest.param("\U0001f600\U00010400", "\U00010400\U0001f600", {}, 1, id="four-byte-transposition"),
    pytest.param("a" * 64, "b" * 64, {}, 64, id="64-one-word"),
    pytest.param("a" * 65, "b" * 65, {}, 65, id="65-two-words"),
    pytest.param("a" * 130, "a" * 65, {}, 65, id="130-against-65"),
    pytest.param("ab" * 40, "ba", {}, 78, id="long-pattern-short-second"),
    pytest.param("abcd", "badc", {"score_cutoff": 1}, 2, id="cutoff-1-exceeded"),
    pytest.param("ab", "ba", {"score_cutoff": 0}, 1, id="cutoff-0"),
    pytest.param("ab", "ba", {"score_cutoff": 1}, 1, id="cutoff-1-kept"),
    pytest.param("abc", "abcdef", {"score_cutoff": 2}, 3, id="cutoff-2-length-difference"),
    pytest.param("", "", {"max_len": 0}, 0, id="max-len-0-empty"),
    pytest.param("ab", "ba", {"max_len": 2}, 1, id="max-len-equal-passes"),
]


@pytest.mark.parametrize(("str_1", "str_2", "kwargs", "expected"), LISTED)
def test_listed_values(str_1, str_2, kwargs, expected):
    result = distance(str_1, str_2, **kwargs)
    assert type(result) is int
    assert result == expected


LENGTH_ERRORS = [
    pytest.param("ab", "ba", {"max_len": 1}, input_too_long("str_1", 2, 1), id="first-too-long"),
    pytest.param("a", "ba", {"max_len": 1}, input_too_long("str_2", 2, 1), id="second-too-long"),
    pytest.param("abcd", "abcde", {"max_len": 3}, input_too_long("str_1", 4, 3), id="both-too-long-names-first"),
    pytest.param(
        "\u0130", "i", {"max_len": 1, "case_insensitive": True}, input_too_long("str_1", 2, 1), id="folded-length"
    ),
    pytest.param(
        "ab", "abcdef", {"max_len": 1, "score_cutoff": 0}, input_too_long("str_1", 2, 1), id="limit-before-cutoff"
    ),
]


@pytest.mark.parametrize(("str_1", "str_2", "kwargs", "message"), LENGTH_ERRORS)
def test_length_errors(str_1, str_2, kwargs, message):
    with pytest.raises(ValueError) as raised:
        distance(str_1, str_2, **kwargs)
    assert raised.type is ValueError
    assert str(raised.value) == message


@properties
@given(text_pairs())
def test_never_above_levenshtein(pair):
    str_1, str_2 = pair
    assert distance(str_1, str_2) <= quillmatch.levenshtein_bp(str_1, str_2)
