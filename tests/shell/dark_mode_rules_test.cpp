// Dark mode's window-free half: the palette, the two colour functions, the edge rings on pixels, the
// check and radio pictures by size and state, grey, and the title-bar attribute by build.
#include "shell/dark_mode_rules.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace kovalix {
namespace {

constexpr TColor Rgb(int R, int G, int B) {
    return static_cast<TColor>(R) | static_cast<TColor>(G) << 8 | static_cast<TColor>(B) << 16;
}

TEST(DarkModeRulesTest, ThePaletteAnswersForTheSystemIndexesOnly) {
    const TDarkPalette P = MakeDarkPalette(Rgb(1, 2, 3), Rgb(4, 5, 6));
    struct TCase {
        int Index;
        TColor Expected;
    };
    const TCase Cases[] = {
        {0, Rgb(53, 53, 53)},
        {2, Rgb(42, 130, 218)},
        {5, Rgb(42, 42, 42)},
        {8, Rgb(255, 255, 255)},
        {15, Rgb(53, 53, 53)},
        {16, Rgb(35, 35, 35)},
        {17, Rgb(160, 160, 160)},
        {20, Rgb(66, 66, 66)},
        {23, Rgb(53, 53, 53)},
        {24, Rgb(255, 255, 255)},
        {25, 0},
        {27, Rgb(1, 2, 3)},
        {28, Rgb(4, 5, 6)},
        {29, Rgb(42, 130, 218)},
        {31, Rgb(53, 53, 53)},
        {32, 0},
        {-1, 0},
    };
    for (const TCase& C : Cases) EXPECT_EQ(DarkSysColor(P, C.Index), C.Expected) << C.Index;
}

TEST(DarkModeRulesTest, ScaleValueAndDivideValueWorkOnTheBrightness) {
    const TColor Face = Rgb(53, 53, 53);
    struct TCase {
        const char* Name;
        TColor Result, Expected;
    };
    const TCase Cases[] = {
        {"selected tab 176", ScaleValue(Face, 176), Rgb(93, 93, 93)},
        {"hot tab 200", ScaleValue(Face, 200), Rgb(106, 106, 106)},
        {"pressed button divided by 116", DivideValue(Face, 116), Rgb(46, 46, 46)},
        {"header bottom divided by 140", DivideValue(Face, 140), Rgb(38, 38, 38)},
        {"below 100 scales by dividing", ScaleValue(Face, 50), DivideValue(Face, 200)},
        {"below 100 divides by scaling", DivideValue(Face, 50), ScaleValue(Face, 200)},
        {"hue kept, channels capped", ScaleValue(Rgb(200, 100, 50), 200), Rgb(255, 200, 100)},
        {"0 changes nothing", ScaleValue(Face, 0), Face},
        {"negative changes nothing", DivideValue(Face, -5), Face},
        {"100 changes nothing", ScaleValue(Rgb(10, 20, 30), 100), Rgb(10, 20, 30)},
    };
    for (const TCase& C : Cases) EXPECT_EQ(C.Result, C.Expected) << C.Name;
}

// The edge drawn into a small grid of colour letters ('.' untouched, 'H' highlight, 'S' shadow).
std::vector<std::string> EdgePixels(int Width, int Height, uint32_t Edge, uint32_t Flags, ui::TRect& Adjusted) {
    std::vector<std::string> Grid(static_cast<std::size_t>(Height), std::string(static_cast<std::size_t>(Width), '.'));
    for (const TEdgeSide& Side : DarkEdgeSides({0, 0, Width, Height}, Edge, Flags, 'H', 'S', Adjusted))
        for (int Y = Side.Rect.Top; Y < Side.Rect.Bottom; ++Y)
            for (int X = Side.Rect.Left; X < Side.Rect.Right; ++X)
                Grid[static_cast<std::size_t>(Y)][static_cast<std::size_t>(X)] = static_cast<char>(Side.Color);
    return Grid;
}

TEST(DarkModeRulesTest, EdgesDrawOnePixelRingsOnTheNamedSidesAndNeverTheMiddle) {
    const uint32_t All = dfLeft | dfTop | dfRight | dfBottom;
    ui::TRect Adjusted;
    // Raised outer and sunken inner (a sunken well): lit outside at the left and top, inside at the
    // right and bottom.
    EXPECT_EQ(EdgePixels(5, 5, deRaisedOuter | deSunkenInner, All | dfAdjust, Adjusted),
              (std::vector<std::string>{"HHHHS", "HSSHS", "HS.HS", "HHHHS", "SSSSS"}));
    EXPECT_EQ(Adjusted, (ui::TRect{2, 2, 3, 3}));
    // Sunken outer only, left and bottom only, without adjust: the rectangle is left alone.
    EXPECT_EQ(EdgePixels(4, 3, deSunkenOuter, dfLeft | dfBottom, Adjusted),
              (std::vector<std::string>{"S...", "S...", "HHHH"}));
    EXPECT_EQ(Adjusted, (ui::TRect{0, 0, 4, 3}));
    // An empty rectangle draws nothing.
    EXPECT_TRUE(DarkEdgeSides({3, 3, 3, 9}, deRaisedOuter, All, 1, 2, Adjusted).empty());
}

TEST(DarkModeRulesTest, CheckAndRadioPicturesBySizeAndState) {
    struct TSizeCase {
        int Width, Height, Expected;
    };
    for (const TSizeCase& C : {TSizeCase{22, 22, 20}, TSizeCase{14, 14, 16}, TSizeCase{40, 40, 32},
                               TSizeCase{32, 27, 24}, TSizeCase{16, 16, 16}})
        EXPECT_EQ(CheckPictureSize(C.Width, C.Height), C.Expected) << C.Width << "x" << C.Height;
    struct TNameCase {
        int Part, State;
        const char* Expected;
    };
    const TNameCase Names[] = {
        {bpCheckBox, 1, "CHECK_OFF_20"},
        {bpCheckBox, 2, "CHECK_OFF_20"},
        {bpCheckBox, 3, "CHECK_ON_20"},
        {bpCheckBox, 4, "CHECK_OFF_20"},
        {bpCheckBox, 5, "CHECK_ON_20"},
        {bpCheckBox, 6, "CHECK_ON_20"},
        {bpCheckBox, 7, "CHECK_OFF_20"},
        {bpCheckBox, 8, "CHECK_ON_20"},
        {bpCheckBox, 9, ""},
        {bpRadioButton, 1, "RADIO_OFF_20"},
        {bpRadioButton, 4, "RADIO_OFF_20"},
        {bpRadioButton, 5, "RADIO_ON_20"},
        {bpRadioButton, 8, "RADIO_ON_20"},
        {bpRadioButton, 9, ""},
        {4, 1, ""},
    };
    for (const TNameCase& C : Names)
        EXPECT_EQ(CheckPictureName(C.Part, C.State, 20), C.Expected) << C.Part << "/" << C.State;
    EXPECT_TRUE(IsDisabledCheckState(8));
    EXPECT_TRUE(IsDisabledCheckState(4));
    EXPECT_FALSE(IsDisabledCheckState(5));
    // Grey keeps alpha: 0.2125 * 255 = 54.19, 0.7154 * 255 = 182.4, 0.0721 * 255 = 18.4.
    EXPECT_EQ(GreyPixel(0xFFFF0000u), 0xFF363636u);
    EXPECT_EQ(GreyPixel(0x8000FF00u), 0x80B6B6B6u);
    EXPECT_EQ(GreyPixel(0xFF0000FFu), 0xFF121212u);
}

TEST(DarkModeRulesTest, TheTitleBarAttributeFollowsTheBuild) {
    EXPECT_EQ(DarkTitleBarAttribute(17134), 0);
    EXPECT_EQ(DarkTitleBarAttribute(17763), 19);
    EXPECT_EQ(DarkTitleBarAttribute(18363), 19);
    EXPECT_EQ(DarkTitleBarAttribute(18985), 20);
    EXPECT_EQ(DarkTitleBarAttribute(19041), 20);
    EXPECT_TRUE(HasTitleBar(0x00C00000));   // WS_CAPTION
    EXPECT_TRUE(HasTitleBar(0x00400000));   // WS_DLGFRAME
    EXPECT_FALSE(HasTitleBar(0x80000000));  // WS_POPUP
}

}  // namespace
}  // namespace kovalix
