/*
 * Tests the per-process connection table that collectors fill and the minute flush drains.
 * Collectors open connections under the table lock and feed them absolute totals (UpdateTotals) or
 * increments (AddTraffic). A flush snapshots pending bytes per program with GetPendingUsage,
 * subtracts exactly those rows once they are written with SubtractFlushed, and then drops closed
 * idle connections with PurgeExpired, in that order. A hand-driven clock decides expiry, a counted
 * flow holder shows when counters are released, and the last test checks the LAN rule of
 * CountsAsInternet against the live custom ranges.
 */
#include "core/net/process_track.h"

#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "base/clock.h"
#include "core/net/custom_ranges.h"
#include "core/net/own_process.h"

namespace kovalix {
namespace {

// Time moves only when a test changes Ms. Now turns the milliseconds into a fraction of a day
// (86,400,000 ms) on top of day 45000, so 1,000,000 ms gives about 45000.0116. The counter is
// atomic because collector threads read the clock while the main thread flushes.
class TTickClock : public TClock {
public:
    std::atomic<uint64_t> Ms{1'000'000};
    TDateTime Now() const override { return 45000.0 + static_cast<double>(Ms.load()) / 86400000.0; }
    uint64_t TickCountMs() const override { return Ms.load(); }
};

// Counts the flow holders alive, so a test sees when the table releases them.
class TCountedFlow : public TFlowHolder {
public:
    // Static and shared by every test, so a test that expects 0 or 2 relies on earlier tables
    // having released all their holders.
    static inline int Alive = 0;
    TCountedFlow() { ++Alive; }
    ~TCountedFlow() override { --Alive; }
};

class ProcessTrackTest : public testing::Test {
protected:
    TTickClock Clock;
    TProcessTrack Track;
    std::vector<TProcessUsageRow> Rows;
    int Described = 0, FlowsMade = 0;

    // Installs the fake clock for the code under test. TearDown takes it out again before Clock is
    // destroyed.
    void SetUp() override { SetClock(&Clock); }
    void TearDown() override { SetClock(nullptr); }

    // The only way time passes here: expiry tests step it past or short of the one-minute limit.
    void Wait(uint64_t Ms) { Clock.Ms += Ms; }

