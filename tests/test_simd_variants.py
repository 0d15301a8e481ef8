"""Every multi-candidate kernel variant gives the pairwise results, the Jaro-Winkler scores
double for double. QUILLMATCH_SIMD forces a
variant in a child interpreter (a variant this processor lacks falls back to the one it would
choose), so that one machine runs each of them over the same batches."""

import pytest

VARIANTS = ["scalar", "sse2", "avx2", "neon"]

# Queries of 1 to 64 code points (every lane width), ASCII and not, against candidates of 0 to
# 64 code points in groups whose sizes are no multiple of a lane count, ASCII and not mixed; then
# long lists of mostly non-ASCII candidates.
CHILD = """
import hashlib, random
import quillmatch as qm

rng = random.Random(20261218)
ascii_letters = "abcdeABCDE -"
wide = "éÉüßŠšжЖ中😀İ"

def text(length, alphabet):
    return "".join(rng.choice(alphabet) for _ in range(length))

digest = hashlib.sha256()
checked = 0
for query_len in range(1, 65):
    query = text(query_len, ascii_letters if query_len % 3 else ascii_letters + wide)
    candidates = []
    for length in range(0, 65):
        for _ in range(rng.randrange(1, 20)):
            alphabet = ascii_letters if rng.random() < 0.8 else ascii_letters + wide
            candidates.append(text(length, alphabet))
    rng.shuffle(candidates)
    for folding in (None, True):
        for batch, pairwise in ((qm.levenshtein_batch, qm.levenshtein_bp), (qm.damerau_batch, qm.damerau_bp)):
            results = batch(query, candidates, case_insensitive=folding)
            expected = [pairwise(query, c, case_insensitive=folding) for c in candidates]
            assert results == expected, (batch.__name__, query, folding)
            digest.update(repr(results).encode())
            checked += len(results)
        results = qm.jaro_winkler_batch(query, candidates, case_insensitive=folding)
        expected = [qm.jaro_winkler_similarity(query, c, case_insensitive=folding) for c in candidates]
        assert results == expected, ("jaro_winkler_batch", query, folding)
        digest.update(repr(results).encode())
        checked += len(results)

# Lists of mostly non-ASCII candidates over several chunks of the length sort, so that whole
# chunks are written as symbols, a few ASCII candidates and empty ones among them; queries past
# 64 code points too, whose short candidates Jaro-Winkler matches in lanes all the same.
for query_len in (1, 7, 16, 17, 32, 33, 64, 80, 127):
    query = text(query_len, wide + "ab" if query_len % 2 else "abAB")
    candidates = [text(rng.randrange(0, 70), wide + "abA" if rng.random() < 0.9 else "abA") for _ in range(9000)]
    for folding in (None, True):
        for batch, pairwise in ((qm.levenshtein_batch, qm.levenshtein_bp), (qm.damerau_batch, qm.damerau_bp)):
            results = batch(query, candidates, case_insensitive=folding)
            assert results == [pairwise(query, c, case_insensitive=folding) for c in candidates], (batch.__name__, query)
            checked += len(results)
        results = qm.jaro_winkler_batch(query, candidates, case_insensitive=folding)
        expected = [qm.jaro_winkler_similarity(query, c, case_insensitive=folding) for c in candidates]
        assert results == expected, ("jaro_winkler_batch", query, folding)
        checked += len(results)

# Lists of names stored one byte a code point (Latin-1), as most lists of European names are, of
# lengths on both sides of 4, 16 and 32 code points, taken in blocks in the order they come; queries
# of every width of mask (8, 16, 32 and 64 bits, on both sides of 8 and 16), and past 64 code points.
latin = "aeiourstnMÜüéßçñø"
for query_len in (3, 6, 8, 9, 14, 16, 17, 33, 64, 69):
    query = text(query_len, latin)
    candidates = [text(rng.randrange(0, 40), latin) if k % 4 else query[:rng.randrange(query_len)] + text(2, latin)
                  for k in range(3000)]
    results = qm.jaro_winkler_batch(query, candidates)
    assert results == [qm.jaro_winkler_similarity(query, c) for c in candidates], ("latin-1 names", query_len)
    digest.update(repr(results).encode())
    checked += len(results)

# Queries on both sides of one word and of two (60 to 258 code points), ASCII and not, against
# lists of mostly ASCII candidates of mixed case across the lane widths (to 16, 32 and 64 code
# points), around the lengths where a long query's windows pass its first 64 and 128 positions
# (Jaro-Winkler's one-word and two-word lanes), and past them: the long queries' lanes take ASCII
# candidates as their bytes. Then a query of distinct code points (as many symbols as positions)
# against slices of it, which match only within their windows.
for query_len in (60, 63, 64, 65, 66, 96, 127, 128, 129, 130, 131, 192, 257, 258):
    reach = query_len // 2 - 1
    borders = [n for b in (64 - reach, 128 - reach) for n in (b - 1, b, b + 1) if 0 < n <= 70]
    for query_alphabet in ("abcdeABCDE -", "abcdeABCDE -" + wide):
        query = text(query_len, query_alphabet)
        candidates = [text(rng.choice((rng.randrange(0, 70), rng.choice((15, 16, 17, 31, 32, 33, 63, 64, 65) + tuple(borders)))),
                           ascii_letters if rng.random() < 0.9 else ascii_letters + wide) for _ in range(1500)]
        candidates += [query[start:start + n] for n in borders for start in range(0, query_len - n + 1, 7)]
        for folding in (None, True):
            for batch, pairwise in ((qm.levenshtein_batch, qm.levenshtein_bp), (qm.damerau_batch, qm.damerau_bp)):
                results = batch(query, candidates, case_insensitive=folding)
                assert results == [pairwise(query, c, case_insensitive=folding) for c in candidates], (batch.__name__, query)
                checked += len(results)
            results = qm.jaro_winkler_batch(query, candidates, case_insensitive=folding)
            expected = [qm.jaro_winkler_similarity(query, c, case_insensitive=folding) for c in candidates]
            assert results == expected, ("jaro_winkler_batch", query, folding)
            checked += len(results)
distinct = "".join(chr(0x4E00 + k) for k in range(200))
for query_len in (65, 100, 128, 129, 200):
    query = distinct[:query_len]
    candidates = [query[start:start + n] + text(rng.randrange(0, 3), "ab")
                  for n in range(1, 66) for start in range(0, query_len - n + 1, 5)]
    results = qm.jaro_winkler_batch(query, candidates)
    assert results == [qm.jaro_winkler_similarity(query, c) for c in candidates], ("distinct", query_len)
    checked += len(results)

# Queries of 65 to 128 code points (two words) against candidates of 0 to 300 code points, past the
# lanes' longest too, ASCII and not, folded and not.
for query_len in (65, 100, 128):
    query = text(query_len, ascii_letters if query_len % 2 else ascii_letters + wide)
    candidates = [text(rng.choice((rng.randrange(0, 300), rng.randrange(60, 70))),
                       ascii_letters if rng.random() < 0.9 else ascii_letters + wide) for _ in range(600)]
    candidates += [query[start:start + n] for n in (1, 2, 30, 63, 64, 65) for start in range(0, query_len - n + 1, 9)]
    for folding in (None, True):
        for batch, pairwise in ((qm.levenshtein_batch, qm.levenshtein_bp), (qm.damerau_batch, qm.damerau_bp)):
            results = batch(query, candidates, case_insensitive=folding)
            assert results == [pairwise(query, c, case_insensitive=folding) for c in candidates], (batch.__name__, query)
            digest.update(repr(results).encode())
            checked += len(results)
print(checked, digest.hexdigest())
"""


@pytest.mark.parametrize("variant", VARIANTS)
def test_variant_equals_pairwise(child_python, variant):
    child = child_python(CHILD, env={"QUILLMATCH_SIMD": variant}, timeout=600)
    assert child.returncode == 0, child.stderr
    checked, _ = child.stdout.split()
    assert int(checked) > 100_000
