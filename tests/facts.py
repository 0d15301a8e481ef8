"""What several test files know of the module: the number of candidates from which a batch
detaches, the refusal of a str as candidates, the type-mismatch message, and the functions
that take candidates in."""

import quillmatch as qm

# From this many candidates on, a batch scores with the thread detached from the interpreter.
RELEASE_THRESHOLD = 10000

REFUSAL = "a str cannot be taken in as a list of strings; pass a list or tuple of str"

PAIRWISE = {
    "levenshtein_batch": qm.levenshtein_bp,
    "damerau_batch": qm.damerau_bp,
    "jaro_winkler_batch": qm.jaro_winkler_similarity,
}
BATCHES = [qm.levenshtein_batch, qm.damerau_batch, qm.jaro_winkler_batch]
PROBES = [qm._ingest_owned, qm._ingest_borrow, qm._ingest_borrow_and_deref]


def name_of(function):
    return function.__name__


def mismatch(type_name, target):
    """The TypeError message of an object of type `type_name` where `target` is wanted."""
    return f"'{type_name}' object is not an instance of '{target}'"


def expected_intake(function, strings):
    """What a function that takes candidates in returns for the accepted `strings`."""
    if function in BATCHES:
        return [PAIRWISE[name_of(function)]("query", s) for s in strings]
    if function is qm._ingest_borrow_and_deref:
        return sum(len(s.encode()) for s in strings)
    return len(strings)
