/*
 * Holds the pure rules behind the dark mode: the dark palette, colour scaling, and the pictures of
 * edges, tabs, headers, progress tracks and up-down arrows, plus the choice of theme classes, text
 * colours, check pictures and title-bar attribute. Nothing here calls the system; each function
 * maps its arguments to colours, names or rectangles. The painting functions return lists of
 * one-colour rectangles with any fill first, so painting them in order lays the lines over it.
 * Colours are packed with red in the low byte and blue in the third; GreyPixel's pixels instead
 * carry red in bits 16 to 23 and alpha above.
 */
#include "shell/dark_mode_rules.h"

#include <algorithm>
#include <cmath>

#include "base/ascii.h"

namespace kovalix {

namespace {

// Packs red into bits 0 to 7, green into 8 to 15 and blue into 16 to 23, so Rgb(42, 130, 218) is
// 0xDA822A.
constexpr TColor Rgb(int R, int G, int B) {
    return static_cast<TColor>(R) | static_cast<TColor>(G) << 8 | static_cast<TColor>(B) << 16;
}

// Multiplies the colour's HSV value by Factor: the hue and saturation stay, so each channel scales by
// the same factor (capped at 255).
TColor MultiplyValue(TColor Color, double Factor) {
    const auto Channel = [Factor](TColor C) {
        // Each channel is rounded and capped, so 53 times 1.6 gives 84.8, which rounds to 85, and
        // 200 times 1.6 stops at 255.
        return static_cast<TColor>(std::min(255.0, std::round(static_cast<double>(C & 0xFF) * Factor)));
    };
    return Channel(Color) | Channel(Color >> 8) << 8 | Channel(Color >> 16) << 16;
}

}  // namespace

// Every entry is fixed except the two caption gradients passed in. The order of the entries is the
// one DarkSysColor indexes by.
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
    // An index outside the palette answers 0, the packing of Rgb(0, 0, 0).
    return Index >= 0 && Index < DarkPaletteSize ? Palette[static_cast<std::size_t>(Index)] : 0;
}

// Percent is a percentage of the colour's value. Below 100 it is handed to DivideValue as 10000 /
// Percent, so 50 becomes a division by 200%, that is a factor of 0.5. That result is always above
// 100, so the two functions never call each other twice.
TColor ScaleValue(TColor Color, int Percent) {
    if (Percent <= 0) return Color;
    if (Percent < 100) return DivideValue(Color, 10000 / Percent);
    return MultiplyValue(Color, Percent / 100.0);
}

TColor DivideValue(TColor Color, int Percent) {
    if (Percent <= 0) return Color;
    // The mirror of ScaleValue. DivideValue(53, 140) multiplies by 100 / 140 and gives 37.86,
    // which rounds to 38.
    if (Percent < 100) return ScaleValue(Color, 10000 / Percent);
    return MultiplyValue(Color, 100.0 / Percent);
}

// An empty rectangle yields no sides, and Adjusted is left equal to Rect.
std::vector<TEdgeSide> DarkEdgeSides(const ui::TRect& Rect, uint32_t Edge, uint32_t Flags, TColor Highlight,
                                     TColor Shadow, ui::TRect& Adjusted) {
    std::vector<TEdgeSide> Sides;
    Adjusted = Rect;
    if (Rect.Width() <= 0 || Rect.Height() <= 0) return Sides;
    // Inclusive corners: right and bottom one pixel in.
    int L = Rect.Left, T = Rect.Top, R = Rect.Right - 1, B = Rect.Bottom - 1;
    // Each ring adds up to four one-pixel strips and then moves every side one pixel inward. A
    // raised ring lights left and top with Highlight; a sunken one swaps Highlight and Shadow. For
    // {0,0,10,10} with left and top, the outer ring gives {0,0,1,10} and {0,0,10,1}.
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
    // The outer ring comes first. If both its raised and sunken bits are set, raised wins; the
    // same holds for the inner ring.
    if (Edge & (deRaisedOuter | deSunkenOuter)) Ring((Edge & deRaisedOuter) != 0);
    if (Edge & (deRaisedInner | deSunkenInner)) Ring((Edge & deRaisedInner) != 0);
    // Adjusted is the interior left inside the rings, so one ring on {0,0,10,10} leaves {1,1,9,9}.
    if (Flags & dfAdjust) Adjusted = {L, T, R + 1, B + 1};
    return Sides;
}

// Tries 32, 28, 24, 20 and 16 and takes the largest that fits both sides, so 30 by 25 gives 24. It
// still answers 16 when even 16 does not fit.
int CheckPictureSize(int Width, int Height) {
    for (int Size = 32; Size >= 16; Size -= 4)
        if (Size <= Width && Size <= Height) return Size;
    return 16;
}

// The name joins the on or off picture with the size, as in CHECK_ON_24. Any other part, or a
// state outside 1 to 8, gives an empty name.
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

// Builds before 17763 get 0, and no attribute is used. Builds before 18985 get 19, and later ones
// get 20.
int DarkTitleBarAttribute(uint32_t Build) {
    if (Build < 17763) return 0;
    return Build < 18985 ? 19 : 20;
}

