#include <windows.h>
// After windows.h, which it needs.
#include <shellapi.h>

#include <string>

#include "base/utf.h"
#include "core/lang.h"
#include "shell/dark_mode.h"
#include "shell/tray_popup.h"
#include "tests/app/program_forms.h"
#include "ui/application.h"
#include "ui/dialogs.h"
#include "windows/question_dialog.h"

namespace {

// Ordinal 133 as the seam gives it where uxtheme lacks it (wine): allowed, nothing else to do.
BOOL WINAPI AllowDarkModeForWindow(HWND, BOOL) { return TRUE; }

// A dark strip along one edge of the primary monitor standing in for the taskbar, and the tray popups'
// placement pointed at it with the pointer at its notification-area end; nullptr for an unknown edge.
kovalix::ui::TForm* ShowStandInTaskbar(const std::string& Edge) {
    using namespace kovalix;
    MONITORINFO Info{};
    Info.cbSize = sizeof Info;
    GetMonitorInfoW(MonitorFromPoint({0, 0}, MONITOR_DEFAULTTOPRIMARY), &Info);
    static ui::TRect Screen, Bar;
    Screen = {Info.rcMonitor.left, Info.rcMonitor.top, Info.rcMonitor.right, Info.rcMonitor.bottom};
    if (Edge == "top")
        Bar = {Screen.Left, Screen.Top, Screen.Right, Screen.Top + 40};
    else if (Edge == "bottom")
        Bar = {Screen.Left, Screen.Bottom - 40, Screen.Right, Screen.Bottom};
    else if (Edge == "left")
        Bar = {Screen.Left, Screen.Top, Screen.Left + 60, Screen.Bottom};
    else if (Edge == "right")
        Bar = {Screen.Right - 60, Screen.Top, Screen.Right, Screen.Bottom};
    else
        return nullptr;
    auto* Taskbar = new ui::TForm(nullptr);
    Taskbar->Name = "fmStandInTaskbar";
    Taskbar->SetBorderStyle(ui::TBorderStyle::None);
    Taskbar->SetColor(0x00302820);
    Taskbar->SetBoundsPx(Bar);
    Taskbar->Show();
    TfmTrayClickPopup::MonitorTaskbar = [](ui::TRect& Taskbar, ui::TRect& Monitor) {
        Taskbar = Bar;
        Monitor = Screen;
    };
    TfmTrayClickPopup::CursorPos = [] { return ui::TPoint{Bar.Right - 10, Bar.Bottom - 10}; };
    return Taskbar;
}

}  // namespace

// Shows one window of the program, prepared in one language, until it closes (for looking at, and for
// screenshots):  kovalix_form_preview LANGUAGE "WINDOW NAME" [top|bottom|left|right]  (names as in
// tests/app/program_forms.cpp); with an edge, a stand-in taskbar lies along it and the tray popups go
// beside it, as a click at its notification area's end places them.
// With KOVALIX_PREVIEW_DARK=1 dark mode is applied first, its uxtheme entry points given by the test seam
// (wine has none): the palette and the parts drawn by us show, not the system's dark themes.
int WINAPI WinMain(HINSTANCE, HINSTANCE, LPSTR, int) {
    using namespace kovalix;
    int Count = 0;
    wchar_t** Args = CommandLineToArgvW(GetCommandLineW(), &Count);
    if (!Args || Count < 3) return 2;
    const std::string LanguageName = WideToUtf8(Args[1]), FormName = WideToUtf8(Args[2]);
    const std::string TaskbarEdge = Count > 3 ? WideToUtf8(Args[3]) : std::string();
    LocalFree(Args);
    ui::Application().Initialize();
    ui::Application().Title = "Kovalix";
    TProgramFormsEnvironment Environment;
    if (GetEnvironmentVariableW(L"KOVALIX_PREVIEW_DARK", nullptr, 0) > 0) {
        TDarkMode::SetLookupSeam(
            [](WORD) { return reinterpret_cast<FARPROC>(reinterpret_cast<void*>(&AllowDarkModeForWindow)); }, 19041);
        TDarkMode::Apply();
        ui::SetMessageDlgHandler(&QuestionMessageDlg);
    }
    Language().SetLanguage(LanguageName);
    if (Language().CurrentName() != LanguageName) return 3;
    if (!TaskbarEdge.empty() && !ShowStandInTaskbar(TaskbarEdge)) return 5;
    for (const TProgramForm& P : ProgramForms()) {
        if (FormName != P.Name) continue;
        ui::TWeakRef<ui::TForm> Form(P.Open());
        while (Form && !ui::Application().Terminated()) ui::Application().HandleMessage();
        return 0;
    }
    return 4;
}
