#include "windows/state_switch_rules.h"

namespace kovalix {

TStateSwitchLayout LayoutStateSwitch(ui::TSize ClientPx, int BorderWidth, int Count) {
    TStateSwitchLayout Layout;
    Layout.Frame = {1, 1, ClientPx.Width, ClientPx.Height};
    if (Count <= 0) return Layout;
    const ui::TRect Inner{1 + BorderWidth, 1 + BorderWidth, ClientPx.Width - BorderWidth,
                          ClientPx.Height - BorderWidth};
    const int Width = Inner.Width() / Count;
    if (Width < 1) return Layout;
    for (int I = 0; I < Count; ++I) {
        const int Left = Inner.Left + Width * I;
        Layout.Segments.push_back({Left, Inner.Top, I == Count - 1 ? Inner.Right : Left + Width, Inner.Bottom});
    }
    return Layout;
}

int StateSwitchHit(const std::vector<ui::TRect>& Segments, ui::TPoint Point, int Selected) {
    for (int I = 0; I < static_cast<int>(Segments.size()); ++I)
        if (I != Selected && Segments[I].Contains(Point)) return I;
    return -1;
}

}  // namespace kovalix
