"""Case folding: with case_insensitive=True a measure sees what it would see on str.lower().

The module's case data and the interpreter's can be of different Unicode versions. Every code
point on which they disagree is listed below with the reason; everywhere else the module must
agree with str.lower(), code point by code point and in the sigma contexts.
"""

import pathlib
import re
import sys
import unicodedata

import pytest
from hypothesis import assume, given, settings
from hypothesis import strategies as st

import quillmatch

CAPITAL_SIGMA = "\u03a3"
SMALL_SIGMA = "\u03c3"
FINAL_SIGMA = "\u03c2"
UCD = pathlib.Path("/usr/share/unicode")

MEASURES = {
    "levenshtein_bp": quillmatch.levenshtein_bp,
    "damerau_bp": quillmatch.damerau_bp,
    "jaro_winkler_similarity": quillmatch.jaro_winkler_similarity,
}

# --- where the module's Unicode 17.0.0 data and the interpreter's 16.0.0 data differ ------------

# Capital letters new in Unicode 17.0 (unassigned in 16.0, so str.lower() keeps them), with the
# lower-case letter the module maps them to.
NEW_IN_17_LOWERCASE = {
    0xA7CE: 0xA7CF,  # LATIN CAPITAL LETTER PHARYNGEAL VOICED FRICATIVE
    0xA7D2: 0xA7D3,  # LATIN CAPITAL LETTER DOUBLE THORN
    0xA7D4: 0xA7D5,  # LATIN CAPITAL LETTER DOUBLE WYNN
    # BERIA ERFE CAPITAL LETTERS (a script new in 17.0), each 0x1B below its small letter
    **{capital: capital + 0x1B for capital in range(0x16EA0, 0x16EB9)},
}

# Code points assigned in 16.0 whose Cased or Case_Ignorable property changed in 17.0, which
# changes the sigma next to them (their own lower-case mapping did not change).
#   U+0295 LATIN LETTER PHARYNGEAL VOICED FRICATIVE: Ll (cased) in 16.0, Lo (not cased) in 17.0,
#   now that U+A7CE/U+A7CF are its capital and small letter.
CHANGED_CASED_IN_17 = {0x0295}

# Code points unassigned in 16.0 that are Cased or Case_Ignorable in 17.0 (the interpreter
# treats them as neither), by example: a cased letter before a sigma makes it final.
NEW_IN_17_CONTEXT = [
    pytest.param("\ua7cf" + CAPITAL_SIGMA, "\ua7cf" + FINAL_SIGMA, id="new-cased-U+A7CF-before"),
    pytest.param("\U00016ebb" + CAPITAL_SIGMA, "\U00016ebb" + FINAL_SIGMA, id="new-cased-U+16EBB-before"),
    pytest.param("a\u1acf" + CAPITAL_SIGMA, "a\u1acf" + FINAL_SIGMA, id="new-ignorable-U+1ACF-looked-past"),
    pytest.param("\u0295" + CAPITAL_SIGMA, "\u0295" + SMALL_SIGMA, id="U+0295-no-longer-cased"),
]


def interpreter_is_16():
    return unicodedata.unidata_version == "16.0.0"


def version_differences():
    """(lower-case map, Cased/Case_Ignorable changes) expected between module and interpreter."""
    if interpreter_is_16():
        return NEW_IN_17_LOWERCASE, CHANGED_CASED_IN_17
    return {}, set()


# --- observing the module's folding ------------------------------------------------------------


LENGTH_ERROR = re.compile(r'InputTooLong \{ which: "str_1", len: (\d+), limit: 0 \}')


def folded_length(text):
    """Code points of the module's folded text, read from the length error of max_len=0."""
    try:
        quillmatch.levenshtein_bp(text, "", max_len=0, case_insensitive=True)
    except ValueError as error:
        match = LENGTH_ERROR.fullmatch(str(error))
        assert match, str(error)
        return int(match.group(1))
    return 0


def folds_like(text, lowered):
    """The module's folded text equals the folded `lowered` (distance 0 under folding)."""
    return quillmatch.levenshtein_bp(text, lowered, case_insensitive=True) == 0


