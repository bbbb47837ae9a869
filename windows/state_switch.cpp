#include "windows/state_switch.h"

#include <windowsx.h>

#include "ui/owner_draw.h"

namespace kovalix {

void TStateSwitchActionLink::Changed(ui::TAction& Action, ui::TActionChanges What) {
    ui::TActionLink::Changed(Action, What);
    if (What & ui::acChecked) FClient.SetItemIndex(Action.Checked() ? 1 : 0);
}

TStateSwitch::TStateSwitch(ui::TWindow* Parent) : ui::TPaintBox(Parent) {
    SetBoundsDip(0, 0, 200, 24);
    OnPaint = [this](TObject*, ui::TCanvas& Canvas, ui::TSize SizePx) { PaintSwitch(Canvas, SizePx); };
}

void TStateSwitch::SetItems(const std::vector<std::string>& Value) {
    FItems = Value;
    Invalidate();
}

void TStateSwitch::SetItemIndex(int Value) {
    if (Value == FItemIndex) return;
    if (Value < 0 || Value >= static_cast<int>(FItems.size())) throw ERangeError("Invalid item index");
    FItemIndex = Value;
    Invalidate();
}

void TStateSwitch::PressAt(ui::TPoint PointPx) {
    const int Hit = StateSwitchHit(FSegmentRects, PointPx, FItemIndex);
    if (Hit < 0) return;
    FItemIndex = Hit;
    if (OnClick) OnClick(this);
    Invalidate();
}

LRESULT TStateSwitch::WndProc(UINT Msg, WPARAM W, LPARAM L) {
    const LRESULT Result = ui::TPaintBox::WndProc(Msg, W, L);
    if (Msg == WM_LBUTTONDOWN) PressAt({GET_X_LPARAM(L), GET_Y_LPARAM(L)});
    return Result;
}

void TStateSwitch::PaintSwitch(ui::TCanvas& Canvas, ui::TSize SizePx) {
    TStateSwitchColors Colors;
    Colors.Border = ui::ResolveColor(BorderColor, ui::SystemColor(COLOR_WINDOWTEXT));
    Colors.Face = ui::ResolveColor(Color(), ui::SystemColor(COLOR_BTNFACE));
    Colors.Text = ui::ResolveColor(Font().Color, ui::SystemColor(COLOR_BTNTEXT));
    Colors.Highlight = ui::SystemColor(COLOR_HIGHLIGHT);
    Colors.HighlightText = ui::SystemColor(COLOR_HIGHLIGHTTEXT);
    const ui::TFont Font = ui::CanvasFont(EffectiveFont(), Dpi());
    FSegmentRects = FView.Paint(Canvas, SizePx, FItems, FItemIndex, BorderWidth, Colors, Font).Segments;
}

}  // namespace kovalix
