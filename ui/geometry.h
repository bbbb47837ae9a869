#pragma once

#include <algorithm>
#include <cstdint>

// Plain geometry for the toolkit. Integer types are in whichever unit the name of the variable says
// (`...Dip` at 96 dots per inch, `...Px` in device pixels); the float types serve the canvas and SVG.
namespace kovalix::ui {

struct TPoint {
    int X = 0;
    int Y = 0;
    bool operator==(const TPoint&) const = default;
};

struct TSize {
    int Width = 0;
    int Height = 0;
    bool operator==(const TSize&) const = default;
};

// Half-open: Right and Bottom are one past the last column and row.
struct TRect {
    int Left = 0;
    int Top = 0;
    int Right = 0;
    int Bottom = 0;

    static TRect FromPointSize(TPoint P, TSize S) { return {P.X, P.Y, P.X + S.Width, P.Y + S.Height}; }
    static TRect FromSize(TSize S) { return {0, 0, S.Width, S.Height}; }

    int Width() const { return Right - Left; }
    int Height() const { return Bottom - Top; }
    TPoint TopLeft() const { return {Left, Top}; }
    TSize Size() const { return {Width(), Height()}; }
    bool IsEmpty() const { return Right <= Left || Bottom <= Top; }
    bool Contains(TPoint P) const { return P.X >= Left && P.X < Right && P.Y >= Top && P.Y < Bottom; }
    TRect Offset(int Dx, int Dy) const { return {Left + Dx, Top + Dy, Right + Dx, Bottom + Dy}; }
    TRect Inflate(int Dx, int Dy) const { return {Left - Dx, Top - Dy, Right + Dx, Bottom + Dy}; }
    TRect Intersect(const TRect& R) const {
        TRect I{std::max(Left, R.Left), std::max(Top, R.Top), std::min(Right, R.Right), std::min(Bottom, R.Bottom)};
        return I.IsEmpty() ? TRect{} : I;
    }
    bool operator==(const TRect&) const = default;
};

struct TPointF {
    float X = 0;
    float Y = 0;
    bool operator==(const TPointF&) const = default;
};

struct TRectF {
    float Left = 0;
    float Top = 0;
    float Right = 0;
    float Bottom = 0;
    float Width() const { return Right - Left; }
    float Height() const { return Bottom - Top; }
    bool operator==(const TRectF&) const = default;
};

inline constexpr int DefaultDpi = 96;

// Scales a coordinate or length from one DPI to another, rounding halves away from zero as Win32's
// MulDiv does.
constexpr int ScaleBetween(int Value, int FromDpi, int ToDpi) {
    const long long N = static_cast<long long>(Value) * ToDpi;
    const long long Half = FromDpi / 2;
    return static_cast<int>(N >= 0 ? (N + Half) / FromDpi : -((-N + Half) / FromDpi));
}

constexpr TSize ScaleBetween(TSize S, int FromDpi, int ToDpi) {
    return {ScaleBetween(S.Width, FromDpi, ToDpi), ScaleBetween(S.Height, FromDpi, ToDpi)};
}

// Edges, not left + width: two rectangles that abut before scaling abut after it.
constexpr TRect ScaleBetween(TRect R, int FromDpi, int ToDpi) {
    return {ScaleBetween(R.Left, FromDpi, ToDpi), ScaleBetween(R.Top, FromDpi, ToDpi),
            ScaleBetween(R.Right, FromDpi, ToDpi), ScaleBetween(R.Bottom, FromDpi, ToDpi)};
}

// A 96-dpi length, size or rectangle at Dpi.
constexpr int ScaleDip(int Dip, int Dpi) { return ScaleBetween(Dip, DefaultDpi, Dpi); }
constexpr TSize ScaleDip(TSize S, int Dpi) { return ScaleBetween(S, DefaultDpi, Dpi); }
constexpr TRect ScaleDip(TRect R, int Dpi) { return ScaleBetween(R, DefaultDpi, Dpi); }

}  // namespace kovalix::ui
