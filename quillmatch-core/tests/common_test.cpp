#include <gtest/gtest.h>

#include "quillmatch_core/common.hpp"

TEST(CapDistance, KeepsDistancesWithinTheCutoff) { EXPECT_EQ(quillmatch_core::cap_distance(2, 2), 2u); }
