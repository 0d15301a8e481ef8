from collections.abc import Sequence

__all__: list[str]
__version__: str

def levenshtein_bp(
    str_1: str,
    str_2: str,
    max_len: int | None = None,
    case_insensitive: bool | None = None,
    score_cutoff: int | None = None,
) -> int:
    """The Levenshtein distance between two texts: the least number of insertions, deletions
    and substitutions of single code points that turn str_1 into str_2.

    Args:
        str_1: The first text.
        str_2: The second text.
        max_len: The longest text accepted, in code points (counted after case folding);
            None for no limit.
        case_insensitive: True to compare the texts lower-cased, as str.lower() gives them;
            None or False to compare them as they are.
        score_cutoff: The largest distance of interest: every distance above it is returned
            as score_cutoff + 1. None for no cutoff.

    Returns:
        The distance, an int from 0 (equal texts) to the length of the longer text.

    Raises:
        TypeError: The arguments do not bind (one missing, one too many, an unknown
            keyword), a text is not a str, max_len or score_cutoff is not an int, or
            case_insensitive is not a bool. A conversion error carries the note
            "while processing 'NAME'" naming the argument.
        OverflowError: max_len or score_cutoff is negative or larger than the platform's
            size type.
        UnicodeEncodeError: A text holds a lone surrogate.
        ValueError: A text is longer than max_len.

    Example:
        >>> from quillmatch import levenshtein_bp
        >>> levenshtein_bp("saturday", "sunday")
        3
        >>> levenshtein_bp("ab", "ba")
        2
        >>> levenshtein_bp("ABC", "abc", case_insensitive=True)
        0
        >>> levenshtein_bp("abcd", "ab", max_len=3)
        Traceback (most recent call last):
            ...
        ValueError: InputTooLong { which: "str_1", len: 4, limit: 3 }
    """

def damerau_bp(
    str_1: str,
    str_2: str,
    max_len: int | None = None,
    case_insensitive: bool | None = None,
    score_cutoff: int | None = None,
) -> int:
    """The Damerau distance between two texts in its restricted form, the optimal string
    alignment distance: as the Levenshtein distance, but a swap of two adjacent code points
    counts as one edit, and no part of a text is edited twice.

    Args:
        str_1: The first text.
        str_2: The second text.
        max_len: The longest text accepted, in code points (counted after case folding);
            None for no limit.
        case_insensitive: True to compare the texts lower-cased, as str.lower() gives them;
            None or False to compare them as they are.
        score_cutoff: The largest distance of interest: every distance above it is returned
            as score_cutoff + 1. None for no cutoff.

    Returns:
        The distance, an int from 0 (equal texts) to the length of the longer text, never
        more than the Levenshtein distance.

    Raises:
        TypeError: The arguments do not bind (one missing, one too many, an unknown
            keyword), a text is not a str, max_len or score_cutoff is not an int, or
            case_insensitive is not a bool. A conversion error carries the note
            "while processing 'NAME'" naming the argument.
        OverflowError: max_len or score_cutoff is negative or larger than the platform's
            size type.
        UnicodeEncodeError: A text holds a lone surrogate.
        ValueError: A text is longer than max_len.

    Example:
        >>> from quillmatch import damerau_bp
        >>> damerau_bp("ab", "ba")
        1
        >>> damerau_bp("saturday", "sunday", score_cutoff=2)
        3
        >>> damerau_bp(1, "a")
        Traceback (most recent call last):
            ...
        TypeError: 'int' object is not an instance of 'str'
        while processing 'str_1'
    """

