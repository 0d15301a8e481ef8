#include "quillmatch_core/damerau.hpp"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <span>

#include "distance/pairwise.hpp"
#include "bits.hpp"
#include "damerau/step.hpp"

namespace quillmatch_core {
namespace {

// Several-words step for patterns of 65 code points or more: the Levenshtein step with the
// transposition term. VP, VN and D0 (which is D0_prev until a word is overwritten) live in the
// caller's room, the three words of a block side by side. PM_prev refers to the previous
// symbol's row of the pattern table instead of copying it: rows do not change while the text is
// read, and the room's zero row stands in before the first symbol.
//
// A single pass over the words, lowest first, does the transposition, the addition, the
// combination and the shift. What crosses a word border is carried upwards: bit 63 of the
// transposition candidates (so a transposed pair at positions 63 and 64 is found), the carry
// of the addition, and the top bits of HP and HN. Word k of D0_prev is read before it is
// replaced, and nothing ever moves downwards.
//
// Two symbols go through one pass: word k of the second symbol's column needs only word k of
// the first one's (its VP, VN and D0, and the first symbol's row as PM_prev) and the carries of
// its own words below k. The two chains of carries are independent and overlap, and each word
// of the blocks is read and written once per two symbols.
class DamerauBlocks {
public:
    DamerauBlocks(std::size_t block_count, std::size_t pattern_len, detail::BlocksRoom& room)
        : vertical_(room.take<Vertical>(block_count)),
          zero_row_(room.zeros(block_count)),
          last_bit_(detail::top_word_last_bit(pattern_len)),
          score_(pattern_len) {}

    static constexpr bool transpositions = true;
    static constexpr bool bands = true;

    // The whole step in strips of words (distance/strips.hpp), where they serve.
    static std::size_t strips(std::span<detail::StripSymbol> symbols, std::size_t block_count,
                              std::size_t pattern_len) noexcept {
        return detail::damerau_strips(symbols, block_count, pattern_len);
    }

    // Runs over the rows of the source, to the last one or until the distance must exceed the
    // cutoff; the state stays in registers but for the words of the blocks.
    template <class Rows>
    std::size_t run(Rows rows, detail::GiveUp give_up) noexcept {
        Vertical* const vertical = vertical_.data();
        const std::size_t block_count = vertical_.size();
        const std::uint64_t last_bit = last_bit_;
        const std::uint64_t* pm_prev = zero_row_.data();
        std::size_t score = score_;
        std::size_t symbols = 0;
        while (!rows.done()) {
            const std::uint64_t* const first = rows.next();
            Column one;
            if (rows.done()) {
                for (std::size_t k = 0; k < block_count; ++k) one.step(first[k], pm_prev[k], vertical[k]);
                score = one.next_score(score, last_bit);
                ++symbols;
                break;
            }
            const std::uint64_t* const second = rows.next();
            Column two;
            for (std::size_t k = 0; k < block_count; ++k) {
                Vertical word = vertical[k];
                const std::uint64_t pm = first[k];
                one.step(pm, pm_prev[k], word);
                two.step(second[k], pm, word);
                vertical[k] = word;
            }
            score = two.next_score(one.next_score(score, last_bit), last_bit);
            symbols += 2;
            if (give_up.now(score, symbols)) break;
            pm_prev = second;
        }
        score_ = score;
        return score;
    }

    // The same restricted to the words that meet a band of diagonals, as LevenshteinBlocks::run_band
    // does, with two rules for the transposition term: a word that the band reaches for the first
    // time starts with D0_prev all set (no transposition into its first column), and the bit that
    // crosses into the first word in use comes from the word below only when that word was in
    // use for the symbol before, else it is 0. Both only leave transpositions out, never make
    // one up, so every value is still the cost of an alignment; a transposition on an optimal
    // alignment within the band lies on the band's diagonals and is kept. A band of the cutoff
    // stops early (with a value above it) once two columns next to each other are past it.
    // Precondition: a fresh object, and `band` made for this pattern and this text.
    // (`may_stop` a template argument: the bands that may not stop run the loop without the check.)
    template <bool may_stop, class Rows>
    std::size_t run_band(Rows rows, const detail::WordBand& band) noexcept {
        Vertical* const vertical = vertical_.data();
        const std::uint64_t* pm_prev = zero_row_.data();
        std::size_t first_word = 0;
        std::size_t above_first = 0;  // the value of the row above word first_word, this column
        std::size_t fresh_from = 0;   // the words from here up have never been in use
        [[maybe_unused]] bool column_before_past = false;
        for (std::size_t symbols = 1; !rows.done(); ++symbols) {
            const std::uint64_t* const row = rows.next();
            const std::size_t from = band.first_word(symbols);
            const std::size_t to = band.last_word(symbols) + 1;
            Column column;
            // The band's first row moves down by one row a symbol at most, so its first word by
            // one word at most; the word left behind was in use for the symbol before.
            if (from == first_word + 1) column.transposition_carry = (~vertical[first_word].d0 & row[first_word]) >> 63;
            for (; first_word < from; ++first_word) above_first += detail::vertical_sum(vertical[first_word], ~std::uint64_t{0});
            ++above_first;
            for (; fresh_from < to; ++fresh_from) vertical[fresh_from].d0 = ~std::uint64_t{0};
            for (std::size_t k = first_word; k < to; ++k) column.step(row[k], pm_prev[k], vertical[k]);
            pm_prev = row;
            if constexpr (may_stop) {
                // Two columns next to each other, as a transposition crosses two at once.
                const std::size_t phase = (symbols + 1) % detail::WordBand::check_stop_every;
                if (phase <= 1) {
                    const bool past = detail::column_past_cutoff(band, symbols, std::span<const Vertical>(vertical_),
                                                                 first_word, above_first);
                    if (phase == 0) {
                        column_before_past = past;
                    } else if (column_before_past && past) {
                        return *band.stop_above() + 1;
                    }
                }
            }
        }
        return detail::band_result(std::span<const Vertical>(vertical_), first_word, above_first, band.pattern_len());
    }

private:
    struct Vertical {
        std::uint64_t vp = ~std::uint64_t{0};  // every vertical difference +1
        std::uint64_t vn = 0;
        std::uint64_t d0 = 0;  // D0_prev: zero before the first symbol
    };

