#include "selection/query_lanes_matrix.hpp"

#include <algorithm>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <limits>
#include <optional>

#include "lanes/lanes.hpp"
#include "lanes/query_lanes.hpp"
#include "selection/matrix.hpp"
#include "selection/workers.hpp"
#include "text/lowercase.hpp"
#include "text/symbols.hpp"
#include "text/utf8.hpp"

namespace quillmatch_core::selection {

namespace {

namespace lanes = ::quillmatch_core::detail;

using lanes::LaneText;

// The symbol of every non-ASCII code point that no query taken holds; the queries' own ones
// follow it, up to 0xFF. ASCII code points are their own symbols.
constexpr unsigned absent_symbol = 0x80;
constexpr std::size_t most_non_ascii = 0xFF - absent_symbol;
constexpr std::size_t most_query_length = 64;
// Longer candidates are left to the rows' own path, so that every lane distance fits 32 bits.
// ASCII candidates of up to this many bytes are copied into the stream, so that a candidate
// costs the matrix at most 64 bytes with its LaneText.
constexpr std::size_t most_copied_length = 48;
constexpr std::size_t most_candidate_length = std::numeric_limits<std::uint32_t>::max() - most_query_length;

// The queries the lanes take, as symbols, and the table of their non-ASCII code points.
class QuerySymbols {
public:
    QuerySymbols(std::span<const std::string_view> queries, bool fold) {
        for (std::size_t row = 0; row < queries.size(); ++row) {
            const Vector<char32_t> code_points =
                collect_code_points(fold ? to_lowercase(queries[row]) : String(queries[row]));
            if (!take(code_points)) {
                left_.push_back(row);
                continue;
            }
            taken_.push_back(Query{row, symbols_.size(), code_points.size()});
            for (const char32_t code_point : code_points) symbols_.push_back(symbol_of_listed(code_point));
        }
        table_.emplace(std::span<const char32_t>(non_ascii_));
    }

    struct Query {
        std::size_t row;
        std::size_t offset;  // into symbols()
        std::size_t length;
    };

    std::span<const Query> taken() const noexcept { return taken_; }
    Vector<std::size_t> take_left() && { return std::move(left_); }
    const unsigned char* symbols(const Query& query) const noexcept { return symbols_.data() + query.offset; }

    // The symbol of any code point (the table holds the queries' non-ASCII ones in list order).
    unsigned char symbol(char32_t code_point) const noexcept {
        if (code_point < 0x80) return static_cast<unsigned char>(code_point);
        return static_cast<unsigned char>(absent_symbol + table_->symbol(code_point));
    }

private:
    // Whether a query of these code points fits the lanes, its non-ASCII code points listed if so.
    bool take(const Vector<char32_t>& code_points) {
        if (code_points.empty() || code_points.size() > most_query_length) return false;
        const std::size_t listed = non_ascii_.size();
        for (const char32_t code_point : code_points) {
            if (code_point < 0x80 || std::ranges::find(non_ascii_, code_point) != non_ascii_.end()) continue;
            if (non_ascii_.size() == most_non_ascii) {
                non_ascii_.resize(listed);
                return false;
            }
            non_ascii_.push_back(code_point);
        }
        return true;
    }

    unsigned char symbol_of_listed(char32_t code_point) const noexcept {
        if (code_point < 0x80) return static_cast<unsigned char>(code_point);
        const auto found = std::ranges::find(non_ascii_, code_point);
        return static_cast<unsigned char>(absent_symbol + 1 + (found - non_ascii_.begin()));
    }

