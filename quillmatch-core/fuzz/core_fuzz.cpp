// libFuzzer target of the core: arbitrary bytes become valid texts and options (see
// core_fuzz_checks.hpp), every pairwise operation is compared with the plain references of the
// tests and every batch with the pairwise operations. A disagreement is written to standard
// error and traps, so that libFuzzer keeps the input; a crash or a sanitizer report does the same.
//
//   ./dev fuzz [--seconds N]                 a short run on a copy of the seed corpus
//   build/<tag>-fuzz/quillmatch-core/quillmatch_core_fuzz -max_total_time=3600 -jobs=8 DIR
//                                            a longer run, from inside the build environment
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
