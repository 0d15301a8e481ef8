// One prepared query against many candidates, for the two bit-parallel distances.
//
// The query is folded, decoded and turned into its tables once per batch, whatever its
// alphabet: the pattern masks by code point, and the masks by candidate byte that the
// multi-candidate kernels read (with both cases of a letter when folding, so that ASCII
// candidates are never folded). ASCII candidates are grouped by length and stepped several at a
// time in SIMD lanes, the others written as symbols of the query's code points (text/symbols.hpp)
// and stepped in lanes too where they fit; what is left is folded into one reused text and
// stepped alone against the same masks. Patterns over 64 code points have their block table
// built once too.
#pragma once

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <optional>
#include <span>
#include <string_view>

#include "distance/pairwise.hpp"
#include "bits.hpp"
#include "text/symbols.hpp"
#include "lanes/lanes.hpp"
#include "lanes/length_groups.hpp"
#include "text/lowercase.hpp"
#include "distance/pattern_tables.hpp"
#include "quillmatch_core/code_units.hpp"
#include "quillmatch_core/distance_query.hpp"
#include "quillmatch_core/memory.hpp"
#include "text/utf8.hpp"

namespace quillmatch_core::detail {

struct DistanceQuery {
    std::size_t pattern_len = 0;  // code points after folding
    bool fold = false;
    // By code point of the folded pattern: its masks when short, its symbols in any case.
    std::optional<CodePointTable> code_points;
    std::optional<BlockPatternMasks> blocks;  // the masks past 64 code points
    Vector<unsigned char> long_symbols;  // a pattern past 64 code points as symbols, when they fit
    // With long_symbols: the symbol of each ASCII byte's code point, folded where the batch
    // folds (0 from 0x80 on), so that ASCII candidates reach the long query's lanes as they are.
    std::array<std::uint8_t, 256> byte_symbols{};
    LaneTables lanes{};           // by candidate byte, both cases of a letter when folding
    LaneTables symbol_lanes{};    // by symbol of the pattern's code points (see CodePointTable)

