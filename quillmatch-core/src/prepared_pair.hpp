// A pair of texts made ready for a measure: optional folding, the ASCII test, the code-point
// counts, from UTF-8 (PreparedPair) or from code units (CodeUnitsPair); then the length limit,
// the cutoff cap of the distances, and the value of a result that valid use cannot turn into an
// error.
#pragma once

#include <cstddef>
#include <expected>
#include <optional>
#include <source_location>
#include <span>
#include <string_view>
#include <utility>

#include "quillmatch_core/code_units.hpp"
#include "quillmatch_core/errors.hpp"
#include "quillmatch_core/fault.hpp"
#include "quillmatch_core/memory.hpp"
#include "text/code_unit_texts.hpp"

namespace quillmatch_core {

// The two texts after optional folding, with their lengths. Folded texts are owned copies,
// otherwise views of the caller's texts; either way text_1()/text_2() are valid while the
// pair and the caller's texts live.
class PreparedPair {
public:
    std::string_view text_1() const noexcept { return folded_ ? std::string_view(owned_1_) : view_1_; }
    std::string_view text_2() const noexcept { return folded_ ? std::string_view(owned_2_) : view_2_; }

    std::size_t len_1 = 0;
    std::size_t len_2 = 0;
    bool ascii = false;

private:
    friend PreparedPair prepare_pair(std::string_view, std::string_view, std::optional<bool>);

    bool folded_ = false;
    std::string_view view_1_;
    std::string_view view_2_;
    String owned_1_;
    String owned_2_;
};

PreparedPair prepare_pair(std::string_view str_1, std::string_view str_2,
                          std::optional<bool> case_insensitive);

// Two texts given as code units after optional folding, read from the code units alone: as
// bytes when every code point of both is one byte and the measure reads such bytes (Latin-1, of
// which ASCII is a part, lowers to Latin-1), else as code points. Views of the caller's code
// units where nothing is folded or widened, else of room of the pair's own; valid while the pair
// and the caller's code units live.
class CodeUnitsPair {
public:
    // `bytes_allowed`: whether the measure takes a pair of one-byte texts as bytes.
    CodeUnitsPair(const CodeUnits& str_1, const CodeUnits& str_2, std::optional<bool> case_insensitive,
                  bool bytes_allowed);
    CodeUnitsPair(const CodeUnitsPair&) = delete;
    CodeUnitsPair& operator=(const CodeUnitsPair&) = delete;

    // Whether the texts are bytes_1() and bytes_2(), each byte a code point; else they are
    // code_points_1() and code_points_2().
    bool bytes() const noexcept { return bytes_; }
    std::string_view bytes_1() const noexcept { return bytes_1_; }
    std::string_view bytes_2() const noexcept { return bytes_2_; }
    std::span<const char32_t> code_points_1() const noexcept { return {code_points_1_, len_1}; }
    std::span<const char32_t> code_points_2() const noexcept { return {code_points_2_, len_2}; }

    std::size_t len_1 = 0;
    std::size_t len_2 = 0;

private:
    // Room for a text's code points, or for its bytes where the pair is read as bytes.
    struct Room {
        detail::TextRoom<char32_t, 64> code_points;
        detail::TextRoom<unsigned char, 128> bytes;
    };

    static std::string_view read_bytes(const CodeUnits& text, bool fold, Room& room);
    static std::span<const char32_t> read_code_points(const CodeUnits& text, bool fold, Room& room);

    bool bytes_ = false;
    std::string_view bytes_1_;
    std::string_view bytes_2_;
    const char32_t* code_points_1_ = nullptr;
    const char32_t* code_points_2_ = nullptr;
    Room room_1_;
    Room room_2_;
};

template <class Pair>
std::expected<void, MatchError> check_max_len(const Pair& pair, std::optional<std::size_t> max_len) {
    if (!max_len) return {};
    if (pair.len_1 > *max_len) return std::unexpected(InputTooLong{"str_1", pair.len_1, *max_len});
    if (pair.len_2 > *max_len) return std::unexpected(InputTooLong{"str_2", pair.len_2, *max_len});
    return {};
}

// d when d <= k, k + 1 when d > k; d unchanged without a cutoff.
constexpr std::size_t cap_distance(std::size_t distance, std::optional<std::size_t> score_cutoff) noexcept {
    if (score_cutoff && distance > *score_cutoff) return *score_cutoff + 1;
    return distance;
}

}  // namespace quillmatch_core
