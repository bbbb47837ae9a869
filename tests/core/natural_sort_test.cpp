#include "core/natural_sort.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

#include "base/datetime.h"

namespace kovalix {
namespace {

struct TCompareCase {
    std::string A;
    std::string B;
    int Expected;  // A against B; B against A must give the opposite
};

void ExpectOrder(const TCompareCase& Case, bool DecimalMode, std::string_view DecimalSeparator,
                 std::string_view ThousandSeparator) {
    EXPECT_EQ(NaturalCompare(Case.A, Case.B, DecimalMode, DecimalSeparator, ThousandSeparator), Case.Expected)
        << '"' << Case.A << "\" against \"" << Case.B << '"';
    EXPECT_EQ(NaturalCompare(Case.B, Case.A, DecimalMode, DecimalSeparator, ThousandSeparator), -Case.Expected)
        << '"' << Case.B << "\" against \"" << Case.A << '"';
}

TEST(NaturalCompareTest, WholeNumberModeOrdersDigitRunsAsNumbers) {
    const TCompareCase Cases[] = {
        {"file2", "file10", -1},
        {"file9", "file10", -1},
        {"a", "a1", -1},
        {"1", "a", -1},       // an empty run sorts before a letter
        {"a1", "a01", -1},    // equal numbers: the shorter notation first
        {"a1", "a 1", -1},    // the run "a " is longer than "a"
        {"1 2", "1  2", -1},  // blanks before a number count with its notation
        {"1 ", " 1", -1},     // ... even where the lengths are equal
        {"7", "007", -1},
        {"2.5", "2.10", -1},                               // 2 = 2, equal runs ".", then 5 < 10
        {"x12345678901234567", "x12345678901234568", -1},  // beyond the precision of a double
        {"9", "100000000000000000000000000000", -1},
        {"", "", 0},
        {"", "a", -1},
        {"", "0", -1},
        {"file 10.txt", "file 10.txt", 0},
    };
    for (const TCompareCase& Case : Cases) ExpectOrder(Case, false, ".", ",");
}

TEST(NaturalCompareTest, DecimalModeReadsSeparatorsOfTheLocale) {
    const TCompareCase Cases[] = {
        {"999.9", "1,234.5", -1},  // 1,234.5 reads as 1234.5
        {"1,23", "2", -1},         // no three digits after ",": the number 1, the run ",", the number 23
        {"2", "1,234", -1},
        {"2.10", "2.5", -1},
        {"1234567", "1,234,567", -1},  // equal values, the shorter notation first
        {"1.5,000", "1.5,1", -1},      // after the decimal separator "," ends the number
        {"2.", "2.0", -1},
    };
    for (const TCompareCase& Case : Cases) ExpectOrder(Case, true, ".", ",");
}

TEST(NaturalCompareTest, SeparatorsMayTakeSeveralBytesAndCountAsOneCharacter) {
    const std::string Nbsp = "\xC2\xA0";
    const TCompareCase Cases[] = {
        {"999,9", "1" + Nbsp + "234,5", -1},
        // Both 1000; five characters against six, though both take six bytes.
        {"1" + Nbsp + "000", "001000", -1},
    };
    for (const TCompareCase& Case : Cases) ExpectOrder(Case, true, ",", Nbsp);
}

std::optional<int> FailingCompare(std::string_view, std::string_view) { return std::nullopt; }

TEST(NaturalCompareTest, AFailedLinguisticComparisonFallsBackToTheByteOrder) {
    EXPECT_EQ(NaturalCompare("b", "a", false, ".", ",", FailingCompare), 1);
    EXPECT_EQ(NaturalCompare("a", "b", false, ".", ",", FailingCompare), -1);
    EXPECT_EQ(NaturalCompare("B", "a", false, ".", ",", FailingCompare), -1);
    EXPECT_EQ(NaturalCompare("x\xC3\xA9", "xz", false, ".", ",", FailingCompare), 1);  // bytes as unsigned
    EXPECT_EQ(NaturalCompare("same", "same", false, ".", ",", FailingCompare), 0);
}

TEST(NaturalCompareTest, LetterCaseIsSignificantAndTheOrderIsAntisymmetric) {
    const int Forward = NaturalCompareInt("Abc", "abc");
    EXPECT_NE(Forward, 0);
    EXPECT_EQ(NaturalCompareInt("abc", "Abc"), -Forward);
    EXPECT_EQ(NaturalCompareInt("abc", "abc"), 0);
}

TEST(CompareLogicalTest, NumbersInsideTextsCompareAsNumbers) {
    EXPECT_LT(CompareLogical("file2", "file10"), 0);
    EXPECT_GT(CompareLogical("\xC3\xA4"
                             "10",
                             "\xC3\xA4"
                             "2"),
              0);
    EXPECT_EQ(CompareLogical("same", "same"), 0);
}

// The program's separators are the locale's; these tests fix them and put them back.
class SortNaturalTest : public ::testing::Test {
protected:
    void SetUp() override {
        Saved = FormatSettings();
        FormatSettings().DecimalSeparator = ".";
        FormatSettings().ThousandSeparator = ",";
    }
    void TearDown() override { FormatSettings() = Saved; }
    TFormatSettings Saved;
};

TEST_F(SortNaturalTest, ModeZeroSortsWholeNumbersAndModeOneDecimals) {
    std::vector<std::string> Names = {"eth10", "eth2", "eth1", "eth20", "eth3"};
    SortNatural(Names, 0);
    EXPECT_EQ(Names, (std::vector<std::string>{"eth1", "eth2", "eth3", "eth10", "eth20"}));

    std::vector<std::string> Numbers = {"2.5", "1,234.5", "2.10", "999.9"};
    SortNatural(Numbers, 1);
    EXPECT_EQ(Numbers, (std::vector<std::string>{"2.10", "2.5", "999.9", "1,234.5"}));
}

TEST_F(SortNaturalTest, AnyOtherModeLeavesTheListAlone) {
    for (const int Mode : {2, -1}) {
        std::vector<std::string> Names = {"b10", "b2", "a"};
        SortNatural(Names, Mode);
        EXPECT_EQ(Names, (std::vector<std::string>{"b10", "b2", "a"}));
    }
}

// Short words over five letters from a fixed seed: many repeats, no digits.
std::vector<std::string> RandomWords(std::size_t Count, uint32_t Seed) {
    const auto Next = [&Seed] { return Seed = Seed * 1664525 + 1013904223; };
    std::vector<std::string> Words;
    for (std::size_t I = 0; I < Count; ++I) {
        std::string Word;
        for (std::size_t Length = 1 + Next() % 4; Length > 0; --Length) Word += static_cast<char>('a' + Next() % 5);
        Words.push_back(Word);
    }
    return Words;
}

TEST_F(SortNaturalTest, SortsAConsistentOrderFullyAndSurvivesAnInconsistentOne) {
    // Letters only, with the system comparison failing: the byte order of the whole texts, many equal.
    std::vector<std::string> Words = RandomWords(2000, 7), Expected = Words;
    std::sort(Expected.begin(), Expected.end());
    SortNatural(Words, 0, FailingCompare);
    EXPECT_EQ(Words, Expected);

    // A comparison that answers at random: no order to find, but the sort must stay in bounds, end,
    // and keep every item.
    static uint32_t State = 1;
    const TLinguisticCompare Random = [](std::string_view, std::string_view) -> std::optional<int> {
        State = State * 1664525 + 1013904223;
        return static_cast<int>(State >> 30) - 1;
    };
    std::vector<std::string> Shuffled = RandomWords(2000, 11), Sorted = Shuffled;
    SortNatural(Shuffled, 0, Random);
    std::sort(Shuffled.begin(), Shuffled.end());
    std::sort(Sorted.begin(), Sorted.end());
    EXPECT_EQ(Shuffled, Sorted);
}

}  // namespace
}  // namespace kovalix
