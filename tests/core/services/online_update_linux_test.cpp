// The update check against a version server of ours on loopback (Python's http.server): what each
// reply gives, what is shown, what is stored, and that exit does not wait for a silent server.
#include <gtest/gtest.h>
#include <signal.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "base/clock.h"
#include "base/main_queue.h"
#include "core/services/online_update.h"
#include "test_paths.h"
#include "tests/test_util.h"
#include "tests/usage_fixture.h"

namespace kovalix {
namespace {

using Clock = std::chrono::steady_clock;

// version_server.py in a folder of its own; stopped with the object.
class TVersionServer {
public:
    // Starts version_server.py in the background with the test's own folder as its argument, reads
    // back its process id, then polls the file "port" in that folder up to 500 times, 20 ms apart,
    // until it holds a nonzero number; if no id or no port is read, Port stays 0.
    TVersionServer() {
        // The trailing "& echo $!" puts the server in the background and prints its process id;
        // the server's own output goes to /dev/null, so that id is the only line the pipe carries.
        const std::string Command = "python3 '" + std::string(KOVALIX_TEST_DATA_DIR) + "/update/version_server.py' '" +
                                    Dir.Path("") + "' >/dev/null 2>&1 & echo $!";
        if (FILE* Pipe = popen(Command.c_str(), "r")) {
            char Line[32] = {};
            // atoi gives 0 for a line that is not a number, and the polling loop below runs only
            // while Pid is positive.
            if (fgets(Line, sizeof Line, Pipe)) Pid = std::atoi(Line);
            pclose(Pipe);
        }
        for (int Attempt = 0; Pid > 0 && Attempt < 500 && Port == 0; ++Attempt) {
            // atoi of an absent or half-written file's text is 0, so the loop simply tries again.
            Port = std::atoi(test::ReadFile(Dir.Path("port")).c_str());
            if (Port == 0) std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
    }
    ~TVersionServer() {
        // Only a process id that was actually read is signalled.
        if (Pid > 0) kill(Pid, SIGTERM);
    }

    // SetUp asserts this, so every test stops at once when the server did not come up.
    bool Running() const { return Port != 0; }
    std::string Url(const std::string& Path) const { return "http://127.0.0.1:" + std::to_string(Port) + Path; }
    // Each body is stored as a file in the server's folder under the given name.
    void Serve(const std::string& Name, const std::string& Body) { test::WriteFile(Dir.Path(Name), Body); }
    // The server records one query per line; the query test splits this text at its first newline.
    std::string Queries() const { return test::ReadFile(Dir.Path("queries")); }

    test::TTempDir Dir;

private:
    int Pid = -1;
    int Port = 0;
};

// A day number on the fake clock; SetUp puts the clock at Today + 0.5, noon of that day, and
// LastCheck is compared against whole days like it.
constexpr int32_t Today = 46005;
constexpr const char* Local = "25.7.0.0";

// Every test gets a fresh server and the six bodies below: equal, equal but for case, older, with
// a trailing newline, empty, and an HTML page.
class OnlineUpdateTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(Server.Running());
        Time.Moment = Today + 0.5;
        SetClock(&Time);
        Server.Serve("same", Local);
        Server.Serve("case", "25.7.0.0-BETA");
        Server.Serve("older", "25.6.0.0");
        Server.Serve("newline", std::string(Local) + "\n");
        Server.Serve("empty", "");
        Server.Serve("portal", "<!DOCTYPE html><html><head><title>Welcome</title></head><body>Accept the terms "
                               "of use to continue browsing.</body></html>");
    }
    void TearDown() override { SetClock(nullptr); }

    // A checker that records what it shows and when it ends.
    std::unique_ptr<TOnlineUpdate> MakeChecker(const std::string& Url, const std::string& LocalVersion = Local) {
        // The second argument becomes DownloadUrl, which the dialog line ends with.
        auto Checker = std::make_unique<TOnlineUpdate>(Url, "https://download.test/");
        // The 20 s bound checked in the first test holds only because this is 10 s.
        Checker->TimeoutMs = 10000;  // a busy machine may leave the server unscheduled a while
        Checker->ReadLocalVersion = [LocalVersion] { return LocalVersion; };
        Checker->ShowInformation = [this](const std::string& Text) { Shown.push_back("info: " + Text); };
        Checker->ShowError = [this](const std::string& Text) { Shown.push_back("error: " + Text); };
        Checker->ShowUpdateDialog = [this](const TOnlineUpdate& U, const std::string& L, const std::string& R) {
            Shown.push_back("dialog: " + L + " / " + R + " / " + U.DownloadUrl);
        };
        // OnChecked counts through the pointer passed as its data, so CheckedCount tells how often
        // a finished check was handed on for saving.
        Checker->OnChecked = TNotifyEvent([](void* Data, TObject*) { ++*static_cast<int*>(Data); }, &CheckedCount);
        // Status and Finished are what WaitForEnds and the cases check.
        Checker->OnFinished = [this](TUpdateStatus S, bool) {
            Status = S;
            ++Finished;
        };
        return Checker;
    }

