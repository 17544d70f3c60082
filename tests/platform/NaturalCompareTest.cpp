/*
 * Checks the ordering that StrCmpLogical gives to pairs of strings. Each row of the table is
 * compared in both argument orders, so one expected sign also proves its opposite. Only the sign
 * counts, which leaves the function free to return any magnitude.
 */
#include <gtest/gtest.h>

#include <string>

#include "platform/NaturalCompare.h"

namespace {

struct CompareCase {
    const char* A;
    const char* B;
    int Want;  // the sign
};

int Sign(int v) { return (v > 0) - (v < 0); }

class StrCmpLogicalTest : public ::testing::TestWithParam<CompareCase> {};

TEST_P(StrCmpLogicalTest, OrdersNaturallyAndSymmetrically) {
    const CompareCase& C = GetParam();
    EXPECT_EQ(Sign(StrCmpLogical(C.A, C.B)), C.Want) << C.A << " vs " << C.B;
    EXPECT_EQ(Sign(StrCmpLogical(C.B, C.A)), -C.Want) << C.B << " vs " << C.A;
}

// Digit runs compare by value: 9 comes before 10 in the frame names and x007 equals x7. The pairs
// of 20 and more digits exceed 64 bits, so converting the runs to a built-in integer could not
// order them.
INSTANTIATE_TEST_SUITE_P(
    Pairs, StrCmpLogicalTest,
    ::testing::Values(CompareCase{"2", "10", -1}, CompareCase{"frame9.png", "frame10.png", -1},
                      CompareCase{"200green", "90blue", 1}, CompareCase{"10red", "9red", 1},
                      CompareCase{"0red", "0green", 1}, CompareCase{"0green", "0blue", 1},
                      CompareCase{"abc", "ABC", 0}, CompareCase{"Zeta", "alpha", 1},
                      CompareCase{"x007", "x7", 0}, CompareCase{"x007y", "x7z", -1},
                      CompareCase{"a", "ab", -1}, CompareCase{"", "", 0}, CompareCase{"", "0", -1},
                      CompareCase{"123456789012345678901234", "123456789012345678901235", -1},
                      CompareCase{"99999999999999999999", "100000000000000000000", -1},
                      CompareCase{"1", "a", -1}, CompareCase{"\xC3\xA9", "z", 1}, CompareCase{"\xC3\x89", "\xC3\xA9", -1}));

}  // namespace
