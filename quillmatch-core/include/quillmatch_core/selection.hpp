// What the best-matches searches and the matrices of every measure share: a match as a score and
// the candidate's index, the request of a search, the number of threads a caller may ask for,
// and the one way a matrix of distances can fail.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>

namespace quillmatch_core {

// One candidate of a search's result: its score and its index in the candidates.
template <class Score>
struct Match {
    Score score;
    std::size_t index;
    friend bool operator==(const Match&, const Match&) = default;
};

using DistanceMatch = Match<std::size_t>;
using SimilarityMatch = Match<double>;

// How a search is bounded and run. `limit`: at most this many matches, none for every candidate
// that passes the cutoff. `score_cutoff`: a distance passes when at most the cutoff, a similarity
// when not below it (a NaN cutoff lets every similarity pass). `workers`: the most threads the
// scoring may use (at least 1); fewer are started when the candidates are too few to pay for them.
// `excluded`: none, or one flag per candidate; a candidate whose flag is set (a missing value) is
// never a match.
template <class Score>
struct SearchRequest {
    std::optional<std::size_t> limit;
    std::optional<Score> score_cutoff;
    std::size_t workers = 1;
    std::span<const std::uint8_t> excluded = {};
};

// The processors this process may run on (its affinity mask), at least 1.
std::size_t available_processors() noexcept;

// A matrix of distances holds 32-bit entries: a distance past them (texts of more than 2^32 - 1
// code points, on a 64-bit build) is reported instead of being written.
struct DistanceTooWide {
    std::size_t distance;
};

}  // namespace quillmatch_core
