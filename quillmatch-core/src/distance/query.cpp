#include "distance/query.hpp"

#include <cstddef>
#include <array>
#include <cstdint>
#include <mutex>
#include <new>
#include <span>

namespace quillmatch_core::detail {

void DistanceQueryRelease::operator()(const DistanceQuery* query) const noexcept {
    query->~DistanceQuery();
    release_bytes(const_cast<DistanceQuery*>(query), sizeof(DistanceQuery), alignof(DistanceQuery));
}

const std::uint8_t* DistanceQuery::direct_symbols() const {
    std::call_once(direct_made_, [this] {
        direct_.assign(std::size_t{0x10000}, std::uint8_t{0});
        const std::span<const char32_t> pattern_code_points = code_points->code_points();
        for (std::size_t k = 0; k < pattern_code_points.size(); ++k) {
            const char32_t code_point = pattern_code_points[k];
            if (code_point < 0x10000) direct_[code_point] = static_cast<std::uint8_t>(k + 1);
        }
    });
    return direct_.data();
}

namespace {

// The two-word tables of a pattern of 65 to 128 code points, whose distinct code points number
// at most 128 and so all have symbols: the masks by symbol from the pattern's symbols, and by
// ASCII byte those of the byte's symbol (folded where the batch folds; symbol 0 has none).
void fill_two_word_lanes(DistanceQuery& prepared) {
    DistanceQuery::TwoWordTables& tables = prepared.two_words.emplace();
    std::array<std::uint64_t, 2 * 256>& by_symbol = tables.by_symbol.masks;
    for (std::size_t position = 0; position < prepared.long_symbols.size(); ++position) {
        const std::size_t word = 2 * std::size_t{prepared.long_symbols[position]} + position / word_bits;
        by_symbol[word] |= std::uint64_t{1} << (position % word_bits);
    }
    for (std::size_t byte = 0; byte < 256; ++byte) {
        // Bytes from 0x80 on have symbol 0, whose masks are zero.
        const std::size_t symbol = prepared.byte_symbols[byte];
        tables.by_byte.masks[2 * byte] = by_symbol[2 * symbol];
        tables.by_byte.masks[2 * byte + 1] = by_symbol[2 * symbol + 1];
    }
    tables.by_symbol.pattern_len = prepared.pattern_len;
    tables.by_byte.pattern_len = prepared.pattern_len;
}

}  // namespace

DistanceQueryHandle prepare_distance_query(std::string_view query, std::optional<bool> case_insensitive) {
    auto* const prepared = new (allocate_bytes(sizeof(DistanceQuery), alignof(DistanceQuery))) DistanceQuery();
    DistanceQueryHandle handle(prepared);
    prepared->fold = case_insensitive.value_or(false);
    const Vector<char32_t> pattern = collect_code_points(prepared->fold ? to_lowercase(query) : String(query));
    prepared->pattern_len = pattern.size();
    if (prepared->pattern_len > word_bits) {
        prepared->blocks.emplace(pattern);
        const CodePointTable& symbols = prepared->code_points.emplace(pattern);
        if (symbols.symbols_fit()) {
            prepared->long_symbols.reserve(pattern.size());
            for (const char32_t code_point : pattern) prepared->long_symbols.push_back(symbols.symbol(code_point));
            for (unsigned byte = 0; byte < 0x80; ++byte) {
                const bool upper = byte >= 'A' && byte <= 'Z';
                prepared->byte_symbols[byte] = symbols.symbol(prepared->fold && upper ? byte + 32 : byte);
            }
        }
        if (prepared->two_word_pattern()) fill_two_word_lanes(*prepared);
        return handle;
    }
    if (prepared->pattern_len == 0) return handle;
    const CodePointTable& masks = prepared->code_points.emplace(pattern);
    // An ASCII candidate byte reads the mask of the code point it folds to, so that the
    // candidate itself never needs folding; bytes from 0x80 on keep zero masks.
    for (unsigned byte = 0; byte < 0x80; ++byte) {
        const bool upper = byte >= 'A' && byte <= 'Z';
        prepared->lanes.masks64[byte] = masks.lookup(prepared->fold && upper ? byte + 32 : byte);
    }
    prepared->lanes.pattern_len = prepared->pattern_len;
    finish_lane_tables(prepared->lanes);
    prepared->symbol_lanes.masks64 = masks.symbol_masks();
    prepared->symbol_lanes.pattern_len = prepared->pattern_len;
    finish_lane_tables(prepared->symbol_lanes);
    return handle;
}

}  // namespace quillmatch_core::detail
