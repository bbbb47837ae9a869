#pragma once

#include <cstdint>
#include <memory>

#include "ui/canvas.h"
#include "ui/path.h"

// Anti-aliased scan conversion of paths into a TBitmap32, the same on every system. Curves are
// flattened in device pixels; each pixel's coverage is the exact area of the shape inside it, with
// the fill rule applied to that signed area (so where two edges of opposite sense meet inside one
// pixel, coverage is an approximation, as in every area-coverage rasteriser); covered pixels are
// composited source-over with a solid colour, a linear gradient or a bitmap. Strokes are turned into
// polygons first and filled with NonZero.
namespace kovalix::ui {

// How far a flattened curve may stray from the true one, in device pixels.
inline constexpr float FlattenTolerancePx = 0.2f;

// The area Path covers when stroked with Pen, as closed polygons in Path's units, to be filled with
// NonZero; every polygon winds the same way. Transform is the one the outline will be drawn through:
// curves and round joins are flattened to FlattenTolerancePx after it. A width that is not positive
// and finite, or a singular or non-finite Transform, gives an empty path.
TPath StrokeToPath(const TPath& Path, const TPen& Pen, const TMatrix& Transform = {});

// Draws into a bitmap. Each call maps path units to device pixels with Transform, touches only pixels
// inside Clip (device pixels; intersected with the bitmap), and multiplies every pixel's coverage by
// Opacity (0..1). A singular or non-finite Transform draws nothing, as do non-finite points, which are
// dropped. Keeps its working buffers between calls, so one instance serves many draws; not for use
// by two threads at once.
class TRasterizer {
public:
    TRasterizer();
    ~TRasterizer();
    TRasterizer(const TRasterizer&) = delete;
    TRasterizer& operator=(const TRasterizer&) = delete;

    // Every sub-path is closed for filling; the brush's fill rule decides what is inside.
    void FillPath(TBitmap32& Target, TRect Clip, const TMatrix& Transform, const TPath& Path, const TBrush& Brush,
                  float Opacity = 1);
    // Caps and joins as TPen says; a sub-path of one point with a Line or Close gets a dot under round
    // and square caps. A width that is not positive and finite draws nothing.
    void StrokePath(TBitmap32& Target, TRect Clip, const TMatrix& Transform, const TPath& Path, const TPen& Pen,
                    float Opacity = 1);
    // Src stretched over Dest (path units): bilinear, with the edge pixels repeated outside the source,
    // and an exact copy when the mapping is a shift by whole pixels. Strong reductions average pixels
    // first. Src may be Target.
    void DrawBitmap(TBitmap32& Target, TRect Clip, const TMatrix& Transform, const TBitmap32& Src, TRectF Dest,
                    float Opacity = 1);

private:
    struct TBuffers;
    std::unique_ptr<TBuffers> F;
};

}  // namespace kovalix::ui
