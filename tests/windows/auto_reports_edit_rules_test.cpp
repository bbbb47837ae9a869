// The scheduled report editor's rules: the format a file name picks and the target hints.
#include "windows/auto_reports_edit_rules.h"

#include <gtest/gtest.h>

namespace kovalix {
namespace {

// Only an exact lower-case ending picks a format: htm 0, csv 1, txt 2, xml 3, json 4. A
// capitalised ending, .html, no ending and a bare "json" without a dot all give the fallback 3
// passed as the second argument.
TEST(AutoReportsEditRulesTest, AFileNamePicksTheFormatOfItsEndingInItsLetterCase) {
    struct TCase {
        const char* Name;
        int Expected;
    } Cases[] = {
        {"C:\\r\\usage.htm", 0}, {"usage.csv", 1}, {"usage.txt", 2},  {"usage.xml", 3}, {"usage.json", 4},
        {"usage.JSON", 3},       {"usage.Csv", 3}, {"usage.html", 3}, {"usage", 3},     {"json", 3},
    };
    for (const TCase& C : Cases) EXPECT_EQ(ReportFormatOfFileName(C.Name, 3), C.Expected) << C.Name;
}

TEST(AutoReportsEditRulesTest, TheHintFollowsTheTypeAndTheFileHintTheFormat) {
    EXPECT_NE(ReportTargetHint(0, "C:\\Users\\a", "HTML").find('@'), std::string::npos);
    EXPECT_EQ(ReportTargetHint(1, "C:\\Users\\a", "HTML"), "C:\\Users\\a\\example.html");
    EXPECT_EQ(ReportTargetHint(1, "C:\\Users\\a", "JSON"), "C:\\Users\\a\\example.json");
    EXPECT_EQ(ReportTargetHint(2, "C:\\Users\\a", "HTML").rfind("https://", 0), 0u);
    EXPECT_EQ(ReportTargetHint(3, "C:\\Users\\a", "HTML"), "");
}

}  // namespace
}  // namespace kovalix
