"""Pairwise calls on texts as the interpreter stores them: one, two or four bytes a code point,
and pairs of different widths, against the plain references, with and without folding, with
max_len and score_cutoff; lone surrogates fail as making the UTF-8 form fails."""

import pytest
from hypothesis import given, settings
from hypothesis import strategies as st

import quillmatch
from reference import (
    capped,
    expected_length_error,
    floored,
    jaro_winkler,
    levenshtein,
    optimal_string_alignment,
    texts,
)

# Each alphabet holds code points of one storage width only; a text over it is stored at that
# width once it holds one character of the width (the marker, always added).
WIDTH_ALPHABETS = {
    1: ("abAB \u00c9\u00e9\u00df\u00ff\u00c0", "\u00e9"),
    2: ("abAB \u03a3\u03c3\u03c2\u0130\u0131\u0416\u0436\u4e00\u00e9", "\u0436"),
    4: ("abAB \U0001f600\U00010400\U00010428\u0436\u00e9", "\U0001f600"),
}
WIDTH_PAIRS = [(1, 1), (2, 2), (4, 4), (1, 2), (2, 1), (1, 4), (4, 2)]

DISTANCES = [
    pytest.param(quillmatch.levenshtein_bp, levenshtein, id="levenshtein_bp"),
    pytest.param(quillmatch.damerau_bp, optimal_string_alignment, id="damerau_bp"),
]


def storage_width(text: str) -> int:
    widest = max(map(ord, text), default=0)
    return 1 if widest < 0x100 else 2 if widest < 0x10000 else 4


@st.composite
def stored_text(draw, width: int) -> str:
    alphabet, marker = WIDTH_ALPHABETS[width]
    text = draw(texts(alphabet, max_size=140))
    at = draw(st.integers(0, len(text)))
    return text[:at] + marker + text[at:]


@st.composite
def stored_pair(draw, width_1: int, width_2: int) -> tuple[str, str]:
    str_1, str_2 = draw(stored_text(width_1)), draw(stored_text(width_2))
    assert (storage_width(str_1), storage_width(str_2)) == (width_1, width_2)
    return str_1, str_2


@st.composite
def options(draw):
    """max_len, case_insensitive and score_cutoff, each often absent."""
    return {
        "max_len": draw(st.none() | st.integers(0, 150)),
        "case_insensitive": draw(st.sampled_from([None, False, True])),
        "score_cutoff": draw(st.none() | st.integers(0, 80)),
    }


def seen(text: str, case_insensitive) -> str:
    return text.lower() if case_insensitive else text


@pytest.mark.parametrize(("width_1", "width_2"), WIDTH_PAIRS)
@pytest.mark.parametrize(("distance", "reference"), DISTANCES)
@settings(max_examples=60, deadline=None)
@given(data=st.data())
def test_distances_of_every_width_match_the_reference(distance, reference, width_1, width_2, data):
    str_1, str_2 = data.draw(stored_pair(width_1, width_2))
    kwargs = data.draw(options())
    folded_1, folded_2 = seen(str_1, kwargs["case_insensitive"]), seen(str_2, kwargs["case_insensitive"])
    error = expected_length_error(folded_1, folded_2, kwargs["max_len"])
    if error is not None:
        with pytest.raises(ValueError) as raised:
            distance(str_1, str_2, **kwargs)
        assert str(raised.value) == error
        return
    assert distance(str_1, str_2, **kwargs) == capped(reference(folded_1, folded_2), kwargs["score_cutoff"])


@pytest.mark.parametrize(("width_1", "width_2"), WIDTH_PAIRS)
@settings(max_examples=60, deadline=None)
@given(data=st.data())
def test_jaro_winkler_of_every_width_matches_the_reference(width_1, width_2, data):
    str_1, str_2 = data.draw(stored_pair(width_1, width_2))
    kwargs = data.draw(options())
    kwargs["score_cutoff"] = data.draw(st.none() | st.floats(0.0, 1.0))
    folded_1, folded_2 = seen(str_1, kwargs["case_insensitive"]), seen(str_2, kwargs["case_insensitive"])
    error = expected_length_error(folded_1, folded_2, kwargs["max_len"])
    if error is not None:
        with pytest.raises(ValueError) as raised:
            quillmatch.jaro_winkler_similarity(str_1, str_2, **kwargs)
        assert str(raised.value) == error
        return
    expected = floored(jaro_winkler(folded_1, folded_2), kwargs["score_cutoff"])
    assert quillmatch.jaro_winkler_similarity(str_1, str_2, **kwargs) == expected


# Two positional str and nothing else take a lane of their own, which reads the code units without
# binding any options.
PLAIN_MEASURES = [
    *DISTANCES,
    pytest.param(quillmatch.jaro_winkler_similarity, jaro_winkler, id="jaro_winkler_similarity"),
]


