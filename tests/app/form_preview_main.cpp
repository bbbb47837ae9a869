#include <windows.h>
// After windows.h, which it needs.
#include <shellapi.h>

#include <string>

#include "base/utf.h"
#include "core/lang.h"
#include "shell/dark_mode.h"
#include "tests/app/program_forms.h"
#include "ui/application.h"
#include "ui/dialogs.h"
#include "windows/question_dialog.h"

namespace {

// Ordinal 133 as the seam gives it where uxtheme lacks it (wine): allowed, nothing else to do.
BOOL WINAPI AllowDarkModeForWindow(HWND, BOOL) { return TRUE; }

}  // namespace

// Shows one window of the program, prepared in one language, until it closes (for looking at, and for
// screenshots):  kovalix_form_preview LANGUAGE "WINDOW NAME"  (names as in tests/app/program_forms.cpp).
// With KOVALIX_PREVIEW_DARK=1 dark mode is applied first, its uxtheme entry points given by the test seam
// (wine has none): the palette and the parts drawn by us show, not the system's dark themes.
int WINAPI WinMain(HINSTANCE, HINSTANCE, LPSTR, int) {
    using namespace kovalix;
    int Count = 0;
    wchar_t** Args = CommandLineToArgvW(GetCommandLineW(), &Count);
    if (!Args || Count < 3) return 2;
    const std::string LanguageName = WideToUtf8(Args[1]), FormName = WideToUtf8(Args[2]);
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
    for (const TProgramForm& P : ProgramForms()) {
        if (FormName != P.Name) continue;
        ui::TWeakRef<ui::TForm> Form(P.Open());
        while (Form && !ui::Application().Terminated()) ui::Application().HandleMessage();
        return 0;
    }
    return 4;
}
