// The settings dialog under wine, against bare Win32 and bare SQLite doing the same work:
// - opened to its first paint (made, shown, every child painted, messages drained, then freed), against a
//   window tree of the same count and classes of child windows with the same fonts, made by bare
//   CreateWindowExW calls (the toolkit's own window classes become a plain class of ours), the two in
//   turns, and the summary the ratio of their medians;
// - Apply with every value changed (the controls flipped, ApplyAndSave: the controls into the settings,
//   HOUR and CONFIG written), against the same CONFIG and HOUR writes in one transaction through the
//   SQLite C API, with the program's pragmas. The two take turns within each iteration, on files that
//   start alike, and the summary gives the ratio of their medians with the pages each commit wrote.
//   Flipping the controls is the user's part, not timed.
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>
#include <sqlite3.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "base/utf.h"
#include "bench/win/win_bench.h"
#include "core/db.h"
#include "core/settings.h"
#include "tests/shell/program_globals.h"
#include "ui/application.h"
#include "ui/button.h"
#include "ui/colour_button.h"
#include "ui/combo_box.h"
#include "ui/edit.h"
#include "ui/radio_group.h"
#include "ui/track_bar.h"
#include "windows/hot_key.h"
#include "windows/hour_display.h"
#include "windows/settings.h"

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

// The program's globals on a fresh database file of the case's own, removed after it unless kept;
// message boxes answered at once.
struct TGlobals {
    std::string File;
    bool Keep = false;
    explicit TGlobals(const std::string& Name, bool KeepFile = false) : File(Folder() + "\\" + Name), Keep(KeepFile) {
        std::filesystem::remove(std::filesystem::u8path(File));
        ui::Application().Initialize();
        test::BeginProgramGlobals(File, [](const ui::TMessageDlgArgs&) { return ui::mrOk; });
        Settings().Load();
        SettingsJoins() = {};
    }
    ~TGlobals() {
        SettingsJoins() = {};
        test::EndProgramGlobals();
        if (!Keep) std::filesystem::remove(std::filesystem::u8path(File));
    }
};

void Drain() {
    MSG Msg;
    while (PeekMessageW(&Msg, nullptr, 0, 0, PM_REMOVE)) {
        TranslateMessage(&Msg);
        DispatchMessageW(&Msg);
    }
}

void PaintNow(HWND Window) { RedrawWindow(Window, nullptr, nullptr, RDW_UPDATENOW | RDW_ALLCHILDREN); }

// ---- Opening to the first paint ----

// Window enumeration callbacks: named functions, since lambdas lack the 32-bit build's stdcall.
BOOL CALLBACK CountChild(HWND, LPARAM Count) {
    ++*reinterpret_cast<int*>(Count);
    return TRUE;
}

BOOL CALLBACK ListChild(HWND Child, LPARAM List) {
    reinterpret_cast<std::vector<HWND>*>(List)->push_back(Child);
    return TRUE;
}

// One window of the dialog's tree as the bare case makes it again.
struct TBareWindow {
    int Parent = -1;  // index into the list; -1 for the top-level window
    std::wstring ClassName, Text;
    DWORD Style = 0, ExStyle = 0;
    RECT Bounds{};  // in the parent's client coordinates (screen for the top-level window)
    int Id = 0;
    int Font = -1;  // index into the fonts; -1 for none
};

struct TBareTree {
    std::vector<TBareWindow> Windows;
    std::vector<LOGFONTW> Fonts;
};

const wchar_t* const BareClass = L"KovalixBenchBareWindow";

void RegisterBareClass() {
    WNDCLASSEXW Class{};
    Class.cbSize = sizeof(Class);
    Class.lpfnWndProc = DefWindowProcW;
    Class.hInstance = GetModuleHandleW(nullptr);
    Class.hCursor = LoadCursorW(nullptr, IDC_ARROW);
    Class.hbrBackground = reinterpret_cast<HBRUSH>(COLOR_BTNFACE + 1);
    Class.lpszClassName = BareClass;
    RegisterClassExW(&Class);
}

