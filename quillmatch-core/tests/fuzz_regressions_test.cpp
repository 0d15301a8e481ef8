// Inputs of the core fuzzer replayed through the fuzzer's own checks (every pairwise operation
// against the plain references, every batch against the pairwise operations): the seeds that
// open the kernels' paths, and every input that ever made the fuzzer fail, each as a row.
#include <gtest/gtest.h>

#include <cstdint>
#include <span>
#include <string_view>

#include "../fuzz/core_fuzz_checks.hpp"

namespace {

using namespace std::string_view_literals;
namespace qf = quillmatch_fuzz;

std::span<const std::uint8_t> bytes_of(std::string_view input) {
    return {reinterpret_cast<const std::uint8_t*>(input.data()), input.size()};
}

qf::FuzzCase decode(std::string_view input) { return qf::decode_input(bytes_of(input)); }

struct FuzzInput {
    std::string_view name;
    std::string_view bytes;  // six option bytes, then texts separated by \xff
};

// Inputs written by hand to reach each path; found failures are added below them.
constexpr FuzzInput replayed_inputs[] = {
    {"no input at all", ""sv},
    {"options only", "\x3f\x00\x00\x00\x00\x00"sv},
    {"ASCII batch", "\x00\x00\x00\x00\x00\x00saturday\xffsunday\xffsat\xff\xffSATURDAY"sv},
    {"folded Unicode with sigma and dotted capital I",
     "\x03\x00\x00\x00\x00\x00"
     "Caf\xc3\xa9\xff"
     "CAF\xc3\x89\xff\xc4\xb0stanbul\xff\xce\xa3\xce\x9f\xce\xa3"sv},
    {"empty folded query against U+0130", "\x03\x00\x00\x00\x00\x00\xff\xc4\xb0\xff" "ABC\xff\xc3\x80" "BC"sv},
    {"transposition across the word border, with cutoff",
     "\x08\x00\x02\x00\x00\x44" "ab\xff" "ba"sv},
    {"65 code points against 5", "\x00\x00\x00\x00\x00\x40" "a\xff" "a"sv},
    {"pattern of 600 code points, several words", "\x00\x00\x00\x00\x00\xff" "abcdefghijklmnopqrstuvwxyz0123456789-_\xff" "bacdefghijklmnopqrstuvwxyz0123456789_-"sv},
    {"wide code points in long patterns",
     "\x00\x00\x00\x00\x00\x7f\xe4\xb8\x80\xd0\xb6\xf0\x9f\x98\x80\xff\xd0\xb6\xe4\xb8\x80\xf0\x9f\x98\x80"sv},
    {"limit, cutoffs and an invalid p", "\x3c\x03\x01\xf3\xc8\x00MARTHA\xffMARHTA\xff\xffmartha"sv},
    {"largest limit and cutoff, NaN similarity cutoff", "\x2c\xff\xff\x00\xc9\x00" "abc\xff" "acb"sv},
    {"p of -0.0 and 0.25, similarity cutoff 1.0", "\x30\x00\x00\xf1\xc8\x00" "abcdx\xff" "abcdy"sv},
    {"invalid bytes, surrogate and overlong forms repaired",
     "\x14\x03\x00\x64\x00\x00\xe4\xb8\x80\xf0\x9f\x98\x80\xed\xa0\x80\xc0\xaf\xff\xd0\xb6\xd1\x83"sv},
    {"bit-parallel Jaro-Winkler kernel, 17 to 64 bytes",
     "\x00\x00\x00\x00\x00\x11the quick brown fox\xffthe quick brown fax"sv},
    // Found: a cutoff near the largest size made the band of diagonals overflow its sizes.
    {"band of a cutoff near the largest size",
     "\x3c\xfe\xff\xff\xff\xc8\x45\x3c\xe5\x01\xf3\xc8\x00\x4d\x41\xff\x52\x54\x48\x68\x61\x41\xff\x4d"sv},
};

TEST(FuzzRegressions, ReplayedInputsAgreeWithTheReferences) {
    for (const FuzzInput& input : replayed_inputs) {
        EXPECT_EQ(qf::first_disagreement(decode(input.bytes)), "") << input.name;
    }
}

// The decoding that the fuzzer relies on: all of it must yield valid UTF-8 and the options it
// claims, or the fuzzer would test something else than it says.
TEST(FuzzRegressions, DecodingRepairsInvalidUtf8ByteByByte) {
    const qf::FuzzCase c = decode("\x00\x00\x00\x00\x00\x00\xe9\xed\xa0\x80\xc0\xaf\xf4\x90\x80\x80\xe4\xb8\x80"sv);
    // Each byte that starts no valid sequence becomes the code point of its value.
    EXPECT_EQ(c.str_1, "\xc3\xa9\xc3\xad\xc2\xa0\xc2\x80\xc3\x80\xc2\xaf\xc3\xb4\xc2\x90\xc2\x80\xc2\x80\xe4\xb8\x80");
    EXPECT_TRUE(qf::is_valid_utf8(c.str_1));
    ASSERT_EQ(c.candidates.size(), 1u);
    EXPECT_EQ(c.str_2(), "");
}

TEST(FuzzRegressions, DecodingReadsOptionsAndRepetitions) {
    const qf::FuzzCase c = decode("\x3f\x07\xff\x10\x64\x21" "ab\xff" "c\xff" "d\xff"sv);
    EXPECT_EQ(c.case_insensitive, true);
    EXPECT_EQ(c.max_len, 7u);
    EXPECT_EQ(c.score_cutoff, std::numeric_limits<std::size_t>::max());
    EXPECT_EQ(c.p, 0.016);
    EXPECT_EQ(c.similarity_cutoff, 0.5);
    EXPECT_EQ(c.str_1, "abab");
    const quillmatch_core::Vector<quillmatch_core::String> candidates = {"ccc", "d", ""};
    EXPECT_EQ(c.candidates, candidates);
}

TEST(FuzzRegressions, DecodingCutsLongTextsAndManyCandidates) {
    quillmatch_core::String input(6, '\0');
    input[5] = '\x0f';
    input += quillmatch_test::repeat(U'\u4E00', 100);
    for (int k = 0; k < 40; ++k) input += "\xff" "x";
    const qf::FuzzCase c = decode(input);
    EXPECT_EQ(qf::code_points(c.str_1), qf::max_text_length);
    EXPECT_EQ(c.candidates.size(), qf::max_candidates);
}

// The checks themselves can fail: a wrong expectation is reported with the case.
TEST(FuzzRegressions, ADisagreementNamesTheOperationAndTheCase) {
    const qf::FuzzCase c = decode("\x00\x00\x00\x00\x00\x00" "ab\xff" "ba"sv);
    qf::Disagreement disagreement(c);
    disagreement.expect_same("levenshtein_bp", qf::Result<std::size_t>(2), qf::Result<std::size_t>(1));
    EXPECT_EQ(disagreement.text(),
              "levenshtein_bp: got 2, expected 1\nstr_1=\"ab\", candidates=[\"ba\"], case_insensitive=absent, "
              "max_len=absent, score_cutoff=absent, p=absent, similarity_cutoff=absent");
    // Escaped bytes stay apart from hex digits that follow them, so the text pastes as C++.
    const qf::FuzzCase accented = decode("\x00\x00\x00\x00\x00\x00" "caf\xc3\xa9" "e\xff" "x"sv);
    EXPECT_TRUE(qf::describe_case(accented).starts_with("str_1=\"caf\\xc3\\xa9\" \"e\", candidates=[\"x\"]"));
}

}  // namespace
