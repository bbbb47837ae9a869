#pragma once

#include <string>
#include <vector>

#include "ui/form.h"

namespace kovalix {

namespace ui {
class TButton;
class TLabeledEdit;
}  // namespace ui

class TfmModalButtons;

// The base of the program's modal dialogs: a fixed dialog frame with a 15-pixel border, OK and Cancel
// at the bottom right, one validation hook that can keep the dialog open on OK, and the check of
// required fields. Shown modally and freed by the code that shows it.
class TfmBaseDialog : public ui::TForm {
public:
    explicit TfmBaseDialog(ui::TComponent* Owner);

    // Valid comes in true from the base; an override that finds a problem tells the user (usually
    // through CheckRequired) and sets it false, and the dialog stays open.
    virtual void Validate(bool& Valid);
    // The OK button's click: its modal result is already set; a failed validation takes it back.
    void OKButtonClick(TObject* Sender);

    // The first enabled control with a text property whose text is empty ("   " passes) is named in
    // "%s must be specified", gets the focus, and the result is false; true when none is empty.
    // Controls without a text property are skipped. With labelled edits the names are the label
    // captions as they stand.
    bool CheckRequired(const std::vector<ui::TLabeledEdit*>& Edits);
    bool CheckRequired(const std::vector<ui::TWindow*>& Controls, const std::vector<std::string>& Names);

    // A button to the left of OK (the first added nearest OK); the caller sets its click handler.
    ui::TButton* AddButton(const std::string& Caption);

    TfmModalButtons* fmModalControls;
};

}  // namespace kovalix
