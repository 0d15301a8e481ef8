// One prepared query against many candidates, for the two bit-parallel distances.
//
// The query is folded, decoded and turned into its tables once per batch, whatever its
// alphabet: the pattern masks by code point, and the masks by candidate byte that the
// multi-candidate kernels read (with both cases of a letter when folding, so that ASCII
// candidates are never folded). ASCII candidates are grouped by length and stepped several at a
// time in SIMD lanes; every other candidate is folded into one reused text and stepped alone
// against the same masks. Patterns over 64 code points go through the pairwise operation.
#pragma once

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string_view>

#include "bit_parallel_distance.hpp"
#include "distance_lanes.hpp"
#include "quillmatch_core/common.hpp"
#include "quillmatch_core/distance_batch_query.hpp"
#include "quillmatch_core/lowercase.hpp"

namespace quillmatch_core::detail {

struct DistanceQuery {
    std::size_t query_len = 0;    // code points as given: an empty query counts candidates as given
    std::size_t pattern_len = 0;  // code points after folding
    bool fold = false;
    std::optional<bool> case_insensitive;
    String query;                 // the caller's query, for the pairwise operation
    std::optional<ShortPatternMasks> masks;  // by code point of the folded pattern, when short
    LaneTables lanes{};           // by candidate byte, both cases of a letter when folding

    // Patterns of 1 to 64 code points are stepped here; longer ones by the pairwise operation.
    bool short_pattern() const noexcept { return pattern_len >= 1 && pattern_len <= word_bits; }
};

DistanceQueryHandle prepare_distance_query(std::string_view query, std::optional<bool> case_insensitive);

// One candidate against the prepared query; `folded` is reused room for folding it.
template <WordStep Word, PairwiseDistance pairwise>
std::size_t query_distance(const DistanceQuery& query, std::string_view candidate, String& folded) {
    if (query.query_len == 0) return count_code_points(candidate);
    if (!query.short_pattern()) {
        // Without a length limit the pairwise operation has no error to give.
        return value_or_fault(pairwise(query.query, candidate, std::nullopt, query.case_insensitive, std::nullopt));
    }
    if (is_ascii(candidate)) return run_word_over_bytes<Word>(query.lanes.masks64, query.pattern_len, candidate);
    std::string_view text = candidate;
    if (query.fold) {
        lowercase_into(candidate, folded);
        text = folded;
    }
    Word word(query.pattern_len);
    std::size_t symbols = 0;
    for (Utf8Decoder decoder(text); !decoder.done(); ++symbols) word.step(query.masks->lookup(decoder.next()));
    return word.distance(symbols, query.pattern_len);
}

// Candidates are sorted by length a chunk at a time, so that the working lists stay small and in
// the cache whatever the number of candidates; lengths from 1 to lane_max_length go to the lanes.
inline constexpr std::size_t lane_chunk = 4096;
inline constexpr std::size_t lane_max_length = 255;
inline constexpr std::size_t lane_prefetch_distance = 16;

inline void prefetch_view(std::string_view text) noexcept {
    // The first and the last byte: a short text may straddle two cache lines.
    __builtin_prefetch(text.data());
    __builtin_prefetch(text.data() + (text.empty() ? 0 : text.size() - 1));
}

// Every candidate of an ASCII-or-not list against a short pattern. `alone` scores one candidate
// that the lanes do not take: empty, longer than lane_max_length, or not ASCII. A chunk in which
// most candidates were not ASCII makes the next chunk skip the lanes, whose work would mostly be
// done again.
template <class Alone>
void lane_distances(const LaneTables& tables, LaneKernel kernel, std::span<const std::string_view> candidates,
                    std::span<std::size_t> distances, Alone&& alone) {
    constexpr std::size_t buckets = lane_max_length + 1;  // bucket 0: the candidates scored alone
    const auto bucket = [](std::size_t size) { return size <= lane_max_length ? size : 0; };
    Vector<std::uint32_t> order(std::min(lane_chunk, candidates.size()));
    Vector<const unsigned char*> texts(order.size());
    Vector<std::uint32_t> found(order.size());
    std::array<std::uint32_t, buckets + 1> starts;
    std::array<std::uint32_t, buckets> next;
    bool mostly_ascii = true;
    for (std::size_t base = 0; base < candidates.size(); base += lane_chunk) {
        const std::span<const std::string_view> chunk = candidates.subspan(base, std::min(lane_chunk, candidates.size() - base));
        const std::span<std::size_t> out = distances.subspan(base, chunk.size());
        if (!mostly_ascii) {
            std::size_t ascii = 0;
            for (std::size_t i = 0; i < chunk.size(); ++i) {
                if (i + lane_prefetch_distance < chunk.size()) prefetch_view(chunk[i + lane_prefetch_distance]);
                ascii += is_ascii(chunk[i]) ? 1 : 0;
                out[i] = alone(chunk[i]);
            }
            mostly_ascii = 2 * ascii >= chunk.size();
            continue;
        }
        std::size_t not_ascii = 0;
        // A counting sort by length, on the views alone: no text is read yet.
        starts.fill(0);
        for (const std::string_view candidate : chunk) ++starts[bucket(candidate.size()) + 1];
        for (std::size_t b = 1; b <= buckets; ++b) starts[b] += starts[b - 1];
        std::copy_n(starts.begin(), buckets, next.begin());
        for (std::size_t i = 0; i < chunk.size(); ++i) order[next[bucket(chunk[i].size())]++] = static_cast<std::uint32_t>(i);

        for (std::size_t k = starts[0]; k < starts[1]; ++k) out[order[k]] = alone(chunk[order[k]]);
        for (std::size_t length = 1; length <= lane_max_length; ++length) {
            const std::size_t from = starts[length];
            const std::size_t count = starts[length + 1] - from;
            if (count == 0) continue;
            for (std::size_t k = 0; k < count; ++k) {
                texts[k] = reinterpret_cast<const unsigned char*>(chunk[order[from + k]].data());
            }
            const unsigned seen = kernel(tables, texts.data(), count, length, found.data());
            for (std::size_t k = 0; k < count; ++k) out[order[from + k]] = found[k];
            if (seen < 0x80) [[likely]] continue;
            // Some text of this length is not ASCII: its lane read zero masks, so it is scored again.
            for (std::size_t k = 0; k < count; ++k) {
                const std::uint32_t i = order[from + k];
                if (!is_ascii(chunk[i])) {
                    out[i] = alone(chunk[i]);
                    ++not_ascii;
                }
            }
        }
        mostly_ascii = 2 * not_ascii <= chunk.size();
    }
}

// The results for every candidate, in candidate order, in a list allocated once.
template <WordStep Word, PairwiseDistance pairwise, LaneKernel LaneKernels::* kernel>
Vector<std::size_t> query_distances(const DistanceQuery& query, std::span<const std::string_view> candidates) {
    Vector<std::size_t> distances(candidates.size());
    String folded;
    const auto alone = [&](std::string_view candidate) {
        return query_distance<Word, pairwise>(query, candidate, folded);
    };
    if (query.query_len != 0 && query.short_pattern()) {
        lane_distances(query.lanes, lane_kernels(active_lane_variant()).*kernel, candidates, distances, alone);
    } else {
        for (std::size_t i = 0; i < candidates.size(); ++i) {
            if (i + lane_prefetch_distance < candidates.size()) prefetch_view(candidates[i + lane_prefetch_distance]);
            distances[i] = alone(candidates[i]);
        }
    }
    return distances;
}

}  // namespace quillmatch_core::detail
