#include "shell/tray_icon.h"

#include "core/os_util.h"

namespace kovalix {

TCustomTrayIcon::TCustomTrayIcon(ui::TComponent* Owner) : ui::TComponent(Owner) {
    const TIconSize Size = OSUtilInstance().GetSmallIconSize();
    FIconSize = {Size.Width, Size.Height};
}

void TCustomTrayIcon::SetIcon(const ui::TBitmap32& Image) {
    FIcon = Image;
    IconChanged();
}

void TCustomTrayIcon::SetVisible(bool Value) {
    if (Value == FVisible) return;
    FVisible = Value;
    VisibleChanged();
}

}  // namespace kovalix
