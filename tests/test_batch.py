"""The batch functions: results against the pairwise functions and a plain reference, their
arguments, and detaching for many candidates. Taking candidates in is tested in
test_candidates.py."""

import random
import sys
import threading
import time

import pytest
from hypothesis import given, settings, strategies as st

import quillmatch as qm
import reference
from facts import BATCHES, PAIRWISE, PROBES, RELEASE_THRESHOLD, expected_intake, mismatch, name_of


# ---- plain references -------------------------------------------------------------------------

DISTANCE_REFERENCES = {"levenshtein_batch": reference.levenshtein, "damerau_batch": reference.optimal_string_alignment}


def expected_batch(batch, query, candidates, case_insensitive, p=None):
    """The pairwise result for every candidate."""
    name = name_of(batch)
    pairwise = PAIRWISE[name]
    if name == "jaro_winkler_batch":
        return [pairwise(query, c, p=p, case_insensitive=case_insensitive) for c in candidates]
    return [pairwise(query, c, case_insensitive=case_insensitive) for c in candidates]


def call_batch(batch, query, candidates, case_insensitive, p=None):
    if batch is qm.jaro_winkler_batch:
        return batch(query, candidates, p=p, case_insensitive=case_insensitive)
    return batch(query, candidates, case_insensitive=case_insensitive)


# ---- batch equals pairwise ----------------------------------------------------------------------

# ASCII letters of both cases, and letters whose folding changes their length or needs context.
ALPHABET = "abcxyzABCXYZ09 -éÉàÀßİıΣσςǅﬃ中😀"
short_texts = st.text(alphabet=ALPHABET, max_size=10)
ascii_texts = st.text(alphabet="abcxyzABCXYZ -", max_size=12)
# Around the one-word limit of 64 code points: 63 to 66, ASCII and mixed.
long_ascii_texts = st.text(alphabet="abcABC", min_size=63, max_size=66)
long_mixed_texts = st.text(alphabet=ALPHABET, min_size=63, max_size=66)
# Queries indexed once past the one-word limit, against candidates shorter and longer.
longer_mixed_texts = st.text(alphabet=ALPHABET, min_size=65, max_size=200)
queries = st.one_of(st.just(""), short_texts, ascii_texts, long_ascii_texts, long_mixed_texts, longer_mixed_texts)
candidate_lists = st.lists(st.one_of(short_texts, ascii_texts, long_ascii_texts, long_mixed_texts), max_size=8)
folding = st.sampled_from([None, False, True])


@pytest.mark.parametrize("batch", BATCHES, ids=name_of)
@settings(max_examples=80, deadline=None)
@given(query=queries, candidates=candidate_lists, case_insensitive=folding, p=st.sampled_from([None, 0.0, 0.25]))
def test_batch_equals_pairwise(batch, query, candidates, case_insensitive, p):
    result = call_batch(batch, query, candidates, case_insensitive, p)
    assert result == expected_batch(batch, query, candidates, case_insensitive, p)
    assert all(type(item) is (float if batch is qm.jaro_winkler_batch else int) for item in result)


@pytest.mark.parametrize("batch", [qm.levenshtein_batch, qm.damerau_batch], ids=name_of)
@settings(max_examples=60, deadline=None)
@given(query=queries, candidates=candidate_lists, case_insensitive=folding)
def test_distance_batch_equals_plain_reference(batch, query, candidates, case_insensitive):
    reference = DISTANCE_REFERENCES[name_of(batch)]
    if case_insensitive:
        expected = [reference(query.lower(), c.lower()) for c in candidates]
    else:
        expected = [reference(query, c) for c in candidates]
    assert call_batch(batch, query, candidates, case_insensitive) == expected


@pytest.mark.parametrize("batch", BATCHES, ids=name_of)
@pytest.mark.parametrize("length", [64, 65], ids=["64-fast-path", "65-pairwise-path"])
@pytest.mark.parametrize("case_insensitive", [False, True], ids=["exact", "folded"])
def test_queries_at_the_word_limit(batch, length, case_insensitive):
    query = ("aBx" * 30)[:length]
    candidates = [query, query.upper(), query[:-1] + "yz", query[1:], "Ab" * 40, query + "é", "", "x"]
    assert call_batch(batch, query, candidates, case_insensitive) == expected_batch(
        batch, query, candidates, case_insensitive
    )


