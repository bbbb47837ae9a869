// The geolocation download against a loopback server of the test's own (Python's http.server): what
// is written, what is refused, the cap, cancelling and the progress calls.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <string>
#include <thread>

#include "base/main_queue.h"
#include "core/services/geo_location.h"
#include "test_paths.h"
#include "tests/test_util.h"

namespace kovalix {
namespace {

using test::TTempDir;

// tests/data/geo/geo_server.py serving Database; stopped when the object goes.
class TGeoServer {
public:
    explicit TGeoServer(const std::string& Database) {
        int Pipe[2];
        if (pipe(Pipe) != 0) return;
        FPid = fork();
        if (FPid == 0) {
            dup2(Pipe[1], 1);
            close(Pipe[0]);
            const std::string Script = KOVALIX_TEST_DATA_DIR "/geo/geo_server.py";
            execl("/usr/bin/python3", "python3", Script.c_str(), Database.c_str(), static_cast<char*>(nullptr));
            _exit(127);
        }
        close(Pipe[1]);
        FILE* Out = fdopen(Pipe[0], "r");
        char Line[32] = {};
        if (Out && fgets(Line, sizeof Line, Out)) FPort = std::stoi(Line);
        if (Out) fclose(Out);
    }
    ~TGeoServer() {
        if (FPid > 0) {
            kill(FPid, SIGKILL);
            waitpid(FPid, nullptr, 0);
        }
    }
    std::string Url(const std::string& Path) const { return "http://127.0.0.1:" + std::to_string(FPort) + Path; }
    int Port() const { return FPort; }

private:
    pid_t FPid = -1;
    int FPort = 0;
};

// A large database of the reference writer (made once per build), copied to Path; returns its bytes.
std::string MakeDatabase(const std::string& Path) {
    std::filesystem::copy_file(KOVALIX_TEST_GEO_DIR "/served.mmdb", Path,
                               std::filesystem::copy_options::overwrite_existing);
    return test::ReadFile(Path);
}

struct TRun {
    bool Succeeded = false;
    std::string Error;
    int Progress = 0, Done = 0;
    int64_t LastProgress = 0;
};

// Runs a fetcher to its end without draining the main queue, then drains it once.
TRun Fetch(const std::string& Url, const std::string& Target, int CancelAfterMs = -1) {
    TRun Run;
    TGeoLocationFetcher Fetcher(Url, Target);
    Fetcher.StallTimeoutMs = 60000;  // never reached: a busy machine may leave the server unscheduled a while
    Fetcher.OnProgress = [&Run](int64_t Bytes) {
        ++Run.Progress;
        Run.LastProgress = Bytes;
    };
    Fetcher.OnDone = [&Run](TGeoLocationFetcher& F) {
        ++Run.Done;
        Run.Succeeded = F.Succeeded();
        Run.Error = F.ErrorMessage();
    };
    Fetcher.Start();
    if (CancelAfterMs >= 0) {
        std::this_thread::sleep_for(std::chrono::milliseconds(CancelAfterMs));
        const auto Asked = std::chrono::steady_clock::now();
        Fetcher.Terminate();
        Fetcher.WaitFor();
        EXPECT_LT(std::chrono::steady_clock::now() - Asked, std::chrono::seconds(10)) << "cancelling is prompt";
    } else {
        Fetcher.WaitFor();
    }
    MainQueue().Drain();
    return Run;
}

class GeoFetcherTest : public ::testing::Test {
protected:
    TTempDir Dir;
    std::string Database = MakeDatabase(Dir.Path("served.mmdb"));
    TGeoServer Server{Dir.Path("served.mmdb")};
    std::string Target = Dir.Path("program/geolite2.mmdb");
    void SetUp() override {
        ASSERT_GT(Server.Port(), 0);
        std::filesystem::create_directories(test::Utf8Path(Dir.Path("program")));
    }
    bool Written() const { return std::filesystem::exists(test::Utf8Path(Target)); }
};

TEST_F(GeoFetcherTest, AGoodDatabaseIsSavedByteForByteWithOneProgressCallWaitingAtATime) {
    ASSERT_GT(Database.size(), 1000000u);  // many chunks
    const TRun Run = Fetch(Server.Url("/geolite2.mmdb"), Target);
    EXPECT_TRUE(Run.Succeeded) << Run.Error;
    EXPECT_EQ(Run.Error, "");
    EXPECT_EQ(test::ReadFile(Target), Database);
    EXPECT_EQ(Run.Done, 1);
    EXPECT_EQ(Run.Progress, 1) << "not one per chunk";
    EXPECT_EQ(Run.LastProgress, static_cast<int64_t>(Database.size()));
}

TEST_F(GeoFetcherTest, WhatIsNotAWholeDatabaseIsNeverWritten) {
    test::WriteFile(Target, "the old file");
    const std::string Named = Server.Url("").substr(std::string("http://").size());
    const struct {
        const char* Path;
        std::string Error;
    } Cases[] = {
        {"/missing", "The server " + Named + " answered 404 Not Found"},
        {"/page", "The download is not a geolocation database: Cannot find metadata"},
        {"/truncated", ""},  // the transport's own text
        {"/huge", "The download is larger than 256 MB"},
    };
    for (const auto& Case : Cases) {
        const TRun Run = Fetch(Server.Url(Case.Path), Target);
        EXPECT_FALSE(Run.Succeeded) << Case.Path;
        EXPECT_FALSE(Run.Error.empty()) << Case.Path;
        if (!Case.Error.empty()) {
            EXPECT_EQ(Run.Error, Case.Error) << Case.Path;
        }
        EXPECT_EQ(test::ReadFile(Target), "the old file") << Case.Path;
        EXPECT_LE(Run.LastProgress, static_cast<int64_t>(TGeoLocationFetcher::MaxDatabaseBytes)) << Case.Path;
    }
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(test::Utf8Path(Dir.Path("program"))),
                            std::filesystem::directory_iterator()),
              1)
        << "no temporary file left";
}

