#include "distance/pattern_tables.hpp"

#include <algorithm>
#include <limits>

#include "quillmatch_core/fault.hpp"

namespace quillmatch_core {

namespace {

// Index of a key, or keys.size() when it is absent.
std::size_t find_key(const Vector<char32_t>& keys, char32_t code_point) noexcept {
    const std::size_t index = lower_bound_index(keys.data(), keys.size(), code_point);
    return index < keys.size() && keys[index] == code_point ? index : keys.size();
}

// Index of a key known to be present.
std::size_t key_index(const Vector<char32_t>& keys, char32_t code_point) {
    const std::size_t index = find_key(keys, code_point);
    check(index != keys.size(), "pattern code point missing from its key list");
    return index;
}

// The distinct code points of 256 and above in a pattern, sorted. Patterns mostly repeat a few
// of them, so they are kept sorted as they come, each looked up once (a code point that was the
// last one seen with its remainder mod 64 is known without a search); past a few hundred
// distinct ones, sorting all of the pattern's is cheaper than inserting more.
Vector<char32_t> sorted_high_keys(std::span<const char32_t> pattern) {
    constexpr std::size_t insertion_limit = 256;
    std::array<char32_t, 64> recent{};
    Vector<char32_t> keys;
    for (const char32_t code_point : pattern) {
        if (code_point < 256) continue;
        char32_t& seen = recent[code_point % recent.size()];
        if (seen == code_point) continue;
        seen = code_point;
        const std::size_t index = lower_bound_index(keys.data(), keys.size(), code_point);
        if (index < keys.size() && keys[index] == code_point) continue;
        if (keys.size() == insertion_limit) {
            keys.clear();
            for (const char32_t each : pattern) {
                if (each >= 256) keys.push_back(each);
            }
            std::ranges::sort(keys);
            const auto duplicates = std::ranges::unique(keys);
            keys.erase(duplicates.begin(), duplicates.end());
            return keys;
        }
        keys.insert(keys.begin() + static_cast<std::ptrdiff_t>(index), code_point);
    }
    return keys;
}

std::size_t checked_product(std::size_t a, std::size_t b) {
    check(b == 0 || a <= std::numeric_limits<std::size_t>::max() / b, "pattern table size overflows");
    return a * b;
}

}  // namespace

BlockPatternMasks::BlockPatternMasks(std::span<const char32_t> pattern) : block_count_(words_for(pattern.size())) {
    check(block_masks_fit(pattern.size()), "pattern too long for its block mask table");

    low_.assign(256 * block_count_, 0);
    high_keys_ = sorted_high_keys(pattern);
    high_rows_.assign(checked_product(high_keys_.size(), block_count_), 0);
    zero_row_.assign(block_count_, 0);
    for (std::size_t index = 0; index < high_keys_.size(); ++index) front_.place(high_keys_[index], index);

    for (std::size_t position = 0; position < pattern.size(); ++position) {
        const char32_t code_point = pattern[position];
        const std::size_t block = position / word_bits;
        if (code_point < 256) {
            low_[code_point * block_count_ + block] |= bit_in_word(position);
        } else {
            const std::size_t slot = Front::slot_of(code_point);
            const std::size_t index =
                front_.key(slot) == code_point ? front_.value(slot) : key_index(high_keys_, code_point);
            high_rows_[index * block_count_ + block] |= bit_in_word(position);
        }
    }
}

std::span<const std::uint64_t> BlockPatternMasks::lookup_high(char32_t code_point) const noexcept {
    const std::size_t index = find_key(high_keys_, code_point);
    if (index == high_keys_.size()) return zero_row_;
    return high_row(index);
}

}  // namespace quillmatch_core
