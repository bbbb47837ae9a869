// The speed-test engine against the stand-in measuring service (tests/data/speedtest/speed_peer.py)
// over HTTPS on loopback, with the test CA handed in.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <iterator>
#include <nlohmann/json.hpp>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "base/clock.h"
#include "base/main_queue.h"
#include "core/db.h"
#include "core/net/ping.h"
#include "core/services/speed_test.h"
#include "core/services/speed_test_auto.h"
#include "test_paths.h"
#include "tests/core/net/netns.h"
#include "tests/test_util.h"

namespace kovalix {
namespace {

using TSteady = std::chrono::steady_clock;

std::string PeerScript() { return std::string(KOVALIX_TEST_DATA_DIR) + "/speedtest/speed_peer.py"; }

// The CA and the server's certificate, made once per run.
const std::string& Certificates() {
    static test::TTempDir Dir;
    static const std::string Folder = [] {
        const std::string Path = Dir.Path("certs");
        const std::string Command = "/usr/bin/python3 " + PeerScript() + " certs " + Path;
        return std::system(Command.c_str()) == 0 ? Path : std::string();
    }();
    return Folder;
}

// One stand-in process, serving until this object dies (its stdin closes).
class TSpeedPeer {
public:
    ~TSpeedPeer() { Stop(); }

    bool Start() {
        if (Certificates().empty()) return false;
        int In[2], Out[2];
        if (pipe2(In, O_CLOEXEC) != 0 || pipe2(Out, O_CLOEXEC) != 0) return false;
        std::vector<std::string> Line = {"/usr/bin/python3",
                                         PeerScript(),
                                         "serve",
                                         "--cert",
                                         Certificates() + "/server.pem",
                                         "--key",
                                         Certificates() + "/server.key",
                                         "--log",
                                         LogPath(),
                                         "--control",
                                         FDir.Path("control.json")};
        FPid = fork();
        if (FPid == 0) {
            dup2(In[0], 0);
            dup2(Out[1], 1);
            std::vector<char*> Argv;
            for (std::string& A : Line) Argv.push_back(A.data());
            Argv.push_back(nullptr);
            execv(Argv[0], Argv.data());
            _exit(127);
        }
        close(In[0]);
        close(Out[1]);
        FStdin = In[1];
        std::string Ready;
        pollfd P{Out[0], POLLIN, 0};
        char C;
        while (Ready.find('\n') == std::string::npos && poll(&P, 1, 15000) > 0 && read(Out[0], &C, 1) == 1) Ready += C;
        close(Out[0]);
        if (Ready.rfind("READY ", 0) != 0) return false;
        FPort = std::atoi(Ready.c_str() + 6);
        return FPort != 0;
    }

    void Stop() {
        if (FStdin >= 0) close(FStdin);
        FStdin = -1;
        if (FPid <= 0) return;
        kill(FPid, SIGKILL);
        waitpid(FPid, nullptr, 0);
        FPid = -1;
    }

