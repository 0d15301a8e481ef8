#include "quillmatch_core/levenshtein.hpp"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <span>

#include "distance/pairwise.hpp"
#include "bits.hpp"
#include "levenshtein/step.hpp"

namespace quillmatch_core {
namespace {

// Several-words step for patterns of 65 code points or more. VP and VN live in the caller's
// room, the two words of a block side by side. A single pass over the words, lowest first, does
// the addition, the combination and the shift; what crosses a word border (the carry of the
// addition and the top bits of HP and HN) is carried upwards, so every word sees exactly the
// carries of the words below it and nothing ever moves downwards.
class LevenshteinBlocks {
public:
    LevenshteinBlocks(std::size_t block_count, std::size_t pattern_len, detail::BlocksRoom& room)
        : vertical_(room.take<Vertical>(block_count)),
          last_bit_(detail::top_word_last_bit(pattern_len)),
          score_(pattern_len) {}

    static constexpr bool transpositions = false;
    static constexpr bool bands = true;

    // The whole step in strips of words (distance/strips.hpp), where they serve.
    static std::size_t strips(std::span<detail::StripSymbol> symbols, std::size_t block_count,
                              std::size_t pattern_len) noexcept {
        return detail::levenshtein_strips(symbols, block_count, pattern_len);
    }

    // Runs over the rows of the source, to the last one or until the distance must exceed the
    // cutoff; the state stays in registers but for the words of the blocks, which are read and
    // written once per row.
    template <class Rows>
    std::size_t run(Rows rows, detail::GiveUp give_up) noexcept {
        const std::uint64_t last_bit = last_bit_;
        std::size_t score = score_;
        for (std::size_t symbols = 1; !rows.done(); ++symbols) {
            const Carries top = step_words(rows.next(), 0, vertical_.size());
            // hp and hn of the top block, unshifted.
            score = detail::next_score(score, top.hp, top.hn, last_bit);
            if (give_up.now(score, symbols)) break;
        }
        score_ = score;
        return score;
    }

    // The same restricted to the words that meet a band of diagonals (see detail::WordBand): the
    // words below the band's first one are left behind for good, the row above the first word in
    // use counts as a top row whose value grows by one per symbol, and a word that the band
    // reaches for the first time starts from +1 vertical differences. Every value computed is then
    // the cost of some alignment, so the result is never below the distance, and it is the
    // distance when an optimal alignment keeps within the band. A band of the cutoff stops early
    // (with a value above it) once a column is past it. Precondition: a fresh object, and `band`
    // made for this pattern and this text.
    // (`may_stop` a template argument: the bands that may not stop run the loop without the check.)
    template <bool may_stop, class Rows>
    std::size_t run_band(Rows rows, const detail::WordBand& band) noexcept {
        std::size_t first_word = 0;
        std::size_t above_first = 0;  // the value of the row above word first_word, this column
        for (std::size_t symbols = 1; !rows.done(); ++symbols) {
            const std::uint64_t* const row = rows.next();
            const std::size_t from = band.first_word(symbols);
            // Left behind: the row above moves to the word's last row, by its vertical differences
            // of the column before.
            for (; first_word < from; ++first_word) above_first += detail::vertical_sum(vertical_[first_word], ~std::uint64_t{0});
            ++above_first;
            step_words(row, first_word, band.last_word(symbols) + 1);
            if constexpr (may_stop) {
                if (symbols % detail::WordBand::check_stop_every == 0 &&
                    detail::column_past_cutoff(band, symbols, std::span<const Vertical>(vertical_), first_word, above_first)) {
                    return *band.stop_above() + 1;
                }
            }
        }
        return detail::band_result(std::span<const Vertical>(vertical_), first_word, above_first, band.pattern_len());
    }

private:
    struct Vertical {
        std::uint64_t vp = ~std::uint64_t{0};  // every vertical difference +1
        std::uint64_t vn = 0;
    };

    // The unshifted HP and HN of the last word a pass did.
    struct Carries {
        std::uint64_t hp = 0;
        std::uint64_t hn = 0;
    };

    // One symbol through words from to to - 1, the row above word `from` taken as a top row.
    Carries step_words(const std::uint64_t* row, std::size_t from, std::size_t to) noexcept {
        Vertical* const vertical = vertical_.data();
        std::uint64_t add_carry = 0;
        std::uint64_t hp_carry = 1;  // the +1 of the top row D[0][j] - D[0][j-1]
        std::uint64_t hn_carry = 0;
        std::uint64_t hp = 0;
        std::uint64_t hn = 0;
#pragma GCC unroll 4
        for (std::size_t k = from; k < to; ++k) {
            const std::uint64_t pm = row[k];
            const std::uint64_t vp = vertical[k].vp;
            const std::uint64_t vn = vertical[k].vn;
            const std::uint64_t x = add_with_carry(pm & vp, vp, add_carry) ^ vp;
            const std::uint64_t d0 = x | pm | vn;
            hp = vn | ~(d0 | vp);
            hn = vp & d0;
            const std::uint64_t hp_shifted = shift_with_carry(hp, hp_carry);
            const std::uint64_t hn_shifted = shift_with_carry(hn, hn_carry);
            vertical[k].vp = hn_shifted | ~(d0 | hp_shifted);
            vertical[k].vn = hp_shifted & d0;
        }
        return {hp, hn};
    }

    std::span<Vertical> vertical_;
    std::uint64_t last_bit_;
    std::size_t score_;
};

}  // namespace

namespace detail {

// For a batch whose query is past 64 code points: its table is built once for every candidate.
std::size_t levenshtein_blocks_distance(const BlockPatternMasks& masks, std::size_t pattern_len, std::string_view text,
                                        BlocksRoom& room) {
    return prepared_blocks_distance<LevenshteinBlocks>(masks, pattern_len, text, room);
}

}  // namespace detail

std::expected<std::size_t, MatchError> levenshtein_bp(std::string_view str_1, std::string_view str_2,
                                                      std::optional<std::size_t> max_len,
                                                      std::optional<bool> case_insensitive,
                                                      std::optional<std::size_t> score_cutoff) {
    return detail::bit_parallel_distance<detail::LevenshteinPairWord, LevenshteinBlocks>(
        str_1, str_2, max_len, case_insensitive, score_cutoff);
}

std::expected<std::size_t, MatchError> levenshtein_bp(const CodeUnits& str_1, const CodeUnits& str_2,
                                                      std::optional<std::size_t> max_len,
                                                      std::optional<bool> case_insensitive,
                                                      std::optional<std::size_t> score_cutoff) {
    return detail::bit_parallel_distance<detail::LevenshteinPairWord, LevenshteinBlocks>(str_1, str_2, max_len, case_insensitive,
                                                                                     score_cutoff);
}

std::size_t levenshtein_bp_ascii(std::string_view str_1, std::string_view str_2) {
    return detail::chosen_ascii_distance<detail::LevenshteinPairWord, LevenshteinBlocks>(str_1, str_2);
}

std::size_t levenshtein_bp_units(const CodeUnits& str_1, const CodeUnits& str_2) {
    return detail::chosen_units_distance<detail::LevenshteinPairWord, LevenshteinBlocks>(str_1, str_2);
}

}  // namespace quillmatch_core
