// The connectivity monitor over a scripted ping and clock: what each cycle stores, outages, the
// listeners, a database that is busy for a moment, and the two exports.
#include "core/services/uptime.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "base/clock.h"
#include "base/main_queue.h"
#include "core/db.h"
#include "core/net/ping.h"
#include "core/services/reporting_base.h"
#include "tests/core/sql_query_util.h"
#include "tests/test_util.h"

namespace kovalix {
namespace {

constexpr int None = -1;  // a target that does not answer
constexpr double OneMs = 1 / MSecsPerDay;

class TScriptClock : public TClock {
public:
    std::atomic<TDateTime> Wall{0};
    std::atomic<uint64_t> Tick{0};
    TDateTime Now() const override { return Wall.load(); }
    uint64_t TickCountMs() const override { return Tick.load(); }
};

// One cycle of the script: the clocks while it runs and each target's answer in ms (None: no reply).
// Before runs on the worker just before the cycle's first echo.
struct TCycle {
    TDateTime Wall;
    uint64_t TickMs;
    std::vector<int> RttMs;
    std::function<void()> Before;
};

// The pings of a list of cycles, in order. Once the script is used up the worker waits in its next
// echo until Release, so the test reads a monitor that stands still.
class TScript {
public:
    explicit TScript(TScriptClock& Clock) : FClock(Clock) {}

    void Add(TCycle Cycle) { FCycles.push_back(std::move(Cycle)); }

    bool Ping(uint32_t& RoundTripMs) {
        std::unique_lock Guard(FLock);
        const std::size_t Targets = FCycles.empty() ? 1 : FCycles.front().RttMs.size();
        const std::size_t Index = FCalls / Targets, Target = FCalls % Targets;
        if (Index >= FCycles.size()) {
            FDone = true;
            FChanged.notify_all();
            FChanged.wait(Guard, [this] { return FReleased; });
            return false;
        }
        ++FCalls;
        TCycle& Cycle = FCycles[Index];
        std::function<void()> Before;
        if (Target == 0) {
            FClock.Wall = Cycle.Wall;
            FClock.Tick = Cycle.TickMs;
            Before = Cycle.Before;
        }
        const int Rtt = Cycle.RttMs[Target];
        // Outside the script's lock: a hook may take the database and keep it past this call.
        Guard.unlock();
        if (Before) Before();
        if (Rtt == None) return false;
        RoundTripMs = static_cast<uint32_t>(Rtt);
        return true;
    }

    // True once every cycle has run (within a generous limit).
    bool WaitDone() {
        std::unique_lock Guard(FLock);
        return FChanged.wait_for(Guard, std::chrono::seconds(20), [this] { return FDone; });
    }
    void Release() {
        const std::lock_guard Guard(FLock);
        FReleased = true;
        FChanged.notify_all();
    }
    std::size_t Calls() {
        const std::lock_guard Guard(FLock);
        return FCalls;
    }

private:
    TScriptClock& FClock;
    std::mutex FLock;
    std::condition_variable FChanged;
    std::vector<TCycle> FCycles;
    std::size_t FCalls = 0;
    bool FDone = false, FReleased = false;
};

class TScriptedPing : public TPing {
public:
    explicit TScriptedPing(TScript& Script) : FScript(Script) {}
    bool Ping(const TIPAddr&, uint32_t, uint32_t& RoundTripMs, uint32_t& Ttl) override {
        if (!FScript.Ping(RoundTripMs)) return false;
        Ttl = 0;
        return true;
    }
    bool ResolveMAC(const TIPAddr&, THWAddr&) override { return false; }

private:
    TScript& FScript;
};

TDateTime At(int Day, int Hour, int Minute, int Second) {
    return EncodeDate(2025, 3, Day) + EncodeTime(Hour, Minute, Second, 0);
}

class UptimeTest : public ::testing::Test {
protected:
    void SetUp() override {
        DB = TKovalixDB::OpenOrThrow(Dir.Path("Kovalix.db3"));
        Clock.Wall = At(4, 9, 59, 50);
        Clock.Tick = 1000000;
        SetClock(&Clock);
        MainQueue().Drain();  // nothing left over from other tests
    }
    void TearDown() override {
        Script.Release();
        Uptime.reset();
        SetClock(nullptr);
    }