    std::string Url() const { return "https://localhost:" + std::to_string(FPort); }
    void Control(const nlohmann::json& Switches) { std::ofstream(FDir.Path("control.json")) << Switches.dump(); }
    std::string LogPath() const { return FDir.Path("log.jsonl"); }
    std::vector<nlohmann::json> Log() const {
        std::vector<nlohmann::json> Lines;
        std::ifstream File(LogPath());
        for (std::string Line; std::getline(File, Line);)
            if (!Line.empty()) Lines.push_back(nlohmann::json::parse(Line));
        return Lines;
    }
    // The logged requests whose path starts with Prefix.
    std::vector<nlohmann::json> Requests(const std::string& Prefix) const {
        std::vector<nlohmann::json> Found;
        for (const auto& Line : Log())
            if (Line["path"].get<std::string>().rfind(Prefix, 0) == 0) Found.push_back(Line);
        return Found;
    }

private:
    test::TTempDir FDir;
    pid_t FPid = -1;
    int FStdin = -1;
    int FPort = 0;
};

// Echo replies from a list: a negative entry is no reply.
class TListPing : public TPing {
public:
    explicit TListPing(std::vector<int> Times) : FTimes(std::move(Times)) {}
    bool Ping(const TIPAddr&, uint32_t, uint32_t& RoundTripMs, uint32_t& Ttl) override {
        if (FNext >= FTimes.size() || FTimes[FNext] < 0) return ++FNext, false;
        RoundTripMs = static_cast<uint32_t>(FTimes[FNext++]);
        Ttl = 64;
        return true;
    }
    bool ResolveMAC(const TIPAddr&, THWAddr&) override { return false; }

private:
    std::vector<int> FTimes;
    std::size_t FNext = 0;
};

// Real time running four times as fast, with every timed wait cut short: the ping's pacing and the
// pause between passes cost nothing, and a pass over loopback, which ends within a real second, still
// spans several per-second buckets.
class TQuickClock : public TClock {
public:
    uint64_t Scale = 4;
    TDateTime Now() const override { return EncodeDate(2026, 3, 4) + static_cast<double>(TickCountMs()) / MSecsPerDay; }
    uint64_t TickCountMs() const override {
        return Scale *
               static_cast<uint64_t>(
                   std::chrono::duration_cast<std::chrono::milliseconds>(TSteady::now().time_since_epoch()).count());
    }
    TWaitResult WaitForEvent(TEvent& Event, uint32_t TimeoutMs) const override {
        return Event.WaitFor(TimeoutMs == 0xFFFFFFFFu ? TimeoutMs : std::min<uint32_t>(TimeoutMs, 5));
    }
};

struct TResult {
    uint64_t Average = 0, Maximum = 0;
    bool Told = false;
};

class SpeedTestEngine : public ::testing::Test {
protected:
    void SetUp() override {
        // The engine's synchronised events run on this thread, which pumps the queue: never inline on the
        // engine's thread, whatever thread an earlier test left named as the main one.
        MainQueue().SetMainThread(std::this_thread::get_id());
        ASSERT_TRUE(Peer.Start()) << "the stand-in service did not start";
        SetClock(&Clock);
        MainQueue().Drain();
    }
    void TearDown() override {
        Test.reset();
        SetClock(nullptr);
    }

    // An engine on the stand-in; Ping answers from the list; its events are recorded.
    void Create(std::vector<int> PingTimes = {5, 5, 5, 5, 5}, bool Transfers = true) {
        TSpeedTestLinks Links;
        Links.BaseUrl = Peer.Url();
        Links.CaFile = Certificates() + "/ca.pem";
        Links.StallTimeoutMs = 60000;  // never reached: a busy machine may leave the peer unscheduled a while
        Links.CreatePing = [PingTimes] { return std::make_unique<TListPing>(PingTimes); };
        Links.OwnTraffic = [this](uint64_t In, uint64_t Out) {
            OwnIn += In;
            OwnOut += Out;
        };
        Test = std::make_unique<TSpeedTest>(Links);
        Test->OnReady = [this](TObject*) { Events.push_back("ready"); };
        Test->OnFailed = [this](TObject*) { Events.push_back("failed"); };
        Test->OnFinished = [this](TObject*) { Events.push_back("finished"); };
        auto Record = [this](const char* Name, TResult& Into) {
            return [this, Name, &Into](TObject*, uint64_t Average, uint64_t Maximum) {
                Events.push_back(Name);
                Into = {Average, Maximum, true};
            };
        };
        Test->OnPing = Record("ping", Ping);
        if (Transfers) {
            Test->OnUpload = Record("upload", Upload);
            Test->OnDownload = Record("download", Download);
        }
        Test->Start();
    }