TBareWindow Describe(HWND Window, const std::map<HWND, int>& Index, TBareTree& Tree, std::map<HFONT, int>& FontIndex) {
    TBareWindow W;
    const HWND Parent = GetAncestor(Window, GA_PARENT);
    const auto Found = Index.find(Parent);
    W.Parent = Found == Index.end() ? -1 : Found->second;
    wchar_t Name[256] = {};
    GetClassNameW(Window, Name, 256);
    // The toolkit's own classes carry its window procedure, which needs its objects: a plain class here.
    const bool Own = reinterpret_cast<HINSTANCE>(GetClassLongPtrW(Window, GCLP_HMODULE)) == GetModuleHandleW(nullptr);
    W.ClassName = Own ? BareClass : Name;
    wchar_t Text[256] = {};
    GetWindowTextW(Window, Text, 256);
    W.Text = Text;
    W.Style = static_cast<DWORD>(GetWindowLongPtrW(Window, GWL_STYLE));
    W.ExStyle = static_cast<DWORD>(GetWindowLongPtrW(Window, GWL_EXSTYLE));
    GetWindowRect(Window, &W.Bounds);
    if (W.Parent >= 0) MapWindowPoints(HWND_DESKTOP, Parent, reinterpret_cast<POINT*>(&W.Bounds), 2);
    W.Id = W.Parent >= 0 ? GetDlgCtrlID(Window) : 0;
    if (const auto Font = reinterpret_cast<HFONT>(SendMessageW(Window, WM_GETFONT, 0, 0))) {
        const auto [It, Added] = FontIndex.emplace(Font, static_cast<int>(Tree.Fonts.size()));
        if (Added) {
            LOGFONTW Log{};
            GetObjectW(Font, sizeof(Log), &Log);
            Tree.Fonts.push_back(Log);
        }
        W.Font = It->second;
    }
    return W;
}

// The dialog's window tree, read once from a dialog opened as the timed case opens it.
TBareTree ReadDialogTree() {
    auto Dialog = std::make_unique<TfmSettings>(nullptr);
    Dialog->Show();
    PaintNow(Dialog->Handle());
    ui::Application().ProcessMessages();
    TBareTree Tree;
    std::map<HWND, int> Index;
    std::map<HFONT, int> FontIndex;
    const HWND Top = Dialog->Handle();
    Tree.Windows.push_back(Describe(Top, Index, Tree, FontIndex));
    Tree.Windows.back().Style &= ~static_cast<DWORD>(WS_VISIBLE);
    Index[Top] = 0;
    // Parents come before their children in this order.
    std::vector<HWND> Children;
    EnumChildWindows(Top, ListChild, reinterpret_cast<LPARAM>(&Children));
    for (const HWND Child : Children) {
        Tree.Windows.push_back(Describe(Child, Index, Tree, FontIndex));
        Index[Child] = static_cast<int>(Tree.Windows.size()) - 1;
    }
    Dialog.reset();
    ui::Application().ProcessMessages();
    return Tree;
}

