"""The matrices (levenshtein_cdist, damerau_cdist, jaro_winkler_cdist): every entry against a loop
of batch calls, over random lists of every storage width and around the lanes' lengths, with and
without cutoffs and any number of workers; the memoryview (format, shape, strides, writable, its
lifetime, numpy without a copy); the arguments and their messages; the sequences taken in; and
lists changed while they are read."""

import gc
import math
import random
import sys
import threading
import weakref

import pytest

import quillmatch as qm
from facts import REFUSAL, mismatch
from test_batch import watcher  # noqa: F401 (a fixture)
from test_candidates import ACCEPTED, REFUSED
from test_extract import STORAGE_ALPHABETS, WORKERS_MESSAGE, random_words, raised, same_error

BATCH_OF = {
    qm.levenshtein_cdist: qm.levenshtein_batch,
    qm.damerau_cdist: qm.damerau_batch,
    qm.jaro_winkler_cdist: qm.jaro_winkler_batch,
}
CDISTS = list(BATCH_OF)
DISTANCE_CDISTS = [qm.levenshtein_cdist, qm.damerau_cdist]
SIZE_MAX = 2 * sys.maxsize + 1

try:
    import numpy
except ImportError:  # the matrices need no numpy; the tests of what numpy makes of them do
    numpy = None
needs_numpy = pytest.mark.skipif(numpy is None, reason="numpy cannot be imported here")


def name_of(function):
    return function.__name__


def is_similarity(cdist):
    return cdist is qm.jaro_winkler_cdist


def loop_of_batches(cdist, queries, candidates, score_cutoff=None, p=None, case_insensitive=None):
    """The matrix as a loop of batch calls, the cutoff applied as the pairwise functions apply it."""
    batch = BATCH_OF[cdist]
    rows = []
    for query in queries:
        if is_similarity(cdist):
            row = batch(query, candidates, p=p, case_insensitive=case_insensitive)
            if score_cutoff is not None:
                row = [0.0 if s < score_cutoff and not (query == "" and c == "") else s for s, c in zip(row, candidates)]
        else:
            row = batch(query, candidates, case_insensitive=case_insensitive)
            if score_cutoff is not None:
                row = [score_cutoff + 1 if d > score_cutoff else d for d in row]
        rows.append(row)
    return rows


def call(cdist, queries, candidates, score_cutoff=None, p=None, case_insensitive=None, workers=1):
    if is_similarity(cdist):
        return cdist(queries, candidates, score_cutoff, p, case_insensitive, workers)
    assert p is None
    return cdist(queries, candidates, score_cutoff, case_insensitive, workers)


def assert_matrix(result, expected_rows, columns, similarity):
    assert type(result) is memoryview
    assert result.format == ("d" if similarity else "I")
    assert result.itemsize == (8 if similarity else 4)
    assert result.shape == (len(expected_rows), columns)
    assert result.tolist() == expected_rows


# ---- entries against a loop of batches ----------------------------------------------------------

LANE_LENGTHS = [0, 1, 3, 15, 16, 17, 31, 32, 33, 63, 64, 65, 66, 90]


@pytest.mark.parametrize("cdist", CDISTS, ids=name_of)
@pytest.mark.parametrize("storage", list(STORAGE_ALPHABETS))
def test_entries_equal_a_loop_of_batches(cdist, storage):
    rng = random.Random(f"{name_of(cdist)} {storage}")
    alphabets = ["abcAB", STORAGE_ALPHABETS[storage]]
    queries = random_words(rng, 12, alphabets, lengths=LANE_LENGTHS) + [""]
    candidates = random_words(rng, 300, alphabets, lengths=LANE_LENGTHS, tie_pool=queries[:3])
    similarity = is_similarity(cdist)
    cutoffs = [None, 0.0, 0.8, 1.5, math.nan] if similarity else [None, 0, 3, 2**32 - 1, SIZE_MAX]
    for case_insensitive in [None, True]:
        for score_cutoff in cutoffs:
            expected = loop_of_batches(cdist, queries, candidates, score_cutoff, case_insensitive=case_insensitive)
            for workers in [1, 7]:
                result = call(cdist, queries, candidates, score_cutoff, case_insensitive=case_insensitive,
                              workers=workers)
                assert_matrix(result, expected, len(candidates), similarity)