    // Drains the main queue until Done or the time-out; false on the time-out.
    template <typename TDone>
    bool Pump(TDone Done, int TimeoutMs = 600000) {
        const auto End = TSteady::now() + std::chrono::milliseconds(TimeoutMs);
        while (!Done()) {
            if (TSteady::now() > End) return false;
            MainQueue().Drain();
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
        return true;
    }
    bool Saw(const std::string& Event) const { return std::find(Events.begin(), Events.end(), Event) != Events.end(); }
    bool Ready() {
        return Pump([this] { return Saw("ready") || Saw("failed"); }) && Saw("ready");
    }

    TSpeedPeer Peer;
    TQuickClock Clock;
    std::unique_ptr<TSpeedTest> Test;
    std::vector<std::string> Events;
    TResult Ping, Upload, Download;
    std::atomic<uint64_t> OwnIn{0}, OwnOut{0};
};

TEST_F(SpeedTestEngine, TheDescriptionGivesAddressOperatorAndCityOrFailsAsTold) {
    struct TCase {
        const char* Name;
        nlohmann::json Switches;
        bool Ready;
        const char* City;
        const char* Error;  // a part of LastError; "" for none
    } const Cases[] = {
        {"a good service", nlohmann::json::object(), true, "Frankfurt-am-Main", ""},
        {"another status", {{"meta_status", 503}}, false, "", " answered 503 Service Unavailable"},
        {"no colo and clientIp", {{"meta", "missing"}}, false, "", "sent no description of this connection"},
        {"broken JSON", {{"meta", "broken"}}, false, "", "JSON"},
        {"JSON of the wrong shape", {{"meta", "array"}}, false, "", "object"},
        {"over 1 MiB", {{"meta", "big"}}, false, "", "too long"},
        {"locations failing after a good meta", {{"locations_status", 500}}, true, "", ""},
    };
    for (const TCase& Case : Cases) {
        Peer.Control(Case.Switches);
        Events.clear();
        Create();
        ASSERT_TRUE(Pump([this] { return Saw("ready") || Saw("failed"); })) << Case.Name;
        EXPECT_EQ(Saw("ready"), Case.Ready) << Case.Name;
        EXPECT_EQ(Test->City, Case.City) << Case.Name;
        if (*Case.Error)
            EXPECT_NE(Test->LastError.find(Case.Error), std::string::npos) << Case.Name << ": " << Test->LastError;
        else
            EXPECT_EQ(Test->LastError, "") << Case.Name;
        if (Case.Ready) {
            EXPECT_EQ(Test->Colo, "FRA");
            EXPECT_EQ(Test->ClientIp, "198.51.100.7");
            EXPECT_EQ(Test->IspName, "Example Carrier");
            EXPECT_EQ(Test->CountryCode, *Case.City ? "DE" : "");
            EXPECT_EQ(Test->GetLocationName(), *Case.City ? Case.City : "FRA");
        } else {
            // The thread has ended: a start does nothing.
            Test->StartTest();
            EXPECT_TRUE(Pump([this] { return Test->Finished(); }));
        }
        Test.reset();
    }
}

TEST_F(SpeedTestEngine, PingRepliesGiveAverageAndMaximumAtLeastOne) {
    struct TCase {
        std::vector<int> Times;
        uint64_t Average, Maximum;
    } const Cases[] = {
        {{0, 0, 0, 0, 0}, 1, 1},
        {{12, 30, -1, 20, -1}, 20, 30},
        {{-1, -1, -1, -1, -1}, 0, 0},
        {{1, 2, 1, 2, 2}, 1, 2},
    };
    for (const TCase& Case : Cases) {
        Events.clear();
        Ping = {};
        Create(Case.Times, false);
        ASSERT_TRUE(Ready());
        Test->StartTest();
        ASSERT_TRUE(Pump([this] { return Saw("finished"); }));
        EXPECT_TRUE(Ping.Told);
        EXPECT_EQ(Ping.Average, Case.Average);
        EXPECT_EQ(Ping.Maximum, Case.Maximum);
        // Unassigned phase events skip their phases: nothing was transferred.
        EXPECT_EQ(Events, (std::vector<std::string>{"ready", "ping", "finished"}));
        Test.reset();
    }
    EXPECT_TRUE(Peer.Requests("/__").empty());
}

TEST_F(SpeedTestEngine, AFastLinkRunsDoublingPassesUpTo500MiBOnOneConnectionPerPhase) {
    // The clock stands still: no pass ever takes the 10 s that end a phase early, so the passes double up
    // to the 500 MiB cap however fast a busy machine moves them over loopback. Every pass then falls in
    // one per-second bucket, which gives no figures by design (the stream's own table test covers them).
    Clock.Scale = 0;
    Create();
    ASSERT_TRUE(Ready());
    Test->StartTest();
    ASSERT_TRUE(Pump([this] { return Saw("finished"); }));
    EXPECT_EQ(Events, (std::vector<std::string>{"ready", "ping", "upload", "download", "finished"}));
    for (const char* Prefix : {"/__up", "/__down"}) {
        const auto Passes = Peer.Requests(Prefix);
        ASSERT_EQ(Passes.size(), 9u) << Prefix;
        uint64_t Expected = 2 * 1024 * 1024, Total = 0;
        for (std::size_t Pass = 0; Pass < Passes.size(); ++Pass) {
            EXPECT_EQ(Passes[Pass]["bytes"].get<uint64_t>(), Pass == 8 ? SpeedTestMaxPassBytes : Expected) << Prefix;
            EXPECT_EQ(Passes[Pass]["conn"], Passes[0]["conn"]) << Prefix << " pass " << Pass;
            Total += Passes[Pass]["bytes"].get<uint64_t>();
            Expected *= 2;
        }
        EXPECT_EQ(std::string(Prefix) == "/__up" ? OwnOut.load() : OwnIn.load(), Total) << Prefix;
    }
    EXPECT_NE(Peer.Requests("/__up")[0]["conn"], Peer.Requests("/__down")[0]["conn"]);
    // Both figures are told (nought, from one bucket each).
    EXPECT_TRUE(Upload.Told);
    EXPECT_GE(Upload.Maximum, Upload.Average);
    EXPECT_TRUE(Download.Told);
    EXPECT_GE(Download.Maximum, Download.Average);
    EXPECT_EQ(Test->Phase.load(), spIdle);
}

TEST_F(SpeedTestEngine, ABrokenDownloadEndsItsPhaseWithoutFigures) {
    struct TCase {
        const char* Name;
        nlohmann::json Switches;
    } const Cases[] = {
        {"another status", {{"down_status", 500}}},
        {"fewer bytes than asked", {{"down_short", true}}},
    };
    for (const TCase& Case : Cases) {
        Peer.Control(Case.Switches);
        Events.clear();
        Download = {};
        Create({1, 1, 1, 1, 1});
        ASSERT_TRUE(Ready()) << Case.Name;
        const std::size_t Before = Peer.Requests("/__down").size();
        Test->StartTest();
        ASSERT_TRUE(Pump([this] { return Saw("finished"); })) << Case.Name;
        EXPECT_TRUE(Download.Told) << Case.Name;
        EXPECT_EQ(Download.Average, 0u) << Case.Name;
        EXPECT_EQ(Download.Maximum, 0u) << Case.Name;
        EXPECT_EQ(Peer.Requests("/__down").size(), Before + 1) << Case.Name;  // the first pass ended the phase
        EXPECT_GT(Upload.Average, 0u) << Case.Name;
        Test.reset();
    }
}

TEST_F(SpeedTestEngine, CancelDuringTheUploadSkipsTheDownload) {
    Create();
    ASSERT_TRUE(Ready());
    Test->StartTest();
    ASSERT_TRUE(Pump([this] { return Test->Phase == spUpload && !Peer.Requests("/__up").empty(); }));
    Test->Cancel();
    ASSERT_TRUE(Pump([this] { return Saw("finished"); }));
    EXPECT_FALSE(Saw("download"));
    EXPECT_TRUE(Peer.Requests("/__down").empty());
    // A new start clears the request: the next test runs whole.
    Events.clear();
    Peer.Control({{"down_status", 500}});
    Test->StartTest();
    ASSERT_TRUE(Pump([this] { return Saw("finished"); }));
    EXPECT_TRUE(Saw("download"));
}

TEST_F(SpeedTestEngine, DestroyingDuringATricklingDownloadReturnsAtOnce) {
    Peer.Control({{"trickle", true}});
    Create();
    ASSERT_TRUE(Ready());
    Test->StartTest();
    ASSERT_TRUE(Pump([this] { return !Peer.Requests("/__down").empty(); }));
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    const auto Start = TSteady::now();
    Test.reset();
    // Far below the stall time-out a destroy that waited for the transfer would take.
    EXPECT_LT(TSteady::now() - Start, std::chrono::seconds(10));
    EXPECT_FALSE(Saw("download"));
}

// ---- The service: results stored, listeners told -----------------------------------------------------------------

// Stands in for the speed-test window: records what each listener saw.
class TWatcher {
public:
    std::vector<std::string> Heard;
    void Ready(TObject*) { Heard.push_back("ready"); }
    void Failed(TObject*) { Heard.push_back("failed"); }
    void Started(TObject*) { Heard.push_back("started"); }
    void Done(TObject* Sender) {
        Heard.push_back(static_cast<TAutoSpeedTest*>(Sender)->ResultStored ? "done, stored" : "done, not stored");
    }
    void Listen(TAutoSpeedTest& Test) {
        TAutoSpeedTest::AddListener(Test.ReadyListeners, TNotifyEvent::Of<&TWatcher::Ready>(this));
        TAutoSpeedTest::AddListener(Test.FailedListeners, TNotifyEvent::Of<&TWatcher::Failed>(this));
        TAutoSpeedTest::AddListener(Test.StartedListeners, TNotifyEvent::Of<&TWatcher::Started>(this));
        TAutoSpeedTest::AddListener(Test.DoneListeners, TNotifyEvent::Of<&TWatcher::Done>(this));
    }
    std::size_t Count(const std::string& What) const { return std::count(Heard.begin(), Heard.end(), What); }
};

class SpeedTestService : public ::testing::Test {
protected:
    void SetUp() override {
        MainQueue().SetMainThread(std::this_thread::get_id());  // the events come here, as above
        ASSERT_TRUE(Peer.Start()) << "the stand-in service did not start";
        // Passes end once they take a quarter of a real second: short tests, several buckets each.
        Clock.Scale = 40;
        SetClock(&Clock);
        MainQueue().Drain();
        DB = TKovalixDB::OpenOrThrow(Dir.Path("Kovalix.db3"));
        TSpeedTestLinks Links;
        Links.BaseUrl = Peer.Url();
        Links.CaFile = Certificates() + "/ca.pem";
        Links.StallTimeoutMs = 60000;  // never reached: a busy machine may leave the peer unscheduled a while
        Links.CreatePing = [] { return std::make_unique<TListPing>(std::vector<int>{7, 9, 8, 7, 9}); };
        Links.OwnTraffic = [](uint64_t, uint64_t) {};
        SetAutoSpeedTestLinks(Links, [this]() -> TKovalixDB& { return *DB; });
    }
    void TearDown() override {
        FreeAutoSpeedTest();
        SetAutoSpeedTestLinks({}, {});
        MainQueue().OnException = nullptr;
        SetClock(nullptr);
    }
    template <typename TDone>
    bool Pump(TDone Done, int TimeoutMs = 600000) {
        const auto End = TSteady::now() + std::chrono::milliseconds(TimeoutMs);
        while (!Done()) {
            if (TSteady::now() > End) return false;
            MainQueue().Drain();
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
        return true;
    }
    bool HeardDone() {
        return Pump([this] { return Watcher.Count("done, stored") + Watcher.Count("done, not stored") > 0; });
    }

    test::TTempDir Dir;
    TSpeedPeer Peer;
    TQuickClock Clock;
    std::unique_ptr<TKovalixDB> DB;
    TWatcher Watcher;
};

TEST_F(SpeedTestService, ACompleteTestIsStoredWithAddressOperatorAndLocation) {
    struct TCase {
        const char* Name;
        nlohmann::json Switches;
        const char* Location;
    } const Cases[] = {
        {"the data centre's city", nlohmann::json::object(), "Frankfurt-am-Main"},
        {"its code without the locations", {{"locations_status", 500}}, "FRA"},
    };
    for (const TCase& Case : Cases) {
        Peer.Control(Case.Switches);
        DB->ClearSpeedTests();
        Watcher.Heard.clear();
        RecreateAutoSpeedTest();
        Watcher.Listen(AutoSpeedTest());
        ASSERT_TRUE(Pump([] { return AutoSpeedTest().MetaReady; })) << Case.Name;
        ASSERT_TRUE(AutoSpeedTest().CanStart());
        AutoSpeedTest().StartTest();
        EXPECT_FALSE(AutoSpeedTest().CanStart());
        ASSERT_TRUE(HeardDone()) << Case.Name;
        EXPECT_EQ(Watcher.Heard, (std::vector<std::string>{"ready", "started", "done, stored"})) << Case.Name;
        EXPECT_FALSE(AutoSpeedTest().Busy);
        EXPECT_EQ(AutoSpeedTest().Current, nullptr);
        const auto Rows = DB->GetSpeedTests();
        ASSERT_EQ(Rows.size(), 1u) << Case.Name;
        EXPECT_EQ(Rows[0].Ping, 8);  // (7 + 9 + 8 + 7 + 9) div 5
        EXPECT_GT(Rows[0].AvgIn, 0);
        EXPECT_GE(Rows[0].MaxIn, Rows[0].AvgIn);
        EXPECT_GT(Rows[0].AvgOut, 0);
        EXPECT_GE(Rows[0].MaxOut, Rows[0].AvgOut);
        EXPECT_EQ(Rows[0].IPAddress, "198.51.100.7");
        EXPECT_EQ(Rows[0].IspName, "Example Carrier");
        EXPECT_EQ(Rows[0].Location, Case.Location);
        EXPECT_GT(Rows[0].Timestamp, EncodeDate(2026, 3, 4));
    }
}

TEST_F(SpeedTestService, ATestWithoutEveryRateStoresNothingButStillEnds) {
    Peer.Control({{"down_status", 500}});
    Watcher.Listen(AutoSpeedTest());
    ASSERT_TRUE(Pump([] { return AutoSpeedTest().MetaReady; }));
    AutoSpeedTest().StartTest();
    ASSERT_TRUE(HeardDone());
    EXPECT_EQ(Watcher.Count("done, not stored"), 1u);
    EXPECT_TRUE(DB->GetSpeedTests().empty());
    EXPECT_TRUE(AutoSpeedTest().CanStart());
}

TEST_F(SpeedTestService, AScheduledStartWhileTheDescriptionLoadsIsMadeOnceItIsReady) {
    Peer.Control({{"meta_delay", 3}});
    Watcher.Listen(AutoSpeedTest());
    StartScheduledSpeedTest();  // the first tick: the description is on its way
    StartScheduledSpeedTest();
    ASSERT_TRUE(HeardDone());
    EXPECT_EQ(Watcher.Heard, (std::vector<std::string>{"ready", "started", "done, stored"}));
    EXPECT_EQ(DB->GetSpeedTests().size(), 1u);
    EXPECT_EQ(Peer.Requests("/meta").size(), 1u);  // not read again: the object was kept
}

TEST_F(SpeedTestService, AfterAFailedDescriptionTheScheduledStartRecreatesTheService) {
    Peer.Control({{"meta_status", 503}});
    Watcher.Listen(AutoSpeedTest());
    ASSERT_TRUE(Pump([this] { return Watcher.Count("failed") == 1; }));
    Peer.Control(nlohmann::json::object());
    StartScheduledSpeedTest();
    ASSERT_TRUE(HeardDone());
    // The listeners moved over to the new object: the window hears the new one.
    EXPECT_EQ(Watcher.Heard, (std::vector<std::string>{"failed", "ready", "started", "done, stored"}));
    EXPECT_EQ(DB->GetSpeedTests().size(), 1u);
}

TEST_F(SpeedTestService, AnOpenWindowHearsTheRecreatedServiceOnce) {
    Watcher.Listen(AutoSpeedTest());
    ASSERT_TRUE(Pump([] { return AutoSpeedTest().MetaReady; }));
    RecreateAutoSpeedTest();
    Watcher.Listen(AutoSpeedTest());  // listed already: adds nothing
    ASSERT_TRUE(Pump([] { return AutoSpeedTest().MetaReady; }));
    AutoSpeedTest().StartTest();
    ASSERT_TRUE(HeardDone());
    EXPECT_EQ(Watcher.Heard, (std::vector<std::string>{"ready", "ready", "started", "done, stored"}));
}

TEST_F(SpeedTestService, ADatabaseErrorWhileStoringStillEndsTheTestThenIsTold) {
    {
        const auto Lock = DB->Guard();
        DB->Exec("CREATE TRIGGER NO_SPEED BEFORE INSERT ON SPEEDTEST BEGIN SELECT RAISE(ABORT, 'no room'); END");
    }
    std::vector<std::string> Told;
    MainQueue().OnException = [&](std::exception_ptr Error) {
        try {
            std::rethrow_exception(Error);
        } catch (const std::exception& E) {
            Told.push_back(E.what());
        }
    };
    Watcher.Listen(AutoSpeedTest());
    ASSERT_TRUE(Pump([] { return AutoSpeedTest().MetaReady; }));
    AutoSpeedTest().StartTest();
    ASSERT_TRUE(HeardDone());
    EXPECT_EQ(Watcher.Count("done, not stored"), 1u);
    ASSERT_EQ(Told.size(), 1u);
    EXPECT_NE(Told[0].find("no room"), std::string::npos) << Told[0];
    EXPECT_EQ(AutoSpeedTest().Current, nullptr);
    EXPECT_TRUE(AutoSpeedTest().CanStart());
}

// ---- A shaped link ---------------------------------------------------------------------------------------------

// 50 Mbit/s between two namespaces (tbf on both ends), the stand-in in the far one over plain HTTP, the
// engine's thread made in the near one: the download passes double until one takes 10 s or more, which
// at this rate is the 64 MiB pass (about 10.7 s). The upload's figures keep under the rate too: counted
// as the socket took the bytes, its first second held the filling of the send buffer as well. Both
// directions are counted as the bytes crossed the link, so a busy machine moves none between seconds:
// only a pass slowed to half the rate, or a transfer's end seen seconds late, could move a figure out.
TEST(SpeedTestShapedLink, At50MbitThePhaseEndsAfterThe64MiBPassAndTheUploadKeepsToTheRate) {
    test::TNetworkPair Network;
    const std::string Why = Network.Create();
    if (!Why.empty()) GTEST_SKIP() << Why;
    const std::string Near = Network.NamespacePath(true).substr(Network.NamespacePath(true).rfind('/') + 1);
    for (const auto& [Ns, Link] : {std::pair{Near, Network.NearLink()}, {Network.FarNamespace(), Network.FarLink()}})
        ASSERT_EQ(std::system(("ip netns exec " + Ns + " tc qdisc add dev " + Link +
                               " root tbf rate 50mbit burst 64kb latency 100ms >/dev/null 2>&1")
                                  .c_str()),
                  0);
    test::TTempDir Dir;
    const std::string Log = Dir.Path("log.jsonl"), Said = Dir.Path("said.txt");
    // The stand-in serves while its standard input stays open: a pipe from a sleep, ended with its group.
    // It says READY once it listens.
    const std::string Command = "setsid sh -c 'sleep 900 | exec ip netns exec " + Network.FarNamespace() +
                                " /usr/bin/python3 " + PeerScript() + " serve --bind 192.0.2.2 --port 8080 --log " +
                                Log + " >" + Said + "' >/dev/null 2>&1 & echo $!";
    std::string Pid;
    if (FILE* Pipe = popen(Command.c_str(), "r")) {
        char Buffer[64];
        while (std::fgets(Buffer, sizeof Buffer, Pipe)) Pid += Buffer;
        pclose(Pipe);
    }
    ASSERT_FALSE(Pid.empty());
    struct TKill {
        std::string Group;
        ~TKill() { std::system(("kill -- -" + Group + " 2>/dev/null").c_str()); }
    } Kill{Pid.substr(0, Pid.find('\n'))};
    // Limits that only end a hang.
    const auto Listening = [&Said] {
        std::ifstream File(Said);
        const std::string Text((std::istreambuf_iterator<char>(File)), std::istreambuf_iterator<char>());
        return Text.find("READY") != std::string::npos;
    };
    for (const auto End = TSteady::now() + std::chrono::seconds(120); !Listening() && TSteady::now() < End;)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    ASSERT_TRUE(Listening()) << "the stand-in never listened";

    TQuickClock Clock;
    Clock.Scale = 1;
    SetClock(&Clock);
    MainQueue().Drain();
    std::vector<std::string> Events;
    TResult Upload, Download;
    std::unique_ptr<TSpeedTest> Test;
    bool InNear = false;
    ASSERT_TRUE(Network.RunIn(true, [&] {
        // Only from inside the near namespace, which has no route out of the pair.
        struct stat Own {
        }, Wanted{};
        InNear = stat("/proc/thread-self/ns/net", &Own) == 0 &&
                 stat(Network.NamespacePath(true).c_str(), &Wanted) == 0 && Own.st_ino == Wanted.st_ino;
        if (!InNear) return;
        TSpeedTestLinks Links;
        Links.BaseUrl = "http://192.0.2.2:8080";
        Links.CreatePing = [] { return std::make_unique<TListPing>(std::vector<int>{1, 1, 1, 1, 1}); };
        Links.OwnTraffic = [](uint64_t, uint64_t) {};
        Test = std::make_unique<TSpeedTest>(Links);
        Test->OnReady = [&](TObject*) { Events.push_back("ready"); };
        Test->OnFailed = [&](TObject*) { Events.push_back("failed: " + Test->LastError); };
        Test->OnFinished = [&](TObject*) { Events.push_back("finished"); };
        Test->OnUpload = [&](TObject*, uint64_t Average, uint64_t Maximum) { Upload = {Average, Maximum, true}; };
        Test->OnDownload = [&](TObject*, uint64_t Average, uint64_t Maximum) { Download = {Average, Maximum, true}; };
        // Its thread is made here, inside the near namespace.
        Test->Start();
    }));
    ASSERT_TRUE(InNear);
    auto Pump = [&](const char* Event, int Seconds) {
        const auto End = TSteady::now() + std::chrono::seconds(Seconds);
        const auto Seen = [&] { return std::find(Events.begin(), Events.end(), Event) != Events.end(); };
        while (!Seen() && TSteady::now() < End) {
            MainQueue().Drain();
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        return Seen();
    };
    ASSERT_TRUE(Pump("ready", 120)) << (Events.empty() ? "no event" : Events.back());
    Test->StartTest();
    ASSERT_TRUE(Pump("finished", 400));  // some 45 s on an idle machine
    Test.reset();
    SetClock(nullptr);

    std::vector<uint64_t> Sizes;
    std::ifstream File(Log);
    for (std::string Line; std::getline(File, Line);) {
        const auto Entry = nlohmann::json::parse(Line);
        if (Entry["path"].get<std::string>().rfind("/__down", 0) == 0) Sizes.push_back(Entry["bytes"].get<uint64_t>());
    }
    const uint64_t MiB = 1024 * 1024;
    EXPECT_EQ(Sizes, (std::vector<uint64_t>{2 * MiB, 4 * MiB, 8 * MiB, 16 * MiB, 32 * MiB, 64 * MiB}));
    // The 64 MiB pass's figures, under the shaper's ceiling of 6,250,000 bytes a second.
    ASSERT_TRUE(Download.Told);
    RecordProperty("AverageToRate", std::to_string(Download.Average / 6250000.0));
    RecordProperty("MaximumToRate", std::to_string(Download.Maximum / 6250000.0));
    EXPECT_GT(Download.Average, 0.8 * 6250000);
    EXPECT_LE(Download.Average, 1.02 * 6250000);
    EXPECT_GE(Download.Maximum, Download.Average);
    ASSERT_TRUE(Upload.Told);
    RecordProperty("UploadAverageToRate", std::to_string(Upload.Average / 6250000.0));
    RecordProperty("UploadMaximumToRate", std::to_string(Upload.Maximum / 6250000.0));
    EXPECT_GT(Upload.Average, 0.8 * 6250000);
    EXPECT_LE(Upload.Maximum, 1.1 * 6250000);
    EXPECT_GE(Upload.Maximum, Upload.Average);
}

}  // namespace
}  // namespace kovalix
