// A candidate as the fixed-width code units an interpreter may hold beside its UTF-8 form, so
// that a batch can read its code points without decoding them.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

namespace quillmatch_core {

// `length` code points of `width` bytes each (1, 2 or 4), from `units`, aligned for their width.
// Width 0: none given, and the UTF-8 form is read instead.
struct CodeUnits {
    const void* units = nullptr;
    std::uint32_t length = 0;
    std::uint8_t width = 0;
};

// The code units of a batch's candidates: none at all, or one entry per candidate.
using CandidateUnits = std::span<const CodeUnits>;

}  // namespace quillmatch_core
