// The update check's rules: the status of what was read, when the automatic check is due, the query.
#include "core/services/online_update.h"

#include <gtest/gtest.h>

#include <string>

namespace kovalix {
namespace {

// Each row feeds UpdateCheckStatus the local version, whether a reply came, its HTTP status and
// its body. Versions match regardless of case but otherwise byte for byte, so a trailing line
// break counts as different. A body that is empty, longer than 100 bytes or holds markup is
// unusable, any status but 200 or no reply fails, and an empty local version outranks every other
// outcome.
TEST(OnlineUpdateRulesTest, TheStatusFollowsTheVersionsAndTheReply) {
    struct TCase {
        const char* Name;
        const char* Local;
        bool Fetched;
        int HttpStatus;
        std::string Body;
        TUpdateStatus Expected;
    };
    // A login page served with status 200 looks like success but carries no version.
    const std::string Page = "<html><head><title>Log in</title></head><body>Hotel Wi-Fi</body></html>";
    const TCase Cases[] = {
        {"equal", "25.7.0.0", true, 200, "25.7.0.0", usSame},
        {"case only", "25.7.0.0-Beta", true, 200, "25.7.0.0-bETA", usSame},
        {"older remote", "25.7.0.0", true, 200, "25.6.0.0", usDifferent},
        {"newer remote", "25.7.0.0", true, 200, "25.8.0.0", usDifferent},
        {"trailing line break", "25.7.0.0", true, 200, "25.7.0.0\n", usDifferent},
        {"empty body", "25.7.0.0", true, 200, "", usRemoteUnusable},
        {"captive page", "25.7.0.0", true, 200, Page, usRemoteUnusable},
        {"markup in a short body", "25.7.0.0", true, 200, "<b>", usRemoteUnusable},
        {"100 bytes still a version", "25.7.0.0", true, 200, std::string(100, '9'), usDifferent},
        {"101 bytes", "25.7.0.0", true, 200, std::string(101, '9'), usRemoteUnusable},
        {"404", "25.7.0.0", true, 404, "Not Found", usFailed},
        {"redirect", "25.7.0.0", true, 302, "", usFailed},
        {"no reply", "25.7.0.0", false, 0, "", usFailed},
        {"no local version", "", true, 200, "25.7.0.0", usNoLocal},
        {"no local version, no reply", "", false, 0, "", usNoLocal},
    };
    // The row's name is streamed into each failure so the failing case can be told apart.
    for (const TCase& C : Cases)
        EXPECT_EQ(UpdateCheckStatus(C.Local, C.Fetched, C.HttpStatus, C.Body), C.Expected) << C.Name;
}

// Due only when enabled and more than seven days have passed: 46000 - 8 leaves 8 days, so it is
// due, while 46000 - 7 leaves exactly 7, so it is not.
TEST(OnlineUpdateRulesTest, TheAutomaticCheckIsDueAfterMoreThanSevenWholeDays) {
    const int32_t Today = 46000;
    EXPECT_TRUE(UpdateCheckDue(true, Today - 8, Today));
    EXPECT_FALSE(UpdateCheckDue(true, Today - 7, Today));
    EXPECT_FALSE(UpdateCheckDue(true, Today, Today));
    EXPECT_FALSE(UpdateCheckDue(false, Today - 30, Today));
    // A setting never written (0) is long past.
    EXPECT_TRUE(UpdateCheckDue(true, 0, Today));
}

// 4294967295 is the largest 32-bit unsigned value, so the number must print unsigned and in full.
TEST(OnlineUpdateRulesTest, TheQueryCarriesTheVersionAndARandomNumber) {
    EXPECT_EQ(UpdateQueryUrl("http://h/v.txt", "25.7.0.0", 4294967295u),
              "http://h/v.txt?ver=25.7.0.0&random=4294967295");
}

}  // namespace
}  // namespace kovalix