EXAMPLES = [
    ("levenshtein_batch", "saturday", ["sunday", "saturday", "", "sat"], None, [3, 0, 8, 5]),
    ("levenshtein_batch", "Saturday", ["sunday", "SATURDAY", "sat"], True, [3, 0, 5]),
    ("levenshtein_batch", "ABC", ["abc", "aBc", "ABC", "ÀBC"], True, [0, 0, 0, 1]),
    ("levenshtein_batch", "ABC", ["abc"], False, [3]),
    ("damerau_batch", "abcd", ["badc", "abdc", "acbd", "", "dcba"], None, [2, 1, 1, 4, 3]),
    ("damerau_batch", "café", ["cafe", "caéf", "CAFÉ"], True, [1, 1, 0]),
    ("jaro_winkler_batch", "", ["", "a"], None, [1.0, 0.0]),
    ("levenshtein_batch", "ab", ["ab", "xy", "ab", "ab"], None, [0, 2, 0, 0]),
]


@pytest.mark.parametrize(
    "function, query, candidates, case_insensitive, expected",
    EXAMPLES,
    ids=[f"{e[0]}-{e[1] or 'empty'}-{'folded' if e[3] else 'exact'}" for e in EXAMPLES],
)
def test_known_results_in_candidate_order(function, query, candidates, case_insensitive, expected):
    assert getattr(qm, function)(query, candidates, case_insensitive=case_insensitive) == expected


def test_jaro_winkler_batch_scores_martha():
    scores = qm.jaro_winkler_batch("MARTHA", ["MARHTA", "marhta", "", "MARTHA", "martha"], case_insensitive=True)
    assert scores == pytest.approx([0.961111, 0.961111, 0.0, 1.0, 1.0], abs=1e-6)


@pytest.mark.parametrize(
    "batch, pairwise", [(qm.levenshtein_batch, qm.levenshtein_bp), (qm.damerau_batch, qm.damerau_bp)], ids=name_of
)
def test_empty_query_with_folding_counts_the_folded_candidate(batch, pairwise):
    assert batch("", ["İ"], case_insensitive=True) == [2]
    assert pairwise("", "İ", case_insensitive=True) == 2
    assert batch("", ["İ"]) == [1]


@pytest.mark.parametrize("batch", BATCHES, ids=name_of)
@pytest.mark.parametrize("candidates", [[], ()], ids=["list", "tuple"])
def test_no_candidates_give_an_empty_list(batch, candidates):
    assert batch("query", candidates) == []


@pytest.mark.parametrize("candidates", [[], ["a", "b"], [f"c{i}" for i in range(RELEASE_THRESHOLD)]],
                         ids=["empty", "two", "detached"])
@pytest.mark.parametrize("p", [0.3, -0.1, float("nan")], ids=["0.3", "negative", "nan"])
def test_invalid_prefix_scale_is_a_value_error_for_any_list(candidates, p):
    with pytest.raises(ValueError) as caught:
        qm.jaro_winkler_batch("query", candidates, p=p)
    assert caught.value.args == (f"InvalidPrefixScale {{ value: {'NaN' if p != p else p} }}",)


def test_arguments_by_keyword_in_any_order():
    assert qm.levenshtein_batch(candidates=["flaw"], case_insensitive=True, query="LAWN") == [2]
    assert qm.jaro_winkler_batch(p=0.0, candidates=["abc"], query="abc") == [1.0]


def test_str_subclasses_as_query_and_candidates():
    class Text(str):
        pass

    candidates = [Text("sitting"), "kitten", Text("")]
    for batch in BATCHES:
        assert call_batch(batch, Text("kitten"), candidates, None) == expected_batch(batch, "kitten", candidates, None)


def random_candidates(count, seed):
    generator = random.Random(seed)
    pool = "abcdeABCDE xyzéÉßİΣ中"
    words = []
    for _ in range(count):
        length = generator.choice([0, 1, 3, 5, 8, 12, 64, 65, 70])
        words.append("".join(generator.choice(pool[:10] if generator.random() < 0.7 else pool) for _ in range(length)))
    return words


@pytest.mark.parametrize("batch", BATCHES, ids=name_of)
@pytest.mark.parametrize("case_insensitive", [None, True], ids=["exact", "folded"])
def test_detaching_never_changes_results(batch, case_insensitive):
    candidates = random_candidates(RELEASE_THRESHOLD, seed=7)
    query = "Abcde xyz"
    attached = call_batch(batch, query, candidates[: RELEASE_THRESHOLD - 1], case_insensitive)
    detached = call_batch(batch, query, candidates, case_insensitive)
    assert detached[:-1] == attached
    assert detached == expected_batch(batch, query, candidates, case_insensitive)


