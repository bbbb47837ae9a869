#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/os_util.h"
#include "ui/geometry.h"

namespace kovalix {

// Dark mode's window-free half: the palette that stands in for the system colours, the two colour
// functions its drawing uses, the edges it draws, the check and radio pictures it picks and the
// title-bar attribute by build.

inline constexpr int DarkPaletteSize = 32;
using TDarkPalette = std::array<TColor, DarkPaletteSize>;

// The dark values by system-colour index; the two caption gradients keep the system's own values.
TDarkPalette MakeDarkPalette(TColor ActiveCaptionGradient, TColor InactiveCaptionGradient);
// GetSysColor's answer: the palette's entry for 0..31, else 0.
TColor DarkSysColor(const TDarkPalette& Palette, int Index);

// The colour with its HSV value multiplied by Percent / 100 (each channel capped at 255); below 100 it
// divides by 100 / Percent instead (DivideValue by 10000 div Percent); 0 or less changes nothing.
TColor ScaleValue(TColor Color, int Percent);
// The colour with its HSV value divided by Percent / 100; below 100 ScaleValue by 10000 div Percent.
TColor DivideValue(TColor Color, int Percent);

// One side of an edge ring: the pixels of Rect (half-open) in Color.
struct TEdgeSide {
    ui::TRect Rect;
    TColor Color;
    bool operator==(const TEdgeSide&) const = default;
};

// DrawEdge's flags that the dark edges read.
enum : uint32_t {
    deRaisedOuter = 1,
    deSunkenOuter = 2,
    deRaisedInner = 4,
    deSunkenInner = 8,
    dfLeft = 1,
    dfTop = 2,
    dfRight = 4,
    dfBottom = 8,
    dfAdjust = 0x2000,
};

// The one-pixel sides of the outer ring (when Edge has an outer bit) and then the inner ring, only on
// the sides Flags names: a raised ring lit at the left and top, a sunken one at the right and bottom.
// Adjusted := the rectangle inside the rings drawn. Nothing for an empty rectangle; the middle is
// never filled.
std::vector<TEdgeSide> DarkEdgeSides(const ui::TRect& Rect, uint32_t Edge, uint32_t Flags, TColor Highlight,
                                     TColor Shadow, ui::TRect& Adjusted);

// Theme parts of the button class that dark mode draws as pictures.
enum : int { bpRadioButton = 2, bpCheckBox = 3 };

// The largest of 16, 20, 24, 28 and 32 pixels that fits Width and Height (16 when none does).
int CheckPictureSize(int Width, int Height);
// "CHECK_ON_20", "RADIO_OFF_16"...: the picture of a check box or radio button part in State; empty
// for a state (or part) that shows none.
std::string CheckPictureName(int Part, int State, int Size);
// States 4 and 8 are the disabled ones: their picture is drawn in grey.
bool IsDisabledCheckState(int State);
// A premultiplied 0xAARRGGBB pixel as grey: round(0.2125 R + 0.7154 G + 0.0721 B) in each channel.
uint32_t GreyPixel(uint32_t Pixel);

// The window-manager attribute that makes a title bar dark: 0 (none) before build 17763, 19 before
// build 18985, else 20.
int DarkTitleBarAttribute(uint32_t Build);
// Whether a window of Style has a title bar to darken (a caption or dialog frame bit).
bool HasTitleBar(uint32_t Style);

// ---- Theme classes and the parts drawn dark ---------------------------------------------------------

// The system's hidden dark class standing in for a theme class list, ASCII case ignored: "TAB" ->
// "BrowserTab::Tab", "BUTTON" -> "DarkMode_Explorer::Button", "EDIT" -> "DarkMode_CFD::Edit", "COMBOBOX"
// -> "DarkMode_CFD::Combobox", "SCROLLBAR" -> "DarkMode_Explorer::ScrollBar"; empty for any other list.
std::string DarkThemeClass(std::string_view Classes);
// Whether OpenThemeData looks at the dark classes: for no window, or for a window marked as made by
// this program or the common controls, unless it asks for the month calendar's classes.
bool RemapsThemeFor(bool HasWindow, bool MarkedWindow, std::string_view Classes);

// DrawThemeText's colour for a theme opened for Class: tooltip text for the tooltip, grey for the
// disabled states of check boxes, radio buttons, group boxes, push buttons and menu items, else the
// button text. None where the system draws itself: the dark edit and combo box, and the push button
// of the dark button class.
std::optional<TColor> DarkThemeTextColor(const TDarkPalette& Palette, std::string_view Class, int Part, int State);

// What dark mode draws for a theme part, in order: fills and one-pixel lines (later ones on top).
// A tab item (parts 1..8) by state (hot 2, selected 3) and the tab pane (part 9); empty for others.
std::vector<TEdgeSide> DarkTabParts(const ui::TRect& Rect, int Part, int State, TColor Face);
// A header item (parts 1 and 3): a vertical gradient, lighter when hot (states 2, 5, 8, 11), with a
// divider at the right for part 1 and lines at the top and bottom; empty for other parts.
std::vector<TEdgeSide> DarkHeaderParts(const ui::TRect& Rect, int Part, int State, TColor Face);
// A progress bar's track (parts 11 and 12): face framed in shadow; empty for the other parts.
std::vector<TEdgeSide> DarkProgressParts(const ui::TRect& Rect, int Part, TColor Face, TColor Shadow);

// ---- Up-down controls ------------------------------------------------------------------------------

enum class TArrowDirection : unsigned char { Left, Right, Up, Down };

// The two halves of an up-down control's client area (left and right when horizontal, top and bottom
// otherwise; the second takes the odd pixel) and the way each half's arrow points: away from the other.
struct TUpDownHalf {
    ui::TRect Rect;
    TArrowDirection Arrow;
};
std::array<TUpDownHalf, 2> UpDownHalves(const ui::TRect& Client, bool Horizontal);
// A filled triangle pointing Arrow, centred in Half, as one-pixel lines: its base is odd, half the
// half's width (or height, for left and right) and at least 5; its depth half the base (rounded up,
// so at least 3).
std::vector<ui::TRect> UpDownArrowLines(const ui::TRect& Half, TArrowDirection Arrow);

}  // namespace kovalix
