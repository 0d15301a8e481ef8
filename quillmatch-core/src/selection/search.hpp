// The best matches of one prepared query among many candidates: the candidates are split into
// consecutive runs, one per thread; each run is scored a chunk at a time into room reused for
// every chunk, each chunk bounded by what can still enter that run's selection; the runs'
// selections are merged in order.
#pragma once

#include <algorithm>
#include <cstddef>
#include <optional>
#include <span>
#include <string_view>

#include "quillmatch_core/code_units.hpp"
#include "quillmatch_core/fault.hpp"
#include "quillmatch_core/memory.hpp"
#include "quillmatch_core/selection.hpp"
#include "selection/scorers.hpp"
#include "selection/top_selection.hpp"
#include "selection/workers.hpp"

namespace quillmatch_core::selection {

// Candidates scored by one call of a scorer: enough that a chunk's bound follows the selection
// closely, few enough that their scores stay in the cache.
inline constexpr std::size_t search_chunk = 4096;

// The selection of candidates [begin, end).
template <class Order, class Scorer>
Vector<Match<typename Order::Score>> search_run(const Scorer& scorer, std::span<const std::string_view> candidates,
                                                CandidateUnits units, std::size_t begin, std::size_t end,
                                                const SearchRequest<typename Order::Score>& request) {
    using Score = typename Order::Score;
    TopSelection<Order> selection(request.limit, request.score_cutoff, end - begin);
    Buffer<Score> scores(std::min(search_chunk, end - begin));
    for (std::size_t start = begin; start < end && !selection.closed(); start += search_chunk) {
        const std::size_t count = std::min(search_chunk, end - start);
        const std::span<Score> chunk_scores(scores.data(), count);
        scorer.score(candidates.subspan(start, count), units_of_chunk(units, start, count), chunk_scores,
                     selection.threshold().bound());
        if (request.excluded.empty()) {
            for (std::size_t k = 0; k < count; ++k) selection.offer(chunk_scores[k], start + k);
        } else {
            for (std::size_t k = 0; k < count; ++k) {
                if (request.excluded[start + k] == 0) selection.offer(chunk_scores[k], start + k);
            }
        }
    }
    return std::move(selection).take_sorted();
}

// The best matches of `scorer`'s query among `candidates`, best first, ties by index.
template <class Order, class Scorer>
Vector<Match<typename Order::Score>> search(const Scorer& scorer, std::span<const std::string_view> candidates,
                                            CandidateUnits units,
                                            const SearchRequest<typename Order::Score>& request) {
    using Matches = Vector<Match<typename Order::Score>>;
    if (request.limit == 0 || candidates.empty()) return {};
    check(request.excluded.empty() || request.excluded.size() == candidates.size(),
          "a search's flags do not hold one entry per candidate");
    const std::size_t count = candidates.size();
    const std::size_t runs = threads_for(count, request.workers);
    Vector<Matches> selections(runs);
    run_on_threads(runs, [&](std::size_t run) {
        // Runs of equal size (the first ones one longer), in candidate order.
        const std::size_t begin = run * (count / runs) + std::min(run, count % runs);
        const std::size_t end = begin + count / runs + (run < count % runs ? 1 : 0);
        selections[run] = search_run<Order>(scorer, candidates, units, begin, end, request);
    });
    return merge_selections<Order>(std::span<Matches>(selections), request.limit);
}

}  // namespace quillmatch_core::selection
