// The block kernel of the Jaro-Winkler similarity: texts past 64 characters.
//
// One text is indexed: its positions become bit rows of words_for(its length) words, one row per
// symbol it holds. The other is scanned: each of its positions i, in order, takes the lowest set
// bit of (row AND NOT matched AND window [i - w, i + w]) of its symbol, which is the matching rule
// itself. The matching pairs the same positions whichever text is scanned, so the shorter text is
// indexed: its rows take the least room and the longer text is read once.
//
// The positions of a row are matched lowest first from the window's start on, and the start never
// moves back, so each row keeps a cursor: the word k below which it holds no unmatched position
// in any window to come, and `open`, the unmatched positions of word k (the row AND NOT matched,
// kept up to date as positions are taken). A match thus reads only the words of the window that
// can answer it, and the whole walk costs O(len_1 + len_2 + rows * words_for(indexed length)).
#include <algorithm>
#include <array>
#include <bit>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <optional>
#include <span>

#include "bits.hpp"
#include "jaro_winkler/kernel.hpp"
#include "text/code_point_maps.hpp"
#include "distance/pattern_tables.hpp"
#include "quillmatch_core/fault.hpp"
#include "quillmatch_core/memory.hpp"
#include "text/utf8.hpp"

namespace quillmatch_core {

namespace {

// Rows of up to this many words (256 KiB) are always built; larger ones only while they take at
// most 16 bytes per character of the shorter text, and one word more per row, which ASCII texts
// (128 rows at most) never exceed.
constexpr std::uint64_t row_words_always_allowed = std::uint64_t{1} << 15;

// All words of one block kernel: rows, the two flag rows and two words of cursor per row.
constexpr std::uint64_t block_words(std::uint64_t row_count, std::size_t len_scanned, std::size_t len_indexed) noexcept {
    const std::uint64_t blocks = words_for(len_indexed);
    return row_count * blocks + blocks + words_for(len_scanned) + 2 * row_count;
}

// Walks the scanned text's positions in order, stopping once a window lies past the indexed
// text: take(i, row, first, last) is called for each position i whose symbol has a row (below
// row_count), with its window [first, last] within the indexed text, and says whether i matched.
// Returns the number of matches.
template <class RowOf, class Take>
std::size_t walk_windows(std::size_t len_scanned, std::size_t len_indexed, std::size_t window, std::size_t row_count,
                         RowOf row_of, Take take) noexcept {
    std::size_t matches = 0;
    const std::size_t last_indexed = len_indexed - 1;
    for (std::size_t i = 0; i < len_scanned; ++i) {
        const std::size_t first = i > window ? i - window : 0;
        if (first > last_indexed) break;  // this window and all later ones lie past the indexed text
        const std::size_t row = row_of(i);
        if (row >= row_count) continue;
        // min(last_indexed, i + window), written so that i + window cannot wrap around.
        const std::size_t last = (window < last_indexed && i < last_indexed - window) ? i + window : last_indexed;
        matches += take(i, row, first, last) ? 1 : 0;
    }
    return matches;
}

// One step of the walk over bit rows: the rows of the indexed text's positions (`blocks` words
// each), the matched flags of the indexed and of the scanned text as bit rows, and each row's
// cursor (two words: the word k and its open positions). Shared by the rows of one pairwise call
// and by a batch's query indexed once.
struct RowCursors {
    const std::uint64_t* rows;
    std::size_t blocks;
    std::uint64_t* flags_indexed;
    std::uint64_t* flags_scanned;
    std::uint64_t* cursors;

