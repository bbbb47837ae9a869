/*
 * Records each drawing call as a TCanvasOp instead of painting it, so tests can inspect what was
 * drawn. Each op stores the clip and transform current at the call. Paths, gradient end points,
 * boxes, pen widths and font sizes are mapped to device pixels first, so a test compares final
 * positions. Text is measured from fixed per-character and per-line em metrics.
 */
#include "ui/canvas_recording.h"

#include <algorithm>

#include "base/utf.h"

namespace kovalix::ui {

TCanvasOp& TRecordingCanvas::Add(TCanvasOp::TKind Kind) {
    TCanvasOp& Op = FOps.emplace_back();
    Op.Kind = Kind;
    // The op takes a copy of the clip and transform as they are now, so later SetClip or
    // SetTransform calls do not alter ops already recorded.
    Op.Clip = FClip;
    Op.Transform = FTransform;
    return Op;
}

TBrush TRecordingCanvas::MapBrush(TBrush B) const {
    // Gradient end points are moved into device pixels, the same space as the transformed path.
    B.Start = FTransform.Apply(B.Start);
    B.End = FTransform.Apply(B.End);
    return B;
}

// Under a rotation or skew the box is no longer axis-aligned; its bounds are what a test can check.
TRectF TRecordingCanvas::MapBox(TRectF R) const {
    TPath P;
    P.AddRect(R);
    P.Transform(FTransform);
    return P.Bounds();
}

void TRecordingCanvas::Clear(TColorA C) { Add(TCanvasOp::TKind::Clear).Color = C; }

void TRecordingCanvas::FillPath(const TPath& P, const TBrush& B) {
    TCanvasOp& Op = Add(TCanvasOp::TKind::Fill);
    Op.Path = P;
    Op.Path.Transform(FTransform);
    Op.Brush = MapBrush(B);
}

void TRecordingCanvas::StrokePath(const TPath& P, const TPen& Pen) {
    TCanvasOp& Op = Add(TCanvasOp::TKind::Stroke);
    Op.Path = P;
    Op.Path.Transform(FTransform);
    Op.Pen = Pen;
    // The width is scaled by the transform's mean scale: width 2 under a scale of 1.5 is recorded
    // as 3.
    Op.Pen.Width = Pen.Width * FTransform.MeanScale();
    Op.Pen.Fill = MapBrush(Pen.Fill);
}

void TRecordingCanvas::DrawString(const std::string& Utf8, const TFont& Font, TRectF Box, TColorA Color,
                                  const TTextFormat& Format) {
    TCanvasOp& Op = Add(TCanvasOp::TKind::Text);
    Op.Text = Utf8;
    Op.Font = Font;
    Op.Font.SizePx = Font.SizePx * FTransform.MeanScale();
    Op.Box = MapBox(Box);
    Op.Color = Color;
    Op.Format = Format;
}

TSizeF TRecordingCanvas::MeasureString(const std::string& Utf8, const TFont& Font) {
    // Empty text measures zero, as TCanvas requires.
    if (Utf8.empty()) return {};
    const std::u32string Text = Utf8ToUtf32(Utf8);
    size_t Lines = 1, Longest = 0, Current = 0;
    for (const char32_t C : Text) {
        if (C == U'\n') {
            ++Lines;
            Current = 0;
        } else {
            Longest = std::max(Longest, ++Current);
        }
    }
    // Width counts the code points of the longest line, not bytes. At 10 px, "ab\ncde" is 3 *
    // CharWidthEm * 10 wide and 2 * LineHeightEm * 10 high.
    return {static_cast<float>(Longest) * CharWidthEm * Font.SizePx,
            static_cast<float>(Lines) * LineHeightEm * Font.SizePx};
}

void TRecordingCanvas::DrawBitmap(const TBitmap32& Src, TRectF Dest, float Opacity) {
    TCanvasOp& Op = Add(TCanvasOp::TKind::Bitmap);
    Op.Box = MapBox(Dest);
    // Only the source size is kept; the pixels themselves are not recorded.
    Op.BitmapSize = Src.Size();
    Op.Opacity = Opacity;
}

}  // namespace kovalix::ui
