// The settings dialog under wine, against bare Win32 and bare SQLite doing the same work:
// - opened to its first paint (made, shown, every child painted, messages drained, then freed), against a
//   window tree of the same count and classes of child windows with the same fonts, made by bare
//   CreateWindowExW calls (the toolkit's own window classes become a plain class of ours);
// - Apply with every value changed (the controls flipped, ApplyAndSave: the controls into the settings,
//   HOUR and CONFIG written), against the same CONFIG and HOUR writes in one transaction through the
//   SQLite C API, with the program's pragmas. Flipping the controls is the user's part, not timed.
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>
#include <sqlite3.h>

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

void OpenDialog(TBenchState& State) {
    const TGlobals Globals("settings-bench-open.db3");
    int Children = 0;
    for (auto _ : State) {
        auto Dialog = std::make_unique<TfmSettings>(nullptr);
        Dialog->Show();
        PaintNow(Dialog->Handle());
        ui::Application().ProcessMessages();
        if (Children == 0) EnumChildWindows(Dialog->Handle(), CountChild, reinterpret_cast<LPARAM>(&Children));
        Dialog.reset();
        ui::Application().ProcessMessages();
    }
    State.SetCounter("children", Children);
}
KOVALIX_WIN_BENCH_NAMED("BM_SettingsOpen", OpenDialog);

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

void OpenBare(TBenchState& State) {
    const TGlobals Globals("settings-bench-bare-open.db3");
    RegisterBareClass();
    const TBareTree Tree = ReadDialogTree();
    const HINSTANCE Instance = GetModuleHandleW(nullptr);
    std::vector<HWND> Made(Tree.Windows.size());
    std::vector<HFONT> Fonts(Tree.Fonts.size());
    for (auto _ : State) {
        for (size_t I = 0; I < Fonts.size(); ++I) Fonts[I] = CreateFontIndirectW(&Tree.Fonts[I]);
        for (size_t I = 0; I < Tree.Windows.size(); ++I) {
            const TBareWindow& W = Tree.Windows[I];
            const HWND Parent = W.Parent >= 0 ? Made[static_cast<size_t>(W.Parent)] : nullptr;
            Made[I] = CreateWindowExW(
                W.ExStyle, W.ClassName.c_str(), W.Text.c_str(), W.Style, W.Bounds.left, W.Bounds.top,
                W.Bounds.right - W.Bounds.left, W.Bounds.bottom - W.Bounds.top, Parent,
                W.Parent >= 0 ? reinterpret_cast<HMENU>(static_cast<INT_PTR>(W.Id)) : nullptr, Instance, nullptr);
            if (W.Font >= 0)
                SendMessageW(Made[I], WM_SETFONT, reinterpret_cast<WPARAM>(Fonts[static_cast<size_t>(W.Font)]), FALSE);
        }
        ShowWindow(Made[0], SW_SHOWNORMAL);
        PaintNow(Made[0]);
        Drain();
        DestroyWindow(Made[0]);
        Drain();
        for (const HFONT Font : Fonts) DeleteObject(Font);
    }
    State.SetCounter("children", static_cast<double>(Tree.Windows.size() - 1));
    State.SetCounter("fonts", static_cast<double>(Tree.Fonts.size()));
}
KOVALIX_WIN_BENCH_NAMED("BM_SettingsOpenBare", OpenBare);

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

void ApplyDialog(TBenchState& State) {
    const TGlobals Globals("settings-bench-apply.db3");
    int Applied = 0;
    SettingsJoins().ApplySettings = [&Applied] { ++Applied; };
    auto Dialog = std::make_unique<TfmSettings>(nullptr);
    Dialog->Show();
    ui::Application().ProcessMessages();
    for (auto _ : State) {
        State.PauseTiming();
        FlipControls(*Dialog);
        FlipMode(*Dialog);
        State.ResumeTiming();
        Dialog->ApplyAndSave();
    }
    if (Applied != State.Iterations()) State.Fail("ApplySettings was not called on every Apply");
    Dialog.reset();
    ui::Application().ProcessMessages();
}
KOVALIX_WIN_BENCH_NAMED("BM_SettingsApply", ApplyDialog);

bool Exec(sqlite3* Handle, const char* SQL) {
    return sqlite3_exec(Handle, SQL, nullptr, nullptr, nullptr) == SQLITE_OK;
}

struct TConfigRow {
    std::string Name, Value, Other;
};
struct THourCell {
    int WeekDay, Hour;
    std::string Status, Other;
};