def assigned_code_points():
    for code_point in range(sys.maxunicode + 1):
        category = unicodedata.category(chr(code_point))
        if category not in ("Cn", "Cs"):
            yield code_point


# --- every code point --------------------------------------------------------------------------


def test_every_assigned_code_point_folds_as_str_lower():
    lowercase_changes, _ = version_differences()
    wrong = []
    for code_point in assigned_code_points():
        assert code_point not in lowercase_changes  # the listed ones are new, so unassigned here
        c = chr(code_point)
        lowered = c.lower()
        if not folds_like(c, lowered) or folded_length(c) != len(lowered):
            wrong.append(f"U+{code_point:04X}")
    assert wrong == []


def test_sigma_next_to_every_assigned_code_point_is_chosen_as_str_lower_does():
    # "X Σ" tests whether X counts as cased, "A X Σ" and "A Σ X" whether it is looked past.
    _, cased_changes = version_differences()
    wrong = []
    for code_point in assigned_code_points():
        x = chr(code_point)
        for text in (x + CAPITAL_SIGMA, "A" + x + CAPITAL_SIGMA, "A" + CAPITAL_SIGMA + x):
            if not folds_like(text, text.lower()):
                wrong.append(f"U+{code_point:04X}")
                break
    assert set(int(item[2:], 16) for item in wrong) == cased_changes, wrong


@pytest.mark.skipif(not interpreter_is_16(), reason="the listed differences are those of 16.0 vs 17.0")
@pytest.mark.parametrize(
    "capital,small", [pytest.param(c, s, id=f"U+{c:04X}") for c, s in NEW_IN_17_LOWERCASE.items()]
)
def test_letters_new_in_17_fold_to_their_small_letters(capital, small):
    assert unicodedata.category(chr(capital)) == "Cn"  # so str.lower() leaves it as it is
    assert folds_like(chr(capital), chr(small))
    assert quillmatch.levenshtein_bp(chr(capital).lower(), chr(small).lower()) == 1


@pytest.mark.skipif(not interpreter_is_16(), reason="the listed differences are those of 16.0 vs 17.0")
@pytest.mark.parametrize("text,folded", NEW_IN_17_CONTEXT)
def test_sigma_contexts_changed_in_17(text, folded):
    assert folds_like(text, folded)
    assert text.lower() != folded


def read_lowercase_17():
    """The full default lower-case map of the module's data files, read here independently."""
    mapping = {}
    with open(UCD / "UnicodeData.txt", encoding="utf-8") as lines:
        for line in lines:
            fields = line.split(";")
            if fields[13]:
                mapping[int(fields[0], 16)] = chr(int(fields[13], 16))
    with open(UCD / "SpecialCasing.txt", encoding="utf-8") as lines:
        version = re.match(r"# SpecialCasing-(\S+)\.txt", lines.readline()).group(1)
        for line in lines:
            fields = [field.strip() for field in line.split("#", 1)[0].split(";")]
            if len(fields) >= 5 and not fields[4]:
                mapping[int(fields[0], 16)] = "".join(chr(int(item, 16)) for item in fields[1].split())
    return version, mapping


@pytest.mark.skipif(not (UCD / "SpecialCasing.txt").exists(), reason="no Unicode data files here")
def test_the_listed_lowercase_differences_are_all_there_are():
    version, mapping = read_lowercase_17()
    if version != "17.0.0":
        pytest.skip(f"data files are Unicode {version}")
    differing = {
        code_point: ord(lowered)
        for code_point, lowered in mapping.items()
        if code_point != 0x03A3 and chr(code_point).lower() != lowered
    }
    expected, _ = version_differences()
    assert differing == expected


# --- sigma -------------------------------------------------------------------------------------

