#pragma once

#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "base/exception.h"
#include "ui/canvas.h"
#include "ui/geometry.h"
#include "ui/path.h"

// The SVG subset the toolkit's artwork uses: shapes, paths, groups, transforms, solid paints and linear
// gradients, use, presentation attributes and the style attribute. Text, images, nested svg, symbol, clipping,
// masks, filters, markers, dashes and style sheets are not drawn; a paint that names a radial gradient
// or a pattern falls back as a missing one does. A document is parsed once into a flat list of shapes
// and can then be drawn at any scale into any rectangle.
namespace kovalix::ui {

// Malformed XML, path data, transform, number or length; the message names the problem and its line.
class ESvgError : public Exception {
public:
    using Exception::Exception;
};

enum class TSvgAlign : unsigned char { Min, Mid, Max };

// How the viewBox is placed in a destination rectangle (preserveAspectRatio).
struct TSvgAspectRatio {
    bool Stretch = false;  // "none": scale each axis on its own; the fields below are then unused
    TSvgAlign X = TSvgAlign::Mid;
    TSvgAlign Y = TSvgAlign::Mid;
    bool Slice = false;  // cover the rectangle (and spill over it) instead of fitting inside it
    bool operator==(const TSvgAspectRatio&) const = default;
};

struct TSvgPaint {
    enum class TKind : unsigned char { None, Color, CurrentColor, Gradient } Kind = TKind::None;
    TColorA Color;      // Color
    int Gradient = -1;  // Gradient: index into TSvgImage::Gradients()
    bool operator==(const TSvgPaint&) const = default;
};

struct TSvgGradientStop {
    float Offset = 0;           // 0..1, never less than the previous stop's
    TColorA Color;              // alpha includes stop-opacity
    bool CurrentColor = false;  // the colour is the caller's current colour (alpha still multiplies)
    bool operator==(const TSvgGradientStop&) const = default;
};

// A linear gradient with its href chain already resolved.
struct TSvgLinearGradient {
    bool UserSpace = false;  // userSpaceOnUse; otherwise P1 and P2 are fractions of the shape's bounds
    TPointF P1{0, 0};
    TPointF P2{1, 0};
    TMatrix Transform;  // gradientTransform
    std::vector<TSvgGradientStop> Stops;
};

struct TSvgShape {
    TPath Path;         // in the element's own user units
    TMatrix Transform;  // from those units to the root's viewBox units
    TRectF Bounds;      // tight bounds of Path, what objectBoundingBox is relative to
    TSvgPaint Fill;
    TSvgPaint Stroke;
    float FillOpacity = 1;    // fill-opacity times the opacity of the element and its ancestors
    float StrokeOpacity = 1;  // likewise
    TFillRule FillRule = TFillRule::NonZero;
    float StrokeWidth = 1;
    TLineJoin Join = TLineJoin::Miter;
    TLineCap Cap = TLineCap::Flat;
    float MiterLimit = 4;
};

class TSvgImage {
public:
    // Sanity bounds against hostile or broken input.
    static constexpr size_t MaxInputBytes = 4 * 1024 * 1024;
    static constexpr int MaxDepth = 128;
    static constexpr int MaxElements = 100000;

    // Throws ESvgError (std::bad_alloc aside).
    static std::unique_ptr<TSvgImage> Parse(std::string_view Text);
    // nullptr on any failure, with the reason in *Error when given.
    static std::unique_ptr<TSvgImage> TryParse(std::string_view Text, std::string* Error = nullptr) noexcept;

    // The intrinsic size in pixels: the root's width and height, else the viewBox's size; 0 when
    // neither says.
    TSizeF Size() const { return FSize; }
    TRectF ViewBox() const { return FViewBox; }
    const TSvgAspectRatio& AspectRatio() const { return FAspectRatio; }

    // Maps viewBox units into Dest by the document's (or the given) aspect ratio rule.
    TMatrix ViewBoxTransform(TRectF Dest) const { return ViewBoxTransform(Dest, FAspectRatio); }
    TMatrix ViewBoxTransform(TRectF Dest, const TSvgAspectRatio& Fit) const;

    // Draws into Dest, given in the canvas's current coordinates (device pixels when its transform is
    // the identity); the canvas's transform is restored afterwards. Drawing is not clipped to Dest:
    // callers that use slice, or artwork that overflows its viewBox, set a clip first.
    void Render(TCanvas& Canvas, TRectF Dest, TColorA CurrentColor = {}) const {
        Render(Canvas, Dest, FAspectRatio, CurrentColor);
    }
    void Render(TCanvas& Canvas, TRectF Dest, const TSvgAspectRatio& Fit, TColorA CurrentColor = {}) const;
    // A new transparent bitmap of SizePx with the picture drawn over all of it; empty for an empty size.
    TBitmap32 RenderToBitmap(TSize SizePx, TColorA CurrentColor = {}) const {
        return RenderToBitmap(SizePx, FAspectRatio, CurrentColor);
    }
    TBitmap32 RenderToBitmap(TSize SizePx, const TSvgAspectRatio& Fit, TColorA CurrentColor = {}) const;

    // The parsed document, in drawing order.
    const std::vector<TSvgShape>& Shapes() const { return FShapes; }
    const std::vector<TSvgLinearGradient>& Gradients() const { return FGradients; }

private:
    friend class TSvgBuilder;
    TSvgImage() = default;

    TSizeF FSize;
    TRectF FViewBox;
    bool FHasViewBox = false;    // false: user units are pixels, drawn from Dest's top left corner
    bool FDrawsNothing = false;  // a viewBox of zero width or height
    TSvgAspectRatio FAspectRatio;
    std::vector<TSvgShape> FShapes;
    std::vector<TSvgLinearGradient> FGradients;
};

// The grammars on their own, for callers that build paths from SVG snippets. Both throw ESvgError.
TPath ParseSvgPathData(std::string_view Data);
TMatrix ParseSvgTransform(std::string_view Text);
// A plain colour (#rgb, #rrggbb, #rgba, #rrggbbaa, rgb(), rgba(), a CSS name, transparent); false for
// anything else, including none and currentColor.
bool ParseSvgColor(std::string_view Text, TColorA& Color);

}  // namespace kovalix::ui
