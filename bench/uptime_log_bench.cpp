// The connection log of the uptime window, reloaded as it is after every stored ping result (every 10 s
// while the window is open): the log's statement and its items, then the list's refill in place (the
// day count unchanged) or rebuilt (a new day), against bare SQLite stepping the same statement on its own
// connection to the same file and reading its four columns, all four in turns in one benchmark. One
// year (8,760 hour rows) and five years of hourly rows, an outage on five days of six. The files are
// made once in the working folder.
#include <benchmark/benchmark.h>
#include <sqlite3.h>

#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "bench/bench.h"
#include "bench/uptime_log_fixture.h"
#include "core/db.h"
#include "ui/tree_model.h"
#include "windows/uptime_rules.h"

namespace kovalix::bench {
namespace {

// The window's tree as far as the log needs it: nodes initialised with their items on first use.
class TLogTree : public ui::TTreeModel {
public:
    TUptimeLog* Log = nullptr;
    ~TLogTree() override { Clear(); }

protected:
    void DoInitNode(ui::TVirtualNode*, ui::TVirtualNode* Node, ui::TNodeInitStates&) override { Log->InitNode(Node); }
};

// The window's log on its own database object, the nodes initialised as a paint of the first screen does.
struct TLogWindow {
    std::unique_ptr<TKovalixDB> DB;
    TLogTree Tree;
    TUptimeLog Log{Tree};

    explicit TLogWindow(int Years) {
        MakeLog(Years);
        DB = TKovalixDB::OpenOrThrow(LogFile(Years));
        Tree.Log = &Log;
    }
    void ShowFirstScreen() {
        int Rows = 0;
        for (ui::TVirtualNode* Node = Tree.GetFirst(); Node && Rows < 25; Node = Tree.GetNext(Node), ++Rows)
            benchmark::DoNotOptimize(Log.ItemOf(Node));
    }
};

// The log read; the list refilled in place after a stored result on a day already listed (the values
// change in place); the list made again for a stored result of a new day (every second reload shows a
// day less, so that each one rebuilds); and the same statement by bare SQLite on its own connection to
// the same file, its four columns read. Each list on a window of its own.
void BM_UptimeLog(benchmark::State& State) {
    const int Years = static_cast<int>(State.range(0));
    TLogWindow Read(Years), InPlace(Years), Rebuilt(Years);
    InPlace.Log.Apply(InPlace.DB->GetUptimeLog());
    InPlace.ShowFirstScreen();
    sqlite3* Handle = nullptr;
    if (sqlite3_open_v2(LogFile(Years).c_str(), &Handle, SQLITE_OPEN_READONLY, nullptr) != SQLITE_OK)
        throw std::runtime_error("cannot open the log");
    size_t Days = 0, BareDays = 0;
    bool Short = false;
    RunInTurns(State, {{"read", [&] { Days = Read.DB->GetUptimeLog().size(); }},
                       {"in_place",
                        [&] {
                            benchmark::DoNotOptimize(InPlace.Log.Apply(InPlace.DB->GetUptimeLog()));
                            InPlace.ShowFirstScreen();
                        }},
                       {"rebuilt",
                        [&] {
                            std::vector<TUptimeItem> Items = Rebuilt.DB->GetUptimeLog();
                            if (Short) Items.pop_back();
                            Short = !Short;
                            benchmark::DoNotOptimize(Rebuilt.Log.Apply(Items));
                            Rebuilt.ShowFirstScreen();
                        }},
                       {"bare", [&] {
                            sqlite3_stmt* Stmt = nullptr;
                            if (sqlite3_prepare_v2(Handle, LogSQL, -1, &Stmt, nullptr) != SQLITE_OK)
                                throw std::runtime_error(sqlite3_errmsg(Handle));
                            BareDays = 0;
                            while (sqlite3_step(Stmt) == SQLITE_ROW) {
                                benchmark::DoNotOptimize(sqlite3_column_text(Stmt, 0));
                                benchmark::DoNotOptimize(sqlite3_column_int64(Stmt, 1));
                                benchmark::DoNotOptimize(sqlite3_column_int64(Stmt, 2));
                                benchmark::DoNotOptimize(sqlite3_column_int64(Stmt, 3));
                                ++BareDays;
                            }
                            sqlite3_finalize(Stmt);
                        }}});
    sqlite3_close(Handle);
    State.counters["days"] = static_cast<double>(Days);
    if (Days != BareDays) State.SkipWithError("bare SQLite read another day count");
}

}  // namespace

BENCHMARK(BM_UptimeLog)->Arg(1)->Arg(5)->Unit(benchmark::kMillisecond);

}  // namespace kovalix::bench
