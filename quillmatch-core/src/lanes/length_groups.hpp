// Candidates taken a chunk at a time and grouped by length, so that the multi-candidate kernels
// step a group of one length in SIMD lanes; the candidates the lanes do not take are scored one
// at a time. ASCII candidates go to the lanes as their bytes; the others, where the batch can
// write them as symbols (bytes below 0x80 that stand for the query's code points), as those.
// The working lists are sized by the chunk, never by the whole list.
#pragma once

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>

#include "bits.hpp"
#include "quillmatch_core/code_units.hpp"
#include "quillmatch_core/memory.hpp"
#include "text/utf8.hpp"

namespace quillmatch_core::detail {

inline constexpr std::size_t group_chunk = 4096;

// A counting sort of `count` items by length_of(item) (1 to MaxLength; 0 for an item of no
// group) into `order`, then each_group(length, items) for the items of each length in
// increasing length, those of length 0 first.
template <std::size_t MaxLength, class LengthOf, class EachGroup>
void for_each_length_group(std::size_t count, LengthOf&& length_of, std::span<std::uint32_t> order,
                           EachGroup&& each_group) {
    std::array<std::uint32_t, MaxLength + 2> starts{};
    for (std::size_t i = 0; i < count; ++i) ++starts[length_of(i) + 1];
    for (std::size_t b = 1; b < starts.size(); ++b) starts[b] += starts[b - 1];
    std::array<std::uint32_t, MaxLength + 1> next;
    std::copy_n(starts.begin(), next.size(), next.begin());
    for (std::size_t i = 0; i < count; ++i) order[next[length_of(i)]++] = static_cast<std::uint32_t>(i);
    for (std::size_t length = 0; length <= MaxLength; ++length) {
        const std::size_t from = starts[length];
        if (starts[length + 1] != from) each_group(length, order.subspan(from, starts[length + 1] - from));
    }
}

// What score_by_length does with a candidate that is not ASCII when the batch has no symbols:
// it is scored alone.
struct NoSymbols {
    bool add(std::size_t, std::string_view) noexcept { return false; }
    template <class Place>
    void score(Place&&) noexcept {}
    void prefetch(std::size_t, std::string_view candidate) const noexcept { prefetch_text(candidate); }
    bool is_ascii_text(std::size_t, std::string_view candidate) const noexcept { return is_ascii(candidate); }
};

// The candidates of a chunk written as symbols by `encode(candidate, units, room, at)`, which
// writes those of `candidate` (whose code units are `units`, or null) into `room` from `at` on
// (growing it where needed) and gives their count, or 0 for a candidate it does not take (none of
// 1 to MaxLength symbols). score() steps them through `group` a length at a time, as
// score_by_length does the ASCII ones, and forgets them. `units` has one entry per candidate of
// the whole list, or none.
template <std::size_t MaxLength, class Result, class Encode, class Group>
class SymbolGroups {
public:
    SymbolGroups(std::size_t room, CandidateUnits units, Encode encode, Group group)
        : units_(units), encode_(std::move(encode)), group_(std::move(group)), entries_(room), order_(room),
          texts_(room), found_(room) {}

    // Asks for what add() reads of candidate `item` of the whole list: its code units where it
    // has them (a string's UTF-8 form lies elsewhere), else its UTF-8 form.
    void prefetch(std::size_t item, std::string_view candidate) const noexcept {
        const CodeUnits* const units = units_of(item);
        if (units != nullptr) {
            __builtin_prefetch(units->units);
        } else {
            prefetch_text(candidate);
        }
    }

    // Whether candidate `item` is ASCII, known from its code units without reading it where it
    // has them.
    bool is_ascii_text(std::size_t item, std::string_view candidate) const noexcept {
        return units_of(item) == nullptr && is_ascii(candidate);
    }

    // Whether candidate `item` of the whole list was taken; each is added at most once, and no
    // more than `room` of them between two calls of score().
    bool add(std::size_t item, std::string_view candidate) {
        const std::size_t length = encode_(candidate, units_of(item), symbols_, used_);
        if (length == 0) return false;
        entries_[count_++] = Entry{item, static_cast<std::uint32_t>(used_), static_cast<std::uint32_t>(length)};
        used_ += length;
        return true;
    }

