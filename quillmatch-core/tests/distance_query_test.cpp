#include <gtest/gtest.h>
#include <sys/mman.h>
#include <unistd.h>

#include <array>
#include <cctype>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <thread>

#include "distance/query.hpp"
#include "quillmatch_core/damerau.hpp"
#include "quillmatch_core/levenshtein.hpp"
#include "reference.hpp"

namespace qc = quillmatch_core;
using quillmatch_test::utf8_of;

namespace {

// Names mostly not ASCII, of every code-unit width, on both sides of the longest a block of the
// rows takes (32 code points), a few ASCII and empty ones among them.
qc::Vector<qc::String> names_mostly_not_ascii(std::size_t count) {
    namespace alphabet = quillmatch_test::alphabet;
    const std::span<const char32_t> alphabets[] = {alphabet::latin1, alphabet::two_byte_high, alphabet::three_byte,
                                                   alphabet::four_byte, alphabet::mixed};
    quillmatch_test::RandomTexts random(0x5a3e);
    qc::Vector<qc::String> names;
    for (std::size_t i = 0; i < count; ++i) {
        const bool ascii = random.below(20) == 0;
        const std::span<const char32_t> symbols = ascii ? alphabet::ascii : alphabets[random.below(std::size(alphabets))];
        names.push_back(random.text(random.below(41), symbols));
    }
    return names;
}

// One prepared query scores the same names from several threads at once, twice each, and once
// more under a bound: every distance is the plain one, whichever call made the tables the query
// keeps for later calls.
template <class Query>
void expect_threads_share_one_query(std::size_t (*reference)(std::string_view, std::string_view)) {
    const qc::Vector<qc::String> names = names_mostly_not_ascii(3000);
    qc::Vector<std::string_view> views;
    for (const qc::String& name : names) views.emplace_back(name);
    const quillmatch_test::UnitsOf units(views);
    const qc::String query_text = quillmatch_test::join({"a\u00E9\u03A3", "\u4E00\U0001F600x\u00C4"});
    const Query query = Query::create(query_text, std::nullopt);
    constexpr std::size_t thread_count = 4;
    constexpr std::size_t bound = 3;
    struct Results {
        qc::Vector<std::size_t> first;
        qc::Vector<std::size_t> second;
        qc::Vector<std::size_t> bounded;
    };
    qc::Vector<Results> results(thread_count);
    {
        qc::Vector<std::jthread> threads;
        for (Results& own : results) {
            threads.emplace_back([&] {
                for (auto* out : {&own.first, &own.second, &own.bounded}) out->resize(views.size());
                query.distances(views, units.units(), own.first);
                query.distances(views, units.units(), own.second);
                query.distances(views, units.units(), own.bounded, bound);
            });
        }
    }
    for (std::size_t i = 0; i < views.size(); ++i) {
        const std::size_t expected = reference(query_text, views[i]);
        for (const Results& own : results) {
            ASSERT_EQ(own.first[i], expected) << "candidate: " << views[i];
            ASSERT_EQ(own.second[i], expected) << "candidate: " << views[i];
            ASSERT_EQ(own.bounded[i], std::min(expected, bound + 1)) << "candidate: " << views[i];
        }
    }
}

// Code points for queries of few distinct ones: one-byte units, then code points that no
// one-byte unit holds (one sharing its low byte with a one-byte code point), then one of four.
constexpr char32_t few_code_points[] = {U'a', U'\u00E9', U'e', U'\u00C4', U'\u00FF', U'E', U'\u0161',
                                        U'\u0416', U'\U0001F600', U'\u01E9'};

// A query of exactly `distinct` of those code points, `length` long (at least `distinct`).
qc::String query_of_distinct(quillmatch_test::RandomTexts& random, std::size_t distinct, std::size_t length) {
    const std::span<const char32_t> chosen(few_code_points, distinct);
    qc::Vector<char32_t> code_points(chosen.begin(), chosen.end());
    while (code_points.size() < length) code_points.push_back(random.symbol(chosen));
    for (std::size_t i = code_points.size(); i > 1; --i) std::swap(code_points[i - 1], code_points[random.below(i)]);
    qc::String text;
    for (const char32_t code_point : code_points) text += utf8_of({code_point});
    return text;
}

// Names as a list of names has them: mostly of one-byte units of 1 to 20 code points drawn from
// the query's code points and others, some near copies of the query, some of wider units or
// longer than a block takes, a few ASCII and empty ones.
qc::Vector<qc::String> names_near(quillmatch_test::RandomTexts& random, std::string_view query, std::size_t count) {
    namespace alphabet = quillmatch_test::alphabet;
    const char32_t one_byte[] = {U'a', U'\u00E9', U'e', U'\u00C4', U'\u00FF', U'E', U'x', U'\u00DF', U'm'};
    const char32_t wider[] = {U'a', U'\u00E9', U'\u0161', U'\u0416', U'\u01E9', U'\u0101', U'\u00FF'};
    qc::Vector<qc::String> names;
    for (std::size_t i = 0; i < count; ++i) {
        const std::size_t kind = random.below(20);
        if (kind < 12) {
            names.push_back(random.text(1 + random.below(20), one_byte));
        } else if (kind < 15) {
            names.push_back(random.edited(query, random.below(4), one_byte));
        } else if (kind < 17) {
            names.push_back(random.text(random.below(36), wider));
        } else if (kind == 17) {
            names.push_back(random.text(1 + random.below(20), alphabet::four_byte));
        } else if (kind == 18) {
            names.push_back(random.text(random.below(20), alphabet::ascii));
        } else {
            names.push_back(random.text(17 + random.below(24), one_byte));
        }
    }
    return names;
}

// The code units of each text, as UnitsOf gives them, each ending where a page that cannot be
// read begins: a read past a candidate's units faults.
class UnitsAtPageEnds {
public:
    explicit UnitsAtPageEnds(std::span<const std::string_view> texts)
        : page_(static_cast<std::size_t>(sysconf(_SC_PAGESIZE))), size_(2 * texts.size() * page_) {
        void* const pages = mmap(nullptr, size_, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
        if (pages == MAP_FAILED) return;
        base_ = static_cast<unsigned char*>(pages);
        for (std::size_t i = 0; i < texts.size(); ++i) {
            unsigned char* const guard = base_ + (2 * i + 1) * page_;
            if (mprotect(guard, page_, PROT_NONE) != 0) return;
            const qc::Vector<char32_t> code_points = quillmatch_test::decode_utf8(texts[i]);
            char32_t largest = 0;
            for (const char32_t code_point : code_points) largest = std::max(largest, code_point);
            const std::uint8_t width = largest <= 0xFF ? 1 : largest <= 0xFFFF ? 2 : 4;
            unsigned char* const start = guard - code_points.size() * width;
            for (std::size_t p = 0; p < code_points.size(); ++p) {
                const auto code_point = static_cast<std::uint32_t>(code_points[p]);
                if (width == 1) start[p] = static_cast<unsigned char>(code_point);
                if (width == 2) {
                    const auto unit = static_cast<std::uint16_t>(code_point);
                    std::memcpy(start + 2 * p, &unit, 2);
                }
                if (width == 4) std::memcpy(start + 4 * p, &code_point, 4);
            }
            units_.push_back({start, static_cast<std::uint32_t>(code_points.size()), width});
        }
    }
    ~UnitsAtPageEnds() {
        if (base_ != nullptr) munmap(base_, size_);
    }
    UnitsAtPageEnds(const UnitsAtPageEnds&) = delete;
    UnitsAtPageEnds& operator=(const UnitsAtPageEnds&) = delete;

    bool ready(std::size_t count) const noexcept { return units_.size() == count; }
    quillmatch_core::CandidateUnits units() const noexcept { return units_; }

private:
    std::size_t page_;
    std::size_t size_;
    unsigned char* base_ = nullptr;
    qc::Vector<quillmatch_core::CodeUnits> units_;
};

}  // namespace

// Queries of 1 to 9 distinct code points, on both sides of the most that are compared with the
// candidates' units, against lists of names mostly of one-byte units, with and without bounds
// (some that no length of a block's candidates meets): every distance is the plain one.
TEST(DistanceQuery, QueriesOfFewCodePointsOverNamesEqualTheReference) {
    quillmatch_test::RandomTexts random(0x0f3a);
    const std::optional<std::size_t> bounds[] = {std::nullopt, 0, 1, 2, 5, 40};
    for (std::size_t distinct = 1; distinct <= 9; ++distinct) {
        for (const std::size_t extra : {0, 3, 11}) {
            const qc::String query_text = query_of_distinct(random, distinct, distinct + extra);
            const qc::Vector<qc::String> names = names_near(random, query_text, 1500);
            qc::Vector<std::string_view> views(names.begin(), names.end());
            const quillmatch_test::UnitsOf units(views);
            const auto levenshtein = qc::LevenshteinQuery::create(query_text, std::nullopt);
            const auto damerau = qc::DamerauQuery::create(query_text, std::nullopt);
            for (const std::optional<std::size_t> bound : bounds) {
                qc::Vector<std::size_t> lev(views.size());
                qc::Vector<std::size_t> osa(views.size());
                levenshtein.distances(views, units.units(), lev, bound);
                damerau.distances(views, units.units(), osa, bound);
                const std::size_t cap = bound ? *bound + 1 : SIZE_MAX;
                for (std::size_t i = 0; i < views.size(); ++i) {
                    ASSERT_EQ(lev[i], std::min(quillmatch_test::reference_levenshtein(query_text, views[i]), cap))
                        << "query " << query_text << ", candidate " << views[i];
                    ASSERT_EQ(osa[i], std::min(quillmatch_test::reference_damerau(query_text, views[i]), cap))
                        << "query " << query_text << ", candidate " << views[i];
                }
            }
        }
    }
}

// Names whose code units end where the readable memory does, against queries of few code points
// (their units compared) and of more (the masks of their positions): every distance is the plain
// one, and nothing past a name's units is read.
TEST(DistanceQuery, NamesEndingAtAPageThatCannotBeReadEqualTheReference) {
    quillmatch_test::RandomTexts random(0x9a6e);
    for (const std::size_t distinct : {6, 10}) {
        const qc::String query_text = query_of_distinct(random, distinct, distinct + 4);
        const qc::Vector<qc::String> names = names_near(random, query_text, 1200);
        const qc::Vector<std::string_view> views(names.begin(), names.end());
        const UnitsAtPageEnds units(views);
        ASSERT_TRUE(units.ready(views.size()));
        const auto levenshtein = qc::LevenshteinQuery::create(query_text, std::nullopt);
        const auto damerau = qc::DamerauQuery::create(query_text, std::nullopt);
        qc::Vector<std::size_t> lev(views.size());
        qc::Vector<std::size_t> osa(views.size());
        levenshtein.distances(views, units.units(), lev);
        damerau.distances(views, units.units(), osa);
        for (std::size_t i = 0; i < views.size(); ++i) {
            ASSERT_EQ(lev[i], quillmatch_test::reference_levenshtein(query_text, views[i])) << "candidate " << views[i];
            ASSERT_EQ(osa[i], quillmatch_test::reference_damerau(query_text, views[i])) << "candidate " << views[i];
        }
    }
}

TEST(DistanceQuery, ThreadsShareOnePreparedQueryOverNamesMostlyNotAscii) {
    expect_threads_share_one_query<qc::LevenshteinQuery>(quillmatch_test::reference_levenshtein);
    expect_threads_share_one_query<qc::DamerauQuery>(quillmatch_test::reference_damerau);
}

// The table by code point that a query keeps is its symbols' own: equal to the hashed look-up for
// every code point below U+10000, and one and the same table for every later call.
TEST(DistanceQuery, TableByCodePointEqualsTheHashedLookUp) {
    const qc::String query_text = quillmatch_test::join({"a\u00E9\u00FF\u0100\u03A3", "\u4E00\uFFFF\U0001F600"});
    const auto prepared = qc::detail::prepare_distance_query(query_text, std::nullopt);
    const std::uint8_t* const direct = prepared->direct_symbols();
    for (char32_t code_point = 0; code_point < 0x10000; ++code_point) {
        ASSERT_EQ(direct[code_point], prepared->code_points->symbol(code_point)) << std::hex << static_cast<std::uint32_t>(code_point);
    }
    EXPECT_EQ(prepared->direct_symbols(), direct);
}

// An ASCII candidate byte reads the mask of its query letter under both cases when folding, so
// that ASCII candidates are never folded themselves.
TEST(DistanceQuery, AsciiQueryMasksEachLetterUnderBothCases) {
    const std::string query = "aZ@[`{1 z";
    const auto folded = qc::detail::prepare_distance_query(query, true);
    const auto exact = qc::detail::prepare_distance_query(query, std::nullopt);
    std::array<std::uint64_t, 256> expected_folded{};
    std::array<std::uint64_t, 256> expected_exact{};
    for (std::size_t j = 0; j < query.size(); ++j) {
        const auto byte = static_cast<unsigned char>(query[j]);
        expected_exact[byte] |= std::uint64_t{1} << j;
        expected_folded[byte] |= std::uint64_t{1} << j;
        if (std::isalpha(byte)) expected_folded[byte ^ 0x20] |= std::uint64_t{1} << j;
    }
    EXPECT_EQ(folded->lanes.masks64, expected_folded);
    EXPECT_EQ(exact->lanes.masks64, expected_exact);
    for (const auto* prepared : {folded.get(), exact.get()}) {
        EXPECT_TRUE(prepared->short_pattern());
        EXPECT_EQ(prepared->pattern_len, query.size());
        EXPECT_EQ(prepared->lanes.pattern_len, query.size());
    }
    EXPECT_TRUE(folded->fold);
    EXPECT_FALSE(exact->fold);
}

// Patterns of 1 to 64 code points after folding take the one-word steps and longer ones the
// block table, and the symbols of the lanes of long queries while they have at most 255 distinct
// code points.
TEST(DistanceQuery, PatternsOfOneToSixtyFourCodePointsAreShort) {
    const std::string dotted = utf8_of({U'\u0130', U'x'});  // folds to three code points
    std::string distinct_255;  // 255 distinct CJK code points, then one more
    for (char32_t point = 0x4E00; point < 0x4E00 + 255; ++point) distinct_255 += utf8_of({point});
    const std::string distinct_256 = distinct_255 + utf8_of({U'\u4E00' + 255});
    const struct {
        const char* name;
        std::string query;
        std::optional<bool> fold;
        bool short_pattern;
        std::size_t pattern_len;
        bool long_symbols = false;
    } cases[] = {
        {"empty", "", true, false, 0},
        {"one byte", "A", true, true, 1},
        {"64 bytes", std::string(64, 'Q'), true, true, 64},
        {"65 bytes", std::string(65, 'Q'), true, false, 65, true},
        {"non-ascii folded", dotted, true, true, 3},
        {"non-ascii unfolded", dotted, std::nullopt, true, 2},
        {"255 distinct code points", distinct_255, std::nullopt, false, 255, true},
        {"256 distinct code points", distinct_256, std::nullopt, false, 256, false},
    };
    for (const auto& row : cases) {
        const auto prepared = qc::detail::prepare_distance_query(row.query, row.fold);
        EXPECT_EQ(prepared->short_pattern(), row.short_pattern) << row.name;
        EXPECT_EQ(prepared->pattern_len, row.pattern_len) << row.name;
        EXPECT_EQ(prepared->code_points.has_value(), row.pattern_len > 0) << row.name;
        EXPECT_EQ(prepared->blocks.has_value(), row.pattern_len > 64) << row.name;
        EXPECT_EQ(prepared->long_symbols.size(), row.long_symbols ? row.pattern_len : 0) << row.name;
    }
}