// Either of the two style bits counts.
bool HasTitleBar(uint32_t Style) { return (Style & (0x800000u | 0x400000u)) != 0; }

std::string DarkThemeClass(std::string_view Classes) {
    static constexpr std::pair<std::string_view, std::string_view> Map[] = {
        {"TAB", "BrowserTab::Tab"},
        {"BUTTON", "DarkMode_Explorer::Button"},
        {"EDIT", "DarkMode_CFD::Edit"},
        {"COMBOBOX", "DarkMode_CFD::Combobox"},
        {"SCROLLBAR", "DarkMode_Explorer::ScrollBar"},
    };
    // The whole class list must match one entry through SameAsciiText; no match gives an empty
    // string.
    for (const auto& [From, To] : Map)
        if (SameAsciiText(Classes, From)) return std::string(To);
    return {};
}

// Themes opened without a window are always remapped. With a window, the window must be marked,
// and MONTHCAL is never remapped.
bool RemapsThemeFor(bool HasWindow, bool MarkedWindow, std::string_view Classes) {
    return !HasWindow || (MarkedWindow && !SameAsciiText(Classes, "MONTHCAL"));
}

std::optional<TColor> DarkThemeTextColor(const TDarkPalette& Palette, std::string_view Class, int Part, int State) {
    // Palette entries 18 and 17 serve as normal and greyed text.
    const TColor Text = Palette[18], Grey = Palette[17];
    // nullopt leaves the text colour to the opened class itself; the combo box and edit classes,
    // and button part 1, take this path.
    if (Class == "DarkMode_CFD::Combobox" || Class == "DarkMode_CFD::Edit") return std::nullopt;
    if (SameAsciiText(Class, "TOOLTIP")) return Palette[23];
    if (Class == "DarkMode_Explorer::Button") {
        if (Part == 1) return std::nullopt;
        const bool Disabled = (Part == 3 && (State == 4 || State == 8 || State == 12)) ||
                              (Part == 2 && (State == 4 || State == 8)) || (Part == 4 && State == 2);
        return Disabled ? Grey : Text;
    }
    // The plain classes of windows that were not remapped.
    if (SameAsciiText(Class, "BUTTON") && Part == 1 && State == 4) return Grey;
    if (SameAsciiText(Class, "MENU") && Part == 14 && (State == 3 || State == 4)) return Grey;
    return Text;
}

std::vector<TEdgeSide> DarkTabParts(const ui::TRect& Rect, int Part, int State, TColor Face) {
    std::vector<TEdgeSide> Parts;
    if (Rect.Width() <= 0 || Rect.Height() <= 0) return Parts;
    // Lines are the face at 160%, so a face of 53 gives lines of 85.
    const TColor Line = ScaleValue(Face, 160);
    const int L = Rect.Left, T = Rect.Top, R = Rect.Right, B = Rect.Bottom;
    // Part 9 is the pane: a face fill inside a one-pixel frame.
    if (Part == 9) {
        Parts.push_back({Rect, Face});
        Parts.push_back({{L, T, R, T + 1}, Line});
        Parts.push_back({{L, B - 1, R, B}, Line});
        Parts.push_back({{L, T, L + 1, B}, Line});
        Parts.push_back({{R - 1, T, R, B}, Line});
        return Parts;
    }
    if (Part < 1 || Part > 8) return Parts;
    // State 3 is drawn at 176% of the face, state 2 at 200%, and any other state at 117%, which
    // turns 53 into 62.
    const bool Selected = State == 3;
    // The selected tab is drawn one pixel smaller at the right and bottom, where it meets its neighbour
    // and the pane.
    if (Selected)
        Parts.push_back({{L, T, R - 1, B - 1}, ScaleValue(Face, 176)});
    else
        Parts.push_back({Rect, ScaleValue(Face, State == 2 ? 200 : 117)});
    // The left line is drawn only for even parts, and for parts 1 and 5 when selected. The right
    // and top lines are drawn for every tab.
    if (Part % 2 == 0 || (Selected && (Part == 1 || Part == 5))) Parts.push_back({{L, T, L + 1, B}, Line});
    Parts.push_back({{R - 1, T, R, Selected ? B - 1 : B}, Line});
    Parts.push_back({{L, T, R, T + 1}, Line});
    return Parts;
}