    // A collector's open step for a program that has a path (PID 0: one that has none).
    TConnectionItem* Open(uint32_t PID, uint64_t Id) {
        // OpenConnection runs under the table lock, as a collector would call it. The describe
        // callback counts its calls and, for PID 0, answers true with an empty path. The flow
        // factory counts each counter it makes.
        const TProcessTableLock Guard(Track);
        return Track.OpenConnection(
            PID, Id, TConnectionEndpoints{},
            [this](uint32_t P, std::string& Path, std::string& Description) {
                ++Described;
                if (P == 0) return true;  // answered, but without a path
                Path = "C:\\Apps\\app" + std::to_string(P) + ".exe";
                Description = "App " + std::to_string(P);
                return true;
            },
            [this] {
                ++FlowsMade;
                return std::make_unique<TCountedFlow>();
            });
    }
    // The adapter list's minute flush with every row committed.
    void Flush() {
        // Order matters: the rows subtracted are the very snapshot that was read, and the purge
        // comes last so bytes just written no longer keep a connection alive.
        const TProcessTableLock Guard(Track);
        Track.GetPendingUsage(Rows);
        Track.SubtractFlushed(Rows);
        Track.PurgeExpired();
    }
    // Searches the last snapshot in Rows and returns nullptr when the program had no pending
    // bytes.
    const TProcessUsageRow* RowOf(uint32_t PID) const {
        for (const TProcessUsageRow& Row : Rows)
            if (Row.PID == PID) return &Row;
        return nullptr;
    }
    // Refreshes Rows as a side effect, so a later RowOf reads this same snapshot.
    uint64_t PendingIn(uint32_t PID) {
        const TProcessTableLock Guard(Track);
        Track.GetPendingUsage(Rows);
        const TProcessUsageRow* Row = RowOf(PID);
        return Row ? Row->BytesIn : 0;
    }
    bool Tracked(uint32_t PID) {
        const TProcessTableLock Guard(Track);
        return Track.Processes().count(PID) != 0;
    }
};

// ---- Counting ------------------------------------------------------------------------------------------------------

TEST_F(ProcessTrackTest, AbsoluteCountsAddOnlyTheirGrowthAndASmallerCountIsANewBase) {
    struct TStep {
        uint64_t In, Out;
        uint64_t PendingIn, PendingOut;  // after the step
    };
    const struct {
        const char* Name;
        std::vector<TStep> Steps;
    } Cases[] = {
        {"the first call only sets the base", {{1000, 70, 0, 0}, {1600, 75, 600, 5}}},
        {"a smaller count becomes the base, never subtracted", {{1000, 0, 0, 0}, {400, 0, 0, 0}, {900, 0, 500, 0}}},
        {"each side keeps its own base", {{1000, 1000, 0, 0}, {1500, 10, 500, 0}, {1600, 30, 600, 20}}},
        {"an unchanged count adds nothing", {{5, 5, 0, 0}, {5, 5, 0, 0}}},
    };
    // Each case uses a fresh connection with no process. In the second case, 1000 sets the base,
    // 400 is smaller and becomes the new base with nothing subtracted, and 900 then adds 500.
    for (const auto& Case : Cases) {
        SCOPED_TRACE(Case.Name);
        TConnectionItem Connection(nullptr, TConnectionEndpoints{});
        for (const TStep& Step : Case.Steps) {
            Connection.UpdateTotals(Step.In, Step.Out);
            EXPECT_EQ(Connection.BytesIn, Step.PendingIn);
            EXPECT_EQ(Connection.BytesOut, Step.PendingOut);
            // The open second of the meter holds what has not yet been ticked, which here is
            // everything counted so far.
            EXPECT_EQ(Connection.InMeter.Slots[0], Step.PendingIn);  // the open second holds the same bytes
            EXPECT_EQ(Connection.LastIn, Step.In);
        }
        // UpdateTotals stamps the tick count of the clock, which the expiry rules later compare
        // against.
        EXPECT_EQ(Connection.LastUpdate, Clock.Ms.load());
    }
}

TEST_F(ProcessTrackTest, TrafficFillsTheOpenSecondAndRatesAverageTheClosedOnes) {
    // The averaging window is a setting: 5 seconds here, the setting put back at the end.
    const struct TMeanSamples {
        // Saves the averaging-window setting and puts it back in the destructor, so the 5-second
        // window set here does not leak into other tests.
        int32_t Old = MeanSamples();
        TMeanSamples() { SetMeanSamples(5); }
        ~TMeanSamples() { SetMeanSamples(Old); }
    } Window;
    TConnectionItem* A = Open(1, 100);
    TConnectionItem* B = Open(1, 200);
    A->UpdateTotals(250, 20);  // base 0 from the open step: all of it counts
    A->AddTraffic(50, 10);
    B->AddTraffic(100, 0);
    uint64_t In = 0, Out = 0;
    // Closes the open second and returns its bytes: 250 + 50 = 300 in, 20 + 10 = 30 out.
    A->TickRates(In, Out);
    EXPECT_EQ(In, 300u);
    EXPECT_EQ(Out, 30u);
    A->TickRates(In, Out);
    EXPECT_EQ(In, 0u);  // a second without traffic
    A->AddTraffic(150, 0);
    A->TickRates(In, Out);
    B->TickRates(In, Out);
    EXPECT_EQ(In, 100u);
    // Only three seconds have closed, so the average is (300 + 0 + 150) / 3 = 150 in, and out is
    // 30 / 3 = 10.
    EXPECT_EQ(A->InRate(), (300u + 0 + 150) / 3);
    EXPECT_EQ(A->OutRate(), 10u);

    const TProcessTableLock Guard(Track);
    const TProcessItem& Process = *Track.Processes().at(1);
    // Process totals sum its connections: 300 + 150 from A plus 100 from B is 550. Process rates
    // sum the connection rates: 150 from A plus 100 from B.
    Process.GetByteTotals(In, Out);
    EXPECT_EQ(In, 300u + 150 + 100);
    EXPECT_EQ(Out, 30u);
    Process.GetRates(In, Out);
    EXPECT_EQ(In, 150u + 100);
    EXPECT_EQ(Out, 10u);
}

// ---- Opening -------------------------------------------------------------------------------------------------------

TEST_F(ProcessTrackTest, OpeningTracksAConnectionOnceAndOnlyForAProgramWithAPath) {
    TConnectionItem* First = Open(7, 1);
    ASSERT_NE(First, nullptr);
    // The same PID and id return the existing connection, so the describe callback and the flow
    // factory are not called again.
    EXPECT_EQ(Open(7, 1), First);  // reported twice: added once, no second counter made
    EXPECT_NE(Open(7, 2), First);
    EXPECT_EQ(Described, 1);  // the program is described once
    EXPECT_EQ(FlowsMade, 2);
    EXPECT_EQ(TCountedFlow::Alive, 2);

    // The program was described but got no path, so nothing is added and no counter is made.
    EXPECT_EQ(Open(0, 1), nullptr);  // no path: not tracked, and no counter made for it
    EXPECT_FALSE(Tracked(0));
    EXPECT_EQ(FlowsMade, 2);

    const TProcessTableLock Guard(Track);
    ASSERT_EQ(Track.Processes().size(), 1u);
    const TProcessItem& Process = *Track.Processes().at(7);
    EXPECT_EQ(Process.Path, "C:\\Apps\\app7.exe");
    EXPECT_EQ(Process.Description, "App 7");
    EXPECT_EQ(Process.Connections.size(), 2u);
    EXPECT_EQ(Track.FindConnection(7, 2), Process.Connections.at(2).get());
    EXPECT_EQ(Track.FindConnection(7, 3), nullptr);
    EXPECT_EQ(Track.FindConnection(8, 1), nullptr);
}

// The counter factory throws after the program has been described. The program entry stays with no
// connections, and the following flush's purge removes it.
TEST_F(ProcessTrackTest, ACounterThatCannotBeMadeLeavesNoConnectionAndThePurgeDropsTheProgram) {
    {
        const TProcessTableLock Guard(Track);
        const auto Describe = [](uint32_t, std::string& Path, std::string&) {
            Path = "C:\\x.exe";
            return true;
        };
        const auto Refuse = []() -> std::unique_ptr<TFlowHolder> { throw EDriverError("Driver error: 5"); };
        EXPECT_THROW(Track.OpenConnection(3, 1, {}, Describe, Refuse), EDriverError);
        ASSERT_EQ(Track.Processes().count(3), 1u);
        EXPECT_TRUE(Track.Processes().at(3)->Connections.empty());
    }
    Flush();
    EXPECT_FALSE(Tracked(3));
}

TEST_F(ProcessTrackTest, TheProgramsOwnTrafficGoesToOneEntryMadeOnce) {
    // Two amounts go to one connection with id 0 under the program's own PID: 1000 + 24 = 1024 in.
    Track.AddOwnTraffic(1000, 100);
    Track.AddOwnTraffic(24, 0);
    const TOwnProcess& Own = OwnProcess();
    {
        const TProcessTableLock Guard(Track);
        ASSERT_EQ(Track.Processes().size(), 1u);
        const TProcessItem& Process = *Track.Processes().at(Own.PID);
        EXPECT_EQ(Process.Description, "Kovalix");
        EXPECT_EQ(Process.Path, Own.Path);
        EXPECT_FALSE(Process.Path.empty());
        ASSERT_EQ(Process.Connections.size(), 1u);
        const TConnectionItem& Connection = *Process.Connections.at(0);
        EXPECT_EQ(Connection.BytesIn, 1024u);
        EXPECT_EQ(Connection.BytesOut, 100u);
        EXPECT_EQ(Connection.Flow, nullptr);
        EXPECT_TRUE(Connection.Endpoints.RemoteAddr.IsUnspecified());
    }
    SCOPED_TRACE("written, it stays a minute and goes; the next amount makes it again");
    Flush();
    // Once its bytes are written, the own-traffic entry expires after a minute like a closed
    // connection, and the next AddOwnTraffic creates it again.
    Wait(60'000);
    Flush();
    EXPECT_FALSE(Tracked(Own.PID));
    Track.AddOwnTraffic(5, 5);
    EXPECT_EQ(PendingIn(Own.PID), 5u);
}

// ---- Flush, expiry and purge ---------------------------------------------------------------------------------------

TEST_F(ProcessTrackTest, OnlyClosedConnectionsIdleForAMinuteGoAndTheirProgramWithTheLast) {
    // The limit is 60,000 ms idle and applies only to closed connections: 59,999 ms survives,
    // 60,000 does not, and an open connection survives an hour.
    const struct {
        const char* Name;
        bool Closed;
        uint64_t IdleMs;
        bool Survives;
    } Cases[] = {
        {"open, idle for an hour", false, 3'600'000, true}, {"closed, idle 59 s", true, 59'000, true},
        {"closed, idle 59,999 ms", true, 59'999, true},     {"closed, idle 60,000 ms", true, 60'000, false},
        {"closed, idle 61 s", true, 61'000, false},
    };
    for (const auto& Case : Cases) {
        SCOPED_TRACE(Case.Name);
        // Clears between cases so each one starts with a fresh program and TCountedFlow::Alive
        // back at 0.
        Track.Clear();
        TConnectionItem* Connection = Open(5, 1);
        Connection->UpdateTotals(800, 80);
        // Writes the 800/80 first, so only the closed flag and the idle time decide whether the
        // connection survives.
        Flush();  // written: nothing pending holds it
        Connection->Closed = Case.Closed;
        Wait(Case.IdleMs);
        Flush();
        EXPECT_EQ(Tracked(5), Case.Survives);
        EXPECT_EQ(TCountedFlow::Alive, Case.Survives ? 1 : 0);  // the purge releases the counter
    }
}

// The collector never announces a connection twice: one that was idle for a while and grows again must
// still be there to count it.
TEST_F(ProcessTrackTest, AnOpenConnectionIdleForAMinuteStillCountsWhatComesLater) {
    TConnectionItem* Connection = Open(5, 1);
    Connection->UpdateTotals(1000, 0);
    Flush();
    Wait(61'000);
    Flush();
    ASSERT_EQ(Track.FindConnection(5, 1), Connection);
    // The base stayed at 1000 through the idle minute, so only the growth of 5 * 1024 = 5120 is
    // pending.
    Connection->UpdateTotals(1000 + 5 * 1024, 0);
    const TProcessTableLock Guard(Track);
    Track.GetPendingUsage(Rows);
    ASSERT_NE(RowOf(5), nullptr);
    EXPECT_EQ(RowOf(5)->BytesIn, 5u * 1024);
}

// Bytes not yet written keep even an expired connection: only a flush that wrote them lets it go.
TEST_F(ProcessTrackTest, APurgeNeverDropsBytesThatWereNotWritten) {
    TConnectionItem* Connection = Open(5, 1);
    Connection->UpdateTotals(300, 0);
    Connection->Closed = true;
    Wait(61'000);
    {
        const TProcessTableLock Guard(Track);
        // A purge without SubtractFlushed stands for a failed write: the 300 pending bytes keep
        // the expired connection.
        Track.PurgeExpired();  // the flush's write failed: nothing was subtracted
    }
    EXPECT_EQ(PendingIn(5), 300u);
    Flush();
    EXPECT_FALSE(Tracked(5));
}

TEST_F(ProcessTrackTest, AClosedConnectionGoesAloneWhileItsProgramHasOthers) {
    TConnectionItem* Closed = Open(5, 1);
    Open(5, 2);
    Closed->Closed = true;
    Wait(61'000);
    Flush();
    const TProcessTableLock Guard(Track);
    EXPECT_EQ(Track.FindConnection(5, 1), nullptr);
    EXPECT_NE(Track.FindConnection(5, 2), nullptr);
}

TEST_F(ProcessTrackTest, AFlushTakesOffWhatWasWrittenAndKeepsWhatCameAfterItsSnapshot) {
    TConnectionItem* A1 = Open(1, 1);
    TConnectionItem* A2 = Open(1, 2);
    TConnectionItem* B = Open(2, 1);
    A1->UpdateTotals(100, 10);
    A2->UpdateTotals(200, 20);
    B->UpdateTotals(1000, 1);
    {
        const TProcessTableLock Guard(Track);
        Track.GetPendingUsage(Rows);
        ASSERT_EQ(Rows.size(), 2u);
        EXPECT_EQ(RowOf(1)->Path, "C:\\Apps\\app1.exe");
        EXPECT_EQ(RowOf(1)->Description, "App 1");
        EXPECT_EQ(RowOf(1)->ConnectionCount, 2u);
        EXPECT_EQ(RowOf(1)->BytesIn, 300u);
        EXPECT_EQ(RowOf(1)->BytesOut, 30u);
    }
    // A collector thread counts while the transaction runs.
    A1->UpdateTotals(107, 10);
    A2->UpdateTotals(205, 21);
    // B's 1000/1 is in the snapshot, so after subtraction nothing holds it: closed and idle for 61
    // s, it is purged together with program 2.
    B->Closed = true;
    Wait(61'000);
    {
        const TProcessTableLock Guard(Track);
        Track.SubtractFlushed(Rows);
        Track.PurgeExpired();
    }
    EXPECT_EQ(PendingIn(1), 12u);
    // RowOf reads the snapshot that PendingIn just refreshed.
    EXPECT_EQ(RowOf(1)->BytesOut, 1u);
    EXPECT_FALSE(Tracked(2));

    SCOPED_TRACE("the next cycle leaves nothing pending, on connections that stay too");
    Flush();
    {
        const TProcessTableLock Guard(Track);
        for (const auto& [Id, Connection] : Track.Processes().at(1)->Connections) {
            EXPECT_EQ(Connection->BytesIn, 0u);
            EXPECT_EQ(Connection->BytesOut, 0u);
        }
    }
}

TEST_F(ProcessTrackTest, SubtractingNeverGoesBelowZeroAndSkipsProgramsThatAreNotTheWrittenOnes) {
    TConnectionItem* A = Open(1, 1);
    A->UpdateTotals(100, 10);
    // Subtraction clamps at zero: 500 written against 100 pending leaves 0. A row for PID 9, which
    // is no longer in the table, is ignored.
    const std::vector<TProcessUsageRow> Written = {
        {1, "C:\\Apps\\app1.exe", "App 1", 1, 500, 500},  // more than is pending
        {9, "C:\\gone.exe", "Gone", 1, 1, 1},             // no longer in the table
    };
    TConnectionItem* Reused = Open(3, 1);
    Reused->UpdateTotals(40, 4);
    // Same PID but a different path: the row belongs to another program, so PID 3's pending 40/4
    // stays untouched.
    const std::vector<TProcessUsageRow> OtherPath = {{3, "C:\\before.exe", "Before", 1, 40, 4}};
    const TProcessTableLock Guard(Track);
    Track.SubtractFlushed(Written);
    Track.SubtractFlushed(OtherPath);
    EXPECT_EQ(A->BytesIn, 0u);
    EXPECT_EQ(A->BytesOut, 0u);
    EXPECT_EQ(Reused->BytesIn, 40u);
    EXPECT_EQ(Reused->BytesOut, 4u);
}

TEST_F(ProcessTrackTest, ClearReleasesEveryCounter) {
    Open(1, 1);
    Open(1, 2);
    Open(2, 1);
    EXPECT_EQ(TCountedFlow::Alive, 3);
    Track.Clear();
    EXPECT_EQ(TCountedFlow::Alive, 0);
    EXPECT_FALSE(Tracked(1));
}

// Collector threads count while the main thread flushes: written plus pending is always what was
// counted, whatever the interleaving.
TEST_F(ProcessTrackTest, FlushesWhileCollectorsCountLoseAndDoubleNothing) {
    // Each thread sends absolute totals up to Steps * 3 and Steps, so all written bytes must add
    // up to 4 * 20000 * 3 = 240,000 in and 80,000 out. T % 2 puts two connections under each of
    // PIDs 10 and 11.
    constexpr int Threads = 4, Steps = 20000;
    std::vector<TConnectionItem*> Connections;
    for (int T = 0; T < Threads; ++T) Connections.push_back(Open(10 + T % 2, static_cast<uint64_t>(T)));
    std::atomic<bool> Go{false};
    std::vector<std::thread> Collectors;
    for (int T = 0; T < Threads; ++T)
        Collectors.emplace_back([&, T] {
            while (!Go) std::this_thread::yield();
            for (int I = 1; I <= Steps; ++I) {
                const TProcessTableLock Guard(Track);
                Connections[T]->UpdateTotals(static_cast<uint64_t>(I) * 3, static_cast<uint64_t>(I));
            }
        });
    uint64_t WrittenIn = 0, WrittenOut = 0;
    const auto FlushCounting = [&] {
        const TProcessTableLock Guard(Track);
        Track.GetPendingUsage(Rows);
        for (const TProcessUsageRow& Row : Rows) {
            WrittenIn += Row.BytesIn;
            WrittenOut += Row.BytesOut;
        }
        Track.SubtractFlushed(Rows);
        Track.PurgeExpired();
    };
    Go = true;
    // Flushes run while the collectors are still counting. The final FlushCounting after the joins
    // picks up whatever is still pending.
    for (int I = 0; I < 200; ++I) {
        FlushCounting();
        std::this_thread::yield();
    }
    for (std::thread& T : Collectors) T.join();
    FlushCounting();
    EXPECT_EQ(WrittenIn, uint64_t{Threads} * Steps * 3);
    EXPECT_EQ(WrittenOut, uint64_t{Threads} * Steps);
}

// ---- The LAN rule --------------------------------------------------------------------------------------------------

TIPAddr Addr(const char* Text) {
    // Fails the current test with the text when the address cannot be parsed.
    TIPAddr A;
    EXPECT_TRUE(TIPAddr::TryParse(Text, A)) << Text;
    return A;
}

// The live range set, put back as it was when the test ends.
class TRangesRestorer {
public:
    // Records the current ranges as a comma-joined list of first-last pairs, and the destructor
    // parses that list back.
    TRangesRestorer() {
        for (const TIPAddrPair& Pair : CustomRangeSet().Ranges())
            FText += (FText.empty() ? "" : ",") + Pair.First.ToString() + "-" + Pair.Last.ToString();
    }
    ~TRangesRestorer() { CustomRangeSet().Parse(FText, false); }

private:
    std::string FText;
};

TEST(CountsAsInternetTest, ATcpConnectionCountsUnlessBothEndsAreLocal) {
    // The documentation blocks (198.51.100.0/24, 2001:db8::/32) are global by the address classes.
    ASSERT_TRUE(Addr("198.51.100.7").IsGlobal());
    ASSERT_TRUE(Addr("2001:db8:1:1::5").IsGlobal());
    // With no custom ranges, the address classes decide, and two global IPv6 hosts in one /64
    // count as LAN. Once ranges are set, they replace the classes, so two 192.168 hosts count as
    // Internet.
    const struct {
        const char* Ranges;  // the custom LAN ranges in force
        const char* Local;
        const char* Remote;
        bool Counts;
    } Cases[] = {
        {"", "192.168.1.10", "192.168.1.20", false},
        {"", "192.168.1.10", "198.51.100.7", true},
        {"", "198.51.100.7", "192.168.1.10", true},  // either end
        {"", "127.0.0.1", "127.0.0.1", false},
        {"", "fd00::1", "fd00::2", false},
        {"", "fe80::1", "fe80::2", false},
        {"", "2001:db8:1:1::5", "2001:db8:1:1::9", false},  // one /64: the same network, both global
        {"", "2001:db8:1:1::5", "2001:db8:1:2::9", true},
        {"", "fd00::1", "2001:db8:1:1::9", true},
        {"10.0.0.0/8", "10.0.0.5", "192.168.1.1", true},  // only one end inside
        {"10.0.0.0/8", "10.0.0.5", "10.9.9.9", false},
        {"10.0.0.0/8", "192.168.1.10", "192.168.1.20", true},  // the ranges replace the address classes
        {"10.0.0.0/8", "2001:db8:1:1::5", "2001:db8:1:1::9", true},
        {"10.0.0.0/8,fd00::/8", "fd00::1", "10.1.2.3", false},
    };
    const TRangesRestorer Restore;
    for (const auto& Case : Cases) {
        SCOPED_TRACE(std::string(Case.Ranges) + ": " + Case.Local + " -> " + Case.Remote);
        // Each case installs its own ranges before the check. The restorer puts the original
        // ranges back when the test ends.
        CustomRangeSet().Parse(Case.Ranges, false);
        EXPECT_EQ(CountsAsInternet(Addr(Case.Local), Addr(Case.Remote)), Case.Counts);
    }
}

}  // namespace
}  // namespace kovalix