@pytest.fixture(scope="module")
def wide_lists():
    """Enough pairs for several threads, of mixed widths."""
    rng = random.Random(31)
    alphabets = list(STORAGE_ALPHABETS.values())
    candidates = random_words(rng, 9000, alphabets, lengths=[0, 2, 5, 8, 16, 17, 33, 65])
    queries = random_words(rng, 30, alphabets, lengths=[3, 6, 17, 40, 70])
    return queries, candidates


@pytest.mark.parametrize("cdist", CDISTS, ids=name_of)
@pytest.mark.parametrize("workers", [1, 2, 7, -1])
@pytest.mark.parametrize("rows", [1, 2, 30], ids=lambda r: f"{r}-rows")
def test_any_number_of_workers_and_rows_gives_the_loop(cdist, workers, rows, wide_lists):
    queries, candidates = wide_lists
    queries = queries[:rows]
    p = 0.25 if is_similarity(cdist) else None
    cutoff = 0.9 if is_similarity(cdist) else 2
    for score_cutoff in [None, cutoff]:
        expected = loop_of_batches(cdist, queries, candidates, score_cutoff, p=p)
        result = call(cdist, queries, candidates, score_cutoff, p=p, workers=workers)
        assert_matrix(result, expected, len(candidates), is_similarity(cdist))


@pytest.mark.parametrize("cdist", CDISTS, ids=name_of)
@pytest.mark.parametrize("queries, candidates", [([], []), ([], ["a", "b"]), (["a", "b"], []), (["ab"], ["b"])],
                         ids=["both-empty", "no-queries", "no-candidates", "one-by-one"])
def test_either_side_may_be_empty(cdist, queries, candidates):
    result = cdist(queries, candidates)
    assert result.shape == (len(queries), len(candidates))
    assert result.tolist() == loop_of_batches(cdist, queries, candidates)
    assert result.c_contiguous and not result.readonly
    if numpy is not None:
        assert numpy.asarray(result).shape == (len(queries), len(candidates))


def test_known_entries():
    assert qm.levenshtein_cdist(["saturday", "sun"], ["sunday", "sat", ""]).tolist() == [[3, 5, 8], [3, 2, 3]]
    assert qm.damerau_cdist(["abcd"], ["badc", "abdc", "ABDC"], case_insensitive=True).tolist() == [[2, 1, 1]]
    assert qm.levenshtein_cdist(["abcdef"], ["abc", "abcdex", "zzzzzz"], score_cutoff=2).tolist() == [[3, 1, 3]]
    scores = qm.jaro_winkler_cdist(["MARTHA", ""], ["MARHTA", "", "xyz"], score_cutoff=0.97)
    assert scores.tolist() == [[0.0, 0.0, 0.0], [0.0, 1.0, 0.0]]
    # Two empty texts are 1.0 whatever the cutoff, as the pairwise function has them.
    assert qm.jaro_winkler_cdist([""], [""], score_cutoff=2.0).tolist() == [[1.0]]
    assert qm.jaro_winkler_similarity("", "", score_cutoff=2.0) == 1.0


# ---- the memoryview ----------------------------------------------------------------------------------


@pytest.mark.parametrize("cdist", CDISTS, ids=name_of)
def test_the_view_is_a_c_contiguous_writable_matrix(cdist):
    queries, candidates = ["abc", "xyz", "é中"], ["abd", "", "xyzzy", "é"]
    result = cdist(queries, candidates)
    item = 8 if is_similarity(cdist) else 4
    assert result.ndim == 2 and result.shape == (3, 4)
    assert result.strides == (4 * item, item)
    assert result.nbytes == 12 * item and result.c_contiguous and result.contiguous and not result.f_contiguous
    assert not result.readonly
    assert result[1, 2] == result.tolist()[1][2]
    result[1, 2] = 7
    assert result[1, 2] == 7 and result.tolist()[1][2] == 7
    assert bytes(result) == result.tobytes() and len(result.tobytes()) == 12 * item