    // Scanned position i, of symbol row `row`, takes the lowest unmatched position of that row in
    // [first, last], if any: as walk_windows' `take`.
    bool take(std::size_t i, std::size_t row, std::size_t first, std::size_t last) const noexcept {
        const std::size_t first_word = first / word_bits;
        const std::size_t last_word = last / word_bits;
        const std::uint64_t* const positions = rows + row * blocks;
        auto k = static_cast<std::size_t>(cursors[2 * row]);
        std::uint64_t open = cursors[2 * row + 1];
        // Words between the cursor and the window's start are over for good; no position of
        // word first_word has been matched yet, since matches happen only at the cursor.
        if (k < first_word) {
            k = first_word;
            open = positions[k];
        }
        if (k == first_word) open &= ~std::uint64_t{0} << (first % word_bits);
        while (open == 0 && k < last_word) open = positions[++k];
        std::uint64_t in_window = open;
        if (k == last_word) in_window &= ~std::uint64_t{0} >> (word_bits - 1 - last % word_bits);
        const std::uint64_t lowest = in_window & (~in_window + 1);
        cursors[2 * row] = k;
        cursors[2 * row + 1] = open ^ lowest;
        if (lowest == 0) return false;
        flags_indexed[k] |= lowest;
        flags_scanned[i / word_bits] |= bit_in_word(i);
        return true;
    }

    // Where every row's cursor starts: at word 0 with all of it open.
    void reset_cursor(std::size_t row) const noexcept {
        cursors[2 * row] = 0;
        cursors[2 * row + 1] = rows[row * blocks];
    }
};

// Pairs the k-th matched position of the scanned text with the k-th of the indexed one, as the
// matched flags of both give them, and counts the pairs (i, j) for which same(i, j) is false.
template <class Same>
std::size_t count_mismatched_flags(const std::uint64_t* flags_scanned, std::size_t blocks_scanned,
                                   const std::uint64_t* flags_indexed, Same same) noexcept {
    std::size_t mismatched = 0;
    std::size_t word_j = 0;
    std::uint64_t pending_j = flags_indexed[0];
    for (std::size_t word_i = 0; word_i < blocks_scanned; ++word_i) {
        for (std::uint64_t pending_i = flags_scanned[word_i]; pending_i != 0; pending_i &= pending_i - 1) {
            // Both rows hold as many set bits, so this stays within the indexed flags.
            while (pending_j == 0) pending_j = flags_indexed[++word_j];
            const std::size_t i = word_i * word_bits + static_cast<std::size_t>(std::countr_zero(pending_i));
            const std::size_t j = word_j * word_bits + static_cast<std::size_t>(std::countr_zero(pending_j));
            if (!same(i, j)) ++mismatched;
            pending_j &= pending_j - 1;
        }
    }
    return mismatched;
}

// The working words of one call, in one allocation: the rows of the indexed text's positions,
// the matched flags of the indexed and of the scanned text as bit rows, and each row's cursor.
class BlockRows {
public:
    BlockRows(std::size_t row_count, std::size_t len_scanned, std::size_t len_indexed)
        : row_count_(row_count),
          blocks_scanned_(words_for(len_scanned)),
          blocks_(words_for(len_indexed)),
          words_(static_cast<std::size_t>(block_words(row_count, len_scanned, len_indexed)), 0) {}

    BlockRows(const BlockRows&) = delete;
    BlockRows& operator=(const BlockRows&) = delete;

    // Position `position` of the indexed text holds the symbol of row `row` (below the row count).
    void mark(std::size_t row, std::size_t position) noexcept {
        words_[row * blocks_ + position / word_bits] |= bit_in_word(position);
    }

    // Matches the scanned text's positions in order, once every indexed position is marked.
    // row_of(i) is the row of scanned position i, or a number at or above the row count when its
    // symbol does not occur in the indexed text. Returns the number of matches.
    template <class RowOf>
    std::size_t match(std::size_t len_scanned, std::size_t len_indexed, std::size_t window, RowOf row_of) noexcept {
        // A local copy rather than members: the stores of a step could otherwise alias them.
        const RowCursors walk = cursors();
        for (std::size_t row = 0; row < row_count_; ++row) walk.reset_cursor(row);
        const auto take = [walk](std::size_t i, std::size_t row, std::size_t first, std::size_t last) noexcept {
            return walk.take(i, row, first, last);
        };
        return walk_windows(len_scanned, len_indexed, window, row_count_, row_of, take);
    }