def jaro_winkler_similarity(
    str_1: str,
    str_2: str,
    p: float | None = None,
    max_len: int | None = None,
    case_insensitive: bool | None = None,
    score_cutoff: float | None = None,
) -> float:
    """The Jaro-Winkler similarity of two texts: the Jaro similarity J of their matching code
    points and, when J is above 0.7, J + (1 - J) * p * l instead, l being the number of
    leading code points the texts share, up to four.

    Args:
        str_1: The first text.
        str_2: The second text.
        p: The prefix scale, from 0.0 to 0.25; None for 0.1.
        max_len: The longest text accepted, in code points (counted after case folding);
            None for no limit.
        case_insensitive: True to compare the texts lower-cased, as str.lower() gives them;
            None or False to compare them as they are.
        score_cutoff: The smallest similarity of interest: a score below it is returned as
            0.0. None for no cutoff. Two empty texts score 1.0 and one empty text 0.0,
            whatever the cutoff.

    Returns:
        The similarity, a float from 0.0 (nothing in common) to 1.0 (equal texts).

    Raises:
        TypeError: The arguments do not bind (one missing, one too many, an unknown
            keyword), a text is not a str, p or score_cutoff is not a number, max_len is not
            an int, or case_insensitive is not a bool. A conversion error carries the note
            "while processing 'NAME'" naming the argument.
        OverflowError: max_len is negative or larger than the platform's size type.
        UnicodeEncodeError: A text holds a lone surrogate.
        ValueError: p is outside 0.0 to 0.25 (or NaN), or a text is longer than max_len.

    Example:
        >>> from quillmatch import jaro_winkler_similarity
        >>> jaro_winkler_similarity("MARTHA", "MARHTA")
        0.9611111111111111
        >>> jaro_winkler_similarity("MARTHA", "MARHTA", p=0.0)
        0.9444444444444445
        >>> jaro_winkler_similarity("MARTHA", "MARHTA", score_cutoff=0.97)
        0.0
        >>> jaro_winkler_similarity("MARTHA", "MARHTA", p=0.3)
        Traceback (most recent call last):
            ...
        ValueError: InvalidPrefixScale { value: 0.3 }
    """

def levenshtein_batch(query: str, candidates: Sequence[str], case_insensitive: bool | None = None) -> list[int]:
    """The Levenshtein distance from query to each candidate, as levenshtein_bp(query,
    candidate) gives it, with the query prepared once. From 10000 candidates on, the
    scoring runs detached from the interpreter, so that other threads run meanwhile.

    Args:
        query: The text to compare with every candidate.
        candidates: A sequence of str, such as a list or a tuple; a str itself is refused
            rather than taken as a sequence of characters.
        case_insensitive: True to compare the texts lower-cased, as str.lower() gives them;
            None or False to compare them as they are.

    Returns:
        A new list of one int per candidate, in the candidates' order.

    Raises:
        TypeError: The arguments do not bind, query is not a str, candidates is a str or
            not a sequence, a candidate is not a str, or case_insensitive is not a bool. A
            conversion error carries the note "while processing 'NAME'" naming the argument.
        UnicodeEncodeError: The query or a candidate holds a lone surrogate.
        Exception: Whatever iterating over candidates raises, with the note
            "while processing 'candidates'".

    Example:
        >>> from quillmatch import levenshtein_batch
        >>> levenshtein_batch("Saturday", ["sunday", "SATURDAY", "sat"], case_insensitive=True)
        [3, 0, 5]
        >>> levenshtein_batch("flaw", ())
        []
        >>> levenshtein_batch("flaw", {"lawn"})
        Traceback (most recent call last):
            ...
        TypeError: 'set' object is not an instance of 'Sequence'
        while processing 'candidates'
    """

def damerau_batch(query: str, candidates: Sequence[str], case_insensitive: bool | None = None) -> list[int]:
    """The Damerau distance (optimal string alignment) from query to each candidate, as
    damerau_bp(query, candidate) gives it, with the query prepared once. From 10000
    candidates on, the scoring runs detached from the interpreter, so that other threads run
    meanwhile.

    Args:
        query: The text to compare with every candidate.
        candidates: A sequence of str, such as a list or a tuple; a str itself is refused
            rather than taken as a sequence of characters.
        case_insensitive: True to compare the texts lower-cased, as str.lower() gives them;
            None or False to compare them as they are.

    Returns:
        A new list of one int per candidate, in the candidates' order.

    Raises:
        TypeError: The arguments do not bind, query is not a str, candidates is a str or
            not a sequence, a candidate is not a str, or case_insensitive is not a bool. A
            conversion error carries the note "while processing 'NAME'" naming the argument.
        UnicodeEncodeError: The query or a candidate holds a lone surrogate.
        Exception: Whatever iterating over candidates raises, with the note
            "while processing 'candidates'".

    Example:
        >>> from quillmatch import damerau_batch
        >>> damerau_batch("teh", ["the", "tea", "ten", "teh"])
        [1, 1, 1, 0]
        >>> damerau_batch("teh", "the")
        Traceback (most recent call last):
            ...
        TypeError: a str cannot be taken in as a list of strings; pass a list or tuple of str
        while processing 'candidates'
    """

