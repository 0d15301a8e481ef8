// The kernels of the Jaro-Winkler similarity and the pieces they share: the short-text kernels
// (both texts of at most 64 characters) in jaro_winkler.cpp, the block kernel in blocks.cpp, the
// general kernel in general.cpp, the matching in lanes in lanes.hpp, and the prepared query in
// query.cpp.
#pragma once

#include <algorithm>
#include <array>
#include <bit>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string_view>
#include <type_traits>

#include "text/code_point_maps.hpp"
#include "text/lowercase.hpp"
#include "quillmatch_core/memory.hpp"

namespace quillmatch_core {

// Whether a pair past 64 characters takes the block kernel's bit rows of the shorter text (one
// row of ceil(length / 64) words per symbol of that text, `row_count` of them): when they stay
// within 256 KiB, or 16 bytes per character of the shorter text and one word per row where that
// is more, which no ASCII pair exceeds; and when all its words can be allocated at all. Other
// pairs group the shorter text's positions by symbol instead, so that memory follows the
// shorter text whatever its alphabet.
bool jaro_block_rows_fit(std::size_t row_count, std::size_t len_1, std::size_t len_2) noexcept;

// ---- pieces shared by the pairwise short-text kernel and the batch fast path -----------------
//
// One ASCII text of at most 64 bytes is "indexed" (turned into a position-mask table), the
// other is "scanned" byte by byte against it. Scanning either text gives the same matches,
// because the greedy earliest-position matching is symmetric in the two texts.
namespace jaro_kernel {

// Half the longer length minus one; 0 when half the longer length is 0.
constexpr std::size_t match_window(std::size_t len_1, std::size_t len_2) noexcept {
    const std::size_t half = std::max(len_1, len_2) / 2;
    return half == 0 ? 0 : half - 1;
}

// Entry b has bit j set when byte j of the indexed text is b. Only ASCII bytes index it. Texts
// of at most 16 bytes take 16-bit entries, so that there is less of the table to clear.
using PositionMasks = std::array<std::uint64_t, 128>;
using ShortPositionMasks = std::array<std::uint16_t, 128>;

template <bool Fold>
constexpr unsigned char byte_at(const char* text, std::size_t index) noexcept {
    const auto byte = static_cast<unsigned char>(text[index]);
    if constexpr (Fold) {
        return ascii_lower(byte);
    } else {
        return byte;
    }
}

// Precondition: `indexed` is ASCII and has no more bytes than an entry has bits.
template <class Masks>
void fill_position_masks(Masks& masks, std::string_view indexed) noexcept {
    using Mask = typename Masks::value_type;
    masks.fill(0);
    for (std::size_t j = 0; j < indexed.size(); ++j) {
        masks[static_cast<unsigned char>(indexed[j])] |= static_cast<Mask>(Mask{1} << j);
    }
}

// The word of the matched flags for texts with position-mask entries of type Mask: texts of at
// most 32 symbols use 32-bit words, which 32-bit targets handle in one register.
template <class Mask>
using FlagWord = std::conditional_t<(sizeof(Mask) <= 4), std::uint32_t, std::uint64_t>;

// The matching of a scanned text against an indexed one, position by position: each scanned
// position i, in order, takes the lowest unmatched position of the indexed text within the
// window [i - window, i + window] that holds the same symbol. Bit j of indexed() marks a matched
// position of the indexed text; the matched symbols of the scanned text are kept in order, which
// is all the count of transpositions needs of it. No branch depends on the data.
// Preconditions: the scanned and the indexed length at most the bits of Word, window <= 31.
// Window bits shifted out past the top of Word stand for positions beyond the indexed text.
template <class Word, class Symbol>
class WindowMatch {
public:
    explicit WindowMatch(std::size_t window) noexcept
        : window_(window), window_mask_(static_cast<Word>((std::uint64_t{1} << (window + 1)) - 1)) {}

    // The next scanned position, holding `symbol`; `mask` gives the positions of the indexed
    // text that hold it too, as bits.
    void step(std::uint64_t mask, Symbol symbol) noexcept {
        const Word open = static_cast<Word>(mask) & ~indexed_ & window_mask_;
        const Word lowest = open & (~open + 1);
        indexed_ |= lowest;
        // Written at every step, kept only when the position matched.
        matched_[matches_] = symbol;
        matches_ += lowest != 0 ? 1 : 0;
        window_mask_ = static_cast<Word>(window_mask_ << 1 | Word{steps_ < window_});
        ++steps_;
    }