    // As count_mismatched_flags, on the flags of the last match.
    template <class Same>
    std::size_t count_mismatched_ranks(Same same) const noexcept {
        const std::uint64_t* const flags_indexed = words_.data() + row_count_ * blocks_;
        return count_mismatched_flags(flags_indexed + blocks_, blocks_scanned_, flags_indexed, same);
    }

private:
    RowCursors cursors() noexcept {
        std::uint64_t* const flags_indexed = words_.data() + row_count_ * blocks_;
        std::uint64_t* const flags_scanned = flags_indexed + blocks_;
        return RowCursors{words_.data(), blocks_, flags_indexed, flags_scanned, flags_scanned + blocks_scanned_};
    }

    std::size_t row_count_;
    std::size_t blocks_scanned_;
    std::size_t blocks_;
    Vector<std::uint64_t> words_;
};

// The same matching for an indexed text with too many distinct symbols for bit rows: its
// positions grouped by row (each group in increasing order), and each row's cursor, the first
// of its positions that may still match. The positions before a cursor are matched or lie
// before every window to come, those after it are unmatched, so the lowest unmatched position
// of a row within a window is the first at or after the window's start from the cursor on.
// Working memory follows the indexed text alone: about three words of 32 bits per position and
// the matches in order; the walk costs O(len_scanned + len_indexed).
class OccurrenceRows {
public:
    // rows_indexed[j] is the row of indexed position j, below row_count.
    OccurrenceRows(std::span<const std::uint32_t> rows_indexed, std::size_t row_count)
        : row_count_(row_count),
          len_indexed_(rows_indexed.size()),
          table_(2 * row_count + 1 + rows_indexed.size(), 0),
          matched_scanned_(rows_indexed.size()),
          flags_indexed_(words_for(rows_indexed.size()), 0) {
        check(len_indexed_ <= std::numeric_limits<std::uint32_t>::max(), "indexed text too long for its positions");
        std::uint32_t* const starts = table_.data();
        for (const std::uint32_t row : rows_indexed) ++starts[row + 1];
        for (std::size_t row = 0; row < row_count; ++row) starts[row + 1] += starts[row];
        std::uint32_t* const cursors = starts + row_count + 1;
        std::uint32_t* const positions = cursors + row_count;
        // Each row's cursor first counts its positions in, then starts at its first one.
        std::copy_n(starts, row_count, cursors);
        for (std::size_t j = 0; j < len_indexed_; ++j) {
            positions[cursors[rows_indexed[j]]++] = static_cast<std::uint32_t>(j);
        }
        std::copy_n(starts, row_count, cursors);
    }

    OccurrenceRows(const OccurrenceRows&) = delete;
    OccurrenceRows& operator=(const OccurrenceRows&) = delete;

    // As BlockRows::match.
    template <class RowOf>
    std::size_t match(std::size_t len_scanned, std::size_t window, RowOf row_of) noexcept {
        const std::size_t row_count = row_count_;
        const std::uint32_t* const starts = table_.data();
        std::uint32_t* const cursors = table_.data() + row_count + 1;
        const std::uint32_t* const positions = cursors + row_count;
        std::uint64_t* const flags_indexed = flags_indexed_.data();
        std::size_t* const matched_scanned = matched_scanned_.data();
        std::size_t matches = 0;
        const auto take = [&](std::size_t i, std::size_t row, std::size_t first, std::size_t last) noexcept {
            std::uint32_t cursor = cursors[row];
            const std::uint32_t end = starts[row + 1];
            while (cursor < end && positions[cursor] < first) ++cursor;
            const bool found = cursor < end && positions[cursor] <= last;
            if (found) {
                const std::uint32_t j = positions[cursor++];
                flags_indexed[j / word_bits] |= bit_in_word(j);
                matched_scanned[matches++] = i;
            }
            cursors[row] = cursor;
            return found;
        };
        walk_windows(len_scanned, len_indexed_, window, row_count, row_of, take);
        matches_ = matches;
        return matches;
    }

