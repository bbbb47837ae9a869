/*
 * Lays out a tool bar's buttons in rows, paints them into an off-screen bitmap, and turns mouse
 * input into clicks, drop-down menus and tooltips. Each button is a component owned by the bar: it
 * joins the bar's FButtons when constructed and leaves it when destroyed. Its setters call
 * ButtonsChanged, which either only repaints or, when sizes may move, also marks the layout stale,
 * re-sizes the bar and re-registers the tooltip tools. EnsureLayout computes FPlaces lazily, one
 * rectangle per entry of FButtons at the same index, and hit-testing, tooltips and painting all
 * read it by that index. A press captures the mouse and a release over the same button clicks it.
 */
#include "ui/tool_bar.h"

#include <windowsx.h>

#include <algorithm>
#include <cmath>

#include "base/exception.h"
#include "base/main_queue.h"
#include "base/utf.h"
#include "ui/bitmap_windows.h"
#include "ui/form.h"
#include "ui/image_list.h"
#include "ui/menus.h"
#include "ui/owner_draw.h"

namespace kovalix::ui {

namespace {

// Device pixels to DIPs, rounded up so the bar never comes out a pixel short; with DefaultDpi 96
// and Dpi 144, 25 px gives (2400 + 143) / 144 = 17, where plain division would give 16.
int CeilUnscale(int Px, int Dpi) { return (Px * DefaultDpi + Dpi - 1) / Dpi; }

}  // namespace

// ---- TToolButton --------------------------------------------------------------------------------

TToolButton::TToolButton(TToolBar* ToolBar) : TComponent(ToolBar), FToolBar(ToolBar) {
    // The bar is required because the destructor and every setter reach it through FToolBar
    // without a check.
    if (!ToolBar) throw Exception("A tool button needs a tool bar");
    // The link hands the action's changes to ActionChanged; the lambda holds this, so it must not
    // outlive the button.
    FLink.OnChange = [this](TAction& A, TActionChanges What) { ActionChanged(A, What); };
    ToolBar->AddButton(this);
}

// Relies on the bar still being alive: the bar's destructor frees its buttons while FButtons still
// exists.
TToolButton::~TToolButton() { FToolBar->RemoveButton(this); }

// Linear search; -1 when the button is not in the list.
int TToolButton::Index() const {
    const auto& List = FToolBar->FButtons;
    const auto It = std::find(List.begin(), List.end(), this);
    return It == List.end() ? -1 : static_cast<int>(It - List.begin());
}

// Relayout is true only when the change can move or resize buttons; otherwise the bar is only
// invalidated.
void TToolButton::Changed(bool Relayout) { FToolBar->ButtonsChanged(Relayout); }

void TToolButton::SetCaption(const std::string& Value) {
    if (FCaption == Value) return;
    FCaption = Value;
    // A caption changes a button's size only when captions are shown.
    Changed(FToolBar->FShowCaptions);
}

void TToolButton::SetImageIndex(int Value) {
    if (FImageIndex == Value) return;
    FImageIndex = Value;
    // No relayout: the image size comes from the bar's image list, not from the button.
    Changed(false);
}

void TToolButton::SetStyle(TToolButtonStyle Value) {
    if (FStyle == Value) return;
    FStyle = Value;
    Changed(true);
}

void TToolButton::SetEnabled(bool Value) {
    if (FEnabled == Value) return;
    FEnabled = Value;
    Changed(false);
}

void TToolButton::SetVisible(bool Value) {
    if (FVisible == Value) return;
    FVisible = Value;
    Changed(true);
}

void TToolButton::SetDown(bool Value) {
    if (FDown == Value) return;
    FDown = Value;
    // Radio behaviour for grouped check buttons. Given A, B (grouped checks), a divider, then D
    // (grouped check), pressing B clears A but not D, because the divider ends the walk.
    if (Value && FGrouped && FStyle == TToolButtonStyle::Check) {
        // The group: the grouped check buttons next to this one, up to anything else.
        const auto& List = FToolBar->FButtons;
        const int Me = Index();
        const auto InGroup = [](const TToolButton* B) { return B->FGrouped && B->FStyle == TToolButtonStyle::Check; };
        // Neighbours are cleared through FDown directly, so only the single Changed call below
        // repaints, once for the whole group.
        for (int I = Me - 1; I >= 0 && InGroup(List[static_cast<size_t>(I)]); --I)
            List[static_cast<size_t>(I)]->FDown = false;
        for (int I = Me + 1; I < static_cast<int>(List.size()) && InGroup(List[static_cast<size_t>(I)]); ++I)
            List[static_cast<size_t>(I)]->FDown = false;
    }
    Changed(false);
}

// A weak reference, so a menu freed elsewhere reads as null instead of dangling.
void TToolButton::SetDropdownMenu(TPopupMenu* Value) { FDropdownMenu = TWeakRef<TPopupMenu>(Value); }

// Hidden buttons have empty bounds. The index check guards against a button that is no longer
// listed.
TRect TToolButton::BoundsPx() const {
    if (!FVisible) return {};
    FToolBar->EnsureLayout();
    const int I = Index();
    return I >= 0 && I < static_cast<int>(FToolBar->FPlaces.size()) ? FToolBar->FPlaces[static_cast<size_t>(I)]
                                                                    : TRect{};
}

// Disabled buttons and spacers ignore clicks. A check button with no action toggles itself:
// ungrouped it flips; grouped it goes down when up, and goes up only when FAllowAllUp is set. With
// an action, FDown follows the action through ActionChanged.
void TToolButton::Click() {
    if (!FEnabled || IsSpacer()) return;
    if (FStyle == TToolButtonStyle::Check && !Action()) {
        if (!FGrouped)
            SetDown(!FDown);
        else if (!FDown)
            SetDown(true);
        else if (FAllowAllUp)
            SetDown(false);
    }
    // OnClick takes precedence over the action. The handler is copied first because running it may
    // free the button and with it OnClick.
    if (OnClick) {
        const TNotify Handler = OnClick;  // may free this button
        Handler(this);
    } else if (Action()) {
        FLink.Execute();
    }
}

// Copies only the fields flagged in What. A relayout is asked for only when a shown caption
// actually changed or visibility flipped.
void TToolButton::ActionChanged(TAction& A, TActionChanges What) {
    bool Relayout = false;
    if (What & acCaption) {
        Relayout |= FCaption != A.Caption() && FToolBar->FShowCaptions;
        FCaption = A.Caption();
    }
    if (What & acHint) FHint = A.Hint();
    if (What & acEnabled) FEnabled = A.Enabled();
    if (What & acChecked) FDown = A.Checked();  // the action keeps its group exclusive itself
    if (What & acVisible) {
        Relayout |= FVisible != A.Visible();
        FVisible = A.Visible();
    }
    if (What & acImageIndex) FImageIndex = A.ImageIndex();
    Changed(Relayout);
}

// ---- TToolBar -----------------------------------------------------------------------------------

TToolBar::TToolBar(TWindow* Parent) : TControl(Parent) {
    // Starts as a 150 x 22 DIP bar aligned to the top that sizes itself.
    SetBoundsDip(0, 0, 150, 22);
    SetAlign(TAlign::Top);
    SetAutoSize(true);
}

TToolBar::~TToolBar() {
    // From here on, ButtonsChanged and the relayout in RemoveButton do nothing, so freeing the
    // buttons one by one does no layout work.
    FDestroying = true;
    RemoveTools();
    // Drops the image list's callback, which holds this.
    if (TImageList* L = FImages.Get()) L->RemoveChangeListeners(this);
    DestroyComponents();  // the buttons leave FButtons while it still exists
}

TCreateArgs TToolBar::CreateArgs() {
    TCreateArgs Args;
    Args.Style = WS_CHILD | WS_CLIPSIBLINGS;
    return Args;
}

void TToolBar::InitializeHandle() {
    TControl::InitializeHandle();
    // A new handle may have a new client width, and tooltip tools are registered per handle, so
    // both are redone.
    FLayoutValid = false;
    UpdateTools();
}

// Tools registered against this handle are removed before the handle goes.
void TToolBar::HandleDestroying() { RemoveTools(); }

// Throws on an index outside 0..ButtonCount()-1.
TToolButton* TToolBar::Buttons(int Index) const {
    if (Index < 0 || Index >= ButtonCount())
        throw Exception("Button index out of bounds (" + std::to_string(Index) + ")");
    return FButtons[static_cast<size_t>(Index)];
}

void TToolBar::AddButton(TToolButton* B) {
    FButtons.push_back(B);
    ButtonsChanged(true);
}

void TToolBar::RemoveButton(TToolButton* B) {
    std::erase(FButtons, B);
    // Erasing shifts the indices that follow (old index 2 becomes 1), so hot, pressed and dropped
    // are all reset, and any capture held for a pressed button is released.
    if (FPressed >= 0 && FHandle && GetCapture() == FHandle) ReleaseCapture();
    FHot = FPressed = FDropped = -1;
    if (!FDestroying) ButtonsChanged(true);
}

void TToolBar::SetImages(TImageList* Value) {
    if (FImages.Get() == Value) return;
    if (TImageList* Old = FImages.Get()) Old->RemoveChangeListeners(this);
    FImages = TWeakRef<TImageList>(Value);
    // A change in the image list may change the image size, so every change relayouts.
    if (Value) Value->AddChangeListener(this, [this] { ButtonsChanged(true); });
    ButtonsChanged(true);
}

void TToolBar::SetShowCaptions(bool Value) {
    if (FShowCaptions == Value) return;
    FShowCaptions = Value;
    ButtonsChanged(true);
}

void TToolBar::SetList(bool Value) {
    if (FList == Value) return;
    FList = Value;
    ButtonsChanged(true);
}

void TToolBar::SetWrapable(bool Value) {
    if (FWrapable == Value) return;
    FWrapable = Value;
    ButtonsChanged(true);
}

// Negative sizes are clamped to 0; these values act only as minimums in ButtonSizePx.
void TToolBar::SetButtonSizeDip(int Width, int Height) {
    FButtonWidthDip = std::max(0, Width);
    FButtonHeightDip = std::max(0, Height);
    ButtonsChanged(true);
}

// Does nothing during destruction. A relayout recomputes the size and tooltip rectangles; every
// change repaints.
void TToolBar::ButtonsChanged(bool Relayout) {
    if (FDestroying) return;
    if (Relayout) {
        FLayoutValid = false;
        AdjustSize();
        UpdateTools();
    }
    Invalidate();
}

// ---- layout -------------------------------------------------------------------------------------

TToolBar::TMetrics TToolBar::Metrics() {
    // Image size comes from the list at the current DPI. With no list and no captions, a scaled 16
    // x 16 keeps the bar as tall as one with images. Arrow parts are 13 or 10 scaled pixels wide
    // and spacers 8.
    TMetrics M;
    if (TImageList* L = FImages.Get())
        M.ImagePx = L->SizePx(Dpi());
    else if (!FShowCaptions)
        M.ImagePx = {Scale(16), Scale(16)};  // an empty bar keeps the height of a standard one
    M.ArrowPx = Scale(13);
    M.WholeArrowPx = Scale(10);
    M.SpacerPx = Scale(8);
    return M;
}

TSize TToolBar::CaptionSizePx(const std::string& Caption) {
    // Measures on a private 1 x 1 canvas created on first use. A caption that is empty after
    // stripping accelerators measures 0 x 0.
    const std::string Text = StripAccelerators(Caption);
    if (Text.empty()) return {};
    if (!FMeasure) {
        FMeasureBitmap.SetSize(1, 1);
        FMeasure = CreateCanvas(FMeasureBitmap);
    }
    const TSizeF S = FMeasure->MeasureString(Text, CanvasFont(EffectiveFont(), Dpi()));
    return {static_cast<int>(std::ceil(S.Width)) + 1,
            static_cast<int>(std::ceil(S.Height))};  // + 1: no ellipsis from rounding
}

// The button's size without the arrow part of a drop-down button; UniformWidth (captions below the
// images) widens it to the widest button's.
TSize TToolBar::ButtonSizePx(const std::string& Caption, const TMetrics& M, int UniformWidth) {
    // Worked example in list mode where Scale(n) is n: a 16 x 16 image and 40 x 15 text give
    // content 16 + 4 + 40 = 60 by max(16, 15) = 16. Padding then makes it 72 x 22, and the set
    // button size only enlarges that.
    const TSize Text = FShowCaptions ? CaptionSizePx(Caption) : TSize{};
    TSize Content;
    if (FList) {
        Content.Width = M.ImagePx.Width + (Text.Width > 0 ? (M.ImagePx.Width > 0 ? Scale(4) : 0) + Text.Width : 0);
        Content.Height = std::max(M.ImagePx.Height, Text.Height);
    } else if (FShowCaptions) {
        Content.Width = std::max(M.ImagePx.Width, Text.Width);
        // The text line is at least as tall as "Wg", so buttons with empty or short captions keep
        // the same height under the image.
        Content.Height = M.ImagePx.Height + Scale(2) + std::max(Text.Height, CaptionSizePx("Wg").Height);
    } else {
        Content = M.ImagePx;
    }
    // Horizontal padding is 12 with captions and 7 without; vertical padding is 6.
    TSize S{Content.Width + (FShowCaptions ? Scale(12) : Scale(7)), Content.Height + Scale(6)};
    S.Width = std::max({S.Width, UniformWidth, Scale(FButtonWidthDip)});
    S.Height = std::max(S.Height, Scale(FButtonHeightDip));
    return S;
}

// The first pass finds the widest button (for the uniform width when captions are below images)
// and the row height. The second places buttons left to right in rows of that height. Hidden
// buttons keep an empty rectangle in Places. Returns the extent used.
TSize TToolBar::LayoutButtons(int WidthPx, std::vector<TRect>* Places) {
    const TMetrics M = Metrics();
    int Uniform = 0;
    int RowHeight = 0;
    for (const TToolButton* B : FButtons) {
        if (!B->FVisible || B->IsSpacer()) continue;
        const TSize S = ButtonSizePx(B->FCaption, M, 0);
        if (!FList) Uniform = std::max(Uniform, S.Width);
        RowHeight = std::max(RowHeight, S.Height);
    }
    // With no visible buttons, an empty button's height keeps the bar from collapsing.
    if (RowHeight == 0) RowHeight = ButtonSizePx(std::string(), M, 0).Height;
    if (Places) Places->assign(FButtons.size(), TRect{});
    int X = 0, Y = 0, Right = 0;
    for (size_t I = 0; I < FButtons.size(); ++I) {
        const TToolButton& B = *FButtons[I];
        if (!B.FVisible) continue;
        int W;
        if (B.IsSpacer()) {
            if (X == 0 && Y > 0) continue;  // no separator at the start of a wrapped row
            W = M.SpacerPx;
        } else {
            W = ButtonSizePx(B.FCaption, M, Uniform).Width;
            if (B.FStyle == TToolButtonStyle::DropDown) W += M.ArrowPx;
            if (B.FStyle == TToolButtonStyle::WholeDropDown) W += M.WholeArrowPx;
            // Wraps only when a width is given and the button is not first in its row, so a button
            // wider than the bar takes a row alone. With width 100 and 40-px buttons, the third
            // would end at 120 and moves to the next row at X 0.
            if (WidthPx > 0 && X > 0 && X + W > WidthPx) {
                X = 0;
                Y += RowHeight;
            }
        }
        if (Places) (*Places)[I] = {X, Y, X + W, Y + RowHeight};
        X += W;
        Right = std::max(Right, X);
    }
    // Width is the longest row; height is the number of rows times the row height.
    return {Right, Y + RowHeight};
}

void TToolBar::EnsureLayout() {
    // Also recomputes when the counts differ, since FPlaces is indexed by button.
    if (FLayoutValid && FPlaces.size() == FButtons.size()) return;
    // Without a handle there is no client width, so the layout is a single row.
    const int Width = FWrapable && FHandle ? ClientSizePx().Width : 0;
    LayoutButtons(Width, &FPlaces);
    FLayoutValid = true;
}

TSize TToolBar::PreferredSizeDip() {
    // Only a bar whose width comes from alignment can wrap; one that sizes itself stays one row. The
    // width is the one alignment is about to give (the parent asks before it resizes the bar).
    const bool Across = Align() == TAlign::Top || Align() == TAlign::Bottom;
    const bool Stretched = Across || Align() == TAlign::Client;
    int WrapPx = 0;
    // A top or bottom bar has not yet been resized: its width is derived from the parent's client
    // width less the parent's padding and this bar's border spacing.
    if (FWrapable && Across) {
        const TBorderSpacing& S = BorderSpacing();
        WrapPx = Parent()->ClientSizePx().Width -
                 Scale(Parent()->Padding.Left + Parent()->Padding.Right + S.LeftSpace() + S.RightSpace());
    } else if (FWrapable && Stretched && FHandle) {
        WrapPx = ClientSizePx().Width;
    }
    const TSize Px = LayoutButtons(std::max(0, WrapPx), nullptr);
    const int D = Dpi();
    // A stretched bar keeps its current width; only the height follows the rows.
    return {Stretched ? Width() : CeilUnscale(Px.Width, D), CeilUnscale(Px.Height, D)};
}

void TToolBar::Resized() {
    TControl::Resized();
    // A new width can change the wrapping.
    FLayoutValid = false;
    EnsureLayout();
    int Bottom = 0;
    for (const TRect& R : FPlaces) Bottom = std::max(Bottom, R.Bottom);
    if (AutoSize() && Bottom != ClientSizePx().Height) {
        // A row more or less than the parent foresaw; it may be arranging right now and would ignore
        // a nested request, so ask once the current message is done.
        MainQueue().Queue(this, [this] { AdjustSize(); });
    }
    // Tool rectangles follow the new places.
    UpdateTools();
    Invalidate();
}

// ---- mouse --------------------------------------------------------------------------------------

int TToolBar::ButtonIndexAt(TPoint PosPx) {
    // Hidden buttons are skipped but spacers are returned; callers filter them out.
    EnsureLayout();
    for (size_t I = 0; I < FButtons.size(); ++I)
        if (FButtons[I]->FVisible && FPlaces[I].Contains(PosPx)) return static_cast<int>(I);
    return -1;
}

TToolButton* TToolBar::ButtonAtPos(TPoint PosPx) {
    const int I = ButtonIndexAt(PosPx);
    return I >= 0 ? FButtons[static_cast<size_t>(I)] : nullptr;
}

// Only DropDown buttons have a separate arrow part: the rightmost ArrowPx pixels of the button.
bool TToolBar::OnArrowPart(int Index, TPoint PosPx) {
    const TToolButton& B = *FButtons[static_cast<size_t>(Index)];
    return B.FStyle == TToolButtonStyle::DropDown &&
           PosPx.X >= FPlaces[static_cast<size_t>(Index)].Right - Metrics().ArrowPx;
}

void TToolBar::SetHot(int Index) {
    if (FHot == Index) return;
    FHot = Index;
    Invalidate();
}

void TToolBar::DropDown(TToolButton* Button) {
    // Ignores buttons of another bar and disabled buttons or bars.
    if (!Button || Button->FToolBar != this || !Button->FEnabled || !Enabled()) return;
    // OnDropDown and the menu's modal loop may free the bar or the button; the weak references
    // detect that before anything is touched afterwards.
    TWeakRef<TToolBar> Self(this);
    TWeakRef<TToolButton> Btn(Button);
    FDropped = Button->Index();
    // An immediate repaint, so the button shows pressed before the menu's loop takes over.
    Repaint();
    if (Button->OnDropDown) {
        const TNotify Handler = Button->OnDropDown;
        Handler(Button);
    }
    if (Self && Btn && FHandle) {
        if (TPopupMenu* Menu = Button->DropdownMenu()) {
            const TRect R = Button->BoundsPx();
            POINT Corners[2] = {{R.Left, R.Top}, {R.Right, R.Bottom}};
            MapWindowPoints(FHandle, nullptr, Corners, 2);
            const TRect Screen{Corners[0].x, Corners[0].y, Corners[1].x, Corners[1].y};
            Menu->SetPopupComponent(this);                             // a window: the menu is then owned by our form
            Menu->Popup(TPoint{Screen.Left, Screen.Bottom}, &Screen);  // returns when the menu has closed
        }
    }
    // Clears the pressed look only if the bar survived.
    if (Self) {
        FDropped = -1;
        Invalidate();
    }
}

LRESULT TToolBar::WndProc(UINT Msg, WPARAM W, LPARAM L) {
    switch (Msg) {
        case WM_MOUSEMOVE: {
            const TPoint P{GET_X_LPARAM(L), GET_Y_LPARAM(L)};
            const int I = ButtonIndexAt(P);
            // While a button is pressed it is drawn pressed only while the pointer is over it;
            // otherwise the move updates hot tracking for enabled, non-spacer buttons.
            if (FPressed >= 0) {
                const bool Inside = I == FPressed;
                if (Inside != FPressedInside) {
                    FPressedInside = Inside;
                    Invalidate();
                }
            } else {
                const bool Hot = I >= 0 && !FButtons[static_cast<size_t>(I)]->IsSpacer() &&
                                 FButtons[static_cast<size_t>(I)]->FEnabled && Enabled();
                SetHot(Hot ? I : -1);
            }
            break;
        }
        case WM_MOUSELEAVE:
            SetHot(-1);
            break;
        case WM_LBUTTONDOWN:
        case WM_LBUTTONDBLCLK: {
            const TPoint P{GET_X_LPARAM(L), GET_Y_LPARAM(L)};
            const int I = ButtonIndexAt(P);
            if (I < 0 || FButtons[static_cast<size_t>(I)]->IsSpacer()) break;  // the bar's own mouse events
            TToolButton* B = FButtons[static_cast<size_t>(I)];
            // A disabled button swallows the press.
            if (!B->FEnabled || !Enabled()) return 0;
            // Drop-down parts open on the press, not on the release.
            if (B->FStyle == TToolButtonStyle::WholeDropDown || OnArrowPart(I, P)) {
                DropDown(B);
                return 0;
            }
            FPressed = I;
            FPressedInside = true;
            // The capture delivers the release even when it happens outside the bar.
            SetCapture(FHandle);
            Invalidate();
            return 0;
        }
        case WM_LBUTTONUP:
            if (FPressed >= 0) {
                const int I = FPressed;
                // Clicks only when released over the same button. The index is read before Click,
                // and the handler returns at once because Click may free the bar.
                const bool Inside = ButtonIndexAt({GET_X_LPARAM(L), GET_Y_LPARAM(L)}) == I;
                FPressed = -1;
                if (GetCapture() == FHandle) ReleaseCapture();
                Invalidate();
                if (Inside) FButtons[static_cast<size_t>(I)]->Click();  // may free the bar
                return 0;
            }
            break;
        case WM_CAPTURECHANGED:
            // L is the window gaining the capture; losing it to any other window cancels the press
            // without a click.
            if (FPressed >= 0 && reinterpret_cast<HWND>(L) != FHandle) {
                FPressed = -1;
                Invalidate();
            }
            break;
        case WM_NOTIFY: {
            auto* Header = reinterpret_cast<NMHDR*>(L);
            if (Header->code == TTN_GETDISPINFOW && Header->hwndFrom == FTipWindow) {
                auto* Info = reinterpret_cast<NMTTDISPINFOW*>(L);
                // Tool ids are button index + 1, as UpdateTools assigns them.
                const int I = static_cast<int>(Header->idFrom) - 1;
                std::string Text;
                if (I >= 0 && I < ButtonCount()) {
                    const TToolButton& B = *FButtons[static_cast<size_t>(I)];
                    // The hint comes first; otherwise the caption, but only when captions are
                    // hidden, since a visible caption needs no tip.
                    Text = !B.FHint.empty() ? B.FHint : !FShowCaptions ? StripAccelerators(B.FCaption) : std::string();
                }
                // Kept in a member so the text the tooltip points to outlives this call.
                FTipText = Utf8ToWide(Text);
                Info->lpszText = FTipText.data();
                Info->szText[0] = L'\0';
                Info->hinst = nullptr;
                return 0;
            }
            break;
        }
        default:
            break;
    }
    return TControl::WndProc(Msg, W, L);
}

// ---- tooltips -----------------------------------------------------------------------------------

void TToolBar::RemoveTools() {
    // Deletes every id from 1 to FToolCount, and only while the tooltip window and our handle both
    // still exist.
    if (FTipWindow && IsWindow(FTipWindow) && FHandle) {
        for (int Id = 1; Id <= FToolCount; ++Id) {
            TTTOOLINFOW Info{};
            Info.cbSize = sizeof(Info);
            Info.hwnd = FHandle;
            Info.uId = static_cast<UINT_PTR>(Id);
            SendMessageW(FTipWindow, TTM_DELTOOLW, 0, reinterpret_cast<LPARAM>(&Info));
        }
    }
    FToolCount = 0;
    FTipWindow = nullptr;
}

// One tool per button, its rectangle the button's, its text asked for when it shows.
void TToolBar::UpdateTools() {
    RemoveTools();
    // Nothing is registered without a handle, with hints off, during destruction, or when the form
    // has no tooltip window.
    if (!FHandle || !ShowHint || FDestroying) return;
    TForm* Form = ParentForm();
    HWND Tip = Form ? Form->TooltipWindow() : nullptr;
    if (!Tip) return;
    EnsureLayout();
    FTipWindow = Tip;
    FToolCount = ButtonCount();
    for (int I = 0; I < FToolCount; ++I) {
        const TToolButton& B = *FButtons[static_cast<size_t>(I)];
        const TRect& R = FPlaces[static_cast<size_t>(I)];
        if (!B.FVisible || B.IsSpacer() || R.IsEmpty()) continue;
        TTTOOLINFOW Info{};
        Info.cbSize = sizeof(Info);
        // TTF_SUBCLASS lets the tooltip watch our mouse messages itself. LPSTR_TEXTCALLBACKW makes
        // it ask for the text through TTN_GETDISPINFOW when it shows.
        Info.uFlags = TTF_SUBCLASS;
        Info.hwnd = FHandle;
        Info.uId = static_cast<UINT_PTR>(I + 1);
        Info.rect = {R.Left, R.Top, R.Right, R.Bottom};
        Info.lpszText = LPSTR_TEXTCALLBACKW;
        SendMessageW(Tip, TTM_ADDTOOLW, 0, reinterpret_cast<LPARAM>(&Info));
    }
}

// ---- painting -----------------------------------------------------------------------------------

void TToolBar::DrawButton(TCanvas& C, int Index, const TMetrics& M, TColorA Back) {
    const TToolButton& B = *FButtons[static_cast<size_t>(Index)];
    const TRect R = FPlaces[static_cast<size_t>(Index)];
    if (R.IsEmpty()) return;
    if (B.IsSpacer()) {
        if (B.FStyle == TToolButtonStyle::Divider || B.FStyle == TToolButtonStyle::Separator) {
            // The half pixel puts a one-pixel line on pixel centres so it stays crisp; other
            // spacer styles draw nothing.
            const float X = static_cast<float>(R.Left + R.Width() / 2) + 0.5f;
            C.Line({X, float(R.Top + Scale(3))}, {X, float(R.Bottom - Scale(3))},
                   TPen::Solid(SysCanvasColor(COLOR_BTNSHADOW)));
        }
        return;
    }
    const bool IsEnabled = B.FEnabled && Enabled();
    const bool Hot = IsEnabled && Index == FHot;
    const bool Pressed = (Index == FPressed && FPressedInside) || Index == FDropped;
    const TColorA Highlight = SysCanvasColor(COLOR_HIGHLIGHT);
    if ((IsEnabled && (Hot || Pressed)) || B.FDown) {
        // Highlight strength: pressed 96, down and hot 80, down 56, hot 36. A down button stays
        // shaded even when disabled, with a fainter frame (90 instead of 170).
        const std::uint8_t Amount = Pressed ? 96 : B.FDown ? (Hot ? 80 : 56) : 36;
        const TBrush Fill = TBrush::Solid(MixColors(Back, Highlight, Amount));
        const TPen Frame = TPen::Solid(MixColors(Back, Highlight, IsEnabled ? 170 : 90));
        // Inset by half a pixel so the one-pixel frame falls inside R.
        const TRectF F{R.Left + 0.5f, R.Top + 0.5f, R.Right - 0.5f, R.Bottom - 0.5f};
        C.Rectangle(F, &Fill, &Frame);
        if (B.FStyle == TToolButtonStyle::DropDown) {
            const float X = static_cast<float>(R.Right - M.ArrowPx) + 0.5f;
            C.Line({X, F.Top}, {X, F.Bottom}, Frame);
        }
    }
    const TColorA Text = IsEnabled ? CanvasColor(ResolveColor(EffectiveFont().Color, SystemColor(COLOR_BTNTEXT)))
                                   : SysCanvasColor(COLOR_GRAYTEXT);
    // The arrow: in its own part, or at the right of a whole drop-down button.
    TRect Face = R;
    TRect Arrow{};
    if (B.FStyle == TToolButtonStyle::DropDown) {
        Arrow = {R.Right - M.ArrowPx, R.Top, R.Right, R.Bottom};
        Face.Right = Arrow.Left;
    } else if (B.FStyle == TToolButtonStyle::WholeDropDown) {
        // The whole-drop-down arrow sits two scaled pixels in from the right edge.
        Arrow = {R.Right - M.WholeArrowPx - Scale(2), R.Top, R.Right - Scale(2), R.Bottom};
        Face.Right = R.Right - M.WholeArrowPx;
    }
    if (!Arrow.IsEmpty()) {
        const float Cx = (Arrow.Left + Arrow.Right) / 2.0f, Cy = (Arrow.Top + Arrow.Bottom) / 2.0f;
        const float H = static_cast<float>(Scale(3));
        // A downward triangle 2H wide and H tall centred in the arrow part; with Scale(3) = 3 it
        // is 6 x 3.
        const TPointF Tri[3] = {{Cx - H, Cy - H / 2}, {Cx + H, Cy - H / 2}, {Cx, Cy + H / 2}};
        const TBrush Fill = TBrush::Solid(Text);
        C.Polygon(Tri, 3, &Fill, nullptr);
    }
    if (!FShowCaptions || B.FCaption.empty()) return;
    const std::string Caption = StripAccelerators(B.FCaption);
    const TFont Font = CanvasFont(EffectiveFont(), Dpi());
    TTextFormat Format;
    Format.Vert = TVertAlign::Centre;
    Format.EndEllipsis = true;
    TRectF Box;
    if (FList) {
        // The caption box matches where Paint puts the image: in list mode after a 6-px margin,
        // the image and a 4-px gap; otherwise under the image, below a 3-px top margin and a 2-px
        // gap.
        const int Left = Face.Left + Scale(6) + (M.ImagePx.Width > 0 ? M.ImagePx.Width + Scale(4) : 0);
        Box = {float(Left), float(Face.Top), float(Face.Right - Scale(4)), float(Face.Bottom)};
    } else {
        const int Top = Face.Top + Scale(3) + M.ImagePx.Height + Scale(2);
        Box = {float(Face.Left + Scale(2)), float(Top), float(Face.Right - Scale(2)), float(Face.Bottom - Scale(3))};
        Format.Horz = THorzAlign::Centre;
    }
    C.DrawString(Caption, Font, Box, Text, Format);
}

void TToolBar::Paint(HDC Dc, const RECT&) {
    EnsureLayout();
    const TSize Size = ClientSizePx();
    if (Size.Width <= 0 || Size.Height <= 0) return;
    // The bitmap is reused across paints and reallocated only when the client size changes.
    if (FBitmap.Size() != Size) FBitmap.SetSize(Size.Width, Size.Height);
    const TColorA Back = CanvasColor(BrushColor(BackgroundBrush(), SystemColor(COLOR_BTNFACE)));
    const TMetrics M = Metrics();
    {
        const std::unique_ptr<TCanvas> C = CreateCanvas(FBitmap);
        C->Clear(Back);
        for (int I = 0; I < ButtonCount(); ++I)
            if (FButtons[static_cast<size_t>(I)]->FVisible) DrawButton(*C, I, M, Back);
    }
    // Images go straight into the pixels once the canvas is done with them.
    if (TImageList* L = FImages.Get()) {
        for (int I = 0; I < ButtonCount(); ++I) {
            const TToolButton& B = *FButtons[static_cast<size_t>(I)];
            const TRect R = FPlaces[static_cast<size_t>(I)];
            if (!B.FVisible || B.IsSpacer() || R.IsEmpty() || B.FImageIndex < 0) continue;
            int FaceRight = R.Right;
            if (B.FStyle == TToolButtonStyle::DropDown) FaceRight -= M.ArrowPx;
            if (B.FStyle == TToolButtonStyle::WholeDropDown) FaceRight -= M.WholeArrowPx;
            TPoint At;
            if (FList && FShowCaptions) {
                // Same image positions as DrawButton assumes: list mode at the left margin,
                // vertically centred; captions below, centred across the face (excluding any
                // arrow) at the top margin; images only, centred both ways.
                At = {R.Left + Scale(6), R.Top + (R.Height() - M.ImagePx.Height) / 2};
            } else if (FShowCaptions) {
                At = {R.Left + (FaceRight - R.Left - M.ImagePx.Width) / 2, R.Top + Scale(3)};
            } else {
                At = {R.Left + (FaceRight - R.Left - M.ImagePx.Width) / 2, R.Top + (R.Height() - M.ImagePx.Height) / 2};
            }
            // Disabled buttons or a disabled bar draw the image in its disabled form.
            L->Draw(FBitmap, B.FImageIndex, At, B.FEnabled && Enabled(), Dpi());
        }
    }
    // One blit of the finished bitmap.
    PaintBitmap(Dc, FBitmap, {0, 0});
}

}  // namespace kovalix::ui
