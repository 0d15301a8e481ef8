"""The two-str pairwise calls give the plain distances and similarity on every target they may be
compiled for: QUILLMATCH_SIMD forces one in a child interpreter (one this processor lacks falls
back to the one it would choose), which scores pairs of every storage width and of lengths on
both sides of the short and the long paths, and the parent checks each result against the plain
references."""

import json
import random

import pytest

from reference import jaro_winkler, levenshtein, optimal_string_alignment

VARIANTS = ["scalar", "sse2", "avx2", "neon"]

# Alphabets by the width the interpreter stores them in: ASCII, one byte (Latin-1), two bytes, four.
ASCII = "abcdeABCDE -"
LATIN_1 = "aeiouMüéßçñøÿ"
TWO_BYTE = "aeŠšжЖαœİ中"
FOUR_BYTE = "ae😀🙂𝔸"
ALPHABETS = (ASCII, LATIN_1, TWO_BYTE, FOUR_BYTE)
# Lengths on both sides of the compared masks' sixteen and thirty-two positions, of one word (64)
# and of the widening in the frame (128 one-byte code points).
LENGTHS = (0, 1, 2, 3, 5, 8, 12, 15, 16, 17, 31, 32, 33, 40, 63, 64, 65, 70, 129)


def edited(text: str, alphabet: str, rng: random.Random) -> str:
    """A near copy: a few substitutions, insertions, deletions and swaps of neighbours."""
    letters = list(text)
    for _ in range(rng.randrange(0, 4)):
        at = rng.randrange(len(letters) + 1)
        action = rng.randrange(4)
        if action == 0 and at < len(letters):
            letters[at] = rng.choice(alphabet)
        elif action == 1:
            letters.insert(at, rng.choice(alphabet))
        elif action == 2 and at < len(letters):
            del letters[at]
        elif at + 1 < len(letters):
            letters[at], letters[at + 1] = letters[at + 1], letters[at]
    return "".join(letters)


def make_pairs() -> list[tuple[str, str]]:
    rng = random.Random(20261219)
    pairs = []
    for alphabet_1 in ALPHABETS:
        for alphabet_2 in ALPHABETS:
            for _ in range(24):
                length = rng.choice(LENGTHS)
                text_1 = "".join(rng.choice(alphabet_1) for _ in range(length))
                if rng.random() < 0.5:
                    # A near copy whose edits may bring in the other alphabet's width.
                    text_2 = edited(text_1, alphabet_2, rng)
                else:
                    other = max(0, length + rng.randrange(-3, 4)) if rng.random() < 0.7 else rng.choice(LENGTHS)
                    text_2 = "".join(rng.choice(alphabet_2) for _ in range(other))
                pairs.append((text_1, text_2))
    # Common affixes around a short differing middle, and names stored one byte a code point.
    for _ in range(60):
        middle = [("".join(rng.choice(a) for _ in range(rng.randrange(0, 6)))) for a in (LATIN_1, TWO_BYTE)]
        affix = "".join(rng.choice(LATIN_1) for _ in range(rng.randrange(0, 20)))
        pairs.append((affix + middle[0] + affix[::-1], affix + middle[1] + affix[::-1]))
    return pairs


def make_nul_pairs() -> list[tuple[str, str]]:
    """Short texts holding NUL, the one symbol that finds the zero lanes past a short pattern
    when its positions are compared, of every width and on both sides of sixteen and thirty-two
    positions."""
    rng = random.Random(19)
    pairs = []
    for alphabet_1 in ALPHABETS:
        for alphabet_2 in ALPHABETS:
            for _ in range(12):
                text_1 = "".join(rng.choice(alphabet_1[:3] + "\0") for _ in range(rng.choice(LENGTHS[1:14])))
                text_2 = "".join(rng.choice(alphabet_2[:3] + "\0") for _ in range(rng.choice(LENGTHS[1:14])))
                pairs.append((text_1, text_2))
    return pairs


PAIRS = make_pairs()

CHILD = """
import json
import quillmatch as qm

pairs = json.loads({pairs!r})
results = [[qm.levenshtein_bp(a, b), qm.damerau_bp(a, b), qm.jaro_winkler_similarity(a, b)] for a, b in pairs]
print(json.dumps(results))
"""


def references(pairs):
    return [[levenshtein(a, b), optimal_string_alignment(a, b), jaro_winkler(a, b)] for a, b in pairs]


@pytest.fixture(scope="module")
def expected():
    return references(PAIRS)


def check_in_child(child_python, variant, pairs, expected):
    code = CHILD.format(pairs=json.dumps(pairs))
    child = child_python(code, env={"QUILLMATCH_SIMD": variant}, timeout=300)
    assert child.returncode == 0, child.stderr
    results = json.loads(child.stdout)
    assert len(results) == len(pairs)
    wrong = [(pair, got, want) for pair, got, want in zip(pairs, results, expected) if got != want]
    assert not wrong, wrong[:5]


@pytest.mark.parametrize("variant", VARIANTS)
def test_two_str_calls_equal_references(child_python, expected, variant):
    check_in_child(child_python, variant, PAIRS, expected)


NUL_PAIRS = make_nul_pairs()


@pytest.mark.parametrize("variant", VARIANTS)
def test_two_str_calls_on_texts_with_nul_equal_references(child_python, variant):
    check_in_child(child_python, variant, NUL_PAIRS, references(NUL_PAIRS))


def make_swap_pairs() -> list[tuple[str, str]]:
    """Short pairs of every width in which neighbours change places, or a doubled letter meets
    another, at the first, a middle or the last symbol, and their copies with one swap undone:
    damerau's steps take a shorter form up to the first symbol that may make a transposition,
    which these put anywhere from the second symbol to the last, and the copies with none."""
    rng = random.Random(23)
    pairs = []
    for alphabet_1 in ALPHABETS:
        for alphabet_2 in ALPHABETS:
            for _ in range(16):
                length = rng.choice((2, 3, 5, 8, 12, 16, 17, 31, 32))
                text_1 = [rng.choice(alphabet_1) for _ in range(length)]
                text_2 = list(text_1)
                for at in {0, rng.randrange(length - 1), length - 2}:
                    if rng.random() < 0.3:
                        text_2[at] = text_2[at + 1]  # a doubled letter
                    else:
                        text_2[at], text_2[at + 1] = text_2[at + 1], text_2[at]
                if rng.random() < 0.5:
                    text_2.insert(rng.randrange(length + 1), rng.choice(alphabet_2))
                pairs.append(("".join(text_1), "".join(text_2)))
                pairs.append(("".join(text_2), "".join(text_1)))
    return pairs


SWAP_PAIRS = make_swap_pairs()


@pytest.mark.parametrize("variant", VARIANTS)
def test_two_str_calls_on_swapped_neighbours_equal_references(child_python, variant):
    check_in_child(child_python, variant, SWAP_PAIRS, references(SWAP_PAIRS))
