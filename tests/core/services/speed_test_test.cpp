// The speed test's null stream: its per-second buckets on a clock of the test's own; and the engine
// over plain HTTP against the loopback peer, on both systems (the Linux tests also meet the stand-in
// service over HTTPS).
#include "core/services/speed_test.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "base/clock.h"
#include "base/main_queue.h"
#include "core/net/ping.h"
#include "tests/platform/http_peer.h"

namespace kovalix {
namespace {

class TTickClock : public TClock {
public:
    uint64_t Tick = 5000;
    TDateTime Now() const override { return 0; }
    uint64_t TickCountMs() const override { return Tick; }
};

class NullStream : public ::testing::Test {
protected:
    void SetUp() override { SetClock(&Clock); }
    void TearDown() override { SetClock(nullptr); }
    TTickClock Clock;
};

TEST_F(NullStream, BucketsGiveAverageAndMaximumWithThePartialLastOneCounted) {
    struct TWrite {
        uint64_t AtMs;
        int64_t Bytes;
    };
    struct TCase {
        const char* Name;
        std::vector<TWrite> Writes;
        uint64_t Average, Maximum;
        std::vector<int64_t> Seconds;  // what OnSecond was told
    } const Cases[] = {
        {"one bucket counts as no measurement", {{0, 100}, {400, 100}, {1000, 100}}, 0, 0, {}},
        {"a write after 1000 ms opens the next bucket", {{0, 100}, {1001, 50}}, 75, 100, {100}},
        {"the partial last bucket lowers the average",
         {{0, 600}, {500, 600}, {1200, 1200}, {2300, 30}},
         810,
         1200,
         {1200, 1200}},
        {"a pause leaves no empty buckets", {{0, 10}, {5000, 20}, {5500, 20}}, 25, 40, {10}},
    };
    for (const TCase& Case : Cases) {
        TNullStream Stream;
        Stream.OnContinue = [] { return true; };
        std::vector<int64_t> Seconds;
        Stream.OnSecond = [&](int64_t Bytes) { Seconds.push_back(Bytes); };
        const uint64_t Start = Clock.Tick;
        for (const TWrite& Write : Case.Writes) {
            Clock.Tick = Start + Write.AtMs;
            EXPECT_EQ(Stream.Write(nullptr, Write.Bytes), Write.Bytes) << Case.Name;
        }
        EXPECT_EQ(Stream.AverageRate(), Case.Average) << Case.Name;
        EXPECT_EQ(Stream.MaximumRate(), Case.Maximum) << Case.Name;
        EXPECT_EQ(Seconds, Case.Seconds) << Case.Name;
    }
}

TEST_F(NullStream, ReadsStopAtTheSizeAndRefusalsCountNothing) {
    TNullStream Stream;
    uint64_t In = 0, Out = 0;
    Stream.OnTraffic = [&](uint64_t I, uint64_t O) {
        In += I;
        Out += O;
    };
    char Buffer[100];
    Stream.SetSize(150);
    EXPECT_EQ(Stream.Read(Buffer, 100), 0);  // no OnContinue: refused
    bool Go = true;
    Stream.OnContinue = [&] { return Go; };
    std::fill(std::begin(Buffer), std::end(Buffer), 'x');
    EXPECT_EQ(Stream.Read(Buffer, 100), 100);
    EXPECT_EQ(std::count(std::begin(Buffer), std::end(Buffer), '\0'), 100);
    EXPECT_EQ(Stream.Read(Buffer, 100), 50);  // never past Size
    EXPECT_EQ(Stream.Read(Buffer, 100), 0);
    EXPECT_EQ(Stream.Position(), 150);
    EXPECT_EQ(Out, 150u);
    EXPECT_EQ(Stream.Write(Buffer, 70), 70);
    EXPECT_EQ(Stream.Size(), 220);  // a write past the end grows the size
    EXPECT_EQ(In, 70u);
    Go = false;
    EXPECT_EQ(Stream.Write(Buffer, 70), 0);
    Stream.SetPosition(0);
    EXPECT_EQ(Stream.Read(Buffer, 10), 0);
    EXPECT_EQ(In + Out, 220u);
    EXPECT_THROW(Stream.Seek(0, 0), EStreamError);
    try {
        Stream.Seek(10, 1);
    } catch (const EStreamError& E) {
        EXPECT_STREQ(E.what(), "Seeking NULL stream");
    }
}

// A transfer's seconds hold what crossed the link during each, however late a look at the count came: a
// steady 16 bytes a millisecond from the start of the transfer, the object made there.
TEST_F(NullStream, LinkSecondsHoldWhatCrossedDuringEach) {
    struct TLook {
        uint64_t AtMs, Bytes;  // ms from the start, the count so far
        uint64_t AtMost = 0;   // what the socket had been handed by then, where told
    };
    struct TCase {
        const char* Name;
        std::vector<TLook> Looks;
        std::vector<int64_t> Seconds;  // what OnSecond was told
        uint64_t Maximum, Average;
    } const Cases[] = {
        // A look that says less (it never should) adds nothing. The average is the bytes by the time they
        // took: the partial last second (9600 bytes in 600 ms) weighs as much as it lasted.
        {"a look 900 ms after the one before, across the first second's end",
         {{0, 0}, {250, 4000}, {500, 8000}, {1400, 22400}, {1450, 20000}, {1500, 24000}, {2000, 32000}, {2600, 41600}},
         {16000, 16000},
         16000,
         16000},
        // The first look finds bytes already: they came since the transfer began, not at once.
        {"a first look 500 ms into the transfer",
         {{500, 8000}, {1000, 16000}, {2000, 32000}, {2300, 36800}},
         {16000, 16000},
         16000,
         16000},
        // The first second begins at the last look that found nothing.
        {"looks that find nothing before the first bytes",
         {{0, 0}, {300, 0}, {800, 8000}, {1300, 16000}, {1800, 24000}},
         {16000},
         16000,
         16000},
        // Looks that find nothing after the last bytes (the transfer's end seen late) end no figure.
        {"looks that find nothing after the last bytes",
         {{0, 0}, {1000, 16000}, {1500, 24000}, {3200, 24000}},
         {16000, 8000, 0},
         16000,
         16000},
        // Acknowledgements held up from 800 to 1300 ms while the link moved on: the count stands, then
        // leaps across the first second's end. The socket, handed 8000 bytes ahead, allows the steady path.
        {"acknowledgements held up across a second's end",
         {{0, 0},
          {400, 6400, 14400},
          {800, 12800, 20800},
          {1000, 12800, 20800},
          {1200, 12800, 20800},
          {1300, 20800, 28800},
          {1700, 27200, 32000},
          {2000, 32000, 32000}},
         {12800, 19200},
         16000,
         16000},
        // The same leap with nothing more handed before it: the bytes cannot have crossed earlier.
        {"a leap that the socket's bounds do not allow to have come earlier",
         {{0, 0},
          {400, 6400, 6400},
          {800, 12800, 12800},
          {1000, 12800, 12800},
          {1200, 12800, 12800},
          {1300, 20800, 28800},
          {1700, 27200, 32000},
          {2000, 32000, 32000}},
         {12800, 19200},
         19200,
         16000},
    };
    for (const TCase& Case : Cases) {
        const uint64_t Start = Clock.Tick;
        TLinkSeconds Link;
        std::vector<int64_t> Seconds;
        Link.OnSecond = [&](int64_t Bytes) { Seconds.push_back(Bytes); };
        EXPECT_FALSE(Link.Counted()) << Case.Name;
        for (const TLook& Look : Case.Looks) {
            Clock.Tick = Start + Look.AtMs;
            Link.CountSoFar(Look.Bytes, Look.AtMost);
        }
        EXPECT_TRUE(Link.Counted()) << Case.Name;
        EXPECT_EQ(Seconds, Case.Seconds) << Case.Name;
        EXPECT_EQ(Link.MaximumRate(), Case.Maximum) << Case.Name;
        EXPECT_EQ(Link.AverageRate(), Case.Average) << Case.Name;
        Clock.Tick += 10000;
    }
}

// Real time running ten times as fast, with the timed waits cut short: the ping's pacing and the pause
// between passes cost nothing, and a pass over loopback still spans several per-second buckets. Not
// faster: an upload pass whose bytes all went into the socket's buffer at once, then waited for the
// reply, counts one bucket (no figures), and on a busy machine such a wait alone can reach the 10 s
// (scaled) that end the phase.
class TFastClock : public TClock {
public:
    TDateTime Now() const override { return 0; }
    uint64_t TickCountMs() const override {
        using namespace std::chrono;
        return 10 * static_cast<uint64_t>(duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count());
    }
    TWaitResult WaitForEvent(TEvent& Event, uint32_t TimeoutMs) const override {
        return Event.WaitFor(TimeoutMs == 0xFFFFFFFFu ? TimeoutMs : std::min<uint32_t>(TimeoutMs, 5));
    }
};

class TFixedPing : public TPing {
public:
    bool Ping(const TIPAddr&, uint32_t, uint32_t& RoundTripMs, uint32_t& Ttl) override {
        RoundTripMs = 3;
        Ttl = 64;
        return true;
    }
    bool ResolveMAC(const TIPAddr&, THWAddr&) override { return false; }
};

class SpeedTestOverHttp : public ::testing::Test {
protected:
    void SetUp() override {
        // At most 1 GiB/s: the last 500 MiB pass takes at least 5 s of the test's clock, so its figures
        // never fall into a single bucket (which reads as no figures) on a fast idle machine.
        Peer.BytesPerSecond = 1024 * 1024 * 1024;
        ASSERT_NE(Peer.Start(), 0);
        SetClock(&Clock);
        MainQueue().Drain();
        TSpeedTestLinks Links;
        Links.BaseUrl = Peer.Root();
        Links.StallTimeoutMs = 60000;  // never reached: a busy machine may leave the peer unscheduled a while
        Links.CreatePing = [] { return std::make_unique<TFixedPing>(); };
        Links.OwnTraffic = [this](uint64_t In, uint64_t Out) {
            OwnIn += In;
            OwnOut += Out;
        };
        Test = std::make_unique<TSpeedTest>(Links);
        Test->OnReady = [this](TObject*) { Events.push_back("ready"); };
        Test->OnFinished = [this](TObject*) { Events.push_back("finished"); };
        Test->OnPing = [this](TObject*, uint64_t Average, uint64_t) {
            Events.push_back("ping " + std::to_string(Average));
        };
        Test->OnUpload = [this](TObject*, uint64_t Average, uint64_t) {
            Events.push_back(Average ? "upload" : "no upload");
        };
        Test->OnDownload = [this](TObject*, uint64_t Average, uint64_t) {
            Events.push_back(Average ? "download" : "no download");
        };
        Test->Start();
    }
    void TearDown() override {
        Test.reset();
        SetClock(nullptr);
    }
    template <typename TDone>
    bool Pump(TDone Done, int TimeoutMs = 600000) {
        const auto End = std::chrono::steady_clock::now() + std::chrono::milliseconds(TimeoutMs);
        while (!Done()) {
            if (std::chrono::steady_clock::now() > End) return false;
            MainQueue().Drain();
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
        return true;
    }
    bool Saw(const std::string& Event) const { return std::find(Events.begin(), Events.end(), Event) != Events.end(); }
    std::vector<test::TPeerRequest> Requests(const std::string& Prefix) const {
        std::vector<test::TPeerRequest> Found;
        for (const auto& Request : Peer.Requests())
            if (Request.Path.rfind(Prefix, 0) == 0) Found.push_back(Request);
        return Found;
    }

    test::THttpPeer Peer;
    TFastClock Clock;
    std::unique_ptr<TSpeedTest> Test;
    std::vector<std::string> Events;
    std::atomic<uint64_t> OwnIn{0}, OwnOut{0};
};

TEST_F(SpeedTestOverHttp, EachPhaseRunsDoublingPassesOverOneConnection) {
    ASSERT_TRUE(Pump([this] { return Saw("ready"); }));
    EXPECT_EQ(Test->GetLocationName(), "Frankfurt");
    Test->StartTest();
    ASSERT_TRUE(Pump([this] { return Saw("finished"); }));
    EXPECT_EQ(Events, (std::vector<std::string>{"ready", "ping 3", "upload", "download", "finished"}));
    for (const char* Prefix : {"/__up", "/__down"}) {
        const auto Passes = Requests(Prefix);
        ASSERT_FALSE(Passes.empty()) << Prefix;
        uint64_t Size = 2 * 1024 * 1024, Total = 0;
        for (const auto& Pass : Passes) {
            EXPECT_EQ(Pass.Connection, Passes[0].Connection) << Prefix;
            // The upload's size is its body's, the download's the query's.
            const uint64_t Bytes = std::min(Size, SpeedTestMaxPassBytes);
            if (std::string(Prefix) == "/__up") {
                EXPECT_EQ(Pass.BodyBytes, Bytes);
            } else {
                EXPECT_NE(Pass.Path.find("bytes=" + std::to_string(Bytes)), std::string::npos) << Pass.Path;
            }
            Total += std::min(Size, SpeedTestMaxPassBytes);
            Size *= 2;
        }
        EXPECT_EQ(std::string(Prefix) == "/__up" ? OwnOut.load() : OwnIn.load(), Total) << Prefix;
    }
}

TEST_F(SpeedTestOverHttp, DestroyingDuringATricklingDownloadReturnsAtOnce) {
    Peer.TrickleDownloads = true;
    ASSERT_TRUE(Pump([this] { return Saw("ready"); }));
    Test->StartTest();
    ASSERT_TRUE(Pump([this] { return !Requests("/__down").empty(); }));
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    const auto Start = std::chrono::steady_clock::now();
    Test.reset();
    // Far below the stall time-out a destroy that waited for the transfer would take.
    EXPECT_LT(std::chrono::steady_clock::now() - Start, std::chrono::seconds(10));
    EXPECT_FALSE(Saw("download"));
}

}  // namespace
}  // namespace kovalix
