// Jaro-Winkler similarity with a prefix scale p: the pairwise similarity and the batch of one
// query against many candidates.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <span>
#include <string_view>

#include "quillmatch_core/code_units.hpp"
#include "quillmatch_core/errors.hpp"
#include "quillmatch_core/memory.hpp"

namespace quillmatch_core {

namespace detail {
class CodePointTable;
}

namespace jaro_kernel {
class BlockQuery;

struct BlockQueryRelease {
    void operator()(const BlockQuery* query) const noexcept;
};
}  // namespace jaro_kernel

inline constexpr double default_prefix_scale = 0.1;

// The prefix scale to use, or InvalidPrefixScale unless 0.0 <= p <= 0.25 (NaN fails).
std::expected<double, MatchError> checked_prefix_scale(std::optional<double> p);

std::expected<double, MatchError> jaro_winkler(std::string_view str_1, std::string_view str_2,
                                               std::optional<double> p, std::optional<std::size_t> max_len,
                                               std::optional<bool> case_insensitive,
                                               std::optional<double> score_cutoff);

// What jaro_winkler gives two ASCII texts without options, without the preparation that the
// options need: the fast lane of the common call.
double jaro_winkler_ascii(std::string_view str_1, std::string_view str_2);

// One query prepared once (the prefix scale checked; an ASCII query of 1 to 64 bytes folded and
// made into position masks, any other query folded and decoded, and indexed in bit rows past 64
// code points), then scored against any number of candidates.
class JaroWinklerBatch {
public:
    static std::expected<JaroWinklerBatch, MatchError> create(std::string_view query, std::optional<double> p,
                                                              std::optional<bool> case_insensitive);

    double similarity(std::string_view candidate) const;

    // similarity() of every candidate, in candidate order, in a list allocated once. `units`, none
    // or one entry per candidate, gives the candidates' code units where the caller has them,
    // read in place of their UTF-8 forms where that is quicker.
    Buffer<double> similarities(std::span<const std::string_view> candidates, CandidateUnits units = {}) const;

private:
    JaroWinklerBatch() = default;

    // A query of 1 to 64 code points that is not ASCII-fast is folded and decoded once, and its
    // positions found by `table` (built from query_code_points_), so that no candidate folds,
    // decodes or indexes the query again.
    double code_point_similarity(std::string_view candidate, String& folded,
                                 const detail::CodePointTable& table) const;

    std::array<std::uint64_t, 128> masks_{};
    // The query folded and indexed once in bit rows, for the candidates that the lanes do not
    // take (those past 64 code points, and all of them for a query past 127); null for an empty
    // query, or when its rows exceed the block kernel's budget and each such candidate is then
    // scored by the pairwise call.
    std::unique_ptr<const jaro_kernel::BlockQuery, jaro_kernel::BlockQueryRelease> block_query_;
    Vector<char32_t> query_code_points_;
    bool code_points_fast_ = false;
    double prefix_scale_ = 0.0;
    std::size_t query_len_ = 0;
    String folded_query_;
    String query_;
    std::optional<bool> case_insensitive_;
    bool ascii_fast_ = false;
};

std::expected<Buffer<double>, MatchError> jaro_winkler_batch(std::string_view query,
                                                             std::span<const std::string_view> candidates,
                                                             std::optional<double> p,
                                                             std::optional<bool> case_insensitive);

}  // namespace quillmatch_core
