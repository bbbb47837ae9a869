#include "shell/adapter_list.h"

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "base/clock.h"
#include "base/main_queue.h"
#include "core/db.h"
#include "core/net/device_text.h"
#include "core/net/net_util.h"
#include "core/net/process_track.h"
#include "core/os_util.h"
#include "shell/adapter_table_fixture.h"
#include "shell/main_loop.h"
#include "test_util.h"
#include "tests/core/failing_vfs.h"
#include "tests/core/sql_query_util.h"

namespace kovalix {
namespace {

using namespace std::chrono_literals;

class TFakeClock : public TClock {
public:
    std::atomic<double> Moment{0};  // device threads read the ticks while the test moves time
    TDateTime Now() const override { return Moment.load(); }
    uint64_t TickCountMs() const override { return static_cast<uint64_t>(std::llround(Moment.load() * MSecsPerDay)); }
    void Set(int Year, int Month, int Day, int Hour, int Minute) {
        Moment = EncodeDate(Year, Month, Day) + EncodeTime(Hour, Minute, 0, 0);
    }
    void AddSeconds(int Seconds) { Moment = Moment.load() + Seconds / 86400.0; }
};

using test::Adapter;
using test::TAdapterFixture;
using test::TFixtureIfList;

// ---- Fake remote devices -------------------------------------------------------------------------------------------

// Polls nothing. A configuration text that is not a braced object is refused, as the JSON reader of
// the real devices refuses it; "fail" in the text makes every poll raise.
class TFakeDevice : public TRemoteDevice, public TDeviceText {
public:
    static inline std::atomic<int> Alive{0};
    std::string Config;
    std::atomic<bool> FailPolls{false};

    TFakeDevice() { ++Alive; }
    ~TFakeDevice() override {
        Shutdown();
        --Alive;
    }
    void SetConfig(const std::string& Text) override {
        if (Text.size() < 2 || Text.front() != '{' || Text.back() != '}')
            throw Exception("Invalid router configuration: " + Text);
        Config = Text;
        FailPolls = Text.find("fail") != std::string::npos;
    }
    std::string GetConfig() override { return Config; }
    std::string ToString() const override { return "192.0.2.1 eth0"; }
    void Set(uint32_t InB, uint32_t OutB, uint32_t InP, uint32_t OutP) {
        SetByteCounters(InB, OutB);
        SetPacketCounters(InP, OutP);
    }

protected:
    void Poll() override {
        if (FailPolls) throw Exception("timed out");
    }
};

TFakeDevice& DeviceOf(const TAdapterItemEx& Item) { return *static_cast<TFakeDevice*>(Item.Device()); }

// ---- The per-application table ------------------------------------------------------------------------------------

// The real per-application table behind the flush, opened and counted the way a collector does it, with
// a hook that plays a collector thread counting right after the flush took its snapshot.
class TAppTable : public TProcessUsageSource {
public:
    TProcessTrack Track;
    std::function<void()> AfterSnapshot;
    int Purges = 0;

    // A collector's open step for connection Id of the program, then its absolute counts. An empty
    // path is a program the system does not describe.
    TConnectionItem* Connect(uint32_t PID, const std::string& Path, uint64_t Id, uint64_t In, uint64_t Out) {
        Lock();
        TConnectionItem* Connection = Track.OpenConnection(
            PID, Id, TConnectionEndpoints{},
            [&Path](uint32_t P, std::string& OutPath, std::string& Description) {
                OutPath = Path;
                Description = "App " + std::to_string(P);
                return true;
            },
            [] { return std::unique_ptr<TFlowHolder>(); });
        if (Connection) Connection->UpdateTotals(In, Out);
        Unlock();
        return Connection;
    }
    // A program whose first connection's counter could not be made: tracked, without connections.
    void RefuseCounter(uint32_t PID, const std::string& Path) {
        Lock();
        try {
            Track.OpenConnection(
                PID, 1, TConnectionEndpoints{},
                [&Path](uint32_t, std::string& OutPath, std::string&) {
                    OutPath = Path;
                    return true;
                },
                []() -> std::unique_ptr<TFlowHolder> { throw Exception("no counter"); });
        } catch (const Exception&) {}
        Unlock();
    }
    // A collector's poll step: the connection's absolute counts moved on.
    void Count(TConnectionItem* Connection, uint64_t AddIn, uint64_t AddOut) {
        Lock();
        Connection->UpdateTotals(Connection->LastIn + AddIn, Connection->LastOut + AddOut);
        Unlock();
    }
    bool Has(uint32_t PID) {
        Lock();
        const bool Found = Track.Processes().count(PID) != 0;
        Unlock();
        return Found;
    }
    std::size_t ConnectionCount(uint32_t PID) {
        Lock();
        const auto Found = Track.Processes().find(PID);
        const std::size_t Count = Found == Track.Processes().end() ? 0 : Found->second->Connections.size();
        Unlock();
        return Count;
    }
    uint64_t PendingIn(uint32_t PID) {
        uint64_t In = 0, Out = 0;
        Lock();
        if (const auto Found = Track.Processes().find(PID); Found != Track.Processes().end())
            Found->second->GetByteTotals(In, Out);
        Unlock();
        return In;
    }

    void Lock() override { Track.Lock(); }
    void Unlock() override { Track.Unlock(); }
    void GetPendingUsage(std::vector<TProcessUsageRow>& Rows) override {
        Track.GetPendingUsage(Rows);
        if (AfterSnapshot) AfterSnapshot();
    }
    void SubtractFlushed(const std::vector<TProcessUsageRow>& Rows) override { Track.SubtractFlushed(Rows); }
    void PurgeExpired() override {
        ++Purges;
        Track.PurgeExpired();
    }
};

// ---- Graph windows -------------------------------------------------------------------------------------------------

struct TGraphLog {
    int Made = 0, Shown = 0, Raised = 0, Destroyed = 0, Ticked = 0;
    bool TickFails = false;  // every window's tick raises after it counted
    TGraphWindowArgs LastArgs;
};

class TFakeGraphWindow : public TGraphWindow {
public:
    TFakeGraphWindow(TGraphWindowArgs Args, TGraphLog& Log) : FArgs(std::move(Args)), FLog(Log) { ++FLog.Made; }
    ~TFakeGraphWindow() override {
        ++FLog.Destroyed;
        FArgs.OnDestroyed();  // a window reports every destruction; the item must cope
    }
    void Show() override { ++FLog.Shown; }
    void BringToFront() override { ++FLog.Raised; }
    void Tick() override {
        ++FLog.Ticked;
        if (FLog.TickFails) throw Exception("cannot draw");
    }
    // The user closes the window: it tells the item, then frees itself.
    void CloseByUser() {
        FArgs.OnDestroyed();
        delete this;
    }

private:
    TGraphWindowArgs FArgs;
    TGraphLog& FLog;
};

struct TGraphListener {
    std::vector<TObject*> Senders;
    void Changed(TObject* Sender) { Senders.push_back(Sender); }
    TNotifyEvent Event() { return TNotifyEvent::Of<&TGraphListener::Changed>(this); }
};

// ---- A table the list keeps ---------------------------------------------------------------------------------------

// What the platform's tables do between listings, played on the fixture rows: the counters read
// alone while the rows name the same adapters, a change notice that the next read must heed.
struct TKeptTables {
    int CounterReads = 0;
    bool ReadFails = false;
    int Notices = 0;
};

class TKeptIfList : public TFixtureIfList {
public:
    TKeptIfList(const std::vector<TAdapterFixture>& Adapters, TKeptTables& State)
        : TFixtureIfList(Adapters), FAdapters(Adapters), FState(State), FNoticesSeen(State.Notices) {}
    bool RefreshCounters() override {
        ++FState.CounterReads;
        if (FState.ReadFails || FAdapters.size() != Count()) return false;
        for (std::size_t I = 0; I < Count(); ++I)
            if (FAdapters[I].Name != (*this)[I].Name) return false;
        for (std::size_t I = 0; I < Count(); ++I) {
            TIfItem& Item = (*this)[I];
            Item.InOctets = FAdapters[I].InOctets;
            Item.OutOctets = FAdapters[I].OutOctets;
            Item.InPackets = FAdapters[I].InPackets;
            Item.OutPackets = FAdapters[I].OutPackets;
        }
        return true;
    }
    bool ChangeNoticed() const override { return FState.Notices != FNoticesSeen; }

private:
    const std::vector<TAdapterFixture>& FAdapters;
    TKeptTables& FState;
    int FNoticesSeen;
};

// ---- The fixture ---------------------------------------------------------------------------------------------------

class AdapterListTest : public ::testing::Test {
protected:
    TFakeClock Clock;
    test::TTempDir Dir;
    test::TFailingVfs Disk;  // for a database opened through its URI; outlives DB
    std::unique_ptr<TKovalixDB> DB;
    std::vector<TAdapterFixture> Adapters;
    int TableReads = 0;
    bool TableFails = false;      // the enumeration fails: an empty table that says so
    TKeptTables* Kept = nullptr;  // set: the tables can read their counters alone, as the platform's
    std::unique_ptr<TAdapterListEx> List = std::make_unique<TAdapterListEx>();
    const std::string User = OSUtilInstance().GetUserName();

    void SetUp() override {
        Clock.Set(2025, 3, 2, 10, 0);
        SetClock(&Clock);
        DB = TKovalixDB::OpenOrThrow(Dir.Path("Kovalix.db3"));
        SetAdapterTableSource([this]() -> std::unique_ptr<TIfList> {
            ++TableReads;
            if (TableFails) {
                auto Failed = std::make_unique<TFixtureIfList>(std::vector<TAdapterFixture>{});
                Failed->ReadFailed = true;
                return Failed;
            }
            if (Kept) return std::make_unique<TKeptIfList>(Adapters, *Kept);
            return std::make_unique<TFixtureIfList>(Adapters);
        });
        TAdapterItem::SetDeviceFactory([](uint8_t) { return std::make_unique<TFakeDevice>(); });
    }
    void TearDown() override {
        List.reset();
        EXPECT_EQ(TFakeDevice::Alive, 0);
        TAdapterItem::SetDeviceFactory(nullptr);
        TAdapterItemEx::SetGraphFactory(nullptr);
        SetAdapterTableSource(nullptr);
        SetClock(nullptr);
    }

