#pragma once

#include <memory>
#include <string>
#include <vector>

#include "ui/action.h"
#include "ui/canvas.h"
#include "ui/window.h"

// A tool bar drawn by the toolkit: a row (or, when it must wrap, rows) of buttons with images from an
// image list, captions below the images or beside them (List), check buttons and radio groups of
// them, separators, and drop-down buttons that open a popup menu. Each button may follow an action
// (caption, hint, image, enabled, checked) and shows its hint as a tooltip. With AutoSize (the
// default) the bar is as high as its rows of buttons.
//
// Events: TToolButton::OnClick when the user clicks it (or Click() is called); with no OnClick the
// button's action runs. OnDropDown before a drop-down button's menu shows (it may fill the menu, or
// show something of its own when there is no menu). Setting Down from code fires nothing. The bar's
// own mouse events (OnMouseDown, OnMouseUp) fire only off the buttons, so a window can be dragged by
// the empty part of its tool bar.
namespace kovalix::ui {

class TImageList;
class TPopupMenu;
class TToolBar;

enum class TToolButtonStyle : unsigned char {
    Button,
    Check,          // stays down when clicked; Grouped ones form a radio group
    DropDown,       // a button with an arrow part that opens the menu
    WholeDropDown,  // the whole button opens the menu
    Separator,      // space
    Divider         // space with a line
};

class TToolButton : public TComponent {
public:
    // Appended to ToolBar's buttons; the bar owns it.
    explicit TToolButton(TToolBar* ToolBar);
    ~TToolButton() override;

    TToolBar* ToolBar() const { return FToolBar; }
    int Index() const;

    const std::string& Caption() const { return FCaption; }
    void SetCaption(const std::string& Value);
    const std::string& Hint() const { return FHint; }
    void SetHint(const std::string& Value) { FHint = Value; }
    int ImageIndex() const { return FImageIndex; }
    void SetImageIndex(int Value);
    TToolButtonStyle Style() const { return FStyle; }
    void SetStyle(TToolButtonStyle Value);
    bool Enabled() const { return FEnabled; }
    void SetEnabled(bool Value);
    bool Visible() const { return FVisible; }
    void SetVisible(bool Value);
    // Pressed look; a grouped check button going down releases the others of its group.
    bool Down() const { return FDown; }
    void SetDown(bool Value);
    bool Grouped() const { return FGrouped; }
    void SetGrouped(bool Value) { FGrouped = Value; }
    // A grouped check button may be clicked up again, leaving none of its group down.
    bool AllowAllUp() const { return FAllowAllUp; }
    void SetAllowAllUp(bool Value) { FAllowAllUp = Value; }

    TPopupMenu* DropdownMenu() const { return FDropdownMenu.Get(); }
    void SetDropdownMenu(TPopupMenu* Value);
    TAction* Action() const { return FLink.Action(); }
    void SetAction(TAction* Value) { FLink.SetAction(Value); }

    // Where the button is, in the bar's client pixels; empty while hidden or before layout.
    TRect BoundsPx() const;

    // What a click does: a check button changes Down (unless an action does that), then OnClick or
    // the action. Nothing for a disabled button or a separator.
    void Click();

    TNotify OnClick;
    TNotify OnDropDown;

private:
    friend class TToolBar;
    void ActionChanged(TAction& A, TActionChanges What);
    void Changed(bool Relayout);
    bool IsSpacer() const { return FStyle == TToolButtonStyle::Separator || FStyle == TToolButtonStyle::Divider; }

    TToolBar* FToolBar;
    std::string FCaption;
    std::string FHint;
    int FImageIndex = -1;
    TToolButtonStyle FStyle = TToolButtonStyle::Button;
    bool FEnabled = true;
    bool FVisible = true;
    bool FDown = false;
    bool FGrouped = false;
    bool FAllowAllUp = false;
    TWeakRef<TPopupMenu> FDropdownMenu;
    TActionLink FLink;
};

class TToolBar : public TControl {
public:
    // Aligned to the top of its parent and auto-sized, as tool bars usually are.
    explicit TToolBar(TWindow* Parent);
    ~TToolBar() override;

