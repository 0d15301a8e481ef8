"""The searches (levenshtein_extract, damerau_extract, jaro_winkler_extract): their results against
the definition over the batch (sorting every candidate's score), over random lists of every
storage width and around the lanes' lengths, with ties, every kind of limit and cutoff and any
number of workers; their arguments and messages; the sequences taken in; detaching; and lists
changed while they are read."""

import math
import random
import sys
import threading

import pytest
from hypothesis import given, settings, strategies as st

import quillmatch as qm
from facts import RELEASE_THRESHOLD, REFUSAL, mismatch
from test_batch import CallWatcher, watcher  # noqa: F401 (a fixture)
from test_candidates import ACCEPTED, REFUSED

BATCH_OF = {
    qm.levenshtein_extract: qm.levenshtein_batch,
    qm.damerau_extract: qm.damerau_batch,
    qm.jaro_winkler_extract: qm.jaro_winkler_batch,
}
EXTRACTS = list(BATCH_OF)
DISTANCE_EXTRACTS = [qm.levenshtein_extract, qm.damerau_extract]
SIZE_MAX = 2 * sys.maxsize + 1


def name_of(function):
    return function.__name__


def is_similarity(extract):
    return extract is qm.jaro_winkler_extract


def batch_scores(extract, query, candidates, p=None, case_insensitive=None):
    batch = BATCH_OF[extract]
    if is_similarity(extract):
        return batch(query, candidates, p=p, case_insensitive=case_insensitive)
    return batch(query, candidates, case_insensitive=case_insensitive)


def definition(extract, query, candidates, limit=5, score_cutoff=None, p=None, case_insensitive=None, scores=None):
    """The result as the searches are defined: every candidate's batch score, filtered by the
    cutoff, sorted best first with ties in candidate order, cut at the limit."""
    if scores is None:
        scores = batch_scores(extract, query, candidates, p, case_insensitive)
    items = list(enumerate(zip(candidates, scores)))
    if is_similarity(extract):
        kept = [(c, s, i) for i, (c, s) in items if score_cutoff is None or not s < score_cutoff]
        ordered = sorted(kept, key=lambda t: (-t[1], t[2]))
    else:
        kept = [(c, s, i) for i, (c, s) in items if score_cutoff is None or s <= score_cutoff]
        ordered = sorted(kept, key=lambda t: (t[1], t[2]))
    return ordered[:limit]


def call(extract, query, candidates, limit=5, score_cutoff=None, p=None, case_insensitive=None, workers=1):
    if is_similarity(extract):
        return extract(query, candidates, limit, score_cutoff, p, case_insensitive, workers)
    assert p is None
    return extract(query, candidates, limit, score_cutoff, case_insensitive, workers)


def assert_same_result(got, expected):
    """Equal items, each candidate the very object of the list and each score of its kind."""
    assert got == expected
    for (candidate, score, index), (want_candidate, want_score, _) in zip(got, expected):
        assert candidate is want_candidate
        assert type(score) is type(want_score) and type(index) is int


# ---- random lists -------------------------------------------------------------------------------

# Strings as the interpreter stores them: one, two or four bytes a code point.
STORAGE_ALPHABETS = {"ascii": "abcAB ", "latin-1": "abcéüß", "two bytes": "abcжΣ中", "four bytes": "abc😀𝔸é"}
# Around the lanes' borders, and past one word.
LANE_LENGTHS = [0, 1, 2, 3, 15, 16, 17, 31, 32, 33, 63, 64, 65, 66, 100]


def random_words(rng, count, alphabets, lengths=LANE_LENGTHS, tie_pool=None):
    """Words of the given alphabets and lengths; with `tie_pool`, about half repeat one of a few
    words (and so tie exactly)."""
    pool = tie_pool or []
    words = []
    for _ in range(count):
        if pool and rng.random() < 0.5:
            words.append(rng.choice(pool))
            continue
        alphabet = rng.choice(alphabets)
        length = rng.choice(lengths)
        words.append("".join(rng.choice(alphabet) for _ in range(length)))
    return words


