#include "windows/state_switch_view.h"

namespace kovalix {

TStateSwitchLayout TStateSwitchView::Paint(ui::TCanvas& Canvas, ui::TSize SizePx, const std::vector<std::string>& Items,
                                           int ItemIndex, int BorderWidth, const TStateSwitchColors& Colors,
                                           const ui::TFont& Font) {
    const TStateSwitchLayout Layout = LayoutStateSwitch(SizePx, BorderWidth, static_cast<int>(Items.size()));
    // The pen is centred on the frame's edges, as a GDI rectangle of that width draws it.
    const ui::TPen Pen = ui::TPen::Solid(ui::TColorA::From(Colors.Border), static_cast<float>(BorderWidth));
    const ui::TRect& F = Layout.Frame;
    Canvas.Rectangle({static_cast<float>(F.Left), static_cast<float>(F.Top), static_cast<float>(F.Right),
                      static_cast<float>(F.Bottom)},
                     nullptr, &Pen);
    ui::TTextFormat Format;
    Format.Horz = ui::THorzAlign::Centre;
    Format.Vert = ui::TVertAlign::Centre;
    for (std::size_t I = 0; I < Layout.Segments.size(); ++I) {
        const ui::TRect& S = Layout.Segments[I];
        const bool Selected = static_cast<int>(I) == ItemIndex;
        const ui::TRectF Box{static_cast<float>(S.Left), static_cast<float>(S.Top), static_cast<float>(S.Right),
                             static_cast<float>(S.Bottom)};
        const ui::TBrush Fill = ui::TBrush::Solid(ui::TColorA::From(Selected ? Colors.Highlight : Colors.Face));
        Canvas.Rectangle(Box, &Fill, nullptr);
        Canvas.DrawString(Items[I], Font, Box, ui::TColorA::From(Selected ? Colors.HighlightText : Colors.Text),
                          Format);
    }
    return Layout;
}

}  // namespace kovalix