# ---- binding ------------------------------------------------------------------------------------

BINDING_ERRORS = [
    ("too-many", qm.levenshtein_batch, ("a", [], None, 1),
     "levenshtein_batch() takes from 2 to 3 positional arguments but 4 were given"),
    ("too-many", qm.jaro_winkler_batch, ("a", [], None, None, 1),
     "jaro_winkler_batch() takes from 2 to 4 positional arguments but 5 were given"),
    ("missing-one", qm.damerau_batch, ("a",), "damerau_batch() missing 1 required positional argument: 'candidates'"),
    ("missing-two", qm.jaro_winkler_batch, (),
     "jaro_winkler_batch() missing 2 required positional arguments: 'query' and 'candidates'"),
    ("too-many", qm._ingest_borrow, ([], []), "_ingest_borrow() takes 1 positional arguments but 2 were given"),
    ("missing-one", qm._ingest_owned, (), "_ingest_owned() missing 1 required positional argument: 'candidates'"),
]


@pytest.mark.parametrize(
    "function, args, message", [e[1:] for e in BINDING_ERRORS], ids=[f"{e[1].__name__}-{e[0]}" for e in BINDING_ERRORS]
)
def test_binding_errors_name_the_function(function, args, message):
    with pytest.raises(TypeError) as caught:
        function(*args)
    assert caught.value.args == (message,)


def test_unknown_keyword_of_a_batch():
    with pytest.raises(TypeError, match=r"^levenshtein_batch\(\) got an unexpected keyword argument 'p'$"):
        qm.levenshtein_batch("a", [], p=0.1)


QUERY_ERRORS = [
    ("int", 5, TypeError, mismatch("int", "str")),
    ("None", None, TypeError, "'None' is not an instance of 'str'"),
    ("list", ["a"], TypeError, mismatch("list", "str")),
]


@pytest.mark.parametrize("batch", BATCHES, ids=name_of)
@pytest.mark.parametrize("query, error, message", [r[1:] for r in QUERY_ERRORS], ids=[r[0] for r in QUERY_ERRORS])
def test_refused_query_is_reported_before_candidates(batch, query, error, message):
    with pytest.raises(error) as caught:
        batch(query, "not candidates")
    assert str(caught.value) == message
    assert caught.value.__notes__ == ["while processing 'query'"]


@pytest.mark.parametrize("batch", BATCHES, ids=name_of)
def test_lone_surrogate_query(batch):
    with pytest.raises(UnicodeEncodeError) as caught:
        batch("\udfff", ["a"])
    assert caught.value.__notes__ == ["while processing 'query'"]


@pytest.mark.parametrize("batch", BATCHES, ids=name_of)
def test_case_insensitive_must_be_a_bool(batch):
    with pytest.raises(TypeError) as caught:
        batch("a", ["a"], case_insensitive=1)
    assert str(caught.value) == mismatch("int", "bool")
    assert caught.value.__notes__ == ["while processing 'case_insensitive'"]


def test_prefix_scale_of_the_wrong_kind():
    with pytest.raises(TypeError) as caught:
        qm.jaro_winkler_batch("a", ["a"], p="0.1")
    assert caught.value.__notes__ == ["while processing 'p'"]
    assert qm.jaro_winkler_batch("a", ["a"], p=0) == [1.0]


# Strings as the interpreter stores them: one, two or four bytes a code point.
STORAGE_ALPHABETS = {"latin-1": "abcéüß", "two bytes": "abcжΣ中", "four bytes": "abc😀𝔸中é"}


@pytest.mark.parametrize("batch", BATCHES, ids=name_of)
@pytest.mark.parametrize("storage", list(STORAGE_ALPHABETS))
@pytest.mark.parametrize("query_len", [5, 64, 80], ids=lambda n: f"query-{n}")
def test_candidates_of_every_storage_width(batch, storage, query_len):
    """Non-ASCII candidates are read from the code units they are stored in: each width, around
    the lengths where the lanes end (16, 32, 64 and 255 code points), ASCII ones among them, and
    with folding (which reads their UTF-8 form instead), gives the pairwise results; so does a
    list of over a thousand, for which a batch maps the code points to the query's by table."""
    rng = random.Random(query_len)
    alphabet = STORAGE_ALPHABETS[storage]
    query = "".join(rng.choice(alphabet + "ABC") for _ in range(query_len))
    lengths = [1, 2, 15, 16, 17, 32, 33, 63, 64, 65, 254, 255, 256, 300]
    candidates = ["".join(rng.choice(alphabet) for _ in range(n)) for n in lengths for _ in range(3)]
    candidates += [query, query.upper(), "plain ascii", ""]
    rng.shuffle(candidates)
    many = [c[: rng.randrange(len(c) + 1)] for c in candidates * 25]
    for listed in (candidates, many):
        for case_insensitive in (None, True):
            assert call_batch(batch, query, listed, case_insensitive) == expected_batch(
                batch, query, listed, case_insensitive
            )


