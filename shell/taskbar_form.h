#pragma once

#include <windows.h>

#include <functional>
#include <memory>

#include "shell/taskbar_form_rules.h"
#include "shell/taskbar_form_view.h"
#include "ui/form.h"

namespace kovalix {

namespace ui {
class TTimer;
}

// The taskbar meter: the current rates and a small graph of the last hour, composed off screen and
// shown as a per-pixel-alpha child of the taskbar (another program's window; on systems before
// Windows 10 painted with its background instead). The user sizes it by its grip; a click runs the
// tray click action, a right click opens the tray menu, resting the pointer opens the hover popup.
// Made, sized and freed by the taskbar meter element; UI thread only.
class TfmTaskbar : public ui::TForm {
public:
    TfmTaskbar(HWND Taskbar, bool Vertical);
    ~TfmTaskbar() override;

    // The graph's settings with its decorations off, then a repaint.
    void ApplySettings();
    // The main loop's second: the graph's data when it shows, the grip's light, a repaint (at the
    // second one, handed over a row short first: see Redraw).
    void Tick();
    // Composes and shows the meter now.
    void Redraw();

    bool Vertical() const { return FVertical; }
    // The side the meter grows to (1 right, 2 left), which puts the grip on the other: the element's
    // effective TaskAnchor.
    void SetAnchor(uint8_t Value) { FAnchor = Value; }
    uint8_t Anchor() const { return FAnchor; }
    bool InGrip() const { return FInGrip; }
    bool GraphVisible() const { return FGraphVisible; }
    const TMeterHover& Hover() const { return FHover; }
    // The picture last handed to the window (before its transparent pixels were made clickable).
    const ui::TBitmap32& Picture() const { return FPicture; }

    // Resized with the window as sender while it changes size, with none when the user ends a drag.
    std::function<void(TObject* Sender)> OnResized;
    // The main form's: the tray click action, the tray menu at a screen point, the hover popup.
    std::function<void()> OnTrayClick;
    std::function<void(ui::TPoint ScreenPx)> OnMenu;
    std::function<void()> OnPopupOpen, OnPopupClose;

    // The pointer's screen position; tests replace it.
    static inline std::function<ui::TPoint()> CursorPos;

    // One hover step (the 250 ms timer's).
    void HoverTick();

protected:
    LRESULT WndProc(UINT Msg, WPARAM W, LPARAM L) override;
    void Paint(HDC Dc, const RECT& Update) override;
    bool EraseBackground() override { return false; }
    void Resized() override;

private:
    ui::TPoint Cursor() const;
    TMeterStyle Style();

    const bool FVertical;
    uint8_t FAnchor = 2;
    bool FPerPixel = false;
    bool FInGrip = false;
    bool FGraphVisible = false;
    int FTicks = 0;  // seen since the window was made, up to the renewal's
    bool FSurfaceRenewed = false;
    bool FRenewing = false;  // the renewal's size bounce is under way: no resize of the meter
    TMeterHover FHover;
    std::unique_ptr<THistogramView> FGraph;
    ui::TBitmap32 FPicture, FLayered;
    ui::TTimer* FHoverTimer = nullptr;
};

}  // namespace kovalix
