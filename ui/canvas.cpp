/*
 * Implements the portable half of the drawing layer. TBitmap32 keeps premultiplied B G R A words
 * and does clipped fills, blends and bitmap copies with integer arithmetic. TCanvas builds lines,
 * polygons, rectangles and ellipses as TPath values and hands them to its virtual FillPath and
 * StrokePath. It also trims text to a width by binary search over MeasureString. A process-wide
 * observer, set once, is handed every non-empty text passed to NotePaintedText.
 */
#include "ui/canvas.h"

#include <algorithm>
#include <utility>

#include "base/utf.h"
#include "ui/pixel_ops.h"

namespace kovalix::ui {

namespace {

// round(X / 255) for X in 0..255*255, exactly, without a division.
constexpr std::uint32_t Div255(std::uint32_t X) {
    // Adding 128 rounds to nearest; adding X >> 8 corrects the shift, which divides by 256 and not
    // by 255. For 255 * 255: 65153 + 254 = 65407, and 65407 >> 8 = 255; for 128: (256 + 1) >> 8 =
    // 1.
    X += 128;
    return (X + (X >> 8)) >> 8;
}

using pixel::Over;
using pixel::ScalePixel;

}  // namespace

TBitmap32::TBitmap32(int WidthPx, int HeightPx) { SetSize(WidthPx, HeightPx); }

void TBitmap32::SetSize(int WidthPx, int HeightPx) {
    // A zero or negative size on either axis makes both axes zero, so IsEmpty and an empty pixel
    // vector agree.
    if (WidthPx <= 0 || HeightPx <= 0) WidthPx = HeightPx = 0;
    FWidth = WidthPx;
    FHeight = HeightPx;
    FPixels.assign(static_cast<size_t>(WidthPx) * static_cast<size_t>(HeightPx), 0);
}

std::uint32_t TBitmap32::Premultiply(TColorA C) {
    // Each channel is rounded to C * A / 255, with alpha kept as it is: R 200 at alpha 128 stores
    // 25600 / 255, rounded to 100.
    return static_cast<std::uint32_t>(C.A) << 24 | Div255(C.R * C.A) << 16 | Div255(C.G * C.A) << 8 | Div255(C.B * C.A);
}

// Rounded to nearest, so Premultiply(Unpremultiply(P)) gives P back for every valid P. Channels above
// their alpha (not valid premultiplied data) are clamped rather than wrapped.
TColorA TBitmap32::Unpremultiply(std::uint32_t P) {
    const std::uint32_t A = P >> 24;
    if (A == 0) return {0, 0, 0, 0};
    const auto Channel = [A](std::uint32_t C) {
        // Adding A / 2 rounds the quotient: channel 100 at alpha 128 gives (25500 + 64) / 128 =
        // 199.
        return static_cast<std::uint8_t>(std::min<std::uint32_t>(255, (C * 255 + A / 2) / A));
    };
    return {Channel(P >> 16 & 255), Channel(P >> 8 & 255), Channel(P & 255), static_cast<std::uint8_t>(A)};
}

void TBitmap32::Fill(TColorA C) { std::fill(FPixels.begin(), FPixels.end(), Premultiply(C)); }

void TBitmap32::FillRect(TRect R, TColorA C) { FillRect(R, Premultiply(C)); }

void TBitmap32::FillRect(TRect R, std::uint32_t P) {
    R = R.Intersect(TRect::FromSize({FWidth, FHeight}));
    if (R.IsEmpty()) return;
    for (int Y = R.Top; Y < R.Bottom; ++Y) {
        std::uint32_t* Row = FPixels.data() + static_cast<size_t>(Y) * FWidth;
        std::fill(Row + R.Left, Row + R.Right, P);
    }
}

void TBitmap32::BlendRect(TRect R, TColorA C) {
    // Opaque colour is a plain replace and fully transparent colour a no-op, so the loop runs only
    // for partial alpha.
    if (C.A == 255) return FillRect(R, C);
    if (C.A == 0) return;
    R = R.Intersect(TRect::FromSize({FWidth, FHeight}));
    if (R.IsEmpty()) return;
    const std::uint32_t P = Premultiply(C);
    const std::uint32_t Keep = 255 - C.A;
    for (int Y = R.Top; Y < R.Bottom; ++Y) {
        std::uint32_t* Row = FPixels.data() + static_cast<size_t>(Y) * FWidth;
        // This is premultiplied source-over: the source pixel plus the old pixel weighted by Keep,
        // the colour's remaining coverage. Alpha 128 gives a Keep of 127.
        for (int X = R.Left; X < R.Right; ++X) Row[X] = P + ScalePixel(Row[X], Keep);
    }
}

void TBitmap32::Draw(const TBitmap32& Src, TPoint At, std::uint8_t Opacity) {
    if (Opacity == 0 || Src.IsEmpty()) return;
    if (&Src == this) {
        // Drawing a bitmap onto itself at an offset would read pixels already written.
        const TBitmap32 Copy = Src;
        return Draw(Copy, At, Opacity);
    }
    // The clipped rectangle is in this bitmap's pixels. The source offsets below subtract At to
    // find the matching source pixel.
    const TRect Dest = TRect::FromPointSize(At, Src.Size()).Intersect(TRect::FromSize(Size()));
    if (Dest.IsEmpty()) return;
    for (int Y = Dest.Top; Y < Dest.Bottom; ++Y) {
        // With At = (-3, 2) the clip starts at column 0, so source reading starts at column 3 of
        // source row Y - 2.
        const std::uint32_t* S = Src.FPixels.data() + static_cast<size_t>(Y - At.Y) * Src.FWidth + (Dest.Left - At.X);
        std::uint32_t* D = FPixels.data() + static_cast<size_t>(Y) * FWidth + Dest.Left;
        if (Opacity == 255) {
            for (int X = Dest.Left; X < Dest.Right; ++X, ++S, ++D) *D = Over(*S, *D);
        } else {
            for (int X = Dest.Left; X < Dest.Right; ++X, ++S, ++D) *D = Over(ScalePixel(*S, Opacity), *D);
        }
    }
}

namespace {

// The longest prefix of Line (whole code points, trailing spaces dropped) that fits with an ellipsis
// after it. Widths grow with the prefix, so a binary search finds it.
std::u32string FitLine(TCanvas& Canvas, const std::u32string& Line, const TFont& Font, float MaxWidth) {
    // Every probe converts back to UTF-8 and measures it again, so the search costs about
    // log2(length) measurements.
    const auto Width = [&](const std::u32string& Text) { return Canvas.MeasureString(Utf32ToUtf8(Text), Font).Width; };
    if (Line.empty() || Width(Line) <= MaxWidth) return Line;
    const std::u32string Ellipsis = U"\u2026";
    const auto Cut = [&](size_t Length) {
        std::u32string Prefix = Line.substr(0, Length);
        while (!Prefix.empty() && (Prefix.back() == U' ' || Prefix.back() == U'\t')) Prefix.pop_back();
        return Prefix + Ellipsis;
    };
    // Cut(0) is the ellipsis alone. If even that is too wide, the line becomes empty, which keeps
    // the invariant that Cut(Fits) fits.
    if (Width(Ellipsis) > MaxWidth) return {};
    size_t Fits = 0, TooLong = Line.size();  // Cut(Fits) fits, Cut(TooLong) is at least the whole line
    // The loop stops when the two bounds are adjacent. For a 10 code point line it probes 5, then
    // 2 or 7, and so on, about four measurements.
    while (TooLong - Fits > 1) {
        const size_t Middle = Fits + (TooLong - Fits) / 2;
        if (Width(Cut(Middle)) <= MaxWidth)
            Fits = Middle;
        else
            TooLong = Middle;
    }
    return Cut(Fits);
}

}  // namespace

namespace {
TPaintedTextObserver& PaintedTextObserver() {
    // A function-local static is built on first use, so setting the observer does not depend on
    // the order in which globals are initialised.
    static TPaintedTextObserver Observer;
    return Observer;
}
}  // namespace

void SetPaintedTextObserver(TPaintedTextObserver Observer) { PaintedTextObserver() = std::move(Observer); }

void NotePaintedText(const std::string& Utf8) {
    // Empty texts are never reported.
    if (const TPaintedTextObserver& Observer = PaintedTextObserver(); Observer && !Utf8.empty()) Observer(Utf8);
}

std::string TCanvas::FitWithEllipsis(const std::string& Utf8, const TFont& Font, float MaxWidth) {
    const std::u32string Text = Utf8ToUtf32(Utf8);
    std::u32string Result;
    size_t Start = 0;
    while (true) {
        const size_t End = Text.find(U'\n', Start);
        // When there is no '\n', End is npos and substr takes the rest of the text. Each line is
        // fitted on its own, and the breaks are put back between the lines.
        Result += FitLine(*this, Text.substr(Start, End == std::u32string::npos ? End : End - Start), Font, MaxWidth);
        if (End == std::u32string::npos) break;
        Result += U'\n';
        Start = End + 1;
    }
    return Utf32ToUtf8(Result);
}

void TCanvas::Line(TPointF A, TPointF B, const TPen& Pen) {
    TPath P;
    P.MoveTo(A);
    P.LineTo(B);
    StrokePath(P, Pen);
}

void TCanvas::Polyline(const TPointF* Points, int Count, const TPen& Pen) {
    // A single point or none draws nothing.
    if (Count < 2) return;
    TPath P;
    P.AddPolyline(Points, Count, false);
    StrokePath(P, Pen);
}

namespace {

void FillAndStroke(TCanvas& Canvas, const TPath& P, const TBrush* Fill, const TPen* Stroke) {
    if (Fill) Canvas.FillPath(P, *Fill);
    if (Stroke) Canvas.StrokePath(P, *Stroke);
}

}  // namespace

void TCanvas::Polygon(const TPointF* Points, int Count, const TBrush* Fill, const TPen* Stroke) {
    // Needs at least two points and something to paint. The true argument closes the outline.
    if (Count < 2 || (!Fill && !Stroke)) return;
    TPath P;
    P.AddPolyline(Points, Count, true);
    FillAndStroke(*this, P, Fill, Stroke);
}

void TCanvas::Rectangle(TRectF R, const TBrush* Fill, const TPen* Stroke) {
    if (!Fill && !Stroke) return;
    TPath P;
    P.AddRect(R);
    FillAndStroke(*this, P, Fill, Stroke);
}

void TCanvas::RoundRect(TRectF R, float Radius, const TBrush* Fill, const TPen* Stroke) {
    if (!Fill && !Stroke) return;
    TPath P;
    P.AddRoundRect(R, Radius, Radius);
    FillAndStroke(*this, P, Fill, Stroke);
}

void TCanvas::Ellipse(TRectF R, const TBrush* Fill, const TPen* Stroke) {
    if (!Fill && !Stroke) return;
    TPath P;
    // The centre and radii come from the box: (0, 0, 10, 4) gives centre (5, 2) and radii 5 and 2.
    P.AddEllipse({(R.Left + R.Right) / 2, (R.Top + R.Bottom) / 2}, R.Width() / 2, R.Height() / 2);
    FillAndStroke(*this, P, Fill, Stroke);
}

}  // namespace kovalix::ui
