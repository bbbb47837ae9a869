#include "shell/dark_mode_rules.h"

#include <algorithm>
#include <cmath>

namespace kovalix {

namespace {

constexpr TColor Rgb(int R, int G, int B) {
    return static_cast<TColor>(R) | static_cast<TColor>(G) << 8 | static_cast<TColor>(B) << 16;
}

// Multiplies the colour's HSV value by Factor: the hue and saturation stay, so each channel scales by
// the same factor (capped at 255).
TColor MultiplyValue(TColor Color, double Factor) {
    const auto Channel = [Factor](TColor C) {
        return static_cast<TColor>(std::min(255.0, std::round(static_cast<double>(C & 0xFF) * Factor)));
    };
    return Channel(Color) | Channel(Color >> 8) << 8 | Channel(Color >> 16) << 16;
}

}  // namespace

TDarkPalette MakeDarkPalette(TColor ActiveCaptionGradient, TColor InactiveCaptionGradient) {
    return {
        Rgb(53, 53, 53), Rgb(53, 53, 53), Rgb(42, 130, 218),     Rgb(53, 53, 53),         Rgb(42, 42, 42),
        Rgb(42, 42, 42), Rgb(20, 20, 20), Rgb(255, 255, 255),    Rgb(255, 255, 255),      Rgb(255, 255, 255),
        Rgb(53, 53, 53), Rgb(53, 53, 53), Rgb(53, 53, 53),       Rgb(42, 130, 218),       Rgb(255, 255, 255),
        Rgb(53, 53, 53), Rgb(35, 35, 35), Rgb(160, 160, 160),    Rgb(255, 255, 255),      Rgb(255, 255, 255),
        Rgb(66, 66, 66), Rgb(20, 20, 20), Rgb(40, 40, 40),       Rgb(53, 53, 53),         Rgb(255, 255, 255),
        Rgb(0, 0, 0),    Rgb(66, 66, 66), ActiveCaptionGradient, InactiveCaptionGradient, Rgb(42, 130, 218),
        Rgb(42, 42, 42), Rgb(53, 53, 53),
    };
}

TColor DarkSysColor(const TDarkPalette& Palette, int Index) {
    return Index >= 0 && Index < DarkPaletteSize ? Palette[static_cast<std::size_t>(Index)] : 0;
}

TColor ScaleValue(TColor Color, int Percent) {
    if (Percent <= 0) return Color;
    if (Percent < 100) return DivideValue(Color, 10000 / Percent);
    return MultiplyValue(Color, Percent / 100.0);
}

TColor DivideValue(TColor Color, int Percent) {
    if (Percent <= 0) return Color;
    if (Percent < 100) return ScaleValue(Color, 10000 / Percent);
    return MultiplyValue(Color, 100.0 / Percent);
}

std::vector<TEdgeSide> DarkEdgeSides(const ui::TRect& Rect, uint32_t Edge, uint32_t Flags, TColor Highlight,
                                     TColor Shadow, ui::TRect& Adjusted) {
    std::vector<TEdgeSide> Sides;
    Adjusted = Rect;
    if (Rect.Width() <= 0 || Rect.Height() <= 0) return Sides;
    // Inclusive corners: right and bottom one pixel in.
    int L = Rect.Left, T = Rect.Top, R = Rect.Right - 1, B = Rect.Bottom - 1;
    const auto Ring = [&](bool Raised) {
        const TColor Lit = Raised ? Highlight : Shadow, Dark = Raised ? Shadow : Highlight;
        if (Flags & dfLeft) Sides.push_back({{L, T, L + 1, B + 1}, Lit});
        if (Flags & dfTop) Sides.push_back({{L, T, R + 1, T + 1}, Lit});
        if (Flags & dfRight) Sides.push_back({{R, T, R + 1, B + 1}, Dark});
        if (Flags & dfBottom) Sides.push_back({{L, B, R + 1, B + 1}, Dark});
        ++L;
        ++T;
        --R;
        --B;
    };
    if (Edge & (deRaisedOuter | deSunkenOuter)) Ring((Edge & deRaisedOuter) != 0);
    if (Edge & (deRaisedInner | deSunkenInner)) Ring((Edge & deRaisedInner) != 0);
    if (Flags & dfAdjust) Adjusted = {L, T, R + 1, B + 1};
    return Sides;
}

int CheckPictureSize(int Width, int Height) {
    for (int Size = 32; Size >= 16; Size -= 4)
        if (Size <= Width && Size <= Height) return Size;
    return 16;
}

std::string CheckPictureName(int Part, int State, int Size) {
    const std::string Px = std::to_string(Size);
    if (Part == bpCheckBox) {
        if (State == 3 || State == 5 || State == 6 || State == 8) return "CHECK_ON_" + Px;
        if (State == 1 || State == 2 || State == 4 || State == 7) return "CHECK_OFF_" + Px;
    } else if (Part == bpRadioButton) {
        if (State >= 5 && State <= 8) return "RADIO_ON_" + Px;
        if (State >= 1 && State <= 4) return "RADIO_OFF_" + Px;
    }
    return {};
}

bool IsDisabledCheckState(int State) { return State == 4 || State == 8; }

uint32_t GreyPixel(uint32_t Pixel) {
    const double R = (Pixel >> 16) & 0xFF, G = (Pixel >> 8) & 0xFF, B = Pixel & 0xFF;
    const auto Grey = static_cast<uint32_t>(std::lround(0.2125 * R + 0.7154 * G + 0.0721 * B));
    return (Pixel & 0xFF000000u) | Grey << 16 | Grey << 8 | Grey;
}

int DarkTitleBarAttribute(uint32_t Build) {
    if (Build < 17763) return 0;
    return Build < 18985 ? 19 : 20;
}

bool HasTitleBar(uint32_t Style) { return (Style & (0x800000u | 0x400000u)) != 0; }

}  // namespace kovalix
