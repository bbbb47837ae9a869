#include <windows.h>

#include <cstring>

#include "ui/application.h"
#include "ui_win/gallery.h"

// Shows the toolkit gallery until its window is closed.
// "drawing", "list" or "chart" on the command line opens that page (for its screenshot).
int WINAPI WinMain(HINSTANCE, HINSTANCE, LPSTR CommandLine, int) {
    using namespace kovalix::ui;
    Application().Initialize();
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
    Form->Show();
    Application().Run();
    delete Form;
    return 0;
}
