#include <gtest/gtest.h>

#include "quillmatch_core/common.hpp"

namespace qc = quillmatch_core;

TEST(CapDistance, KeepsDistancesWithinTheCutoff) {
    EXPECT_EQ(qc::cap_distance(2, 2), 2u);
    EXPECT_EQ(qc::cap_distance(5, 2), 3u);
    EXPECT_EQ(qc::cap_distance(7, std::nullopt), 7u);
}

TEST(MatchErrorText, InputTooLong) {
    EXPECT_EQ(qc::to_text(qc::InputTooLong{"str_1", 70, 64}), "InputTooLong { which: \"str_1\", len: 70, limit: 64 }");
}

TEST(MatchErrorText, InvalidPrefixScaleFloats) {
    const std::pair<double, std::string_view> cases[] = {
        {1.0, "1.0"}, {std::numeric_limits<double>::quiet_NaN(), "NaN"}, {std::numeric_limits<double>::infinity(), "inf"},
        {-std::numeric_limits<double>::infinity(), "-inf"}, {1e-5, "1e-5"}, {0.0001, "0.0001"}, {0.0, "0.0"},
        {-0.0, "-0.0"}, {0.5, "0.5"}, {-0.5, "-0.5"}, {1e16, "1e16"}, {1.5e-5, "1.5e-5"}, {-2.5e20, "-2.5e20"},
        {0.3, "0.3"}, {1e15, "1000000000000000.0"}, {123.456, "123.456"}, {0.1 + 0.2, "0.30000000000000004"},
    };
    for (const auto& [value, text] : cases) {
        EXPECT_EQ(qc::format_float(value), text) << text;
    }
}