    // Patterns of 1 to 64 code points take the one-word steps, longer ones the several-words steps.
    bool short_pattern() const noexcept { return pattern_len >= 1 && pattern_len <= word_bits; }
};

// The several-words steps of the pairwise operations over a table built once (levenshtein/ and
// damerau/): the distance of a text, folded already where the batch folds, the step's
// words in `room`, which the batch keeps for every candidate.
using BlocksDistance = std::size_t (*)(const BlockPatternMasks& masks, std::size_t pattern_len, std::string_view text,
                                       BlocksRoom& room);
std::size_t levenshtein_blocks_distance(const BlockPatternMasks& masks, std::size_t pattern_len, std::string_view text,
                                        BlocksRoom& room);
std::size_t damerau_blocks_distance(const BlockPatternMasks& masks, std::size_t pattern_len, std::string_view text,
                                    BlocksRoom& room);

DistanceQueryHandle prepare_distance_query(std::string_view query, std::optional<bool> case_insensitive);

// What a batch reuses from candidate to candidate when it scores them one at a time.
struct AloneRoom {
    String folded;     // a candidate folded
    BlocksRoom blocks;  // the words of a long query's several-words step
};

// One candidate against the prepared query.
template <WordStep Word, BlocksDistance blocks_distance>
std::size_t query_distance(const DistanceQuery& query, std::string_view candidate, AloneRoom& room) {
    String& folded = room.folded;
    if (query.pattern_len == 0) {
        // The distance to the empty query is the candidate's length as the pairwise call
        // counts it: folded, where folding may change it.
        if (!query.fold || is_ascii(candidate)) return count_code_points(candidate);
        lowercase_into(candidate, folded);
        return count_code_points(folded);
    }
    if (!query.short_pattern()) {
        if (!query.fold) return blocks_distance(*query.blocks, query.pattern_len, candidate, room.blocks);
        lowercase_into(candidate, folded);
        return blocks_distance(*query.blocks, query.pattern_len, folded, room.blocks);
    }
    if (is_ascii(candidate)) return run_word_over_bytes<Word>(query.lanes.masks64, query.pattern_len, candidate);
    std::string_view text = candidate;
    if (query.fold) {
        lowercase_into(candidate, folded);
        text = folded;
    }
    Word word(query.pattern_len);
    std::size_t symbols = 0;
    const CodePointTable& table = *query.code_points;
    for_each_code_point(text, [&](char32_t code_point) {
        word.step(table.lookup(code_point));
        ++symbols;
    });
    return word.distance(symbols, query.pattern_len);
}

// Lengths up to this go to the lanes.
inline constexpr std::size_t lane_max_length = 255;

// A pattern past 64 code points against candidates of up to 64: each candidate becomes the
// pattern of a lane, through which the query is stepped. ASCII candidates go to the lanes as
// their bytes (`byte_group`, whose map gives the symbol of each byte); the others are written as
// symbols of the pattern (`symbol_group`) where they fit, and the longer candidates are scored
// alone.
template <class ByteGroup, class SymbolGroup, class Alone>
void score_long_query(const DistanceQuery& query, const ByteGroup& byte_group, const SymbolGroup& symbol_group,
                      std::span<const std::string_view> candidates, CandidateUnits units,
                      std::span<std::size_t> distances, Alone& alone) {
    CandidateSymbols writer(*query.code_points, query.fold, word_bits, candidates.size());
    const auto encode = [&](std::string_view candidate, const CodeUnits* candidate_units, Buffer<unsigned char>& room,
                            std::size_t at) { return writer.write(candidate, candidate_units, room, at); };
    SymbolGroups<word_bits, std::size_t, decltype(encode), SymbolGroup> symbols(std::min(group_chunk, candidates.size()),
                                                                                units, encode, symbol_group);
    score_by_length<word_bits>(candidates, distances, byte_group, alone, symbols);
}

// A group kernel of the lanes under a bound: a group whose length lies wholly outside the bound
// is not stepped, and every distance in it is written as bound + 1. A text that is not ASCII has
// other code points than bytes, so where one of them may still come within the bound, its texts'
// bytes are reported as not ASCII (0x80): score_by_length then reads each of them and takes the
// non-ASCII ones again. Where none can, nothing is read: a text of `length` bytes has at most
// `length` code points, folded too (the one code point whose lowercase is two, U+0130, takes two
// bytes), and at least length / 4. Reading every text of a skipped group again cost more than
// scoring the groups that are stepped.
template <class Kernel>
struct BoundedGroup {
    Kernel kernel;
    std::size_t pattern_len;
    std::optional<std::size_t> bound;

    unsigned operator()(const unsigned char* const* texts, std::size_t count, std::size_t length,
                        std::size_t* results) const {
        if (!skips(length)) return kernel(texts, count, length, results);
        std::fill_n(results, count, *bound + 1);
        return may_come_within(length) ? 0x80 : 0;
    }

    // Whether a group of `length` is not stepped: its texts are never read.
    bool skips(std::size_t length) const noexcept {
        const std::size_t difference = length > pattern_len ? length - pattern_len : pattern_len - length;
        return bound && difference > *bound;
    }

