/*
 * Tests that best-match selection, its split over threads and the extract and cdist calls agree
 * with simpler ways of getting the same result. Expected values are either small tables worked by
 * hand or the output of defined_selection, which filters, sorts and cuts a full list of scores.
 * The selection tests hold that output against selected, over whole inputs and over runs merged
 * afterwards. The extract tests build it from a full batch and repeat the call with several worker
 * counts, while the cdist test checks each matrix cell against a batch per row.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <optional>
#include <span>
#include <stdexcept>
#include <string_view>

#include "quillmatch_core/damerau.hpp"
#include "quillmatch_core/fault.hpp"
#include "quillmatch_core/jaro_winkler.hpp"
#include "quillmatch_core/levenshtein.hpp"
#include "quillmatch_core/selection.hpp"
#include "reference.hpp"
#include "selection/matrix.hpp"
#include "selection/top_selection.hpp"
#include "selection/workers.hpp"

namespace {

namespace qc = quillmatch_core;
namespace sel = quillmatch_core::selection;
using namespace quillmatch_test;

// The selection as defined: every score that passes the cutoff, best first, ties by index, cut
// at the limit; written with a stable sort, apart from the heap of the selection.
template <class Order>
Vector<qc::Match<typename Order::Score>> defined_selection(std::span<const typename Order::Score> scores,
                                                           std::optional<std::size_t> limit,
                                                           std::optional<typename Order::Score> cutoff) {
    Vector<qc::Match<typename Order::Score>> kept;
    for (std::size_t i = 0; i < scores.size(); ++i) {
        const auto score = scores[i];
        bool passes = true;
        if constexpr (std::is_same_v<Order, sel::DistanceOrder>) {
            passes = !cutoff || score <= *cutoff;
        } else {
            // Negating the less-than matters for a NaN cutoff: the comparison is then false, so
            // every score passes. Writing score >= *cutoff would reject them all.
            passes = !cutoff || !(score < *cutoff);
        }
        if (passes) kept.push_back({score, i});
    }
    // The comparator looks at the score alone. Matches were pushed in index order and a stable
    // sort keeps equal ones in that order, which gives the tie rule.
    std::ranges::stable_sort(kept, [](const auto& a, const auto& b) {
        if constexpr (std::is_same_v<Order, sel::DistanceOrder>) {
            return a.score < b.score;
        } else {
            return a.score > b.score;
        }
    });
    if (limit && kept.size() > *limit) kept.resize(*limit);
    return kept;
}

// Offers the scores in [begin, end) to one TopSelection and takes its sorted result. The default
// end is clamped to the number of scores; begin must not lie past the clamped end, or end - begin
// would wrap round.
template <class Order>
Vector<qc::Match<typename Order::Score>> selected(std::span<const typename Order::Score> scores,
                                                  std::optional<std::size_t> limit,
                                                  std::optional<typename Order::Score> cutoff, std::size_t begin = 0,
                                                  std::size_t end = std::numeric_limits<std::size_t>::max()) {
    end = std::min(end, scores.size());
    sel::TopSelection<Order> selection(limit, cutoff, end - begin);
    // The index offered is the position in the whole input, not in the run, so matches from
    // different runs can be merged and their ties still settled by index. The loop stops as soon
    // as the selection reports itself closed.
    for (std::size_t i = begin; i < end && !selection.closed(); ++i) selection.offer(scores[i], i);
    return std::move(selection).take_sorted();
}

// One row of the table below. An empty limit or cutoff means there is none, and expected lists
// {score, index} pairs, best first.
struct DistanceSelectionCase {
    const char* name;
    Vector<std::size_t> scores;
    std::optional<std::size_t> limit;
    std::optional<std::size_t> cutoff;
    Vector<qc::DistanceMatch> expected;
};

TEST(TopSelection, KeepsTheBestDistancesWithTiesByIndex) {
    // In the first row the 0 at index 5 comes last and still leads. Of the three 1s, at indices 1,
    // 3 and 4, only two places remain, so index 4 drops out.
    const DistanceSelectionCase cases[] = {
        {"ties keep the lower index", {3, 1, 2, 1, 1, 0}, 3, std::nullopt, {{0, 5}, {1, 1}, {1, 3}}},
        {"a later tie does not displace", {2, 2, 2, 2}, 2, std::nullopt, {{2, 0}, {2, 1}}},
        {"cutoff is inclusive", {4, 2, 3, 2}, std::nullopt, 2, {{2, 1}, {2, 3}}},
        {"cutoff 0", {1, 0, 2, 0}, std::nullopt, 0, {{0, 1}, {0, 3}}},
        {"limit 0", {1, 0}, 0, std::nullopt, {}},
        {"limit past the scores", {5, 4}, 9, std::nullopt, {{4, 1}, {5, 0}}},
        {"closes on zeros", {0, 0, 0, 0}, 2, std::nullopt, {{0, 0}, {0, 1}}},
        {"largest distances", {size_max, 7}, 1, std::nullopt, {{7, 1}}},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(selected<sel::DistanceOrder>(c.scores, c.limit, c.cutoff), c.expected) << c.name;
    }
}

TEST(TopSelection, KeepsTheBestSimilaritiesWithTiesByIndex) {
    const double scores[] = {0.5, 1.0, 0.75, 1.0, 0.0, 0.75};
    const Vector<qc::SimilarityMatch> top_three{{1.0, 1}, {1.0, 3}, {0.75, 2}};
    EXPECT_EQ(selected<sel::SimilarityOrder>(scores, 3, std::nullopt), top_three);
    const Vector<qc::SimilarityMatch> from_cutoff{{1.0, 1}, {1.0, 3}, {0.75, 2}, {0.75, 5}};
    EXPECT_EQ(selected<sel::SimilarityOrder>(scores, std::nullopt, 0.75), from_cutoff);
    // A NaN cutoff filters nothing, so all six scores stay.
    EXPECT_EQ(selected<sel::SimilarityOrder>(scores, std::nullopt, std::nan("")).size(), 6u);
    EXPECT_EQ(selected<sel::SimilarityOrder>(scores, 2, 1.5).size(), 0u);
}

// Random scores with many ties, every limit and cutoff around them: the heap gives the stable
// sort's result, and so does each split into runs merged afterwards.
template <class Order, class Draw>
void expect_selection_and_merge_equal_the_definition(Draw draw, std::span<const std::optional<typename Order::Score>> cutoffs) {
    using Score = typename Order::Score;
    RandomTexts random(0x5e1ec7);
    for (int round = 0; round < 40; ++round) {
        // The size can be 0, so empty input is covered, as is the limit equal to scores.size(),
        // which is then 0 too.
        Vector<Score> scores(random.below(300));
        for (Score& score : scores) score = draw(random);
        for (const std::optional<std::size_t> limit :
             {std::optional<std::size_t>{}, std::optional<std::size_t>{0}, std::optional<std::size_t>{1},
              std::optional<std::size_t>{7}, std::optional<std::size_t>{scores.size()}}) {
            for (const auto cutoff : cutoffs) {
                const auto expected = defined_selection<Order>(scores, limit, cutoff);
                ASSERT_EQ(selected<Order>(scores, limit, cutoff), expected) << round;
                // Bounds of run * size / runs meet without gap or overlap: 10 scores in 3 runs
                // give [0, 3), [3, 6) and [6, 10). With fewer scores than runs some are empty; 2
                // scores in 7 runs leave five empty ones.
                for (const std::size_t runs : {2u, 3u, 7u}) {
                    Vector<Vector<qc::Match<Score>>> parts;
                    for (std::size_t run = 0; run < runs; ++run) {
                        parts.push_back(selected<Order>(scores, limit, cutoff, run * scores.size() / runs,
                                                        (run + 1) * scores.size() / runs));
                    }
                    // Each run was cut at the full limit, since all the best scores may sit in one
                    // run. Three runs with limit 7 can thus hold 21 matches, and the merge has to
                    // cut again. The cutoff was already applied within the runs.
                    ASSERT_EQ(sel::merge_selections<Order>(std::span(parts), limit), expected) << round << " " << runs;
                }
            }
        }
    }
}

TEST(TopSelection, DistancesAndTheirMergeEqualTheDefinition) {
    // The draws are 0 to 5, so cutoff 0 keeps only the zeros, 2 splits the scores, and 5 and 100
    // reject nothing.
    const std::optional<std::size_t> cutoffs[] = {std::nullopt, 0, 2, 5, 100};
    expect_selection_and_merge_equal_the_definition<sel::DistanceOrder>(
        [](RandomTexts& random) { return random.below(6); }, cutoffs);
}

TEST(TopSelection, SimilaritiesAndTheirMergeEqualTheDefinition) {
    // Scores are quarters from 0 to 1, which a double holds exactly, so ties are true ties. Cutoff
    // 0.5 falls on a score and must keep it, 0.55 falls between two, 2.0 rejects all and NaN none.
    const std::optional<double> cutoffs[] = {std::nullopt, 0.0, 0.5, 0.55, 1.0, 2.0, std::nan("")};
    expect_selection_and_merge_equal_the_definition<sel::SimilarityOrder>(
        [](RandomTexts& random) { return static_cast<double>(random.below(5)) / 4.0; }, cutoffs);
}

// ---- threads ------------------------------------------------------------------------------------

TEST(Workers, RunEveryTaskOnce) {
    for (const std::size_t threads : {1u, 2u, 7u, 16u}) {
        // Each task has its own counter, so a value of 1 rules out both a skipped task and one run
        // twice.
        Vector<std::atomic<int>> runs(threads);
        sel::run_on_threads(threads, [&](std::size_t task) { runs[task].fetch_add(1); });
        for (std::size_t task = 0; task < threads; ++task) EXPECT_EQ(runs[task].load(), 1) << threads;
    }
}

TEST(Workers, CarryAFaultBackToTheCallingThread) {
    std::atomic<int> finished{0};
    const auto run = [&] {
        sel::run_on_threads(6, [&](std::size_t task) {
            if (task == 4) qc::raise_fault("fault on task 4");
            // A second failure of another type, in a later task. The fault of task 4 must come
            // back whichever of the two threads fails first in time.
            if (task == 5) throw std::runtime_error("task 5");
            finished.fetch_add(1);
        });
    };
    try {
        run();
        ADD_FAILURE() << "no fault came back";
    } catch (const qc::Fault& fault) {
        EXPECT_EQ(fault.message(), "fault on task 4");  // the first by task number
    }
    EXPECT_EQ(finished.load(), 4);  // the other tasks ran to their end
}

// The expected counts follow the work divided by work_per_thread, rounded down and held between 1
// and the given maximum. One unit short of two full shares still stays on one thread.
TEST(Workers, ThreadsOnlyWhereTheWorkPays) {
    EXPECT_EQ(sel::threads_for(0, 8), 1u);
    EXPECT_EQ(sel::threads_for(2 * sel::work_per_thread - 1, 8), 1u);
    EXPECT_EQ(sel::threads_for(2 * sel::work_per_thread, 8), 2u);
    EXPECT_EQ(sel::threads_for(100 * sel::work_per_thread, 8), 8u);
    EXPECT_EQ(sel::threads_for(100 * sel::work_per_thread, 1), 1u);
    EXPECT_GE(qc::available_processors(), 1u);
}

TEST(MatrixLayout, TasksCoverEveryCellOnce) {
    for (const std::size_t rows : {1u, 2u, 3u, 31u, 200u}) {
        for (const std::size_t columns : {1u, 5u, 4096u, 50000u}) {
            for (const std::size_t workers : {1u, 2u, 7u, 15u}) {
                const sel::MatrixLayout layout = sel::matrix_layout(rows, columns, workers);
                ASSERT_LE(layout.threads, workers);
                std::size_t covered = 0;
                for (std::size_t task = 0; task < layout.tasks(rows); ++task) {
                    // The remainder of the task number picks the block within its row. Clamping
                    // both ends to columns counts a short last block by its real cells: 5 columns
                    // in blocks of 2 give 2 + 2 + 1.
                    const std::size_t begin = (task % layout.blocks_per_row) * layout.block;
                    covered += std::min(columns, begin + layout.block) - std::min(columns, begin);
                }
                ASSERT_EQ(covered, rows * columns) << rows << "x" << columns << " " << workers;
                // Few rows are cut into blocks, so that every thread has work.
                if (layout.threads > 1) {
                    // There cannot be more useful tasks than cells, hence the minimum: one row of
                    // 5 columns offers at most 5 tasks, even for 7 threads.
                    ASSERT_GE(layout.tasks(rows), std::min(rows * columns, layout.threads));
                }
            }
        }
    }
}

// A distance above the cutoff is stored as cutoff + 1, so 60 with cutoff 5 becomes 6. The result
// is empty when the value left after capping needs more than 32 bits.
TEST(MatrixDistance, CapsAtTheCutoffAndRefusesWhatDoesNotFit32Bits) {
    EXPECT_EQ(sel::matrix_distance(5, std::nullopt), 5u);
    EXPECT_EQ(sel::matrix_distance(5, 5), 5u);
    EXPECT_EQ(sel::matrix_distance(6, 5), 6u);
    EXPECT_EQ(sel::matrix_distance(60, 5), 6u);
    EXPECT_EQ(sel::matrix_distance(0xFFFF'FFFF, std::nullopt), 0xFFFF'FFFFu);
    if constexpr (sizeof(std::size_t) > 4) {
        const std::size_t wide = std::size_t{0xFFFF'FFFF} + 1;
        EXPECT_EQ(sel::matrix_distance(wide, std::nullopt), std::nullopt);
        EXPECT_EQ(sel::matrix_distance(wide, 0xFFFF'FFFE), 0xFFFF'FFFFu);  // capped, it fits
        // Here the cap itself is 0xFFFF'FFFF + 1, one past the 32-bit range, so capping does not
        // help.
        EXPECT_EQ(sel::matrix_distance(wide + 5, 0xFFFF'FFFF), std::nullopt);
        // With the largest cutoff, cutoff + 1 would wrap to 0; a small distance must still come
        // through unchanged.
        EXPECT_EQ(sel::matrix_distance(3, std::numeric_limits<std::size_t>::max()), 3u);
    }
}

// ---- the measures' entry points -------------------------------------------------------------------

// Candidates of every alphabet around the lanes' lengths, with repeats, and enough of them for
// several threads.
Vector<String> many_candidates(std::size_t count) {
    RandomTexts random(0xca7d);
    Vector<String> pool;
    for (const auto& alphabet : all_alphabets) {
        for (const std::size_t length : {0u, 3u, 16u, 17u, 33u, 64u, 65u}) pool.push_back(random.text(length, alphabet.symbols));
    }
    Vector<String> candidates;
    // About half the draws repeat a pool text as it is and the rest ask for 0 to 3 edits. The pool
    // has only seven texts per alphabet, so equal scores are frequent and ties by index get
    // tested.
    for (std::size_t i = 0; i < count; ++i) {
        const String& base = pool[random.below(pool.size())];
        candidates.push_back(random.below(2) == 0 ? base : random.edited(base, random.below(4), alphabet::mixed));
    }
    return candidates;
}

// The views point into the strings of texts, so that vector must outlive them and stay unchanged.
// Passing a temporary would leave them dangling.
Vector<std::string_view> views_of(const Vector<String>& texts) { return {texts.begin(), texts.end()}; }

TEST(Extract, DistancesEqualTheSortedBatchForAnyWorkers) {
    const Vector<String> texts = many_candidates(40000);
    const Vector<std::string_view> views = views_of(texts);
    // The query is itself a candidate, so distance 0 occurs. With limit 1 the answer is the lowest
    // index holding that text, at most 11, whichever worker finds a match first.
    const std::string_view query = views[11];
    for (const bool damerau : {false, true}) {
        // The batch runs without a cutoff to give full distances. Limit and cutoff are then
        // applied by defined_selection, apart from the way extract applies them.
        const auto batch = damerau ? qc::damerau_batch(query, views, std::nullopt) : qc::levenshtein_batch(query, views, std::nullopt);
        for (const std::optional<std::size_t> limit : {std::optional<std::size_t>{1}, std::optional<std::size_t>{10}, std::optional<std::size_t>{}}) {
            for (const std::optional<std::size_t> cutoff : {std::optional<std::size_t>{}, std::optional<std::size_t>{3}}) {
                const auto expected = defined_selection<sel::DistanceOrder>(std::span<const std::size_t>(batch), limit, cutoff);
                for (const std::size_t workers : {1u, 2u, 7u}) {
                    const qc::SearchRequest<std::size_t> request{limit, cutoff, workers};
                    const auto got = damerau ? qc::damerau_extract(query, views, {}, std::nullopt, request)
                                             : qc::levenshtein_extract(query, views, {}, std::nullopt, request);
                    ASSERT_EQ(got, expected) << damerau << " " << workers;
                }
            }
        }
    }
}

TEST(Extract, SimilaritiesEqualTheSortedBatchForAnyWorkers) {
    const Vector<String> texts = many_candidates(40000);
    const Vector<std::string_view> views = views_of(texts);
    const std::string_view query = views[5];
    const auto batch = qc::jaro_winkler_batch(query, views, 0.2, true).value();
    for (const std::optional<double> cutoff : {std::optional<double>{}, std::optional<double>{0.8}}) {
        const auto expected = defined_selection<sel::SimilarityOrder>(std::span<const double>(batch), 25, cutoff);
        for (const std::size_t workers : {1u, 3u, 7u}) {
            const auto got = qc::jaro_winkler_extract(query, views, {}, 0.2, true, {25, cutoff, workers});
            // Stops the test here if there is no result, because the next line dereferences it.
            ASSERT_TRUE(got.has_value());
            ASSERT_EQ(*got, expected) << workers;
        }
    }
}

TEST(Cdist, EveryRowIsTheBatchForAnyWorkers) {
    const Vector<String> texts = many_candidates(9000);
    const Vector<std::string_view> candidates = views_of(texts);
    for (const std::size_t rows : {1u, 3u, 40u}) {
        // The queries are the first candidates, so rows must not exceed the number of candidates.
        const std::span<const std::string_view> queries(candidates.data(), rows);
        for (const std::size_t workers : {1u, 2u, 7u}) {
            Vector<std::uint32_t> distances(rows * candidates.size());
            ASSERT_TRUE(qc::damerau_cdist(queries, candidates, {}, true, 4, workers, distances).has_value());
            Vector<double> similarities(rows * candidates.size());
            ASSERT_TRUE(qc::jaro_winkler_cdist(queries, candidates, {}, std::nullopt, std::nullopt, 0.7, workers,
                                               similarities)
                            .has_value());
            for (std::size_t row = 0; row < rows; ++row) {
                const auto batch = qc::damerau_batch(queries[row], candidates, true);
                const auto scores = qc::jaro_winkler_batch(queries[row], candidates, std::nullopt, std::nullopt).value();
                for (std::size_t column = 0; column < candidates.size(); ++column) {
                    const std::size_t cell = row * candidates.size() + column;
                    // The matrix was asked for cutoff 4, so larger distances are stored as 5; a
                    // batch distance of 9 is compared as 5.
                    ASSERT_EQ(distances[cell], std::min<std::size_t>(batch[column], 5)) << row << " " << column;
                    // Similarities under the cutoff of 0.7 are stored as 0.0, except for two empty
                    // texts, whose cell keeps the batch score even when that is lower.
                    const bool both_empty = queries[row].empty() && candidates[column].empty();
                    ASSERT_EQ(similarities[cell], scores[column] < 0.7 && !both_empty ? 0.0 : scores[column]);
                }
            }
        }
    }
}

}  // namespace
