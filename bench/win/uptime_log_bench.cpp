// The uptime window's log reloaded as after every stored ping result, under wine: the log's statement and
// items with the refill of the window's list control (in place, or rebuilt for a new day), against bare
// SQLite stepping the same statement on its own connection to the same file and reading its four columns.
// One and five years of hourly rows (bench/uptime_log_fixture.h), in the program's folder.
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>
#include <sqlite3.h>

#include <cstdio>
#include <memory>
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

void Reload(TBenchState& State, int Years, bool Rebuild) {
    TLogWindow W(Years);
    bool Short = false;
    for (auto _ : State) {
        if (Rebuild) Short = !Short;
        W.Reload(Short);
    }
    State.SetCounter("days", static_cast<double>(W.Log->Count()));
}

void Bare(TBenchState& State, int Years) {
    MakeLog(Years, Folder());
    sqlite3* Handle = nullptr;
    if (sqlite3_open_v2(LogFile(Years, Folder()).c_str(), &Handle, SQLITE_OPEN_READONLY, nullptr) != SQLITE_OK) {
        State.Fail("cannot open the log");
        return;
    }
    int Days = 0;
    for (auto _ : State) {
        sqlite3_stmt* Stmt = nullptr;
        sqlite3_prepare_v2(Handle, LogSQL, -1, &Stmt, nullptr);
        Days = 0;
        while (sqlite3_step(Stmt) == SQLITE_ROW) {
            DoNotOptimize(sqlite3_column_text(Stmt, 0));
            DoNotOptimize(sqlite3_column_int64(Stmt, 1));
            DoNotOptimize(sqlite3_column_int64(Stmt, 2));
            DoNotOptimize(sqlite3_column_int64(Stmt, 3));
            ++Days;
        }
        sqlite3_finalize(Stmt);
    }
    sqlite3_close(Handle);
    State.SetCounter("days", Days);
}

KOVALIX_WIN_BENCH_NAMED("BM_UptimeLogBare/1", [](TBenchState& S) { Bare(S, 1); });
KOVALIX_WIN_BENCH_NAMED("BM_UptimeLogReload/1", [](TBenchState& S) { Reload(S, 1, false); });
KOVALIX_WIN_BENCH_NAMED("BM_UptimeLogRebuild/1", [](TBenchState& S) { Reload(S, 1, true); });
KOVALIX_WIN_BENCH_NAMED("BM_UptimeLogBare/5", [](TBenchState& S) { Bare(S, 5); });
KOVALIX_WIN_BENCH_NAMED("BM_UptimeLogReload/5", [](TBenchState& S) { Reload(S, 5, false); });
KOVALIX_WIN_BENCH_NAMED("BM_UptimeLogRebuild/5", [](TBenchState& S) { Reload(S, 5, true); });

void Summary(const TBenchResults& Results) {
    for (const char* Years : {"1", "5"}) {
        const TBenchResult* Bare = FindResult(Results, std::string("BM_UptimeLogBare/") + Years);
        if (!Bare) continue;
        for (const char* Case : {"Reload", "Rebuild"}) {
            const TBenchResult* R = FindResult(Results, std::string("BM_UptimeLog") + Case + "/" + Years);
            if (R)
                std::printf("uptime log of %s year(s), %s with the list / bare statement: %.2f\n", Years,
                            Case[2] == 'l' ? "reload in place" : "reload rebuilt", R->NsPerOp / Bare->NsPerOp);
        }
    }
}
KOVALIX_WIN_BENCH_SUMMARY(Summary);

}  // namespace
}  // namespace kovalix::bench