    // Six targets, as the program has; the script decides every answer.
    TUptimeLinks Links() {
        TUptimeLinks L;
        for (const char* Text : {"192.0.2.1", "192.0.2.2", "192.0.2.3", "2001:db8::1", "2001:db8::2", "2001:db8::3"}) {
            TIPAddr Addr;
            TIPAddr::TryParse(Text, Addr);
            L.Targets.push_back(Addr);
        }
        L.CreatePing = [this] { return std::make_unique<TScriptedPing>(Script); };
        L.IsActiveInstance = [this] { return Active.load(); };
        L.Database = [this]() -> TKovalixDB& { return *DB; };
        return L;
    }

    // A cycle every 10 s of both clocks from Start, so the monitor never waits between them.
    void Cycles(TDateTime Start, const std::vector<std::vector<int>>& Answers) {
        for (const std::vector<int>& A : Answers) {
            Script.Add({Start + Added / MSecsPerDay, Clock.Tick + 10000 + static_cast<uint64_t>(Added), A, nullptr});
            Added += 10000;
        }
    }
    void RunScript() {
        Uptime = std::make_unique<TUptime>(Links());
        Uptime->SetActive(true);
        ASSERT_TRUE(Script.WaitDone()) << "the monitor stopped before the script's end";
    }

    std::vector<std::string> Rows(const std::string& SQL) { return test::QueryRows(*DB, SQL); }

