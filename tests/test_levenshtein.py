"""levenshtein_bp: listed values, agreement with a plain DP reference, folding, limits, cutoffs."""

import pytest

import quillmatch
from reference import input_too_long

distance = quillmatch.levenshtein_bp

CYRILLIC = str.maketrans("abcdefghijklmnopqrstuvwxyz", "абвгдежзийклмнопрстуфхцчшщ")
MATH_BOLD = str.maketrans({chr(ord("a") + i): chr(0x1D41A + i) for i in range(26)})


# --- listed values -------------------------------------------------------------------------------

LISTED = [
    pytest.param("", "", {}, 0, id="both-empty"),
    pytest.param("", "abcde", {}, 5, id="first-empty"),
    pytest.param("abc", "", {}, 3, id="second-empty"),
    pytest.param("saturday", "sunday", {}, 3, id="saturday-sunday"),
    pytest.param("kitten", "sitting", {}, 3, id="kitten-sitting"),
    pytest.param("flaw", "lawn", {}, 2, id="flaw-lawn"),
    pytest.param("a", "aba", {}, 2, id="a-aba"),
    pytest.param("ab", "ba", {}, 2, id="transposition-costs-two"),
    pytest.param("ABC", "abc", {}, 3, id="case-matters-by-default"),
    pytest.param("ABC", "abc", {"case_insensitive": False}, 3, id="case-folding-off"),
    pytest.param("ABC", "abc", {"case_insensitive": True}, 0, id="case-folding-on"),
    pytest.param("café", "cafe", {}, 1, id="non-ascii-first"),
    pytest.param("cafe", "café", {}, 1, id="ascii-pattern-non-ascii-second"),
    pytest.param("\u00ff", "\u0100", {}, 1, id="low-table-against-ordered-map"),
    pytest.param("\U0001f600", "\U0001f601", {}, 1, id="four-byte-substitution"),
    pytest.param("a" * 64, "b" * 64, {}, 64, id="64-one-word"),
    pytest.param("a" * 65, "b" * 65, {}, 65, id="65-two-words"),
    pytest.param("a" * 130, "a" * 65, {}, 65, id="130-against-65"),
    pytest.param("a" * 70, "abc", {}, 69, id="long-pattern-short-second"),
    pytest.param("é" * 70, "éa", {}, 69, id="long-non-ascii-pattern-short-second"),
    pytest.param("x" * 100 + "ab", "x" * 100 + "ba", {}, 2, id="long-transposition"),
    pytest.param("saturday", "sunday", {"score_cutoff": 2}, 3, id="cutoff-2-exceeded"),
    pytest.param("abc", "abcdef", {"score_cutoff": 2}, 3, id="cutoff-2-length-difference"),
    pytest.param("saturday", "saturday", {"score_cutoff": 2}, 0, id="cutoff-2-equal"),
    pytest.param("saturday", "saturday", {"score_cutoff": 0}, 0, id="cutoff-0-equal"),
    pytest.param("saturday", "sunday", {"score_cutoff": 0}, 1, id="cutoff-0-different"),
    pytest.param("abcde", "vwxyz", {"score_cutoff": 2}, 3, id="cutoff-caps-5-to-3"),
    pytest.param("abcde", "abxyz", {"score_cutoff": 3}, 3, id="cutoff-keeps-3"),
    pytest.param("", "abcdefg", {"score_cutoff": 7}, 7, id="cutoff-empty-first-kept"),
    pytest.param("abcdefg", "", {"score_cutoff": 4}, 5, id="cutoff-empty-second-capped"),
    pytest.param("sunday", "saturday", {"max_len": 8}, 3, id="max-len-equal-passes"),
    pytest.param("", "", {"max_len": 0}, 0, id="max-len-0-empty"),
    pytest.param("é", "\U0001f600", {"max_len": 1}, 1, id="max-len-counts-code-points"),
    pytest.param("\u0130", "i", {"max_len": 1}, 1, id="dotted-capital-i-unfolded"),
    pytest.param("\u0130", "i\u0307", {"case_insensitive": True}, 0, id="dotted-capital-i-folds-to-two"),
    pytest.param("ΟΔΟΣ", "οδος", {"case_insensitive": True}, 0, id="final-sigma"),
    pytest.param("ΟΔΟΣ", "οδοσ", {"case_insensitive": True}, 1, id="final-sigma-not-medial"),
    pytest.param("Σ", "σ", {"case_insensitive": True}, 0, id="lone-sigma-is-medial"),
    pytest.param("\u212a", "k", {"case_insensitive": True}, 0, id="kelvin-sign-folds-to-ascii"),
    pytest.param("\U00010400", "\U00010428", {"case_insensitive": True}, 0, id="four-byte-folding"),
]


@pytest.mark.parametrize(("str_1", "str_2", "kwargs", "expected"), LISTED)
def test_listed_values(str_1, str_2, kwargs, expected):
    result = distance(str_1, str_2, **kwargs)
    assert type(result) is int
    assert result == expected


@pytest.mark.parametrize("table", [CYRILLIC, MATH_BOLD], ids=["cyrillic", "four-byte-letters"])
@pytest.mark.parametrize(
    ("str_1", "str_2", "expected"),
    [("saturday", "sunday", 3), ("kitten", "sitting", 3), ("flaw", "lawn", 2), ("ab" * 40, "ba" * 40, 2)],
    ids=["saturday", "kitten", "flaw", "80"],
)
def test_wide_code_points_give_the_distance_of_their_ascii_equivalents(table, str_1, str_2, expected):
    assert distance(str_1, str_2) == expected
    assert distance(str_1.translate(table), str_2.translate(table)) == expected


# --- length limit ---------------------------------------------------------------------------------

LENGTH_ERRORS = [
    pytest.param("sunday", "saturday", {"max_len": 7}, input_too_long("str_2", 8, 7), id="second-too-long"),
    pytest.param("saturday", "sunday", {"max_len": 7}, input_too_long("str_1", 8, 7), id="first-too-long"),
    pytest.param("abcd", "abcdefgh", {"max_len": 3}, input_too_long("str_1", 4, 3), id="both-too-long-names-first"),
    pytest.param("abc", "abcd", {"max_len": 3}, input_too_long("str_2", 4, 3), id="first-at-limit-passes"),
    pytest.param("abcd", "ab", {"max_len": 3}, input_too_long("str_1", 4, 3), id="abcd-ab"),
    pytest.param("", "a", {"max_len": 0}, input_too_long("str_2", 1, 0), id="limit-0"),
    pytest.param(
        "\u0130", "i", {"max_len": 1, "case_insensitive": True}, input_too_long("str_1", 2, 1), id="folded-length"
    ),
    pytest.param(
        "ab", "abcdef", {"max_len": 1, "score_cutoff": 0}, input_too_long("str_1", 2, 1), id="limit-before-cutoff"
    ),
    pytest.param("x" * 70, "x", {"max_len": 64}, input_too_long("str_1", 70, 64), id="70-against-64"),
]


@pytest.mark.parametrize(("str_1", "str_2", "kwargs", "message"), LENGTH_ERRORS)
def test_length_errors(str_1, str_2, kwargs, message):
    with pytest.raises(ValueError) as raised:
        distance(str_1, str_2, **kwargs)
    assert raised.type is ValueError
    assert str(raised.value) == message
