/*
 * Checks the pure parts of process lookup: percent-encoding of web search text, the quoting of the
 * select parameter, and the two callbacks TProcessLookup routes through. The first callback opens
 * a target through the shell; the second starts an application with parameters.
 */
#include "shell/process_lookup.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace kovalix {
namespace {

constexpr std::string_view Prefix = "https://www.bing.com/search?q=";

TEST(ProcessLookupTest, SearchTextIsPercentEncodedAsOneQueryValue) {
    struct TCase {
        const char* Text;
        const char* Query;
    } Cases[] = {
        {"C++ \"x\" #1 &y", "C%2B%2B%20%22x%22%20%231%20%26y"},
        {"svchost.exe", "svchost.exe"},
        {"a-b_c~d", "a-b_c~d"},
        {"", ""},
        {"a=b?c/d%", "a%3Db%3Fc%2Fd%25"},
        {"Größe \xF0\x9F\x98\x80", "Gr%C3%B6%C3%9Fe%20%F0%9F%98%80"},  // UTF-8 bytes, an emoji too
        {"tab\there\r\n", "tab%09here%0D%0A"},
    };
    // Letters, digits and - _ . ~ stay as they are; everything else becomes %XX with upper-case
    // hex, spaces and non-ASCII bytes included.
    for (const TCase& C : Cases) EXPECT_EQ(SearchWebAddress(C.Text), std::string(Prefix) + C.Query) << C.Text;
}

TEST(ProcessLookupTest, SearchWebOpensTheAddressThroughTheShell) {
    std::vector<std::string> Opened;
    const TProcessLookup Lookup(
        [&](const std::string& Target) {
            Opened.push_back(Target);
            return false;
        },
        [](const std::string&, const std::string&) { return true; });
    // The open callback's false comes back as SearchWeb's result.
    EXPECT_FALSE(Lookup.SearchWeb("a b")) << "a failed shell open is reported";
    EXPECT_EQ(Opened, std::vector<std::string>({std::string(Prefix) + "a%20b"}));
}

TEST(ProcessLookupTest, TheSelectParameterQuotesTheFileAndDoublesInnerQuotes) {
    EXPECT_EQ(SelectFileParameter("C:\\Program Files\\app.exe"), "/select,\"C:\\Program Files\\app.exe\"");
    // Each inner quote is doubled, and the whole path is wrapped in one pair of quotes.
    EXPECT_EQ(SelectFileParameter("C:\\odd\"name\".exe"), "/select,\"C:\\odd\"\"name\"\".exe\"");
    EXPECT_EQ(SelectFileParameter(""), "/select,\"\"");
}

TEST(ProcessLookupTest, AFileNameWithANulStartsNothing) {
    bool Started = false;
    const TProcessLookup Lookup([](const std::string&) { return true; },
                                [&](const std::string&, const std::string&) { return Started = true; });
    // Fifteen bytes with a NUL after the eighth; the explicit length keeps the bytes after it, and
    // the call fails before the start callback runs.
    EXPECT_FALSE(Lookup.OpenFileLocation(std::string("C:\\a.exe\0 /evil", 15)));
    EXPECT_FALSE(Started);
}

}  // namespace
}  // namespace kovalix
