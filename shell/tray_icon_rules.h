#pragma once

#include "ui/canvas.h"
#include "ui/component.h"
#include "ui/geometry.h"

namespace kovalix::ui {
class TPopupMenu;
}

// The program's icon in the notification area, platform-neutral half: the image, the popup menu and the
// click events. TTrayIcon (shell/tray_icon.h) shows it through the shell. UI thread only.
//
// Events follow ui/component.h; the sender is the tray icon. A handler may free the icon (its owner
// form closing): nothing touches the object after an event that freed it.
namespace kovalix {

class TCustomTrayIcon : public ui::TComponent {
public:
    // The icon is not shown until SetVisible(true); IconSize is the system's small-icon size now.
    explicit TCustomTrayIcon(ui::TComponent* Owner);

    // The image shown; a copy is kept and the shown icon follows every change (the same pixels
    // again are no change).
    const ui::TBitmap32& Icon() const { return FIcon; }
    void SetIcon(const ui::TBitmap32& Image);
    // The size the icon's bitmaps should be drawn at, in pixels.
    ui::TSize GetIconSize() const { return FIconSize; }

    bool Visible() const { return FVisible; }
    // Setting the current value again does nothing.
    void SetVisible(bool Value);

    // Whether this platform has tray icons at all.
    static bool IsAvailable() { return true; }

    ui::TPopupMenu* PopupMenu = nullptr;  // shown on right click; not owned
    ui::TNotify OnClick, OnPopupOpen, OnPopupClose;

protected:
    virtual void IconChanged() = 0;
    // Called after FVisible changed.
    virtual void VisibleChanged() = 0;

    ui::TBitmap32 FIcon;
    ui::TSize FIconSize;
    bool FVisible = false;
};

}  // namespace kovalix
