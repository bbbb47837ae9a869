// The usage database at the size of five years of monitoring: 4 sources (3 adapters and the
// applications source), 2 users, every hour, and 50 applications in every hour of the applications
// source. The file is made once in the build folder and reused (KOVALIX_BENCH_DB_DAYS shortens it).
#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>

#include "base/clock.h"
#include "bench/bench.h"
#include "core/db.h"

namespace kovalix::bench {
namespace {

constexpr int Applications = 50;

class TFixedClock : public TClock {
public:
    TDateTime Moment = 0;
    TDateTime Now() const override { return Moment; }
    uint64_t TickCountMs() const override { return static_cast<uint64_t>(Moment * MSecsPerDay); }
};

int DaysOfData() {
    const char* Days = std::getenv("KOVALIX_BENCH_DB_DAYS");
    return Days ? std::max(2, std::atoi(Days)) : 5 * 365 + 1;
}

const TDateTime FirstDay = EncodeDate(2021, 1, 1);

void Fill(TKovalixDB& DB, int Days) {
    const auto Lock = DB.Guard();
    DB.BeginTransaction();
    DB.Exec("INSERT INTO ADAPTER (ID, NAME, KIND, DESC, ACTIVE) VALUES (1, '{LAN}', 0, 'Ethernet', 1), "
            "(2, '{WLAN}', 0, 'Wi-Fi', 1), (3, '{VPN}', 0, 'VPN', 1), "
            "(4, '{FD3C622F-5474-4170-962E-5109B8816378}', 3, 'Applications', 1);"
            "INSERT INTO USER (ID, NAME) VALUES (1, 'alice'), (2, 'bob')");
    DB.Prepare("INSERT INTO PROCESS (ID, FILE_NAME, FILE_DESC) VALUES (:ID, :FILE_NAME, :FILE_DESC)");
    for (int P = 1; P <= Applications; ++P) {
        DB.BindIntByName("ID", P);
        DB.BindTextByName("FILE_NAME", "C:\\Program Files\\App" + std::to_string(P) + "\\app.exe");
        DB.BindTextByName("FILE_DESC", "Application " + std::to_string(P));
        DB.ExecPrepared();
    }
    DB.Finalize();
    int64_t UsageId = 0;
    for (int Day = 0; Day < Days; ++Day) {
        for (int Hour = 0; Hour < 24; ++Hour) {
            DB.Prepare("INSERT INTO USAGE (ID, ADAPTER_ID, USER_ID, DAY, HOUR, DATA_IN, DATA_OUT) VALUES "
                       "(:ID, :A, :U, :DAY, :HOUR, :IN, :OUT)");
            for (int Adapter = 1; Adapter <= 4; ++Adapter) {
                for (int User = 1; User <= 2; ++User) {
                    DB.BindInt64ByName("ID", ++UsageId);
                    DB.BindIntByName("A", Adapter);
                    DB.BindIntByName("U", User);
                    DB.BindDateByName("DAY", FirstDay + Day);
                    DB.BindIntByName("HOUR", Hour);
                    DB.BindInt64ByName("IN", 1000000 + Hour * 1000 + Adapter);
                    DB.BindInt64ByName("OUT", 100000 + Hour * 100 + User);
                    DB.ExecPrepared();
                }
            }
            DB.Finalize();
            const int64_t AppsRow = UsageId - 1;  // adapter 4, user 1
            DB.Prepare("INSERT INTO PROCESS_USAGE (USAGE_ID, PROCESS_ID, DATA_IN, DATA_OUT) VALUES (:U, :P, :IN, :OUT)");
            for (int P = 1; P <= Applications; ++P) {
                DB.BindInt64ByName("U", AppsRow);
                DB.BindIntByName("P", P);
                DB.BindInt64ByName("IN", 20000 + P);
                DB.BindInt64ByName("OUT", 2000 + P);
                DB.ExecPrepared();
            }
            DB.Finalize();
        }
    }
    DB.Commit();
}

struct TFixture {
    TFixedClock Clock;
    std::unique_ptr<TKovalixDB> DB;
    int Days = 0;

