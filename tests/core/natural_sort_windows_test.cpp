// The Windows twin of the natural order: the system's linguistic comparison.
#include "core/natural_sort_windows.h"

#include <gtest/gtest.h>

#include "core/natural_sort.h"

namespace kovalix {
namespace {

// With the real system comparison, lower case sorts before upper case, so the sign is opposite to
// the byte order, where 'A' (0x41) is below 'a' (0x61).
TEST(NaturalCompareWindowsTest, LowerCaseComesFirstInTheLinguisticOrder) {
    EXPECT_EQ(NaturalCompareInt("abc", "Abc"), -1);
    EXPECT_EQ(NaturalCompareInt("Abc", "abc"), 1);
}

TEST(NaturalCompareWindowsTest, LinguisticCompareAnswersMinusOneZeroOrOne) {
    EXPECT_EQ(LinguisticCompare("", "a"), -1);
    EXPECT_EQ(LinguisticCompare("b", "a"), 1);
    EXPECT_EQ(LinguisticCompare("\xC3\xA9", "\xC3\xA9"), 0);
}

// Fails every call the way the system function reports failure: it returns zero and sets an error
// code.
int WINAPI FailingCompareString(LCID, DWORD, LPCWCH, int, LPCWCH, int) {
    SetLastError(ERROR_INVALID_FLAGS);
    return 0;
}

TEST(NaturalCompareWindowsTest, AFailedCompareStringFallsBackToTheByteOrderNeverMinusTwo) {
    const TCompareStringW Saved = CompareStringApi();
    // CompareStringApi() returns a reference to the function the linguistic comparison calls, so
    // assigning it swaps the comparison for every caller.
    CompareStringApi() = FailingCompareString;
    EXPECT_EQ(LinguisticCompare("b", "a"), std::nullopt);
    const int Forward = NaturalCompareInt("b", "a"), Backward = NaturalCompareInt("a", "b");
    const int Upper = NaturalCompareInt("B", "a");
    // The results are captured first and the saved function is put back before any check, so later
    // tests see the real comparison.
    CompareStringApi() = Saved;
    EXPECT_EQ(Forward, 1);
    EXPECT_EQ(Backward, -1);
    EXPECT_EQ(Upper, -1);  // 'B' is byte 0x42, 'a' 0x61
}

}  // namespace
}  // namespace kovalix
