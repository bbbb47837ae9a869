// The advanced settings dialog's rows without a window: shown values, bold marks and what is read back.
#include "windows/hidden_settings_rules.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/net/custom_ranges.h"

namespace kovalix {
namespace {

// The baseline every test starts from. With these values no row is bold, so a bold row marks a
// field changed from them.
THidden Defaults() {
    THidden H;
    H.SmoothGraph = H.ThousandSeparator = H.OriginAxis = true;
    H.MeanSamples = 5;
    H.GraphDataPeriod = 1;
    return H;
}

TEST(HiddenSettingsRulesTest, RowsShowTheValuesAndMarkWhatDiffersFromTheDefaults) {
    THidden H = Defaults();
    for (const THiddenRow& Row : HiddenSettingsRows(H)) EXPECT_FALSE(Row.Bold) << Row.Name;
    // Three fields move off the baseline, so rows 1, 7 and CustomRangesRow must turn bold while
    // row 0 stays plain.
    H.MeanSamples = 8;
    H.OriginAxis = false;
    H.CustomRanges = "10.0.0.0/8";
    const std::vector<THiddenRow> Rows = HiddenSettingsRows(H);
    ASSERT_EQ(Rows.size(), static_cast<size_t>(HiddenRowCount));
    EXPECT_STREQ(Rows[1].Name, "Mean samples");
    EXPECT_EQ(Rows[1].Value, "8");
    EXPECT_TRUE(Rows[1].Bold);
    // A boolean row shows False or True and is a pick list, while the numeric row 2 is not.
    EXPECT_EQ(Rows[7].Value, "False");
    EXPECT_TRUE(Rows[7].PickList);
    EXPECT_TRUE(Rows[7].Bold);
    EXPECT_TRUE(Rows[CustomRangesRow].Bold);
    EXPECT_FALSE(Rows[0].Bold);
    EXPECT_FALSE(Rows[2].PickList);
}

// Numbers are clamped, not rejected: rows 5 and 1 to 1..3600 and row 2 to 0..9. Unreadable text
// gives the low end, and an empty row 1 keeps its 5. Boolean rows read false or 0 in any letter
// case as False and any other text as True. Row 4 keeps its text as typed.
TEST(HiddenSettingsRulesTest, TextsAreReadBackWithinTheRangesTheNextStartWouldApply) {
    struct TCase {
        int Row;
        std::string Text;
        std::string Shown;  // the row's text once read back and shown again
    } Cases[] = {
        {5, "0", "1"},      {5, "5000", "3600"},   {5, "x", "1"},      {5, "60", "60"},
        {0, "abc", "True"}, {0, "false", "False"}, {0, "0", "False"},  {3, "FALSE", "False"},
        {1, "-3", "1"},     {1, "99999", "3600"},  {1, "", "5"},       {2, "-1", "0"},
        {2, "12", "9"},     {2, "3", "3"},         {7, "yes", "True"}, {4, "%TEMP%\\g.txt", "%TEMP%\\g.txt"},
    };
    for (const TCase& C : Cases) {
        THidden H = Defaults();
        // Moved off its baseline so the check below can show that reading the rows back never
        // touches a field that has no row.
        H.VolumeMult = 1;
        std::vector<std::string> Values;
        for (const THiddenRow& Row : HiddenSettingsRows(H)) Values.push_back(Row.Value);
        // Every row is fed back as it was shown, except the one under test.
        Values[static_cast<size_t>(C.Row)] = C.Text;
        ReadHiddenSettingsRows(Values, H);
        EXPECT_EQ(HiddenSettingsRows(H)[static_cast<size_t>(C.Row)].Value, C.Shown) << C.Row << " " << C.Text;
        EXPECT_EQ(H.VolumeMult, 1) << "the unit base has no row";
    }
}

// Validation throws EParserError naming the offending text and accepts an empty list. It leaves
// the live CustomRangeSet empty.
TEST(HiddenSettingsRulesTest, CustomRangesAreOnlyValidated) {
    EXPECT_NO_THROW(ValidateCustomRanges("10.0.0.0/8, 192.168.1.1-192.168.1.9"));
    EXPECT_NO_THROW(ValidateCustomRanges(""));
    try {
        ValidateCustomRanges("10.1.2.3");
        FAIL() << "a single address is no range";
    } catch (const EParserError& E) {
        EXPECT_NE(std::string(E.what()).find("10.1.2.3"), std::string::npos) << E.what();
    }
    EXPECT_FALSE(CustomRangeSet().HasRanges()) << "validating never fills the live set";
}

}  // namespace
}  // namespace kovalix
