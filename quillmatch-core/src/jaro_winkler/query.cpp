// The batch of the Jaro-Winkler similarity: the matching of short ASCII candidates against a
// short ASCII query in SIMD lanes, a short non-ASCII query prepared once, and the pairwise
// similarity for every other candidate.
#include <algorithm>
#include <array>
#include <bit>
#include <cstdint>
#include <optional>

#include "bits.hpp"
#include "text/symbols.hpp"
#include "lanes/lanes.hpp"
#include "jaro_winkler/kernel.hpp"
#include "lanes/length_groups.hpp"
#include "text/lowercase.hpp"
#include "quillmatch_core/jaro_winkler.hpp"
#include "text/utf8.hpp"

namespace quillmatch_core {

namespace {

constexpr std::size_t fast_path_max_len = 64;

// Whether a candidate may take the fast path of an ASCII query, if it is ASCII itself.
bool fits_fast_path(std::string_view candidate) noexcept {
    return !candidate.empty() && candidate.size() <= fast_path_max_len;
}

// A query past 64 code points still has candidates whose every window lies within its first 64
// positions (see lane_length_limit), up to this length.
constexpr std::size_t long_query_lane_limit = 127;

// The longest candidate whose windows in a query of `query_len` code points all lie within the
// query's first 64 positions: its matching needs only those, in one word per lane, and pairs the
// positions that the matching over the whole query pairs. Every candidate of up to 64 code
// points for a query of up to 64; fewer for a longer query (with a candidate shorter than the
// query, the last window ends at length - 1 + query_len / 2 - 1).
constexpr std::size_t lane_length_limit(std::size_t query_len) noexcept {
    if (query_len <= fast_path_max_len) return fast_path_max_len;
    const std::size_t reach = jaro_kernel::match_window(query_len, 0);
    return reach < fast_path_max_len ? fast_path_max_len - reach : 0;
}

// What the fast path reads of a batch.
struct FastQuery {
    const jaro_kernel::PositionMasks& masks;
    std::string_view folded_query;
    double prefix_scale;
};

// A candidate on the fast path: scanned byte by byte against the query's position masks, its
// ASCII letters folded on the way when Fold is set. Its bytes are ORed together as they are
// read, so that a non-ASCII candidate shows at the end without a pass of its own (until then
// its bytes index the table modulo 128, and its result is not used).
template <bool Fold>
class FastCandidate {
public:
    FastCandidate(std::string_view candidate, std::size_t query_len) noexcept
        : text_(candidate), match_(jaro_kernel::match_window(candidate.size(), query_len)) {}

    void step(const jaro_kernel::PositionMasks& masks, std::size_t i) noexcept {
        bytes_seen_ |= static_cast<unsigned char>(text_[i]);
        const unsigned char byte = jaro_kernel::byte_at<Fold>(text_.data(), i);
        match_.step(masks[byte & 0x7Fu], byte);
    }