    TFixture() {
        Days = DaysOfData();
        const std::string File = "usage-bench-" + std::to_string(Days) + "d.db3";
        const bool Exists = std::filesystem::exists(File);
        DB = TKovalixDB::OpenOrThrow(File);
        if (!Exists) Fill(*DB, Days);
        Clock.Moment = LastDay() + EncodeTime(23, 30, 0, 0);
        SetClock(&Clock);
    }
    TDateTime LastDay() const { return FirstDay + Days - 1; }
};

TFixture& Fixture() {
    static TFixture F;
    return F;
}

// Totals of the last N days (a month, a year).
void BM_SpanTotals(benchmark::State& State) {
    auto& F = Fixture();
    const TDateTime Last = F.LastDay(), First = Last - static_cast<double>(State.range(0) - 1);
    for (auto _ : State) {
        TUsageTotals T;
        F.DB->GetUsageTotals(T, First, Last, hsIgnoreHour);
        benchmark::DoNotOptimize(T.DataIn);
    }
}
BENCHMARK(BM_SpanTotals)->Arg(31)->Arg(365)->Unit(benchmark::kMillisecond);

void BM_AllTimeTotals(benchmark::State& State) {
    auto& F = Fixture();
    for (auto _ : State) {
        TUsageTotals T;
        std::string Caption;
        F.DB->GetAllTimeUsage(T, Caption, hsIgnoreHour);
        benchmark::DoNotOptimize(T.DataIn);
    }
}
BENCHMARK(BM_AllTimeTotals)->Unit(benchmark::kMillisecond);

void BM_Last24Hours(benchmark::State& State) {
    auto& F = Fixture();
    for (auto _ : State) {
        TUsageTotals T;
        F.DB->GetLastHoursUsage(T, 24, hsIgnoreHour);
        benchmark::DoNotOptimize(T.DataIn);
    }
}
BENCHMARK(BM_Last24Hours)->Unit(benchmark::kMillisecond);

void BM_ApplicationsMonth(benchmark::State& State) {
    auto& F = Fixture();
    const TDateTime Last = F.LastDay(), First = Last - 30;
    for (auto _ : State) benchmark::DoNotOptimize(F.DB->GetProcessUsage(First, Last, hsIgnoreHour).size());
}
BENCHMARK(BM_ApplicationsMonth)->Unit(benchmark::kMillisecond);

// The page check that follows every open of the file (every page read and checked once). At over
// 200 ms here it runs on a worker thread after the open rather than inside it.
void BM_QuickCheck(benchmark::State& State) {
    auto& F = Fixture();
    for (auto _ : State) {
        const auto Lock = F.DB->Guard();
        F.DB->GetTable("PRAGMA quick_check");
        if (F.DB->GetTableCell(1) != "ok") State.SkipWithError("the benchmark file is damaged");
        F.DB->FreeTable();
    }
}
BENCHMARK(BM_QuickCheck)->Unit(benchmark::kMillisecond);

// The once-a-minute write: adapter rows, the network sources' usage, the applications' usage and the
// applications row's recomputed sum, in one transaction committed to the file.
void BM_MinuteFlush(benchmark::State& State) {
    auto& F = Fixture();
    TKovalixDB& DB = *F.DB;
    const TDateTime Day = F.LastDay();
    for (auto _ : State) {
        const auto Lock = DB.Guard();
        DB.BeginTransaction();
        DB.Prepare("UPDATE ADAPTER SET DESC = :DESC, ACTIVE = :ACTIVE, LAST_SEEN = :LAST_SEEN WHERE NAME = :NAME");
        for (const char* Name : {"{LAN}", "{WLAN}", "{VPN}", "{FD3C622F-5474-4170-962E-5109B8816378}"}) {
            DB.BindTextByName("DESC", "Adapter");
            DB.BindBoolByName("ACTIVE", true);
            DB.BindDateTimeByName("LAST_SEEN", F.Clock.Moment);
            DB.BindTextByName("NAME", Name);
            DB.ExecPrepared();
        }
        DB.Finalize();
        DB.Prepare("INSERT OR IGNORE INTO USER (NAME) VALUES (:NAME)");
        DB.BindTextByName("NAME", "alice");
        DB.ExecPrepared();
        DB.Finalize();
        DB.Prepare("INSERT INTO USAGE (ADAPTER_ID, USER_ID, DAY, HOUR, DATA_IN, DATA_OUT) VALUES ((SELECT ID FROM "
                   "ADAPTER WHERE ADAPTER.NAME = :ADAPTER_NAME),(SELECT ID FROM USER WHERE USER.NAME = :USER_NAME),"
                   ":DAY, :HOUR, :DATA_IN, :DATA_OUT) ON CONFLICT(ADAPTER_ID, USER_ID, DAY, HOUR) DO UPDATE SET "
                   "DATA_IN = DATA_IN + excluded.DATA_IN, DATA_OUT = DATA_OUT + excluded.DATA_OUT");
        for (const char* Name : {"{LAN}", "{WLAN}", "{VPN}"}) {
            DB.BindTextByName("ADAPTER_NAME", Name);
            DB.BindTextByName("USER_NAME", "alice");
            DB.BindDateByName("DAY", Day);
            DB.BindIntByName("HOUR", 23);
            DB.BindInt64ByName("DATA_IN", 123456);
            DB.BindInt64ByName("DATA_OUT", 7890);
            DB.ExecPrepared();
        }
        DB.Finalize();
        DB.Prepare("SELECT ID FROM USAGE WHERE ADAPTER_ID = 4 AND USER_ID = 1 AND DAY = :DAY AND HOUR = 23");
        DB.BindDateByName("DAY", Day);
        const int64_t UsageId = DB.Step() ? DB.GetInt64(0) : 0;
        DB.Finalize();
        DB.Prepare("INSERT INTO PROCESS_USAGE (USAGE_ID, PROCESS_ID, DATA_IN, DATA_OUT) VALUES (:USAGE_ID, (SELECT "
                   "ID FROM PROCESS WHERE FILE_NAME = :FILE_NAME), :DATA_IN, :DATA_OUT) ON CONFLICT(USAGE_ID, "
                   "PROCESS_ID) DO UPDATE SET DATA_IN = DATA_IN + excluded.DATA_IN, DATA_OUT = DATA_OUT + "
                   "excluded.DATA_OUT");
        for (int P = 1; P <= Applications; ++P) {
            DB.BindInt64ByName("USAGE_ID", UsageId);
            DB.BindTextByName("FILE_NAME", "C:\\Program Files\\App" + std::to_string(P) + "\\app.exe");
            DB.BindInt64ByName("DATA_IN", 1000);
            DB.BindInt64ByName("DATA_OUT", 100);
            DB.ExecPrepared();
        }
        DB.Finalize();
        DB.Exec("UPDATE USAGE SET DATA_IN = (SELECT IFNULL(SUM(DATA_IN), 0) FROM PROCESS_USAGE JOIN PROCESS ON "
                "PROCESS_USAGE.PROCESS_ID = PROCESS.ID WHERE USAGE_ID = USAGE.ID AND EXCLUDED = 0), DATA_OUT = "
                "(SELECT IFNULL(SUM(DATA_OUT), 0) FROM PROCESS_USAGE JOIN PROCESS ON PROCESS_USAGE.PROCESS_ID = "
                "PROCESS.ID WHERE USAGE_ID = USAGE.ID AND EXCLUDED = 0) WHERE ID = " +
                std::to_string(UsageId));
        DB.Commit();
    }
}
BENCHMARK(BM_MinuteFlush)->Unit(benchmark::kMillisecond);

// The summaries as fixed runs, for callgrind's instruction counts (bench/callgrind).
__attribute__((noinline)) void RunSpanTotals(int64_t Days, int64_t Times) {
    auto& F = Fixture();
    for (int64_t I = 0; I < Times; ++I) {
        TUsageTotals T;
        F.DB->GetUsageTotals(T, Days > 0 ? F.LastDay() - static_cast<double>(Days - 1) : 0, F.LastDay(), hsIgnoreHour);
        benchmark::DoNotOptimize(T.DataIn);
    }
}

__attribute__((noinline)) void RunLastHours(int64_t Hours, int64_t Times) {
    auto& F = Fixture();
    for (int64_t I = 0; I < Times; ++I) {
        TUsageTotals T;
        F.DB->GetLastHoursUsage(T, static_cast<double>(Hours), hsIgnoreHour);
        benchmark::DoNotOptimize(T.DataIn);
    }
}

__attribute__((noinline)) void RunApplications(int64_t Days, int64_t Times) {
    auto& F = Fixture();
    for (int64_t I = 0; I < Times; ++I)
        benchmark::DoNotOptimize(F.DB->GetProcessUsage(F.LastDay() - static_cast<double>(Days - 1), F.LastDay(),
                                                       hsIgnoreHour).size());
}

// The file is opened (and checked) before the measured function runs.
const bool Registered = [] {
    RegisterFixedRun("span_totals", [](int64_t Days, int64_t Times) {  // Days 0: all time
        Fixture();
        RunSpanTotals(Days, Times);
    });
    RegisterFixedRun("last_hours", [](int64_t Hours, int64_t Times) {
        Fixture();
        RunLastHours(Hours, Times);
    });
    RegisterFixedRun("applications", [](int64_t Days, int64_t Times) {
        Fixture();
        RunApplications(Days, Times);
    });
    return true;
}();

}  // namespace
}  // namespace kovalix::bench
