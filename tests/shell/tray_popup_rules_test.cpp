// The tray click popup's window-free half: its lines by kind and DisplayOrder, its size, where it goes
// beside the taskbar, and the figures it reads from the adapter list and a fixture database.
#include "shell/tray_popup_rules.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "base/clock.h"
#include "core/db.h"
#include "core/formatter.h"
#include "core/rate_history.h"
#include "core/settings.h"
#include "tests/usage_fixture.h"

namespace kovalix {
namespace {

// Three distinct colours, so Lines can name each line's colour from its value.
constexpr TColor Recv = 0x0000FF, Send = 0x00FF00, Text = 0x333333;

// Settings holding only what the popup lines read: the order flag and the three colours.
std::shared_ptr<TSettingsValues> Values(uint8_t DisplayOrder) {
    auto V = std::make_shared<TSettingsValues>();
    V->DisplayOrder = DisplayOrder;
    V->RecvColor = Recv;
    V->SendColor = Send;
    V->TextColor = Text;
    return V;
}

// Every line of Kind as "text|colour|separator" ("" for an empty line).
std::vector<std::string> Lines(int Kind, const TPopupFigures& Figures, uint8_t DisplayOrder) {
    // Lines are filled one index at a time, up to PopupLineCount(Kind), with a formatter built on
    // the same settings FillPopupLine receives.
    const auto V = Values(DisplayOrder);
    const TFormatter Format(V);
    std::vector<std::string> Result;
    for (int I = 0; I < PopupLineCount(Kind); ++I) {
        TPopupLine Line;
        FillPopupLine(Kind, I, Figures, *V, Format, Line);
        // A line with no text, no colour and no separator is an unused slot.
        if (Line.Text.empty() && Line.Color == clNoLineColor && !Line.Separator) {
            Result.push_back("");
            continue;
        }
        // Any colour other than the three from Values shows as "?", so a wrong colour makes the
        // comparison fail.
        const std::string Colour = Line.Color == Recv   ? "recv"
                                   : Line.Color == Send ? "send"
                                   : Line.Color == Text ? "text"
                                                        : "?";
        Result.push_back(Line.Text + "|" + Colour + (Line.Separator ? "|rule" : ""));
    }
    return Result;
}

TEST(TrayPopupRulesTest, EachKindsLinesFollowDisplayOrder) {
    const TFormatter F(Values(0));
    TPopupFigures Figures;
    Figures.DownRate = 2048;
    Figures.UpRate = 512;
    // 3 MiB in and 1 MiB out, so the sum line must show 4 MiB; 3661 seconds is one hour, one
    // minute and one second.
    Figures.Totals.DataIn = 3u << 20;
    Figures.Totals.DataOut = 1u << 20;
    Figures.SessionSeconds = 3661;
    const std::string DownRate = "\u25BC " + F.FormatSpeed(2048) + "|recv",
                      UpRate = "\u25B2 " + F.FormatSpeed(512) + "|send";
    const std::string DownSize = "\u25BC " + F.FormatSize(3u << 20) + "|recv",
                      UpSize = "\u25B2 " + F.FormatSize(1u << 20) + "|send";
    const std::string Sum = "\u2211 " + F.FormatSize(4u << 20) + "|text";
    const std::string Duration = F.FormatDuration(3661) + "|text";
    struct TCase {
        int Kind;
        uint8_t Order;
        std::vector<std::string> Expected;
    };
    // Kind 0 lists the two rates, kind 1 the totals with their sum and the session duration, and
    // kinds 2 to 4 the totals and their sum. DisplayOrder 1 swaps only the download and upload
    // lines.
    const TCase Cases[] = {
        {0, 0, {DownRate, UpRate}},
        {0, 1, {UpRate, DownRate}},
        {1, 0, {DownSize, UpSize, Sum, Duration}},
        {1, 1, {UpSize, DownSize, Sum, Duration}},
        {2, 0, {DownSize, UpSize, Sum}},
        {3, 1, {UpSize, DownSize, Sum}},
        {4, 0, {DownSize, UpSize, Sum}},
        {4, 1, {UpSize, DownSize, Sum}},
    };
    for (const TCase& C : Cases)
        EXPECT_EQ(Lines(C.Kind, Figures, C.Order), C.Expected) << "kind " << C.Kind << " order " << int(C.Order);
    // Kinds past either end of the range have no lines at all.
    EXPECT_EQ(PopupLineCount(6), 0);
    EXPECT_EQ(PopupLineCount(-1), 0);
}

TEST(TrayPopupRulesTest, TheApplicationsPopupShowsThreeLinesPerApplicationAndNoMore) {
    const TFormatter F(Values(0));
    TPopupFigures One;
    One.Applications = {{"browser.exe", 4096, 1024}};
    // One application fills three of the nine slots: a name line and two rate lines, with the
    // separator on the last. The remaining six slots stay empty.
    const std::vector<std::string> Expected = {"browser.exe|text",
                                               "\u25BC " + F.FormatSpeed(4096) + "|recv",
                                               "\u25B2 " + F.FormatSpeed(1024) + "|send|rule",
                                               "",
                                               "",
                                               "",
                                               "",
                                               "",
                                               ""};
    EXPECT_EQ(Lines(5, One, 0), Expected);
    const std::vector<std::string> UploadFirst = {"browser.exe|text",
                                                  "\u25B2 " + F.FormatSpeed(1024) + "|send",
                                                  "\u25BC " + F.FormatSpeed(4096) + "|recv|rule",
                                                  "",
                                                  "",
                                                  "",
                                                  "",
                                                  "",
                                                  ""};
    EXPECT_EQ(Lines(5, One, 1), UploadFirst);

    TPopupFigures Four;
    // Four applications still give nine lines. The first three fill the slots in the given order
    // and "d" is left out.
    Four.Applications = {{"a", 4, 0}, {"b", 3, 0}, {"c", 2, 0}, {"d", 1, 0}};
    const auto Shown = Lines(5, Four, 0);
    ASSERT_EQ(Shown.size(), 9u);
    EXPECT_EQ(Shown[0], "a|text");
    EXPECT_EQ(Shown[3], "b|text");
    EXPECT_EQ(Shown[6], "c|text");
    EXPECT_EQ(Shown[8].substr(Shown[8].size() - 5), "|rule");
    // With no applications every slot is empty.
    EXPECT_EQ(Lines(5, TPopupFigures(), 0), std::vector<std::string>(9, ""));
}

TEST(TrayPopupRulesTest, ThePanelIsAtLeast200PixelsWideAt96DpiScaled) {
    struct TCase {
        int Dpi;
        ui::TSize Title;
        int LineHeight, Lines;
        ui::TSize Expected;
    };
    // At 96 dpi the width is the title plus 40, but at least 200, and the height is the title plus
    // the lines plus 20. For example, a 250-wide title with three 13-high lines gives 290 by 16 +
    // 39 + 20 = 75. The minimum and the padding scale with dpi, so 144 dpi gives a minimum of 300
    // and 24 + 30 = 54.
    const TCase Cases[] = {
        {96, {50, 16}, 13, 0, {200, 36}},  // only the title: the minimum width
        {144, {50, 24}, 19, 0, {300, 54}},   {192, {50, 32}, 26, 0, {400, 72}},
        {96, {250, 16}, 13, 3, {290, 75}},  // a long title: its width, the padding and the margins
        {192, {500, 32}, 26, 2, {580, 124}},
    };
    for (const TCase& C : Cases) {
        const ui::TSize Size = PopupPreferredSize(C.Title, C.LineHeight, C.Lines, C.Dpi);
        EXPECT_EQ(Size.Width, C.Expected.Width) << C.Dpi << " dpi, title " << C.Title.Width;
        EXPECT_EQ(Size.Height, C.Expected.Height) << C.Dpi << " dpi, title " << C.Title.Width;
    }
}

TEST(TrayPopupRulesTest, ThePopupSitsBesideTheTaskbarsEdgeWithinItsLengthAndTheWorkArea) {
    const ui::TRect Monitor{0, 0, 1920, 1080};
    const ui::TSize Window{200, 100};
    struct TCase {
        const char* Name;
        ui::TRect MonitorTaskbar, ShellTaskbar;
        TTaskbarEdge ShellEdge;
        ui::TPoint Pointer, Expected;
        ui::TRect WorkArea{};
    };
    // A 200×100 window beside a bottom taskbar is centred on the pointer and set on the taskbar's
    // edge: 1000 − 100 = 900 and 1040 − 100 = 940. Near an end it is clamped to the monitor, so
    // 1910 − 100 = 1810 becomes 1920 − 200 = 1720.
    const TCase Cases[] = {
        {"bottom", {0, 1040, 1920, 1080}, {}, TTaskbarEdge::None, {1000, 1060}, {900, 940}},
        {"top", {0, 0, 1920, 40}, {}, TTaskbarEdge::None, {1000, 20}, {900, 40}},
        {"left", {0, 0, 60, 1080}, {}, TTaskbarEdge::None, {30, 500}, {60, 450}},
        {"right", {1860, 0, 1920, 1080}, {}, TTaskbarEdge::None, {1890, 500}, {1660, 450}},
        {"bottom, clamped at the right end", {0, 1040, 1920, 1080}, {}, TTaskbarEdge::None, {1910, 1060}, {1720, 940}},
        {"top, clamped at the left end", {0, 0, 1920, 40}, {}, TTaskbarEdge::None, {10, 20}, {0, 40}},
        {"right, clamped at the bottom", {1860, 0, 1920, 1080}, {}, TTaskbarEdge::None, {1890, 1070}, {1660, 980}},
        {"right, clamped at the top", {1860, 0, 1920, 1080}, {}, TTaskbarEdge::None, {1890, 5}, {1660, 0}},
        {"none: at the pointer", {}, {}, TTaskbarEdge::None, {700, 300}, {700, 300}},
        {"an empty rectangle is no taskbar", {0, 0, 0, 0}, {0, 0, 0, 0}, TTaskbarEdge::Top, {700, 300}, {700, 300}},
        {"the shell's answer without the list's",
         {},
         {0, 1040, 1920, 1080},
         TTaskbarEdge::Bottom,
         {1000, 1060},
         {900, 940}},
        {"the list's taskbar wins",
         {0, 0, 1920, 40},
         {0, 1040, 1920, 1080},
         TTaskbarEdge::Bottom,
         {1000, 20},
         {900, 40}},
        // The shell's taskbar across two monitors: the panel stays on the pointer's monitor.
        {"the taskbar reaches past the work area",
         {},
         {-1920, 1040, 1920, 1080},
         TTaskbarEdge::Bottom,
         {5, 1060},
         {0, 940},
         {0, 0, 1920, 1040}},
        {"none: the pointer near the corner, inside the work area",
         {},
         {},
         TTaskbarEdge::None,
         {1900, 1070},
         {1720, 940},
         {0, 0, 1920, 1040}},
        {"a window larger than the work area keeps its top-left in it",
         {},
         {},
         TTaskbarEdge::None,
         {300, 300},
         {100, 100},
         {100, 100, 250, 150}},
    };
    // Without a taskbar the pointer becomes the top-left. A non-empty work area clamps the result,
    // so (1900, 1070) becomes (1720, 940), and a window larger than that area keeps its top-left
    // at the area's corner.
    for (const TCase& C : Cases) {
        const ui::TPoint At = PlaceTrayPopup({.MonitorTaskbar = C.MonitorTaskbar,
                                              .Monitor = Monitor,
                                              .ShellTaskbar = C.ShellTaskbar,
                                              .ShellEdge = C.ShellEdge,
                                              .WorkArea = C.WorkArea,
                                              .Pointer = C.Pointer,
                                              .Window = Window});
        EXPECT_EQ(At.X, C.Expected.X) << C.Name;
        EXPECT_EQ(At.Y, C.Expected.Y) << C.Name;
    }
    // A one-pixel strip along an edge is enough to name that edge, and an empty rectangle gives
    // None.
    EXPECT_EQ(TaskbarEdgeOnMonitor({0, 0, 1920, 1}, Monitor), TTaskbarEdge::Top);
    EXPECT_EQ(TaskbarEdgeOnMonitor({0, 1079, 1920, 1080}, Monitor), TTaskbarEdge::Bottom);
    EXPECT_EQ(TaskbarEdgeOnMonitor({0, 0, 0, 0}, Monitor), TTaskbarEdge::None);
}

TEST(TrayPopupRulesTest, FiguresComeFromTheListAndThePeriodsUsageWithTheUnsavedMinute) {
    // The fake clock replaces the global one until the end of the test. Noon of the fixed day is
    // the current moment.
    test::TFakeClock Clock;
    const TDateTime Today = EncodeDate(2026, 3, 18);  // a Wednesday
    Clock.Moment = Today + 0.5;
    SetClock(&Clock);
    std::unique_ptr<TKovalixDB> DB = TKovalixDB::OpenOrThrow(":memory:");
    const int64_t Lan = test::AdapterId(*DB, "{LAN}"), User = test::UserId(*DB, "alice");
    // Three stored rows for one adapter and user: today, yesterday and ten days back.
    test::InsertUsage(*DB, Lan, User, Today, 9, 1000, 100);
    test::InsertUsage(*DB, Lan, User, Today - 1, 9, 20000, 2000);     // this week and month
    test::InsertUsage(*DB, Lan, User, Today - 10, 9, 300000, 30000);  // this month only
    TRateHistory Down, Up;
    for (uint64_t V : {100u, 200u, 300u}) {
        Down.Push(V);
        Up.Push(V / 10);
    }
    // The fifth value puts the session start 90 seconds, or 90 / 86400 of a day, before the
    // clock's moment. Session holds the session's running totals and Unsaved the minute not yet in
    // the database.
    TPopupSources List{&Down, &Up, {}, {}, Today + 0.5 - 90.0 / 86400};
    List.Session.Add(7, 8);
    List.Unsaved.Add(5, 6);

    // Kind 0 takes each rate history's average.
    const TPopupFigures Rates = GatherPopupFigures(0, List, *DB, Clock.Moment);
    EXPECT_EQ(Rates.DownRate, Down.Average());
    EXPECT_EQ(Rates.UpRate, Up.Average());
    // The session kind reports the session's own 7 and 8 without the unsaved 5 and 6, and measures
    // its length from the start time.
    const TPopupFigures Session = GatherPopupFigures(1, List, *DB, Clock.Moment);
    EXPECT_EQ(Session.Totals.DataIn, 7u);
    EXPECT_EQ(Session.Totals.DataOut, 8u);
    EXPECT_EQ(Session.SessionSeconds, 90);
    struct TCase {
        int Kind;
        uint64_t In, Out;
    };
    // Each period kind adds the unsaved minute to the stored rows it covers. Kind 2 gives 1000 + 5
    // and 100 + 6, kind 3 adds yesterday's row for 21005 and 2106, and kind 4 also takes the row
    // ten days back for 321005 and 32106.
    for (const TCase& C : {TCase{2, 1005, 106}, TCase{3, 21005, 2106}, TCase{4, 321005, 32106}}) {
        const TPopupFigures Period = GatherPopupFigures(C.Kind, List, *DB, Clock.Moment);
        EXPECT_EQ(Period.Totals.DataIn, C.In) << "kind " << C.Kind;
        EXPECT_EQ(Period.Totals.DataOut, C.Out) << "kind " << C.Kind;
    }
    // Removes the fake clock so it does not outlive this test.
    SetClock(nullptr);
}

}  // namespace
}  // namespace kovalix