def jaro_winkler_batch(
    query: str,
    candidates: Sequence[str],
    p: float | None = None,
    case_insensitive: bool | None = None,
) -> list[float]:
    """The Jaro-Winkler similarity of query and each candidate, as
    jaro_winkler_similarity(query, candidate, p) gives it, with the query prepared once. From
    10000 candidates on, the scoring runs detached from the interpreter, so that other
    threads run meanwhile.

    Args:
        query: The text to compare with every candidate.
        candidates: A sequence of str, such as a list or a tuple; a str itself is refused
            rather than taken as a sequence of characters.
        p: The prefix scale, from 0.0 to 0.25; None for 0.1.
        case_insensitive: True to compare the texts lower-cased, as str.lower() gives them;
            None or False to compare them as they are.

    Returns:
        A new list of one float per candidate, in the candidates' order.

    Raises:
        TypeError: The arguments do not bind, query is not a str, candidates is a str or
            not a sequence, a candidate is not a str, p is not a number, or case_insensitive
            is not a bool. A conversion error carries the note "while processing 'NAME'"
            naming the argument.
        UnicodeEncodeError: The query or a candidate holds a lone surrogate.
        ValueError: p is outside 0.0 to 0.25 (or NaN), even when there are no candidates.
        Exception: Whatever iterating over candidates raises, with the note
            "while processing 'candidates'".

    Example:
        >>> from quillmatch import jaro_winkler_batch
        >>> jaro_winkler_batch("MARTHA", ["MARHTA", "MARTHA", ""])
        [0.9611111111111111, 1.0, 0.0]
        >>> jaro_winkler_batch("MARTHA", [], p=-0.01)
        Traceback (most recent call last):
            ...
        ValueError: InvalidPrefixScale { value: -0.01 }
    """

def _ingest_owned(candidates: Sequence[str]) -> int:
    """Takes candidates in as the batches do, but copies each string's UTF-8 form and scores
    nothing: a probe that times the intake apart from the scoring.

    Args:
        candidates: A sequence of str, such as a list or a tuple; a str itself is refused.

    Returns:
        The number of candidates.

    Raises:
        TypeError: The arguments do not bind, candidates is a str or not a sequence, or a
            candidate is not a str; a conversion error carries the note
            "while processing 'candidates'".
        UnicodeEncodeError: A candidate holds a lone surrogate.
        Exception: Whatever iterating over candidates raises, with the same note.

    Example:
        >>> from quillmatch import _ingest_owned
        >>> _ingest_owned(["ab", "é", ""])
        3
    """

def _ingest_borrow(candidates: Sequence[str]) -> int:
    """Takes candidates in exactly as the batches do, holding each string without a copy,
    and scores nothing: a probe that times the intake apart from the scoring.

    Args:
        candidates: A sequence of str, such as a list or a tuple; a str itself is refused.

    Returns:
        The number of candidates.

    Raises:
        TypeError: The arguments do not bind, candidates is a str or not a sequence, or a
            candidate is not a str; a conversion error carries the note
            "while processing 'candidates'".
        UnicodeEncodeError: A candidate holds a lone surrogate.
        Exception: Whatever iterating over candidates raises, with the same note.

    Example:
        >>> from quillmatch import _ingest_borrow
        >>> _ingest_borrow(("ab", "é", ""))
        3
    """

def _ingest_borrow_and_deref(candidates: Sequence[str]) -> int:
    """Takes candidates in exactly as the batches do and adds up the lengths of the UTF-8
    views that scoring would read, reading no byte of them: a probe that times the intake
    apart from the scoring.

    Args:
        candidates: A sequence of str, such as a list or a tuple; a str itself is refused.

    Returns:
        The total number of UTF-8 bytes of the candidates (wrapping around the platform's
        size type).

    Raises:
        TypeError: The arguments do not bind, candidates is a str or not a sequence, or a
            candidate is not a str; a conversion error carries the note
            "while processing 'candidates'".
        UnicodeEncodeError: A candidate holds a lone surrogate.
        Exception: Whatever iterating over candidates raises, with the same note.

    Example:
        >>> from quillmatch import _ingest_borrow_and_deref
        >>> _ingest_borrow_and_deref(["ab", "é", ""])
        4
    """

