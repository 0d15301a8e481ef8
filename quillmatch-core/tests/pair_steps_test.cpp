// The pairwise calls' one-word steps, grouped for a short chain, against the steps the batches'
// lanes share: the same VP, VN and D0 after every symbol, from any state (the regrouping rests
// on VN & ~VN = 0 alone, which holds for any words) and over the masks of real patterns.
#include <gtest/gtest.h>

#include <array>
#include <cstddef>
#include <cstdint>
#include <random>
#include <string>

#include "damerau/step.hpp"
#include "levenshtein/step.hpp"

namespace qd = quillmatch_core::detail;

namespace {

// The masks of a pattern of `pattern` over the letters of `text`, as a one-word step reads them.
template <class Step>
void run_over(Step& step, const std::string& pattern, const std::string& text) {
    std::array<std::uint64_t, 256> masks{};
    for (std::size_t at = 0; at < pattern.size(); ++at) {
        masks[static_cast<unsigned char>(pattern[at])] |= std::uint64_t{1} << at;
    }
    for (const char letter : text) step.step(masks[static_cast<unsigned char>(letter)]);
}

TEST(PairSteps, OneSymbolFromAnyStateAsTheSharedSteps) {
    std::mt19937_64 random(20261219);
    for (int round = 0; round < 200'000; ++round) {
        const std::uint64_t vp = random(), vn = random(), d0 = random(), pm_prev = random();
        // Sparse masks too, as most symbols match few positions.
        const std::uint64_t pm = round % 2 ? random() : random() & random() & random();

        qd::LevenshteinStep<std::uint64_t> shared{vp, vn};
        qd::LevenshteinPairStep<std::uint64_t> pair{vp, vn};
        shared.step(pm);
        pair.step(pm);
        ASSERT_EQ(pair.vp, shared.vp) << round;
        ASSERT_EQ(pair.vn, shared.vn) << round;

        qd::DamerauStep<std::uint64_t> shared_osa{vp, vn, d0, pm_prev};
        qd::DamerauPairStep<std::uint64_t> pair_osa{vp, vn, d0, pm_prev};
        shared_osa.step(pm);
        pair_osa.step(pm);
        ASSERT_EQ(pair_osa.vp, shared_osa.vp) << round;
        ASSERT_EQ(pair_osa.vn, shared_osa.vn) << round;
        ASSERT_EQ(pair_osa.d0_prev, shared_osa.d0_prev) << round;
        ASSERT_EQ(pair_osa.pm_prev, shared_osa.pm_prev) << round;
    }
}

// The pairwise steps read masks that may hold bits past the pattern (what a zero symbol finds in
// the zero lanes past it): the bits of the pattern's positions must come out the same whatever
// the higher bits of the masks and of the state were.
TEST(PairSteps, HigherBitsNeverReachLowerOnes) {
    std::mt19937_64 random(31);
    for (int round = 0; round < 100'000; ++round) {
        const std::size_t pattern_len = 1 + random() % 63;
        const std::uint64_t low = (std::uint64_t{1} << pattern_len) - 1;
        const auto with_other_high = [&](std::uint64_t word) { return (word & low) | (random() & ~low); };
        const std::uint64_t vp = random(), vn = random() & ~vp, d0 = random(), pm_prev = random();
        const std::uint64_t pm = round % 2 ? random() : random() & random();

        qd::LevenshteinPairStep<std::uint64_t> lev{vp, vn};
        const std::uint64_t other_vp = with_other_high(vp);
        qd::LevenshteinPairStep<std::uint64_t> lev_other{other_vp, with_other_high(vn) & ~other_vp};
        lev.step(pm);
        lev_other.step(with_other_high(pm));
        ASSERT_EQ(lev.vp & low, lev_other.vp & low) << round;
        ASSERT_EQ(lev.vn & low, lev_other.vn & low) << round;

        qd::DamerauPairStep<std::uint64_t> osa{vp, vn, d0, pm_prev};
        qd::DamerauPairStep<std::uint64_t> osa_other{other_vp, with_other_high(vn) & ~other_vp, with_other_high(d0),
                                                     with_other_high(pm_prev)};
        osa.step(pm);
        osa_other.step(with_other_high(pm));
        ASSERT_EQ(osa.vp & low, osa_other.vp & low) << round;
        ASSERT_EQ(osa.vn & low, osa_other.vn & low) << round;
        ASSERT_EQ(osa.d0_prev & low, osa_other.d0_prev & low) << round;
    }
}

// The pair step and the shared step over the same texts: the same distance and the same state.
template <class Shared, class Pair>
testing::AssertionResult walk_alike(const std::string& pattern, const std::string& text) {
    Shared shared(pattern.size());
    Pair pair(pattern.size());
    run_over(shared, pattern, text);
    run_over(pair, pattern, text);
    bool alike = pair.distance(text.size(), pattern.size()) == shared.distance(text.size(), pattern.size()) &&
                 pair.vp == shared.vp && pair.vn == shared.vn;
    if constexpr (requires { pair.d0_prev; }) alike = alike && pair.d0_prev == shared.d0_prev;
    if (alike) return testing::AssertionSuccess();
    return testing::AssertionFailure() << pattern << " " << text;
}

TEST(PairSteps, WholeTextsAsTheSharedSteps) {
    std::mt19937 random(7);
    const std::string letters = "abcab";
    const auto text_of = [&](std::size_t length) {
        std::string text;
        for (std::size_t k = 0; k < length; ++k) text += letters[random() % letters.size()];
        return text;
    };
    for (const std::size_t pattern_len : {1, 2, 5, 17, 32, 63, 64}) {
        for (int round = 0; round < 200; ++round) {
            const std::string pattern = text_of(pattern_len);
            const std::string text = text_of(random() % 90);
            ASSERT_TRUE((walk_alike<qd::LevenshteinWord, qd::LevenshteinPairWord>(pattern, text)));
            ASSERT_TRUE((walk_alike<qd::DamerauWord, qd::DamerauPairWord>(pattern, text)));
        }
    }
}

}  // namespace