    std::size_t matches() const noexcept { return matches_; }

    // Ranks at which the k-th matched symbol of the scanned text differs from the k-th of the
    // indexed one; indexed_symbol(j) gives the symbol at position j of the indexed text.
    template <class IndexedSymbol>
    std::size_t mismatched_ranks(IndexedSymbol indexed_symbol) const noexcept {
        std::size_t mismatched = 0;
        std::size_t rank = 0;
        for (Word left = indexed_; left != 0; left &= left - 1, ++rank) {
            const auto j = static_cast<std::size_t>(std::countr_zero(left));
            mismatched += matched_[rank] != indexed_symbol(j) ? 1 : 0;
        }
        return mismatched;
    }

private:
    std::size_t window_;
    std::size_t steps_ = 0;
    Word window_mask_;
    Word indexed_ = 0;
    std::size_t matches_ = 0;
    std::array<Symbol, 64> matched_;  // the first matches_ entries are set
};

// A scanned ASCII text against the position masks of the indexed one, both at most as long as
// an entry has bits. With Fold, scanned bytes are folded by ascii_lower before the lookup
// (the indexed text is folded already).
template <bool Fold, class Masks>
WindowMatch<FlagWord<typename Masks::value_type>, unsigned char> match_in_window(const Masks& masks,
                                                                                std::string_view scanned,
                                                                                std::size_t window) noexcept {
    WindowMatch<FlagWord<typename Masks::value_type>, unsigned char> match(window);
    for (std::size_t i = 0; i < scanned.size(); ++i) {
        const unsigned char byte = byte_at<Fold>(scanned.data(), i);
        match.step(masks[byte], byte);
    }
    return match;
}

template <class Match>
std::size_t count_mismatched_ranks(const Match& match, std::string_view indexed) noexcept {
    const char* const bytes = indexed.data();
    return match.mismatched_ranks([bytes](std::size_t j) { return static_cast<unsigned char>(bytes[j]); });
}

// Leading equal positions, at most 4 and at most the shorter length.
template <bool Fold>
std::size_t common_prefix_bytes(std::string_view scanned, std::string_view indexed) noexcept {
    const std::size_t limit = std::min({scanned.size(), indexed.size(), std::size_t{4}});
    std::size_t prefix = 0;
    while (prefix < limit && byte_at<Fold>(scanned.data(), prefix) == static_cast<unsigned char>(indexed[prefix])) {
        ++prefix;
    }
    return prefix;
}

// The Jaro similarity of `matches` matched pairs with `mismatched_ranks` differing ranks, and
// the Winkler boost above 0.7. Each operation is rounded on its own, in a fixed order, so that
// every kernel and every caller obtains the same double. Precondition: matches >= 1.
inline double jaro_winkler_score(std::size_t matches, std::size_t mismatched_ranks, std::size_t len_1,
                                 std::size_t len_2, std::size_t prefix, double prefix_scale) noexcept {
    const double m = static_cast<double>(matches);
    const double unswapped = static_cast<double>(matches - mismatched_ranks / 2);
    const double length_terms = m / static_cast<double>(len_1) + m / static_cast<double>(len_2);
    const double jaro = (length_terms + unswapped / m) / 3.0;
    if (!(jaro > 0.7)) return jaro;
    const double scaled_prefix = prefix_scale * static_cast<double>(prefix);
    const double boost = (1.0 - jaro) * scaled_prefix;
    return jaro + boost;
}

// jaro_winkler_score for a batch's query of `query_len` code points and candidates of up to
// `most_length`, its quotients read from tables made once: each entry is the operation of
// jaro_winkler_score on the same operands, so that a score is the same double, and costs one
// division rather than four.
class ScoreTerms {
public:
    // No pair has more matches than the query has code points: the tables stop there.
    ScoreTerms(std::size_t query_len, std::size_t most_length, double prefix_scale)
        : side_(most_length + 1), rows_(std::min(query_len, most_length) + 1), length_terms_(rows_ * side_, 0.0),
          unswapped_ratios_(rows_ * side_, 0.0) {
        for (std::size_t matches = 1; matches < rows_; ++matches) {
            const double m = static_cast<double>(matches);
            for (std::size_t k = 1; k < side_; ++k) {
                length_terms_[matches * side_ + k] = m / static_cast<double>(query_len) + m / static_cast<double>(k);
                if (k <= matches) unswapped_ratios_[matches * side_ + k] = static_cast<double>(k) / m;
            }
        }
        for (std::size_t prefix = 0; prefix < scaled_prefixes_.size(); ++prefix) {
            scaled_prefixes_[prefix] = prefix_scale * static_cast<double>(prefix);
        }
    }