def names_mostly_not_ascii(rng, count, query):
    """`count` names, nine in ten not ASCII, of every storage width, of 0 to 40 code points (on both
    sides of the 4, 16 and 32 code points where the writing of a block of candidates changes),
    near copies of `query` among them so that scores pass the boost and the cutoffs."""
    alphabets = [alphabet + "AB" for alphabet in STORAGE_ALPHABETS.values()]
    names = []
    for k in range(count):
        alphabet = rng.choice(alphabets) if rng.random() < 0.9 else "abcAB"
        if k % 3 == 0:
            cut = rng.randrange(len(query) + 1)
            names.append(query[:cut] + rng.choice(alphabet) + query[cut + 1:])
        else:
            names.append("".join(rng.choice(alphabet) for _ in range(rng.randint(0, 40))))
    return names


# Query lengths: each width of the blocks' masks, and past 64 code points, where a block takes only
# the candidates whose windows end within the query's first 64 positions (31 and fewer code points
# for a query of 69).
@pytest.mark.parametrize("query_len", [1, 4, 6, 14, 16, 17, 32, 33, 64, 65, 69, 100])
def test_jaro_winkler_over_names_mostly_not_ascii(query_len):
    """A list of names mostly not ASCII, of over a thousand, is matched in blocks of candidates in
    the order they come: each score is the pairwise one, double for double, and the plain
    reference's within rounding; a search with a cutoff (which leaves candidates whose length
    alone keeps them below it unscored) gives the best pairwise scores."""
    rng = random.Random(query_len)
    query = "".join(rng.choice("abcéüжΣ中😀AB") for _ in range(query_len))
    candidates = names_mostly_not_ascii(rng, 3000, query)
    for p in (None, 0.25):
        expected = expected_batch(qm.jaro_winkler_batch, query, candidates, None, p)
        assert call_batch(qm.jaro_winkler_batch, query, candidates, None, p) == expected
        for candidate, score in list(zip(candidates, expected))[::37]:
            assert score == pytest.approx(reference.jaro_winkler(query, candidate, p or 0.1), abs=1e-12)
        for score_cutoff in (0.0, 0.75, 0.9):
            kept = [(c, s, i) for i, (c, s) in enumerate(zip(candidates, expected)) if not s < score_cutoff]
            best = sorted(kept, key=lambda item: (-item[1], item[2]))[:10]
            assert qm.jaro_winkler_extract(query, candidates, 10, score_cutoff, p) == best


# Queries of few distinct code points, whose candidates' units a batch compares with them: among
# them code points that share their low byte or their low 16 bits with another's ('ł' U+0142 and
# 'B', '𝔸' U+1D538 and '픸' U+D538), which a comparison of the wrong width would take as equal.
ALIASED_LETTERS = "Bł픸𝔸éa"


# Jaro-Winkler steps a query of up to 16 code points, of few distinct ones, through the blocks,
# each candidate of up to 16 code points indexed in its lane, the longer ones in a pass of their
# own, unless most of the first candidates are longer: queries on both sides of 8 distinct code
# points and of 16 code points, with the letters that a comparison of the wrong width would take
# as equal, the candidates in either order.
@pytest.mark.parametrize("order", ["shuffled", "longer first"])
@pytest.mark.parametrize("query", ["Müller", "łBé", "𝔸픸a", "a", "abcéüжΣ", "aaaaaaaaaaaaaaaa", "aaaaaaaaaaaaaaaab",
                                   "Müllerstraße", "é𝔸Bł픸aé𝔸Bł픸aé𝔸Bł"], ids=ascii)