    std::string Query(const std::string& SQL) { return test::QueryCell(*DB, SQL, "<none>"); }
    // Every row of the query, cells joined by "|".
    std::vector<std::string> Rows(const std::string& SQL) { return test::QueryRows(*DB, SQL, "NULL"); }
    void Exec(const std::string& SQL) {
        const auto Lock = DB->Guard();
        DB->Exec(SQL);
    }
    // USAGE of one source as "DAY|HOUR|IN|OUT" rows.
    std::vector<std::string> UsageOf(const std::string& Name) {
        return Rows("SELECT U.DAY, U.HOUR, U.DATA_IN, U.DATA_OUT FROM USAGE U JOIN ADAPTER A ON A.ID = U.ADAPTER_ID "
                    "WHERE A.NAME = '" +
                    Name + "' ORDER BY U.DAY, U.HOUR");
    }
    // Inserts made through the next flushes fail while SetFailing(true) holds.
    void FailInsertsInto(const std::string& Table) {
        Exec("CREATE TEMP TABLE IF NOT EXISTS FAIL_FLAG (FAILING INTEGER);"
             "INSERT INTO FAIL_FLAG SELECT 0 WHERE NOT EXISTS (SELECT 1 FROM FAIL_FLAG);"
             "CREATE TEMP TRIGGER FAIL_" +
             Table + " BEFORE INSERT ON main." + Table +
             " WHEN (SELECT FAILING FROM FAIL_FLAG) BEGIN SELECT RAISE(ABORT, 'disk I/O error'); END");
    }
    void SetFailing(bool Failing) { Exec(std::string("UPDATE FAIL_FLAG SET FAILING = ") + (Failing ? "1" : "0")); }