def levenshtein_extract(
    query: str,
    candidates: Sequence[str],
    limit: int | None = 5,
    score_cutoff: int | None = None,
    case_insensitive: bool | None = None,
    workers: int = 1,
) -> list[tuple[str, int, int]]:
    """The candidates closest to query by Levenshtein distance, closest first, without a
    list of every candidate's distance. It gives what this gives, scores and order included:
    sorted([(c, d, i) for i, (c, d) in enumerate(zip(candidates, levenshtein_batch(query,
    candidates))) if score_cutoff is None or d <= score_cutoff], key=lambda t: (t[1], t[2]))[:limit].
    From 10000 candidates on, the scoring runs detached from the interpreter.

    Args:
        query: The text to search for.
        candidates: A sequence of str, such as a list or a tuple (a str itself is refused
            rather than taken as a sequence of characters), or an Arrow string column, whose
            null rows are never matches and whose indices are its row numbers.
        limit: The most matches to give (5 when left out); None for every candidate within
            the cutoff, 0 for none.
        score_cutoff: The largest distance kept; None keeps every distance.
        case_insensitive: True to compare the texts lower-cased, as str.lower() gives them;
            None or False to compare them as they are.
        workers: How many threads may share the scoring: a positive int, or -1 for every
            processor the process may run on (os.process_cpu_count()). Few candidates are
            scored on the calling thread alone; the result never depends on it.

    Returns:
        A new list of (candidate, distance, index) tuples, closest first; candidates at the
        same distance come in their order. Each candidate is the very object of candidates,
        at that index, and its distance the one levenshtein_batch gives.

    Raises:
        TypeError: The arguments do not bind, query is not a str, candidates is a str or
            not a sequence, a candidate is not a str, limit, score_cutoff or workers is not
            an int, or case_insensitive is not a bool. A conversion error carries the note
            "while processing 'NAME'" naming the argument.
        OverflowError: limit or score_cutoff is negative or larger than the platform's size
            type.
        ValueError: workers is neither positive nor -1.
        UnicodeEncodeError: The query or a candidate holds a lone surrogate.
        Exception: Whatever iterating over candidates raises, with the note
            "while processing 'candidates'".

    Example:
        >>> from quillmatch import levenshtein_extract
        >>> levenshtein_extract("saturday", ["sunday", "saturday", "sat", "Saturday"], limit=2)
        [('saturday', 0, 1), ('Saturday', 1, 3)]
        >>> levenshtein_extract("ab", ["ab", "xy", "ab"], limit=None, score_cutoff=1)
        [('ab', 0, 0), ('ab', 0, 2)]
        >>> levenshtein_extract("ab", ["ab"], workers=0)
        Traceback (most recent call last):
            ...
        ValueError: workers must be a positive int, or -1 for every processor the process may use; got 0
        while processing 'workers'
    """

def damerau_extract(
    query: str,
    candidates: Sequence[str],
    limit: int | None = 5,
    score_cutoff: int | None = None,
    case_insensitive: bool | None = None,
    workers: int = 1,
) -> list[tuple[str, int, int]]:
    """The candidates closest to query by optimal string alignment distance, closest first:
    what levenshtein_extract gives, with the distance of damerau_batch in place of the
    Levenshtein distance.

    Args:
        query: The text to search for.
        candidates: A sequence of str, such as a list or a tuple (a str itself is refused
            rather than taken as a sequence of characters), or an Arrow string column, whose
            null rows are never matches and whose indices are its row numbers.
        limit: The most matches to give (5 when left out); None for every candidate within
            the cutoff, 0 for none.
        score_cutoff: The largest distance kept; None keeps every distance.
        case_insensitive: True to compare the texts lower-cased, as str.lower() gives them;
            None or False to compare them as they are.
        workers: How many threads may share the scoring: a positive int, or -1 for every
            processor the process may run on (os.process_cpu_count()).

    Returns:
        A new list of (candidate, distance, index) tuples, closest first; candidates at the
        same distance come in their order. Each candidate is the very object of candidates,
        at that index, and its distance the one damerau_batch gives.

    Raises:
        TypeError: The arguments do not bind, or an argument is of the wrong type, as for
            levenshtein_extract; a conversion error carries the note naming the argument.
        OverflowError: limit or score_cutoff is negative or larger than the platform's size
            type.
        ValueError: workers is neither positive nor -1.
        UnicodeEncodeError: The query or a candidate holds a lone surrogate.
        Exception: Whatever iterating over candidates raises, with the note
            "while processing 'candidates'".

    Example:
        >>> from quillmatch import damerau_extract
        >>> damerau_extract("abcd", ["badc", "abdc", "dcba"], limit=1)
        [('abdc', 1, 1)]
    """

