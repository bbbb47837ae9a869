#pragma once

#include <string>
#include <string_view>

#include "base/exception.h"
#include "ui/canvas.h"

// Draws the program's own SVG pictures (embedded in every target) into rectangles of a canvas, sharp at
// any display scale and optionally greyed. User-interface thread only; stateless between calls.
namespace kovalix {

// A picture name the program does not carry.
class EResourceNotFound : public Exception {
public:
    using Exception::Exception;
};

// The SVG text of the named picture ("SERVICE", "ABOUT", "WELCOME", "PASSWORD", ...); throws
// EResourceNotFound for any other name.
std::string_view SvgResource(std::string_view Name);

class TSVGRenderer {
public:
    // The picture over a paint box's whole client area. A paint box's canvas is in device pixels, so
    // its size in pixels is the rectangle and the scale is 1.
    void DrawOnControl(ui::TCanvas& Canvas, ui::TSize ClientSizePx, std::string_view ResourceName, bool Grayed,
                       ui::THorzAlign HorzAlign, ui::TVertAlign VertAlign) const;
    // The picture, keeping its proportions and placed by the alignments, rendered into a transparent
    // bitmap of Rect's size times Scale (rounded) and blended onto the canvas into Rect: with Rect in
    // logical units and Scale the display's factor the picture stays sharp. An empty rectangle draws
    // nothing. Throws EResourceNotFound, and ui::ESvgError for a picture that does not parse.
    void DrawResource(ui::TCanvas& Canvas, std::string_view ResourceName, ui::TRectF Rect, float Scale, bool Grayed,
                      ui::THorzAlign HorzAlign, ui::TVertAlign VertAlign) const;
    // The bitmap step on its own (also for image lists): empty for an empty size.
    ui::TBitmap32 RenderResource(std::string_view ResourceName, ui::TSize SizePx, bool Grayed,
                                 ui::THorzAlign HorzAlign = ui::THorzAlign::Centre,
                                 ui::TVertAlign VertAlign = ui::TVertAlign::Centre) const;
};

// Turns a premultiplied bitmap to grey in place, keeping its alpha.
void GrayBitmap(ui::TBitmap32& Bitmap);

// The one instance the windows use.
const TSVGRenderer& SVGRenderer();

}  // namespace kovalix