    TAdapterItemEx* Item(const std::string& Name) {
        for (TAdapterItemEx* I : *List)
            if (I->Name == Name) return I;
        return nullptr;
    }
    // An active source added the way the adapters dialog adds one.
    TAdapterItemEx* AddSource(uint8_t Kind, const std::string& Name, const std::string& Description, bool Active) {
        auto New = std::make_unique<TAdapterItemEx>();
        New->Kind = Kind;
        New->Name = Name;
        New->Description = Description;
        New->SetActive(Active);
        return List->Add(std::move(New));
    }
    // Feeds the fixture adapter one second of traffic and samples.
    void Traffic(std::size_t Index, uint32_t In, uint32_t Out) {
        TAdapterFixture& A = Adapters[Index];
        A.InOctets += In;
        A.OutOctets += Out;
        ++A.InPackets;
        ++A.OutPackets;
        List->SyncSystemAdapters();
    }
};

// ---- Sampling ------------------------------------------------------------------------------------------------------

TEST_F(AdapterListTest, SamplingAddsNewAdaptersAndSumsOnlyTheActiveOnes) {
    Adapters = {Adapter("{A}", "Ethernet", true), Adapter("{B}", "", false, 7000)};
    Adapters[0].OutOctets = 500;
    List->SyncSystemAdapters();
    ASSERT_EQ(List->Count(), 2u);
    TAdapterItemEx& A = *(*List)[0];
    TAdapterItemEx& B = *(*List)[1];
    EXPECT_TRUE(A.Active());  // it has a default gateway
    EXPECT_FALSE(B.Active());
    EXPECT_EQ(A.Description, "Ethernet");
    EXPECT_EQ(B.Description, "{B}");  // no display name: the system name
    EXPECT_EQ(A.Kind, akLocal);
    EXPECT_EQ(A.SessionIn, 0u);  // the first sample is the base
    EXPECT_EQ(List->TotalDown.Count, 1);

    Traffic(0, 300, 40);
    Adapters[1].InOctets += 5000;  // the inactive adapter is sampled, not totalled
    ++Adapters[1].InPackets;
    Traffic(0, 200, 10);
    EXPECT_EQ(A.SessionIn, 500u);
    EXPECT_EQ(B.SessionIn, 5000u);
    EXPECT_EQ(List->TotalDown.GetItem(0), 200u);
    EXPECT_EQ(List->TotalDown.GetItem(1), 300u);
    EXPECT_EQ(List->TotalUp.GetItem(0), 10u);
    EXPECT_EQ(List->ActiveCount(), 1u);

    SCOPED_TRACE("an adapter missing from the table has a failed reading; names match case-sensitively");
    Adapters[0].Name = "{a}";
    List->SyncSystemAdapters();
    EXPECT_EQ(List->Count(), 3u);
    EXPECT_EQ(A.Download.Count, 4);
    EXPECT_EQ(A.Download.GetItem(0), 0u);
    EXPECT_EQ(B.Download.Count, 4);
    EXPECT_EQ(List->TotalDown.Count, 4);
    // {A} has no reading; {a} is new since the table before, so its first reading counts in full.
    EXPECT_EQ(List->TotalDown.GetItem(0), 1500u);
    EXPECT_TRUE(List->HasKind(akLocal));
    EXPECT_FALSE(List->HasKind(akProcess));

    SCOPED_TRACE("back in the table, it counts on from its last reading, spread over the missing second");
    Adapters[0].Name = "{A}";
    Traffic(0, 100, 0);
    EXPECT_EQ(A.SessionIn, 600u);
    EXPECT_EQ(A.Download.GetItem(0), 50u);
    EXPECT_EQ(A.Download.GetItem(1), 50u);
    EXPECT_EQ(List->TotalDown.GetItem(0), 50u);  // {a} is missing now
    EXPECT_EQ(List->TotalDown.GetItem(1), 1550u);
}

// An adapter is often up before its gateway is known: it is switched on when the gateway appears and
// records everything since it was first seen, unless someone decided about it meanwhile.
TEST_F(AdapterListTest, AnAdapterWhoseGatewayComesLaterIsSwitchedOnAndCountedFromFirstSight) {
    Adapters = {Adapter("{DHCP}", "USB tethering", false, 0), Adapter("{OFF}", "Switched off", false, 0)};
    List->SyncSystemAdapters();
    Traffic(0, 300, 30);              // the address exchange, before any gateway
    Item("{OFF}")->SetActive(false);  // decided: stays off
    EXPECT_FALSE(Item("{DHCP}")->Active());
    Adapters[0].Gateway = Adapters[1].Gateway = true;
    Traffic(0, 1000, 100);
    EXPECT_TRUE(Item("{DHCP}")->Active());
    EXPECT_FALSE(Item("{OFF}")->Active());
    EXPECT_EQ(Item("{DHCP}")->PendingIn, 1300u);
    List->SaveToDB(*DB);
    EXPECT_EQ(UsageOf("{DHCP}"), std::vector<std::string>{"2025-03-02|10|1300|130"});
    EXPECT_EQ(Query("SELECT COUNT(*) FROM ADAPTER WHERE NAME = '{OFF}'"), "0");
}

// The minute flush runs the same few statements every minute: they are compiled (with the month
// totals' triggers they fire) at the first flush only, and a later flush, of a new hour too, runs them
// again with its own values.
TEST_F(AdapterListTest, TheMinuteFlushCompilesItsStatementsOnceAndRunsThemEveryMinute) {
    const auto Statements = [this] {
        std::vector<sqlite3_stmt*> Found;
        for (sqlite3_stmt* S = sqlite3_next_stmt(DB->Handle(), nullptr); S; S = sqlite3_next_stmt(DB->Handle(), S))
            Found.push_back(S);
        return Found;
    };
    Adapters = {Adapter("{A}", "Ethernet", true)};
    List->SyncSystemAdapters();
    Traffic(0, 300, 30);
    List->SaveToDB(*DB);
    const std::vector<sqlite3_stmt*> First = Statements();
    EXPECT_FALSE(First.empty());
    Traffic(0, 200, 20);
    List->SaveToDB(*DB);
    Clock.Set(2025, 3, 2, 11, 0);
    Traffic(0, 50, 5);
    List->SaveToDB(*DB);
    EXPECT_EQ(Statements(), First);
    EXPECT_EQ(UsageOf("{A}"), (std::vector<std::string>{"2025-03-02|10|500|50", "2025-03-02|11|50|5"}));
    EXPECT_EQ(Query("SELECT group_concat(HOUR || ':' || DATA_IN || '/' || DATA_OUT, ' ') FROM (SELECT * FROM "
                    "USAGE_MONTH ORDER BY HOUR)"),
              "10:500/50 11:50/5");
    EXPECT_EQ(Query("SELECT COUNT(*) FROM MONTH_TOTALS_STAMP"), "1") << "a lister may take the month totals";
}

// The settings dialog's Apply saves the source list inside its own transaction. SQLite rewrites a
// row's page even for an UPDATE to the same values, so only the rows whose state changed are written
// there (LAST_SEEN waits for the minute's flush) and the stamp, which any commit but the flush's leaves
// stale, is not: an Apply that changed no source writes no page for the list.
TEST_F(AdapterListTest, TheSettingsSaveWritesOnlyTheSourcesThatChanged) {
    Adapters = {Adapter("{A}", "Ethernet", true), Adapter("{B}", "Wi-Fi", true)};
    List->SyncSystemAdapters();
    List->SaveToDB(*DB);
    const std::string Stamp = Query("SELECT CHANGE_COUNTER FROM MONTH_TOTALS_STAMP");
    ASSERT_NE(Stamp, "<none>");
    const auto Changes = [this] { return sqlite3_total_changes(DB->Handle()); };
    Clock.AddSeconds(30);
    const int Before = Changes();
    DB->SaveTogether([&] { List->SaveChangesToDB(*DB); });
    EXPECT_EQ(Changes(), Before) << "nothing changed, nothing written";

    Item("{B}")->SetActive(false);
    Adapters.push_back(Adapter("{C}", "VPN", true));
    Traffic(0, 300, 30);
    DB->SaveTogether([&] { List->SaveChangesToDB(*DB); });
    EXPECT_EQ(Rows("SELECT NAME, ACTIVE, LAST_SEEN FROM ADAPTER ORDER BY ID"),
              (std::vector<std::string>{"{A}|1|2025-03-02 10:00:00", "{B}|0|2025-03-02 10:00:00",
                                        "{C}|1|2025-03-02 10:00:30"}));
    EXPECT_EQ(UsageOf("{A}"), std::vector<std::string>{"2025-03-02|10|300|30"});
    EXPECT_EQ(Query("SELECT CHANGE_COUNTER FROM MONTH_TOTALS_STAMP"), Stamp);
    EXPECT_EQ(Item("{A}")->PendingIn, 0u) << "what was written is no longer pending";

    List->SaveToDB(*DB);  // the minute's flush: every row seen, the stamp renewed
    EXPECT_EQ(Query("SELECT COUNT(*) FROM ADAPTER WHERE LAST_SEEN = '2025-03-02 10:00:30'"), "3");
    EXPECT_NE(Query("SELECT CHANGE_COUNTER FROM MONTH_TOTALS_STAMP"), Stamp);
}

// A link made while the program runs (a VPN, tethering, one deleted and made again) carried traffic
// before the program's first reading of it: all of that is this run's, and is recorded, once the link
// has its gateway, whenever that comes. An adapter of the first table keeps its first reading as the
// base; so does a new one whose counters show more than its link could have carried since the table
// before.
TEST_F(AdapterListTest, ALinkMadeWhileTheProgramRunsIsRecordedFromItsFirstReading) {
    struct Case {
        const char* Name;
        uint32_t FirstIn;    // the link's received bytes at the first reading; sent: a tenth of that
        bool GatewayFirst;   // a default gateway at the first reading, else at the next, after a flush
        int Gap;             // made again: it was in the first table, carried 2,000 bytes, then was missing
                             // from this many tables; -1: a new link
        uint64_t CountedIn;  // what its first reading books
    };
    const Case Cases[] = {
        {"first sight at 0", 0, true, -1, 0},
        {"first sight at 700 KB", 700000, true, -1, 700000},
        {"implausibly high: more than 1 s at 1 Gbit/s allows", 2000000000, true, -1, 0},
        {"at 700 KB, its gateway second", 700000, false, -1, 700000},
        {"implausibly high, its gateway second", 2000000000, false, -1, 0},
        {"made again, at 700 KB", 700000, true, 2, 700000},
        {"made again, its gateway second", 700000, false, 2, 700000},
        {"made again before a table missed it", 700000, true, 0, 700000},
    };
    int Index = 0;
    for (const Case& C : Cases) {
        SCOPED_TRACE(C.Name);
        const std::string Lan = "{LAN" + std::to_string(Index) + "}", Vpn = "{VPN" + std::to_string(Index) + "}";
        ++Index;
        List = std::make_unique<TAdapterListEx>();
        const auto Sample = [&] {
            Clock.AddSeconds(1);
            List->SyncSystemAdapters();
        };
        const auto Second = [&](TAdapterFixture& A, uint32_t In) {
            A.InOctets += In;
            A.OutOctets += In / 10;
            ++A.InPackets;
            ++A.OutPackets;
        };
        Adapters = {Adapter(Lan, "Ethernet", true, 5000)};
        TAdapterFixture Link = Adapter(Vpn, "VPN", true, 5000000);
        Link.InPackets = Link.OutPackets = 4000;
        uint64_t Before = 0;
        if (C.Gap >= 0) Adapters.push_back(Link);
        Sample();  // the start: the base of both
        if (C.Gap >= 0) {
            for (int I = 0; I < 2; ++I) {
                Second(Adapters[1], 1000);
                Sample();
            }
            Before = 2000;
            Adapters.pop_back();
            for (int I = 0; I < C.Gap; ++I) Sample();
        }
        Link.InOctets = C.FirstIn;
        Link.OutOctets = C.FirstIn / 10;
        Link.InPackets = Link.OutPackets = 50;  // made again: its packet counters restarted too
        Link.Gateway = C.GatewayFirst;
        Adapters.push_back(Link);
        Sample();
        if (!C.GatewayFirst) {
            List->SaveToDB(*DB);                         // a minute flush while it waits for its gateway
            EXPECT_EQ(Item(Vpn)->Active(), C.Gap >= 0);  // made again: it was switched on before
            Adapters[1].Gateway = true;
        }
        for (int I = 0; I < 3; ++I) {
            Second(Adapters[0], 10);
            Second(Adapters[1], 1000);
            Sample();
        }
        List->SaveToDB(*DB);
        const uint64_t In = Before + C.CountedIn + 3000;
        EXPECT_EQ(UsageOf(Vpn),
                  std::vector<std::string>{"2025-03-02|10|" + std::to_string(In) + "|" + std::to_string(In / 10)});
        EXPECT_EQ(UsageOf(Lan), std::vector<std::string>{"2025-03-02|10|30|3"});
    }
}

// A link the table showed gone (deleted) comes back with new counters, which may end exactly where the
// old ones did (the same traffic again) or above them, without a packet counter that fell: they count in
// full. One that was only missing from the table (unplugged, down) counts on from its last reading, and
// so does one that a failed enumeration did not list.
TEST_F(AdapterListTest, ALinkShownGoneCountsFromZeroWhenItComesBackAndAMissingOneCountsOn) {
    enum TGap { Gone, Missing, ReadFailed };
    struct Case {
        const char* Name;
        TGap Gap;
        uint32_t BackIn, BackPackets;  // its counters at its first reading after the gap
        uint64_t CountedIn;            // what that reading books
    };
    // Before the gap the link stood at 7,000 bytes received in 3 packets.
    const Case Cases[] = {
        {"gone, back at exactly its old counters", Gone, 7000, 3, 7000},
        {"gone, back above its old counters", Gone, 9000, 5, 9000},
        {"missing, its counters gone on", Missing, 7300, 4, 300},
        {"missed by failed enumerations, its counters gone on", ReadFailed, 7300, 4, 300},
    };
    int Index = 0;
    for (const Case& C : Cases) {
        SCOPED_TRACE(C.Name);
        const std::string Name = "{LINK" + std::to_string(Index++) + "}";
        List = std::make_unique<TAdapterListEx>();
        const auto Sample = [&] {
            Clock.AddSeconds(1);
            List->SyncSystemAdapters();
        };
        const auto Second = [&] {
            Adapters[0].InOctets += 1000;
            Adapters[0].OutOctets += 1000;
            ++Adapters[0].InPackets;
            ++Adapters[0].OutPackets;
            Sample();
        };
        Adapters = {Adapter(Name, "VPN", true, 5000)};
        Sample();  // the start: the base
        Second();
        Second();
        Adapters[0].Gone = C.Gap == Gone;
        if (C.Gap == Missing) Adapters.clear();
        TableFails = C.Gap == ReadFailed;
        Sample();
        Sample();
        TableFails = false;
        Adapters = {Adapter(Name, "VPN", true, C.BackIn)};
        Adapters[0].InPackets = Adapters[0].OutPackets = C.BackPackets;
        Sample();
        Second();
        Second();
        List->SaveToDB(*DB);
        const uint64_t In = 2000 + C.CountedIn + 2000;
        EXPECT_EQ(UsageOf(Name),
                  std::vector<std::string>{"2025-03-02|10|" + std::to_string(In) + "|" + std::to_string(In)});
    }
}

// What counted as new must be new to this run of counting: an enumeration that failed lists nothing
// but proves nothing gone, and after a pause (another copy recorded) the adapters as they are then
// are the base again.
TEST_F(AdapterListTest, TheFirstReadableTableAfterTheStartOrAPauseIsTheBase) {
    const auto Sample = [&] {
        Clock.AddSeconds(1);
        List->SyncSystemAdapters();
    };
    const auto Grow = [&](const std::string& Name, uint32_t In) {
        for (TAdapterFixture& A : Adapters)
            if (A.Name == Name) {
                A.InOctets += In;
                ++A.InPackets;
            }
    };
    Adapters = {Adapter("{LAN}", "Ethernet", true, 700000)};
    TableFails = true;
    Sample();
    TableFails = false;
    Sample();  // the first table that could be read
    Grow("{LAN}", 100);
    Sample();
    EXPECT_EQ(Item("{LAN}")->SessionIn, 100u);

    Adapters.push_back(Adapter("{WAIT}", "No gateway yet", false, 1000));
    Sample();
    Grow("{WAIT}", 500);
    Sample();
    EXPECT_EQ(Item("{WAIT}")->PendingIn, 1500u);
    List->PauseSampling();
    EXPECT_EQ(Item("{LAN}")->SessionIn, 0u);
    EXPECT_EQ(Item("{WAIT}")->PendingIn, 0u);
    Grow("{LAN}", 4000);
    Grow("{WAIT}", 4000);
    Adapters.push_back(Adapter("{VPN}", "VPN", true, 700000));  // made while another copy recorded
    Clock.AddSeconds(60);
    Sample();
    Grow("{LAN}", 10);
    Grow("{WAIT}", 20);
    Grow("{VPN}", 30);
    Sample();
    EXPECT_EQ(Item("{LAN}")->SessionIn, 10u);
    EXPECT_EQ(Item("{WAIT}")->PendingIn, 20u);
    EXPECT_EQ(Item("{VPN}")->SessionIn, 30u);
}

// Listing the adapters with their addresses and gateways costs several times what reading their
// counters costs: the table is kept and only its counters are read, until the adapters may have changed.
TEST_F(AdapterListTest, AKeptTableReadsOnlyTheCountersUntilTheAdaptersMayHaveChanged) {
    TKeptTables State;
    Kept = &State;
    Adapters = {Adapter("{LAN}", "Ethernet", true)};
    List->SyncSystemAdapters();
    uint32_t Sent = 0;
    for (uint32_t Second = 2; Second <= TAdapterListEx::ListingIntervalRounds; ++Second) {
        Traffic(0, Second, 0);
        Sent += Second;
    }
    EXPECT_EQ(TableReads, 1);
    EXPECT_EQ(State.CounterReads, 59);
    EXPECT_EQ(Item("{LAN}")->SessionIn, Sent);  // every second counted from the counters alone

    SCOPED_TRACE("every minute the adapters are listed whatever happened");
    Traffic(0, 1000, 0);
    EXPECT_EQ(TableReads, 2);
    EXPECT_EQ(Item("{LAN}")->SessionIn, Sent + 1000);
    Traffic(0, 1, 0);
    EXPECT_EQ(TableReads, 2);

    SCOPED_TRACE("a read that finds other interfaces lists them in the same second");
    Adapters.push_back(Adapter("{VPN}", "VPN", true));
    Traffic(0, 1, 0);
    EXPECT_EQ(TableReads, 3);
    ASSERT_NE(Item("{VPN}"), nullptr);
    EXPECT_TRUE(Item("{VPN}")->Active());

    SCOPED_TRACE("a read that fails, a change notice, a pause and a wake-up each list again");
    const std::pair<const char*, std::function<void()>> Causes[] = {
        {"read fails", [&] { State.ReadFails = true; }},
        {"notice", [&] { ++State.Notices; }},
        {"pause", [&] { List->PauseSampling(); }},
        {"wake-up", [&] { List->ResumeAfterSleep(); }},
    };
    for (const auto& [Cause, Make] : Causes) {
        SCOPED_TRACE(Cause);
        Traffic(0, 1, 0);
        const int Before = TableReads;
        Make();
        Traffic(0, 1, 0);
        EXPECT_EQ(TableReads, Before + 1);
        State.ReadFails = false;
        Traffic(0, 1, 0);
        EXPECT_EQ(TableReads, Before + 1);
    }
}

// No notice tells of a gateway under wine, and a link often gets its gateway seconds after it is up: a
// new adapter without one is listed every second for a minute, so it is switched on when the gateway
// comes rather than at the next minute's listing.
TEST_F(AdapterListTest, ANewAdapterWithoutAGatewayIsListedEverySecondForItsFirstMinute) {
    TKeptTables State;
    Kept = &State;
    Adapters = {Adapter("{LAN}", "Ethernet", true)};
    List->SyncSystemAdapters();
    Traffic(0, 1, 0);
    ASSERT_EQ(TableReads, 1);
    Adapters.push_back(Adapter("{DHCP}", "USB tethering", false));  // listed at once: a new interface
    Adapters.push_back(Adapter("{HOST}", "Host-only", false));      // never gets a gateway
    Traffic(0, 1, 0);
    EXPECT_EQ(TableReads, 2);
    for (int Second = 0; Second < 3; ++Second) Traffic(1, 100, 0);
    EXPECT_EQ(TableReads, 5);
    Adapters[1].Gateway = true;
    Traffic(1, 100, 0);
    EXPECT_TRUE(Item("{DHCP}")->Active());
    EXPECT_EQ(Item("{DHCP}")->PendingIn, 1400u);  // made while the program ran: its first 1000 count too
    // {HOST} still waits: listed every second until its first minute is over, then with the others.
    const int AtGateway = TableReads;
    for (uint32_t Second = 6; Second <= TAdapterListEx::GatewayWatchRounds; ++Second) Traffic(0, 1, 0);
    EXPECT_EQ(TableReads, AtGateway + static_cast<int>(TAdapterListEx::GatewayWatchRounds) - 5);
    const int AfterMinute = TableReads;
    for (int Second = 0; Second < 10; ++Second) Traffic(0, 1, 0);
    EXPECT_EQ(TableReads, AfterMinute);
    EXPECT_FALSE(Item("{HOST}")->Active());
}

// The totals are pushed a second at a time; whatever happens to the sources, they must stay the sums
// of the active sources' histories.
TEST_F(AdapterListTest, TheTotalsAlwaysEqualTheSumsOfTheActiveSources) {
    Adapters = {Adapter("{A}", "Ethernet", true), Adapter("{B}", "Wi-Fi", true), Adapter("{C}", "VPN", false)};
    TAdapterItemEx* Router = AddSource(akSNMP, R"({"target":"192.0.2.1"})", "Router", true);
    const auto Check = [&](int Second) {
        TRateHistory Down, Up;
        for (const TAdapterItemEx* Item : *List)
            if (Item->Active()) {
                AddTo(Down, Item->Download);
                AddTo(Up, Item->Upload);
            }
        ASSERT_EQ(List->TotalDown.Count, Down.Count) << "second " << Second;
        ASSERT_EQ(List->TotalDown.Pushes, Down.Pushes) << "second " << Second;
        for (uint32_t I = 0; I < RateHistorySize; ++I) {
            ASSERT_EQ(List->TotalDown.GetItem(I), Down.GetItem(I)) << "second " << Second << ", index " << I;
            ASSERT_EQ(List->TotalUp.GetItem(I), Up.GetItem(I)) << "second " << Second << ", index " << I;
        }
    };
    for (int Second = 1; Second <= 120; ++Second) {
        for (std::size_t I = 0; I < Adapters.size(); ++I) {
            Adapters[I].InOctets += 1000u * static_cast<uint32_t>(I + 1) + static_cast<uint32_t>(Second);
            Adapters[I].OutOctets += 10u * static_cast<uint32_t>(Second);
            ++Adapters[I].InPackets;
            ++Adapters[I].OutPackets;
        }
        if (Router->Active()) DeviceOf(*Router).Set(5000u * static_cast<uint32_t>(Second), 0, 0, 0);
        // Now and then: a source switched on or off, an adapter missing for a while, a reset.
        if (Second == 20) Item("{C}")->SetActive(true);
        if (Second == 35) Item("{A}")->SetActive(false);
        if (Second == 50) Item("{A}")->SetActive(true);
        if (Second == 60) Item("{B}")->Reset();
        if (Second == 80) Router->SetActive(false);
        std::vector<TAdapterFixture> Saved = Adapters;
        if (Second >= 70 && Second < 74) Adapters.erase(Adapters.begin());  // {A} away for 4 seconds
        List->SyncSystemAdapters();
        Adapters = Saved;
        Check(Second);
    }
    EXPECT_GT(Item("{A}")->SessionIn, 0u);
}

TEST_F(AdapterListTest, ActiveRemoteSourcesAreSampledAndAFailedPollIsReported) {
    TAdapterItemEx* Router = AddSource(akSNMP, R"({"target":"192.0.2.1"})", "Router", true);
    TAdapterItemEx* Down = AddSource(akUPnP, R"({"name":"fail"})", "Gateway", true);
    TAdapterItemEx* Off = AddSource(akSNMP, R"({"target":"192.0.2.9"})", "Spare", false);
    DeviceOf(*Router).Set(1000, 2000, 5, 5);
    List->SyncSystemAdapters();
    DeviceOf(*Router).Set(1600, 2100, 6, 6);
    for (auto Deadline = std::chrono::steady_clock::now() + 5s;
         !Down->Device()->Failed() && std::chrono::steady_clock::now() < Deadline;)
        std::this_thread::sleep_for(5ms);
    List->SyncSystemAdapters();
    EXPECT_EQ(Router->SessionIn, 600u);
    EXPECT_EQ(List->TotalUp.GetItem(0), 100u);
    EXPECT_EQ(Off->Download.Count, 0);  // not polled
    EXPECT_TRUE(List->SourceFailed);

    Down->SetActive(false);
    List->SyncSystemAdapters();
    EXPECT_FALSE(List->SourceFailed);
}

// ---- Loading -------------------------------------------------------------------------------------------------------

TEST_F(AdapterListTest, LoadingStartsTheStoredSourcesAndABadOneOnlyStaysOff) {
    Exec("INSERT INTO ADAPTER (NAME, KIND, DESC, ACTIVE) VALUES "
         "('{L1}', 0, 'Ethernet', 1), ('{', 1, 'Broken router', 1), ('{\"name\":\"gw\"}', 2, 'Gateway', 1), "
         "('{L2}', 0, 'Wi-Fi', 0)");
    std::vector<std::string> Errors;
    List->OnSourceError = [&](const std::string& Message) { Errors.push_back(Message); };
    List->LoadFromDB(*DB);

    ASSERT_EQ(List->Count(), 5u);
    const struct {
        std::string Name, Description;
        uint8_t Kind;
        bool Active;
    } Expected[] = {{"{L1}", "Ethernet", akLocal, true},
                    {"{", "Broken router", akSNMP, false},
                    {R"({"name":"gw"})", "Gateway", akUPnP, true},
                    {"{L2}", "Wi-Fi", akLocal, false},
                    {ProcessAdapterName, "Applications", akProcess, false}};
    for (std::size_t I = 0; I < List->Count(); ++I) {
        SCOPED_TRACE(Expected[I].Name);
        const TAdapterItemEx& Item = *(*List)[I];
        EXPECT_EQ(Item.Name, Expected[I].Name);
        EXPECT_EQ(Item.Description, Expected[I].Description);
        EXPECT_EQ(Item.Kind, Expected[I].Kind);
        EXPECT_EQ(Item.Active(), Expected[I].Active);
        EXPECT_EQ(Item.Device() != nullptr, Expected[I].Active && Expected[I].Kind != akLocal);
    }
    ASSERT_EQ(Errors.size(), 1u);
    EXPECT_NE(Errors[0].find("Broken router"), std::string::npos);
    EXPECT_NE(Errors[0].find("Invalid router configuration"), std::string::npos);

    SCOPED_TRACE("a stored Applications source is not added twice; loading again replaces the items");
    Exec("INSERT INTO ADAPTER (NAME, KIND, DESC, ACTIVE) VALUES ('" + std::string(ProcessAdapterName) +
         "', 3, 'Applications', 1)");
    List->LoadFromDB(*DB);
    EXPECT_EQ(List->Count(), 5u);
    EXPECT_TRUE((*List)[4]->Active());
    EXPECT_EQ(Errors.size(), 2u);
}

// The database opened late: sampling began with the adapters the table showed, and the stored sources
// now take their places and states without losing what was counted meanwhile.
TEST_F(AdapterListTest, ADatabaseThatOpensLateGivesTheStoredSourcesTheirStateAndKeepsTheCounts) {
    Adapters = {Adapter("{A}", "Ethernet", true), Adapter("{N}", "New", true)};
    List->LoadFromDB(*DB);  // nothing stored yet: only the Applications source
    List->SyncSystemAdapters();
    Traffic(0, 500, 50);
    Traffic(1, 700, 70);
    Exec("INSERT INTO ADAPTER (NAME, KIND, DESC, ACTIVE) VALUES ('{A}', 0, 'LAN', 0), "
         "('{\"target\":\"192.0.2.1\"}', 1, 'Router', 1)");

    List->MergeFromDB(*DB);
    std::vector<std::string> Listed;
    for (const TAdapterItemEx* I : *List)
        Listed.push_back(I->Name + "|" + I->Description + "|" + (I->Active() ? "on" : "off"));
    EXPECT_EQ(Listed, (std::vector<std::string>{"{A}|LAN|off", R"({"target":"192.0.2.1"}|Router|on)",
                                                std::string(ProcessAdapterName) + "|Applications|off", "{N}|New|on"}));
    EXPECT_NE(Item(R"({"target":"192.0.2.1"})")->Device(), nullptr);
    EXPECT_EQ(Item("{N}")->PendingIn, 700u);
    EXPECT_EQ(Item("{A}")->PendingIn, 500u);

    // What the user had switched off is not recorded; the new adapter is stored with its bytes.
    List->SaveToDB(*DB);
    EXPECT_TRUE(UsageOf("{A}").empty());
    EXPECT_EQ(UsageOf("{N}"), std::vector<std::string>{"2025-03-02|10|700|70"});
    EXPECT_EQ(Query("SELECT ACTIVE FROM ADAPTER WHERE NAME = '{A}'"), "0");
}

// The usage file is held by another program at start-up, longer than the busy time-out (here shortened
// to 200 ms): counting goes on, each minute's flush tries the file again and keeps everything pending
// while it is held, and once it is free the stored sources join and every byte counted since the
// start is in the file.
TEST_F(AdapterListTest, AFileHeldAtStartUpEndsWithEveryByteInIt) {
    Exec("INSERT INTO ADAPTER (NAME, KIND, DESC, ACTIVE) VALUES ('{A}', 0, 'Ethernet', 1), ('{B}', 0, 'Wi-Fi', 0)");
    Adapters = {Adapter("{A}", "Ethernet", true), Adapter("{B}", "Wi-Fi", true)};
    TKovalixDB::SetBusyTimeoutMs(200);
    SetUsageDBFileName(Dir.Path("Kovalix.db3"));
    struct TRestore {
        ~TRestore() {
            FreeUsageDB();
            SetUsageDBFileName("");
            TKovalixDB::SetBusyTimeoutMs(10000);
        }
    } Restore;
    int Opened = 0;
    List->OnDatabaseOpened = [&] { ++Opened; };

    DB->Lock();
    DB->Exec("BEGIN EXCLUSIVE");  // another program's write, past every busy time-out
    List->LoadFromDB(UsageDB());
    ASSERT_TRUE(UsageDBWaiting());
    List->SyncSystemAdapters();
    uint64_t In = 0, Out = 0;
    for (int Minute = 0; Minute < 3; ++Minute) {
        for (int Second = 0; Second < 5; ++Second) {
            Traffic(0, 1000 + static_cast<uint32_t>(Second), 10);
            In += 1000 + static_cast<uint32_t>(Second);
            Out += 10;
        }
        Clock.AddSeconds(60);
        try {
            List->SaveToDB();
            ADD_FAILURE() << "a flush went through while the file was held";
        } catch (const ESQLiteException& E) {
            EXPECT_EQ(E.Code(), 5) << E.what();
        }
        EXPECT_EQ(Item("{A}")->PendingIn, In);
    }
    DB->Exec("ROLLBACK");
    DB->Unlock();

    Traffic(0, 77, 7);
    List->SaveToDB();
    EXPECT_FALSE(UsageDBWaiting());
    EXPECT_EQ(Opened, 1);
    EXPECT_EQ(UsageOf("{A}"),
              std::vector<std::string>{"2025-03-02|10|" + std::to_string(In + 77) + "|" + std::to_string(Out + 7)});
    EXPECT_TRUE(UsageOf("{B}").empty()) << "the user had it switched off";
    EXPECT_EQ(Item("{A}")->PendingIn, 0u);
}

// ---- The minute flush ----------------------------------------------------------------------------------------------

TEST_F(AdapterListTest, OnlyMonitoredSourcesAreStoredAndEveryRowIsKeptCurrent) {
    Adapters = {Adapter("{A}", "Ethernet", true), Adapter("{B}", "Wi-Fi", false)};
    List->SyncSystemAdapters();
    List->SaveToDB(*DB);
    EXPECT_EQ(Rows("SELECT NAME, KIND, DESC, ACTIVE, LAST_SEEN FROM ADAPTER ORDER BY ID"),
              std::vector<std::string>{"{A}|0|Ethernet|1|2025-03-02 10:00:00"});
    EXPECT_EQ(Rows("SELECT NAME FROM USER"), std::vector<std::string>{User});  // ensured without traffic
    EXPECT_EQ(Query("SELECT COUNT(*) FROM USAGE"), "0");                       // nothing counted yet

    Clock.AddSeconds(60);
    Item("{B}")->SetActive(true);
    Item("{A}")->SetActive(false);
    Item("{A}")->Description = "Ethernet 2";
    AddSource(akProcess, ProcessAdapterName, "Applications", true);
    List->SaveToDB(*DB);
    EXPECT_EQ(Rows("SELECT NAME, KIND, DESC, ACTIVE, LAST_SEEN FROM ADAPTER ORDER BY ID"),
              (std::vector<std::string>{"{A}|0|Ethernet 2|0|2025-03-02 10:01:00", "{B}|0|Wi-Fi|1|2025-03-02 10:01:00",
                                        std::string(ProcessAdapterName) + "|3|Applications|1|2025-03-02 10:01:00"}));
}

// The minute's bytes are booked to the day and hour in which the flush runs; a failed flush keeps
// them for the next one.
TEST_F(AdapterListTest, BytesAddUpExactlyAcrossFlushesHoursAndDays) {
    Adapters = {Adapter("{A}", "Ethernet", true, 4294960000u)};  // the byte counter wraps on the way
    Adapters[0].OutOctets = 100;
    const int StartMinute = 22 * 60 + 57;  // 22:57 on 2 March
    Clock.Moment = EncodeDate(2025, 3, 2) + StartMinute / 1440.0;
    List->SyncSystemAdapters();
    FailInsertsInto("USAGE");

    std::map<std::string, std::pair<uint64_t, uint64_t>> Expected;  // "day|hour" -> bytes
    uint64_t UnwrittenIn = 0, UnwrittenOut = 0, AllIn = 0;
    for (int Minute = 1; Minute <= 70; ++Minute) {  // to 00:07 on 3 March
        for (int Second = 0; Second < 3; ++Second) {
            const uint32_t In = 1000u + 7u * static_cast<uint32_t>(Minute) + static_cast<uint32_t>(Second);
            const uint32_t Out = 50u + static_cast<uint32_t>(Second);
            Traffic(0, In, Out);
            UnwrittenIn += In;
            UnwrittenOut += Out;
            AllIn += In;
        }
        const int Now = StartMinute + Minute;
        Clock.Moment = EncodeDate(2025, 3, 2) + Now / 1440.0;
        if (Minute == 3 || Minute == 4 || Minute == 40) {  // 23:00 and 23:01 fail, 23:37 too
            SetFailing(true);
            EXPECT_THROW(List->SaveToDB(*DB), ESQLiteException);
            SetFailing(false);
            EXPECT_EQ(List->GetUnsavedTraffic().DataIn, UnwrittenIn);
            continue;
        }
        List->SaveToDB(*DB);
        const std::string Key =
            std::string(Now < 1440 ? "2025-03-02" : "2025-03-03") + "|" + std::to_string(Now % 1440 / 60);
        Expected[Key].first += UnwrittenIn;
        Expected[Key].second += UnwrittenOut;
        UnwrittenIn = UnwrittenOut = 0;
        EXPECT_EQ(Item("{A}")->PendingIn, 0u);
    }
    std::vector<std::string> ExpectedRows;
    for (const auto& [Key, Bytes] : Expected)
        ExpectedRows.push_back(Key + "|" + std::to_string(Bytes.first) + "|" + std::to_string(Bytes.second));
    EXPECT_EQ(UsageOf("{A}"), ExpectedRows);
    EXPECT_EQ(ExpectedRows.size(), 3u);  // 22, 23 and 0 o'clock: one row per hour however many flushes
    EXPECT_EQ(Query("SELECT SUM(DATA_IN) FROM USAGE"), std::to_string(AllIn));
    EXPECT_EQ(Item("{A}")->SessionIn, AllIn);
}

TEST_F(AdapterListTest, ApplicationsAreRecordedPerProgramAndTheirSourceIsTheSumOfTheIncludedOnes) {
    TAppTable Table;
    List->SetProcessUsageSource(&Table);
    TAdapterItemEx* Apps = AddSource(akProcess, ProcessAdapterName, "Applications", true);
    Apps->SetUnsavedTraffic(5, 5);                                     // the source's own counters are never written
    TConnectionItem* A1 = Table.Connect(10, "C:\\a.exe", 1, 100, 10);  // base 0 from the open step
    TConnectionItem* A2 = Table.Connect(10, "C:\\a.exe", 2, 200, 20);
    TConnectionItem* B = Table.Connect(20, "C:\\b.exe", 1, 1000, 1);
    EXPECT_EQ(Table.Connect(30, "", 1, 5000, 5000), nullptr);  // no path: never tracked
    Table.RefuseCounter(40, "C:\\idle.exe");                   // no connection: not stored
    List->SaveToDB(*DB);

    const std::string PerApp = "SELECT P.FILE_NAME, P.FILE_DESC, PU.DATA_IN, PU.DATA_OUT FROM PROCESS_USAGE PU JOIN "
                               "PROCESS P ON P.ID = PU.PROCESS_ID ORDER BY P.FILE_NAME";
    EXPECT_EQ(Rows(PerApp), (std::vector<std::string>{"C:\\a.exe|App 10|300|30", "C:\\b.exe|App 20|1000|1"}));
    EXPECT_EQ(UsageOf(ProcessAdapterName), std::vector<std::string>{"2025-03-02|10|1300|31"});
    EXPECT_EQ(Apps->PendingIn, 0u);
    EXPECT_EQ(Table.PendingIn(10), 0u);
    EXPECT_EQ(Table.PendingIn(20), 0u);
    EXPECT_FALSE(Table.Has(40));  // purged: no connections left

    SCOPED_TRACE("an excluded program keeps its rows but leaves the source's total");
    Exec("UPDATE PROCESS SET EXCLUDED = 1 WHERE FILE_NAME = 'C:\\b.exe'");
    Table.Count(A1, 7, 0);
    Table.Count(B, 500, 0);
    Clock.AddSeconds(30);
    List->SaveToDB(*DB);
    EXPECT_EQ(Rows(PerApp), (std::vector<std::string>{"C:\\a.exe|App 10|307|30", "C:\\b.exe|App 20|1500|1"}));
    EXPECT_EQ(UsageOf(ProcessAdapterName), std::vector<std::string>{"2025-03-02|10|307|30"});

    SCOPED_TRACE("closed connections idle for a minute go at the flush, and a program with its last; open ones stay");
    A2->Closed = true;
    B->Closed = true;
    Clock.AddSeconds(61);
    List->SaveToDB(*DB);
    ASSERT_EQ(Table.ConnectionCount(10), 1u);  // the open one, which the next step counts on
    EXPECT_FALSE(Table.Has(20));

    SCOPED_TRACE("the open connection, idle since, counts what comes later");
    Table.Count(A1, 5 * 1024, 0);
    List->SaveToDB(*DB);
    EXPECT_EQ(Rows(PerApp), (std::vector<std::string>{"C:\\a.exe|App 10|5427|30", "C:\\b.exe|App 20|1500|1"}));
    EXPECT_EQ(UsageOf(ProcessAdapterName), std::vector<std::string>{"2025-03-02|10|5427|30"});
}

TEST_F(AdapterListTest, WithTheApplicationsSourceOffNothingIsWrittenForProgramsAndTheTableStays) {
    TAppTable Table;
    List->SetProcessUsageSource(&Table);
    AddSource(akProcess, ProcessAdapterName, "Applications", false);
    Table.Connect(10, "C:\\a.exe", 1, 100, 10)->Closed = true;
    Clock.AddSeconds(120);  // the connection has expired
    List->SaveToDB(*DB);
    EXPECT_EQ(Query("SELECT COUNT(*) FROM PROCESS"), "0");
    EXPECT_EQ(Query("SELECT COUNT(*) FROM USAGE"), "0");
    EXPECT_EQ(Table.Purges, 0);
    EXPECT_EQ(Table.PendingIn(10), 100u);
}

// A failed flush rolls back and keeps every pending byte, of the adapters and of the programs; bytes
// counted while the flush runs are kept for the next one.
TEST_F(AdapterListTest, AFailedFlushLosesNoMinuteOfAdaptersOrPrograms) {
    Adapters = {Adapter("{A}", "Ethernet", true)};
    List->SyncSystemAdapters();
    TAppTable Table;
    List->SetProcessUsageSource(&Table);
    AddSource(akProcess, ProcessAdapterName, "Applications", true);
    FailInsertsInto("PROCESS_USAGE");

    Traffic(0, 400, 40);
    TConnectionItem* A = Table.Connect(10, "C:\\a.exe", 1, 100, 1);
    TConnectionItem* B = Table.Connect(20, "C:\\b.exe", 1, 200, 2);
    SetFailing(true);
    EXPECT_THROW(List->SaveToDB(*DB), ESQLiteException);
    SetFailing(false);
    EXPECT_EQ(Query("SELECT COUNT(*) FROM ADAPTER"), "0");  // rolled back whole
    EXPECT_EQ(Item("{A}")->PendingIn, 400u);
    EXPECT_EQ(Table.PendingIn(10), 100u);

    Clock.AddSeconds(60);
    Traffic(0, 600, 60);
    Table.Count(A, 11, 0);
    bool Once = true;
    Table.AfterSnapshot = [&] {
        // Counted after the snapshot was taken (the table's lock is held here, as a collector would hold it).
        if (Once) B->UpdateTotals(B->LastIn + 9, B->LastOut);
        Once = false;
    };
    List->SaveToDB(*DB);
    EXPECT_EQ(UsageOf("{A}"), std::vector<std::string>{"2025-03-02|10|1000|100"});
    EXPECT_EQ(Rows("SELECT P.FILE_NAME, PU.DATA_IN FROM PROCESS_USAGE PU JOIN PROCESS P ON P.ID = PU.PROCESS_ID "
                   "ORDER BY P.FILE_NAME"),
              (std::vector<std::string>{"C:\\a.exe|111", "C:\\b.exe|200"}));
    EXPECT_EQ(Table.PendingIn(20), 9u);

    List->SaveToDB(*DB);
    EXPECT_EQ(Query("SELECT PU.DATA_IN FROM PROCESS_USAGE PU JOIN PROCESS P ON P.ID = PU.PROCESS_ID "
                    "WHERE P.FILE_NAME = 'C:\\b.exe'"),
              "209");
}

// A flush made inside a larger transaction (the settings dialog's Apply) takes its bytes off the
// counters only once that transaction commits: a failure after the flush keeps every byte pending.
TEST_F(AdapterListTest, AFlushInsideALargerTransactionKeepsItsBytesUntilThatOneCommits) {
    Adapters = {Adapter("{A}", "Ethernet", true)};
    List->SyncSystemAdapters();
    Traffic(0, 400, 40);
    EXPECT_THROW(DB->SaveTogether([&] {
        List->SaveToDB(*DB);
        EXPECT_EQ(Item("{A}")->PendingIn, 400u) << "written, not yet stored";
        throw std::runtime_error("a later write failed");
    }),
                 std::runtime_error);
    EXPECT_EQ(Query("SELECT COUNT(*) FROM USAGE"), "0");
    EXPECT_EQ(Item("{A}")->PendingIn, 400u);
    DB->SaveTogether([&] { List->SaveToDB(*DB); });
    EXPECT_EQ(Item("{A}")->PendingIn, 0u);
    EXPECT_EQ(Query("SELECT SUM(DATA_IN) FROM USAGE"), "400");
}

// A second connection on the same file, as another program's copy would hold it.
class TOtherConnection : public TSQLiteDBEx {
public:
    explicit TOtherConnection(const std::string& FileName) : TSQLiteDBEx(FileName) {}

protected:
    void InitSchema() override {}
};

TEST_F(AdapterListTest, ABusyDatabaseFailsThatFlushOnlyAndTheNextOneWritesBothMinutes) {
    const struct {
        const char* Name;
        const char* Hold;  // what the other connection holds during the flush
    } Cases[] = {
        {"another writer: BEGIN IMMEDIATE cannot start", "BEGIN IMMEDIATE"},
        {"a reader: COMMIT cannot finish", "BEGIN; SELECT COUNT(*) FROM USAGE"},
    };
    Adapters = {Adapter("{A}", "Ethernet", true)};
    List->SyncSystemAdapters();
    {
        const auto Lock = DB->Guard();
        DB->SetBusyTimeout(50);
    }
    uint64_t Written = 0;
    for (const auto& Case : Cases) {
        SCOPED_TRACE(Case.Name);
        Traffic(0, 300, 30);
        {
            TOtherConnection Other(Dir.Path("Kovalix.db3"));
            const auto Lock = Other.Guard();
            Other.Exec(Case.Hold);
            EXPECT_THROW(List->SaveToDB(*DB), ESQLiteException);
            Other.Exec("ROLLBACK");
        }
        EXPECT_EQ(Item("{A}")->PendingIn, 300u);
        Traffic(0, 200, 20);
        List->SaveToDB(*DB);
        Written += 500;
        EXPECT_EQ(Item("{A}")->PendingIn, 0u);
        EXPECT_EQ(Query("SELECT DATA_IN FROM USAGE"), std::to_string(Written));
    }
}

// The main form's tick over this list and database: a second of traffic per sample, the minute's
// flush, and every error the loop reports.
class TListLoopHost : public TMainLoopHost {
public:
    std::function<void()> Sample, Flush;
    std::vector<std::string> Reports;
    TRateHistory Down, Up;

