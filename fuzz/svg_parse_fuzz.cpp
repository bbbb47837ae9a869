// Any bytes as an SVG document: parsing either refuses them with ESvgError and a message, or yields an
// image that draws at several sizes and fits with finite geometry only, valid gradient stops and
// non-negative pen widths. The same bytes also go to the path, transform and colour grammars alone.
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <string>
#include <string_view>

#include "ui/canvas.h"
#include "ui/svg.h"

namespace {

using namespace kovalix::ui;

void Check(bool Condition) {
    if (!Condition) std::abort();
}

bool Finite(TPointF P) { return std::isfinite(P.X) && std::isfinite(P.Y); }

void CheckBrush(const TBrush& B) {
    if (B.Kind != TBrush::TKind::LinearGradient) return;
    Check(Finite(B.Start) && Finite(B.End) && B.Stops.size() >= 2);
    float Previous = 0;
    for (const TGradientStop& S : B.Stops) {
        Check(S.Offset >= Previous && S.Offset <= 1);
        Previous = S.Offset;
    }
}

// Checks every call against what a real canvas relies on, and draws nothing.
class TCheckingCanvas : public TCanvas {
public:
    TSize SizePx() const override { return {64, 64}; }
    void SetTransform(const TMatrix& M) override { FTransform = M; }
    TMatrix Transform() const override { return FTransform; }
    void SetClip(TRect) override {}
    void ResetClip() override {}
    void Clear(TColorA) override {}
    void FillPath(const TPath& P, const TBrush& B) override {
        CheckPath(P);
        CheckBrush(B);
    }
    void StrokePath(const TPath& P, const TPen& Pen) override {
        CheckPath(P);
        CheckBrush(Pen.Fill);
        Check(std::isfinite(Pen.Width) && Pen.Width > 0 && Pen.MiterLimit >= 1);
    }
    void DrawString(const std::string&, const TFont&, TRectF, TColorA, const TTextFormat&) override { Check(false); }
    TSizeF MeasureString(const std::string&, const TFont&) override { return {}; }
    void DrawBitmap(const TBitmap32&, TRectF, float) override { Check(false); }

private:
    void CheckPath(const TPath& P) {
        Check(!P.IsEmpty() && P.Commands().front().Verb == TPathVerb::Move);
        Check(std::isfinite(FTransform.A) && std::isfinite(FTransform.B) && std::isfinite(FTransform.C) &&
              std::isfinite(FTransform.D) && std::isfinite(FTransform.E) && std::isfinite(FTransform.F));
        for (const TPath::TCommand& C : P.Commands())
            for (const TPointF& Point : C.P) Check(Finite(Point));
    }

    TMatrix FTransform;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* Data, std::size_t Size) {
    const std::string_view Text(reinterpret_cast<const char*>(Data), Size);

    std::string Error;
    const std::unique_ptr<TSvgImage> Image = TSvgImage::TryParse(Text, &Error);
    if (!Image) {
        Check(!Error.empty());
    } else {
        TCheckingCanvas Canvas;
        const TMatrix Base = TMatrix::Translate(3, 4);
        Canvas.SetTransform(Base);
        Image->Render(Canvas, {0, 0, 64, 64}, {255, 0, 0, 128});
        Image->Render(Canvas, {10, 5, 11, 60}, TSvgAspectRatio{true, TSvgAlign::Min, TSvgAlign::Min, false});
        Image->Render(Canvas, {-20, -20, 1000, 30}, TSvgAspectRatio{false, TSvgAlign::Max, TSvgAlign::Mid, true});
        Image->Render(Canvas, {5, 5, 5, 5});  // empty: draws nothing
        Check(Canvas.Transform() == Base);
        const TSizeF S = Image->Size();
        Check(std::isfinite(S.Width) && std::isfinite(S.Height) && S.Width >= 0 && S.Height >= 0);
        for (const TSvgShape& Shape : Image->Shapes()) {
            Check(!Shape.Path.IsEmpty());
            Check(Shape.FillOpacity >= 0 && Shape.FillOpacity <= 1 && Shape.StrokeOpacity >= 0 &&
                  Shape.StrokeOpacity <= 1);
            if (Shape.Fill.Kind == TSvgPaint::TKind::Gradient)
                Check(Shape.Fill.Gradient >= 0 && static_cast<size_t>(Shape.Fill.Gradient) < Image->Gradients().size());
            if (Shape.Stroke.Kind == TSvgPaint::TKind::Gradient)
                Check(Shape.Stroke.Gradient >= 0 &&
                      static_cast<size_t>(Shape.Stroke.Gradient) < Image->Gradients().size());
        }
    }

    if (Size <= 4096) {  // the grammars alone; long inputs only make these slow, not more interesting
        try {
            const TPath P = ParseSvgPathData(Text);
            Check(P.IsEmpty() || P.Commands().front().Verb == TPathVerb::Move);
        } catch (const ESvgError& E) {
            Check(!E.Message().empty());
        }
        try {
            ParseSvgTransform(Text);
        } catch (const ESvgError& E) {
            Check(!E.Message().empty());
        }
        TColorA Color;
        ParseSvgColor(Text, Color);
    }
    return 0;
}