    Vector<Query> taken_;
    Vector<std::size_t> left_;
    Vector<unsigned char> symbols_;
    Vector<char32_t> non_ascii_;
    std::optional<lanes::CodePointTable> table_;
};

// Every candidate as the lanes read it, one after the other in one buffer, so that the lanes read
// them as one stream rather than from objects all over the heap: ASCII ones as their bytes
// (folded through the table; the longer ones read in place, where the stream gains little), the
// others written as symbols, folded first where the matrix folds.
class LaneCandidates {
public:
    // Null when some candidate is too long for the lanes.
    static std::optional<LaneCandidates> make(std::span<const std::string_view> candidates, CandidateUnits units,
                                              bool fold, const QuerySymbols& symbols) {
        LaneCandidates made;
        made.texts_.resize(candidates.size());
        Vector<std::size_t> written;  // (candidate, offset) pairs
        String folded;
        const auto symbol_of = [&symbols](char32_t code_point) { return symbols.symbol(code_point); };
        for (std::size_t i = 0; i < candidates.size(); ++i) {
            const std::string_view candidate = candidates[i];
            const CodeUnits* const candidate_units = units.empty() || units[i].width == 0 ? nullptr : &units[i];
            if (candidate.size() > most_candidate_length) return std::nullopt;
            const std::size_t at = made.symbols_.size();
            std::size_t length = 0;
            if (candidate_units == nullptr && is_ascii(candidate)) {
                const auto* const bytes = reinterpret_cast<const unsigned char*>(candidate.data());
                if (candidate.size() > most_copied_length) {
                    made.texts_[i] = LaneText{bytes, candidate.size()};
                    continue;
                }
                length = candidate.size();
                made.symbols_.insert(made.symbols_.end(), bytes, bytes + length);
            } else if (candidate_units != nullptr && !fold) {
                length = candidate_units->length;
                made.symbols_.resize(at + length);
                unsigned char* const out = made.symbols_.data() + at;
                if (candidate_units->width == 1) {
                    lanes::write_unit_symbols<std::uint8_t>(candidate_units->units, length, out, symbol_of);
                } else if (candidate_units->width == 2) {
                    lanes::write_unit_symbols<std::uint16_t>(candidate_units->units, length, out, symbol_of);
                } else {
                    lanes::write_unit_symbols<std::uint32_t>(candidate_units->units, length, out, symbol_of);
                }
            } else {
                std::string_view text = candidate;
                if (fold) {
                    lowercase_into(candidate, folded);
                    text = folded;
                }
                if (text.size() > most_candidate_length) return std::nullopt;
                made.symbols_.resize(at + text.size() + 8);
                length = write_mapped_code_points(text, made.symbols_.data() + at, symbol_of);
                made.symbols_.resize(at + length);
            }
            made.texts_[i] = LaneText{nullptr, length};
            written.push_back(i);
            written.push_back(at);
        }
        // The symbols have their places now that the room no longer grows.
        for (std::size_t k = 0; k < written.size(); k += 2) made.texts_[written[k]].text = made.symbols_.data() + written[k + 1];
        return made;
    }

