#pragma once

#include "ui/window.h"

// A push button showing a colour swatch (and its caption beside it); pressing it opens the system's
// colour dialog on that colour, with the custom colours every colour dialog shares for the session
// (TColorDialog::CustomColors).
//
// Events (ui/component.h): OnColorChanged whenever ButtonColor changes, by the dialog or by code;
// OnClick when the user presses the button (after the dialog closed).
namespace kovalix::ui {

class TColorButton : public TControl {
public:
    explicit TColorButton(TWindow* Parent);

    // May be a system colour (SysColor): the swatch and the dialog show what it resolves to now.
    TColor ButtonColor() const { return FButtonColor; }
    void SetButtonColor(TColor Value);
    // Shows the colour dialog; true when the user confirmed a colour (which becomes ButtonColor).
    bool Execute();

    TNotify OnColorChanged;

    TSize PreferredSizeDip() override;

protected:
    TCreateArgs CreateArgs() override;
    LRESULT WndProc(UINT Msg, WPARAM W, LPARAM L) override;
    void Paint(HDC Dc, const RECT& Update) override;
    bool EraseBackground() override { return false; }
    void DoClick() override;
    void CaptionChanged() override;

private:
    TColor FButtonColor = 0;  // black
    bool FHot = false;
    bool FPressed = false;  // mouse held inside, or Space held
    bool FSpaceDown = false;
};

}  // namespace kovalix::ui
