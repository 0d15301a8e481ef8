// The searches and matrices of the three measures: each measure's prepared query (scorers.hpp)
// in the shared search and matrix.
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <limits>
#include <optional>
#include <span>
#include <string_view>
#include <utility>

#include "quillmatch_core/damerau.hpp"
#include "quillmatch_core/errors.hpp"
#include "quillmatch_core/fault.hpp"
#include "quillmatch_core/jaro_winkler.hpp"
#include "quillmatch_core/levenshtein.hpp"
#include "quillmatch_core/selection.hpp"
#include "selection/matrix.hpp"
#include "selection/query_lanes_matrix.hpp"
#include "selection/scorers.hpp"
#include "selection/search.hpp"
#include "selection/top_selection.hpp"

namespace quillmatch_core {

namespace {

using selection::DistanceOrder;
using selection::SimilarityOrder;

// The product saturates rather than wraps, so an overflowing count of cells can't pass for a small
// room. Three queries and five candidates need exactly 15 entries; with no queries or no
// candidates the room must be empty too.
void check_matrix_room(std::span<const std::string_view> queries, std::span<const std::string_view> candidates,
                       std::size_t cells) {
    check(selection::saturating_product(queries.size(), candidates.size()) == cells,
          "a matrix's room does not hold one entry per query and candidate");
}

// The cap of the lanes' distances: score_cutoff + 1 where a cutoff can be passed within 32 bits;
// the lanes' distances fit 32 bits in any case.
std::uint32_t lane_cap(std::optional<std::size_t> score_cutoff) noexcept {
    constexpr std::uint32_t widest = std::numeric_limits<std::uint32_t>::max();
    // The test comes before the addition because a cutoff of 2^32 - 1 or more has no 32-bit
    // successor. A cutoff of 3 gives a cap of 4, and without a cutoff the cap is the widest value,
    // which leaves 32-bit distances as they are.
    if (!score_cutoff || *score_cutoff >= widest) return widest;
    return static_cast<std::uint32_t>(*score_cutoff + 1);
}

// The queries of the rows that the query lanes left.
Vector<std::string_view> queries_of_rows(std::span<const std::string_view> queries, std::span<const std::size_t> rows) {
    // The order of `rows` is kept, so entry k here is the query of row rows[k]; the write
    // callbacks rely on this to find the way back to the caller's row. Only views are copied, so
    // the caller's texts must outlive the result.
    Vector<std::string_view> taken;
    taken.reserve(rows.size());
    for (const std::size_t row : rows) taken.push_back(queries[row]);
    return taken;
}

// The best matches of a distance's scorer.
template <class Scorer>
Vector<DistanceMatch> distance_extract(std::string_view query, std::span<const std::string_view> candidates,
                                       CandidateUnits units, std::optional<bool> case_insensitive,
                                       const SearchRequest<std::size_t>& request) {
    // Nothing can be returned, so the query is not prepared at all.
    if (request.limit == 0) return {};
    const auto scorer = Scorer::create(query, case_insensitive);
    return selection::search<DistanceOrder>(scorer, candidates, units, request);
}

// The rows of the queries that the query lanes take are filled there; the others query by query.
template <class Scorer>
std::expected<void, DistanceTooWide> distance_matrix(selection::LaneDistance measure,
                                                     std::span<const std::string_view> queries,
                                                     std::span<const std::string_view> candidates,
                                                     CandidateUnits units, std::optional<bool> case_insensitive,
                                                     std::optional<std::size_t> score_cutoff, std::size_t workers,
                                                     std::span<std::uint32_t> out) {
    // This runs before the early return, so a room of the wrong size is caught for an empty matrix
    // as well.
    check_matrix_room(queries, candidates, out.size());
    if (queries.empty() || candidates.empty()) return {};
    // The lanes write the rows they take straight into `out` and return the indices of the others:
    // empty queries, those over 64 code points, those whose non-ASCII code points no longer fit
    // the symbol table, or every row when a candidate is too long. For an empty query, "ab" and a
    // query of 70 letters that is normally {0, 2}.
    const Vector<std::size_t> left_rows =
        selection::fill_rows_in_query_lanes(measure, queries, candidates, units, case_insensitive.value_or(false),
                                            lane_cap(score_cutoff), workers, out);
    if (left_rows.empty()) return {};
    const Vector<std::string_view> left_queries = queries_of_rows(queries, left_rows);
    // Any thread that meets a distance too wide for the matrix leaves it here.
    std::atomic<std::size_t> too_wide{0};
    const std::size_t columns = candidates.size();
    const auto prepare = [&](std::string_view query) { return Scorer::create(query, case_insensitive); };
    // Called from several threads at once without a lock: each task covers its own row and range
    // of columns, so no two calls touch the same cell.
    const auto write = [&](std::size_t row, std::size_t column, std::span<const std::size_t> distances) {
        // `row` counts within left_queries, not within the caller's matrix, and left_rows
        // translates it. With left_rows {0, 2}, five columns, row 1 and column 3, writing starts
        // at cell 2 * 5 + 3 = 13.
        std::uint32_t* const cells = out.data() + left_rows[row] * columns + column;
        for (std::size_t k = 0; k < distances.size(); ++k) {
            // With a cutoff of 3, a distance of 9 is stored as 4. A cutoff below 2^32 - 1
            // therefore makes every distance fit; only without one, or with a larger one, can the
            // cell come back empty.
            const std::optional<std::uint32_t> cell = selection::matrix_distance(distances[k], score_cutoff);
            if (!cell) [[unlikely]] {
                // The uncapped distance is kept for the error. If several are too wide, whichever
                // store comes last stays. The cell itself is left unwritten and the rest of the
                // chunk is still stored.
                too_wide.store(distances[k], std::memory_order_relaxed);
                continue;
            }
            cells[k] = *cell;
        }
    };
    selection::fill_matrix<Scorer>(left_queries, candidates, units, workers, prepare, score_cutoff, write);
    // Zero can stand for "none" because a distance too wide for 32 bits is never zero. On this
    // error `out` already holds the rows of the lanes and the other cells that fitted.
    if (const std::size_t distance = too_wide.load(std::memory_order_relaxed); distance != 0) {
        return std::unexpected(DistanceTooWide{distance});
    }
    return {};
}

}  // namespace

Vector<DistanceMatch> levenshtein_extract(std::string_view query, std::span<const std::string_view> candidates,
                                          CandidateUnits units, std::optional<bool> case_insensitive,
                                          const SearchRequest<std::size_t>& request) {
    return distance_extract<selection::LevenshteinScorer>(query, candidates, units, case_insensitive, request);
}

Vector<DistanceMatch> damerau_extract(std::string_view query, std::span<const std::string_view> candidates,
                                      CandidateUnits units, std::optional<bool> case_insensitive,
                                      const SearchRequest<std::size_t>& request) {
    return distance_extract<selection::DamerauScorer>(query, candidates, units, case_insensitive, request);
}

std::expected<Vector<SimilarityMatch>, MatchError> jaro_winkler_extract(
    std::string_view query, std::span<const std::string_view> candidates, CandidateUnits units,
    std::optional<double> p, std::optional<bool> case_insensitive, const SearchRequest<double>& request) {
    // The prefix scale is checked even when nothing is to be scored.
    const auto scorer = selection::JaroWinklerScorer::create(query, p, case_insensitive);
    if (!scorer) return std::unexpected(scorer.error());
    return selection::search<SimilarityOrder>(*scorer, candidates, units, request);
}

std::expected<void, DistanceTooWide> levenshtein_cdist(std::span<const std::string_view> queries,
                                                       std::span<const std::string_view> candidates,
                                                       CandidateUnits units, std::optional<bool> case_insensitive,
                                                       std::optional<std::size_t> score_cutoff, std::size_t workers,
                                                       std::span<std::uint32_t> out) {
    // The lane measure and the scorer must name the same distance, since the rows of both end up
    // in one matrix.
    return distance_matrix<selection::LevenshteinScorer>(selection::LaneDistance::levenshtein, queries, candidates,
                                                         units, case_insensitive, score_cutoff, workers, out);
}

std::expected<void, DistanceTooWide> damerau_cdist(std::span<const std::string_view> queries,
                                                   std::span<const std::string_view> candidates,
                                                   CandidateUnits units, std::optional<bool> case_insensitive,
                                                   std::optional<std::size_t> score_cutoff, std::size_t workers,
                                                   std::span<std::uint32_t> out) {
    return distance_matrix<selection::DamerauScorer>(selection::LaneDistance::damerau, queries, candidates, units,
                                                     case_insensitive, score_cutoff, workers, out);
}

// The cutoff applies as in jaro_winkler: a similarity below it is 0.0, except that two empty texts
// are 1.0 whatever the cutoff.
std::expected<void, MatchError> jaro_winkler_cdist(std::span<const std::string_view> queries,
                                                   std::span<const std::string_view> candidates,
                                                   CandidateUnits units, std::optional<double> p,
                                                   std::optional<bool> case_insensitive,
                                                   std::optional<double> score_cutoff, std::size_t workers,
                                                   std::span<double> out) {
    // The prefix scale is checked first, so a bad one is reported even for an empty matrix, and
    // before any cell is written.
    const auto prefix_scale = checked_prefix_scale(p);
    if (!prefix_scale) return std::unexpected(prefix_scale.error());
    check_matrix_room(queries, candidates, out.size());
    if (queries.empty() || candidates.empty()) return {};
    const selection::JaroLaneRequest request{case_insensitive.value_or(false), *prefix_scale, score_cutoff};
    // Empty queries are among the rows handed back, which is why the write below has to deal with
    // them.
    const Vector<std::size_t> left_rows =
        selection::fill_jaro_rows_in_query_lanes(queries, candidates, units, request, workers, out);
    if (left_rows.empty()) return {};
    const Vector<std::string_view> left_queries = queries_of_rows(queries, left_rows);
    const std::size_t columns = candidates.size();
    const auto prepare = [&](std::string_view query) {
        auto scorer = selection::JaroWinklerScorer::create(query, p, case_insensitive);
        // fill_matrix has no way to pass on an error from a prepare, so a refusal here counts as a
        // broken invariant: the same `p` was accepted above.
        check(scorer.has_value(), "a prefix scale passed its check and was refused after");
        return std::move(*scorer);
    };
    const auto write = [&](std::size_t row, std::size_t column, std::span<const double> similarities) {
        double* const cells = out.data() + left_rows[row] * columns + column;
        // Looked up once per chunk, as all the scores of a call belong to one query.
        const bool empty_query = left_queries[row].empty();
        for (std::size_t k = 0; k < similarities.size(); ++k) {
            const double similarity = similarities[k];
            // `k` counts within the chunk, so the candidate is at column + k. This test precedes
            // the cutoff, which would otherwise turn the cell into 0.0 when it is above the
            // similarity scored.
            if (empty_query && candidates[column + k].empty()) {
                cells[k] = 1.0;
            } else {
                // The comparison is strict: with a cutoff of 0.8, a similarity of 0.8 is kept and
                // 0.79 becomes 0.0. Without a cutoff the similarity is stored as scored.
                cells[k] = score_cutoff && similarity < *score_cutoff ? 0.0 : similarity;
            }
        }
    };
    // The cutoff is also the scorer's bound, so scores below it need not be exact; the write
    // replaces them with 0.0 anyway.
    selection::fill_matrix<selection::JaroWinklerScorer>(left_queries, candidates, units, workers, prepare,
                                                         score_cutoff, write);
    return {};
}

}  // namespace quillmatch_core