    std::span<const LaneText> texts() const noexcept { return texts_; }

private:
    Buffer<LaneText> texts_;
    Buffer<unsigned char> symbols_;
};

// A group of queries of one lane width, in lane order.
struct QueryGroup {
    std::size_t width;  // index into query_lane_bits
    std::size_t first;  // into the taken queries, sorted
    std::size_t count;
};

struct alignas(64) TableBlock {
    unsigned char bytes[64];
};

// The masks and positions of one group, in lanes of T, and its rows.
template <class T>
void build_group_table(const QuerySymbols& symbols, std::span<const QuerySymbols::Query> group, std::size_t lanes,
                       bool fold, unsigned char* table, unsigned char* positions_room) {
    T* const masks = reinterpret_cast<T*>(table);
    std::fill_n(masks, 256 * lanes, T{0});
    T* const positions = reinterpret_cast<T*>(positions_room);
    std::fill_n(positions, lanes, T{0});
    for (std::size_t k = 0; k < group.size(); ++k) {
        const unsigned char* const query = symbols.symbols(group[k]);
        for (std::size_t at = 0; at < group[k].length; ++at) masks[query[at] * lanes + k] |= static_cast<T>(T{1} << at);
        positions[k] = static_cast<T>(low_bits(group[k].length));
    }
    // An ASCII capital reads the masks of its small letter: the queries are folded, the candidates
    // read in place.
    if (fold) {
        for (unsigned byte = 'A'; byte <= 'Z'; ++byte) std::copy_n(masks + (byte + 32) * lanes, lanes, masks + byte * lanes);
    }
}

void build_group_table(std::size_t lane_bytes, const QuerySymbols& symbols,
                       std::span<const QuerySymbols::Query> group, std::size_t lanes, bool fold, unsigned char* table,
                       unsigned char* positions) {
    if (lane_bytes == 2) return build_group_table<std::uint16_t>(symbols, group, lanes, fold, table, positions);
    if (lane_bytes == 4) return build_group_table<std::uint32_t>(symbols, group, lanes, fold, table, positions);
    build_group_table<std::uint64_t>(symbols, group, lanes, fold, table, positions);
}

// Candidates a task scores at least: fewer would rebuild the group's table too often.
constexpr std::size_t least_block = 2048;
// Candidates a block holds at most, so that their texts stay in the cache for every group.
constexpr std::size_t cached_block = 4096;

// The taken queries sorted by length, cut into groups of one lane width (and of one half length,
// lengths 2j and 2j + 1, where `same_half`), so that a group holds queries of similar lengths.
Vector<QueryGroup> group_queries(Vector<QuerySymbols::Query>& taken, const lanes::QueryLaneKernels& kernels,
                                 bool same_half) {
    std::ranges::stable_sort(taken, {}, &QuerySymbols::Query::length);
    Vector<QueryGroup> groups;
    for (std::size_t at = 0; at < taken.size();) {
        const std::size_t width = lanes::query_lane_width_for(taken[at].length);
        std::size_t end = at;
        while (end < taken.size() && end - at < kernels.lanes[width] &&
               lanes::query_lane_width_for(taken[end].length) == width &&
               (!same_half || taken[end].length / 2 == taken[at].length / 2)) {
            ++end;
        }
        groups.push_back(QueryGroup{width, at, end - at});
        at = end;
    }
    return groups;
}

// How the candidates are cut into blocks that every group steps through in turn.
struct BlockPlan {
    std::size_t threads;
    std::size_t block;
    std::size_t tasks;
};

BlockPlan plan_blocks(std::size_t queries, std::size_t groups, std::size_t columns, std::size_t workers) {
    if (groups == 0) return BlockPlan{1, columns, 0};
    const std::size_t threads = threads_for(saturating_product(queries, columns), workers);
    // Blocks of candidates few enough to stay in the cache while every group steps through them,
    // and enough of them that every thread stays busy.
    const std::size_t wanted_tasks = threads * tasks_per_thread;
    std::size_t blocks = (columns + cached_block - 1) / cached_block;
    if (blocks * groups < wanted_tasks) {
        blocks = std::max<std::size_t>(1, std::min((wanted_tasks + groups - 1) / groups, columns / least_block));
    }
    const std::size_t block = (columns + blocks - 1) / blocks;
    return BlockPlan{threads, block, groups * blocks};
}

std::size_t widest_group_bytes(const lanes::QueryLaneKernels& kernels) noexcept {
    std::size_t widest = 0;
    for (std::size_t width = 0; width < lanes::query_lane_widths; ++width) {
        widest = std::max(widest, kernels.lanes[width] * kernels.lane_bytes[width]);
    }
    return widest;
}

// The terms of the Jaro similarity that depend on the counts alone (lanes::JaroTerms): those of
// the swaps once for the call, the length tables for each query length, two at a time (a group's
// queries have lengths of one pair 2j, 2j + 1, each kept in the slot of its parity).
class JaroTermTables {
public:
    explicit JaroTermTables(double prefix_scale)
        : unswapped_(lanes::jaro_table_row * lanes::jaro_swaps_row, 0.0) {
        for (std::size_t m = 1; m < lanes::jaro_table_row; ++m) {
            for (std::size_t swaps = 0; swaps <= m / 2; ++swaps) {
                unswapped_[m * lanes::jaro_swaps_row + swaps] =
                    static_cast<double>(m - swaps) / static_cast<double>(m);
            }
        }
        terms_.unswapped_terms = unswapped_.data();
        for (std::size_t n = 0; n < 5; ++n) terms_.scaled_prefixes[n] = prefix_scale * static_cast<double>(n);
        for (Buffer<double>& table : length_) table.assign(lanes::jaro_table_row * lanes::jaro_table_row, 0.0);
    }

    const lanes::JaroTerms& terms() const noexcept { return terms_; }

