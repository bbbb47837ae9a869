#include <windows.h>
// After windows.h, which it needs.
#include <shellapi.h>

#include <string>

#include "base/utf.h"
#include "core/lang.h"
#include "tests/app/program_forms.h"
#include "ui/application.h"

// Shows one window of the program, prepared in one language, until it closes (for looking at, and for
// screenshots):  kovalix_form_preview LANGUAGE "WINDOW NAME"  (names as in tests/app/program_forms.cpp).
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