def test_jaro_winkler_over_names_mostly_not_ascii_few_code_points(query, order):
    """Each score is the pairwise one, double for double, and the plain reference's within
    rounding; a search with a cutoff gives the best pairwise scores."""
    rng = random.Random(len(query) * 7 + ord(query[0]))
    candidates = names_mostly_not_ascii(rng, 3000, query)
    candidates += ["".join(rng.choice(ALIASED_LETTERS) for _ in range(rng.randint(1, 20))) for _ in range(600)]
    candidates += [query[:cut] + query[cut + 1:] for cut in range(len(query))] * 20
    rng.shuffle(candidates)
    if order == "longer first":
        candidates.sort(key=lambda candidate: len(candidate) <= 16)
    for p in (None, 0.25):
        expected = expected_batch(qm.jaro_winkler_batch, query, candidates, None, p)
        assert call_batch(qm.jaro_winkler_batch, query, candidates, None, p) == expected
        for candidate, score in list(zip(candidates, expected))[::31]:
            assert score == pytest.approx(reference.jaro_winkler(query, candidate, p or 0.1), abs=1e-12)
        for score_cutoff in (0.0, 0.8):
            kept = [(c, s, i) for i, (c, s) in enumerate(zip(candidates, expected)) if not s < score_cutoff]
            best = sorted(kept, key=lambda item: (-item[1], item[2]))[:10]
            assert qm.jaro_winkler_extract(query, candidates, 10, score_cutoff, p) == best


# Queries of 9 to 16 code points, more than 8 of them distinct, take the blocks' masks of 16 bits
# by position, each two-byte unit's mask read from a table by unit: among their letters one whose
# low 16 bits are another's ('𝔸' U+1D538, '픸' U+D538), each without the other, and the letters of
# the syllables that two-part names are made of; the candidates mostly of two-byte units.
@pytest.mark.parametrize("query", ["Jürgen Šťastný", "𝔸bcdéfghжΣk", "픸bcdéfghжΣk", "łBéжΣ中ŠťýAb픸"], ids=ascii)
def test_jaro_winkler_two_byte_names_by_position(query):
    """Each score is the pairwise one, double for double, and the plain reference's within
    rounding."""
    rng = random.Random(sum(map(ord, query)))
    letters = sorted(set(query)) + list("ábžšťýøжΣ中ł𝔸픸 ")
    candidates = ["".join(rng.choice(letters) for _ in range(rng.randint(1, 20))) for _ in range(3000)]
    candidates += [query[:cut] + rng.choice(letters) + query[cut + 1:] for cut in range(len(query))] * 20
    rng.shuffle(candidates)
    assert sum(not c.isascii() and max(map(ord, c)) < 0x10000 and max(map(ord, c)) > 0xFF for c in candidates) > 1000
    for p in (None, 0.25):
        expected = expected_batch(qm.jaro_winkler_batch, query, candidates, None, p)
        assert call_batch(qm.jaro_winkler_batch, query, candidates, None, p) == expected
        for candidate, score in list(zip(candidates, expected))[::29]:
            assert score == pytest.approx(reference.jaro_winkler(query, candidate, p or 0.1), abs=1e-12)


# ASCII queries of every width of the byte lanes and past 64 bytes (the lanes of two words),
# against lists long enough for the lanes to score from tables made once per call (about 6,000
# candidates for a query of 10 bytes, 34,000 for one of 64 and more).
@pytest.mark.parametrize("query", ["a", "Saturday", "definately", "abcdefghABCDEFGHabcd",
                                   "ab" * 20, "abcd" * 16, "abcd" * 17 + "ab"], ids=lambda q: f"query-{len(q)}")
def test_jaro_winkler_over_many_ascii_words(query):
    """Each score of a list of ASCII words, with near copies of the query, its case changed, and a
    few words not ASCII among them, is the pairwise one, double for double, folded or not, whatever
    the prefix scale; and the plain reference's within rounding."""
    rng = random.Random(len(query))
    alphabet = "abcdefghSTUVxyz"
    pool = ["".join(rng.choice(alphabet) for _ in range(rng.randint(1, 70))) for _ in range(3000)]
    for _ in range(1500):
        cut = rng.randrange(len(query) + 1)
        near = query[:cut] + rng.choice(alphabet) + query[cut + 1:]
        pool.append(near.swapcase() if rng.random() < 0.3 else near)
    pool += ["".join(rng.choice(alphabet + "éж") for _ in range(rng.randint(1, 20))) for _ in range(100)]
    candidates = [rng.choice(pool) for _ in range(36000)]
    for case_insensitive in (None, True):
        for p in (None, 0.25):
            expected = expected_batch(qm.jaro_winkler_batch, query, candidates, case_insensitive, p)
            assert call_batch(qm.jaro_winkler_batch, query, candidates, case_insensitive, p) == expected
    scores = qm.jaro_winkler_batch(query, candidates)
    for candidate, score in list(zip(candidates, scores))[::97]:
        assert score == pytest.approx(reference.jaro_winkler(query, candidate, 0.1), abs=1e-12)


