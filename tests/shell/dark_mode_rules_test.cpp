// Dark mode's window-free half: the palette, the two colour functions, the edge rings on pixels, the
// check and radio pictures by size and state, grey, the title-bar attribute by build, the theme
// classes and the parts drawn dark, and the check and radio pictures themselves.
#include "shell/dark_mode_rules.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "shell/dark_mode_view.h"

namespace kovalix {
namespace {

constexpr TColor Rgb(int R, int G, int B) {
    // Packs the channels as 0x00BBGGRR, red in the low byte, which is the order every expected
    // colour below uses.
    return static_cast<TColor>(R) | static_cast<TColor>(G) << 8 | static_cast<TColor>(B) << 16;
}

TEST(DarkModeRulesTest, ThePaletteAnswersForTheSystemIndexesOnly) {
    // The two colours passed in appear only at indexes 27 and 28. The other answered indexes get
    // fixed dark values.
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
    // Indexes outside 0..31 give 0, and so does 25 inside that range.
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
    // Rows of the grid are Y and characters are X, so Grid[Y][X] is one pixel.
    std::vector<std::string> Grid(static_cast<std::size_t>(Height), std::string(static_cast<std::size_t>(Width), '.'));
    // Each side's Color carries the letter passed as its colour, and later sides overwrite earlier
    // ones where they overlap.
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
    // With dfAdjust the rectangle shrinks by one pixel per edge drawn on each side. Two edges take
    // {0,0,5,5} to {2,2,3,3}.
    EXPECT_EQ(Adjusted, (ui::TRect{2, 2, 3, 3}));
    // Sunken outer only, left and bottom only, without adjust: the rectangle is left alone.
    EXPECT_EQ(EdgePixels(4, 3, deSunkenOuter, dfLeft | dfBottom, Adjusted),
              (std::vector<std::string>{"S...", "S...", "HHHH"}));
    // Without dfAdjust, Adjusted is the full rectangle unchanged.
    EXPECT_EQ(Adjusted, (ui::TRect{0, 0, 4, 3}));
    // An empty rectangle draws nothing.
    EXPECT_TRUE(DarkEdgeSides({3, 3, 3, 9}, deRaisedOuter, All, 1, 2, Adjusted).empty());
}

TEST(DarkModeRulesTest, CheckAndRadioPicturesBySizeAndState) {
    struct TSizeCase {
        int Width, Height, Expected;
    };
    // Every expected size lies in 16..32 in steps of 4, the sizes DrawCheckPicture makes. A
    // 14-pixel box is raised to 16, and 40 is lowered to 32.
    for (const TSizeCase& C : {TSizeCase{22, 22, 20}, TSizeCase{14, 14, 16}, TSizeCase{40, 40, 32},
                               TSizeCase{32, 27, 24}, TSizeCase{16, 16, 16}})
        EXPECT_EQ(CheckPictureSize(C.Width, C.Height), C.Expected) << C.Width << "x" << C.Height;
    struct TNameCase {
        int Part, State;
        const char* Expected;
    };
    // Check boxes show on for states 3, 5, 6 and 8, and radios for 5 and 8. State 9 and any other
    // part give an empty name.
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
    // States 4 and 8 count as disabled, 5 does not.
    EXPECT_TRUE(IsDisabledCheckState(8));
    EXPECT_TRUE(IsDisabledCheckState(4));
    EXPECT_FALSE(IsDisabledCheckState(5));
    // Grey keeps alpha: 0.2125 * 255 = 54.19, 0.7154 * 255 = 182.4, 0.0721 * 255 = 18.4.
    EXPECT_EQ(GreyPixel(0xFFFF0000u), 0xFF363636u);
    EXPECT_EQ(GreyPixel(0x8000FF00u), 0x80B6B6B6u);
    EXPECT_EQ(GreyPixel(0xFF0000FFu), 0xFF121212u);
}

TEST(DarkModeRulesTest, TheTitleBarAttributeFollowsTheBuild) {
    // The result steps with the build number: 0 below the first listed threshold, 19 up to 18363,
    // and 20 from 18985 on.
    EXPECT_EQ(DarkTitleBarAttribute(17134), 0);
    EXPECT_EQ(DarkTitleBarAttribute(17763), 19);
    EXPECT_EQ(DarkTitleBarAttribute(18363), 19);
    EXPECT_EQ(DarkTitleBarAttribute(18985), 20);
    EXPECT_EQ(DarkTitleBarAttribute(19041), 20);
    EXPECT_TRUE(HasTitleBar(0x00C00000));   // WS_CAPTION
    EXPECT_TRUE(HasTitleBar(0x00400000));   // WS_DLGFRAME
    EXPECT_FALSE(HasTitleBar(0x80000000));  // WS_POPUP
}

TEST(DarkModeRulesTest, ThemeClassesAreRemappedForProgramWindowsButNotTheMonthCalendar) {
    struct TCase {
        const char* Classes;
        const char* Dark;
    };
    const TCase Cases[] = {
        {"button", "DarkMode_Explorer::Button"},
        {"Tab", "BrowserTab::Tab"},
        {"EDIT", "DarkMode_CFD::Edit"},
        {"ComboBox", "DarkMode_CFD::Combobox"},
        {"scrollbar", "DarkMode_Explorer::ScrollBar"},
        {"HEADER", ""},  // no dark class: opened as asked
        {"BUTTONS", ""},
        {"", ""},
    };
    // Matching ignores case but must cover the whole name, so BUTTONS gets nothing.
    for (const TCase& C : Cases) EXPECT_EQ(DarkThemeClass(C.Classes), C.Dark) << C.Classes;

    // Without a window the theme is remapped. With one it is remapped only for our own windows,
    // and never for MonthCal.
    EXPECT_TRUE(RemapsThemeFor(false, false, "BUTTON")) << "no window";
    EXPECT_TRUE(RemapsThemeFor(true, true, "button")) << "a window of ours";
    EXPECT_FALSE(RemapsThemeFor(true, false, "BUTTON")) << "a window another module made";
    EXPECT_FALSE(RemapsThemeFor(true, true, "MonthCal")) << "the month calendar keeps its look";
}

TEST(DarkModeRulesTest, ThemeTextIsGreyOnlyInDisabledStatesAndLeftToTheSystemWhereItHasDarkText) {
    const TDarkPalette P = MakeDarkPalette(0, 0);
    const TColor Text = Rgb(255, 255, 255), Grey = Rgb(160, 160, 160), Tip = Rgb(53, 53, 53);
    struct TCase {
        const char* Class;
        int Part, State;
        std::optional<TColor> Expected;
    };
    // nullopt leaves the text colour to the system, as for push buttons, edits and combo boxes.
    // Dark button parts 2 and 3 go grey at states 4 and 8 (part 3 also at 12), and part 4 at state
    // 2.
    const TCase Cases[] = {
        {"DarkMode_Explorer::Button", 1, 1, std::nullopt},  // push button
        {"DarkMode_Explorer::Button", 3, 1, Text},
        {"DarkMode_Explorer::Button", 3, 4, Grey},
        {"DarkMode_Explorer::Button", 3, 8, Grey},
        {"DarkMode_Explorer::Button", 3, 12, Grey},
        {"DarkMode_Explorer::Button", 3, 5, Text},
        {"DarkMode_Explorer::Button", 2, 4, Grey},
        {"DarkMode_Explorer::Button", 2, 8, Grey},
        {"DarkMode_Explorer::Button", 2, 12, Text},
        {"DarkMode_Explorer::Button", 4, 2, Grey},
        {"DarkMode_Explorer::Button", 4, 1, Text},
        {"DarkMode_CFD::Edit", 1, 1, std::nullopt},
        {"DarkMode_CFD::Combobox", 1, 1, std::nullopt},
        {"tooltip", 1, 1, Tip},
        {"BUTTON", 1, 4, Grey},
        {"MENU", 14, 3, Grey},
        {"MENU", 14, 4, Grey},
        {"MENU", 14, 1, Text},
        {"BrowserTab::Tab", 1, 1, Text},
    };
    for (const TCase& C : Cases)
        EXPECT_EQ(DarkThemeTextColor(P, C.Class, C.Part, C.State), C.Expected)
            << C.Class << " " << C.Part << "/" << C.State;
}

// The parts drawn into a grid of the red channel's values (-1 untouched), later parts on top.
std::vector<std::vector<int>> PartPixels(int Width, int Height, const std::vector<TEdgeSide>& Parts) {
    std::vector<std::vector<int>> Grid(static_cast<std::size_t>(Height),
                                       std::vector<int>(static_cast<std::size_t>(Width), -1));
    // Part.Color & 0xFF keeps only the red channel. Every colour in these tests is a grey, so red
    // stands for the whole colour.
    for (const TEdgeSide& Part : Parts)
        for (int Y = Part.Rect.Top; Y < Part.Rect.Bottom; ++Y)
            for (int X = Part.Rect.Left; X < Part.Rect.Right; ++X)
                Grid[static_cast<std::size_t>(Y)][static_cast<std::size_t>(X)] = static_cast<int>(Part.Color & 0xFF);
    return Grid;
}
using TGrid = std::vector<std::vector<int>>;

// Face 53: 117 % gives 62, 160 % 85, 176 % 93, 200 % 106.
TEST(DarkModeRulesTest, TabItemsAndThePaneInThePartsColours) {
    const TColor Face = Rgb(53, 53, 53);
    // An even part, normal: filled, lines at the left, right and top.
    EXPECT_EQ(PartPixels(4, 3, DarkTabParts({0, 0, 4, 3}, 2, 1, Face)),
              (TGrid{{85, 85, 85, 85}, {85, 62, 62, 85}, {85, 62, 62, 85}}));
    // The first part selected: one pixel smaller, a left line, the right one short of the bottom.
    EXPECT_EQ(PartPixels(4, 3, DarkTabParts({0, 0, 4, 3}, 1, 3, Face)),
              (TGrid{{85, 85, 85, 85}, {85, 93, 93, 85}, {85, -1, -1, -1}}));
    // An odd part, hot: no left line.
    EXPECT_EQ(PartPixels(4, 2, DarkTabParts({0, 0, 4, 2}, 3, 2, Face)), (TGrid{{85, 85, 85, 85}, {106, 106, 106, 85}}));
    // The pane: face framed.
    EXPECT_EQ(PartPixels(3, 3, DarkTabParts({0, 0, 3, 3}, 9, 1, Face)),
              (TGrid{{85, 85, 85}, {85, 53, 85}, {85, 85, 85}}));
    // Part 10 is neither a tab item nor the pane (9), so nothing is drawn.
    EXPECT_TRUE(DarkTabParts({0, 0, 4, 3}, 10, 1, Face).empty());
}

// Face 53: normal 124 % / 116 % (66 / 61), hot 174 % / 166 % (92 / 88); the divider 104 % and 158 % (55,
// 84), the top line 164 % (87), the bottom line divided by 140 % (38).
TEST(DarkModeRulesTest, HeaderItemsAreAGradientWithADividerAndProgressTracksAFramedFace) {
    const TColor Face = Rgb(53, 53, 53);
    // Normal state: the top line is 87 and the bottom 38. The first column's fill runs 64 then 63,
    // between the 66 and 61 endpoints. Columns 1 and 2 carry the 158 % (84) and 104 % (55)
    // divider.
    EXPECT_EQ(PartPixels(3, 4, DarkHeaderParts({0, 0, 3, 4}, 1, 1, Face)),
              (TGrid{{87, 87, 87}, {64, 84, 55}, {63, 84, 55}, {38, 38, 38}}));
    EXPECT_EQ(PartPixels(2, 5, DarkHeaderParts({0, 0, 2, 5}, 3, 2, Face)),
              (TGrid{{87, 87}, {91, 91}, {90, 90}, {89, 89}, {38, 38}}))
        << "hot, no divider for part 3";
    // Part 2 draws nothing.
    EXPECT_TRUE(DarkHeaderParts({0, 0, 3, 4}, 2, 1, Face).empty());

    // Progress part 11 frames the face with the frame colour passed in, 35 here.
    EXPECT_EQ(PartPixels(3, 3, DarkProgressParts({0, 0, 3, 3}, 11, Face, Rgb(35, 35, 35))),
              (TGrid{{35, 35, 35}, {35, 53, 35}, {35, 35, 35}}));
    EXPECT_TRUE(DarkProgressParts({0, 0, 3, 3}, 5, Face, 0).empty()) << "the bar itself is the system's";
}

// Pixel is unpremultiplied before its channels are compared, so a half-transparent pixel reads as
// its straight colour.
ui::TColorA At(const ui::TBitmap32& B, int X, int Y) { return ui::TBitmap32::Unpremultiply(B.Pixel(X, Y)); }

TEST(DarkModeRulesTest, OurCheckAndRadioPicturesShowTheirState) {
    // An unknown size or kind yields an empty bitmap.
    EXPECT_TRUE(DrawCheckPicture("CHECK_ON_18").IsEmpty()) << "no such size";
    EXPECT_TRUE(DrawCheckPicture("SWITCH_ON_16").IsEmpty());
    // Covers every size made: 16, 20, 24, 28 and 32.
    for (int Size = 16; Size <= 32; Size += 4) {
        const std::string Px = std::to_string(Size);
        const ui::TBitmap32 Off = DrawCheckPicture("CHECK_OFF_" + Px), On = DrawCheckPicture("CHECK_ON_" + Px);
        ASSERT_EQ(On.Width(), Size);
        ASSERT_EQ(On.Height(), Size);
        // Off: the dark fill inside, nothing white; on: the highlight blue near the corner and a white tick.
        EXPECT_EQ(At(Off, Size / 2, Size / 2), (ui::TColorA{42, 42, 42, 255})) << Size;
        EXPECT_EQ(At(On, Size / 4, Size / 4), (ui::TColorA{42, 130, 218, 255})) << Size;
        const auto WhitePixels = [Size](const ui::TBitmap32& B) {
            int Count = 0;
            for (int Y = 0; Y < Size; ++Y)
                for (int X = 0; X < Size; ++X) Count += B.Pixel(X, Y) == 0xFFFFFFFFu;
            return Count;
        };
        EXPECT_GE(WhitePixels(On), Size / 4) << Size;
        EXPECT_EQ(WhitePixels(Off), 0) << Size;
        // The radio: transparent corners, the white dot in the middle.
        const ui::TBitmap32 Radio = DrawCheckPicture("RADIO_ON_" + Px);
        // The radio's corner is fully transparent, alpha 0.
        EXPECT_EQ(At(Radio, 0, 0).A, 0) << Size;
        EXPECT_EQ(At(Radio, Size / 2, Size / 2), (ui::TColorA{255, 255, 255, 255})) << Size;
        EXPECT_EQ(At(DrawCheckPicture("RADIO_OFF_" + Px), Size / 2, Size / 2), (ui::TColorA{42, 42, 42, 255}));
    }
    // Disabled: grey by brightness, the shape (alpha) kept.
    ui::TBitmap32 Grey = DrawCheckPicture("CHECK_ON_20");
    // GreyCheckPicture changes the bitmap in place. A fresh colour copy is drawn to compare
    // against.
    GreyCheckPicture(Grey);
    const ui::TBitmap32 Colour = DrawCheckPicture("CHECK_ON_20");
    for (int Y = 0; Y < 20; ++Y)
        for (int X = 0; X < 20; ++X) {
            const uint32_t P = Grey.Pixel(X, Y);
            // Alpha is unchanged at every pixel, and R, G and B are equal.
            EXPECT_EQ(P >> 24, Colour.Pixel(X, Y) >> 24);
            EXPECT_EQ(P & 0xFF, (P >> 8) & 0xFF);
            EXPECT_EQ(P & 0xFF, (P >> 16) & 0xFF);
        }
    EXPECT_EQ(At(Grey, 5, 5).R, 118) << "0.2125 * 42 + 0.7154 * 130 + 0.0721 * 218 = 117.6";
}

std::vector<std::string> ArrowPixels(int Width, int Height, TArrowDirection Arrow) {
    std::vector<std::string> Grid(static_cast<std::size_t>(Height), std::string(static_cast<std::size_t>(Width), '.'));
    // Marks every rectangle returned for the arrow with #.
    for (const ui::TRect& Line : UpDownArrowLines({0, 0, Width, Height}, Arrow))
        for (int Y = Line.Top; Y < Line.Bottom; ++Y)
            for (int X = Line.Left; X < Line.Right; ++X)
                Grid[static_cast<std::size_t>(Y)][static_cast<std::size_t>(X)] = '#';
    return Grid;
}

TEST(DarkModeRulesTest, UpDownArrowsPointAwayFromTheOtherHalfCentredInTheirOwn) {
    const auto Vertical = UpDownHalves({0, 0, 16, 21}, false);
    // The vertical split gives the upper half the smaller share, 10 of 21 rows, and the lower half
    // 11.
    EXPECT_EQ(Vertical[0].Rect, (ui::TRect{0, 0, 16, 10}));
    EXPECT_EQ(Vertical[0].Arrow, TArrowDirection::Up);
    EXPECT_EQ(Vertical[1].Rect, (ui::TRect{0, 10, 16, 21}));
    EXPECT_EQ(Vertical[1].Arrow, TArrowDirection::Down);
    const auto Horizontal = UpDownHalves({0, 0, 30, 12}, true);
    // The horizontal split halves 30 evenly: 15 and 15.
    EXPECT_EQ(Horizontal[0].Rect, (ui::TRect{0, 0, 15, 12}));
    EXPECT_EQ(Horizontal[0].Arrow, TArrowDirection::Left);
    EXPECT_EQ(Horizontal[1].Arrow, TArrowDirection::Right);

    // A 9-pixel base gives the smallest arrow: 5 wide, 3 deep.
    EXPECT_EQ(ArrowPixels(9, 6, TArrowDirection::Up),
              (std::vector<std::string>{".........", "....#....", "...###...", "..#####..", ".........", "........."}));
    EXPECT_EQ(ArrowPixels(9, 6, TArrowDirection::Down),
              (std::vector<std::string>{".........", "..#####..", "...###...", "....#....", ".........", "........."}));
    EXPECT_EQ(ArrowPixels(6, 9, TArrowDirection::Right),
              (std::vector<std::string>{"......", "......", ".#....", ".##...", ".###..", ".##...", ".#....", "......",
                                        "......"}));
    // A wider half: base 7 (half of 16, made odd), 4 deep.
    const std::vector<ui::TRect> Wide = UpDownArrowLines({0, 0, 16, 10}, TArrowDirection::Up);
    ASSERT_EQ(Wide.size(), 4u);
    // Lines run from the tip: a 1-pixel line at x 7, row 3, and then wider lines down to the
    // 7-wide base, x 4 to 11, at row 6. Depth 4 centred in 10 rows starts at row 3.
    EXPECT_EQ(Wide.front(), (ui::TRect{7, 3, 8, 4}));
    EXPECT_EQ(Wide.back(), (ui::TRect{4, 6, 11, 7}));
}

}  // namespace
}  // namespace kovalix