    bool IsActiveInstance() override { return true; }
    bool SourceFailed() override { return false; }
    void SampleSources() override { Sample(); }
    void FlushUsage() override { Flush(); }
    void CheckQuotaNotice() override {}
    void ResetActiveSources() override {}
    const TRateHistory& TotalDown() override { return Down; }
    const TRateHistory& TotalUp() override { return Up; }
    void UpdateTrayIcon() override {}
    void UpdateTrayGraph() override {}
    void TickGraphWindows() override {}
    void TickTaskbarMeter() override {}
    void TickTrayPopups() override {}
    void SetUptimeActive(bool) override {}
    void ReportError(std::exception_ptr Error) noexcept override {
        try {
            std::rethrow_exception(Error);
        } catch (const std::exception& E) {
            Reports.push_back(E.what());
        }
    }
};

// Another program holds the file for 30 seconds across a minute's flush, with the real busy time-out of
// 10 s, while a worker of ours writes to the database every few milliseconds as the connectivity
// monitor does. The tick never stands still for the file (neither waiting for it nor for the lock of a
// worker that waits for it): that flush fails at once with one report and keeps its bytes, and the next
// minute's writes them all.
TEST_F(AdapterListTest, AFileHeldByAnotherProgramNeverHoldsTheTickUpAndLosesNoByte) {
    MainQueue().SetMainThread(std::this_thread::get_id());
    ASSERT_EQ(TKovalixDB::BusyTimeoutMs(), 10000);
    Adapters = {Adapter("{A}", "Ethernet", true)};
    List->SyncSystemAdapters();
    TListLoopHost Host;
    Host.Sample = [&] {
        Clock.AddSeconds(1);
        Traffic(0, 1000, 100);
    };
    Host.Flush = [&] { List->SaveToDB(*DB); };
    TMainLoop Loop(Host);
    Loop.Start(true);

    std::atomic<bool> Stop{false};
    std::atomic<int> WorkerWrites{0};
    std::thread Worker([&] {
        for (int Cycle = 0; !Stop; ++Cycle) {
            try {
                const auto Lock = DB->Guard();
                TStatementScope Scope(*DB);
                DB->Prepare("INSERT OR REPLACE INTO UPTIME (DAY, HOUR, BEST_PING, PING_TOTAL, PING_COUNT) VALUES "
                            "('2025-03-02', 10, 5, :CYCLE, 1)");
                DB->BindIntByName("CYCLE", Cycle);
                DB->ExecPrepared();
                DB->Finalize();
                ++WorkerWrites;
            } catch (const ESQLiteException&) {
                // skipped, as the monitor skips a store the file refuses
            }
            std::this_thread::sleep_for(2ms);
        }
    });
    // A step below that throws fails the test instead of ending the test program with a joinable thread.
    struct TWorkerStop {
        std::atomic<bool>& Stop;
        std::thread& Thread;
        ~TWorkerStop() {
            Stop = true;
            if (Thread.joinable()) Thread.join();
        }
    } WorkerStop{Stop, Worker};
    TOtherConnection Other(Dir.Path("Kovalix.db3"));
    {
        const auto Lock = Other.Guard();
        // The worker's writes take the file for a moment; a loaded machine can stretch that moment.
        Other.SetBusyTimeout(10000);
    }
    double Longest = 0;
    for (int Second = 1; Second <= 120; ++Second) {
        if (Second == 45) {
            Other.Lock();
            Other.Exec("BEGIN EXCLUSIVE");
        }
        if (Second == 75) {
            Other.Exec("ROLLBACK");
            Other.Unlock();
        }
        const auto Start = std::chrono::steady_clock::now();
        Loop.Tick(TSettingsValues());
        Longest = std::max(Longest, std::chrono::duration<double>(std::chrono::steady_clock::now() - Start).count());
        if (Second == 60) {
            EXPECT_EQ(Item("{A}")->PendingIn, 60 * 1000u) << "the failed minute is kept";
        }
    }
    Stop = true;
    Worker.join();
    EXPECT_LT(Longest, 1.5) << "seconds the tick stood still";
    ASSERT_EQ(Host.Reports.size(), 1u);
    EXPECT_NE(Host.Reports[0].find("locked"), std::string::npos) << Host.Reports[0];
    EXPECT_EQ(Query("SELECT SUM(DATA_IN) || ' ' || SUM(DATA_OUT) FROM USAGE"), "120000 12000");
    EXPECT_EQ(Item("{A}")->PendingIn, 0u);
    EXPECT_GT(WorkerWrites.load(), 0);
}

// The data folder is full for three minute flushes and then freed, as the system reports it (no space
// left, or a failed write): from the program's start (its first file, or an older file it must
// migrate) or from a moment when it was recording. The file is not given up for memory: each of those
// flushes fails and keeps every byte, the streak is reported once, the first flush after space returns
// stores all of it in the file, and the exit's flush the rest.
TEST_F(AdapterListTest, AFullDiskKeepsEveryByteAndTheFirstFlushAfterItStoresThemAll) {
    struct TOlderFile : public TKovalixDB {
        explicit TOlderFile(const std::string& FileName) : TKovalixDB(FileName) {}
    };
    enum TStart { NewFile, OlderFile, Recording };
    const struct {
        const char* Name;
        TStart Start;
        int Error;
        bool JournalFits;  // only the database file's writes fail
        const char* Told;  // in the one report
    } Cases[] = {
        {"a first start on a full disk", NewFile, SQLITE_FULL, false, "database is full"},
        {"a first start on a failing disk", NewFile, SQLITE_IOERR_WRITE, false, "Disk I/O error"},
        {"an older file to migrate on a full disk", OlderFile, SQLITE_FULL, false, "database is full"},
        {"full while recording", Recording, SQLITE_FULL, false, "database is full"},
        {"failing while recording", Recording, SQLITE_IOERR_WRITE, false, "Disk I/O error"},
        {"full while recording, the journal written", Recording, SQLITE_FULL, true, "database is full"},
        {"failing while recording, the journal written", Recording, SQLITE_IOERR_WRITE, true, "Disk I/O error"},
    };
    std::vector<std::string> Notices;
    SetUsageDBNotice([&](const std::string& Text) { Notices.push_back(Text); });
    struct TRestore {
        test::TFailingVfs& Disk;
        ~TRestore() {
            Disk.FailWith = SQLITE_OK;
            FreeUsageDB();
            SetUsageDBFileName("");
            SetUsageDBNotice(nullptr);
        }
    } Restore{Disk};
    int Index = 0;
    for (const auto& Case : Cases) {
        SCOPED_TRACE(Case.Name);
        const std::string File = Dir.Path("case" + std::to_string(Index++) + ".db3");
        if (Case.Start == OlderFile) TOlderFile(File).MigrateTo(12);
        // Flushes run every 60 s: three of them fail, the fourth stores everything.
        const int FullFrom = Case.Start == Recording ? 61 : 0, FreeAt = FullFrom + 181;
        const int FirstStored = FullFrom + 240 - FullFrom % 60, Exit = FirstStored + 30;
        Disk.FailWith = FullFrom == 0 ? Case.Error : SQLITE_OK;
        Disk.OnlyDatabase = Case.JournalFits;
        FreeUsageDB();
        SetUsageDBFileName(test::TFailingVfs::Uri(File));
        List = std::make_unique<TAdapterListEx>();
        List->LoadFromDB(UsageDB());
        Adapters = {Adapter("{A}", "Ethernet", true)};
        List->SyncSystemAdapters();
        const int Base = Case.Start == Recording ? 60 : 0;  // the second of the last stored flush
        TListLoopHost Host;
        Host.Sample = [&] {
            Clock.AddSeconds(1);
            Traffic(0, 1000, 100);
        };
        Host.Flush = [&] { List->SaveToDB(); };
        TMainLoop Loop(Host);
        Loop.Start(true);
        for (int Second = 1; Second < Exit; ++Second) {
            if (Second == FullFrom) Disk.FailWith = Case.Error;
            if (Second == FreeAt) Disk.FailWith = SQLITE_OK;
            Loop.Tick(TSettingsValues());
            if (Second % 60 == 0 && Second > FullFrom && Second < FreeAt) {
                EXPECT_EQ(Item("{A}")->PendingIn, (Second - Base) * 1000u) << "after the flush of " << Second << " s";
            }
            if (Second == FirstStored) {
                EXPECT_EQ(Item("{A}")->PendingIn, 0u);
            }
        }
        List->SaveToDB();  // the exit's
        EXPECT_GT(Disk.FailedWrites.exchange(0), 0);
        EXPECT_EQ(Host.Reports.size(), 1u);
        for (const std::string& Report : Host.Reports) EXPECT_NE(Report.find(Case.Told), std::string::npos) << Report;
        EXPECT_TRUE(Notices.empty()) << Notices[0];
        Notices.clear();
        List.reset();
        FreeUsageDB();
        auto Stored = TKovalixDB::OpenOrThrow(File);
        EXPECT_EQ(test::QueryCell(*Stored, "SELECT SUM(DATA_IN) || ' ' || SUM(DATA_OUT) FROM USAGE"),
                  std::to_string(Exit - 1) + "000 " + std::to_string(Exit - 1) + "00");
    }
}

// ---- Counters, totals and the global list --------------------------------------------------------------------------

TEST_F(AdapterListTest, TotalsCountActiveSourcesAndAResetCoversInactiveOnesToo) {
    TAdapterItemEx* On = AddSource(akLocal, "{ON}", "On", true);
    TAdapterItemEx* Off = AddSource(akLocal, "{OFF}", "Off", false);
    On->AddCounters(100, 100, 1, 1);
    On->AddCounters(150, 130, 2, 2);
    Off->AddCounters(100, 100, 1, 1);
    Off->AddCounters(900, 900, 2, 2);
    Off->SetUnsavedTraffic(1, 1);
    EXPECT_EQ(List->GetSessionTraffic().DataIn, 50u);
    EXPECT_EQ(List->GetSessionTraffic().DataOut, 30u);
    EXPECT_EQ(List->GetSessionTraffic().FirstTime, 0);
    EXPECT_EQ(List->GetUnsavedTraffic().Total(), 80u);

    Clock.AddSeconds(3600);
    List->ResetCounters();
    EXPECT_EQ(Off->SessionIn, 0u);
    EXPECT_EQ(Off->PendingIn, 0u);
    EXPECT_EQ(Off->Download.Count, 0);
    EXPECT_EQ(On->LastInOctets, 0u);
    EXPECT_EQ(List->SessionStart, Clock.Now());
}

TEST_F(AdapterListTest, TheProgramsListIsMadeOnceOwningItsItems) {
    FreeAdapterList();
    Clock.Set(2025, 3, 2, 8, 30);
    TAdapterListEx& Global = AdapterList();
    EXPECT_EQ(&Global, &AdapterList());
    EXPECT_TRUE(Global.OwnsItems());
    EXPECT_EQ(Global.SessionStart, Clock.Now());
    Global.Add(std::make_unique<TAdapterItemEx>())->Kind = akSNMP;
    FreeAdapterList();
    Clock.AddSeconds(5);
    EXPECT_EQ(AdapterList().Count(), 0u);
    EXPECT_EQ(AdapterList().SessionStart, Clock.Now());
    FreeAdapterList();
}

// The running program's list flushes the process-wide per-application table: the amounts a usage reset
// or the speed test files under the program itself reach the database through it.
TEST_F(AdapterListTest, TheProgramsListWritesTheProgramsOwnTrafficPerApplication) {
    FreeAdapterList();
    auto Apps = std::make_unique<TAdapterItemEx>();
    Apps->Kind = akProcess;
    Apps->Name = ProcessAdapterName;
    Apps->SetActive(true);
    AdapterList().Add(std::move(Apps));
    ProcessTrack().AddOwnTraffic(700, 70);
    AdapterList().SaveToDB(*DB);
    EXPECT_EQ(Rows("SELECT P.FILE_DESC, PU.DATA_IN, PU.DATA_OUT FROM PROCESS_USAGE PU JOIN PROCESS P ON P.ID = "
                   "PU.PROCESS_ID"),
              std::vector<std::string>{"Kovalix|700|70"});
    EXPECT_EQ(UsageOf(ProcessAdapterName), std::vector<std::string>{"2025-03-02|10|700|70"});
    FreeAdapterList();
    ProcessTrack().Clear();
}

// A usage reset may start a source from up to 2^64-1 bytes. On a network source and on the applications
// source (whose hour is the sum of its programs) the amount is stored as the largest the file holds,
// never as a negative number that counts as 0, and later minutes neither wrap it nor fail the flush.
TEST_F(AdapterListTest, StartingAmountsBeyondTheLargestStoredAmountStopThere) {
    const uint64_t Largest = INT64_MAX;
    const std::string Row = "2025-03-02|10|" + std::to_string(Largest) + "|" + std::to_string(Largest);
    FreeAdapterList();
    TAdapterListEx& Global = AdapterList();
    for (const auto& [Kind, Name] : {std::pair{akLocal, std::string("{LAN}")}, {akProcess, ProcessAdapterName}}) {
        auto Source = std::make_unique<TAdapterItemEx>();
        Source->Kind = Kind;
        Source->Name = Name;
        Source->Description = Name;
        Source->SetActive(true);
        Global.Add(std::move(Source));
    }
    for (const auto& [In, Out] : {std::pair{Largest + 1, UINT64_MAX}, std::pair{uint64_t{10}, uint64_t{20}}}) {
        SCOPED_TRACE(In);
        Global[0]->SetUnsavedTraffic(In, Out);
        ProcessTrack().AddOwnTraffic(In, Out);
        if (In == 10) {  // another program in the same hour: the sum of the programs goes beyond too
            ProcessTrack().Lock();
            ProcessTrack()
                .OpenConnection(
                    4242, 1, TConnectionEndpoints{},
                    [](uint32_t, std::string& Path, std::string& Description) {
                        Path = "C:\\browser.exe";
                        Description = "Browser";
                        return true;
                    },
                    [] { return std::unique_ptr<TFlowHolder>(); })
                ->UpdateTotals(In, Out);
            ProcessTrack().Unlock();
        }
        ASSERT_NO_THROW(Global.SaveToDB(*DB));
        EXPECT_EQ(UsageOf("{LAN}"), std::vector<std::string>{Row});
        EXPECT_EQ(UsageOf(ProcessAdapterName), std::vector<std::string>{Row});
        Clock.AddSeconds(60);
    }
    TUsageTotals Totals;
    DB->GetUsageTotals(Totals, EncodeDate(2025, 3, 2), EncodeDate(2025, 3, 2), hsIgnoreHour);
    EXPECT_EQ(Totals.DataIn, Largest);
    EXPECT_EQ(Totals.DataOut, Largest);
    FreeAdapterList();
    ProcessTrack().Clear();
}

// ---- Graph windows and details -------------------------------------------------------------------------------------

TEST_F(AdapterListTest, AGraphWindowThatFailsToTickLeavesTheOthersTicking) {
    TGraphLog Log;
    TAdapterItemEx::SetGraphFactory(
        [&](TGraphWindowArgs Args) { return std::make_unique<TFakeGraphWindow>(std::move(Args), Log); });
    AddSource(akLocal, "{A}", "Ethernet", true)->ShowGraph();
    AddSource(akLocal, "{B}", "Wireless", true)->ShowGraph();
    Log.TickFails = true;
    EXPECT_THROW(List->TickGraphs(), Exception);
    EXPECT_EQ(Log.Ticked, 2) << "the second window ticked after the first failed";
    List.reset();  // the windows go while their log exists
}

TEST_F(AdapterListTest, AGraphWindowOpensOnceAndEveryWayOfClosingItIsReported) {
    TGraphListener Listener;
    List->OnGraphChanged = Listener.Event();
    TAdapterItemEx* Item = AddSource(akLocal, "{A}", "Ethernet", true);
    Item->ShowGraph();
    EXPECT_FALSE(Item->HasGraph());  // no window unit yet
    EXPECT_TRUE(Listener.Senders.empty());

    TGraphLog Log;
    TFakeGraphWindow* Window = nullptr;
    TAdapterItemEx::SetGraphFactory([&](TGraphWindowArgs Args) {
        Log.LastArgs = Args;
        auto New = std::make_unique<TFakeGraphWindow>(std::move(Args), Log);
        Window = New.get();
        return New;
    });
    Item->AddCounters(10, 10, 1, 1);
    Item->AddCounters(17, 12, 2, 2);
    Item->ShowGraph();
    Item->ShowGraph();
    EXPECT_EQ(Log.Made, 1);
    EXPECT_EQ(Log.Shown, 1);
    EXPECT_EQ(Log.Raised, 1);
    EXPECT_EQ(Log.LastArgs.AdapterName, "{A}");
    EXPECT_EQ(Log.LastArgs.Caption, "Ethernet");
    auto Down = std::make_unique<TExportedHistory>(), Up = std::make_unique<TExportedHistory>();
    Log.LastArgs.GetHistory(*Down, *Up);
    EXPECT_EQ((*Down)[0], 7u);
    EXPECT_TRUE(List->HasGraphs());
    EXPECT_EQ(Listener.Senders, std::vector<TObject*>{Item});
    AddSource(akLocal, "{C}", "No window", true);
    List->TickGraphs();
    EXPECT_EQ(Log.Ticked, 1) << "the open window, once";

    Window->CloseByUser();
    EXPECT_FALSE(Item->HasGraph());
    EXPECT_FALSE(List->HasGraphs());
    List->TickGraphs();
    EXPECT_EQ(Log.Ticked, 1) << "a closed window ticks no more";
    EXPECT_EQ(Log.Destroyed, 1);
    EXPECT_EQ(Listener.Senders.size(), 2u);

    Item->ShowGraph();
    Item->SetActive(false);  // switching off closes it
    EXPECT_FALSE(Item->HasGraph());
    EXPECT_EQ(Log.Destroyed, 2);
    EXPECT_EQ(Listener.Senders.size(), 4u);

    Item->SetActive(true);
    Item->ShowGraph();
    List->Remove(Item);  // the adapters dialog removes the source
    EXPECT_EQ(Log.Destroyed, 3);
    EXPECT_EQ(Listener.Senders.size(), 6u);
    EXPECT_FALSE(List->HasGraphs());

    SCOPED_TRACE("a list that goes reports nothing");
    AddSource(akLocal, "{B}", "Wi-Fi", true)->ShowGraph();
    List.reset();
    EXPECT_EQ(Log.Destroyed, 4);
    EXPECT_EQ(Listener.Senders.size(), 7u);
}

TEST_F(AdapterListTest, DetailsListTheAdaptersRealAddressesOrTheDevicesDescription) {
    TIn6_addr LinkLocal{};
    LinkLocal[0] = 0xfe;
    LinkLocal[1] = 0x80;
    LinkLocal[15] = 1;
    Adapters = {Adapter("{A}", "Ethernet", true), Adapter("{Z}", "Unset", false)};
    Adapters[0].IPv4 = {0, IPv4FromOctets(10, 0, 0, 5)};
    Adapters[0].IPv6 = {TIn6_addr{}, LinkLocal};
    Adapters[1].IPv4 = {0};
    const struct {
        uint8_t Kind;
        std::string Name;
        bool Active;
        bool Result;
        std::string Text;
    } Cases[] = {
        {akLocal, "{A}", true, true, "10.0.0.5, fe80::1"},
        {akLocal, "{Z}", true, false, ""},     // only 0.0.0.0
        {akLocal, "{GONE}", true, false, ""},  // not in the table
        {akSNMP, "{\"t\":1}", true, true, "192.0.2.1 eth0"},
        {akUPnP, "{\"t\":2}", false, false, ""},  // inactive
        {akProcess, ProcessAdapterName, true, false, ""},
    };
    for (const auto& Case : Cases) {
        SCOPED_TRACE(Case.Name);
        TAdapterItemEx* Item = AddSource(Case.Kind, Case.Name, "Source", Case.Active);
        std::string Text = "stale";
        EXPECT_EQ(Item->GetDetails(Text), Case.Result);
        EXPECT_EQ(Text, Case.Text);
    }
}

}  // namespace
}  // namespace kovalix