    // Drains the queue until the checker's ends have come (at most 10 s).
    void WaitForEnds(TOnlineUpdate& Checker, int Count = 1) {
        // Stops as soon as Finished reaches Count; the queue is drained on each pass because the
        // checker's end is delivered through it.
        for (int I = 0; I < 12000 && Finished < Count; ++I) {
            MainQueue().Drain();
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        ASSERT_EQ(Finished, Count);
        // After its last end the checker must have no check still running.
        EXPECT_EQ(Checker.RunningCount(), 0u);
    }

    TVersionServer Server;
    test::TFakeClock Time;
    std::vector<std::string> Shown;
    int CheckedCount = 0;
    int Finished = 0;
    int Status = -1;
};

TEST_F(OnlineUpdateTest, EachReplyGivesItsStatusAndShowsWhatItsStatusAsks) {
    struct TCase {
        const char* Path;  // on the server; "refused": a port nobody listens on
        bool Silent;
        TUpdateStatus Expected;
        std::string Shown;  // empty: nothing
        const char* LocalVersion = Local;
    };
    const std::string Dialog = "dialog: 25.7.0.0 / ";
    // A failed check the user asked for says why; the automatic one stays quiet.
    const std::string Failed = "error: Unable to read remote version information\r\n\r\n";
    const std::string Named = Server.Url("").substr(std::string("http://").size());
    const TCase Cases[] = {
        {"/v/same", false, usSame, "info: No new version is available at this time. You are using the latest version."},
        {"/v/same", true, usSame, ""},
        {"/v/case", false, usSame, "info: No new version is available at this time. You are using the latest version.",
         "25.7.0.0-beta"},
        {"/v/older", true, usDifferent, Dialog + "25.6.0.0 / https://download.test/"},
        {"/v/older", false, usDifferent, Dialog + "25.6.0.0 / https://download.test/"},
        {"/v/newline", true, usDifferent, Dialog + "25.7.0.0\n / https://download.test/"},
        {"/v/empty", false, usRemoteUnusable, "error: Unable to read remote version information"},
        {"/v/empty", true, usRemoteUnusable, ""},
        {"/v/portal", false, usRemoteUnusable, "error: Unable to read remote version information"},
        {"/v/portal", true, usRemoteUnusable, ""},
        {"/v/missing", false, usFailed, Failed + "The server " + Named + " answered 404 Not Found"},
        {"/v/missing", true, usFailed, ""},
        {"/redirect", false, usFailed,
         Failed + "The server " + Named + " redirected the request to another address (302 Found)"},
        {"/redirect", true, usFailed, ""},
        {"/silent", false, usFailed, Failed + "The connection to " + Named + " timed out (error 28)"},
        {"refused", false, usFailed, Failed + "Could not connect to 127.0.0.1:1 (error 111)"},
        {"refused", true, usFailed, ""},
    };
    for (const TCase& C : Cases) {
        SCOPED_TRACE(std::string(C.Path) + (C.Silent ? " silent" : " manual"));
        Shown.clear();
        Finished = 0;
        // Nothing listens on port 1 of the loopback address, so the connection is refused (error
        // 111).
        const std::string Url = std::string(C.Path) == "refused" ? "http://127.0.0.1:1/v.txt" : Server.Url(C.Path);
        auto Checker = MakeChecker(Url, C.LocalVersion);
        // Timed per case, so that the silent server's case proves the time-out, not the server,
        // ends the check.
        const auto Start = Clock::now();
        Checker->Check(C.Silent);
        WaitForEnds(*Checker);
        EXPECT_EQ(Status, C.Expected);
        EXPECT_EQ(Shown, C.Shown.empty() ? std::vector<std::string>{} : std::vector<std::string>{C.Shown});
        // A silent server ends the check within the time-out, not at its own pace (it never answers).
        EXPECT_LT(Clock::now() - Start, std::chrono::milliseconds(20000));
    }
}

TEST_F(OnlineUpdateTest, AnUnreadableLocalVersionAsksNothingOfTheServer) {
    auto Checker = MakeChecker(Server.Url("/v/same"), "");
    Checker->Check(false);
    WaitForEnds(*Checker);
    EXPECT_EQ(Status, usNoLocal);
    EXPECT_EQ(Shown, std::vector<std::string>{"error: Unable to read local version information"});
    EXPECT_EQ(Server.Queries(), "");
}

TEST_F(OnlineUpdateTest, TheQueryNamesTheLocalVersionAndAChangingNumber) {
    auto Checker = MakeChecker(Server.Url("/v/same"));
    Checker->Check(true);
    WaitForEnds(*Checker);
    // One second later on the fake clock, so the second query's number can differ from the first.
    Time.Moment += 1.0 / 86400;  // the tick count moves on
    Checker->Check(true);
    WaitForEnds(*Checker, 2);
    const std::string Queries = Server.Queries();
    const std::size_t Break = Queries.find('\n');
    ASSERT_NE(Break, std::string::npos);
    // The file ends in a newline, so the second line keeps it; it is cut off before the two are
    // compared.
    const std::string First = Queries.substr(0, Break), Second = Queries.substr(Break + 1);
    for (const std::string& Q : {First, Second}) {
        // rfind with position 0 tests that the query starts with the text.
        EXPECT_EQ(Q.rfind("ver=25.7.0.0&random=", 0), 0u) << Q;
        EXPECT_GT(Q.size(), std::string("ver=25.7.0.0&random=").size()) << Q;
    }
    EXPECT_NE(First, Second.substr(0, Second.size() - 1));
}

TEST_F(OnlineUpdateTest, OnlyAServerThatAnsweredMovesLastCheck) {
    struct TCase {
        const char* Path;
        bool AutoCheckOn;
        int32_t ExpectedLastCheck;
        int ExpectedChecked;
    };
    // Any reply, even the HTML page, moves LastCheck to Today; a 404 or a time-out leaves it at
    // Today - 30, and with AutoCheckOn false it moves but OnChecked is not called.
    const TCase Cases[] = {
        {"/v/same", true, Today, 1},         {"/v/older", true, Today, 1},     {"/v/portal", true, Today, 1},
        {"/v/same", false, Today, 0},  // kept in the object, not handed on for saving
        {"/v/missing", true, Today - 30, 0}, {"/silent", true, Today - 30, 0},
    };
    for (const TCase& C : Cases) {
        SCOPED_TRACE(C.Path);
        CheckedCount = 0;
        Finished = 0;
        auto Checker = MakeChecker(Server.Url(C.Path));
        Checker->AutoCheckOn = C.AutoCheckOn;
        Checker->LastCheck = Today - 30;
        Checker->Check(true);
        WaitForEnds(*Checker);
        EXPECT_EQ(Checker->LastCheck, C.ExpectedLastCheck);
        EXPECT_EQ(CheckedCount, C.ExpectedChecked);
    }
}

TEST_F(OnlineUpdateTest, AutoCheckRunsEightDaysAfterTheLastCheckAndNotSeven) {
    auto Checker = MakeChecker(Server.Url("/v/older"));
    Checker->AutoCheckOn = true;
    Checker->LastCheck = Today - 7;
    // Seven days since the last check: no check starts, so none is running right after the call.
    Checker->AutoCheck();
    EXPECT_EQ(Checker->RunningCount(), 0u);
    Checker->LastCheck = Today - 8;
    // Eight days: the check runs and, the server's version being older, shows the dialog.
    Checker->AutoCheck();
    WaitForEnds(*Checker);
    EXPECT_EQ(Shown, std::vector<std::string>{"dialog: 25.7.0.0 / 25.6.0.0 / https://download.test/"});
    EXPECT_EQ(Checker->LastCheck, Today);
    EXPECT_EQ(CheckedCount, 1);
    Checker->AutoCheckOn = false;
    Checker->LastCheck = Today - 8;
    // Even after eight days nothing starts while automatic checks are off.
    Checker->AutoCheck();
    EXPECT_EQ(Checker->RunningCount(), 0u);
}

TEST_F(OnlineUpdateTest, ExitDuringASilentServersCheckReturnsAtOnceAndDropsItsEnd) {
    auto Checker = MakeChecker(Server.Url("/silent"));
    // A time-out of 60 s, so only the destruction can end this check quickly.
    Checker->TimeoutMs = 60000;
    Checker->Check(true);
    // Waits until the server has recorded the query, so the request is surely in flight when the
    // checker is destroyed.
    for (int I = 0; I < 12000 && Server.Queries().empty(); ++I)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    ASSERT_FALSE(Server.Queries().empty());
    const auto Start = Clock::now();
    // Destroying the checker must not wait out the silent server.
    Checker.reset();
    EXPECT_LT(Clock::now() - Start, std::chrono::milliseconds(20000));  // its time-out is 60 s
    // Draining afterwards shows that the dropped check's end never reaches OnFinished.
    MainQueue().Drain();
    EXPECT_EQ(Finished, 0);
}

}  // namespace
}  // namespace kovalix