@pytest.mark.parametrize("batch", [qm.levenshtein_batch, qm.damerau_batch], ids=name_of)
@pytest.mark.parametrize("query", ["Müller", "łBé", "𝔸픸a", "a", "abcéüжΣ中"], ids=ascii)
def test_distances_over_names_mostly_not_ascii(batch, query):
    """A list of names mostly not ASCII, of over a thousand, is scored in blocks of candidates in
    the order they come: each distance is the pairwise one and the plain reference's, and a search
    with a cutoff (which leaves candidates whose length alone puts them out unscored) gives the
    closest pairwise ones."""
    rng = random.Random(len(query))
    candidates = names_mostly_not_ascii(rng, 3000, query)
    candidates += ["".join(rng.choice(ALIASED_LETTERS) for _ in range(rng.randint(1, 34))) for _ in range(600)]
    rng.shuffle(candidates)
    expected = expected_batch(batch, query, candidates, None)
    assert call_batch(batch, query, candidates, None) == expected
    plain = DISTANCE_REFERENCES[name_of(batch)]
    for candidate, distance in list(zip(candidates, expected))[::29]:
        assert distance == plain(query, candidate)
    extract = {"levenshtein_batch": qm.levenshtein_extract, "damerau_batch": qm.damerau_extract}[name_of(batch)]
    for score_cutoff in (0, 2, 5):
        kept = [(c, d, i) for i, (c, d) in enumerate(zip(candidates, expected)) if d <= score_cutoff]
        assert extract(query, candidates, 10, score_cutoff) == sorted(kept, key=lambda item: (item[1], item[2]))[:10]


def test_similarities_past_the_floats_kept_for_sharing():
    """Each score is shared by the entries of its value while its float is kept; with many more
    distinct scores than are kept, and each of them repeated, every entry is still its own
    pairwise score."""
    rng = random.Random(7)
    query = "".join(rng.choice("abcdefgh") for _ in range(90))
    words = ["".join(rng.choice("abcdefghij") for _ in range(rng.randint(1, 300))) for _ in range(12000)]
    candidates = words * 3
    rng.shuffle(candidates)
    result = qm.jaro_winkler_batch(query, candidates)
    assert len(set(result)) > 4096
    assert result == [qm.jaro_winkler_similarity(query, c) for c in candidates]
    assert all(type(score) is float for score in result)


@pytest.mark.parametrize("batch", [qm.levenshtein_batch, qm.damerau_batch], ids=name_of)
def test_distances_on_both_sides_of_the_ints_a_result_shares(batch):
    # A result shares one int for each distance up to 256 and makes every larger one for its
    # entry: both kinds, mixed in one list (most not ASCII, enough to be scored detached), are the
    # plain distances, as ints.
    rng = random.Random(name_of(batch))
    query = "ab"
    lengths = [0, 1, 2, 255, 256, 257, 258, 300] + [rng.randint(0, 320) for _ in range(RELEASE_THRESHOLD)]
    candidates = ["".join(rng.choice("abé") for _ in range(n)) for n in lengths]
    result = batch(query, candidates)
    reference_distance = DISTANCE_REFERENCES[name_of(batch)]
    assert result == [reference_distance(query, c) for c in candidates]
    assert all(type(distance) is int for distance in result)
    assert any(distance > 256 for distance in result) and any(distance <= 256 for distance in result)


def test_results_do_not_share_items_with_candidates():
    candidates = ["a", "b"]
    result = qm.levenshtein_batch("a", candidates)
    result.append(9)
    assert candidates == ["a", "b"] and qm.levenshtein_batch("a", candidates) == [0, 1]


# ---- working lists kept from one call to the next ---------------------------------------------

def names_of_width(count, storage, seed, ascii_first=0):
    """`count` short names of one storage width (or plain ASCII), the first `ascii_first` of them
    ASCII, so that the code units of a list start late."""
    rng = random.Random(seed)
    alphabet = STORAGE_ALPHABETS.get(storage, "abcdef")
    names = ["".join(rng.choice("abcdef") for _ in range(rng.randint(1, 12))) for _ in range(ascii_first)]
    names += ["".join(rng.choice(alphabet) for _ in range(rng.randint(1, 14))) for _ in range(count - ascii_first)]
    return names


