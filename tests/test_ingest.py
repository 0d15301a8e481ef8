"""The ingestion probes: counts, byte totals, and that copies and references are given back.
Their failures are those of taking candidates in, tested with the batches in test_candidates.py."""

import os
import sys

import pytest
from hypothesis import given, settings, strategies as st

import quillmatch as qm
from facts import PROBES, REFUSAL, name_of

# Byte totals are unsigned machine sizes and wrap around beyond them.
SIZE_MODULUS = 2 * (sys.maxsize + 1)


def expected(probe, strings):
    if probe is qm._ingest_borrow_and_deref:
        return sum(len(s.encode("utf-8")) for s in strings) % SIZE_MODULUS
    return len(strings)


CASES = [
    ("empty", [], (0, 0, 0)),
    ("ab-e-acute-empty", ["ab", "é", ""], (3, 3, 4)),
    ("four-byte", ("😀", "中"), (2, 2, 7)),
    ("only-empty", ["", ""], (2, 2, 0)),
]


@pytest.mark.parametrize("candidates, results", [c[1:] for c in CASES], ids=[c[0] for c in CASES])
def test_counts_and_byte_totals(candidates, results):
    assert tuple(probe(candidates) for probe in PROBES) == results


def test_the_same_object_counts_once_per_occurrence():
    word = "".join(["wörd", "s"])
    assert [probe([word] * 5) for probe in PROBES] == [5, 5, 5 * 6]


@settings(max_examples=60, deadline=None)
@given(st.lists(st.text(max_size=20).filter(lambda s: not any("\ud800" <= c <= "\udfff" for c in s)), max_size=30))
def test_probes_against_python(strings):
    for probe in PROBES:
        assert probe(strings) == expected(probe, strings)
        assert probe(tuple(strings)) == expected(probe, strings)


def test_byte_total_wraps_around_like_a_size():
    # One mebibyte object listed 4097 times: 2**32 + 2**20 bytes, modulo the size range.
    mebibyte = "x" * 2**20
    total = qm._ingest_borrow_and_deref([mebibyte] * 4097)
    assert total == (4097 * 2**20) % SIZE_MODULUS
    assert type(total) is int


@pytest.mark.parametrize("probe", PROBES, ids=name_of)
def test_candidates_by_keyword(probe):
    assert probe(candidates=["abc"]) == (3 if probe is qm._ingest_borrow_and_deref else 1)


@pytest.mark.parametrize("probe", PROBES, ids=name_of)
@pytest.mark.parametrize(
    "candidates, error, message",
    [
        ("abc", TypeError, REFUSAL),
        (["a", 1], TypeError, "'int' object is not an instance of 'str'"),
        ({"a"}, TypeError, "'set' object is not an instance of 'Sequence'"),
    ],
    ids=["str", "int-item", "set"],
)
def test_failures_carry_the_candidates_note(probe, candidates, error, message):
    with pytest.raises(error) as caught:
        probe(candidates)
    assert str(caught.value) == message
    assert caught.value.__notes__ == ["while processing 'candidates'"]


@pytest.mark.parametrize("probe", PROBES, ids=name_of)
def test_lone_surrogate(probe):
    with pytest.raises(UnicodeEncodeError) as caught:
        probe(["ok", "\ud800"])
    assert caught.value.__notes__ == ["while processing 'candidates'"]


def resident_bytes():
    with open("/proc/self/statm") as statm:
        return int(statm.read().split()[1]) * os.sysconf("SC_PAGE_SIZE")


needs_proc = pytest.mark.skipif(not os.path.exists("/proc/self/statm"), reason="needs /proc/self/statm")
# AddressSanitizer keeps freed memory in quarantine, so the resident size grows anyway.
not_sanitized = pytest.mark.skipif("asan" in os.environ.get("LD_PRELOAD", ""), reason="freed memory is quarantined")


@needs_proc
@not_sanitized
@pytest.mark.parametrize("tail", [[], [None]], ids=["success", "failure-after-copies"])
def test_owned_copies_are_freed(tail):
    # Each call copies 4 MiB; kept copies would add 128 MiB over the loop.
    strings = ["".join(["a" * 2**20, str(i)]) for i in range(4)]
    candidates = strings + tail

    def ingest():
        try:
            return qm._ingest_owned(candidates)
        except TypeError:
            return None

    ingest()
    before = resident_bytes()
    results = {ingest() for _ in range(32)}
    grown = resident_bytes() - before
    assert results == ({4} if not tail else {None})
    assert grown < 32 * 2**20