def jaro_winkler_extract(
    query: str,
    candidates: Sequence[str],
    limit: int | None = 5,
    score_cutoff: float | None = None,
    p: float | None = None,
    case_insensitive: bool | None = None,
    workers: int = 1,
) -> list[tuple[str, float, int]]:
    """The candidates most like query by Jaro-Winkler similarity, most alike first. It gives
    what this gives, scores and order included: sorted([(c, s, i) for i, (c, s) in
    enumerate(zip(candidates, jaro_winkler_batch(query, candidates, p))) if score_cutoff is None
    or not s < score_cutoff], key=lambda t: (-t[1], t[2]))[:limit]; so a NaN cutoff keeps every
    candidate.

    Args:
        query: The text to search for.
        candidates: A sequence of str, such as a list or a tuple (a str itself is refused
            rather than taken as a sequence of characters), or an Arrow string column, whose
            null rows are never matches and whose indices are its row numbers.
        limit: The most matches to give (5 when left out); None for every candidate not below
            the cutoff, 0 for none.
        score_cutoff: The smallest similarity kept; None keeps every similarity.
        p: The prefix scale, from 0.0 to 0.25; None for 0.1.
        case_insensitive: True to compare the texts lower-cased, as str.lower() gives them;
            None or False to compare them as they are.
        workers: How many threads may share the scoring: a positive int, or -1 for every
            processor the process may run on (os.process_cpu_count()).

    Returns:
        A new list of (candidate, similarity, index) tuples, most alike first; candidates of
        the same similarity come in their order. Each candidate is the very object of
        candidates, at that index, and its similarity the float jaro_winkler_batch gives.

    Raises:
        TypeError: The arguments do not bind, limit or workers is not an int, p or
            score_cutoff is not a number, or another argument is of the wrong type, as for
            levenshtein_extract; a conversion error carries the note naming the argument.
        OverflowError: limit is negative or larger than the platform's size type.
        ValueError: p is not within 0.0 to 0.25 (also when nothing is scored), or workers is
            neither positive nor -1.
        UnicodeEncodeError: The query or a candidate holds a lone surrogate.
        Exception: Whatever iterating over candidates raises, with the note
            "while processing 'candidates'".

    Example:
        >>> from quillmatch import jaro_winkler_extract
        >>> jaro_winkler_extract("MARTHA", ["MARHTA", "MARTA", "ARTHUR"], limit=2)
        [('MARTA', 0.9666666666666667, 1), ('MARHTA', 0.9611111111111111, 0)]
    """

def levenshtein_cdist(
    queries: Sequence[str],
    candidates: Sequence[str],
    score_cutoff: int | None = None,
    case_insensitive: bool | None = None,
    workers: int = 1,
) -> memoryview:
    """The Levenshtein distance of every query to every candidate, as a matrix: entry
    [i, j] is levenshtein_batch(queries[i], candidates)[j]. Every text is taken in once and
    each query prepared once; from 10000 pairs on, the scoring runs detached from the
    interpreter.

    Args:
        queries: A sequence of str, such as a list or a tuple (a str itself is refused
            rather than taken as a sequence of characters), or an Arrow string column without
            nulls.
        candidates: A sequence of str or an Arrow string column, taken in as queries is.
        score_cutoff: The largest distance of interest: every distance above it is written
            as score_cutoff + 1. None for no cutoff.
        case_insensitive: True to compare the texts lower-cased, as str.lower() gives them;
            None or False to compare them as they are.
        workers: How many threads may share the scoring, by rows or by blocks of a row: a
            positive int, or -1 for every processor the process may run on
            (os.process_cpu_count()). The result never depends on it.

    Returns:
        A writable, C-contiguous memoryview of format 'I' (unsigned 32 bits) and shape
        (len(queries), len(candidates)), either of which may be 0. It owns its memory, which
        goes with the last view or array made from it: numpy.asarray(result) takes it without
        a copy, result.tolist() gives nested lists and result[i, j] one entry.

    Raises:
        TypeError: The arguments do not bind, queries or candidates is a str or not a
            sequence, or holds something other than a str, score_cutoff or workers is not an
            int, or case_insensitive is not a bool. A conversion error carries the note
            "while processing 'NAME'" naming the argument.
        OverflowError: score_cutoff is negative or larger than the platform's size type, or
            a distance does not fit 32 bits (texts of more than 4294967295 code points).
        ValueError: workers is neither positive nor -1, or an Arrow column has a null row
            (the message names the argument and the row).
        UnicodeEncodeError: A query or a candidate holds a lone surrogate.
        Exception: Whatever iterating over queries or candidates raises, with the note
            naming the argument.

    Example:
        >>> from quillmatch import levenshtein_cdist
        >>> matrix = levenshtein_cdist(["saturday", "sun"], ["sunday", "sat", ""])
        >>> matrix.format, matrix.shape, matrix.tolist()
        ('I', (2, 3), [[3, 5, 8], [3, 2, 3]])
        >>> levenshtein_cdist(["abcdef"], ["abc", "abcdex"], score_cutoff=2).tolist()
        [[3, 1]]
    """

