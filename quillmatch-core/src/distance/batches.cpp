// The batches of the two distances. They live apart from the pairwise operations, which they
// call for the candidates off the fast path: in one source with them, the compiler would no
// longer inline the pairwise order into each measure's entry point.
#include "distance/batches.hpp"

#include <cstddef>
#include <optional>
#include <span>
#include <string_view>

#include "quillmatch_core/damerau.hpp"
#include "quillmatch_core/levenshtein.hpp"

namespace quillmatch_core {

Buffer<std::size_t> levenshtein_batch(std::string_view query, std::span<const std::string_view> candidates,
                                      std::optional<bool> case_insensitive, CandidateUnits units) {
    return LevenshteinBatch::create(query, case_insensitive).distances(candidates, units);
}

Buffer<std::size_t> damerau_batch(std::string_view query, std::span<const std::string_view> candidates,
                                  std::optional<bool> case_insensitive, CandidateUnits units) {
    return DamerauBatch::create(query, case_insensitive).distances(candidates, units);
}

}  // namespace quillmatch_core