// The dialog opened and freed, in turns with the bare tree made, shown, painted and destroyed.
void OpenAgainstBare(TBenchState& State) {
    const TGlobals Globals("settings-bench-open.db3");
    RegisterBareClass();
    const TBareTree Tree = ReadDialogTree();
    const HINSTANCE Instance = GetModuleHandleW(nullptr);
    std::vector<HWND> Made(Tree.Windows.size());
    std::vector<HFONT> Fonts(Tree.Fonts.size());
    int Children = 0;
    RunInTurns(State, {{"dialog",
                        [&] {
                            auto Dialog = std::make_unique<TfmSettings>(nullptr);
                            Dialog->Show();
                            PaintNow(Dialog->Handle());
                            ui::Application().ProcessMessages();
                            if (Children == 0)
                                EnumChildWindows(Dialog->Handle(), CountChild, reinterpret_cast<LPARAM>(&Children));
                            Dialog.reset();
                            ui::Application().ProcessMessages();
                        }},
                       {"bare", [&] {
                            for (size_t I = 0; I < Fonts.size(); ++I) Fonts[I] = CreateFontIndirectW(&Tree.Fonts[I]);
                            for (size_t I = 0; I < Tree.Windows.size(); ++I) {
                                const TBareWindow& W = Tree.Windows[I];
                                const HWND Parent = W.Parent >= 0 ? Made[static_cast<size_t>(W.Parent)] : nullptr;
                                Made[I] = CreateWindowExW(
                                    W.ExStyle, W.ClassName.c_str(), W.Text.c_str(), W.Style, W.Bounds.left,
                                    W.Bounds.top, W.Bounds.right - W.Bounds.left, W.Bounds.bottom - W.Bounds.top,
                                    Parent,
                                    W.Parent >= 0 ? reinterpret_cast<HMENU>(static_cast<INT_PTR>(W.Id)) : nullptr,
                                    Instance, nullptr);
                                if (W.Font >= 0)
                                    SendMessageW(Made[I], WM_SETFONT,
                                                 reinterpret_cast<WPARAM>(Fonts[static_cast<size_t>(W.Font)]), FALSE);
                            }
                            ShowWindow(Made[0], SW_SHOWNORMAL);
                            PaintNow(Made[0]);
                            Drain();
                            DestroyWindow(Made[0]);
                            Drain();
                            for (const HFONT Font : Fonts) DeleteObject(Font);
                        }}});
    State.SetCounter("children", Children);
    State.SetCounter("bareChildren", static_cast<double>(Tree.Windows.size() - 1));
    State.SetCounter("fonts", static_cast<double>(Tree.Fonts.size()));
}
KOVALIX_WIN_BENCH_NAMED("BM_SettingsOpenAgainstBare", OpenAgainstBare);

// ---- Apply with every value changed ----

// Every value the dialog holds moved to another one, as a user would: each control of the dialog, the
// mode, and every hour of the peak-hour grid.
void FlipControls(ui::TComponent& Owner) {
    for (ui::TComponent* C : Owner.Components()) {
        if (auto* Box = dynamic_cast<ui::TCheckBox*>(C)) {
            Box->SetChecked(!Box->Checked());
        } else if (auto* Combo = dynamic_cast<ui::TComboBox*>(C)) {
            Combo->SetItemIndex(Combo->ItemIndex() == 0 ? 1 : 0);
            if (Combo->OnChange) Combo->OnChange(Combo);
        } else if (auto* Group = dynamic_cast<ui::TRadioGroup*>(C)) {
            Group->SetItemIndex(Group->ItemIndex() == 0 ? 1 : 0);
        } else if (auto* Spin = dynamic_cast<ui::TSpinEdit*>(C)) {
            Spin->SetValue(Spin->Value() == Spin->MinValue() ? Spin->MinValue() + 1 : Spin->MinValue());
        } else if (auto* Edit = dynamic_cast<ui::TEdit*>(C)) {
            Edit->SetText(Edit->Text() == "100" ? "200" : "100");
        } else if (auto* Colour = dynamic_cast<ui::TColorButton*>(C)) {
            Colour->SetButtonColor(Colour->ButtonColor() == 0x102030 ? 0x302010 : 0x102030);
        } else if (auto* Bar = dynamic_cast<ui::TTrackBar*>(C)) {
            Bar->SetPosition(Bar->Position() == 1 ? 2 : 1);
        } else if (auto* Key = dynamic_cast<THotKey*>(C)) {
            Key->SetHotKey(
                static_cast<uint16_t>(Key->HotKey() == (ui::scCtrl | 'G') ? ui::scAlt | 'K' : ui::scCtrl | 'G'));
        } else if (auto* Grid = dynamic_cast<THourDisplay*>(C)) {
            for (int Row = 0; Row < GridRows; ++Row)
                for (int Hour = 0; Hour < GridHours; ++Hour) {
                    Grid->Grid().Press({Row, Hour});
                    Grid->Grid().Release();
                }
        }
        FlipControls(*C);
    }
}

