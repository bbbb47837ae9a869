/*
 * A window control around the grid model. Mouse messages go through the layout's hit test into the
 * grid, and a repaint follows; table HOUR is read and written through the usage database. The
 * layout and legend boxes that clicks are tested against are the ones the last Paint computed, so
 * hits follow what is on screen. Painting goes into an off-screen bitmap, which is then copied to
 * the window in one step.
 */
#include "windows/hour_display.h"

#include <windowsx.h>

#include <memory>

#include "base/clock.h"
#include "core/db.h"
#include "core/lang.h"
#include "ui/bitmap_windows.h"
#include "ui/dialogs.h"
#include "windows/hour_display_view.h"

namespace kovalix {

THourDisplay::THourDisplay(ui::TWindow* Parent) : ui::TControl(Parent) {
    // Translated once, in place; the hint and the painter read these strings as they stand.
    for (std::string& Day : FGrid.DayNames) Day = Translate(Day);
    for (std::string& Caption : FGrid.Captions) Caption = Translate(Caption);
}

ui::TCreateArgs THourDisplay::CreateArgs() { return {}; }

void THourDisplay::LoadHours() {
    FGrid.Load(UsageDB().GetHourRows());
    Invalidate();
}

void THourDisplay::SaveHours() {
    // An untouched grid writes nothing, so opening and closing the dialog leaves the table as it
    // was.
    if (FGrid.Modified()) UsageDB().SaveHourRows(FGrid.Rows());
}

void THourDisplay::SetColour(int Index, ui::TColor Colour) {
    // Index is a status from 0 to 2; the colour lives in the grid, where the painter reads it.
    FGrid.Colours[static_cast<size_t>(Index)] = Colour;
    Invalidate();
}

void THourDisplay::Resized() {
    ui::TControl::Resized();
    Invalidate();
}

LRESULT THourDisplay::WndProc(UINT Msg, WPARAM W, LPARAM L) {
    // Only meaningful for the mouse messages below; the other messages never read it.
    const ui::TPoint P{GET_X_LPARAM(L), GET_Y_LPARAM(L)};
    switch (Msg) {
        case WM_LBUTTONDOWN:
            if (FGrid.Press(FLayout.HitTest(P))) {
                // Capture keeps mouse moves coming after the pointer leaves the control, so the
                // drag goes on. OnChange fires once per press, not for each cell painted while
                // dragging.
                SetCapture(FHandle);
                if (OnChange) OnChange(this);
                Invalidate();
            }
            break;
        case WM_MOUSEMOVE:
            if (FGrid.Move(FLayout.HitTest(P))) Invalidate();
            break;
        case WM_LBUTTONUP:
            FGrid.Release();
            if (GetCapture() == FHandle) ReleaseCapture();
            Invalidate();
            break;
        case WM_CAPTURECHANGED:
            // The capture taken away (another window, a menu) ends the drag; taken again by us it goes on.
            if (reinterpret_cast<HWND>(L) != FHandle) FGrid.Release();
            break;
        case WM_LBUTTONDBLCLK: {
            // The legend boxes are where the last Paint drew them.
            const int Box = LegendBoxAt(FLegendRects, P);
            if (Box >= 0) {
                ui::TColorDialog Dialog(this);
                Dialog.Color = FGrid.Colours[static_cast<size_t>(Box)];
                if (Dialog.Execute()) SetColour(Box, Dialog.Color);
                return 0;
            }
            // A double-click on a cell is a second click on it.
            if (FGrid.Press(FLayout.HitTest(P))) {
                SetCapture(FHandle);
                if (OnChange) OnChange(this);
                Invalidate();
            }
            break;
        }
        default:
            break;
    }
    return ui::TControl::WndProc(Msg, W, L);
}

void THourDisplay::Paint(HDC Dc, const RECT&) {
    const ui::TSize Size = ClientSizePx();
    if (Size.Width <= 0 || Size.Height <= 0) return;
    FLayout.Client = Size;
    FLayout.LabelWidthPx = Scale(40);
    // The buffer is reallocated only when the size has changed.
    if (FBuffer.Size() != Size) FBuffer.SetSize(Size.Width, Size.Height);
    THourGridLook Look;
    const ui::TControlFont Own = EffectiveFont();
    const ui::TControlFont System = ui::MessageFont();
    Look.Font.Family = Own.Family.empty() ? System.Family : Own.Family;
    // Points to pixels: a 9-point font at 96 dpi is 9 × 96 / 72 = 12 pixels.
    Look.Font.SizePx = static_cast<float>((Own.SizePt > 0 ? Own.SizePt : System.SizePt) * Dpi()) / 72.0f;
    Look.BackColor = ui::ResolveColor(Color() == ui::clDefault ? ui::clBtnFace : Color(), 0xFFFFFF);
    Look.TextColor = ui::SystemColor(COLOR_WINDOWTEXT);
    Look.OutlineColor = ui::SystemColor(COLOR_WINDOWTEXT);
    Look.Dpi = Dpi();
    const std::unique_ptr<ui::TCanvas> Canvas = ui::CreateCanvas(FBuffer);
    // This call also sets FLayout.LegendWidthPx and FLegendRects, which the next clicks are tested
    // against.
    PaintHourGrid(*Canvas, FGrid, FLayout, Look, Now(), FLegendRects);
    ui::PaintBitmap(Dc, FBuffer, {0, 0});
}

}  // namespace kovalix
