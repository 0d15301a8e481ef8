// libFuzzer target of the core: arbitrary bytes become valid texts and options (see
// core_fuzz_checks.hpp), every pairwise operation is compared with the plain references of the
// tests and every batch with the pairwise operations. A disagreement is written to standard
// error and traps, so that libFuzzer keeps the input; a crash or a sanitizer report does the same.
//
// A short run (60 s by default) on a copy of the seed corpus, under AddressSanitizer and
// UndefinedBehaviorSanitizer:
//   ./dev fuzz [--seconds N]
// A longer run, once ./dev fuzz has built the target (build/<tag>-fuzz, or $QUILLMATCH_BUILD_DIR-fuzz),
// with one process per job and a log per job (fuzz-<n>.log in the working directory):
//   ./dev run -- build/<tag>-fuzz/quillmatch-core/quillmatch_core_fuzz -max_total_time=3600
//       -jobs=8 -workers=8 -artifact_prefix=build/<tag>-fuzz/ build/<tag>-fuzz/corpus
// (one command line).
//
// An input that fails becomes a row of quillmatch-core/tests/fuzz_regressions_test.cpp.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <span>

#include "core_fuzz_checks.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const quillmatch_fuzz::FuzzCase fuzz_case = quillmatch_fuzz::decode_input(std::span(data, size));
    const quillmatch_core::String disagreement = quillmatch_fuzz::first_disagreement(fuzz_case);
    if (!disagreement.empty()) {
        std::fprintf(stderr, "\nquillmatch_core_fuzz: %s\n", disagreement.c_str());
        std::fflush(stderr);
        __builtin_trap();
    }
    return 0;
}