std::vector<TEdgeSide> DarkHeaderParts(const ui::TRect& Rect, int Part, int State, TColor Face) {
    std::vector<TEdgeSide> Parts;
    if ((Part != 1 && Part != 3) || Rect.Width() <= 0 || Rect.Height() <= 0) return Parts;
    // States 2, 5, 8 and 11 base the gradient on 166%, others on 116%. The top row is 8 points
    // brighter than the bottom.
    const bool Hot = State == 2 || State == 5 || State == 8 || State == 11;
    const int C = Hot ? 166 : 116;
    const TColor Top = ScaleValue(Face, C + 8), Bottom = ScaleValue(Face, C);
    const int H = Rect.Height();
    for (int Y = 0; Y < H; ++Y) {
        // Row Y of H: from Top at the first row to Bottom at the last.
        const double F = H > 1 ? static_cast<double>(Y) / (H - 1) : 0;
        // Blends one channel linearly. With H = 3, F runs 0, 0.5 and 1, so the middle row is the
        // average of Top and Bottom.
        const auto Mix = [F](TColor A, TColor B, int Shift) {
            const double V = ((A >> Shift) & 0xFF) * (1 - F) + ((B >> Shift) & 0xFF) * F;
            return static_cast<TColor>(std::lround(V)) << Shift;
        };
        Parts.push_back({{Rect.Left, Rect.Top + Y, Rect.Right, Rect.Top + Y + 1},
                         Mix(Top, Bottom, 0) | Mix(Top, Bottom, 8) | Mix(Top, Bottom, 16)});
    }
    const int L = Rect.Left, T = Rect.Top, R = Rect.Right, B = Rect.Bottom;
    // Part 1 adds two one-pixel columns at the right edge. The second column is skipped when the
    // header is only one pixel wide.
    if (Part == 1) {
        Parts.push_back({{R - 1, T, R, B}, ScaleValue(Face, 104)});
        if (R - 2 >= L) Parts.push_back({{R - 2, T, R - 1, B}, ScaleValue(Face, 158)});
    }
    Parts.push_back({{L, T, R, T + 1}, ScaleValue(Face, 164)});
    // The bottom line is darkened by dividing by 140%, and the top line brightened to 164%.
    Parts.push_back({{L, B - 1, R, B}, DivideValue(Face, 140)});
    return Parts;
}

std::vector<TEdgeSide> DarkProgressParts(const ui::TRect& Rect, int Part, TColor Face, TColor Shadow) {
    std::vector<TEdgeSide> Parts;
    // Only parts 11 and 12 are drawn: a face fill inside a one-pixel Shadow frame.
    if ((Part != 11 && Part != 12) || Rect.Width() <= 0 || Rect.Height() <= 0) return Parts;
    const int L = Rect.Left, T = Rect.Top, R = Rect.Right, B = Rect.Bottom;
    Parts.push_back({Rect, Face});
    Parts.push_back({{L, T, R, T + 1}, Shadow});
    Parts.push_back({{L, B - 1, R, B}, Shadow});
    Parts.push_back({{L, T, L + 1, B}, Shadow});
    Parts.push_back({{R - 1, T, R, B}, Shadow});
    return Parts;
}

std::array<TUpDownHalf, 2> UpDownHalves(const ui::TRect& Client, bool Horizontal) {
    if (Horizontal) {
        // An odd size gives the extra pixel to the second half, so a width of 17 splits 8 and 9.
        const int Mid = Client.Left + Client.Width() / 2;
        return {TUpDownHalf{{Client.Left, Client.Top, Mid, Client.Bottom}, TArrowDirection::Left},
                TUpDownHalf{{Mid, Client.Top, Client.Right, Client.Bottom}, TArrowDirection::Right}};
    }
    const int Mid = Client.Top + Client.Height() / 2;
    return {TUpDownHalf{{Client.Left, Client.Top, Client.Right, Mid}, TArrowDirection::Up},
            TUpDownHalf{{Client.Left, Mid, Client.Right, Client.Bottom}, TArrowDirection::Down}};
}

std::vector<ui::TRect> UpDownArrowLines(const ui::TRect& Half, TArrowDirection Arrow) {
    std::vector<ui::TRect> Lines;
    const bool Sideways = Arrow == TArrowDirection::Left || Arrow == TArrowDirection::Right;
    // Base across the arrow's direction, depth along it.
    const int Across = Sideways ? Half.Height() : Half.Width();
    const int Along = Sideways ? Half.Width() : Half.Height();
    // The base is an odd pixel count, about half the half's cross size and at least 5. Across 16
    // gives 8, which drops to 7.
    int Base = std::max(5, Across / 2);
    if (Base % 2 == 0) --Base;
    if (Base < 5) Base = 5;
    // With Base 7 the depth is 4, and the rows are 1, 3, 5 and 7 pixels long.
    const int Depth = (Base + 1) / 2;
    // The triangle's box, centred (integer halves).
    const int BoxAcross = (Sideways ? Half.Top : Half.Left) + (Across - Base) / 2;
    const int BoxAlong = (Sideways ? Half.Left : Half.Top) + (Along - Depth) / 2;
    for (int Row = 0; Row < Depth; ++Row) {
        // Row 0 is the tip: one pixel; each row further back two more.
        const int Length = 1 + 2 * Row, Start = BoxAcross + (Base - Length) / 2;
        const bool TipFirst = Arrow == TArrowDirection::Up || Arrow == TArrowDirection::Left;
        // Up and left arrows put the tip row first, nearest the top or left. Down and right arrows
        // count the rows back from the far side.
        const int At = BoxAlong + (TipFirst ? Row : Depth - 1 - Row);
        Lines.push_back(Sideways ? ui::TRect{At, Start, At + 1, Start + Length}
                                 : ui::TRect{Start, At, Start + Length, At + 1});
    }
    return Lines;
}

}  // namespace kovalix
