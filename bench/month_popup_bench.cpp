// The tray popup's month totals (kind 4, the figures it gathers each second while open) on a year of
// hourly rows of 10 adapters and 3 users (262,800 USAGE rows), against the same totals asked of the
// sqlite3 shell on the same file (its own ".timer" per statement, so its start-up is not counted): SUM of
// both directions with the first and last day over the month's rows. The two take turns: each round
// gathers ours once and runs one shell with a few statements, whose mean is the shell's figure for the
// round. The counter "ours/shell" is the ratio of the medians; the file is made once in the working
// folder and only read after that (bench/usage_fixture.h).
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <stdexcept>
#include <string>

#include "base/clock.h"
#include "bench/bench.h"
#include "bench/usage_fixture.h"
#include "core/db.h"
#include "shell/tray_popup_rules.h"

namespace kovalix::bench {
namespace {

const char* const File = "month_popup.db3";
constexpr int Days = 365;
// The last day of the data, late in the evening: the month is December 2021.
const TDateTime Today = EncodeDate(2021, 12, 31) + EncodeTime(23, 30, 0, 0);
const char* const ShellQuery = "SELECT SUM(DATA_IN), SUM(DATA_OUT), MIN(DAY), MAX(DAY) FROM USAGE WHERE DAY BETWEEN "
                               "'2021-12-01' AND '2021-12-31';";
constexpr int ShellQueries = 10;  // a round's

class TFixedClock : public TClock {
public:
    TDateTime Now() const override { return Today; }
    uint64_t TickCountMs() const override { return static_cast<uint64_t>(Today * MSecsPerDay); }
};

std::unique_ptr<TKovalixDB> OpenFile() {
    return OpenUsageFixture(File, [](const std::string& Part) {
        auto DB = TKovalixDB::OpenOrThrow(Part);
        const auto Lock = DB->Guard();
        TTransaction T(*DB);
        SeedHourlyUsage(*DB, Days, "A");
        T.Commit();
    });
}

// Runs the query ShellQueries times in one sqlite3 shell and returns the mean of its timer's "real"
// seconds per statement; the last result row goes to Row. Negative when the shell is missing or failed.
double ShellSeconds(std::string& Row) {
    const std::string Script = std::string(File) + "-" + std::to_string(getpid()) + ".sql";
    if (FILE* F = std::fopen(Script.c_str(), "w")) {
        std::fputs(".timer on\n", F);
        for (int I = 0; I < ShellQueries; ++I) std::fprintf(F, "%s\n", ShellQuery);
        std::fclose(F);
    } else {
        return -1;
    }
    const std::string Command = std::string("sqlite3 -readonly ") + File + " < " + Script + " 2>&1";
    FILE* Shell = popen(Command.c_str(), "r");
    if (!Shell) return -1;
    double Total = 0;
    int Timed = 0;
    char Line[512];
    while (std::fgets(Line, sizeof Line, Shell)) {
        double Real = 0;
        if (std::sscanf(Line, "Run Time: real %lf", &Real) == 1) {
            Total += Real;
            ++Timed;
        } else {
            Row = Line;
        }
    }
    const bool Ended = pclose(Shell) == 0;
    std::remove(Script.c_str());
    if (!Ended || Timed != ShellQueries) return -1;
    return Total / Timed;
}

void BM_MonthPopupTotals(benchmark::State& State) {
    const auto DB = OpenFile();
    static TFixedClock Clock;
    SetClock(&Clock);
    const TPopupSources Sources;
    TPopupFigures Figures;
    std::string Row;
    RunInTurns(State, {{"ours",
                        [&] {
                            Figures = GatherPopupFigures(4, Sources, *DB, Today);
                            benchmark::DoNotOptimize(Figures.Totals.DataIn);
                        }},
                       {"shell", nullptr, [&] {
                            const double Seconds = ShellSeconds(Row);
                            if (Seconds <= 0) State.SkipWithError("the sqlite3 shell is missing or failed");
                            return Seconds * 1e6;
                        }}});
    SetClock(nullptr);
    if (State.error_occurred()) return;
    // Both answers must agree, or the comparison compares nothing: 31 days x 24 hours x 30 rows.
    const std::string Expected = std::to_string(Figures.Totals.DataIn) + "|" + std::to_string(Figures.Totals.DataOut);
    if (Row.rfind(Expected, 0) != 0) return State.SkipWithError(("the shell answered " + Row).c_str());
}
BENCHMARK(BM_MonthPopupTotals)->Unit(benchmark::kMicrosecond);

}  // namespace
}  // namespace kovalix::bench
