// Every query against every candidate, into a row-major matrix. The matrix is cut into tasks that
// threads take in turn: whole rows when there are rows enough to keep every thread busy, each
// query then prepared by the task that scores it and dropped after; otherwise blocks of a row,
// every query prepared once beforehand and shared by the threads that score its blocks.
#pragma once

#include <algorithm>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <optional>
#include <span>
#include <string_view>

#include "quillmatch_core/code_units.hpp"
#include "quillmatch_core/memory.hpp"
#include "selection/scorers.hpp"
#include "selection/workers.hpp"

namespace quillmatch_core::selection {

// Candidates scored by one call of a scorer in a matrix.
inline constexpr std::size_t matrix_chunk = 4096;

// Tasks per thread when rows are cut into blocks: a few, so that a thread that finishes early
// takes another and none idles at the end.
inline constexpr std::size_t tasks_per_thread = 4;

struct MatrixLayout {
    std::size_t threads = 1;
    std::size_t blocks_per_row = 1;
    std::size_t block = 0;  // candidates in each block of a row (the last may hold fewer)

    std::size_t tasks(std::size_t rows) const noexcept { return rows * blocks_per_row; }
    bool rows_alone() const noexcept { return blocks_per_row == 1; }
};

constexpr std::size_t saturating_product(std::size_t a, std::size_t b) noexcept {
    if (a != 0 && b > std::numeric_limits<std::size_t>::max() / a) return std::numeric_limits<std::size_t>::max();
    return a * b;
}

constexpr MatrixLayout matrix_layout(std::size_t rows, std::size_t columns, std::size_t workers) noexcept {
    MatrixLayout layout;
    layout.threads = threads_for(saturating_product(rows, columns), workers);
    layout.block = columns;
    const std::size_t wanted_tasks = layout.threads * tasks_per_thread;
    if (layout.threads == 1 || rows >= wanted_tasks || columns == 0) return layout;
    layout.blocks_per_row = std::min(columns, (wanted_tasks + rows - 1) / rows);
    layout.block = (columns + layout.blocks_per_row - 1) / layout.blocks_per_row;
    return layout;
}

// A distance as a matrix stores it: capped at cutoff + 1 above a cutoff, as the pairwise
// distances are; none when that does not fit 32 bits.
constexpr std::optional<std::uint32_t> matrix_distance(std::size_t distance,
                                                       std::optional<std::size_t> cutoff) noexcept {
    const std::size_t capped = cutoff && distance > *cutoff ? *cutoff + 1 : distance;
    if (capped > std::numeric_limits<std::uint32_t>::max()) return std::nullopt;
    return static_cast<std::uint32_t>(capped);
}

// Fills the matrix: `prepare(query)` gives a scorer, `bound` is what its scores may ignore, and
// `write(row, column, scores)` stores the scores of candidates from `column` on in row `row`.
template <class Scorer, class Prepare, class Write>
void fill_matrix(std::span<const std::string_view> queries, std::span<const std::string_view> candidates,
                 CandidateUnits units, std::size_t workers, const Prepare& prepare,
                 std::optional<typename Scorer::Score> bound, const Write& write) {
    using Score = typename Scorer::Score;
    const std::size_t rows = queries.size();
    const std::size_t columns = candidates.size();
    if (rows == 0 || columns == 0) return;
    const MatrixLayout layout = matrix_layout(rows, columns, workers);

    Vector<Scorer> shared;
    if (!layout.rows_alone()) {
        shared.reserve(rows);
        for (const std::string_view query : queries) shared.push_back(prepare(query));
    }
    const auto score_block = [&](const Scorer& scorer, std::size_t row, std::size_t begin, std::size_t end,
                                 Buffer<Score>& scores) {
        for (std::size_t start = begin; start < end; start += matrix_chunk) {
            const std::size_t count = std::min(matrix_chunk, end - start);
            const std::span<Score> chunk_scores(scores.data(), count);
            scorer.score(candidates.subspan(start, count), units_of_chunk(units, start, count), chunk_scores, bound);
            write(row, start, std::span<const Score>(chunk_scores));
        }
    };

    std::atomic<std::size_t> next_task{0};
    const std::size_t tasks = layout.tasks(rows);
    run_on_threads(layout.threads, [&](std::size_t) {
        Buffer<Score> scores(std::min(matrix_chunk, layout.block));
        for (std::size_t task = next_task.fetch_add(1, std::memory_order_relaxed); task < tasks;
             task = next_task.fetch_add(1, std::memory_order_relaxed)) {
            const std::size_t row = task / layout.blocks_per_row;
            const std::size_t begin = (task % layout.blocks_per_row) * layout.block;
            const std::size_t end = std::min(columns, begin + layout.block);
            if (begin >= end) continue;
            if (layout.rows_alone()) {
                score_block(prepare(queries[row]), row, begin, end, scores);
            } else {
                score_block(shared[row], row, begin, end, scores);
            }
        }
    });
}

}  // namespace quillmatch_core::selection