    test::TTempDir Dir;
    std::unique_ptr<TKovalixDB> DB;
    TScriptClock Clock;
    TScript Script{Clock};
    std::atomic<bool> Active{true};
    std::unique_ptr<TUptime> Uptime;
    int64_t Added = 0;
};

TEST_F(UptimeTest, EachCycleAddsItsBestReplyToTheHoursRow) {
    const int X = None;
    Cycles(At(4, 10, 0, 0), {
                                {20, 35, X, X, X, X},  // best of the replies
                                {X, X, X, X, X, 30},   // one reply of six counts as up
                                {25, 25, 26, 40, 41, X},
                            });
    Cycles(At(4, 11, 0, 0), {{7, 7, 7, 7, 7, 7}});
    RunScript();

    // Three cycles with best times 20, 30 and 25 in one hour.
    EXPECT_EQ(Rows("SELECT DAY, HOUR, BEST_PING, PING_TOTAL, PING_COUNT FROM UPTIME ORDER BY HOUR"),
              (std::vector<std::string>{"2025-03-04|10|20|75|3", "2025-03-04|11|7|7|1"}));
    EXPECT_TRUE(Rows("SELECT * FROM DOWNTIME").empty());
    const TUptimeMonitor& M = *Uptime->Monitor();
    EXPECT_EQ(M.State(), usUp);
    EXPECT_NEAR(M.StateSince(), At(4, 10, 0, 0), OneMs) << "up since the first cycle";
    EXPECT_EQ(M.LastBestPing(), 7);
}

// An outage runs from the end of the first cycle without a reply to the end of the first one with a
// reply, and nothing is stored while it lasts. The first cycle only decides the state, so a monitor
// switched on during an outage counts it from there.
TEST_F(UptimeTest, AnOutageBecomesOneRowWhenTheFirstReplyComesBack) {
    const std::vector<int> Up = {15, 15, 15, 15, 15, 15}, Down(6, None);
    Cycles(At(4, 10, 0, 5), {Down, Up, Up, Down, Down, Down, Down, Up, Up});
    RunScript();

    // Down at 10:00:05 (first cycle) to 10:00:15, and from 10:00:35 (fourth) to 10:01:15 (eighth).
    EXPECT_EQ(Rows("SELECT DAY, STARTED, DURATION FROM DOWNTIME ORDER BY STARTED"),
              (std::vector<std::string>{"2025-03-04|10:00:05|10", "2025-03-04|10:00:35|40"}));
    EXPECT_EQ(Rows("SELECT BEST_PING, PING_TOTAL, PING_COUNT FROM UPTIME"), std::vector<std::string>{"15|60|4"});
    EXPECT_NEAR(Uptime->Monitor()->StateSince(), At(4, 10, 1, 15), OneMs);
}

TEST_F(UptimeTest, StateAndLastBestPingFollowTheLastCycle) {
    Cycles(At(4, 10, 0, 0), {{12, None, None, None, None, None}, std::vector<int>(6, None)});
    RunScript();
    const TUptimeMonitor& M = *Uptime->Monitor();
    EXPECT_EQ(M.State(), usDown);
    EXPECT_NEAR(M.StateSince(), At(4, 10, 0, 10), OneMs);
    EXPECT_EQ(M.StateSinceTickMs(), Clock.Tick.load());
    EXPECT_EQ(M.LastBestPing(), NoPingReply);
}

// The wall clock goes back an hour during an outage (and forward during another): DAY and STARTED
// are local time, the length is what really passed. A later outage that starts in the same local
// second as an earlier one keeps the first row.
TEST_F(UptimeTest, OutagesAreMeasuredOnTheMonotonicClockWhateverTheWallClockDoes) {
    const std::vector<int> Up(6, 9), Down(6, None);
    const uint64_t T = Clock.Tick;
    Script.Add({At(4, 10, 0, 0), T + 10000, Up, nullptr});
    Script.Add({At(4, 10, 0, 10), T + 20000, Down, nullptr});
    Script.Add({At(4, 9, 0, 40), T + 50000, Down, nullptr});    // set back one hour
    Script.Add({At(4, 9, 1, 40), T + 110000, Up, nullptr});     // 90 s after the outage began
    Script.Add({At(4, 10, 0, 10), T + 200000, Down, nullptr});  // the same local second again
    Script.Add({At(4, 10, 0, 30), T + 220000, Up, nullptr});
    Script.Add({At(4, 12, 0, 0), T + 230000, Down, nullptr});  // forward two hours meanwhile
    Script.Add({At(4, 12, 0, 30), T + 260000, Up, nullptr});
    RunScript();

    EXPECT_EQ(Rows("SELECT DAY, STARTED, DURATION FROM DOWNTIME ORDER BY STARTED"),
              (std::vector<std::string>{"2025-03-04|10:00:10|90", "2025-03-04|12:00:00|30"}));
    EXPECT_EQ(Rows("SELECT HOUR, PING_COUNT FROM UPTIME ORDER BY HOUR"),
              (std::vector<std::string>{"9|1", "10|2", "12|1"}));
}

// Another program holds the file longer than the busy time-out during single cycles: those stores
// are lost, the monitor goes on and stores what follows.
TEST_F(UptimeTest, ADatabaseBusyForOneCycleLosesOnlyThatCyclesStore) {
    TKovalixDB::SetBusyTimeoutMs(100);
    DB = TKovalixDB::OpenOrThrow(Dir.Path("Kovalix.db3"));
    struct TRestore {
        ~TRestore() { TKovalixDB::SetBusyTimeoutMs(10000); }
    } Restore;
    std::unique_ptr<TKovalixDB> Other = TKovalixDB::OpenOrThrow(Dir.Path("Kovalix.db3"));
    const auto Hold = [&] {
        Other->Lock();
        Other->Exec("BEGIN EXCLUSIVE");
    };
    const auto Free = [&] {
        Other->Exec("ROLLBACK");
        Other->Unlock();
    };
    const std::vector<int> Up(6, 10), Down(6, None);
    const uint64_t T = Clock.Tick;
    Script.Add({At(4, 10, 0, 0), T + 10000, Up, nullptr});
    Script.Add({At(4, 11, 0, 0), T + 20000, Up, Hold});  // lost
    Script.Add({At(4, 12, 0, 0), T + 30000, Up, Free});
    Script.Add({At(4, 13, 0, 0), T + 40000, Down, nullptr});
    Script.Add({At(4, 14, 0, 0), T + 50000, Up, Hold});  // both the cycle and the outage lost
    Script.Add({At(4, 15, 0, 0), T + 60000, Down, Free});
    Script.Add({At(4, 16, 0, 0), T + 70000, Up, nullptr});
    RunScript();

    EXPECT_EQ(Rows("SELECT HOUR FROM UPTIME ORDER BY HOUR"), (std::vector<std::string>{"10", "12", "16"}));
    EXPECT_EQ(Rows("SELECT STARTED, DURATION FROM DOWNTIME"), std::vector<std::string>{"15:00:00|10"});
    EXPECT_EQ(Uptime->Monitor()->State(), usUp) << "the lost outage still ended";
}

// The listeners hear of each stored result on the UI thread, in order, with the monitor as sender;
// calls still queued when the monitor goes are dropped.
TEST_F(UptimeTest, ListenersAreCalledOnTheQueueAndAFreedMonitorsCallsAreDropped) {
    struct TListener {
        std::vector<TObject*> Senders;
        void Changed(TObject* Sender) { Senders.push_back(Sender); }
    } First, Second;
    const std::vector<int> Up(6, 10), Down(6, None);
    Cycles(At(4, 10, 0, 0), {Up, Down, Up, Up});  // four stores: three cycles, one outage
    Uptime = std::make_unique<TUptime>(Links());
    Uptime->Listeners.Add(TNotifyEvent::Of<&TListener::Changed>(&First));
    Uptime->Listeners.Add(TNotifyEvent::Of<&TListener::Changed>(&Second));
    Uptime->SetActive(true);
    ASSERT_TRUE(Script.WaitDone());
    EXPECT_TRUE(First.Senders.empty()) << "called on the worker";
    EXPECT_EQ(MainQueue().Drain(), 4);
    const std::vector<TObject*> Expected(4, Uptime->Monitor());
    EXPECT_EQ(First.Senders, Expected);
    EXPECT_EQ(Second.Senders, Expected);

    // A new monitor's stores, left in the queue while it is switched off.
    Script.Release();
    Uptime->SetActive(false);
    TScript Next(Clock);
    for (int I = 0; I < 3; ++I) Next.Add({At(4, 11, 0, I), Clock.Tick + 10000 * (I + 1), Up, nullptr});
    TUptimeLinks L = Links();
    L.CreatePing = [&Next] { return std::make_unique<TScriptedPing>(Next); };
    TListenerList Listeners;
    Listeners.Add(TNotifyEvent::Of<&TListener::Changed>(&First));
    {
        TUptimeMonitor Monitor(Listeners, L);
        Monitor.Start();
        ASSERT_TRUE(Next.WaitDone());
        Next.Release();
    }
    EXPECT_EQ(MainQueue().Drain(), 0);
    EXPECT_EQ(First.Senders.size(), 4u);
    EXPECT_EQ(Rows("SELECT COUNT(*) FROM UPTIME WHERE HOUR = 11"), std::vector<std::string>{"1"});
}

TEST_F(UptimeTest, AnInactiveInstanceNeitherPingsNorStores) {
    Active = false;
    Cycles(At(4, 10, 0, 0), {std::vector<int>(6, 10)});
    Uptime = std::make_unique<TUptime>(Links());
    Uptime->SetActive(true);
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    EXPECT_EQ(Script.Calls(), 0u);
    EXPECT_EQ(Uptime->Monitor()->State(), usUnknown);
    Uptime->SetActive(false);  // the wait ends at once
    EXPECT_TRUE(Rows("SELECT * FROM UPTIME").empty());
}

TEST_F(UptimeTest, SwitchingOnAndOffMakesAndFreesOneMonitor) {
    Uptime = std::make_unique<TUptime>(Links());
    EXPECT_FALSE(Uptime->Active());
    EXPECT_EQ(Uptime->Monitor(), nullptr);
    Uptime->SetActive(true);
    TUptimeMonitor* First = Uptime->Monitor();
    ASSERT_NE(First, nullptr);
    Uptime->SetActive(true);
    EXPECT_EQ(Uptime->Monitor(), First) << "the same value changes nothing";
    Script.Release();  // the worker never waits in the script again
    Uptime->SetActive(false);
    EXPECT_FALSE(Uptime->Active());
    EXPECT_EQ(Uptime->Monitor(), nullptr);
}

// The UptimeTargets setting, read at each switch-on: its hosts are pinged, and a text that does not parse
// keeps the monitor off rather than sending it to the public resolvers.
TEST_F(UptimeTest, TheTargetsSettingIsReadAtEachSwitchOnAndABadOneKeepsTheMonitorOff) {
    struct TRecordingPing : TPing {
        std::vector<std::string>* Seen;
        std::mutex* Lock;
        bool Ping(const TIPAddr& Addr, uint32_t, uint32_t& RoundTripMs, uint32_t&) override {
            const std::lock_guard Guard(*Lock);
            Seen->push_back(Addr.ToString());
            RoundTripMs = 1;
            return true;
        }
        bool ResolveMAC(const TIPAddr&, THWAddr&) override { return false; }
    };
    std::vector<std::string> Seen;
    std::mutex SeenLock;
    std::string Text = " 192.0.2.7 , 2001:db8::9";
    TUptimeLinks L = Links();
    L.Targets.clear();
    L.TargetsText = [&Text] { return Text; };
    L.CreatePing = [&] {
        auto Ping = std::make_unique<TRecordingPing>();
        Ping->Seen = &Seen;
        Ping->Lock = &SeenLock;
        return Ping;
    };
    L.PeriodMs = 60000;
    Uptime = std::make_unique<TUptime>(L);
    Uptime->SetActive(true);
    for (int Waited = 0; Waited < 2000; ++Waited) {
        {
            const std::lock_guard Guard(SeenLock);
            if (Seen.size() >= 2) break;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    Uptime->SetActive(false);
    EXPECT_EQ(Seen, (std::vector<std::string>{"192.0.2.7", "2001:db8::9"}));

    Text = "192.0.2.7, dns.example";
    try {
        Uptime->SetActive(true);
        ADD_FAILURE() << "a bad address must be told";
    } catch (const Exception& E) {
        EXPECT_EQ(std::string(E.what()), "UptimeTargets: \"dns.example\" is not an IP address");
    }
    EXPECT_FALSE(Uptime->Active());
    EXPECT_EQ(Uptime->Monitor(), nullptr);
}

TEST(UptimeTargetsTest, TheSettingParsesCommaSeparatedAddressesAndEmptyMeansTheBuiltInSix) {
    const auto Texts = [](const std::string& Setting) {
        std::vector<std::string> Out;
        for (const TIPAddr& A : ParseUptimeTargets(Setting)) Out.push_back(A.ToString());
        return Out;
    };
    EXPECT_EQ(ParseUptimeTargets("").size(), 6u);
    EXPECT_EQ(ParseUptimeTargets(" \t ").size(), 6u);
    EXPECT_EQ(Texts("10.200.0.2"), std::vector<std::string>{"10.200.0.2"});
    EXPECT_EQ(Texts("10.200.0.2,\t2001:db8::2 ,10.200.0.3"),
              (std::vector<std::string>{"10.200.0.2", "2001:db8::2", "10.200.0.3"}));
    for (const char* Bad :
         {"10.200.0.2,", ",10.200.0.2", "10.200.0.2,,10.200.0.3", "localhost", "10.200.0.256", "10.200.0.2;10.200.0.3"})
        EXPECT_THROW(ParseUptimeTargets(Bad), Exception) << Bad;
}

// A typo in the table would parse as 0.0.0.0 and quietly halve what the monitor can reach.
TEST(UptimeTargetsTest, ThreePublicIPv4ResolversThenThreeIPv6Ones) {
    const std::vector<TIPAddr>& Targets = UptimeTargets();
    ASSERT_EQ(Targets.size(), 6u);
    for (std::size_t I = 0; I < Targets.size(); ++I) {
        EXPECT_EQ(Targets[I].AddrType, I < 3 ? atIPv4 : atIPv6) << I;
        EXPECT_TRUE(Targets[I].IsGlobal()) << Targets[I].ToString();
        for (std::size_t J = 0; J < I; ++J) EXPECT_NE(Targets[I], Targets[J]) << Targets[I].ToString();
    }
}

// ---- Exports -------------------------------------------------------------------------------------------------------

class TRecorder : public TReportWriter {
public:
    explicit TRecorder(bool Locale) : Locale(Locale) {}
    void BeginTable(const std::string&, const std::string&) override {}
    void EndTable() override {}
    void BeginRow() override { Rows.emplace_back(); }
    void EndRow() override {}
    void BeginTotalRow() override { ADD_FAILURE() << "no summary row"; }
    void EndTotalRow() override {}
    void WriteHeader(const std::vector<std::string>& Names) override { Header = Names; }
    void WriteCell(std::string_view Text) override {
        Rows.back() += (Rows.back().empty() ? "" : "|") + std::string(Text);
    }
    bool UseLocaleFormats() const override { return Locale; }

    bool Locale;
    std::vector<std::string> Header, Rows;
};

class UptimeExportTest : public ::testing::Test {
protected:
    void SetUp() override {
        DB = TKovalixDB::OpenOrThrow(":memory:");
        const auto Lock = DB->Guard();
        DB->Exec("INSERT INTO UPTIME (DAY, HOUR, BEST_PING, PING_TOTAL, PING_COUNT) VALUES "
                 "('2025-03-04', 10, 20, 75, 3), ('2025-03-04', 11, 2, 5, 2), ('2025-03-04', 12, 3, 7, 2), "
                 "('2025-03-05', 0, 8, 26, 3), ('2025-03-05', 23, 4, 0, 0)");
        DB->Exec("INSERT INTO DOWNTIME (DAY, STARTED, DURATION) VALUES ('2025-03-04', '10:00:35', 40), "
                 "('2025-03-05', '23:59:59', 3600)");
    }

    void Export(TBaseStatusExport&& Export, TRecorder& Writer, const std::string& SQL) {
        const auto Lock = DB->Guard();
        DB->Prepare(SQL);
        Export.Export(Writer);
        DB->Finalize();
    }

    std::unique_ptr<TKovalixDB> DB;
};

TEST_F(UptimeExportTest, PingRowsWithTheirAverageRoundedHalfToEven) {
    for (const bool Locale : {false, true}) {
        TRecorder Writer(Locale);
        Export(TUptimeDataExport(*DB), Writer, "SELECT * FROM UPTIME ORDER BY DAY, HOUR");
        if (Locale) {
            EXPECT_EQ(Writer.Header, (std::vector<std::string>{"Date", "Time", "Best ping, ms", "Average ping, ms"}));
            EXPECT_EQ(Writer.Rows.front(), "3/4/2025|10:00:00 AM|20|25");
            continue;
        }
        EXPECT_EQ(Writer.Header, (std::vector<std::string>{"date", "time", "ping-best", "ping-average"}));
        EXPECT_EQ(Writer.Rows, (std::vector<std::string>{
                                   "2025-03-04|10:00:00|20|25",
                                   "2025-03-04|11:00:00|2|2",  // 2.5
                                   "2025-03-04|12:00:00|3|4",  // 3.5
                                   "2025-03-05|00:00:00|8|9",  // 8.67
                                   "2025-03-05|23:00:00|4|0",  // no samples: no division by zero
                               }));
    }
}

TEST_F(UptimeExportTest, OutageRowsWithStartAndDuration) {
    TRecorder Plain(false), Locale(true);
    Export(TDowntimeDataExport(*DB), Plain, "SELECT * FROM DOWNTIME ORDER BY DAY, STARTED");
    Export(TDowntimeDataExport(*DB), Locale, "SELECT * FROM DOWNTIME ORDER BY DAY, STARTED");
    EXPECT_EQ(Plain.Header, (std::vector<std::string>{"date", "time", "duration"}));
    EXPECT_EQ(Plain.Rows, (std::vector<std::string>{"2025-03-04|10:00:35|40", "2025-03-05|23:59:59|3600"}));
    EXPECT_EQ(Locale.Header, (std::vector<std::string>{"Date", "Time", "Duration, s"}));
    EXPECT_EQ(Locale.Rows.back(), "3/5/2025|11:59:59 PM|3600");
}

}  // namespace
}  // namespace kovalix
