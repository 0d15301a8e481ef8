"""Plain Python references for the three measures, and random texts to feed them.

The references are deliberately naive: textbook dynamic programming for the two
distances, and a literal transcription of the Jaro-Winkler steps (greedy window
matching, transpositions, prefix boost) with the same order of floating-point
operations as the module, so that similarities compare with ``==``.

Texts are sequences of code points (Python ``str``); there is no normalisation.
"""

import math

from hypothesis import strategies as st

# --- distances ---------------------------------------------------------------------------------


def levenshtein(a: str, b: str) -> int:
    """Insertions, deletions and substitutions of single code points, each costing 1."""
    previous = list(range(len(b) + 1))
    for i, ca in enumerate(a, start=1):
        current = [i]
        for j, cb in enumerate(b, start=1):
            current.append(
                min(
                    previous[j] + 1,
                    current[j - 1] + 1,
                    previous[j - 1] + (ca != cb),
                )
            )
        previous = current
    return previous[-1]


def optimal_string_alignment(a: str, b: str) -> int:
    """Levenshtein plus adjacent transpositions, no substring edited twice."""
    before_previous = None
    previous = list(range(len(b) + 1))
    for i, ca in enumerate(a, start=1):
        current = [i]
        for j, cb in enumerate(b, start=1):
            best = min(
                previous[j] + 1,
                current[j - 1] + 1,
                previous[j - 1] + (ca != cb),
            )
            if i >= 2 and j >= 2 and ca == b[j - 2] and a[i - 2] == cb:
                best = min(best, before_previous[j - 2] + 1)
            current.append(best)
        before_previous, previous = previous, current
    return previous[-1]


def capped(distance: int, score_cutoff: int | None) -> int:
    """A distance above the cutoff k is reported as k + 1."""
    if score_cutoff is None or distance <= score_cutoff:
        return distance
    return score_cutoff + 1


# --- Jaro-Winkler --------------------------------------------------------------------------------


