#include <windows.h>

#include <cstring>

#include "ui/application.h"
#include "ui_win/gallery.h"

// Shows the toolkit gallery until its window is closed.
// "drawing" on the command line opens the drawing page (for its screenshot).
int WINAPI WinMain(HINSTANCE, HINSTANCE, LPSTR CommandLine, int) {
    using namespace kovalix::ui;
    Application().Initialize();
    Application().Title = "Toolkit gallery";
    TGalleryForm* Form = new TGalleryForm;
    Application().MainForm = Form;
    if (CommandLine && strstr(CommandLine, "drawing")) Form->Pages->SetActivePageIndex(1);
    Form->Show();
    Application().Run();
    delete Form;
    return 0;
}
