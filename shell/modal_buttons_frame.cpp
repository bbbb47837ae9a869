/*
 * Builds the dialog button row: a borderless panel filled by a right-to-left flow panel. Cancel is
 * created first and OK second, so buttons added later by AddButton flow to the left of OK at OK's
 * size and spacing.
 */
#include "shell/modal_buttons_frame.h"

#include "ui/button.h"
#include "ui/form.h"

namespace kovalix {

namespace {

// Device-independent sizes; ButtonSpacing is each button's left margin, which keeps it apart from
// the button to its left.
constexpr int ButtonWidth = 94, ButtonHeight = 31, ButtonSpacing = 18;

}  // namespace

TfmModalButtons::TfmModalButtons(ui::TWindow* Parent) : ui::TPanel(Parent) {
    Name = "fmModalButtons";
    SetBevelOuter(ui::TBevelCut::None);
    SetBoundsDip(0, 0, 226, ButtonHeight);

    fpFlowPanel = new ui::TFlowPanel(this);
    fpFlowPanel->Name = "fpFlowPanel";
    fpFlowPanel->SetBevelOuter(ui::TBevelCut::None);
    fpFlowPanel->SetFlowStyle(ui::TFlowStyle::RightLeftTopBottom);
    fpFlowPanel->SetAlign(ui::TAlign::Client);

    // Flow order right to left: Cancel against the right edge, OK to its left.
    const auto Make = [this](const char* Name, const char* Caption, ui::TModalResult Result) {
        auto* Button = new ui::TButton(fpFlowPanel);
        Button->Name = Name;
        Button->SetCaption(Caption);
        Button->ModalResult = Result;
        Button->SetAutoSize(false);
        Button->SetBoundsDip(0, 0, ButtonWidth, ButtonHeight);
        Button->SetBorderSpacing({.Left = ButtonSpacing});
        return Button;
    };
    btCancel = Make("btCancel", "Cancel", ui::mrCancel);
    btCancel->SetCancel(true);
    btOK = Make("btOK", "OK", ui::mrOk);
    btOK->SetDefault(true);
}

ui::TButton* TfmModalButtons::AddButton(const std::string& Caption) {
    auto* Button = new ui::TButton(fpFlowPanel);
    // Copied from OK, so AddButton works only after the constructor has made btOK.
    Button->SetBorderSpacing(btOK->BorderSpacing());
    // The minimum is OK's current size: autosize can widen the button for a long caption but never
    // shrink it below OK.
    Button->SetConstraints({.MinWidth = btOK->Width(), .MinHeight = btOK->Height()});
    Button->SetBoundsDip(0, 0, btOK->Width(), btOK->Height());
    Button->SetCaption(Caption);
    Button->SetAutoSize(true);
    return Button;
}

}  // namespace kovalix