    // As BlockRows::count_mismatched_ranks.
    template <class Same>
    std::size_t count_mismatched_ranks(Same same) const noexcept {
        const std::uint64_t* const flags_indexed = flags_indexed_.data();
        std::size_t mismatched = 0;
        std::size_t word_j = 0;
        std::uint64_t pending_j = flags_indexed[0];
        for (std::size_t k = 0; k < matches_; ++k) {
            // As many indexed positions are matched as scanned ones.
            while (pending_j == 0) pending_j = flags_indexed[++word_j];
            const std::size_t j = word_j * word_bits + static_cast<std::size_t>(std::countr_zero(pending_j));
            if (!same(matched_scanned_[k], j)) ++mismatched;
            pending_j &= pending_j - 1;
        }
        return mismatched;
    }

private:
    std::size_t row_count_;
    std::size_t len_indexed_;
    Vector<std::uint32_t> table_;  // each row's start (and the end of the last), cursors, positions
    Vector<std::size_t> matched_scanned_;  // the matched scanned positions in order
    Vector<std::uint64_t> flags_indexed_;
    std::size_t matches_ = 0;
};

// The texts of a pair in their block-kernel roles: the shorter indexed, the other scanned (text_2
// is indexed when both are as long).
struct BlockRoles {
    BlockRoles(std::string_view text_1, std::string_view text_2, std::size_t len_1, std::size_t len_2) noexcept {
        const bool index_first = len_1 < len_2;
        scanned = index_first ? text_2 : text_1;
        indexed = index_first ? text_1 : text_2;
        len_scanned = index_first ? len_2 : len_1;
        len_indexed = index_first ? len_1 : len_2;
    }

    std::string_view scanned;
    std::string_view indexed;
    std::size_t len_scanned;
    std::size_t len_indexed;
};

// Row numbers: the symbols of the indexed text get rows 0, 1, ... in the order of their first
// position there; a symbol it lacks has this number, above any row.
constexpr std::uint32_t no_row = 0xFFFF'FFFF;
// The state of a symbol of the indexed text that has no row yet.
constexpr std::uint32_t unnumbered = 0xFFFF'FFFE;

// Rows of the bytes of an indexed ASCII text.
class AsciiRows {
public:
    explicit AsciiRows(std::string_view indexed) noexcept {
        row_of_.fill(no_row);
        for (const char byte : indexed) {
            std::uint32_t& row = row_of_[static_cast<unsigned char>(byte)];
            if (row == no_row) row = static_cast<std::uint32_t>(count_++);
        }
    }

    std::size_t count() const noexcept { return count_; }

    // Precondition: the byte is ASCII.
    std::size_t row_of(char byte) const noexcept { return row_of_[static_cast<unsigned char>(byte)]; }

private:
    std::array<std::uint32_t, 128> row_of_;
    std::size_t count_ = 0;
};

// The states of the indexed text's code points, by sequence key (see sequence_key_at): unnumbered, then
// their row; no_row for the code points it lacks. ASCII code points keep theirs in a flat table,
// the others in a flat map of the indexed text's distinct keys, sorted. The state found last
// for each slot of a small hash table is remembered, so that the map is searched about once per
// distinct key and most look-ups take neither a search nor a branch that the data can
// mispredict.
class KeyStates {
public:
    // Working room for an indexed text of `length` code points: the low states, the keys (with one
    // spare entry: each key is written before it is known whether to keep it), the keys'
    // states and one state shared by all keys the text lacks.
    static std::size_t room_for(std::size_t length) noexcept { return low_count + 2 * (length + 1); }