void FlipMode(TfmSettings& Dialog) {
    (Dialog.rbModeProcess->Checked() ? Dialog.rbModeAdapter : Dialog.rbModeProcess)->SetChecked(true);
}

bool Exec(sqlite3* Handle, const std::string& SQL) {
    return sqlite3_exec(Handle, SQL.c_str(), nullptr, nullptr, nullptr) == SQLITE_OK;
}

// The first column of the first row of a query, as text; empty when there is none.
std::string QueryText(sqlite3* Handle, const std::string& SQL) {
    sqlite3_stmt* Statement = nullptr;
    std::string Text;
    if (sqlite3_prepare_v2(Handle, SQL.c_str(), -1, &Statement, nullptr) == SQLITE_OK &&
        sqlite3_step(Statement) == SQLITE_ROW && sqlite3_column_text(Statement, 0))
        Text = reinterpret_cast<const char*>(sqlite3_column_text(Statement, 0));
    sqlite3_finalize(Statement);
    return Text;
}

// The database file's pages the connection wrote since the last call: what its commits cost on disk.
int PagesWritten(sqlite3* Handle) {
    int Current = 0, Highest = 0;
    sqlite3_db_status(Handle, SQLITE_DBSTATUS_CACHE_WRITE, &Current, &Highest, 1);
    return Current;
}

double MicrosecondsSince(const LARGE_INTEGER& Start) {
    LARGE_INTEGER Now, Frequency;
    QueryPerformanceCounter(&Now);
    QueryPerformanceFrequency(&Frequency);
    return static_cast<double>(Now.QuadPart - Start.QuadPart) * 1e6 / static_cast<double>(Frequency.QuadPart);
}

// The pragmas that decide what a commit costs (the journal's kind, each fsync) or what a write does,
// read from the program's connection so that the bare one follows whatever the program sets.
const char* const ConnectionPragmas[] = {"journal_mode", "synchronous",  "secure_delete",
                                         "temp_store",   "foreign_keys", "recursive_triggers"};

struct TConfigRow {
    std::string Name, Value, Other;
};
struct THourCell {
    int WeekDay, Hour;
    std::string Status, Other;
};

// Every CONFIG row and every HOUR row written in one transaction through the SQLite C API, each
// value moved to another one and back on the next call, on a connection of its own.
class TBareApply {
public:
    ~TBareApply() {
        sqlite3_finalize(FPutConfig);
        sqlite3_finalize(FPutHour);
        sqlite3_close(FHandle);
    }