TEST_F(GeoFetcherTest, CancellingATrickleWritesNothing) {
    const TRun Run = Fetch(Server.Url("/trickle"), Target, 700);
    EXPECT_FALSE(Run.Succeeded);
    EXPECT_EQ(Run.Error, "Download cancelled");
    EXPECT_FALSE(Written());
}

// The connections window closing during a download frees its fetcher while a progress call may still
// wait in the main queue: the call goes with the fetcher and never runs with what it captured.
TEST_F(GeoFetcherTest, AFetcherFreedMidDownloadLeavesNoCallBehind) {
    auto Calls = std::make_unique<int>(0);
    auto Fetcher = std::make_unique<TGeoLocationFetcher>(Server.Url("/trickle"), Target);
    Fetcher->OnProgress = [Count = Calls.get()](int64_t) { ++*Count; };
    Fetcher->OnDone = [Count = Calls.get()](TGeoLocationFetcher&) { ++*Count; };
    Fetcher->Start();
    std::this_thread::sleep_for(std::chrono::milliseconds(700));  // the trickle's first bytes queue a call
    Fetcher.reset();
    EXPECT_EQ(*Calls, 0);
    Calls.reset();  // a call left behind would now touch freed memory
    MainQueue().Drain();
    EXPECT_FALSE(Written());
}

TEST_F(GeoFetcherTest, AFailedWriteKeepsTheOldFileAndSaysWhy) {
    // A folder in the file's place: the download is good, the replace fails.
    std::filesystem::create_directories(test::Utf8Path(Target));
    test::WriteFile(Target + "/inside", "old");
    const TRun Run = Fetch(Server.Url("/geolite2.mmdb"), Target);
    EXPECT_FALSE(Run.Succeeded);
    EXPECT_NE(Run.Error.find("Cannot replace"), std::string::npos) << Run.Error;
    EXPECT_EQ(test::ReadFile(Target + "/inside"), "old");
    EXPECT_EQ(Fetch("ftp://127.0.0.1/geolite2.mmdb", Dir.Path("program/x.mmdb")).Error, "Invalid download address");
}

}  // namespace
}  // namespace kovalix