    // As jaro_winkler_score(matches, mismatched_ranks, query_len, length, prefix, prefix_scale),
    // and 0.0 for no match (whose entries are zero). Preconditions: matches and length at most
    // most_length, matches at most length and the query's length, prefix at most 4. Both sides of
    // the boost are computed, so that no branch depends on a score.
    double score(std::size_t matches, std::size_t mismatched_ranks, std::size_t length,
                 std::size_t prefix) const noexcept {
        const std::size_t unswapped = matches - mismatched_ranks / 2;
        const double jaro = (length_terms_[matches * side_ + length] + unswapped_ratios_[matches * side_ + unswapped]) / 3.0;
        const double boost = (1.0 - jaro) * scaled_prefixes_[prefix];
        const double boosted = jaro + boost;
        return jaro > 0.7 ? boosted : jaro;
    }

private:
    std::size_t side_;
    std::size_t rows_;
    Vector<double> length_terms_;      // by matches and candidate length: m / query_len + m / length
    Vector<double> unswapped_ratios_;  // by matches and unswapped matches: unswapped / m
    std::array<double, 5> scaled_prefixes_{};
};

// ---- the kernels for texts past 64 characters ------------------------------------------------

// Any length, any code points: the keys of both texts on the heap, one flag byte per position.
double score_general(std::string_view text_1, std::string_view text_2, std::size_t len_1, std::size_t len_2,
                     double prefix_scale);
// The same for texts of code points, read where they are.
double score_general(std::span<const char32_t> code_points_1, std::span<const char32_t> code_points_2,
                     double prefix_scale);

// The block kernel, both texts ASCII, one of them past 64 bytes. Nothing when the rows would
// exceed their budget.
std::optional<double> score_blocks_ascii(std::string_view text_1, std::string_view text_2, double prefix_scale);

// The block kernel, any code points, one of the texts past 64 of them: bit rows of the shorter
// text's symbols where they fit their budget, else its positions grouped by symbol.
double score_blocks_code_points(std::string_view text_1, std::string_view text_2, std::size_t len_1,
                                std::size_t len_2, double prefix_scale);
// The same for texts of code points.
double score_blocks_code_points(std::span<const char32_t> code_points_1, std::span<const char32_t> code_points_2,
                                double prefix_scale);

// A batch's query past 64 code points, indexed once: the bit rows of its symbols, each
// position's row, and a map from symbol to row. Every candidate is scanned against them with the
// block kernel's matching; since the matching pairs the same positions whichever text is indexed,
// each score is that of the pairwise call (query, candidate).
class BlockQuery {
public:
    // Working room of one batch, reused by every candidate.
    struct Scratch {
        Vector<std::uint32_t> rows_scanned;
        Vector<std::uint64_t> flags;    // the query's matched positions, then the candidate's
        Vector<std::uint64_t> cursors;  // two words per row, each left at its start between candidates
    };

    // Nothing when the query's rows would exceed the block kernel's budget. The query is folded
    // already where the batch folds, and is not empty.
    static std::optional<BlockQuery> prepare(std::string_view query);

    Scratch make_scratch() const;

    // The similarity of a non-empty candidate (folded already where the batch folds), the query
    // standing first.
    double similarity(std::string_view candidate, double prefix_scale, Scratch& scratch) const;

private:
    BlockQuery() = default;

    // The row of a sequence key; no row for a key the query lacks.
    std::size_t row_of(std::uint32_t key) const noexcept;

    std::size_t length_ = 0;
    std::size_t blocks_ = 0;
    std::size_t row_count_ = 0;
    Vector<std::uint64_t> rows_;           // row_count_ rows of blocks_ words
    Vector<std::uint32_t> rows_indexed_;   // the row of each position of the query
    std::array<std::uint32_t, 4> head_{};  // the query's first symbols, for the common prefix
    std::array<std::uint32_t, 128> ascii_rows_{};
    detail::KeyMap<std::uint32_t> rows_by_key_;  // the rows of the other keys
};

struct BlockQueryRelease {
    void operator()(const BlockQuery* query) const noexcept;
};

}  // namespace jaro_kernel

}  // namespace quillmatch_core
