from collections.abc import Sequence

__all__: list[str]
__version__: str

def levenshtein_bp(
    str_1: str,
    str_2: str,
    max_len: int | None = None,
    case_insensitive: bool | None = None,
    score_cutoff: int | None = None,
) -> int: ...
def damerau_bp(
    str_1: str,
    str_2: str,
    max_len: int | None = None,
    case_insensitive: bool | None = None,
    score_cutoff: int | None = None,
) -> int: ...
def jaro_winkler_similarity(
    str_1: str,
    str_2: str,
    p: float | None = None,
    max_len: int | None = None,
    case_insensitive: bool | None = None,
    score_cutoff: float | None = None,
) -> float: ...

# `candidates` is any sequence of str other than a str itself, which is refused at run time.
def levenshtein_batch(query: str, candidates: Sequence[str], case_insensitive: bool | None = None) -> list[int]: ...
def damerau_batch(query: str, candidates: Sequence[str], case_insensitive: bool | None = None) -> list[int]: ...
def jaro_winkler_batch(
    query: str,
    candidates: Sequence[str],
    p: float | None = None,
    case_insensitive: bool | None = None,
) -> list[float]: ...

# Ingestion probes: they take the candidates in and score nothing.
def _ingest_owned(candidates: Sequence[str]) -> int: ...
def _ingest_borrow(candidates: Sequence[str]) -> int: ...
def _ingest_borrow_and_deref(candidates: Sequence[str]) -> int: ...
