"""Wrong uses of quillmatch that mypy rejects (tests/installed/test_installed.py).

The comment on each wrong line holds the text of the error that mypy must report there; no
other line may draw an error.
"""

import quillmatch

quillmatch.levenshtein_batch(3, ["a"])  # error: Argument 1 to "levenshtein_batch" has incompatible type "int"; expected "str"
quillmatch.damerau_batch(query=b"a", candidates=["a"])  # error: Argument "query" to "damerau_batch" has incompatible type "bytes"; expected "str"
text: str = quillmatch.levenshtein_batch("a", ["b"])  # error: Incompatible types in assignment (expression has type "list[int]", variable has type "str")
quillmatch.jaro_winkler_batch("a", ["b", 2])  # error: List item 1 has incompatible type "int"; expected "str"
quillmatch.damerau_bp("a", "b", max_len="3")  # error: Argument "max_len" to "damerau_bp" has incompatible type "str"; expected "int | None"
quillmatch.jaro_winkler_similarity("a", "b", 0.1, 5, True, 0.5, 1)  # error: Too many arguments for "jaro_winkler_similarity"
quillmatch.levenshtein_distance("a", "b")  # error: Module has no attribute "levenshtein_distance"
first: str = quillmatch.jaro_winkler_batch("a", ["b"])[0]  # error: Incompatible types in assignment (expression has type "float", variable has type "str")