@pytest.mark.parametrize(("width_1", "width_2"), WIDTH_PAIRS)
@pytest.mark.parametrize(("measure", "reference"), PLAIN_MEASURES)
@settings(max_examples=60, deadline=None)
@given(data=st.data())
def test_plain_calls_of_every_width_match_the_reference(measure, reference, width_1, width_2, data):
    str_1, str_2 = data.draw(stored_pair(width_1, width_2))
    if data.draw(st.booleans()):
        # A near copy, with adjacent code points swapped, which texts drawn apart seldom have.
        at = data.draw(st.integers(0, max(len(str_1) - 2, 0)))
        str_2 = str_1[:at] + str_1[at + 1:at + 2] + str_1[at:at + 1] + str_1[at + 2:] + WIDTH_ALPHABETS[width_2][1]
    assert measure(str_1, str_2) == reference(str_1, str_2)


# The batches read a folded candidate through its UTF-8 form, and an ASCII pair is read as UTF-8
# too: the stored and the UTF-8 readings of the same texts must agree.
@pytest.mark.parametrize("case_insensitive", [None, True], ids=["exact", "folded"])
@pytest.mark.parametrize(
    ("pairwise", "batch"),
    [
        (quillmatch.levenshtein_bp, quillmatch.levenshtein_batch),
        (quillmatch.damerau_bp, quillmatch.damerau_batch),
        (quillmatch.jaro_winkler_similarity, quillmatch.jaro_winkler_batch),
    ],
    ids=["levenshtein", "damerau", "jaro_winkler"],
)
@settings(max_examples=40, deadline=None)
@given(data=st.data())
def test_stored_texts_score_as_the_batch_scores_them(pairwise, batch, case_insensitive, data):
    query = data.draw(stored_text(data.draw(st.sampled_from(sorted(WIDTH_ALPHABETS)))))
    candidates = [data.draw(stored_text(width)) for width in sorted(WIDTH_ALPHABETS)]
    expected = [pairwise(query, candidate, case_insensitive=case_insensitive) for candidate in candidates]
    assert list(batch(query, candidates, case_insensitive=case_insensitive)) == expected


SIGMA_CASES = [
    # The sigma's neighbours are looked at as code points, whatever the width of the rest.
    pytest.param("ΟΔΟΣ", "οδος", 0, id="final"),
    pytest.param("ΟΔΟΣ😀", "οδος😀", 0, id="final-before-four-byte-uncased"),
    pytest.param("ΣΑ", "σα", 0, id="initial-is-medial"),
    pytest.param("Α'Σ'", "α'ς'", 0, id="final-past-case-ignorable"),
    pytest.param("\u00c9\u03a3", "\u00e9\u03c2", 0, id="latin-one-letter-before"),
    pytest.param("\u0130", "i\u0307", 0, id="one-code-point-lowers-to-two"),
]


@pytest.mark.parametrize(("str_1", "str_2", "expected"), SIGMA_CASES)
@pytest.mark.parametrize(("distance", "reference"), DISTANCES)
def test_folding_of_code_units_keeps_its_rules(distance, reference, str_1, str_2, expected):
    assert reference(str_1.lower(), str_2.lower()) == expected
    assert distance(str_1, str_2, case_insensitive=True) == expected


# --- lone surrogates ---------------------------------------------------------------------------

SURROGATE_TEXTS = [
    pytest.param("\ud800", id="alone"),
    pytest.param("ab\udfff", id="two-byte-last"),
    pytest.param("\u0436\u0436\u0436\u0436\udc00\u0436", id="two-byte-second-word"),
    pytest.param("\U0001f600\ud800", id="four-byte"),
]
FUNCTIONS = [quillmatch.levenshtein_bp, quillmatch.damerau_bp, quillmatch.jaro_winkler_similarity]


def utf8_error(text: str) -> UnicodeEncodeError:
    with pytest.raises(UnicodeEncodeError) as raised:
        text.encode("utf-8")
    return raised.value


@pytest.mark.parametrize("function", FUNCTIONS, ids=lambda f: f.__name__)
@pytest.mark.parametrize("text", SURROGATE_TEXTS)
@pytest.mark.parametrize("keywords", [False, True], ids=["positional", "keywords"])
def test_lone_surrogates_fail_as_their_utf8_form_fails(function, text, keywords):
    expected = utf8_error(text)
    for which, args in (("str_1", (text, "abc")), ("str_2", ("\u0436bc", text))):
        with pytest.raises(UnicodeEncodeError) as raised:
            if keywords:
                function(str_1=args[0], str_2=args[1], max_len=None)
            else:
                function(*args)
        error = raised.value
        assert (error.encoding, error.object, error.start, error.end, error.reason) == (
            expected.encoding, expected.object, expected.start, expected.end, expected.reason)
        assert error.__notes__ == [f"while processing '{which}'"]


def test_a_lone_surrogate_fails_before_a_later_bad_argument():
    with pytest.raises(UnicodeEncodeError):
        quillmatch.levenshtein_bp("\ud800", "a", max_len="not a number")


def test_surrogates_in_a_pair_are_not_lone():
    # An astral character stored in four bytes has no surrogates in it; its neighbours of the
    # two-byte range just outside the surrogates are ordinary characters.
    assert quillmatch.levenshtein_bp("\ud7ff\U0001f600\ue000", "\ud7ff\ue000") == 1
