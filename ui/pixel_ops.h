#pragma once

#include <cstdint>

// Arithmetic on premultiplied 0xAARRGGBB pixels shared by the bitmap and the rasteriser.
namespace kovalix::ui::pixel {

// Each byte of a premultiplied pixel times K / 255, rounded, two channels per multiply. The lanes
// cannot carry into each other: 255 * 255 + 128 + 254 still fits in 16 bits.
inline std::uint32_t ScalePixel(std::uint32_t P, std::uint32_t K) {
    std::uint32_t Rb = (P & 0x00FF00FF) * K + 0x00800080;
    Rb = ((Rb + ((Rb >> 8) & 0x00FF00FF)) >> 8) & 0x00FF00FF;
    std::uint32_t Ag = ((P >> 8) & 0x00FF00FF) * K + 0x00800080;
    Ag = (Ag + ((Ag >> 8) & 0x00FF00FF)) & 0xFF00FF00;
    return Rb | Ag;
}

// Source-over of premultiplied pixels. No channel can exceed 255 or its alpha: Src <= its alpha, and
// the destination's share is scaled by 255 - that alpha.
inline std::uint32_t Over(std::uint32_t Src, std::uint32_t Dst) {
    const std::uint32_t SrcAlpha = Src >> 24;
    if (SrcAlpha == 255) return Src;
    if (Src == 0) return Dst;
    return Src + ScalePixel(Dst, 255 - SrcAlpha);
}

}  // namespace kovalix::ui::pixel