# Large lists, then smaller and larger ones, of each width, whose code units start early, late or
# never: each call's lists must hold only its own candidates, whatever the calls before held. The
# largest need blocks of over a megabyte, which the allocator keeps from one call for the next.
LIST_SEQUENCE = [(70000, "two bytes", 0), (9000, "latin-1", 4000), (20000, "ascii", 20000), (90000, "four bytes", 10),
                 (5000, "latin-1", 0), (70000, "latin-1", 25000)]


@pytest.mark.parametrize("batch", BATCHES, ids=name_of)
@pytest.mark.parametrize("case_insensitive", [None, True], ids=["exact", "folded"])
def test_lists_taken_in_after_larger_and_smaller_ones(batch, case_insensitive):
    query = "Müdé中"
    for index, (count, storage, ascii_first) in enumerate(LIST_SEQUENCE):
        candidates = names_of_width(count, storage, seed=index, ascii_first=ascii_first)
        assert call_batch(batch, query, candidates, case_insensitive) == expected_batch(
            batch, query, candidates, case_insensitive
        ), (count, storage)


def test_threads_taking_lists_in_at_once_each_get_their_own():
    """Batches of lists of different sizes and widths on several threads at once give each list
    its own results."""
    query = "Müdé中"
    lists = [names_of_width(count, storage, seed=index, ascii_first=first)
             for index, (count, storage, first) in enumerate(LIST_SEQUENCE)]
    expected = {(b, i): call_batch(b, query, listed, None) for b in BATCHES for i, listed in enumerate(lists)}
    failures = []

    def run(offset):
        for round_ in range(3):
            for i in range(len(lists)):
                index = (i + offset + round_) % len(lists)
                for b in BATCHES:
                    if call_batch(b, query, lists[index], None) != expected[(b, index)]:
                        failures.append((name_of(b), index))

    threads = [threading.Thread(target=run, args=(offset,)) for offset in range(4)]
    for thread in threads:
        thread.start()
    for thread in threads:
        thread.join()
    assert failures == []


# ---- detaching for many candidates ----------------------------------------------------------------

gil_enabled = getattr(sys, "_is_gil_enabled", lambda: True)()


class StopsTheWorld:
    """Setting a class's __name__ stops the world on a free-threaded interpreter: it waits until
    every other thread is detached or has reached a safe point between bytecodes."""


def stop_the_world():
    StopsTheWorld.__name__ = "StopsTheWorld"


class CallWatcher:
    """A second thread that counts how often it ran while the main thread was inside a call; it
    can run then only when the call detaches from the interpreter.

    With a global lock, the switch interval is raised so far that the main thread never has to
    hand the lock over; the watcher yields it on every round, so a detached call gets it back at
    once. Without one, each round of the watcher stops the world, which cannot finish while the
    call runs attached. The call is made from C (map feeding list.extend), so its result is in
    `finished` before the main thread reaches its next safe point, and a round counts only when it
    ends with `finished` still empty."""

    def __init__(self):
        self.in_call = False
        self.finished = []
        self.runs_during_call = 0
        self.on_first_run = None
        self.acted_during_call = False
        self._pause = (lambda: None) if gil_enabled else stop_the_world
        self._stop = False
        self._ready = threading.Event()
        self._thread = threading.Thread(target=self._run, daemon=True)

    def _run(self):
        self._ready.set()
        while not self._stop:
            if self.in_call and not self.finished:
                self._pause()
                if not self.finished:
                    self.runs_during_call += 1
                    if self.on_first_run is not None:
                        action, self.on_first_run = self.on_first_run, None
                        self.acted_during_call = not self.finished  # begun before the call ended
                        action()
            time.sleep(0)

    def observe(self, function, *args):
        """Calls function(*args) and returns its result and how often the watcher ran meanwhile."""
        self.runs_during_call = 0
        self.finished = []
        # Made beforehand: no safe point lies between setting in_call and the call from C.
        pending = map(function, *[[arg] for arg in args])
        self.in_call = True
        self.finished.extend(pending)
        self.in_call = False
        return self.finished[0], self.runs_during_call

    def __enter__(self):
        self._thread.start()
        self._ready.wait()
        return self

    def __exit__(self, *exc):
        self._stop = True
        self._thread.join()


@pytest.fixture
def watcher():
    interval = sys.getswitchinterval()
    sys.setswitchinterval(1000.0)
    try:
        with CallWatcher() as watching:
            yield watching
    finally:
        sys.setswitchinterval(interval)