    // Opens File with the pragmas of the connection Like; an empty text, or what went wrong.
    std::string Open(const std::string& File, sqlite3* Like) {
        if (sqlite3_open_v2(File.c_str(), &FHandle, SQLITE_OPEN_READWRITE, nullptr) != SQLITE_OK)
            return "cannot open " + File;
        for (const char* Pragma : ConnectionPragmas) {
            const std::string Value = QueryText(Like, std::string("PRAGMA ") + Pragma);
            Exec(FHandle, std::string("PRAGMA ") + Pragma + " = " + Value);
            if (QueryText(FHandle, std::string("PRAGMA ") + Pragma) != Value)
                return std::string("the bare connection's ") + Pragma + " differs from the program's";
        }
        sqlite3_stmt* Read = nullptr;
        sqlite3_prepare_v2(FHandle, "SELECT PARAM_NAME, COALESCE(PARAM_VALUE, '') FROM CONFIG", -1, &Read, nullptr);
        while (sqlite3_step(Read) == SQLITE_ROW) {
            std::string Value = reinterpret_cast<const char*>(sqlite3_column_text(Read, 1));
            FConfig.push_back({reinterpret_cast<const char*>(sqlite3_column_text(Read, 0)), Value, Value + "1"});
        }
        sqlite3_finalize(Read);
        sqlite3_prepare_v2(FHandle, "SELECT WEEK_DAY, HOUR_DAY, STATUS FROM HOUR", -1, &Read, nullptr);
        while (sqlite3_step(Read) == SQLITE_ROW) {
            const std::string Status = reinterpret_cast<const char*>(sqlite3_column_text(Read, 2));
            FHours.push_back(
                {sqlite3_column_int(Read, 0), sqlite3_column_int(Read, 1), Status, Status == "P" ? "N" : "P"});
        }
        sqlite3_finalize(Read);
        sqlite3_prepare_v2(FHandle, "INSERT OR REPLACE INTO CONFIG (PARAM_NAME, PARAM_VALUE) VALUES (?1, ?2)", -1,
                           &FPutConfig, nullptr);
        sqlite3_prepare_v2(FHandle,
                           "UPDATE HOUR SET STATUS = ?1 WHERE WEEK_DAY = ?2 AND HOUR_DAY = ?3 AND STATUS <> ?1", -1,
                           &FPutHour, nullptr);
        if (!FPutConfig || !FPutHour) return sqlite3_errmsg(FHandle);
        PagesWritten(FHandle);
        return {};
    }

    // One transaction; false with Error when it did not commit.
    bool Write(std::string& Error) {
        FOdd = !FOdd;
        FHoursChanged = 0;
        Exec(FHandle, "BEGIN IMMEDIATE");
        for (const TConfigRow& Row : FConfig) {
            const std::string& Value = FOdd ? Row.Other : Row.Value;
            sqlite3_bind_text(FPutConfig, 1, Row.Name.c_str(), static_cast<int>(Row.Name.size()), SQLITE_STATIC);
            sqlite3_bind_text(FPutConfig, 2, Value.c_str(), static_cast<int>(Value.size()), SQLITE_STATIC);
            sqlite3_step(FPutConfig);
            sqlite3_reset(FPutConfig);
        }
        for (const THourCell& Cell : FHours) {
            const std::string& Status = FOdd ? Cell.Other : Cell.Status;
            sqlite3_bind_text(FPutHour, 1, Status.c_str(), static_cast<int>(Status.size()), SQLITE_STATIC);
            sqlite3_bind_int(FPutHour, 2, Cell.WeekDay);
            sqlite3_bind_int(FPutHour, 3, Cell.Hour);
            sqlite3_step(FPutHour);
            FHoursChanged += sqlite3_changes(FHandle);
            sqlite3_reset(FPutHour);
        }
        if (Exec(FHandle, "COMMIT")) return true;
        Error = sqlite3_errmsg(FHandle);
        Exec(FHandle, "ROLLBACK");
        return false;
    }

    sqlite3* Handle() const { return FHandle; }
    size_t ConfigRows() const { return FConfig.size(); }
    int HoursChanged() const { return FHoursChanged; }

private:
    sqlite3* FHandle = nullptr;
    sqlite3_stmt* FPutConfig = nullptr;
    sqlite3_stmt* FPutHour = nullptr;
    std::vector<TConfigRow> FConfig;
    std::vector<THourCell> FHours;
    bool FOdd = false;
    int FHoursChanged = 0;
};