@needs_numpy
@pytest.mark.parametrize("cdist", CDISTS, ids=name_of)
def test_numpy_takes_the_view_without_a_copy(cdist):
    result = cdist(["abc", "xyz"], ["abd", "", "xyzzy"])
    array = numpy.asarray(result)
    assert array.dtype == (numpy.float64 if is_similarity(cdist) else numpy.uint32)
    assert array.shape == (2, 3) and array.flags.c_contiguous and array.flags.writeable
    assert array.tolist() == result.tolist()
    array[0, 1] = 42
    assert result[0, 1] == 42  # one memory
    assert numpy.shares_memory(array, numpy.frombuffer(result, dtype=array.dtype))


def test_the_view_outlives_the_lists_and_its_memory_goes_with_the_last_user():
    queries = [f"query {i}" for i in range(3)]
    candidates = [f"candidate {i}" for i in range(5)]
    result = qm.levenshtein_cdist(queries, candidates)
    expected = result.tolist()
    del queries, candidates
    gc.collect()
    assert result.tolist() == expected
    owner = weakref.ref(result.obj)
    # A view made from the view (as numpy.asarray makes its array) uses the same memory.
    user = numpy.asarray(result) if numpy is not None else result[1:]
    del result
    gc.collect()
    assert owner() is not None, "the memory went while a user was left"
    assert user.tolist() == (expected if numpy is not None else expected[1:])
    del user
    gc.collect()
    assert owner() is None, "the memory outlived its last user"


def test_the_owner_cannot_be_made_from_python():
    owner = type(qm.levenshtein_cdist(["a"], ["b"]).obj)
    with pytest.raises(TypeError):
        owner()


# ---- arguments -------------------------------------------------------------------------------------


@pytest.mark.parametrize("cdist", DISTANCE_CDISTS, ids=name_of)
@pytest.mark.parametrize("value", [-1, 2**64, "5", 2.5], ids=repr)
def test_distance_cutoff_is_converted_as_the_pairwise_one(cdist, value):
    like = raised(qm.levenshtein_bp, "a", "b", score_cutoff=value)
    same_error(raised(cdist, ["a"], ["b"], score_cutoff=value), like, "score_cutoff")


@pytest.mark.parametrize("cdist", CDISTS, ids=name_of)
@pytest.mark.parametrize("value", [0, -2, -(2**70)])
def test_workers_neither_positive_nor_minus_one_is_a_value_error(cdist, value):
    error = raised(cdist, ["a"], ["b"], workers=value)
    assert type(error) is ValueError and str(error) == WORKERS_MESSAGE.format(value)
    assert error.__notes__ == ["while processing 'workers'"]


@pytest.mark.parametrize("p", [0.3, -0.1, math.nan], ids=repr)
@pytest.mark.parametrize("sides", [([], []), (["a"], ["b"])], ids=["empty", "one"])
def test_an_invalid_prefix_scale(p, sides):
    error = raised(qm.jaro_winkler_cdist, *sides, p=p)
    assert type(error) is ValueError
    assert error.args == (f"InvalidPrefixScale {{ value: {'NaN' if p != p else p} }}",)


def test_similarity_cutoff_and_prefix_scale_of_the_wrong_kind():
    like = raised(qm.jaro_winkler_similarity, "a", "b", score_cutoff="0.5")
    same_error(raised(qm.jaro_winkler_cdist, ["a"], ["b"], score_cutoff="0.5"), like, "score_cutoff")
    like = raised(qm.jaro_winkler_similarity, "a", "b", p="0.1")
    same_error(raised(qm.jaro_winkler_cdist, ["a"], ["b"], p="0.1"), like, "p")


BINDING_ERRORS = [
    (qm.levenshtein_cdist, ([], [], None, None, 1, 1),
     "levenshtein_cdist() takes from 2 to 5 positional arguments but 6 were given"),
    (qm.jaro_winkler_cdist, ([], [], None, None, None, 1, 1),
     "jaro_winkler_cdist() takes from 2 to 6 positional arguments but 7 were given"),
    (qm.damerau_cdist, ([],), "damerau_cdist() missing 1 required positional argument: 'candidates'"),
]


@pytest.mark.parametrize("cdist, args, message", BINDING_ERRORS, ids=[name_of(e[0]) for e in BINDING_ERRORS])
def test_binding_errors_name_the_function(cdist, args, message):
    error = raised(cdist, *args)
    assert type(error) is TypeError and error.args == (message,)


