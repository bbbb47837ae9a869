#pragma once

#include <algorithm>
#include <cstdint>

#include "ui/canvas.h"

// Reading premultiplied 0xAARRGGBB pixels in the canvas and rasteriser tests.
namespace kovalix::ui::test {

inline std::uint32_t Alpha(std::uint32_t P) { return P >> 24; }
inline std::uint32_t Red(std::uint32_t P) { return P >> 16 & 255; }
inline std::uint32_t Green(std::uint32_t P) { return P >> 8 & 255; }
inline std::uint32_t Blue(std::uint32_t P) { return P & 255; }

// A valid premultiplied value: no colour channel above its alpha.
inline bool IsValidPremultiplied(std::uint32_t P) {
    return Red(P) <= Alpha(P) && Green(P) <= Alpha(P) && Blue(P) <= Alpha(P);
}

inline bool AllValid(const TBitmap32& B) {
    for (int Y = 0; Y < B.Height(); ++Y)
        for (int X = 0; X < B.Width(); ++X)
            if (!IsValidPremultiplied(B.Pixel(X, Y))) return false;
    return true;
}

// Bounds of the pixels with any alpha.
inline TRect InkBounds(const TBitmap32& B) {
    TRect R{B.Width(), B.Height(), 0, 0};
    for (int Y = 0; Y < B.Height(); ++Y)
        for (int X = 0; X < B.Width(); ++X)
            if (Alpha(B.Pixel(X, Y)))
                R = {std::min(R.Left, X), std::min(R.Top, Y), std::max(R.Right, X + 1), std::max(R.Bottom, Y + 1)};
    return R.IsEmpty() ? TRect{} : R;
}

}  // namespace kovalix::ui::test
