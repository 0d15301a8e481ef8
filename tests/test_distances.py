"""Properties that both distances share, each against its own plain DP reference: agreement,
folding as str.lower(), the cutoff cap and the length limit; and identical texts on every path."""

import random
import sys

import pytest
from hypothesis import given, settings
from hypothesis import strategies as st

import quillmatch
from reference import (
    ALPHABETS,
    ALPHABETS_CASED,
    capped,
    edited,
    expected_length_error,
    levenshtein,
    optimal_string_alignment,
    text_pairs,
    texts,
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


@st.composite
def near_equal_with_affixes(draw):
    """Two texts that share a prefix and a suffix, with edits (swaps among them) at both
    borders of the shared parts and a few inside, long enough for several words."""
    alphabet = ALPHABETS[draw(st.sampled_from(sorted(ALPHABETS)))]
    prefix, suffix = draw(texts(alphabet, 30)), draw(texts(alphabet, 30))
    middle = draw(st.lists(st.sampled_from(alphabet), min_size=70, max_size=160).map("".join))
    head, inside, tail = middle[:6], middle[6:-6], middle[-6:]
    edited_middle = draw(edited(head, alphabet, 2)) + draw(edited(inside, alphabet, 8)) + draw(edited(tail, alphabet, 2))
    pair = (prefix + middle + suffix, prefix + edited_middle + suffix)
    return pair if draw(st.booleans()) else pair[::-1]


@MEASURES
@settings(max_examples=40, deadline=None)
@given(pair=near_equal_with_affixes(), offset=st.integers(-2, 2))
def test_cutoff_next_to_the_distance_of_near_equal_texts(distance, reference, pair, offset):
    str_1, str_2 = pair
    expected = reference(str_1, str_2)
    score_cutoff = max(0, expected + offset)
    assert distance(str_1, str_2, score_cutoff=score_cutoff) == capped(expected, score_cutoff)
    assert distance(str_1, str_2) == expected


def test_long_near_equal_texts_take_no_quadratic_time(child_python):
    # Before the common affixes were set aside, each of these took seconds; a child process
    # with a timeout, so that a return of the quadratic time fails here instead of stalling.
    child = child_python(
        """
        import quillmatch
        base = "abcdefghij" * 20_000
        last_changed = base[:-1] + "x"
        middle_changed = base[:100_000] + "x" + base[100_001:]
        wide = "\u00e9\u4e00b" * 70_000
        for distance in (quillmatch.levenshtein_bp, quillmatch.damerau_bp):
            assert distance(base, last_changed) == 1
            assert distance(base, middle_changed, score_cutoff=3) == 1
            assert distance(base, base[:-5], score_cutoff=3) == 4
            assert distance(wide, wide[:1000] + "\u00e8" + wide[1001:]) == 1
        print("done")
        """,
        timeout=60,
    )
    assert child.returncode == 0, child.stderr
    assert child.stdout.strip() == "done"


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



def randomly_edited(text, rng, edits):
    symbols = list(text)
    for _ in range(edits):
        at = rng.randrange(len(symbols))
        kind = rng.choice(("insert", "delete", "substitute", "swap"))
        if kind == "insert":
            symbols.insert(at, rng.choice("abcé"))
        elif kind == "delete" and len(symbols) > 1:
            del symbols[at]
        elif kind == "substitute":
            symbols[at] = rng.choice("abcé")
        elif at + 1 < len(symbols):
            symbols[at], symbols[at + 1] = symbols[at + 1], symbols[at]
    return "".join(symbols)


@MEASURES
@pytest.mark.parametrize("cutoff", [lambda n: n - 1, lambda n: n, lambda n: n + 1, lambda n: sys.maxsize * 2 + 1],
                         ids=["below-the-length", "the-length", "past-the-length", "largest"])
def test_cutoffs_up_to_the_largest_size_on_long_texts(distance, reference, cutoff):
    # Patterns past 64 code points under a cutoff take the band of diagonals; a cutoff at or past
    # the longer text's length bounds nothing, up to the largest one the argument takes.
    rng = random.Random(11)
    for _ in range(6):
        str_1 = "".join(rng.choice("abcé") for _ in range(rng.randrange(65, 140)))
        str_2 = randomly_edited(str_1, rng, rng.randrange(0, 60))
        k = cutoff(max(len(str_1), len(str_2)))
        assert distance(str_1, str_2, score_cutoff=k) == capped(reference(str_1, str_2), k)


# Long pairs on both sides of word borders (64k - 1, 64k, 64k + 1 code points), unrelated and
# near copies, ASCII and not: without a cutoff the several-words step may run in vector lanes,
# with one in the row loop; both give the plain distance.
LONG_ALPHABETS = {"ascii": "abcdefgh ", "wide": "ab\u00e9\u00fc\u0436\u4e00\U0001f600 "}


def near_copy(text: str, alphabet: str, rng: random.Random, edits: int) -> str:
    """text with `edits` random substitutions, insertions, deletions and adjacent swaps."""
    symbols = list(text)
    for _ in range(edits):
        at = rng.randrange(len(symbols) - 1)
        kind = rng.randrange(4)
        if kind == 0:
            symbols[at] = rng.choice(alphabet)
        elif kind == 1:
            symbols.insert(at, rng.choice(alphabet))
        elif kind == 2:
            del symbols[at]
        else:
            symbols[at], symbols[at + 1] = symbols[at + 1], symbols[at]
    return "".join(symbols)


@MEASURES
@pytest.mark.parametrize("kind", sorted(LONG_ALPHABETS))
@pytest.mark.parametrize("length", [65, 127, 128, 129, 255, 257, 321, 450])
def test_long_pairs_equal_reference_with_and_without_cutoff(distance, reference, kind, length):
    alphabet = LONG_ALPHABETS[kind]
    rng = random.Random(length * 7 + len(kind))
    a = "".join(rng.choice(alphabet) for _ in range(length))
    unrelated = "".join(rng.choice(alphabet) for _ in range(length + rng.randrange(-30, 40)))
    for b in (unrelated, near_copy(a, alphabet, rng, length // 10 + 1)):
        expected = reference(a, b)
        assert distance(a, b) == expected
        assert distance(b, a) == expected
        for cutoff in (expected - 1, expected, max(len(a), len(b))):
            assert distance(a, b, score_cutoff=cutoff) == capped(expected, cutoff)


# Every target of the vector kernels (QUILLMATCH_SIMD; one this processor lacks falls back) gives
# the same distances of long pairs, the several-words step in lanes or in the row loop, pairwise
# and in a batch.
LONG_PAIRS_CHILD = """
import hashlib, random
import quillmatch as qm

rng = random.Random(19)
digest = hashlib.sha256()
for alphabet in ("abcd ", "ab\\u00e9\\u4e00\\U0001f600"):
    for length in (65, 100, 191, 192, 193, 640, 2000):
        a = "".join(rng.choice(alphabet) for _ in range(length))
        for other in (length - 40, length, length + 63):
            b = "".join(rng.choice(alphabet) for _ in range(other))
            near = a[: length // 2] + b[:5] + a[length // 2 + 3 :]
            for distance, batch in ((qm.levenshtein_bp, qm.levenshtein_batch), (qm.damerau_bp, qm.damerau_batch)):
                results = [distance(a, b), distance(b, a), distance(a, near), distance(near, b)]
                # A batch scores a long query's long candidates one at a time with the same steps.
                assert batch(a, [b, near]) == [results[0], results[2]]
                digest.update(repr(results).encode())
print(digest.hexdigest())
"""


def test_long_pairs_alike_on_every_simd_target(child_python):
    digests = set()
    for variant in ("scalar", "sse2", "avx2", "neon"):
        child = child_python(LONG_PAIRS_CHILD, env={"QUILLMATCH_SIMD": variant}, timeout=300)
        assert child.returncode == 0, child.stderr
        digests.add(child.stdout.strip())
    assert len(digests) == 1