    // The length table of queries of `query_len` code points.
    const double* length_terms(std::size_t query_len) {
        const std::size_t slot = query_len % 2;
        Buffer<double>& table = length_[slot];
        if (query_len == query_lens_[slot]) return table.data();
        query_lens_[slot] = query_len;
        for (std::size_t length = 1; length < lanes::jaro_table_row; ++length) {
            double* const row = table.data() + length * lanes::jaro_table_row;
            std::fill_n(row, lanes::jaro_table_row, 0.0);
            for (std::size_t m = 1; m <= std::min(query_len, length); ++m) {
                const double matches = static_cast<double>(m);
                row[m] = matches / static_cast<double>(query_len) + matches / static_cast<double>(length);
            }
        }
        return table.data();
    }

private:
    Buffer<double> unswapped_;
    Buffer<double> length_[2];
    std::size_t query_lens_[2] = {0, 0};
    lanes::JaroTerms terms_{};
};

Vector<std::size_t> every_row(std::size_t rows) {
    Vector<std::size_t> all(rows);
    for (std::size_t row = 0; row < rows; ++row) all[row] = row;
    return all;
}

// What a thread of a Jaro-Winkler fill keeps from task to task: the term tables and the lanes'
// rows, query lengths and length terms.
struct JaroRowsRoom {
    explicit JaroRowsRoom(double prefix_scale) : term_tables(prefix_scale) {}