    int ButtonCount() const { return static_cast<int>(FButtons.size()); }
    TToolButton* Buttons(int Index) const;

    TImageList* Images() const { return FImages.Get(); }
    void SetImages(TImageList* Value);
    bool ShowCaptions() const { return FShowCaptions; }
    void SetShowCaptions(bool Value);
    // Captions beside the images instead of below them; each button as wide as its content.
    bool List() const { return FList; }
    void SetList(bool Value);
    // Buttons that do not fit the width go to a new row (when the width is given by alignment).
    bool Wrapable() const { return FWrapable; }
    void SetWrapable(bool Value);
    // Smallest button size at 96 dpi; 0 = from the images and captions.
    int ButtonWidthDip() const { return FButtonWidthDip; }
    int ButtonHeightDip() const { return FButtonHeightDip; }
    void SetButtonSizeDip(int Width, int Height);

    // The button under a client point (pixels), separators included; nullptr when none.
    TToolButton* ButtonAtPos(TPoint PosPx);
    // Opens a drop-down button's menu (or runs its OnDropDown) as a click on its arrow does. The menu
    // drops below the button; its PopupComponent is the bar (a window, so the form owns the menu).
    void DropDown(TToolButton* Button);

    TSize PreferredSizeDip() override;

protected:
    TCreateArgs CreateArgs() override;
    void InitializeHandle() override;
    void HandleDestroying() override;
    LRESULT WndProc(UINT Msg, WPARAM W, LPARAM L) override;
    void Paint(HDC Dc, const RECT& Update) override;
    bool EraseBackground() override { return false; }
    void Resized() override;
    void FontMetricsChanged() override { ButtonsChanged(true); }

private:
    friend class TToolButton;
    struct TMetrics {
        TSize ImagePx;
        int ArrowPx;       // the arrow part of a drop-down button
        int WholeArrowPx;  // the arrow inside a whole drop-down button
        int SpacerPx;
    };
    TMetrics Metrics();
    TSize ButtonSizePx(const std::string& Caption, const TMetrics& M, int UniformWidth);
    TSize CaptionSizePx(const std::string& Caption);
    // Places the buttons in rows no wider than WidthPx (0 = one row); returns the size they take.
    TSize LayoutButtons(int WidthPx, std::vector<TRect>* Places);
    void EnsureLayout();
    void ButtonsChanged(bool Relayout);
    void AddButton(TToolButton* B);
    void RemoveButton(TToolButton* B);
    int ButtonIndexAt(TPoint PosPx);
    bool OnArrowPart(int Index, TPoint PosPx);
    void SetHot(int Index);
    void UpdateTools();
    void RemoveTools();
    void DrawButton(TCanvas& C, int Index, const TMetrics& M, TColorA Back);

    std::vector<TToolButton*> FButtons;
    std::vector<TRect> FPlaces;  // per button, client pixels
    bool FLayoutValid = false;
    TWeakRef<TImageList> FImages;
    bool FShowCaptions = false;
    bool FList = false;
    bool FWrapable = true;
    int FButtonWidthDip = 0;
    int FButtonHeightDip = 0;
    int FHot = -1;
    int FPressed = -1;  // the button the left button went down on
    bool FPressedInside = false;
    int FDropped = -1;          // the button whose menu is open
    HWND FTipWindow = nullptr;  // where our tools were added
    int FToolCount = 0;
    std::wstring FTipText;  // the text handed to the tooltip last
    TBitmap32 FBitmap;
    TBitmap32 FMeasureBitmap;
    std::unique_ptr<TCanvas> FMeasure;
    bool FDestroying = false;
};

}  // namespace kovalix::ui