void ApplyBare(TBenchState& State) {
    std::string File;
    {
        // The program's schema and its settings rows, written once as the program writes them.
        const TGlobals Globals("settings-bench-bare-apply.db3", true);
        File = Globals.File;
        Settings().Save();
    }
    sqlite3* Handle = nullptr;
    if (sqlite3_open_v2(File.c_str(), &Handle, SQLITE_OPEN_READWRITE, nullptr) != SQLITE_OK) {
        sqlite3_close(Handle);
        State.Fail("cannot open " + File);
        return;
    }
    // The program's connection pragmas (TKovalixDB's open).
    Exec(Handle,
         "PRAGMA temp_store = 2; PRAGMA foreign_keys = ON; PRAGMA synchronous = FULL; PRAGMA secure_delete = ON; "
         "PRAGMA journal_mode = DELETE; PRAGMA recursive_triggers = ON");
    std::vector<TConfigRow> Config;
    std::vector<THourCell> Hours;
    sqlite3_stmt* Read = nullptr;
    sqlite3_prepare_v2(Handle, "SELECT PARAM_NAME, COALESCE(PARAM_VALUE, '') FROM CONFIG", -1, &Read, nullptr);
    while (sqlite3_step(Read) == SQLITE_ROW) {
        std::string Value = reinterpret_cast<const char*>(sqlite3_column_text(Read, 1));
        Config.push_back({reinterpret_cast<const char*>(sqlite3_column_text(Read, 0)), Value, Value + "1"});
    }
    sqlite3_finalize(Read);
    sqlite3_prepare_v2(Handle, "SELECT WEEK_DAY, HOUR_DAY, STATUS FROM HOUR", -1, &Read, nullptr);
    while (sqlite3_step(Read) == SQLITE_ROW) {
        const std::string Status = reinterpret_cast<const char*>(sqlite3_column_text(Read, 2));
        Hours.push_back({sqlite3_column_int(Read, 0), sqlite3_column_int(Read, 1), Status, Status == "P" ? "N" : "P"});
    }
    sqlite3_finalize(Read);
    sqlite3_stmt* PutConfig = nullptr;
    sqlite3_stmt* PutHour = nullptr;
    sqlite3_prepare_v2(Handle, "INSERT OR REPLACE INTO CONFIG (PARAM_NAME, PARAM_VALUE) VALUES (?1, ?2)", -1,
                       &PutConfig, nullptr);
    sqlite3_prepare_v2(Handle, "UPDATE HOUR SET STATUS = ?1 WHERE WEEK_DAY = ?2 AND HOUR_DAY = ?3 AND STATUS <> ?1", -1,
                       &PutHour, nullptr);
    bool Odd = false;
    int Changed = 0;
    for (auto _ : State) {
        Odd = !Odd;
        Changed = 0;
        Exec(Handle, "BEGIN");
        for (const TConfigRow& Row : Config) {
            const std::string& Value = Odd ? Row.Other : Row.Value;
            sqlite3_bind_text(PutConfig, 1, Row.Name.c_str(), static_cast<int>(Row.Name.size()), SQLITE_STATIC);
            sqlite3_bind_text(PutConfig, 2, Value.c_str(), static_cast<int>(Value.size()), SQLITE_STATIC);
            sqlite3_step(PutConfig);
            sqlite3_reset(PutConfig);
        }
        for (const THourCell& Cell : Hours) {
            const std::string& Status = Odd ? Cell.Other : Cell.Status;
            sqlite3_bind_text(PutHour, 1, Status.c_str(), static_cast<int>(Status.size()), SQLITE_STATIC);
            sqlite3_bind_int(PutHour, 2, Cell.WeekDay);
            sqlite3_bind_int(PutHour, 3, Cell.Hour);
            sqlite3_step(PutHour);
            Changed += sqlite3_changes(Handle);
            sqlite3_reset(PutHour);
        }
        if (!Exec(Handle, "COMMIT")) State.Fail(sqlite3_errmsg(Handle));
    }
    sqlite3_finalize(PutConfig);
    sqlite3_finalize(PutHour);
    sqlite3_close(Handle);
    std::filesystem::remove(std::filesystem::u8path(File));
    State.SetCounter("config", static_cast<double>(Config.size()));
    State.SetCounter("hours", Changed);
}
KOVALIX_WIN_BENCH_NAMED("BM_SettingsApplyBare", ApplyBare);

void Summary(const TBenchResults& Results) {
    const TBenchResult* Open = FindResult(Results, "BM_SettingsOpen");
    const TBenchResult* OpenBare = FindResult(Results, "BM_SettingsOpenBare");
    if (Open && OpenBare)
        std::printf("settings dialog opened to its first paint / bare CreateWindowExW tree: %.2f (goal 3)\n",
                    Open->NsPerOp / OpenBare->NsPerOp);
    const TBenchResult* Apply = FindResult(Results, "BM_SettingsApply");
    const TBenchResult* Bare = FindResult(Results, "BM_SettingsApplyBare");
    if (Apply && Bare)
        std::printf("settings Apply with every value changed / bare SQLite transaction: %.2f (goal 1.5)\n",
                    Apply->NsPerOp / Bare->NsPerOp);
}
KOVALIX_WIN_BENCH_SUMMARY(Summary);

}  // namespace
}  // namespace kovalix::bench
