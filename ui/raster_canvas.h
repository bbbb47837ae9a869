#pragma once

#include <memory>
#include <string>

#include "ui/canvas.h"
#include "ui/raster.h"

// The canvas of every system: paths, clearing and bitmaps go through the portable rasteriser; text,
// which needs the system's fonts, goes to a text renderer the platform plugs in.
namespace kovalix::ui {

// Draws text onto the canvas's bitmap. Called by TRasterCanvas on the thread that draws, with the
// transform and clip (device pixels) in force; text that cannot be drawn is left out.
class TTextRenderer {
public:
    virtual ~TTextRenderer() = default;
    virtual void DrawString(const std::string& Utf8, const TFont& Font, TRectF Box, TColorA Color,
                            const TTextFormat& Format, const TMatrix& Transform, TRect Clip) = 0;
    virtual TSizeF MeasureString(const std::string& Utf8, const TFont& Font) = 0;
};

// Draws nothing and measures as TRecordingCanvas does (every code point 0.6 em, every line 1.2 em),
// so layout that depends on text sizes is the same in every test.
class TFixedPitchTextRenderer final : public TTextRenderer {
public:
    void DrawString(const std::string&, const TFont&, TRectF, TColorA, const TTextFormat&, const TMatrix&,
                    TRect) override {}
    TSizeF MeasureString(const std::string& Utf8, const TFont& Font) override;
};

class TRasterCanvas final : public TCanvas {
public:
    // Target must outlive the canvas and keep its size meanwhile. Text may be null: then text is
    // neither drawn nor measured.
    TRasterCanvas(TBitmap32& Target, std::unique_ptr<TTextRenderer> Text);

    TSize SizePx() const override { return FTarget.Size(); }
    void SetTransform(const TMatrix& M) override { FTransform = M; }
    TMatrix Transform() const override { return FTransform; }
    void SetClip(TRect R) override { FClip = R.Intersect(TRect::FromSize(FTarget.Size())); }
    void ResetClip() override { FClip = TRect::FromSize(FTarget.Size()); }

    void Clear(TColorA C) override { FTarget.FillRect(FClip, C); }
    void FillPath(const TPath& P, const TBrush& B) override;
    void StrokePath(const TPath& P, const TPen& Pen) override;
    // Unwrapped text with EndEllipsis is shortened here, with FitWithEllipsis, before the renderer
    // sees it, so every system cuts the same text at the same place.
    void DrawString(const std::string& Utf8, const TFont& Font, TRectF Box, TColorA Color,
                    const TTextFormat& Format = {}) override;
    TSizeF MeasureString(const std::string& Utf8, const TFont& Font) override;
    void DrawBitmap(const TBitmap32& Src, TRectF Dest, float Opacity = 1) override;

private:
    TBitmap32& FTarget;
    TRect FClip;
    TMatrix FTransform;
    std::unique_ptr<TTextRenderer> FText;
    TRasterizer& FRaster;  // the thread's, shared by its canvases
};

}  // namespace kovalix::ui
