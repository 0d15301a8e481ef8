// The pairwise operations without options (the two-str calls, the common ones) are compiled a
// second time for x86-64 processors with AVX2, BMI1, BMI2 and POPCNT: the one-word steps then
// count bits in one instruction instead of a dozen, the masks' comparisons broadcast a symbol in
// one, and BMI's and-not and shifts shorten the steps. Chosen once, when the library is loaded,
// as the batches' lanes are: AVX2 unless QUILLMATCH_SIMD forces another target.
//
// Only the entries are given the target (the distances' at the end of distance/pairwise.hpp,
// Jaro-Winkler's in its source): every other function keeps the baseline, and what an entry does
// not inline it calls in its baseline copy, so that no baseline caller can ever reach an
// instruction the processor may lack.
#pragma once

namespace quillmatch_core::detail {

// Whether the copies for AVX2 serve on this processor and under QUILLMATCH_SIMD.
bool pairwise_avx2_chosen() noexcept;

// Read on every call; false (the baseline, never wrong) until the library's start has set it.
inline const bool pairwise_avx2 = pairwise_avx2_chosen();

}  // namespace quillmatch_core::detail

#if defined(__x86_64__)
#define QUILLMATCH_PAIRWISE_AVX2 1
// The entries' copies: the target, and everything their bodies call inlined into them.
#define QUILLMATCH_PAIRWISE_AVX2_ENTRY [[gnu::target("avx2,bmi,bmi2,popcnt"), gnu::flatten]]
#else
#define QUILLMATCH_PAIRWISE_AVX2 0
#endif
