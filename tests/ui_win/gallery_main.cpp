#include <windows.h>

#include "ui/application.h"
#include "ui_win/gallery.h"

// Shows the toolkit gallery until its window is closed.
int WINAPI WinMain(HINSTANCE, HINSTANCE, LPSTR, int) {
    using namespace kovalix::ui;
    Application().Initialize();
    Application().Title = "Toolkit gallery";
    TGalleryForm* Form = new TGalleryForm;
    Application().MainForm = Form;
    Form->Show();
    Application().Run();
    delete Form;
    return 0;
}
