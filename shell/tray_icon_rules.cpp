#include "shell/tray_icon_rules.h"

#include <algorithm>

#include "core/os_util.h"

namespace kovalix {

namespace {

bool SamePixels(const ui::TBitmap32& A, const ui::TBitmap32& B) {
    if (A.Size() != B.Size()) return false;
    if (A.IsEmpty()) return true;
    return std::equal(A.Bits(), A.Bits() + static_cast<size_t>(A.Width()) * static_cast<size_t>(A.Height()), B.Bits());
}

}  // namespace

TCustomTrayIcon::TCustomTrayIcon(ui::TComponent* Owner) : ui::TComponent(Owner) {
    const TIconSize Size = OSUtilInstance().GetSmallIconSize();
    FIconSize = {Size.Width, Size.Height};
}

void TCustomTrayIcon::SetIcon(const ui::TBitmap32& Image) {
    // The tray graph of an idle line redraws the same picture every second: no new icon and no
    // shell call for it.
    if (SamePixels(Image, FIcon)) return;
    FIcon = Image;
    IconChanged();
}

void TCustomTrayIcon::SetVisible(bool Value) {
    if (Value == FVisible) return;
    FVisible = Value;
    VisibleChanged();
}

}  // namespace kovalix