    // Learns the keys of the indexed text; look-ups follow for the `looked_up` keys of both
    // texts. `room` holds room_for(indexed_keys.size()) entries and outlives this object.
    KeyStates(std::span<const std::uint32_t> indexed_keys, std::span<std::uint32_t> room, std::size_t looked_up)
        : table_(room), high_states_(keys + indexed_keys.size() + 1), slot_shift_(slot_shift_for(looked_up)) {
        std::fill_n(table_.begin(), low_count, no_row);
        // The key last seen in each slot drops most repeats before the sort.
        std::array<std::uint32_t, most_slots> seen;
        std::fill_n(seen.begin(), slot_count(), 0);  // 0: the key of no non-ASCII code point
        std::size_t kept = 0;
        for (const std::uint32_t key : indexed_keys) {
            table_[keys + kept] = key;
            kept += first_sight(seen[hash_slot(key)], key);
            std::uint32_t& low = table_[key % low_count];
            low = key < low_count ? unnumbered : low;
        }

        const auto keys_begin = table_.begin() + keys;
        const auto keys_end = keys_begin + static_cast<std::ptrdiff_t>(kept);
        std::sort(keys_begin, keys_end);
        key_count_ = static_cast<std::size_t>(std::unique(keys_begin, keys_end) - keys_begin);
        std::fill_n(table_.begin() + static_cast<std::ptrdiff_t>(high_states_), key_count_, unnumbered);
        table_[high_states_ + key_count_] = no_row;
        // An empty slot reads as key 0 at offset 0, which is where its state is.
        std::fill_n(remembered_.begin(), slot_count(), 0);
    }

    // The state of a key. Precondition: a state no_row is never changed.
    std::uint32_t& state(std::uint32_t key) noexcept {
        std::uint64_t& remembered = remembered_[hash_slot(key)];
        if (remembered >> 32 != key) [[unlikely]] {
            remembered = std::uint64_t{key} << 32 | offset_of(key);
        }
        return table_[static_cast<std::uint32_t>(remembered)];
    }

private:
    static constexpr std::size_t low_count = 128;
    static constexpr std::size_t keys = low_count;  // offset of the keys in table_
    static constexpr std::size_t most_slot_bits = 9;
    static constexpr std::size_t most_slots = std::size_t{1} << most_slot_bits;

    // Slots for about twice the distinct keys among `length` ones, 16 to 512 of them:
    // clearing them is part of the cost of short texts. The shift that leaves that many.
    static unsigned slot_shift_for(std::size_t length) noexcept {
        const auto bits = std::clamp<std::size_t>(static_cast<std::size_t>(std::bit_width(length)) + 1, 4, most_slot_bits);
        return static_cast<unsigned>(32 - bits);
    }

    std::size_t slot_count() const noexcept { return std::size_t{1} << (32 - slot_shift_); }

    std::size_t hash_slot(std::uint32_t key) const noexcept {
        return detail::slot_of(key, slot_shift_);
    }

    // 1 when a non-ASCII key differs from `slot`, the one last seen in its slot,
    // which it then replaces; else 0. Computed without branches: the data would mispredict them.
    static std::size_t first_sight(std::uint32_t& slot, std::uint32_t key) noexcept {
        const std::uint32_t fresh =
            static_cast<std::uint32_t>(key >= low_count) & static_cast<std::uint32_t>(slot != key);
        slot ^= (slot ^ key) & (0u - fresh);
        return fresh;
    }

    // Offset in table_ of a key's state.
    std::uint32_t offset_of(std::uint32_t key) const noexcept {
        if (key < low_count) return key;
        const auto absent = static_cast<std::uint32_t>(high_states_ + key_count_);
        if (key_count_ == 0) return absent;
        const std::uint32_t* const first = table_.data() + keys;
        const std::size_t index = lower_bound_index(first, key_count_, key);
        if (index == key_count_ || first[index] != key) return absent;
        return static_cast<std::uint32_t>(high_states_ + index);
    }

