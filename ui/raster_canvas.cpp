#include "ui/raster_canvas.h"

#include <utility>

#include "ui/canvas_recording.h"

namespace kovalix::ui {

// The recording canvas owns these metrics; one of size zero measures without recording anything.
TSizeF TFixedPitchTextRenderer::MeasureString(const std::string& Utf8, const TFont& Font) {
    return TRecordingCanvas({}).MeasureString(Utf8, Font);
}

namespace {

// A paint makes a fresh canvas each time; its rasteriser's buffers (a band of cells, the edges of the
// largest path so far) are worth keeping, and fresh memory costs page faults, dearly so under wine.
// Every call of a rasteriser is complete in itself, so canvases alive at once on a thread can share one.
TRasterizer& ThreadRasterizer() {
    thread_local TRasterizer Rasterizer;
    return Rasterizer;
}

}  // namespace

TRasterCanvas::TRasterCanvas(TBitmap32& Target, std::unique_ptr<TTextRenderer> Text)
    : FTarget(Target), FClip(TRect::FromSize(Target.Size())), FText(std::move(Text)), FRaster(ThreadRasterizer()) {}

void TRasterCanvas::FillPath(const TPath& P, const TBrush& B) { FRaster.FillPath(FTarget, FClip, FTransform, P, B); }

void TRasterCanvas::StrokePath(const TPath& P, const TPen& Pen) {
    FRaster.StrokePath(FTarget, FClip, FTransform, P, Pen);
}

void TRasterCanvas::DrawString(const std::string& Utf8, const TFont& Font, TRectF Box, TColorA Color,
                               const TTextFormat& Format) {
    NotePaintedText(Utf8);
    if (!FText || Utf8.empty() || Color.A == 0 || !(Box.Width() > 0) || !(Box.Height() > 0) || FClip.IsEmpty()) return;
    if (Format.EndEllipsis && !Format.WordWrap) {
        const std::string Fitted = FitWithEllipsis(Utf8, Font, Box.Width());
        if (!Fitted.empty()) FText->DrawString(Fitted, Font, Box, Color, Format, FTransform, FClip);
        return;
    }
    FText->DrawString(Utf8, Font, Box, Color, Format, FTransform, FClip);
}

TSizeF TRasterCanvas::MeasureString(const std::string& Utf8, const TFont& Font) {
    if (!FText || Utf8.empty()) return {};
    return FText->MeasureString(Utf8, Font);
}

void TRasterCanvas::DrawBitmap(const TBitmap32& Src, TRectF Dest, float Opacity) {
    FRaster.DrawBitmap(FTarget, FClip, FTransform, Src, Dest, Opacity);
}

}  // namespace kovalix::ui
