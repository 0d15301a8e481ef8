// The batch of the Jaro-Winkler similarity: the fast path of short ASCII candidates against a
// short ASCII query, and the pairwise similarity for every other candidate.
#include <algorithm>
#include <array>
#include <optional>

#include "bits.hpp"
#include "jaro_kernel.hpp"
#include "lowercase.hpp"
#include "quillmatch_core/jaro_winkler.hpp"
#include "utf8.hpp"

namespace quillmatch_core {

namespace {

constexpr std::size_t fast_path_max_len = 64;

// Whether a candidate may take the fast path of an ASCII query, if it is ASCII itself.
bool fits_fast_path(std::string_view candidate) noexcept {
    return !candidate.empty() && candidate.size() <= fast_path_max_len;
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

// Two candidates side by side, so that the dependency chains of their matches overlap.
// Precondition: fits_fast_path for both.
template <bool Fold>
std::array<std::optional<double>, 2> fast_similarities(const FastQuery& query, std::string_view first,
                                                       std::string_view second) noexcept {
    FastCandidate<Fold> one(first, query.folded_query.size());
    FastCandidate<Fold> other(second, query.folded_query.size());
    const std::size_t common = std::min(first.size(), second.size());
    for (std::size_t i = 0; i < common; ++i) {
        one.step(query.masks, i);
        other.step(query.masks, i);
    }
    for (std::size_t i = common; i < first.size(); ++i) one.step(query.masks, i);
    for (std::size_t i = common; i < second.size(); ++i) other.step(query.masks, i);
    return {one.score(query), other.score(query)};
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
            batch.folded_query_.push_back(static_cast<char>(fold ? ascii_lower(as_byte) : as_byte));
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

    // With a validated prefix scale and no length limit the pairwise call cannot fail.
    const auto score = jaro_winkler(query_, candidate, prefix_scale_, std::nullopt, case_insensitive_, std::nullopt);
    return score.value_or(0.0);
}

Vector<double> JaroWinklerBatch::similarities(std::span<const std::string_view> candidates) const {
    Vector<double> scores;
    scores.reserve(candidates.size());
    const FastQuery query{masks_, folded_query_, prefix_scale_};
    const bool fold = case_insensitive_.value_or(false);
    std::size_t prefetched = 0;
    for (std::size_t k = 0; k < candidates.size();) {
        for (const std::size_t ahead = std::min(candidates.size(), k + prefetch_distance); prefetched < ahead;) {
            prefetch_text(candidates[prefetched++]);
        }
        const std::string_view candidate = candidates[k];
        if (ascii_fast_ && k + 1 < candidates.size() && fits_fast_path(candidate) &&
            fits_fast_path(candidates[k + 1])) {
            const std::array<std::optional<double>, 2> pair =
                fold ? fast_similarities<true>(query, candidate, candidates[k + 1])
                     : fast_similarities<false>(query, candidate, candidates[k + 1]);
            // A non-ASCII candidate of the pair takes the pairwise path.
            scores.push_back(pair[0] ? *pair[0] : similarity(candidate));
            scores.push_back(pair[1] ? *pair[1] : similarity(candidates[k + 1]));
            k += 2;
        } else {
            scores.push_back(similarity(candidate));
            ++k;
        }
    }
    return scores;
}

std::expected<Vector<double>, MatchError> jaro_winkler_batch(std::string_view query,
                                                             std::span<const std::string_view> candidates,
                                                             std::optional<double> p,
                                                             std::optional<bool> case_insensitive) {
    const auto batch = JaroWinklerBatch::create(query, p, case_insensitive);
    if (!batch) return std::unexpected(batch.error());
    return batch->similarities(candidates);
}

}  // namespace quillmatch_core
