"""Limits that follow from the width of the platform's sizes. Each test runs on the width it is
about, chosen by what the interpreter reports: the 32-bit limits on the module's own target
(./dev --arch armhf), the 64-bit ones elsewhere."""

import struct
import sys

import pytest

import quillmatch

POINTER_BYTES = struct.calcsize("P")
THIRTY_TWO_BITS = sys.maxsize < 2**32
only_32_bit = pytest.mark.skipif(not THIRTY_TWO_BITS, reason="a limit of 32-bit sizes")

# A candidate is held as a reference and a (pointer, length) view: three machine words, so 12
# bytes on the 32-bit target. Reservations stop at the largest signed size.
CANDIDATE_ENTRY_BYTES = 3 * POINTER_BYTES
ADDRESSABLE_CANDIDATES = sys.maxsize // CANDIDATE_ENTRY_BYTES

# The block mask table of a long pattern holds 256 rows of ceil(m / 64) words of 8 bytes, and may
# not need more than the largest signed size less 7 bytes.
LONGEST_BLOCK_PATTERN = ((sys.maxsize - 7) // (256 * 8)) * 64

FAULT_LINE = "native_runtime InternalFault ('{}',)"


def test_the_platform_is_the_one_the_limits_are_written_for():
    assert POINTER_BYTES in (4, 8)
    assert sys.maxsize == 2 ** (8 * POINTER_BYTES - 1) - 1


@only_32_bit
def test_32_bit_limits_have_their_documented_values():
    assert ADDRESSABLE_CANDIDATES == 178_956_970
    assert LONGEST_BLOCK_PATTERN == 67_108_800


def test_64_bit_integers_reach_the_core_unchanged_where_sizes_are_64_bits():
    if THIRTY_TWO_BITS:
        with pytest.raises(OverflowError) as raised:
            quillmatch.levenshtein_bp("a", "b", max_len=2**32)
        assert str(raised.value) == "out of range integral type conversion attempted"
        assert quillmatch.levenshtein_bp("a", "b", max_len=2**32 - 1) == 1
    else:
        assert quillmatch.levenshtein_bp("a", "b", max_len=2**64 - 1, score_cutoff=2**64 - 2) == 1
        with pytest.raises(OverflowError):
            quillmatch.levenshtein_bp("a", "b", max_len=2**64)


def test_a_length_hint_is_refused_just_past_what_the_platform_addresses(child_python):
    child = child_python(
        f"""
        import quillmatch

        class Claims:
            def __init__(self, length):
                self.length = length
            def __len__(self):
                return self.length
            def __getitem__(self, index):
                return ["ab", "c"][index]

        for length in ({ADDRESSABLE_CANDIDATES}, {ADDRESSABLE_CANDIDATES + 1}):
            for take in (quillmatch._ingest_borrow, quillmatch._ingest_owned):
                try:
                    print(take(Claims(length)))
                except BaseException as error:
                    print(type(error).__module__, type(error).__qualname__, error.args)
        """
    )
    assert child.returncode == 0, child.stderr
    assert child.stdout.splitlines() == ["2", "2"] + [FAULT_LINE.format("capacity overflow")] * 2


@only_32_bit
@pytest.mark.slow
def test_a_pattern_past_the_block_table_limit_is_an_internal_fault(child_python):
    # 67,108,801 code points would need a 2 GiB table; the check comes before any table is made.
    # The shorter text is the pattern, so both texts are that long (and share no prefix or
    # suffix, which would be set aside); against a short second text the long first one is only
    # read.
    child = child_python(
        f"""
        import quillmatch
        pattern = "a" * {LONGEST_BLOCK_PATTERN + 1}
        other = "b" * {LONGEST_BLOCK_PATTERN + 1}
        for measure in (quillmatch.levenshtein_bp, quillmatch.damerau_bp):
            try:
                measure(pattern, other)
            except BaseException as error:
                print(type(error).__module__, type(error).__qualname__, error.args)
        del other
        print(quillmatch.levenshtein_bp(pattern, "b") == len(pattern))
        print(quillmatch.levenshtein_bp("a" * 70, "b"))
        """,
        timeout=600,
    )
    assert child.returncode == 0, child.stderr
    fault = FAULT_LINE.format("pattern too long for its block mask table")
    assert child.stdout.splitlines() == [fault, fault, "True", "70"]
    assert "pattern too long for its block mask table" in child.stderr