def jaro_winkler(a: str, b: str, p: float = 0.1) -> float:
    """Jaro-Winkler similarity with prefix scale p (at most 4 prefix code points)."""
    len_1, len_2 = len(a), len(b)
    if len_1 == 0 and len_2 == 0:
        return 1.0
    if len_1 == 0 or len_2 == 0:
        return 0.0

    window = max(max(len_1, len_2) // 2 - 1, 0)
    matched_1 = [False] * len_1
    matched_2 = [False] * len_2
    for i, ca in enumerate(a):
        for j in range(max(0, i - window), min(len_2 - 1, i + window) + 1):
            if not matched_2[j] and b[j] == ca:
                matched_1[i] = matched_2[j] = True
                break
    m = sum(matched_1)
    if m == 0:
        return 0.0

    in_order_1 = [c for c, hit in zip(a, matched_1) if hit]
    in_order_2 = [c for c, hit in zip(b, matched_2) if hit]
    t = sum(x != y for x, y in zip(in_order_1, in_order_2)) // 2

    jaro = ((m / len_1 + m / len_2) + (m - t) / m) / 3.0
    if not jaro > 0.7:
        return jaro
    prefix = 0
    for x, y in zip(a[:4], b[:4]):
        if x != y:
            break
        prefix += 1
    return jaro + (1.0 - jaro) * (p * prefix)


def floored(score: float, score_cutoff: float | None) -> float:
    """A score strictly below the cutoff is reported as 0.0 (a NaN cutoff never applies)."""
    if score_cutoff is not None and score < score_cutoff:
        return 0.0
    return score


# --- error texts ---------------------------------------------------------------------------------


def input_too_long(which: str, length: int, limit: int) -> str:
    return f'InputTooLong {{ which: "{which}", len: {length}, limit: {limit} }}'


def float_text(value: float) -> str:
    """Shortest round-trip digits; positional from 1e-4 up to 1e16, else 1.5e-5 style."""
    if math.isnan(value):
        return "NaN"
    text = repr(value)
    if "e" not in text:
        return text  # repr is positional exactly in that range, with a ".0" where integral
    mantissa, exponent = text.split("e")
    return f"{mantissa}e{int(exponent)}"


def invalid_prefix_scale(value: float) -> str:
    return f"InvalidPrefixScale {{ value: {float_text(value)} }}"


def expected_length_error(str_1: str, str_2: str, max_len: int | None) -> str | None:
    """The text of the length error that (already folded) texts give, or None when both pass."""
    if max_len is None:
        return None
    if len(str_1) > max_len:
        return input_too_long("str_1", len(str_1), max_len)
    if len(str_2) > max_len:
        return input_too_long("str_2", len(str_2), max_len)
    return None


# --- random texts --------------------------------------------------------------------------------

# Lengths at which the implementations change representation (one 64-bit word, several words,
# the short Jaro-Winkler kernel up to 16) and their neighbours.
BOUNDARY_LENGTHS = (0, 1, 2, 3, 4, 5, 15, 16, 17, 18, 63, 64, 65, 66, 127, 128, 129, 130)

ALPHABETS = {
    # Few symbols, so that matches, repeats and transpositions are common.
    "ascii_small": "abcd",
    "ascii": "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789 .-'",
    # Two-byte UTF-8, all below 256: served by the byte-indexed table.
    "latin1": "abeé\u00e9\u00ff\u00dfÄä\u00c9",
    # Two-, three- and four-byte UTF-8 at 256 and above, mixed with ASCII.
    "wide": "ab\u0100\u0436\u0443\u4e00\u4e2d\U0001f600\U00010400é",
    # Only code points of 256 and above.
    "wide_only": "\u0436\u0443\u0416\u4e00\U0001f600\U00010428",
}

# Code points whose lower-casing is not a plain one-to-one ASCII shift: several code points
# (U+0130), context-dependent sigma, non-ASCII to ASCII (Kelvin sign), four-byte letters,
# titlecase digraphs, fullwidth letters.
CASED = "aAbBzZ \u00c4\u00e4\u00c9\u0130\u03a3\u03c3\u03c2\u039f\u212a\U00010400\U00010428\u01c5\uff21\u0416\u1e9e"
ALPHABETS_CASED = {
    "ascii_cased": "abcABC",
    "unicode_cased": CASED,
}


def texts(alphabet: str, max_size: int = 140) -> st.SearchStrategy[str]:
    """Texts over alphabet whose length is often one of the boundary lengths."""
    lengths = st.one_of(
        st.sampled_from([n for n in BOUNDARY_LENGTHS if n <= max_size]),
        st.integers(0, max_size),
    )
    return lengths.flatmap(
        lambda n: st.lists(st.sampled_from(alphabet), min_size=n, max_size=n).map("".join)
    )


@st.composite
def edited(draw, text: str, alphabet: str, max_edits: int = 5) -> str:
    """text with a few random insertions, deletions, substitutions and adjacent swaps."""
    symbols = list(text)
    for _ in range(draw(st.integers(0, max_edits))):
        kind = draw(st.sampled_from(("insert", "delete", "substitute", "swap")))
        if kind == "insert":
            at = draw(st.integers(0, len(symbols)))
            symbols.insert(at, draw(st.sampled_from(alphabet)))
        elif not symbols:
            continue
        elif kind == "delete":
            del symbols[draw(st.integers(0, len(symbols) - 1))]
        elif kind == "substitute":
            symbols[draw(st.integers(0, len(symbols) - 1))] = draw(st.sampled_from(alphabet))
        elif len(symbols) >= 2:
            at = draw(st.integers(0, len(symbols) - 2))
            symbols[at], symbols[at + 1] = symbols[at + 1], symbols[at]
    return "".join(symbols)


@st.composite
def text_pairs(draw, alphabets: dict[str, str] = ALPHABETS, max_size: int = 140):
    """(str_1, str_2): two unrelated texts, or one text and a lightly edited copy of it."""
    alphabet = alphabets[draw(st.sampled_from(sorted(alphabets)))]
    first = draw(texts(alphabet, max_size))
    if draw(st.booleans()):
        second = draw(texts(alphabet, max_size))
    else:
        second = draw(edited(first, alphabet))
    if draw(st.booleans()):
        first, second = second, first
    return first, second
