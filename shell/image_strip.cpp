/*
 * Adds Count images to an image list, each cut from one SVG strip whose cells sit side by side;
 * the strip is parsed once, shared by every cell, and rendered again only when the requested cell
 * size changes.
 */
#include "shell/image_strip.h"

#include <memory>
#include <string>

#include "shell/svg_renderer.h"
#include "ui/image_list.h"
#include "ui/svg.h"

namespace kovalix {

void AddSvgStripImages(ui::TImageList& List, std::string_view Resource, int Count) {
    struct TStrip {
        std::unique_ptr<ui::TSvgImage> Image;
        ui::TSize CellPx;
        ui::TBitmap32 Pixels;
    };
    // Shared so every callback sees the same parsed image and cached pixels.
    auto Strip = std::make_shared<TStrip>();
    Strip->Image = ui::TSvgImage::Parse(SvgResource(Resource));
    List.BeginUpdate();
    for (int Index = 0; Index < Count; ++Index)
        List.Add([Strip, Index, Count](ui::TBitmap32& Target) {
            const ui::TSize Cell = Target.Size();
            // With 16x16 cells and Count 4, one 64x16 render serves all four cells until the size
            // changes.
            if (Strip->CellPx != Cell) {
                Strip->Pixels = Strip->Image->RenderToBitmap({Cell.Width * Count, Cell.Height});
                Strip->CellPx = Cell;
            }
            // Shifting left by Index cells puts that cell at the origin: Index 2 at width 16 draws
            // at -32.
            Target.Draw(Strip->Pixels, {-Index * Cell.Width, 0});
        });
    List.EndUpdate();
}

}  // namespace kovalix
