#include <windows.h>

#include <cstring>

#include "base/utf.h"
#include "core/lang.h"
#include "shell/about.h"
#include "shell/welcome.h"
#include "test_paths.h"
#include "ui/application.h"
#include "ui/radio_group.h"
#include "ui_win/gallery.h"

namespace {

// Every text of a window in the current language, for looking at a translated window; the program's
// own form preparation also widens the window for the language, which this does not.
void TranslateForLooking(kovalix::ui::TWindow& Window) {
    Window.SetCaption(kovalix::Translate(Window.Caption()));
    if (auto* Group = dynamic_cast<kovalix::ui::TRadioGroup*>(&Window))
        for (int I = 0; I < Group->Count(); ++I)
            Group->SetItem(I, kovalix::Translate(Group->Items()[static_cast<size_t>(I)]));
    for (kovalix::ui::TControl* Child : Window.Controls()) TranslateForLooking(*Child);
}

// "welcome" or "about" (with "ru": in Russian) shows that window of the program on its own.
bool ShowProgramWindow(const char* CommandLine) {
    using namespace kovalix;
    const bool Russian = strstr(CommandLine, "ru") != nullptr;
    if (Russian) Language().SetLanguage("Russian");
    ui::TForm* Form = nullptr;
    if (strstr(CommandLine, "welcome")) {
        TWelcomeArgs Args;
        Args.UserLanguageId = static_cast<uint16_t>(Russian ? 0x0419 : 0x0409);
        auto* Welcome = new TfmWelcome(nullptr, Args);
        Welcome->OnPrepare = [](ui::TForm& F) { TranslateForLooking(F); };
        Form = Welcome;
    } else if (strstr(CommandLine, "about")) {
        Form = new TfmAbout(nullptr, WideToUtf8(KOVALIX_EXE_W));  // the program's version resource
        TranslateForLooking(*Form);
    } else {
        return false;
    }
    Form->OnDestroy = [](TObject*) { ui::Application().Terminate(); };
    Form->Show();
    ui::Application().Run();
    return true;
}

}  // namespace

// Shows the toolkit gallery until its window is closed.
// "drawing", "list", "chart" or "usage" on the command line opens that page (for its screenshot).
int WINAPI WinMain(HINSTANCE, HINSTANCE, LPSTR CommandLine, int) {
    using namespace kovalix::ui;
    Application().Initialize();
    if (CommandLine && ShowProgramWindow(CommandLine)) return 0;
    Application().Title = "Toolkit gallery";
    TGalleryForm* Form = new TGalleryForm;
    Application().MainForm = Form;
    if (CommandLine && strstr(CommandLine, "drawing")) Form->Pages->SetActivePageIndex(1);
    if (CommandLine && strstr(CommandLine, "chart")) Form->Pages->SetActivePage(Form->ChartPage);
    if (CommandLine && strstr(CommandLine, "list")) {
        Form->Pages->SetActivePage(Form->ListPage);
        Form->ListTree->SortTree(0, TSortDirection::Ascending);  // natural order: process2 before process10
        Form->ListTree->SetSelected(Form->ListTree->RowNode(2), true);
    }
    if (CommandLine && strstr(CommandLine, "usage")) {
        Form->Pages->SetActivePage(Form->UsagePage);
        Form->UsageFrame->stUsage->SetExpanded(Form->UsageFrame->stUsage->GetFirst(), true);
    }
    Form->Show();
    Application().Run();
    delete Form;
    return 0;
}
