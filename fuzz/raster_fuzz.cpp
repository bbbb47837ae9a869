// Any bytes as a drawing: a bitmap size, a clip, a transform, a brush, a pen and a path whose points
// are small fixed-point numbers or raw floats (NaN, infinities and huge values included). Filling,
// stroking and drawing a bitmap must leave every pixel valid premultiplied data, touch nothing outside
// the clip, and finish; the stroke outline must have finite points only.
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "ui/canvas.h"
#include "ui/raster.h"

namespace {

using namespace kovalix::ui;

void Check(bool Condition) {
    if (!Condition) std::abort();
}

class TReader {
public:
    TReader(const uint8_t* Data, size_t Size) : FData(Data), FSize(Size) {}
    bool Empty() const { return FPos >= FSize; }
    uint8_t Byte() { return FPos < FSize ? FData[FPos++] : 0; }
    float Raw() {
        uint32_t Bits = 0;
        for (int I = 0; I < 4; ++I) Bits = Bits << 8 | Byte();
        float F;
        std::memcpy(&F, &Bits, sizeof F);
        return F;
    }
    // Mostly coordinates near the bitmap in 1/64 px steps; a flag byte asks for any float instead.
    float Number() {
        const uint8_t Kind = Byte();
        if (Kind >= 0xF0) return Raw();
        return static_cast<float>(static_cast<int>(Kind) - 64) + Byte() / 64.0f;
    }
    TPointF Point() { return {Number(), Number()}; }
    TColorA Color() { return {Byte(), Byte(), Byte(), Byte()}; }

private:
    const uint8_t* FData;
    size_t FSize;
    size_t FPos = 0;
};

bool ValidPixel(uint32_t P) {
    const uint32_t A = P >> 24;
    return (P >> 16 & 255) <= A && (P >> 8 & 255) <= A && (P & 255) <= A;
}

// Every pixel valid; outside Clip, every pixel as Before had it.
void CheckBitmap(const TBitmap32& B, const TBitmap32& Before, TRect Clip) {
    for (int Y = 0; Y < B.Height(); ++Y)
        for (int X = 0; X < B.Width(); ++X) {
            Check(ValidPixel(B.Pixel(X, Y)));
            if (!Clip.Contains({X, Y})) Check(B.Pixel(X, Y) == Before.Pixel(X, Y));
        }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* Data, std::size_t Size) {
    TReader R(Data, Size);
    const int Width = 1 + R.Byte() % 64, Height = 1 + R.Byte() % 64;
    const TRect Clip{R.Byte() % 80 - 8, R.Byte() % 80 - 8, R.Byte() % 80 - 8, R.Byte() % 80 - 8};
    const uint8_t Flags = R.Byte();

    TMatrix M;
    if (Flags & 1) M = {R.Number() / 8, R.Number() / 8, R.Number() / 8, R.Number() / 8, R.Number(), R.Number()};

    TBrush Brush = TBrush::Solid(R.Color());
    Brush.FillRule = Flags & 2 ? TFillRule::EvenOdd : TFillRule::NonZero;
    if (Flags & 4) {
        Brush.Kind = TBrush::TKind::LinearGradient;
        Brush.Start = R.Point();
        Brush.End = R.Point();
        for (int Stops = R.Byte() % 5; Stops > 0; --Stops) Brush.Stops.push_back({R.Number() / 32, R.Color()});
    }
    TPen Pen;
    Pen.Fill = Brush;
    Pen.Width = Flags & 8 ? R.Raw() : R.Byte() / 16.0f;
    Pen.Join = static_cast<TLineJoin>(R.Byte() % 3);
    Pen.Cap = static_cast<TLineCap>(R.Byte() % 3);
    Pen.MiterLimit = Flags & 16 ? R.Raw() : R.Byte() / 16.0f;
    const float Opacity = R.Byte() / 200.0f;

    TPath Path;
    for (int Commands = 0; !R.Empty() && Commands < 4096; ++Commands) {
        switch (R.Byte() % 5) {
            case 0:
                Path.MoveTo(R.Point());
                break;
            case 1:
            case 2:
                Path.LineTo(R.Point());
                break;
            case 3: {
                const TPointF C1 = R.Point(), C2 = R.Point();
                Path.CubicTo(C1, C2, R.Point());
                break;
            }
            case 4:
                Path.Close();
                break;
        }
    }

    // A background of valid pixels that differ, so a stray write shows.
    TBitmap32 Before(Width, Height);
    for (int Y = 0; Y < Height; ++Y)
        for (int X = 0; X < Width; ++X)
            Before.SetPixel(X, Y,
                            TBitmap32::Premultiply({static_cast<uint8_t>(X * 4), static_cast<uint8_t>(Y * 4), 90,
                                                    static_cast<uint8_t>(X * Y)}));
    const TRect Limit = Clip.Intersect(TRect::FromSize(Before.Size()));
    TRasterizer Raster;

    TBitmap32 B = Before;
    Raster.FillPath(B, Clip, M, Path, Brush, Opacity);
    CheckBitmap(B, Before, Limit);
    TBitmap32 S = Before;
    Raster.StrokePath(S, Clip, M, Path, Pen, Opacity);
    CheckBitmap(S, Before, Limit);
    TBitmap32 D = Before;
    const TPointF Corner = R.Point(), Far = R.Point();
    Raster.DrawBitmap(D, Clip, M, B, {Corner.X, Corner.Y, Far.X, Far.Y}, Opacity);
    Raster.DrawBitmap(D, Clip, M, D, {Far.X, Far.Y, Corner.X, Corner.Y}, Opacity);
    CheckBitmap(D, Before, Limit);

    if (Path.Commands().size() <= 512) {  // the outline alone; long paths only make this slow
        const TPath Outline = StrokeToPath(Path, Pen, M);
        for (const TPath::TCommand& C : Outline.Commands())
            for (const TPointF& P : C.P) Check(std::isfinite(P.X) && std::isfinite(P.Y));
    }
    return 0;
}