    // What one symbol's pass carries from a word to the next, and the unshifted HP and HN of
    // the word it did last (the top one once the pass is over), which move the score.
    struct Column {
        std::uint64_t transposition_carry = 0;
        std::uint64_t add_carry = 0;
        std::uint64_t hp_carry = 1;  // the +1 of the top row D[0][j] - D[0][j-1]
        std::uint64_t hn_carry = 0;
        std::uint64_t hp = 0;
        std::uint64_t hn = 0;

        void step(std::uint64_t pm, std::uint64_t pm_prev, Vertical& word) noexcept {
            const std::uint64_t vp = word.vp;
            const std::uint64_t vn = word.vn;
            const std::uint64_t candidates = ~word.d0 & pm;
            const std::uint64_t tr = shift_with_carry(candidates, transposition_carry) & pm_prev;
            const std::uint64_t x = add_with_carry(pm & vp, vp, add_carry) ^ vp;
            const std::uint64_t d0 = pm | x | vn | tr;
            hp = vn | ~(d0 | vp);
            hn = d0 & vp;
            const std::uint64_t hp_shifted = shift_with_carry(hp, hp_carry);
            const std::uint64_t hn_shifted = shift_with_carry(hn, hn_carry);
            word.vp = hn_shifted | ~(d0 | hp_shifted);
            word.vn = hp_shifted & d0;
            word.d0 = d0;
        }

        std::size_t next_score(std::size_t score, std::uint64_t last_bit) const noexcept {
            return detail::next_score(score, hp, hn, last_bit);
        }
    };

    std::span<Vertical> vertical_;
    std::span<const std::uint64_t> zero_row_;  // PM_prev before the first symbol
    std::uint64_t last_bit_;
    std::size_t score_;
};

}  // namespace

namespace detail {

// For a batch whose query is past 64 code points: its table is built once for every candidate.
std::size_t damerau_blocks_distance(const BlockPatternMasks& masks, std::size_t pattern_len, std::string_view text,
                                    BlocksRoom& room) {
    return prepared_blocks_distance<DamerauBlocks>(masks, pattern_len, text, room);
}

}  // namespace detail

std::expected<std::size_t, MatchError> damerau_bp(std::string_view str_1, std::string_view str_2,
                                                  std::optional<std::size_t> max_len,
                                                  std::optional<bool> case_insensitive,
                                                  std::optional<std::size_t> score_cutoff) {
    return detail::bit_parallel_distance<detail::DamerauPairWord, DamerauBlocks>(
        str_1, str_2, max_len, case_insensitive, score_cutoff);
}

std::expected<std::size_t, MatchError> damerau_bp(const CodeUnits& str_1, const CodeUnits& str_2,
                                                  std::optional<std::size_t> max_len,
                                                  std::optional<bool> case_insensitive,
                                                  std::optional<std::size_t> score_cutoff) {
    return detail::bit_parallel_distance<detail::DamerauPairWord, DamerauBlocks>(str_1, str_2, max_len, case_insensitive,
                                                                             score_cutoff);
}

std::size_t damerau_bp_ascii(std::string_view str_1, std::string_view str_2) {
    return detail::chosen_ascii_distance<detail::DamerauPairWord, DamerauBlocks>(str_1, str_2);
}

std::size_t damerau_bp_units(const CodeUnits& str_1, const CodeUnits& str_2) {
    return detail::chosen_units_distance<detail::DamerauPairWord, DamerauBlocks>(str_1, str_2);
}

}  // namespace quillmatch_core