def suffixed(count):
    """Candidates 'kitten0', 'kitten1', ...: each lies len(str(i)) insertions from 'kitten'."""
    return ["kitten" + str(i) for i in range(count)]


@pytest.fixture(scope="module")
def million():
    return suffixed(1_000_000)


@pytest.mark.parametrize("batch", [qm.levenshtein_batch, qm.damerau_batch], ids=name_of)
def test_many_candidates_let_other_threads_run(watcher, batch, million):
    few = suffixed(RELEASE_THRESHOLD - 1)
    result, runs = watcher.observe(batch, "kitten", few)
    assert runs == 0, "the other thread ran although the call stayed attached"
    assert result == [len(str(i)) for i in range(len(few))]

    result, runs = watcher.observe(batch, "kitten", million)
    assert runs > 0, "the other thread never ran during a detached call"
    assert result == [len(str(i)) for i in range(len(million))]


def test_jaro_winkler_batch_detaches_too(watcher):
    many = ["martha"] * 1_000_000
    result, runs = watcher.observe(qm.jaro_winkler_batch, "marhta", many)
    assert runs > 0
    assert result == [qm.jaro_winkler_similarity("marhta", "martha")] * len(many)


def test_candidates_dropped_by_another_thread_stay_alive(watcher):
    count = 1_000_000
    many = suffixed(count)
    watcher.on_first_run = many.clear  # drops the last references the caller held
    result, runs = watcher.observe(qm.levenshtein_batch, "kitten", many)
    assert runs > 0 and watcher.acted_during_call and many == []
    assert result == [len(str(i)) for i in range(count)]


@pytest.mark.parametrize("probe", PROBES, ids=name_of)
def test_probes_never_detach(watcher, probe, million):
    result, runs = watcher.observe(probe, million)
    assert runs == 0
    assert result == expected_intake(probe, million)


@pytest.mark.parametrize("batch", [qm.levenshtein_batch, qm.damerau_batch], ids=name_of)
@pytest.mark.parametrize("query_len", [65, 90, 127, 128])
@pytest.mark.parametrize("query_alphabet", ["abcdAB", "abcdAB éΣ中"], ids=["ascii", "mixed"])
def test_queries_of_two_words_against_long_and_short_candidates(batch, query_len, query_alphabet):
    """A query of 65 to 128 code points against a list of thousands, mostly ASCII, of 0 to 300
    code points (past the lanes' 255 bytes too), many of them edits of the query's slices across
    its 64th position: each distance, folded or not, is the pairwise one and the plain
    reference's, and a search with a cutoff gives the closest of them."""
    rng = random.Random(query_len * 31 + len(query_alphabet))
    query = "".join(rng.choice(query_alphabet) for _ in range(query_len))
    candidates = []
    for _ in range(2500):
        length = rng.choice([rng.randint(0, 20), rng.randint(0, 300), rng.randint(60, 70)])
        alphabet = "abcdABx" if rng.random() < 0.85 else "abcdABxéΣ中İ"
        if rng.random() < 0.5:
            start = rng.randint(max(0, 64 - length), 64) if length <= 64 else 0
            text = list(query[start:start + length])
            for _ in range(rng.randint(0, 4)):
                if len(text) > 1:
                    at = rng.randrange(len(text) - 1)
                    if rng.random() < 0.5:
                        text[at], text[at + 1] = text[at + 1], text[at]
                    else:
                        text[at] = rng.choice(alphabet)
            candidates.append("".join(text))
        else:
            candidates.append("".join(rng.choice(alphabet) for _ in range(length)))
    plain = DISTANCE_REFERENCES[name_of(batch)]
    for case_insensitive in (None, True):
        expected = expected_batch(batch, query, candidates, case_insensitive)
        assert call_batch(batch, query, candidates, case_insensitive) == expected
        folded_query = query.lower() if case_insensitive else query
        for candidate, distance in list(zip(candidates, expected))[::37]:
            assert distance == plain(folded_query, candidate.lower() if case_insensitive else candidate)
    expected = expected_batch(batch, query, candidates, None)
    extract = {"levenshtein_batch": qm.levenshtein_extract, "damerau_batch": qm.damerau_extract}[name_of(batch)]
    for score_cutoff in (0, 3, 40):
        kept = [(c, d, i) for i, (c, d) in enumerate(zip(candidates, expected)) if d <= score_cutoff]
        assert extract(query, candidates, 10, score_cutoff) == sorted(kept, key=lambda item: (item[1], item[2]))[:10]