    JaroTermTables term_tables;
    Vector<double*> rows;
    Vector<std::size_t> query_lens;
    Vector<const double*> length_terms;
};

// One task of a fill: a group of queries, its table built, and the candidates [begin, end).
struct GroupTask {
    const QueryGroup& group;
    std::span<const QuerySymbols::Query> members;
    std::size_t lanes;
    const unsigned char* masks;
    const unsigned char* positions;
    std::size_t begin;
    std::size_t end;
};

// The taken queries in groups (of one half length too, with `same_half_length`) and the columns
// in blocks, one task per group and block, run on the threads of the plan: each thread builds a
// group's table in room of its own and hands the task to score(task, room), `room` being what
// make_room() made for that thread (the measure's own room for its rows).
template <class MakeRoom, class Score>
void run_group_tasks(const QuerySymbols& symbols, const lanes::QueryLaneKernels& kernels, bool same_half_length,
                     bool fold, std::size_t columns, std::size_t workers, MakeRoom make_room, Score score) {
    Vector<QuerySymbols::Query> taken(symbols.taken().begin(), symbols.taken().end());
    const Vector<QueryGroup> groups = group_queries(taken, kernels, same_half_length);
    const BlockPlan plan = plan_blocks(taken.size(), groups.size(), columns, workers);
    std::atomic<std::size_t> next_task{0};
    run_on_threads(plan.threads, [&](std::size_t) {
        const std::size_t widest = widest_group_bytes(kernels);
        Buffer<TableBlock> table((256 + 1) * widest / sizeof(TableBlock) + 1);
        unsigned char* const masks = table.front().bytes;
        unsigned char* const positions = masks + 256 * widest;
        auto room = make_room();
        for (std::size_t task = next_task.fetch_add(1, std::memory_order_relaxed); task < plan.tasks;
             task = next_task.fetch_add(1, std::memory_order_relaxed)) {
            // Block by block, so that the groups taken one after the other share their candidates.
            const QueryGroup& group = groups[task % groups.size()];
            const std::size_t begin = (task / groups.size()) * plan.block;
            const std::size_t end = std::min(columns, begin + plan.block);
            if (begin >= end) continue;
            const std::size_t lanes = kernels.lanes[group.width];
            const std::span<const QuerySymbols::Query> members(taken.data() + group.first, group.count);
            build_group_table(kernels.lane_bytes[group.width], symbols, members, lanes, fold, masks, positions);
            score(GroupTask{group, members, lanes, masks, positions, begin, end}, room);
        }
    });
}

}  // namespace

Vector<std::size_t> fill_rows_in_query_lanes(LaneDistance measure, std::span<const std::string_view> queries,
                                             std::span<const std::string_view> candidates, CandidateUnits units,
                                             bool fold, std::uint32_t cap, std::size_t workers,
                                             std::span<std::uint32_t> out) {
    return fill_rows_in_query_lanes(measure, queries, candidates, units, fold, cap, workers, out,
                                    lanes::active_lane_variant());
}

Vector<std::size_t> fill_rows_in_query_lanes(LaneDistance measure, std::span<const std::string_view> queries,
                                             std::span<const std::string_view> candidates, CandidateUnits units,
                                             bool fold, std::uint32_t cap, std::size_t workers,
                                             std::span<std::uint32_t> out, lanes::LaneVariant variant) {
    QuerySymbols symbols(queries, fold);
    const std::optional<LaneCandidates> lane_candidates = LaneCandidates::make(candidates, units, fold, symbols);
    if (!lane_candidates) return every_row(queries.size());
    const lanes::QueryLaneKernels kernels = lanes::query_lane_kernels(variant);
    const lanes::QueryLanesKernel* const measure_kernels =
        measure == LaneDistance::levenshtein ? kernels.levenshtein : kernels.damerau;

    const std::size_t columns = candidates.size();
    const std::span<const LaneText> texts = lane_candidates->texts();
    run_group_tasks(
        symbols, kernels, false, fold, columns, workers, [] { return Vector<std::uint32_t*>(); },
        [&](const GroupTask& task, Vector<std::uint32_t*>& rows) {
            rows.assign(task.lanes, nullptr);
            for (std::size_t k = 0; k < task.members.size(); ++k) {
                rows[k] = out.data() + task.members[k].row * columns;
            }
            const lanes::QueryLaneGroup lane_group{task.masks, task.positions, rows.data(), cap};
            measure_kernels[task.group.width](lane_group, texts.data() + task.begin, task.end - task.begin,
                                              task.begin);
        });
    return std::move(symbols).take_left();
}

Vector<std::size_t> fill_jaro_rows_in_query_lanes(std::span<const std::string_view> queries,
                                                  std::span<const std::string_view> candidates,
                                                  CandidateUnits units, const JaroLaneRequest& request,
                                                  std::size_t workers, std::span<double> out) {
    return fill_jaro_rows_in_query_lanes(queries, candidates, units, request, workers, out,
                                         lanes::active_lane_variant());
}

Vector<std::size_t> fill_jaro_rows_in_query_lanes(std::span<const std::string_view> queries,
                                                  std::span<const std::string_view> candidates,
                                                  CandidateUnits units, const JaroLaneRequest& request,
                                                  std::size_t workers, std::span<double> out,
                                                  lanes::LaneVariant variant) {
    QuerySymbols symbols(queries, request.fold);
    const std::optional<LaneCandidates> lane_candidates =
        LaneCandidates::make(candidates, units, request.fold, symbols);
    if (!lane_candidates) return every_row(queries.size());
    const lanes::QueryLaneKernels kernels = lanes::query_lane_kernels(variant);

    // A group shares one half query length, which with the candidate's fixes every lane's window.
    const std::size_t columns = candidates.size();
    const std::span<const LaneText> texts = lane_candidates->texts();
    const auto make_room = [&request] { return JaroRowsRoom(request.prefix_scale); };
    run_group_tasks(symbols, kernels, true, request.fold, columns, workers, make_room,
                    [&](const GroupTask& task, JaroRowsRoom& room) {
                        const std::size_t first_len = task.members.front().length;
                        room.rows.assign(task.lanes, nullptr);
                        room.query_lens.assign(task.lanes, first_len);
                        room.length_terms.assign(task.lanes, room.term_tables.length_terms(first_len));
                        for (std::size_t k = 0; k < task.members.size(); ++k) {
                            room.rows[k] = out.data() + task.members[k].row * columns;
                            room.query_lens[k] = task.members[k].length;
                            room.length_terms[k] = room.term_tables.length_terms(task.members[k].length);
                        }
                        const lanes::JaroQueryLaneGroup lane_group{task.masks,
                                                                   room.rows.data(),
                                                                   first_len,
                                                                   room.query_lens.data(),
                                                                   room.length_terms.data(),
                                                                   &room.term_tables.terms(),
                                                                   request.cutoff.has_value(),
                                                                   request.cutoff.value_or(0.0)};
                        kernels.jaro[task.group.width](lane_group, texts.data() + task.begin,
                                                       task.end - task.begin, task.begin);
                    });
    return std::move(symbols).take_left();
}

}  // namespace quillmatch_core::selection