    // place(item, result) for every item added since the last call.
    template <class Place>
    void score(Place&& place) {
        const auto length_of = [this](std::size_t k) -> std::size_t { return entries_[k].length; };
        const auto each_group = [&](std::size_t length, std::span<const std::uint32_t> group) {
            for (std::size_t k = 0; k < group.size(); ++k) texts_[k] = symbols_.data() + entries_[group[k]].offset;
            group_(texts_.data(), group.size(), length, found_.data());
            for (std::size_t k = 0; k < group.size(); ++k) place(entries_[group[k]].item, found_[k]);
        };
        for_each_length_group<MaxLength>(count_, length_of, std::span<std::uint32_t>(order_), each_group);
        count_ = 0;
        used_ = 0;
    }

private:
    struct Entry {
        std::size_t item;
        std::uint32_t offset;
        std::uint32_t length;
    };

    // Null where the candidate's UTF-8 form is to be read (an ASCII string has no code units).
    const CodeUnits* units_of(std::size_t item) const noexcept {
        if (units_.empty() || units_[item].width == 0) return nullptr;
        return &units_[item];
    }

    CandidateUnits units_;
    Encode encode_;
    Group group_;
    Buffer<Entry> entries_;
    Buffer<std::uint32_t> order_;
    Buffer<const unsigned char*> texts_;
    Buffer<Result> found_;
    Buffer<unsigned char> symbols_;  // grows to the longest chunk's symbols, then is reused
    std::size_t used_ = 0;
    std::size_t count_ = 0;
};

// The results of the chunk of candidates from `base` on, all of them offered to `symbols` and
// the others scored alone. Gives how many candidates were ASCII.
template <class Result, class Alone, class Symbols>
std::size_t score_chunk_by_symbols(std::span<const std::string_view> candidates, std::span<Result> results,
                                   std::size_t base, std::size_t size, Alone& alone, Symbols& symbols) {
    std::size_t ascii = 0;
    for (std::size_t i = base; i < base + size; ++i) {
        if (i + prefetch_distance < base + size) symbols.prefetch(i + prefetch_distance, candidates[i + prefetch_distance]);
        ascii += symbols.is_ascii_text(i, candidates[i]) ? 1 : 0;
        if (!symbols.add(i, candidates[i])) results[i] = alone(candidates[i]);
    }
    symbols.score([results](std::size_t i, Result result) { results[i] = result; });
    return ascii;
}

// Every candidate's result, in candidate order, through `symbols` and `alone` alone (as
// score_chunk_by_symbols), a chunk at a time.
template <class Result, class Alone, class Symbols>
void score_by_symbols(std::span<const std::string_view> candidates, std::span<Result> results, Alone&& alone,
                      Symbols&& symbols) {
    for (std::size_t base = 0; base < candidates.size(); base += group_chunk) {
        score_chunk_by_symbols(candidates, results, base, std::min(group_chunk, candidates.size() - base), alone,
                               symbols);
    }
}

// Whether most of the first candidates are ASCII, so that the first chunk goes to the byte lanes
// only where they are likely to take it: for a list of names in other scripts, the byte lanes'
// work on that chunk would be done again (a long query's lanes step each group through the whole
// query).
template <class Symbols>
bool mostly_ascii_at_start(std::span<const std::string_view> candidates, const Symbols& symbols) {
    constexpr std::size_t sample = 64;
    const std::size_t count = std::min(sample, candidates.size());
    std::size_t ascii = 0;
    for (std::size_t i = 0; i < count; ++i) ascii += symbols.is_ascii_text(i, candidates[i]) ? 1 : 0;
    return 2 * ascii >= count;
}

// Every candidate's result, in candidate order. `group(texts, count, length, results)` scores
// `count` texts of `length` bytes (1 to MaxLength) and returns the OR of the bytes it read;
// `alone(candidate)` scores any candidate, and takes those of other lengths and every one that
// is neither ASCII nor taken by `symbols` (a lane result of a non-ASCII text is dropped). A
// chunk in which most candidates were not ASCII makes the next chunk skip the byte lanes, whose
// work would mostly be done again: all its candidates are offered to `symbols` directly.
// Only texts of up to `lane_limit` (at most MaxLength) bytes go to `group`; the longer ones are
// taken as those past MaxLength are, in candidate order.
template <std::size_t MaxLength, class Result, class Group, class Alone, class Symbols = NoSymbols>
void score_by_length(std::span<const std::string_view> candidates, std::span<Result> results, Group&& group,
                     Alone&& alone, Symbols&& symbols = Symbols(), std::size_t lane_limit = MaxLength) {
    const std::size_t limit = std::min(lane_limit, MaxLength);
    const auto bucket = [limit](std::size_t size) { return size <= limit ? size : 0; };
    const std::size_t room = std::min(group_chunk, candidates.size());
    Buffer<std::uint32_t> order(room);
    Buffer<const unsigned char*> texts(room);
    Buffer<Result> found(room);
    bool mostly_ascii = mostly_ascii_at_start(candidates, symbols);
    for (std::size_t base = 0; base < candidates.size(); base += group_chunk) {
        const auto chunk = candidates.subspan(base, std::min(group_chunk, candidates.size() - base));
        const auto out = results.subspan(base, chunk.size());
        if (!mostly_ascii) {
            mostly_ascii = 2 * score_chunk_by_symbols(candidates, results, base, chunk.size(), alone, symbols) >=
                           chunk.size();
            continue;
        }
        const auto offer = [&](std::uint32_t i) {
            if (!symbols.add(base + i, chunk[i])) out[i] = alone(chunk[i]);
        };
        std::size_t not_ascii = 0;
        // Sorted on the views alone: no text is read before its group.
        const auto length_of = [&](std::size_t i) { return bucket(chunk[i].size()); };
        const auto each_group = [&](std::size_t length, std::span<const std::uint32_t> group_items) {
            if (length == 0) {
                // Too many bytes for the byte lanes; a text that is not ASCII may still have few
                // enough code points for the symbols. Each is read for the first time here, so the
                // next ones are asked for ahead.
                for (std::size_t k = 0; k < group_items.size(); ++k) {
                    if (k + prefetch_distance < group_items.size()) {
                        const std::uint32_t ahead = group_items[k + prefetch_distance];
                        symbols.prefetch(base + ahead, chunk[ahead]);
                    }
                    const std::uint32_t i = group_items[k];
                    if (symbols.is_ascii_text(base + i, chunk[i])) {
                        out[i] = alone(chunk[i]);
                    } else {
                        offer(i);
                        ++not_ascii;
                    }
                }
                return;
            }
            for (std::size_t k = 0; k < group_items.size(); ++k) {
                texts[k] = reinterpret_cast<const unsigned char*>(chunk[group_items[k]].data());
            }
            const unsigned seen = group(texts.data(), group_items.size(), length, found.data());
            for (std::size_t k = 0; k < group_items.size(); ++k) out[group_items[k]] = found[k];
            if (seen < 0x80) [[likely]] return;
            // Some text of this length is not ASCII: its lane read zero masks, so it is scored
            // again. (Or the group was not stepped, and its texts are read here first: they are
            // asked for ahead, as they lie anywhere.)
            for (std::size_t k = 0; k < group_items.size(); ++k) {
                if (k + prefetch_distance < group_items.size()) {
                    const std::uint32_t ahead = group_items[k + prefetch_distance];
                    symbols.prefetch(base + ahead, chunk[ahead]);
                }
                const std::uint32_t i = group_items[k];
                if (!symbols.is_ascii_text(base + i, chunk[i])) {
                    offer(i);
                    ++not_ascii;
                }
            }
        };
        for_each_length_group<MaxLength>(chunk.size(), length_of, std::span<std::uint32_t>(order), each_group);
        symbols.score([results](std::size_t i, Result result) { results[i] = result; });
        mostly_ascii = 2 * not_ascii <= chunk.size();
    }
}

}  // namespace quillmatch_core::detail
