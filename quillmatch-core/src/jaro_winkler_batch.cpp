#include "quillmatch_core/jaro_winkler_batch.hpp"

#include <algorithm>
#include <bit>

#include "quillmatch_core/jaro_winkler.hpp"

namespace quillmatch_core {

namespace {

constexpr std::size_t fast_path_max_len = 64;

// The candidate is scanned against the query's position masks; the query is already folded,
// the candidate's ASCII letters are folded byte by byte when Fold is set.
template <bool Fold>
double score_fast(const jaro_kernel::PositionMasks& masks, std::string_view folded_query,
                  std::string_view candidate, double prefix_scale) noexcept {
    const std::size_t query_len = folded_query.size();
    const std::size_t window = jaro_kernel::match_window(candidate.size(), query_len);
    const auto flags = jaro_kernel::match_in_window<Fold>(masks, candidate, window);
    if (flags.scanned == 0) return 0.0;

    const auto matches = static_cast<std::size_t>(std::popcount(flags.scanned));
    const std::size_t mismatched = jaro_kernel::count_mismatched_ranks<Fold>(flags, candidate, folded_query);
    const std::size_t prefix = jaro_kernel::common_prefix_bytes<Fold>(candidate, folded_query);
    // The query stands first, as in the pairwise call (query, candidate).
    return jaro_kernel::jaro_winkler_score(matches, mismatched, query_len, candidate.size(), prefix, prefix_scale);
}

}  // namespace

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
            batch.folded_query_.push_back(static_cast<char>(fold ? jaro_kernel::fold_ascii_letter(as_byte) : as_byte));
        }
        jaro_kernel::fill_position_masks(batch.masks_, batch.folded_query_);
        batch.ascii_fast_ = true;
        batch.query_len_ = query.size();
    } else {
        batch.query_len_ = count_code_points(query);
    }
    batch.query_.assign(query);
    batch.prefix_scale_ = *prefix_scale;
    batch.case_insensitive_ = case_insensitive;
    return batch;
}

double JaroWinklerBatch::similarity(std::string_view candidate) const {
    if (query_len_ == 0) return candidate.empty() ? 1.0 : 0.0;
    if (candidate.empty()) return 0.0;

    if (ascii_fast_ && candidate.size() <= fast_path_max_len && is_ascii(candidate)) {
        if (case_insensitive_.value_or(false)) return score_fast<true>(masks_, folded_query_, candidate, prefix_scale_);
        return score_fast<false>(masks_, folded_query_, candidate, prefix_scale_);
    }

    // With a validated prefix scale and no length limit the pairwise call cannot fail.
    const auto score = jaro_winkler(query_, candidate, prefix_scale_, std::nullopt, case_insensitive_, std::nullopt);
    return score.value_or(0.0);
}

std::expected<Vector<double>, MatchError> jaro_winkler_batch(std::string_view query,
                                                             std::span<const std::string_view> candidates,
                                                             std::optional<double> p,
                                                             std::optional<bool> case_insensitive) {
    const auto batch = JaroWinklerBatch::create(query, p, case_insensitive);
    if (!batch) return std::unexpected(batch.error());

    Vector<double> scores(candidates.size());
    std::ranges::transform(candidates, scores.begin(),
                           [&](std::string_view candidate) { return batch->similarity(candidate); });
    return scores;
}

}  // namespace quillmatch_core