SIGMA_CONTEXTS = [
    pytest.param("ΟΔΟΣ", "οδος", id="end-of-word"),
    pytest.param("Σ", "σ", id="alone"),
    pytest.param("ΣΑ", "σα", id="start-of-word"),
    pytest.param("ΑΣΑ", "ασα", id="inside-word"),
    pytest.param("ΟΔΟΣ ΟΔΟΣ", "οδος οδος", id="two-words"),
    pytest.param("ΑΣ.", "ας.", id="before-punctuation"),
    pytest.param("Α'Σ", "α'ς", id="after-ignorable-after-letter"),
    pytest.param("ΑΣ'Α", "ασ'α", id="ignorable-then-letter-follows"),
    pytest.param("ΑΣ\u0301", "ας\u0301", id="combining-mark-at-end"),
    pytest.param("'Σ", "'σ", id="only-ignorable-before"),
    pytest.param("ΑΣΣ", "ασς", id="two-sigmas"),
    pytest.param("xΣ", "xς", id="after-latin-letter"),
    pytest.param("1Σ", "1σ", id="after-digit"),
    pytest.param("\u0130Σ", "i\u0307ς", id="after-expanding-letter"),
    pytest.param("ʰΣ", "ʰσ", id="cased-ignorable-looked-past-before"),
    pytest.param("ΑΣʰ", "αςʰ", id="cased-ignorable-looked-past-after"),
]


@pytest.mark.parametrize("text,folded", SIGMA_CONTEXTS)
def test_sigma_contexts(text, folded):
    assert text.lower() == folded  # the interpreter agrees with the listed form
    assert folds_like(text, folded)
    # Final and non-final small sigma are different code points to the measures.
    other = folded.translate({ord(SMALL_SIGMA): FINAL_SIGMA, ord(FINAL_SIGMA): SMALL_SIGMA})
    assert quillmatch.levenshtein_bp(text, other, case_insensitive=True) == sum(
        ch in (SMALL_SIGMA, FINAL_SIGMA) for ch in folded
    )


# --- random texts ------------------------------------------------------------------------------

INTERESTING = (
    "aAzZ \u00c4\u00e4\u00df\u0130\u0131\u03a3\u03c3\u03c2\u0391\u039f\u0301'.\u02b0\u0345"
    "\u212a\u1e9e\u01c5\u023a\U00010400\U00010428\uff21\u0416\u4e00\U0001f600\u1f88\u2c2f"
)


def mixed_texts():
    assigned = st.characters(exclude_categories=("Cs", "Cn"))
    return st.text(st.one_of(st.sampled_from(INTERESTING), assigned), max_size=80)


@pytest.mark.parametrize("measure", MEASURES.values(), ids=MEASURES.keys())
@settings(max_examples=150, deadline=None)
@given(a=mixed_texts(), b=mixed_texts())
def test_folding_equals_measuring_the_lowered_texts(measure, a, b):
    _, cased_changes = version_differences()
    changed = {chr(code_point) for code_point in cased_changes}
    assume(CAPITAL_SIGMA not in a + b or not changed & set(a + b))  # listed above
    assert measure(a, b, case_insensitive=True) == measure(a.lower(), b.lower())


@pytest.mark.parametrize(
    "batch, pairwise",
    [(quillmatch.levenshtein_batch, quillmatch.levenshtein_bp), (quillmatch.damerau_batch, quillmatch.damerau_bp)],
    ids=["levenshtein_batch", "damerau_batch"],
)
def test_an_empty_query_counts_the_folded_candidate(batch, pairwise):
    # U+0130 folds to two code points; the distance to the empty query is the folded length.
    candidates = ["\u0130", "\u0130\u0130x", "ABC", "", "\u1e9e\u0130" * 40]
    assert batch("", ["\u0130"], case_insensitive=True) == [2]
    assert batch("", candidates, case_insensitive=True) == [pairwise("", c, case_insensitive=True) for c in candidates]
    assert batch("", candidates, case_insensitive=True) == [len(c.lower()) for c in candidates]
    assert batch("", candidates) == [len(c) for c in candidates]


@settings(max_examples=150, deadline=None)
@given(text=mixed_texts())
def test_length_limits_count_the_folded_text(text):
    assert folded_length(text) == len(text.lower())