    // After every byte has been stepped: the score, or nothing for a non-ASCII candidate.
    std::optional<double> score(const FastQuery& query) const noexcept {
        if (bytes_seen_ >= 0x80) return std::nullopt;
        if (match_.matches() == 0) return 0.0;
        const std::size_t mismatched = jaro_kernel::count_mismatched_ranks(match_, query.folded_query);
        const std::size_t prefix = jaro_kernel::common_prefix_bytes<Fold>(text_, query.folded_query);
        // The query stands first, as in the pairwise call (query, candidate).
        return jaro_kernel::jaro_winkler_score(match_.matches(), mismatched, query.folded_query.size(), text_.size(),
                                               prefix, query.prefix_scale);
    }

private:
    std::string_view text_;
    jaro_kernel::WindowMatch<std::uint64_t, unsigned char> match_;
    unsigned bytes_seen_ = 0;
};

// Precondition: fits_fast_path(candidate).
template <bool Fold>
std::optional<double> fast_similarity(const FastQuery& query, std::string_view candidate) noexcept {
    FastCandidate<Fold> scanned(candidate, query.folded_query.size());
    for (std::size_t i = 0; i < candidate.size(); ++i) scanned.step(query.masks, i);
    return scanned.score(query);
}

// The score of a text whose matching the lanes found, with its mismatched ranks: the formula is
// the fast path's, its terms in its order.
template <bool Fold>
double score_of_flags(const FastQuery& query, const unsigned char* text, std::size_t length, std::uint64_t text_flags,
                      std::uint64_t mismatched_ranks) noexcept {
    if (text_flags == 0) return 0.0;
    const std::size_t matches = bit_count(text_flags);
    const std::string_view candidate(reinterpret_cast<const char*>(text), length);
    const std::size_t prefix = jaro_kernel::common_prefix_bytes<Fold>(candidate, query.folded_query);
    return jaro_kernel::jaro_winkler_score(matches, static_cast<std::size_t>(mismatched_ranks),
                                           query.folded_query.size(), length, prefix, query.prefix_scale);
}

// The position masks by raw candidate byte, the folding of ASCII letters built in; zero from
// 0x80 on, so that a non-ASCII text matches nothing and is told by its bytes.
detail::LaneTables lane_tables_of(const jaro_kernel::PositionMasks& masks, std::size_t query_len, bool fold) noexcept {
    detail::LaneTables tables{};
    for (unsigned byte = 0; byte < 0x80; ++byte) {
        tables.masks64[byte] = masks[fold ? ascii_lower(static_cast<unsigned char>(byte)) : byte];
    }
    tables.pattern_len = query_len;
    detail::finish_lane_tables(tables);
    return tables;
}

using BlockQueryHandle = std::unique_ptr<const jaro_kernel::BlockQuery, jaro_kernel::BlockQueryRelease>;

BlockQueryHandle prepare_block_query(std::string_view folded_query) {
    std::optional<jaro_kernel::BlockQuery> prepared = jaro_kernel::BlockQuery::prepare(folded_query);
    if (!prepared) return nullptr;
    using Query = jaro_kernel::BlockQuery;
    return BlockQueryHandle(new (allocate_bytes(sizeof(Query), alignof(Query))) Query(std::move(*prepared)));
}

// A non-empty candidate against a query indexed once; `folded` is room for folding it.
double block_similarity(const jaro_kernel::BlockQuery& query, std::string_view candidate, bool fold,
                        double prefix_scale, String& folded, jaro_kernel::BlockQuery::Scratch& scratch) {
    if (!fold) return query.similarity(candidate, prefix_scale, scratch);
    lowercase_into(candidate, folded);
    return query.similarity(folded, prefix_scale, scratch);
}

}  // namespace

void jaro_kernel::BlockQueryRelease::operator()(const BlockQuery* query) const noexcept {
    query->~BlockQuery();
    release_bytes(const_cast<BlockQuery*>(query), sizeof(BlockQuery), alignof(BlockQuery));
}

std::expected<JaroWinklerBatch, MatchError> JaroWinklerBatch::create(std::string_view query, std::optional<double> p,
                                                                     std::optional<bool> case_insensitive) {
    const auto prefix_scale = checked_prefix_scale(p);
    if (!prefix_scale) return std::unexpected(prefix_scale.error());

    JaroWinklerBatch batch;
    const bool ascii = is_ascii(query);
    if (ascii && !query.empty() && query.size() <= fast_path_max_len) {
        const bool fold = case_insensitive.value_or(false);
        batch.folded_query_.reserve(query.size());
        for (const char byte : query) {
            const auto as_byte = static_cast<unsigned char>(byte);
            batch.folded_query_.push_back(static_cast<char>(fold ? ascii_lower(as_byte) : as_byte));
        }
        jaro_kernel::fill_position_masks(batch.masks_, batch.folded_query_);
        batch.ascii_fast_ = true;
        batch.query_len_ = query.size();
        batch.query_code_points_.assign(batch.folded_query_.begin(), batch.folded_query_.end());
        batch.code_points_fast_ = true;
        batch.block_query_ = prepare_block_query(batch.folded_query_);
    } else {
        batch.query_len_ = count_code_points(query);
        const bool fold = case_insensitive.value_or(false);
        const String folded = fold ? to_lowercase(query) : String(query);
        Vector<char32_t> code_points = collect_code_points(folded);
        if (!code_points.empty()) batch.block_query_ = prepare_block_query(folded);
        if (!code_points.empty() && code_points.size() <= fast_path_max_len) {
            batch.query_code_points_ = std::move(code_points);
            batch.code_points_fast_ = true;
        } else if (!code_points.empty()) {
            if (batch.block_query_ && code_points.size() <= long_query_lane_limit) {
                batch.query_code_points_ = std::move(code_points);
            }
        }
    }
    batch.query_.assign(query);
    batch.prefix_scale_ = *prefix_scale;
    batch.case_insensitive_ = case_insensitive;
    return batch;
}

// The candidate (folded into `folded` where the batch folds) scanned code point by code point
// against the query's position masks; the matching pairs the same positions as the pairwise
// kernels, and the score comes from the same formula, the query's length first.
double JaroWinklerBatch::code_point_similarity(std::string_view candidate, String& folded,
                                               const detail::CodePointTable& table) const {
    std::string_view text = candidate;
    if (case_insensitive_.value_or(false)) {
        lowercase_into(candidate, folded);
        text = folded;
    }
    const std::size_t length = count_code_points(text);
    const std::size_t query_len = query_code_points_.size();
    if (length > fast_path_max_len) {
        const auto score = jaro_winkler(query_, candidate, prefix_scale_, std::nullopt, case_insensitive_, std::nullopt);
        return score.value_or(0.0);
    }
    jaro_kernel::WindowMatch<std::uint64_t, char32_t> match(jaro_kernel::match_window(length, query_len));
    std::size_t prefix = 0;
    bool in_prefix = true;
    std::size_t position = 0;
    detail::for_each_code_point(text, [&](char32_t code_point) {
        match.step(table.lookup(code_point), code_point);
        in_prefix = in_prefix && position < 4 && position < query_len && code_point == query_code_points_[position];
        prefix += in_prefix ? 1 : 0;
        ++position;
    });
    if (match.matches() == 0) return 0.0;
    const std::size_t mismatched = match.mismatched_ranks([this](std::size_t j) { return query_code_points_[j]; });
    return jaro_kernel::jaro_winkler_score(match.matches(), mismatched, query_len, length, prefix, prefix_scale_);
}

double JaroWinklerBatch::similarity(std::string_view candidate) const {
    // An ASCII-fast query is never empty, so the fast path comes first.
    if (ascii_fast_ && fits_fast_path(candidate)) {
        const FastQuery query{masks_, folded_query_, prefix_scale_};
        const std::optional<double> score = case_insensitive_.value_or(false)
                                                ? fast_similarity<true>(query, candidate)
                                                : fast_similarity<false>(query, candidate);
        if (score) return *score;
    }
    if (query_len_ == 0) return candidate.empty() ? 1.0 : 0.0;
    if (candidate.empty()) return 0.0;
    if (code_points_fast_) {
        String folded;
        return code_point_similarity(candidate, folded, detail::CodePointTable(query_code_points_));
    }
    if (block_query_) {
        String folded;
        jaro_kernel::BlockQuery::Scratch scratch = block_query_->make_scratch();
        return block_similarity(*block_query_, candidate, case_insensitive_.value_or(false), prefix_scale_, folded,
                                scratch);
    }

    // With a validated prefix scale and no length limit the pairwise call cannot fail.
    const auto score = jaro_winkler(query_, candidate, prefix_scale_, std::nullopt, case_insensitive_, std::nullopt);
    return score.value_or(0.0);
}

Buffer<double> JaroWinklerBatch::similarities(std::span<const std::string_view> candidates,
                                              CandidateUnits units) const {
    Buffer<double> scores(candidates.size());
    const bool fold = case_insensitive_.value_or(false);
    if (query_code_points_.empty()) {
        // An empty query, or one past the lanes.
        String folded;  // room reused by every candidate
        std::optional<jaro_kernel::BlockQuery::Scratch> scratch;
        if (block_query_) scratch = block_query_->make_scratch();
        for (std::size_t k = 0; k < candidates.size(); ++k) {
            if (k + prefetch_distance < candidates.size()) prefetch_text(candidates[k + prefetch_distance]);
            const std::string_view candidate = candidates[k];
            scores[k] = block_query_ && !candidate.empty()
                            ? block_similarity(*block_query_, candidate, fold, prefix_scale_, folded, *scratch)
                            : similarity(candidate);
        }
        return scores;
    }

    // Candidates short enough for the lanes: the matching in lanes, a group of one length at a
    // time, then the score of each from its flags. ASCII candidates of an ASCII query go as their
    // bytes; the others as the symbols of the query's first 64 code points, against the query
    // written so (its length the query's own). The other candidates are scored alone, against
    // the same prepared query.
    const std::size_t query_len = query_code_points_.size();
    const std::span<const char32_t> query_code_points(query_code_points_);
    const detail::CodePointTable table(query_code_points.first(std::min(query_len, fast_path_max_len)));
    String folded_alone;
    std::optional<jaro_kernel::BlockQuery::Scratch> scratch;
    if (block_query_) scratch = block_query_->make_scratch();
    const auto alone = [&](std::string_view candidate) {
        if (candidate.empty()) return similarity(candidate);
        if (block_query_) return block_similarity(*block_query_, candidate, fold, prefix_scale_, folded_alone, *scratch);
        return code_point_similarity(candidate, folded_alone, table);
    };
    String query_symbols;
    for (const char32_t code_point : query_code_points) query_symbols.push_back(static_cast<char>(table.symbol(code_point)));
    detail::LaneTables symbol_tables{};
    symbol_tables.masks64 = table.symbol_masks();
    symbol_tables.pattern_len = query_len;
    detail::finish_lane_tables(symbol_tables);
    const FastQuery symbol_query{masks_, query_symbols, prefix_scale_};

    const detail::JaroLaneKernel match = detail::lane_kernels(detail::active_lane_variant()).jaro;
    const std::size_t room = std::min(detail::group_chunk, candidates.size());
    Vector<std::uint64_t> text_flags(room);
    Vector<std::uint64_t> mismatched_ranks(room);
    // Scores `count` texts of `length` bytes against `query`, whose tables are `tables`.
    const auto score_group = [&]<bool Fold>(const detail::LaneTables& tables, const FastQuery& query,
                                            const unsigned char* const* texts, std::size_t count, std::size_t length,
                                            double* results) {
        const unsigned seen = match(tables, texts, count, length, text_flags.data(), mismatched_ranks.data());
        for (std::size_t k = 0; k < count; ++k) {
            results[k] = score_of_flags<Fold>(query, texts[k], length, text_flags[k], mismatched_ranks[k]);
        }
        return seen;
    };
    const auto symbol_group = [&](const unsigned char* const* texts, std::size_t count, std::size_t length,
                                  double* results) {
        return score_group.template operator()<false>(symbol_tables, symbol_query, texts, count, length, results);
    };
    detail::CandidateSymbols writer(table, fold, lane_length_limit(query_len), candidates.size());
    const auto encode = [&](std::string_view candidate, const CodeUnits* candidate_units, Buffer<unsigned char>& symbols,
                            std::size_t at) { return writer.write(candidate, candidate_units, symbols, at); };
    detail::SymbolGroups<fast_path_max_len, double, decltype(encode), decltype(symbol_group)> symbols(
        room, units, encode, symbol_group);
    if (!ascii_fast_) {
        detail::score_by_symbols(candidates, std::span<double>(scores), alone, symbols);
        return scores;
    }
    const FastQuery query{masks_, folded_query_, prefix_scale_};
    const detail::LaneTables tables = lane_tables_of(masks_, query_len_, fold);
    const auto group = [&](const unsigned char* const* texts, std::size_t count, std::size_t length, double* results) {
        return fold ? score_group.template operator()<true>(tables, query, texts, count, length, results)
                    : score_group.template operator()<false>(tables, query, texts, count, length, results);
    };
    detail::score_by_length<fast_path_max_len>(candidates, std::span<double>(scores), group, alone, symbols);
    return scores;
}

std::expected<Buffer<double>, MatchError> jaro_winkler_batch(std::string_view query,
                                                             std::span<const std::string_view> candidates,
                                                             std::optional<double> p,
                                                             std::optional<bool> case_insensitive) {
    const auto batch = JaroWinklerBatch::create(query, p, case_insensitive);
    if (!batch) return std::unexpected(batch.error());
    return batch->similarities(candidates);
}

}  // namespace quillmatch_core