// Both in each iteration, taking turns at going first, each on a file of its own that starts as a
// copy of the other: the shared disk's fsync time moves by the second, and only commits made side by
// side, on files of the same pages and with the same pragmas, give a ratio that holds from run to run.
void ApplyAgainstBare(TBenchState& State) {
    const TGlobals Globals("settings-bench-apply.db3");
    const std::string BareFile = Folder() + "\\settings-bench-bare-apply.db3";
    int Applied = 0;
    SettingsJoins().ApplySettings = [&Applied] { ++Applied; };
    auto Dialog = std::make_unique<TfmSettings>(nullptr);
    Dialog->Show();
    ui::Application().ProcessMessages();
    // One Apply first, untimed: the file then holds every row either case writes.
    Dialog->ApplyAndSave();
    UsageDB().WaitForFileCheck();
    sqlite3* const Program = UsageDB().Handle();
    std::filesystem::copy_file(std::filesystem::u8path(Globals.File), std::filesystem::u8path(BareFile),
                               std::filesystem::copy_options::overwrite_existing);
    {
        TBareApply Bare;
        if (const std::string Error = Bare.Open(BareFile, Program); !Error.empty()) {
            State.Fail(Error);
        } else if (QueryText(Program, "PRAGMA page_count") != QueryText(Bare.Handle(), "PRAGMA page_count")) {
            State.Fail("the two files differ in pages");
        }
        State.SetCounter("filePages", std::stod("0" + QueryText(Program, "PRAGMA page_count")));
        PagesWritten(Program);
        std::vector<double> Ours, Theirs;
        int OurPages = 0, TheirPages = 0;
        int64_t Turn = 0;
        for (auto _ : State) {
            State.PauseTiming();
            FlipControls(*Dialog);
            FlipMode(*Dialog);
            State.ResumeTiming();
            for (int Step = 0; Step < 2; ++Step) {
                const bool Apply = (Step == 0) == (Turn % 2 == 0);
                LARGE_INTEGER Start;
                QueryPerformanceCounter(&Start);
                std::string Error;
                if (Apply) {
                    Dialog->ApplyAndSave();
                    Ours.push_back(MicrosecondsSince(Start));
                    OurPages += PagesWritten(Program);
                } else {
                    if (!Bare.Write(Error)) State.Fail(Error);
                    Theirs.push_back(MicrosecondsSince(Start));
                    TheirPages += PagesWritten(Bare.Handle());
                }
            }
            ++Turn;
        }
        const double Iterations = static_cast<double>(std::max<int64_t>(1, State.Iterations()));
        State.SetCounter("applyMedianUs", Median(Ours));
        State.SetCounter("bareMedianUs", Median(Theirs));
        State.SetCounter("applyPages", OurPages / Iterations);
        State.SetCounter("barePages", TheirPages / Iterations);
        State.SetCounter("config", static_cast<double>(Bare.ConfigRows()));
        State.SetCounter("hours", Bare.HoursChanged());
    }
    if (Applied != State.Iterations() + 1) State.Fail("ApplySettings was not called on every Apply");
    Dialog.reset();
    ui::Application().ProcessMessages();
    std::filesystem::remove(std::filesystem::u8path(BareFile));
}
KOVALIX_WIN_BENCH_NAMED("BM_SettingsApplyAgainstBare", ApplyAgainstBare);

void Summary(const TBenchResults& Results) {
    if (const TBenchResult* Open = FindResult(Results, "BM_SettingsOpenAgainstBare"))
        std::printf("settings dialog opened to its first paint / bare CreateWindowExW tree, medians in turns: "
                    "%.0f us / %.0f us = %.2f (goal 3)\n",
                    Counter(*Open, "dialog_us"), Counter(*Open, "bare_us"), Counter(*Open, "dialog/bare"));
    if (const TBenchResult* Apply = FindResult(Results, "BM_SettingsApplyAgainstBare")) {
        const double Ours = Counter(*Apply, "applyMedianUs"), Bare = Counter(*Apply, "bareMedianUs");
        if (Bare > 0)
            std::printf("settings Apply with every value changed / bare SQLite transaction, medians in turns: "
                        "%.0f us / %.0f us = %.2f (goal 1.5); pages per commit %.1f / %.1f\n",
                        Ours, Bare, Ours / Bare, Counter(*Apply, "applyPages"), Counter(*Apply, "barePages"));
    }
}
KOVALIX_WIN_BENCH_SUMMARY(Summary);

}  // namespace
}  // namespace kovalix::bench