def test_an_unknown_keyword():
    error = raised(qm.levenshtein_cdist, [], [], limit=1)
    assert error.args == ("levenshtein_cdist() got an unexpected keyword argument 'limit'",)


@pytest.mark.parametrize("cdist", CDISTS, ids=name_of)
@pytest.mark.parametrize("candidates, error, message", [r[1:] for r in REFUSED], ids=[r[0] for r in REFUSED])
def test_refused_lists_name_their_argument(cdist, candidates, error, message):
    for args, name in [((candidates, ["a"]), "queries"), ((["a"], candidates), "candidates")]:
        caught = raised(cdist, *args)
        assert type(caught) is error and str(caught) == message
        assert caught.__notes__ == [f"while processing '{name}'"]


def test_queries_are_taken_in_before_candidates():
    error = raised(qm.damerau_cdist, "queries", 5)
    assert str(error) == REFUSAL and error.__notes__ == ["while processing 'queries'"]
    error = raised(qm.damerau_cdist, ["a", 1], 5)
    assert str(error) == mismatch("int", "str") and error.__notes__ == ["while processing 'queries'"]


@pytest.mark.parametrize("cdist", CDISTS, ids=name_of)
@pytest.mark.parametrize("sequence, strings", [r[1:] for r in ACCEPTED], ids=[r[0] for r in ACCEPTED])
def test_accepted_lists_on_either_side(cdist, sequence, strings):
    assert cdist(sequence, ["ab", "c"]).tolist() == loop_of_batches(cdist, strings, ["ab", "c"])
    assert cdist(["ab", "c"], sequence).tolist() == loop_of_batches(cdist, ["ab", "c"], strings)


# ---- detaching and other threads --------------------------------------------------------------------


@pytest.mark.parametrize("cdist", CDISTS, ids=name_of)
def test_many_pairs_let_other_threads_run(watcher, cdist):  # noqa: F811
    candidates = [f"kitten{i}" for i in range(3333)]
    result, runs = watcher.observe(cdist, ["kitten", "sitting", "mitten"], candidates)
    assert runs == 0, "the other thread ran although the call stayed attached"  # 9999 pairs
    assert result.tolist() == loop_of_batches(cdist, ["kitten", "sitting", "mitten"], candidates)
    queries = [f"kitten{i}" for i in range(40)]
    candidates = [f"kitten{i}" for i in range(200_000)]
    result, runs = watcher.observe(cdist, queries, candidates)
    assert runs > 0, "the other thread never ran during a detached call"
    assert result.shape == (40, 200_000)
    row = result.tobytes()[7 * result.strides[0]:8 * result.strides[0]]
    assert memoryview(row).cast(result.format).tolist() == loop_of_batches(cdist, [queries[7]], candidates)[0]


@pytest.mark.parametrize("cdist", CDISTS, ids=name_of)
def test_lists_changed_by_another_thread_give_one_whole_state_each(cdist):
    """Another thread swaps the content of both lists while calls read them (on a free-threaded
    interpreter truly at once): each side of each result is one of its two states."""
    rng = random.Random(9)
    query_states = [random_words(rng, 6, ["abcé", "ab中"], lengths=[2, 5, 9]) for _ in range(2)]
    candidate_states = [random_words(rng, 2000, ["abcé", "ab中"], lengths=[2, 5, 9]) for _ in range(2)]
    expected = [loop_of_batches(cdist, q, c) for q in query_states for c in candidate_states]
    queries, candidates = list(query_states[0]), list(candidate_states[0])
    stop = threading.Event()

    def change():
        flip = 0
        while not stop.is_set():
            flip ^= 1
            queries[:] = query_states[flip]
            candidates[:] = candidate_states[1 - flip]

    changer = threading.Thread(target=change)
    changer.start()
    try:
        results = [cdist(queries, candidates, workers=3).tolist() for _ in range(30)]
    finally:
        stop.set()
        changer.join()
    assert all(result in expected for result in results)


# ---- Arrow columns ------------------------------------------------------------------------------------

from test_arrow import FORMATS, WORDS, Exporter, Layout  # noqa: E402


