/*
 * Builds the common modal dialog frame. The constructor sets the border, size, padding and
 * placement and puts a TfmModalButtons strip along the bottom, with its OK button wired to
 * OKButtonClick. That handler runs the virtual Validate and, on failure, resets the modal result
 * so the dialog stays open. A Validate override can call CheckRequired to find the first empty
 * enabled edit or combo box, tell the user about it and focus it.
 */
#include "shell/base_dialog.h"

#include "base/format.h"
#include "core/lang.h"
#include "shell/helpers.h"
#include "shell/modal_buttons_frame.h"
#include "ui/application.h"
#include "ui/button.h"
#include "ui/combo_box.h"
#include "ui/edit.h"

namespace kovalix {

namespace {

// The text of a control that has one; false for the others.
bool ControlText(ui::TWindow* Control, std::string& Text) {
    if (auto* Edit = dynamic_cast<ui::TEdit*>(Control)) {
        Text = Edit->Text();
        return true;
    }
    if (auto* Combo = dynamic_cast<ui::TComboBox*>(Control)) {
        Text = Combo->Text();
        return true;
    }
    return false;
}

}  // namespace

TfmBaseDialog::TfmBaseDialog(ui::TComponent* Owner) : ui::TForm(Owner) {
    Name = "fmBaseDialog";
    SetBorderStyle(ui::TBorderStyle::Dialog);
    SetBorderIcons(ui::biSystemMenu);
    SetShowInTaskBar(ui::TShowInTaskBar::Never);
    SetClientSizeDip(320, 240);
    Padding = {15, 15, 15, 15};
    // Centred over the form that was active when it was made; on the screen when there is none.
    if (ui::TForm* Active = ui::Screen().DialogOwnerForm()) {
        SetPopupParent(Active->Handle());
        Position = ui::TPosition::OwnerFormCenter;
    } else {
        Position = ui::TPosition::ScreenCenter;
    }
    fmModalControls = new TfmModalButtons(this);
    fmModalControls->SetAlign(ui::TAlign::Bottom);
    // OKButtonClick relies on the button having set the modal result already; only a failed
    // Validate takes it back.
    fmModalControls->btOK->OnClick = [this](TObject* Sender) { OKButtonClick(Sender); };
}

void TfmBaseDialog::Validate(bool& Valid) { Valid = true; }

void TfmBaseDialog::OKButtonClick(TObject*) {
    bool Valid = true;
    // Valid starts true, so an override only has to set it when a check fails.
    Validate(Valid);
    // mrNone keeps the modal loop running, and the user's input stays in place.
    if (!Valid) SetModalResult(ui::mrNone);
}

bool TfmBaseDialog::CheckRequired(const std::vector<ui::TLabeledEdit*>& Edits) {
    std::vector<ui::TWindow*> Controls;
    std::vector<std::string> Names;
    for (ui::TLabeledEdit* Edit : Edits) {
        Controls.push_back(Edit);
        // A labelled edit without a label gets an empty name, so nothing stands in for %s in its
        // message.
        Names.push_back(Edit->EditLabel() ? Edit->EditLabel()->Caption() : std::string());
    }
    return CheckRequired(Controls, Names);
}

bool TfmBaseDialog::CheckRequired(const std::vector<ui::TWindow*>& Controls, const std::vector<std::string>& Names) {
    for (size_t I = 0; I < Controls.size(); ++I) {
        ui::TWindow* Control = Controls[I];
        std::string Text;
        // Null, disabled and textless controls are skipped, as are filled ones; whitespace alone
        // counts as filled.
        if (!Control || !Control->Enabled() || !ControlText(Control, Text) || !Text.empty()) continue;
        // When Names is shorter than Controls, the later controls get an empty name instead of an
        // index past the end.
        ShowInfoBox(Format(Translate("%s must be specified"), {I < Names.size() ? Names[I] : std::string()}));
        // Focus is set only on a created, focusable control; the result is false even when
        // focusing is not possible.
        if (Control->HandleAllocated() && Control->CanFocus()) Control->SetFocus();
        // Stops at the first empty control, so one check shows at most one message.
        return false;
    }
    return true;
}

// Passes the caption to the button strip, which places the new button left of OK.
ui::TButton* TfmBaseDialog::AddButton(const std::string& Caption) { return fmModalControls->AddButton(Caption); }

}  // namespace kovalix