    // Whether a text of `length` bytes that is not ASCII may have code points within the bound
    // of the pattern's, for a length outside it.
    bool may_come_within(std::size_t length) const noexcept {
        if (length < pattern_len) return false;
        const std::size_t fewest_code_points = (length + 3) / 4;
        return fewest_code_points <= pattern_len + *bound;
    }
};

template <class Kernel>
BoundedGroup(Kernel, std::size_t, std::optional<std::size_t>) -> BoundedGroup<Kernel>;

// The code points of a candidate whose symbols `group` would not read, known from its code units
// without reading it (where it is not folded), or 0. Such a candidate is given room for its
// symbols, so that its text lies within the room, but nothing is written there: a search over
// names would otherwise write the symbols of every candidate whose length is out of the bound.
template <class Group>
std::size_t length_skipped(const CodeUnits* units, const Group& group) noexcept {
    if (units == nullptr || units->width == 0) return 0;
    const std::size_t length = units->length;
    if (length == 0 || length > lane_max_length || !group.skips(length)) return 0;
    return length;
}

// Every candidate's distance, in candidate order, into `distances`; above a bound, bound + 1.
template <WordStep Word, BlocksDistance blocks_distance, LaneKernel LaneKernels::* kernel,
          LongQueryKernel LaneKernels::* long_kernel>
void query_distances(const DistanceQuery& query, std::span<const std::string_view> candidates, CandidateUnits units,
                     std::span<std::size_t> distances, std::optional<std::size_t> bound) {
    check(distances.size() == candidates.size(), "a batch's results and candidates differ in number");
    // No text has as many code points as a size can count, so the widest bound bounds nothing;
    // it is dropped here, where bound + 1 would wrap to 0.
    if (bound == std::numeric_limits<std::size_t>::max()) bound.reset();
    AloneRoom room;
    const auto alone = [&](std::string_view candidate) {
        return query_distance<Word, blocks_distance>(query, candidate, room);
    };
    if (!query.long_symbols.empty()) {
        const LongQueryKernel long_lanes = lane_kernels(active_lane_variant()).*long_kernel;
        const auto long_group = [&](const std::uint8_t* text_symbols) {
            return [&, text_symbols](const unsigned char* const* texts, std::size_t count, std::size_t length,
                                     std::size_t* results) {
                const LongQuery long_query{query.long_symbols.data(), query.long_symbols.size(),
                                           query.code_points->symbol_count(), text_symbols};
                return long_lanes(long_query, texts, count, length, results);
            };
        };
        score_long_query(query, BoundedGroup{long_group(query.byte_symbols.data()), query.pattern_len, bound},
                         BoundedGroup{long_group(nullptr), query.pattern_len, bound}, candidates,
                         units, distances, alone);
    } else if (query.short_pattern()) {
        const LaneKernel lanes = lane_kernels(active_lane_variant()).*kernel;
        const auto byte_group = [&](const unsigned char* const* texts, std::size_t count, std::size_t length,
                                    std::size_t* results) { return lanes(query.lanes, texts, count, length, results); };
        const auto symbol_group = [&](const unsigned char* const* texts, std::size_t count, std::size_t length,
                                      std::size_t* results) {
            return lanes(query.symbol_lanes, texts, count, length, results);
        };
        const BoundedGroup bounded_symbols{symbol_group, query.pattern_len, bound};
        CandidateSymbols writer(*query.code_points, query.fold, lane_max_length, candidates.size());
        const auto encode = [&](std::string_view candidate, const CodeUnits* candidate_units,
                                Buffer<unsigned char>& symbols_room, std::size_t at) {
            // Folding may change the code points: a folded candidate is written.
            const std::size_t skipped = query.fold ? 0 : length_skipped(candidate_units, bounded_symbols);
            if (skipped == 0) return writer.write(candidate, candidate_units, symbols_room, at);
            if (symbols_room.size() < at + skipped) symbols_room.resize(std::max(at + skipped, 2 * symbols_room.size()));
            return skipped;
        };
        SymbolGroups<lane_max_length, std::size_t, decltype(encode), decltype(bounded_symbols)> symbols(
            std::min(group_chunk, candidates.size()), units, encode, bounded_symbols);
        score_by_length<lane_max_length>(candidates, distances, BoundedGroup{byte_group, query.pattern_len, bound},
                                         alone, symbols);
    } else {
        for (std::size_t i = 0; i < candidates.size(); ++i) {
            if (i + prefetch_distance < candidates.size()) prefetch_text(candidates[i + prefetch_distance]);
            distances[i] = alone(candidates[i]);
        }
    }
    if (bound) {
        for (std::size_t& distance : distances) distance = std::min(distance, *bound + 1);
    }
}

}  // namespace quillmatch_core::detail