@pytest.mark.parametrize("cdist", CDISTS, ids=name_of)
@pytest.mark.parametrize("format", FORMATS)
def test_arrow_columns_on_either_side(cdist, format):
    queries = Exporter(lambda: Layout(format, WORDS[:4]))
    candidates = Exporter(lambda: Layout(format, WORDS))
    assert cdist(queries, candidates).tolist() == loop_of_batches(cdist, WORDS[:4], WORDS)
    assert queries.releases.all_once() and candidates.releases.all_once()


@pytest.mark.parametrize("cdist", CDISTS, ids=name_of)
@pytest.mark.parametrize("side", ["queries", "candidates"])
def test_a_null_row_is_a_value_error_naming_the_argument_and_row(cdist, side):
    texts = ["ab", "cd", None, "ef", None]
    column = Exporter(lambda: Layout(b"u", texts))
    args = (column, ["x"]) if side == "queries" else (["x"], column)
    error = raised(cdist, *args)
    assert type(error) is ValueError
    assert str(error) == f"'{side}' has a missing value (null) at row 2, which has no score"
    assert error.__notes__ == [f"while processing '{side}'"]
    assert column.releases.all_once()


# ---- Jaro-Winkler in the queries' lanes, in every kernel variant --------------------------------

# Many queries of each length, so that the groups of one length fill and spill past a group's
# lanes, at every lane width's border, ASCII and not, with capitals that fold (also outside
# ASCII); candidates of 0 to 90 code points. Every entry against the loop of batches and the
# reference (on str.lower() where the matrix folds), double for double: the batch for every
# entry, the plain reference (slow in pure Python, and slower under emulation) for every seventh.
JARO_LANES_CHILD = """
import random, sys
sys.path.insert(0, {tests!r})
import quillmatch as qm
from reference import jaro_winkler, floored

rng = random.Random(20261219)
ascii_letters = "abcdeABCDE -"
wide = "éÉüжЖ中😀"

def text(length, alphabet):
    return "".join(rng.choice(alphabet) for _ in range(length))

queries = []
for length in (1, 2, 4, 5, 15, 16, 17, 30, 31, 32, 33, 62, 63, 64):
    for k in range(rng.choice((3, 17, 40))):
        queries.append(text(length, ascii_letters if k % 3 else ascii_letters + wide))
queries += ["", text(65, ascii_letters), text(90, ascii_letters + wide)]
rng.shuffle(queries)
candidates = [text(rng.choice((0, 1, 3, 4, 15, 16, 17, 32, 33, 64, 65, 90, rng.randrange(0, 20))),
                   ascii_letters if rng.random() < 0.6 else ascii_letters + wide) for _ in range(450)]
candidates += queries[:40]
checked = 0
for folding, p, cutoff in ((None, None, None), (True, 0.2, None), (True, None, 0.75), (None, 0.0, 0.5)):
    matrix = qm.jaro_winkler_cdist(queries, candidates, cutoff, p, folding, 3).tolist()
    for query, row in zip(queries, matrix):
        batch = qm.jaro_winkler_batch(query, candidates, p=p, case_insensitive=folding)
        for candidate, entry, scored in zip(candidates, row, batch):
            expected = scored if cutoff is None or (query == "" and candidate == "") else floored(scored, cutoff)
            assert entry == expected, (query, candidate, folding, entry, expected)
            checked += 1
            if checked % 7:
                continue
            a, b = (query.lower(), candidate.lower()) if folding else (query, candidate)
            reference = jaro_winkler(a, b, 0.1 if p is None else p)
            if cutoff is not None and not (query == "" and candidate == ""):
                reference = floored(reference, cutoff)
            assert entry == reference, (query, candidate, folding, entry, reference)
print(checked)
"""


@pytest.mark.parametrize("variant", ["scalar", "sse2", "avx2", "neon"])
def test_jaro_winkler_lanes_of_every_variant_equal_the_batch_and_the_reference(child_python, variant):
    from pathlib import Path

    code = JARO_LANES_CHILD.format(tests=str(Path(__file__).parent))
    child = child_python(code, env={"QUILLMATCH_SIMD": variant}, timeout=600)
    assert child.returncode == 0, child.stderr
    assert int(child.stdout) > 100_000
