"""Typed use of quillmatch that mypy accepts as it stands (tests/installed/test_installed.py).

Each reveal_type line says on its comment which type mypy must reveal: a stub that mypy did not
find would reveal Any.
"""

from collections.abc import Sequence

import quillmatch


def nearest(word: str, words: Sequence[str]) -> str:
    distances: list[int] = quillmatch.damerau_batch(word, words, case_insensitive=True)
    return min(zip(distances, words))[1]


distance: int = quillmatch.levenshtein_bp("kitten", "sitting", max_len=10, score_cutoff=None)
score: float = quillmatch.jaro_winkler_similarity("MARTHA", "MARHTA", p=0.2, case_insensitive=False)
scores: list[float] = quillmatch.jaro_winkler_batch("MARTHA", ("MARHTA", "MARTA"))
exported: list[str] = quillmatch.__all__
print(nearest("wierd", ["weird", "wired"]), distance, score, scores, exported)

reveal_type(quillmatch.levenshtein_batch("query", ["a", "b"]))  # revealed: list[int]
reveal_type(quillmatch.jaro_winkler_batch("query", ["a", "b"]))  # revealed: list[float]
reveal_type(quillmatch.damerau_bp("ab", "ba"))  # revealed: int
reveal_type(quillmatch.jaro_winkler_similarity("ab", "ba"))  # revealed: float
reveal_type(quillmatch._ingest_borrow(["a"]))  # revealed: int
