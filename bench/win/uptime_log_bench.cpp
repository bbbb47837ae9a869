// The uptime window's log reloaded as after every stored ping result, under wine: the log's statement and
// items with the refill of the window's list control (in place, or rebuilt for a new day), against bare
// SQLite stepping the same statement on its own connection to the same file and reading its four columns.
// One and five years of hourly rows (bench/uptime_log_fixture.h), in the program's folder. The three
// take turns in one case, the reload in place and the rebuild each in a window of its own.
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>
#include <sqlite3.h>

#include <cstdio>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "base/utf.h"
#include "bench/uptime_log_fixture.h"
#include "bench/win/win_bench.h"
#include "shell/common_tree.h"
#include "ui/application.h"
#include "ui/form.h"
#include "windows/uptime_rules.h"

namespace kovalix::bench {
namespace {

// Beside the program: a run from the source tree leaves no files there.
std::string Folder() {
    wchar_t Path[MAX_PATH] = {};
    GetModuleFileNameW(nullptr, Path, MAX_PATH);
    std::wstring Name(Path);
    Name.resize(Name.find_last_of(L"\\/"));
    return WideToUtf8(Name);
}

// The window's list, shown, with the log's columns and init-node handler.
struct TLogWindow {
    std::unique_ptr<TKovalixDB> DB;
    std::unique_ptr<ui::TForm> Form;
    TLazVirtualStringTree* Tree = nullptr;
    std::unique_ptr<TUptimeLog> Log;

    explicit TLogWindow(int Years) {
        MakeLog(Years, Folder());
        DB = TKovalixDB::OpenOrThrow(LogFile(Years, Folder()));
        ui::Application().Initialize();
        Form = std::make_unique<ui::TForm>(nullptr);
        Form->SetClientSizeDip(720, 400);
        Tree = new TLazVirtualStringTree(Form.get());
        Tree->SetAlign(ui::TAlign::Client);
        for (const char* Caption : {"Date", "Downtime", "Best ping", "Average ping", "Rating"})
            Tree->AddColumn(Caption, 120);
        Log = std::make_unique<TUptimeLog>(*Tree);
        Tree->OnInitNode = [this](TObject*, ui::TVirtualNode*, ui::TVirtualNode* Node, ui::TNodeInitStates&) {
            Log->InitNode(Node);
        };
        Tree->SetTreeOptions(tfSortable | tfCopy | tfSaveToFile | tfMultiSelect | tfHeader);
        Form->Show();
        Reload(false);
    }
    ~TLogWindow() { Tree->SetRootNodeCount(0); }

    // LoadLog: the reading, then the refill; an unchanged day count repaints in place.
    void Reload(bool DropLastDay) {
        std::vector<TUptimeItem> Days = DB->GetUptimeLog();
        if (DropLastDay) Days.pop_back();
        if (!Log->Apply(Days)) Tree->Invalidate();
    }
};

// The log's statement stepped by bare SQLite on a read-only connection of its own, its four columns read.
class TBareLog {
public:
    explicit TBareLog(int Years) {
        if (sqlite3_open_v2(LogFile(Years, Folder()).c_str(), &FHandle, SQLITE_OPEN_READONLY, nullptr) != SQLITE_OK)
            throw std::runtime_error("cannot open the log");
    }
    ~TBareLog() { sqlite3_close(FHandle); }
    TBareLog(const TBareLog&) = delete;
    TBareLog& operator=(const TBareLog&) = delete;

    int Read() {
        sqlite3_stmt* Stmt = nullptr;
        sqlite3_prepare_v2(FHandle, LogSQL, -1, &Stmt, nullptr);
        int Days = 0;
        while (sqlite3_step(Stmt) == SQLITE_ROW) {
            DoNotOptimize(sqlite3_column_text(Stmt, 0));
            DoNotOptimize(sqlite3_column_int64(Stmt, 1));
            DoNotOptimize(sqlite3_column_int64(Stmt, 2));
            DoNotOptimize(sqlite3_column_int64(Stmt, 3));
            ++Days;
        }
        sqlite3_finalize(Stmt);
        return Days;
    }

private:
    sqlite3* FHandle = nullptr;
};

void ReloadAgainstBare(TBenchState& State, int Years) {
    TLogWindow InPlace(Years), Rebuilt(Years);
    TBareLog Bare(Years);
    bool Short = false;
    int Days = 0;
    RunInTurns(State, {{"reload", [&] { InPlace.Reload(false); }},
                       {"rebuild",
                        [&] {
                            Short = !Short;  // every reload shows a day more or less: each one rebuilds
                            Rebuilt.Reload(Short);
                        }},
                       {"bare", [&] { Days = Bare.Read(); }}});
    State.SetCounter("days", static_cast<double>(InPlace.Log->Count()));
    if (Days != static_cast<int>(InPlace.Log->Count())) State.Fail("the bare statement read another day count");
}

KOVALIX_WIN_BENCH_NAMED("BM_UptimeLog/1", [](TBenchState& S) { ReloadAgainstBare(S, 1); });
KOVALIX_WIN_BENCH_NAMED("BM_UptimeLog/5", [](TBenchState& S) { ReloadAgainstBare(S, 5); });

void Summary(const TBenchResults& Results) {
    for (const char* Years : {"1", "5"}) {
        const TBenchResult* R = FindResult(Results, std::string("BM_UptimeLog/") + Years);
        if (!R || Counter(*R, "bare_us") <= 0) continue;
        const double Bare = Counter(*R, "bare_us");
        std::printf("uptime log of %s year(s), with the list / bare statement, medians in turns: reload in place "
                    "%.2f, reload rebuilt %.2f\n",
                    Years, Counter(*R, "reload_us") / Bare, Counter(*R, "rebuild_us") / Bare);
    }
}
KOVALIX_WIN_BENCH_SUMMARY(Summary);

}  // namespace
}  // namespace kovalix::bench
