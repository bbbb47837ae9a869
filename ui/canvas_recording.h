#pragma once

#include <string>
#include <vector>

#include "ui/canvas.h"

// A canvas that paints nothing and keeps every drawing call, its geometry already mapped to device
// pixels, so code that draws (the SVG renderer, graphs, controls) can be tested on any system.
namespace kovalix::ui {

struct TCanvasOp {
    enum class TKind : unsigned char { Clear, Fill, Stroke, Text, Bitmap } Kind = TKind::Clear;
    TPath Path;          // Fill, Stroke: in device pixels
    TBrush Brush;        // Fill: gradient Start and End in device pixels
    TPen Pen;            // Stroke: Width times the transform's MeanScale, gradient in device pixels
    TColorA Color;       // Clear, Text
    std::string Text;    // Text
    TFont Font;          // Text: SizePx times MeanScale
    TTextFormat Format;  // Text
    TRectF Box;          // Text, Bitmap: bounds of the transformed box
    TSize BitmapSize;    // Bitmap: of the source
    float Opacity = 1;   // Bitmap
    TRect Clip;          // all: the clip in force, device pixels (the whole canvas when none)
    TMatrix Transform;   // all: the transform in force
};

class TRecordingCanvas : public TCanvas {
public:
    // Text metrics that do not depend on fonts: every code point is 0.6 em wide and every line
    // 1.2 em high, lines split at '\n'.
    static constexpr float CharWidthEm = 0.6f;
    static constexpr float LineHeightEm = 1.2f;

    explicit TRecordingCanvas(TSize SizePx) : FSize(SizePx), FClip(TRect::FromSize(SizePx)) {}

    const std::vector<TCanvasOp>& Ops() const { return FOps; }
    void ClearOps() { FOps.clear(); }

    TSize SizePx() const override { return FSize; }
    void SetTransform(const TMatrix& M) override { FTransform = M; }
    TMatrix Transform() const override { return FTransform; }
    void SetClip(TRect R) override { FClip = R.Intersect(TRect::FromSize(FSize)); }
    void ResetClip() override { FClip = TRect::FromSize(FSize); }

    void Clear(TColorA C) override;
    void FillPath(const TPath& P, const TBrush& B) override;
    void StrokePath(const TPath& P, const TPen& Pen) override;
    void DrawString(const std::string& Utf8, const TFont& Font, TRectF Box, TColorA Color,
                    const TTextFormat& Format = {}) override;
    TSizeF MeasureString(const std::string& Utf8, const TFont& Font) override;
    void DrawBitmap(const TBitmap32& Src, TRectF Dest, float Opacity = 1) override;

private:
    TCanvasOp& Add(TCanvasOp::TKind Kind);
    TBrush MapBrush(TBrush B) const;
    TRectF MapBox(TRectF R) const;

    TSize FSize;
    TRect FClip;
    TMatrix FTransform;
    std::vector<TCanvasOp> FOps;
};

}  // namespace kovalix::ui
