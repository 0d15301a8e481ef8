// Candidates taken a chunk at a time and grouped by byte length, so that the multi-candidate
// kernels step a group of one length in SIMD lanes; the candidates the lanes do not take are
// scored one at a time. The working lists are sized by the chunk, never by the whole list.
#pragma once

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>

#include "bits.hpp"
#include "quillmatch_core/memory.hpp"
#include "utf8.hpp"

namespace quillmatch_core::detail {

inline constexpr std::size_t group_chunk = 4096;

// Every candidate's result, in candidate order. `group(texts, count, length, results)` scores
// `count` texts of `length` bytes (1 to MaxLength) and returns the OR of the bytes it read;
// `alone(candidate)` scores any candidate, and takes those of other lengths and every one that
// is not ASCII (whose lane result is dropped). A chunk in which most candidates were not ASCII
// makes the next chunk skip the lanes, whose work would mostly be done again.
template <std::size_t MaxLength, class Result, class Group, class Alone>
void score_by_length(std::span<const std::string_view> candidates, std::span<Result> results, Group&& group,
                     Alone&& alone) {
    constexpr std::size_t buckets = MaxLength + 1;  // bucket 0: the candidates scored alone
    const auto bucket = [](std::size_t size) { return size <= MaxLength ? size : 0; };
    const std::size_t room = std::min(group_chunk, candidates.size());
    Vector<std::uint32_t> order(room);
    Vector<const unsigned char*> texts(room);
    Vector<Result> found(room);
    std::array<std::uint32_t, buckets + 1> starts;
    std::array<std::uint32_t, buckets> next;
    bool mostly_ascii = true;
    for (std::size_t base = 0; base < candidates.size(); base += group_chunk) {
        const auto chunk = candidates.subspan(base, std::min(group_chunk, candidates.size() - base));
        const auto out = results.subspan(base, chunk.size());
        if (!mostly_ascii) {
            std::size_t ascii = 0;
            for (std::size_t i = 0; i < chunk.size(); ++i) {
                if (i + prefetch_distance < chunk.size()) prefetch_text(chunk[i + prefetch_distance]);
                ascii += is_ascii(chunk[i]) ? 1 : 0;
                out[i] = alone(chunk[i]);
            }
            mostly_ascii = 2 * ascii >= chunk.size();
            continue;
        }
        // A counting sort by length, on the views alone: no text is read yet.
        starts.fill(0);
        for (const std::string_view candidate : chunk) ++starts[bucket(candidate.size()) + 1];
        for (std::size_t b = 1; b <= buckets; ++b) starts[b] += starts[b - 1];
        std::copy_n(starts.begin(), buckets, next.begin());
        for (std::size_t i = 0; i < chunk.size(); ++i) {
            order[next[bucket(chunk[i].size())]++] = static_cast<std::uint32_t>(i);
        }

        for (std::size_t k = starts[0]; k < starts[1]; ++k) out[order[k]] = alone(chunk[order[k]]);
        std::size_t not_ascii = 0;
        for (std::size_t length = 1; length <= MaxLength; ++length) {
            const std::size_t from = starts[length];
            const std::size_t count = starts[length + 1] - from;
            if (count == 0) continue;
            for (std::size_t k = 0; k < count; ++k) {
                texts[k] = reinterpret_cast<const unsigned char*>(chunk[order[from + k]].data());
            }
            const unsigned seen = group(texts.data(), count, length, found.data());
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

}  // namespace quillmatch_core::detail
