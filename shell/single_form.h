#pragma once

#include <windows.h>

#include "shell/pass_prompt.h"
#include "ui/application.h"
#include "ui/form.h"

namespace kovalix {

// Opens the program's one window of class T (usage report, settings, quota...): an open one is
// brought to the front, else a new one is made without owner, with a taskbar button of its own, and
// shown modeless; it frees itself when closed. With Password the application password is asked before
// a new window is made (a wrong or cancelled one ends the action with EAbort). UI thread only.
// Shows an open window in front, restored when it was minimized.
inline void BringToFront(ui::TForm& Open) {
    if (Open.WindowState() == ui::TWindowState::Minimized) Open.SetWindowState(ui::TWindowState::Normal);
    Open.Show();
    SetForegroundWindow(Open.Handle());
}

template <class T>
T* ShowSingleForm(bool Password) {
    for (ui::TForm* Form : ui::Screen().Forms()) {
        if (auto* Open = dynamic_cast<T*>(Form)) {
            BringToFront(*Open);
            return Open;
        }
    }
    if (Password) TfmPassPrompt::CheckPassword();
    auto* Form = new T(nullptr);
    try {
        Form->SetShowInTaskBar(ui::TShowInTaskBar::Always);
        Form->Show();
    } catch (...) {
        delete Form;
        throw;
    }
    return Form;
}

}  // namespace kovalix