def cutoffs_of(extract, scores):
    """The cutoffs worth trying over these scores: none, 0, one met exactly, one between two
    scores, one past all of them; and for similarities NaN and the infinities."""
    distinct = sorted(set(scores))
    exact = distinct[len(distinct) // 2] if distinct else 0
    if is_similarity(extract):
        between = (distinct[0] + distinct[1]) / 2 if len(distinct) > 1 else 0.5
        return [None, 0.0, exact, between, 1.5, math.inf, -math.inf, math.nan]
    gaps = [a + 1 for a, b in zip(distinct, distinct[1:]) if b > a + 1]
    between = gaps[0] if gaps else exact + 1
    return [None, 0, exact, between, 2**32 - 1, SIZE_MAX]


@pytest.mark.parametrize("extract", EXTRACTS, ids=name_of)
@pytest.mark.parametrize("storage", list(STORAGE_ALPHABETS))
@pytest.mark.parametrize("case_insensitive", [None, True], ids=["exact", "folded"])
def test_equals_the_definition_for_every_limit_and_cutoff(extract, storage, case_insensitive):
    rng = random.Random(f"{name_of(extract)} {storage}")
    alphabets = ["abcAB", STORAGE_ALPHABETS[storage]]
    ties = random_words(rng, 4, alphabets, lengths=[3, 16, 33])
    candidates = random_words(rng, 120, alphabets, tie_pool=ties)
    for query in [ties[0], "".join(rng.choice(STORAGE_ALPHABETS[storage]) for _ in range(rng.choice([5, 64, 70]))), ""]:
        scores = batch_scores(extract, query, candidates, case_insensitive=case_insensitive)
        n = len(candidates)
        for score_cutoff in cutoffs_of(extract, scores):
            for limit in [0, 1, 2, n - 1, n, n + 1, None]:
                for workers in [1, 7]:
                    got = call(extract, query, candidates, limit, score_cutoff, case_insensitive=case_insensitive,
                               workers=workers)
                    expected = definition(extract, query, candidates, limit, score_cutoff,
                                          case_insensitive=case_insensitive, scores=scores)
                    assert_same_result(got, expected)


@pytest.fixture(scope="module")
def many_words():
    """Enough candidates for several threads, of every width, with many ties."""
    rng = random.Random(23)
    alphabets = list(STORAGE_ALPHABETS.values())
    ties = random_words(rng, 6, alphabets, lengths=[4, 8, 17])
    return random_words(rng, 70_000, alphabets, lengths=[0, 3, 5, 8, 12, 16, 17, 33, 65], tie_pool=ties)


@pytest.mark.parametrize("extract", EXTRACTS, ids=name_of)
@pytest.mark.parametrize("workers", [1, 2, 7, -1])
def test_any_number_of_workers_gives_the_definition(extract, workers, many_words):
    query = many_words[17] or "abc"
    scores = batch_scores(extract, query, many_words, p=0.2 if is_similarity(extract) else None)
    n = len(many_words)
    p = 0.2 if is_similarity(extract) else None
    for score_cutoff in [None, sorted(scores)[n // 3]]:
        everything = definition(extract, query, many_words, None, score_cutoff, p=p, scores=scores)
        for limit in [1, 10, n - 1, None]:
            got = call(extract, query, many_words, limit, score_cutoff, p=p, workers=workers)
            assert_same_result(got, everything[:limit])


# Texts whose bytes and code points differ most: one to four bytes a code point, and İ, whose
# lowercase is two code points.
WIDE_LETTERS = "abcdefé中😀İж"


def far_in_bytes(rng, count):
    """Mostly ASCII words of many lengths (so that lengths go to the byte lanes), with words not
    ASCII whose code points lie near the query's while their bytes lie far from it, or the other
    way round."""
    words = []
    for _ in range(count):
        if rng.random() < 0.8:
            words.append("".join(rng.choice("abcdefABC") for _ in range(rng.randint(0, 14))))
        else:
            words.append("".join(rng.choice(WIDE_LETTERS) for _ in range(rng.randint(1, 10))))
    return words


@pytest.mark.parametrize("extract", EXTRACTS, ids=name_of)
@pytest.mark.parametrize("container", ["list", "arrow"])
@pytest.mark.parametrize("case_insensitive", [None, True], ids=["exact", "folded"])
def test_a_bound_on_lengths_still_finds_every_candidate_within_it(extract, container, case_insensitive):
    # Under a tight bound the lanes skip lengths too far from the query's to reach it; a text
    # that is not ASCII of such a length in bytes may still be near in code points, and must be
    # scored. Several chunks, so that the bound is tight from the second on also without a cutoff.
    rng = random.Random(f"{name_of(extract)} {container}")
    candidates = far_in_bytes(rng, 9000)
    given = candidates
    if container == "arrow":
        pa = pytest.importorskip("pyarrow")
        given = pa.array(candidates, type=pa.string())
    if is_similarity(extract):
        cutoffs, prefix_scales = [None, 0.7, 0.8, 0.85, 0.9, 0.95], [None, 0.0, 0.25]
    else:
        cutoffs, prefix_scales = [None, 0, 1, 2, 3], [None]
    for query in ["abcdef", "aé中😀İf", "ab", "abcdef" * 11 + "é", "abcdef" * 12]:
        for p in prefix_scales:
            scores = batch_scores(extract, query, candidates, p=p, case_insensitive=case_insensitive)
            for score_cutoff in cutoffs:
                for limit in [1, 10, None]:
                    got = call(extract, query, given, limit, score_cutoff, p=p, case_insensitive=case_insensitive)
                    expected = definition(extract, query, candidates, limit, score_cutoff, p=p,
                                          case_insensitive=case_insensitive, scores=scores)
                    assert got == expected


@pytest.mark.parametrize("extract, pairwise", [(qm.levenshtein_extract, qm.levenshtein_bp),
                                               (qm.damerau_extract, qm.damerau_bp)], ids=["levenshtein", "damerau"])
def test_a_bound_over_names_that_are_mostly_not_ascii(extract, pairwise):
    # A list mostly not ASCII is stepped in blocks of candidates in the order they come; under a
    # bound a candidate whose length alone puts it out is not stepped. Every width, lengths on
    # both sides of the longest a block takes, a few ASCII and empty candidates among them; the
    # scores come from the pairwise function.
    rng = random.Random(name_of(extract))
    alphabets = [alphabet for name, alphabet in STORAGE_ALPHABETS.items() if name != "ascii"]
    candidates = []
    for _ in range(3000):
        alphabet = rng.choice(alphabets) if rng.random() < 0.9 else "abcAB"
        candidates.append("".join(rng.choice(alphabet) for _ in range(rng.randint(0, 40))))
    for query in ["aéж中", "abcé" * 5, "é" * 20 + "😀" * 13]:
        scores = [pairwise(query, c) for c in candidates]
        for score_cutoff in [None, 0, 2, 5, 17]:
            for limit in [1, 10, None]:
                got = call(extract, query, candidates, limit, score_cutoff)
                assert got == definition(extract, query, candidates, limit, score_cutoff, scores=scores)


EXAMPLES = [
    (qm.levenshtein_extract, "saturday", ["sunday", "saturday", "sat", "satruday", "", "Saturday"], {},
     [("saturday", 0, 1), ("Saturday", 1, 5), ("satruday", 2, 3), ("sunday", 3, 0), ("sat", 5, 2)]),
    (qm.levenshtein_extract, "Saturday", ["SATURDAY", "sunday", "saturday"], {"case_insensitive": True, "limit": 2},
     [("SATURDAY", 0, 0), ("saturday", 0, 2)]),
    (qm.damerau_extract, "abcd", ["badc", "abdc", "acbd", "", "dcba"], {"limit": None, "score_cutoff": 2},
     [("abdc", 1, 1), ("acbd", 1, 2), ("badc", 2, 0)]),
    (qm.levenshtein_extract, "ab", ["ab", "xy", "ab", "ab"], {"limit": 2}, [("ab", 0, 0), ("ab", 0, 2)]),
    (qm.jaro_winkler_extract, "MARTHA", ["MARHTA", "", "MARTHA"], {"limit": None},
     [("MARTHA", 1.0, 2), ("MARHTA", qm.jaro_winkler_similarity("MARTHA", "MARHTA"), 0), ("", 0.0, 1)]),
    (qm.jaro_winkler_extract, "", ["", "a", ""], {"score_cutoff": 0.5}, [("", 1.0, 0), ("", 1.0, 2)]),
]


@pytest.mark.parametrize("extract, query, candidates, options, expected", EXAMPLES,
                         ids=[f"{name_of(e[0])}-{i}" for i, e in enumerate(EXAMPLES)])
def test_known_results(extract, query, candidates, options, expected):
    assert extract(query, candidates, **options) == expected


# Texts of every storage width, in the lanes and past them, for hypothesis.
texts = st.text(alphabet="abAB é中😀ßİΣ", max_size=20) | st.text(alphabet="ab", min_size=60, max_size=70)


@pytest.mark.parametrize("extract", EXTRACTS, ids=name_of)
@settings(max_examples=60, deadline=None)
@given(query=texts, candidates=st.lists(texts, max_size=30), limit=st.none() | st.integers(0, 35),
       case_insensitive=st.sampled_from([None, False, True]), data=st.data())
def test_property_equals_the_definition(extract, query, candidates, limit, case_insensitive, data):
    if is_similarity(extract):
        score_cutoff = data.draw(st.none() | st.floats(allow_nan=True, allow_infinity=True))
        p = data.draw(st.sampled_from([None, 0.0, 0.25]))
    else:
        score_cutoff = data.draw(st.none() | st.integers(0, 80))
        p = None
    got = call(extract, query, candidates, limit, score_cutoff, p, case_insensitive)
    assert_same_result(got, definition(extract, query, candidates, limit, score_cutoff, p, case_insensitive))


def test_the_score_is_the_batch_double_for_double():
    rng = random.Random(5)
    candidates = random_words(rng, 3000, list(STORAGE_ALPHABETS.values()))
    query = "abcé中 ABCab"
    scores = qm.jaro_winkler_batch(query, candidates, p=0.25)
    for candidate, score, index in qm.jaro_winkler_extract(query, candidates, limit=None, p=0.25):
        assert math.copysign(1, score) == 1 and score.hex() == scores[index].hex()
        assert candidates[index] is candidate


def test_a_nan_cutoff_keeps_every_candidate():
    candidates = ["abc", "", "xyz", "abd"]
    got = qm.jaro_winkler_extract("abc", candidates, limit=None, score_cutoff=math.nan)
    assert sorted(index for _, _, index in got) == [0, 1, 2, 3]


def test_str_subclasses_come_back_as_themselves():
    class Text(str):
        pass

    candidates = [Text("kitten"), "sitting", Text("")]
    got = qm.levenshtein_extract(Text("kitten"), candidates, limit=None)
    assert [index for _, _, index in got] == [0, 1, 2]
    assert all(candidate is candidates[index] for candidate, _, index in got)


# ---- arguments ------------------------------------------------------------------------------------


def raised(function, *args, **kwargs):
    with pytest.raises(BaseException) as caught:
        function(*args, **kwargs)
    return caught.value


def same_error(error, like, note):
    """`error` is the error `like` of an existing parameter of the same kind, with `note`."""
    assert type(error) is type(like)
    assert str(error) == str(like)
    assert error.__notes__ == [f"while processing '{note}'"]


@pytest.mark.parametrize("extract", EXTRACTS, ids=name_of)
@pytest.mark.parametrize("value", [-1, 2**64, "5", 2.0, [1]], ids=repr)
def test_limit_is_converted_as_an_unsigned_size(extract, value):
    like = raised(qm.levenshtein_bp, "a", "b", max_len=value)
    same_error(raised(extract, "a", ["b"], limit=value), like, "limit")


@pytest.mark.parametrize("extract", DISTANCE_EXTRACTS, ids=name_of)
@pytest.mark.parametrize("value", [-1, 2**64, "5", 2.5], ids=repr)
def test_distance_cutoff_is_converted_as_the_pairwise_one(extract, value):
    like = raised(qm.levenshtein_bp, "a", "b", score_cutoff=value)
    same_error(raised(extract, "a", ["b"], score_cutoff=value), like, "score_cutoff")


@pytest.mark.parametrize("value", ["0.5", [0.5], 10**400], ids=repr)
def test_similarity_cutoff_is_converted_as_the_pairwise_one(value):
    like = raised(qm.jaro_winkler_similarity, "a", "b", score_cutoff=value)
    same_error(raised(qm.jaro_winkler_extract, "a", ["b"], score_cutoff=value), like, "score_cutoff")


WORKERS_MESSAGE = "workers must be a positive int, or -1 for every processor the process may use; got {}"


@pytest.mark.parametrize("extract", EXTRACTS, ids=name_of)
@pytest.mark.parametrize("value", [0, -2, -(2**70), False])
def test_workers_neither_positive_nor_minus_one_is_a_value_error(extract, value):
    error = raised(extract, "a", ["b"], workers=value)
    assert type(error) is ValueError
    assert str(error) == WORKERS_MESSAGE.format(value)
    assert error.__notes__ == ["while processing 'workers'"]


@pytest.mark.parametrize("value", ["2", 2.0, [2]], ids=repr)
def test_workers_of_the_wrong_type(value):
    like = raised(qm.levenshtein_bp, "a", "b", max_len=value)
    same_error(raised(qm.damerau_extract, "a", ["b"], workers=value), like, "workers")


@pytest.mark.parametrize("extract", EXTRACTS, ids=name_of)
def test_workers_accepted(extract):
    class Index:
        def __index__(self):
            return 3

    for workers in [1, 2, 7, -1, 2**70, True, None, Index()]:
        assert extract("ab", ["ab", "b"], workers=workers) == call(extract, "ab", ["ab", "b"])


@pytest.mark.parametrize("extract", EXTRACTS, ids=name_of)
def test_limit_left_out_is_five_and_none_is_everything(extract):
    candidates = [f"w{i}" for i in range(9)]
    assert len(extract("w", candidates)) == 5
    assert len(extract("w", candidates, limit=None)) == 9
    assert extract("w", candidates, None) == extract("w", candidates, limit=9)


@pytest.mark.parametrize("p", [0.3, -0.1, math.nan], ids=repr)
@pytest.mark.parametrize("candidates", [[], ["a"], [f"c{i}" for i in range(RELEASE_THRESHOLD)]], ids=len)
def test_an_invalid_prefix_scale_whatever_the_list_and_limit(p, candidates):
    for limit in [0, 5, None]:
        error = raised(qm.jaro_winkler_extract, "query", candidates, limit=limit, p=p)
        assert type(error) is ValueError
        assert error.args == (f"InvalidPrefixScale {{ value: {'NaN' if p != p else p} }}",)


BINDING_ERRORS = [
    (qm.levenshtein_extract, ("a", [], 1, None, None, 1, 1),
     "levenshtein_extract() takes from 2 to 6 positional arguments but 7 were given"),
    (qm.jaro_winkler_extract, ("a", [], 1, None, None, None, 1, 1),
     "jaro_winkler_extract() takes from 2 to 7 positional arguments but 8 were given"),
    (qm.damerau_extract, ("a",), "damerau_extract() missing 1 required positional argument: 'candidates'"),
    (qm.jaro_winkler_extract, (), "jaro_winkler_extract() missing 2 required positional arguments: 'query' and "
                                  "'candidates'"),
]


@pytest.mark.parametrize("extract, args, message", BINDING_ERRORS, ids=[e[2].split("(")[0] + str(len(e[1]))
                                                                       for e in BINDING_ERRORS])
def test_binding_errors_name_the_function(extract, args, message):
    error = raised(extract, *args)
    assert type(error) is TypeError and error.args == (message,)


@pytest.mark.parametrize("extract, keyword", [(qm.levenshtein_extract, "p"), (qm.damerau_extract, "max_len"),
                                              (qm.jaro_winkler_extract, "queries")], ids=lambda v: getattr(v, "__name__", v))
def test_an_unknown_keyword(extract, keyword):
    error = raised(extract, "a", [], **{keyword: 1})
    assert type(error) is TypeError
    assert error.args == (f"{name_of(extract)}() got an unexpected keyword argument '{keyword}'",)


@pytest.mark.parametrize("extract", EXTRACTS, ids=name_of)
def test_arguments_are_converted_in_order(extract):
    """The first argument that fails is the one reported, as for the other functions."""
    error = raised(extract, 5, "candidates", limit=-1, workers=0)
    assert str(error) == mismatch("int", "str") and error.__notes__ == ["while processing 'query'"]
    error = raised(extract, "a", "candidates", limit=-1, workers=0)
    assert str(error) == REFUSAL and error.__notes__ == ["while processing 'candidates'"]
    error = raised(extract, "a", ["b"], limit=-1, workers=0)
    assert error.__notes__ == ["while processing 'limit'"]
    error = raised(extract, "a", ["b"], case_insensitive=1, workers=0)
    assert error.__notes__ == ["while processing 'case_insensitive'"]


# ---- the sequences taken in -----------------------------------------------------------------------


@pytest.mark.parametrize("extract", EXTRACTS, ids=name_of)
@pytest.mark.parametrize("candidates, error, message", [r[1:] for r in REFUSED], ids=[r[0] for r in REFUSED])
def test_refused_candidates(extract, candidates, error, message):
    caught = raised(extract, "query", candidates)
    assert type(caught) is error and str(caught) == message
    assert caught.__notes__ == ["while processing 'candidates'"]


@pytest.mark.parametrize("extract", EXTRACTS, ids=name_of)
@pytest.mark.parametrize("candidates, strings", [r[1:] for r in ACCEPTED], ids=[r[0] for r in ACCEPTED])
def test_accepted_candidates(extract, candidates, strings):
    got = extract("query", candidates, limit=None)
    assert got == definition(extract, "query", strings, None)


class ChangingWhileRead:
    """A sequence whose iteration replaces the items not yet read: the search sees what the
    iteration gave, one item after another, as list(sequence) would."""

    def __init__(self, items):
        self.items = list(items)

    def __len__(self):
        return len(self.items)

    def __getitem__(self, index):
        return self.items[index]

    def __iter__(self):
        for index in range(len(self.items)):
            item = self.items[index]
            if index + 1 < len(self.items):
                self.items[index + 1] = self.items[index + 1] + "x"
            yield item


@pytest.mark.parametrize("extract", EXTRACTS, ids=name_of)
def test_a_sequence_that_changes_while_read(extract):
    words = [f"kitten{i}" for i in range(RELEASE_THRESHOLD + 5)]
    changing = ChangingWhileRead(words)
    got = extract("kitten1", changing, limit=20)
    assert got == definition(extract, "kitten1", changing.items, 20)


# ---- detaching and other threads --------------------------------------------------------------------


@pytest.mark.parametrize("extract", EXTRACTS, ids=name_of)
def test_many_candidates_let_other_threads_run(watcher, extract):  # noqa: F811
    few = [f"kitten{i}" for i in range(RELEASE_THRESHOLD - 1)]
    result, runs = watcher.observe(extract, "kitten", few)
    assert runs == 0, "the other thread ran although the call stayed attached"
    assert result == definition(extract, "kitten", few)
    # Texts that no bound can set aside (every one as far from the query as the best), so that the
    # detached scoring lasts long enough for the other thread to be seen running.
    many = [f"{i:07d}" for i in range(1_000_000)]
    result, runs = watcher.observe(extract, "kitten", many)
    assert runs > 0, "the other thread never ran during a detached call"
    assert result == definition(extract, "kitten", many)


def states_of_a_changing_list(count):
    rng = random.Random(count)
    return [random_words(rng, count, ["abcé", "ab中"], lengths=[2, 5, 9]) for _ in range(2)]


@pytest.mark.parametrize("extract", EXTRACTS, ids=name_of)
def test_a_list_changed_by_another_thread_gives_the_result_of_one_whole_state(extract):
    """Another thread swaps the list's whole content while calls read it (on a free-threaded
    interpreter truly at the same time): each result is that of one of the two states."""
    states = states_of_a_changing_list(RELEASE_THRESHOLD + 100)
    query = "abé"
    expected = [definition(extract, query, state, 7) for state in states]
    shared = list(states[0])
    stop = threading.Event()

    def change():
        flip = 0
        while not stop.is_set():
            flip ^= 1
            shared[:] = states[flip]

    changer = threading.Thread(target=change)
    changer.start()
    try:
        results = [extract(query, shared, limit=7, workers=3) for _ in range(40)]
    finally:
        stop.set()
        changer.join()
    assert all(result in expected for result in results)


# ---- Arrow columns ------------------------------------------------------------------------------------

from test_arrow import FORMATS, WORDS, Exporter, Layout  # noqa: E402


@pytest.mark.parametrize("extract", EXTRACTS, ids=name_of)
@pytest.mark.parametrize("format", FORMATS)
def test_an_arrow_column_skips_its_null_rows(extract, format):
    """Null rows are never matches; the others keep their row numbers as indices, and each comes
    back as a str of its text."""
    texts = WORDS + [None, "saturday", None] + WORDS[::-1]
    present = [(row, text) for row, text in enumerate(texts) if text is not None]
    scores = dict(zip((row for row, _ in present), batch_scores(extract, "Saturday", [t for _, t in present])))
    for limit, score_cutoff in [(None, None), (3, None), (None, 0.5 if is_similarity(extract) else 4), (0, None)]:
        exporter = Exporter(lambda: Layout(format, texts))
        got = call(extract, "Saturday", exporter, limit, score_cutoff)
        # The definition over the rows that have a text, each with its row number.
        expected = definition(extract, "Saturday", [t for _, t in present], None, score_cutoff,
                              scores=[scores[row] for row, _ in present])
        expected = [(text, score, present[index][0]) for text, score, index in expected][:limit]
        assert got == expected
        assert all(type(candidate) is str for candidate, _, _ in got)
        assert exporter.releases.all_once()


@pytest.mark.parametrize("extract", EXTRACTS, ids=name_of)
def test_an_all_null_column_has_no_matches(extract):
    exporter = Exporter(lambda: Layout(b"u", [None] * 20))
    assert extract("q", exporter, limit=None) == []


@pytest.mark.parametrize("workers", [1, 7])
def test_a_pyarrow_column_with_many_rows_and_nulls(workers):
    pa = pytest.importorskip("pyarrow")
    texts = [f"kandidát {i}" if i % 13 else None for i in range(70_000)]
    column = pa.chunked_array([pa.array(texts[:30_001]), pa.array(texts[30_001:])])
    present = [(row, text) for row, text in enumerate(texts) if text is not None]
    scores = qm.levenshtein_batch("kandidát 17", [t for _, t in present])
    expected = definition(qm.levenshtein_extract, "kandidát 17", [t for _, t in present], 50, scores=scores)
    expected = [(text, score, present[index][0]) for text, score, index in expected]
    assert qm.levenshtein_extract("kandidát 17", column, limit=50, workers=workers) == expected
