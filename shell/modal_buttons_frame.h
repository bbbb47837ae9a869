#pragma once

#include <string>

#include "ui/panel.h"

namespace kovalix {

namespace ui {
class TButton;
}

// The OK and Cancel buttons at the bottom right of every dialog, with room for more to their left.
// OK is the default button (Enter) with the modal result OK, Cancel the cancel button (Esc) with Cancel.
class TfmModalButtons : public ui::TPanel {
public:
    explicit TfmModalButtons(ui::TWindow* Parent);

    // A push button to the left of the ones there (the first added nearest OK), at least as large as
    // OK and growing with its caption. The caller sets its click handler.
    ui::TButton* AddButton(const std::string& Caption);

    ui::TFlowPanel* fpFlowPanel;
    ui::TButton* btOK;
    ui::TButton* btCancel;
};

}  // namespace kovalix