def damerau_cdist(
    queries: Sequence[str],
    candidates: Sequence[str],
    score_cutoff: int | None = None,
    case_insensitive: bool | None = None,
    workers: int = 1,
) -> memoryview:
    """The optimal string alignment distance of every query to every candidate, as a
    matrix: what levenshtein_cdist gives, with the distance of damerau_batch.

    Args:
        queries: A sequence of str, such as a list or a tuple (a str itself is refused
            rather than taken as a sequence of characters), or an Arrow string column without
            nulls.
        candidates: A sequence of str or an Arrow string column, taken in as queries is.
        score_cutoff: The largest distance of interest: every distance above it is written
            as score_cutoff + 1. None for no cutoff.
        case_insensitive: True to compare the texts lower-cased, as str.lower() gives them;
            None or False to compare them as they are.
        workers: How many threads may share the scoring: a positive int, or -1 for every
            processor the process may run on (os.process_cpu_count()).

    Returns:
        A writable, C-contiguous memoryview of format 'I' and shape (len(queries),
        len(candidates)) that owns its memory, as levenshtein_cdist gives.

    Raises:
        TypeError: The arguments do not bind, or an argument is of the wrong type, as for
            levenshtein_cdist; a conversion error carries the note naming the argument.
        OverflowError: score_cutoff is negative or larger than the platform's size type, or
            a distance does not fit 32 bits.
        ValueError: workers is neither positive nor -1, or an Arrow column has a null row
            (the message names the argument and the row).
        UnicodeEncodeError: A query or a candidate holds a lone surrogate.
        Exception: Whatever iterating over queries or candidates raises, with the note
            naming the argument.

    Example:
        >>> from quillmatch import damerau_cdist
        >>> damerau_cdist(["abcd"], ["badc", "abdc", "ABDC"], case_insensitive=True).tolist()
        [[2, 1, 1]]
    """

def jaro_winkler_cdist(
    queries: Sequence[str],
    candidates: Sequence[str],
    score_cutoff: float | None = None,
    p: float | None = None,
    case_insensitive: bool | None = None,
    workers: int = 1,
) -> memoryview:
    """The Jaro-Winkler similarity of every query to every candidate, as a matrix: entry
    [i, j] is jaro_winkler_batch(queries[i], candidates, p)[j], or 0.0 where that is below
    score_cutoff, as jaro_winkler_similarity applies a cutoff.

    Args:
        queries: A sequence of str, such as a list or a tuple (a str itself is refused
            rather than taken as a sequence of characters), or an Arrow string column without
            nulls.
        candidates: A sequence of str or an Arrow string column, taken in as queries is.
        score_cutoff: The smallest similarity of interest: every similarity below it is
            written as 0.0 (two empty texts stay 1.0). None, or NaN, for no cutoff.
        p: The prefix scale, from 0.0 to 0.25; None for 0.1.
        case_insensitive: True to compare the texts lower-cased, as str.lower() gives them;
            None or False to compare them as they are.
        workers: How many threads may share the scoring: a positive int, or -1 for every
            processor the process may run on (os.process_cpu_count()).

    Returns:
        A writable, C-contiguous memoryview of format 'd' (double) and shape
        (len(queries), len(candidates)) that owns its memory, as levenshtein_cdist gives.

    Raises:
        TypeError: The arguments do not bind, p or score_cutoff is not a number, or another
            argument is of the wrong type, as for levenshtein_cdist; a conversion error
            carries the note naming the argument.
        ValueError: p is not within 0.0 to 0.25 (also for empty lists), workers is neither
            positive nor -1, or an Arrow column has a null row (the message names the argument
            and the row).
        UnicodeEncodeError: A query or a candidate holds a lone surrogate.
        Exception: Whatever iterating over queries or candidates raises, with the note
            naming the argument.

    Example:
        >>> from quillmatch import jaro_winkler_cdist
        >>> jaro_winkler_cdist(["MARTHA", ""], ["MARHTA", ""]).tolist()
        [[0.9611111111111111, 0.0], [0.0, 1.0]]
    """