    std::span<std::uint32_t> table_;
    std::size_t high_states_;  // offset of the keys' states in table_
    std::size_t key_count_ = 0;
    unsigned slot_shift_;
    std::array<std::uint64_t, most_slots> remembered_;  // key << 32 | offset of its state
};

}  // namespace

// Computed in 64 bits, so that nothing wraps around on 32-bit targets; besides the budget, all the
// kernel's words must be within what can be allocated at all.
bool jaro_block_rows_fit(std::size_t row_count, std::size_t len_1, std::size_t len_2) noexcept {
    const std::size_t len_indexed = std::min(len_1, len_2);
    const std::size_t len_scanned = std::max(len_1, len_2);
    const std::uint64_t row_words = std::uint64_t{row_count} * words_for(len_indexed);
    const std::uint64_t allowed = std::max(row_words_always_allowed, 2 * (std::uint64_t{len_indexed} + word_bits));
    const std::uint64_t most_words =
        static_cast<std::uint64_t>(std::numeric_limits<std::ptrdiff_t>::max()) / sizeof(std::uint64_t);
    return row_words <= allowed && block_words(row_count, len_scanned, len_indexed) <= most_words;
}

namespace jaro_kernel {

std::optional<double> score_blocks_ascii(std::string_view text_1, std::string_view text_2, double prefix_scale) {
    const BlockRoles roles(text_1, text_2, text_1.size(), text_2.size());
    const AsciiRows symbols(roles.indexed);
    if (!jaro_block_rows_fit(symbols.count(), text_1.size(), text_2.size())) return std::nullopt;

    BlockRows rows(symbols.count(), roles.len_scanned, roles.len_indexed);
    const char* const indexed = roles.indexed.data();
    const char* const scanned = roles.scanned.data();
    for (std::size_t j = 0; j < roles.len_indexed; ++j) rows.mark(symbols.row_of(indexed[j]), j);
    const std::size_t matches = rows.match(roles.len_scanned, roles.len_indexed,
                                           match_window(text_1.size(), text_2.size()),
                                           [&symbols, scanned](std::size_t i) { return symbols.row_of(scanned[i]); });
    if (matches == 0) return 0.0;

    const std::size_t mismatched = rows.count_mismatched_ranks(
        [scanned, indexed](std::size_t i, std::size_t j) { return scanned[i] == indexed[j]; });
    const std::size_t prefix = jaro_kernel::common_prefix_bytes<false>(text_1, text_2);
    return jaro_winkler_score(matches, mismatched, text_1.size(), text_2.size(), prefix, prefix_scale);
}

namespace {

// The block kernel over the keys (sequence keys, or code points) of two texts of len_1 and len_2
// code points, which read_keys(index_first, indexed, scanned) writes: those of the indexed text
// (the first one when index_first) and those of the scanned one.
template <class ReadKeys>
double score_blocks_of_keys(std::size_t len_1, std::size_t len_2, double prefix_scale, ReadKeys read_keys) {
    const bool index_first = len_1 < len_2;  // as BlockRoles chooses
    const std::size_t len_scanned = index_first ? len_2 : len_1;
    const std::size_t len_indexed = index_first ? len_1 : len_2;
    // The texts are in memory, so a few times the shorter length and the longer one add up
    // without wrapping around unless the shorter is a quarter of the address space.
    const std::size_t room = KeyStates::room_for(len_indexed);
    check(len_indexed < std::numeric_limits<std::size_t>::max() / 4 &&
              len_scanned <= std::numeric_limits<std::size_t>::max() - room - len_indexed,
          "text lengths overflow");
    // Each position's key, then its row. Equal rows of two matched positions mean equal code
    // points.
    Vector<std::uint32_t> words(len_scanned + len_indexed + room);
    const std::span<std::uint32_t> rows_scanned(words.data(), len_scanned);
    const std::span<std::uint32_t> rows_indexed(words.data() + len_scanned, len_indexed);
    read_keys(index_first, rows_indexed, rows_scanned);
    KeyStates states(rows_indexed, std::span<std::uint32_t>(words.data() + len_scanned + len_indexed, room),
                        len_scanned + len_indexed);

    const std::size_t prefix_limit = std::min({len_1, len_2, std::size_t{4}});
    std::array<std::uint32_t, 4> indexed_head{};
    std::copy_n(rows_indexed.begin(), prefix_limit, indexed_head.begin());
    std::size_t row_count = 0;
    for (std::uint32_t& key : rows_indexed) {
        std::uint32_t& state = states.state(key);
        if (state == unnumbered) state = static_cast<std::uint32_t>(row_count++);
        key = state;
    }

    std::array<std::uint32_t, 4> scanned_head{};
    std::copy_n(rows_scanned.begin(), prefix_limit, scanned_head.begin());
    for (std::uint32_t& key : rows_scanned) key = states.state(key);
    std::size_t prefix = 0;
    while (prefix < prefix_limit && scanned_head[prefix] == indexed_head[prefix]) ++prefix;

    const std::uint32_t* const by_scanned = rows_scanned.data();
    const std::uint32_t* const by_indexed = rows_indexed.data();
    const auto row_of = [by_scanned](std::size_t i) { return std::size_t{by_scanned[i]}; };
    const auto same = [by_scanned, by_indexed](std::size_t i, std::size_t j) { return by_scanned[i] == by_indexed[j]; };
    const std::size_t window = match_window(len_1, len_2);
    std::size_t matches = 0;
    std::size_t mismatched = 0;
    if (jaro_block_rows_fit(row_count, len_1, len_2)) {
        BlockRows rows(row_count, len_scanned, len_indexed);
        for (std::size_t j = 0; j < len_indexed; ++j) rows.mark(rows_indexed[j], j);
        matches = rows.match(len_scanned, len_indexed, window, row_of);
        if (matches != 0) mismatched = rows.count_mismatched_ranks(same);
    } else {
        OccurrenceRows rows(rows_indexed, row_count);
        matches = rows.match(len_scanned, window, row_of);
        if (matches != 0) mismatched = rows.count_mismatched_ranks(same);
    }
    if (matches == 0) return 0.0;
    return jaro_winkler_score(matches, mismatched, len_1, len_2, prefix, prefix_scale);
}

}  // namespace

double score_blocks_code_points(std::string_view text_1, std::string_view text_2, std::size_t len_1,
                                std::size_t len_2, double prefix_scale) {
    return score_blocks_of_keys(len_1, len_2, prefix_scale, [&](bool index_first, auto indexed, auto scanned) {
        read_sequence_keys(index_first ? text_1 : text_2, indexed);
        read_sequence_keys(index_first ? text_2 : text_1, scanned);
    });
}

double score_blocks_code_points(std::span<const char32_t> code_points_1, std::span<const char32_t> code_points_2,
                                double prefix_scale) {
    const auto as_keys = [](std::span<const char32_t> code_points, std::span<std::uint32_t> keys) {
        std::ranges::copy(code_points, keys.begin());
    };
    return score_blocks_of_keys(code_points_1.size(), code_points_2.size(), prefix_scale,
                                [&](bool index_first, auto indexed, auto scanned) {
                                    as_keys(index_first ? code_points_1 : code_points_2, indexed);
                                    as_keys(index_first ? code_points_2 : code_points_1, scanned);
                                });
}

std::optional<BlockQuery> BlockQuery::prepare(std::string_view query) {
    BlockQuery prepared;
    prepared.length_ = count_code_points(query);
    prepared.blocks_ = words_for(prepared.length_);
    Vector<std::uint32_t>& rows_indexed = prepared.rows_indexed_;
    rows_indexed.resize(prepared.length_);
    read_sequence_keys(query, rows_indexed);
    std::copy_n(rows_indexed.begin(), std::min(prepared.length_, prepared.head_.size()), prepared.head_.begin());

    // Slots for at least twice as many keys as the query holds, so that probes stay short.
    constexpr std::size_t code_point_count = 0x110000;
    const auto slot_bits = static_cast<unsigned>(std::bit_width(std::min(prepared.length_, code_point_count))) + 1;
    prepared.rows_by_key_ = detail::KeyMap<std::uint32_t>(slot_bits, no_row);
    prepared.ascii_rows_.fill(no_row);
    std::size_t row_count = 0;
    for (std::uint32_t& key : rows_indexed) {
        std::uint32_t& row = key < prepared.ascii_rows_.size() ? prepared.ascii_rows_[key] : prepared.rows_by_key_.entry(key);
        if (row == no_row) row = static_cast<std::uint32_t>(row_count++);
        key = row;
    }
    if (!jaro_block_rows_fit(row_count, prepared.length_, prepared.length_)) return std::nullopt;

    prepared.row_count_ = row_count;
    prepared.rows_.assign(row_count * prepared.blocks_, 0);
    for (std::size_t j = 0; j < prepared.length_; ++j) {
        prepared.rows_[rows_indexed[j] * prepared.blocks_ + j / word_bits] |= bit_in_word(j);
    }
    return prepared;
}

std::size_t BlockQuery::row_of(std::uint32_t key) const noexcept {
    if (key < ascii_rows_.size()) return ascii_rows_[key];
    return rows_by_key_.lookup(key);
}

BlockQuery::Scratch BlockQuery::make_scratch() const {
    Scratch scratch;
    scratch.cursors.resize(2 * row_count_);
    const RowCursors walk{rows_.data(), blocks_, nullptr, nullptr, scratch.cursors.data()};
    for (std::size_t row = 0; row < row_count_; ++row) walk.reset_cursor(row);
    return scratch;
}

double BlockQuery::similarity(std::string_view candidate, double prefix_scale, Scratch& scratch) const {
    const std::size_t length = count_code_points(candidate);
    Vector<std::uint32_t>& rows_scanned = scratch.rows_scanned;
    if (rows_scanned.size() < length) rows_scanned.resize(length);
    const std::span<std::uint32_t> scanned(rows_scanned.data(), length);
    read_sequence_keys(candidate, scanned);

    const std::size_t prefix_limit = std::min({length_, length, std::size_t{4}});
    std::size_t prefix = 0;
    while (prefix < prefix_limit && scanned[prefix] == head_[prefix]) ++prefix;
    for (std::uint32_t& key : scanned) key = static_cast<std::uint32_t>(row_of(key));

    const std::size_t blocks_scanned = words_for(length);
    if (scratch.flags.size() < blocks_ + blocks_scanned) scratch.flags.resize(blocks_ + blocks_scanned);
    std::fill_n(scratch.flags.begin(), blocks_ + blocks_scanned, 0);
    const RowCursors walk{rows_.data(), blocks_, scratch.flags.data(), scratch.flags.data() + blocks_,
                          scratch.cursors.data()};
    const std::uint32_t* const by_scanned = scanned.data();
    const auto row_at = [by_scanned](std::size_t i) { return std::size_t{by_scanned[i]}; };
    const auto take = [walk](std::size_t i, std::size_t row, std::size_t first, std::size_t last) noexcept {
        return walk.take(i, row, first, last);
    };
    const std::size_t matches = walk_windows(length, length_, match_window(length_, length), row_count_, row_at, take);
    std::size_t mismatched = 0;
    if (matches != 0) {
        const std::uint32_t* const by_indexed = rows_indexed_.data();
        mismatched = count_mismatched_flags(walk.flags_scanned, blocks_scanned, walk.flags_indexed,
                                            [by_scanned, by_indexed](std::size_t i, std::size_t j) {
                                                return by_scanned[i] == by_indexed[j];
                                            });
    }
    // Only the rows of the candidate's symbols can have moved their cursors.
    for (const std::uint32_t row : scanned) {
        if (row < row_count_) walk.reset_cursor(row);
    }
    if (matches == 0) return 0.0;
    return jaro_winkler_score(matches, mismatched, length_, length, prefix, prefix_scale);
}

}  // namespace jaro_kernel

}  // namespace quillmatch_core
