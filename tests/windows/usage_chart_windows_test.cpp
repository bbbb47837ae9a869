// The usage chart control under wine: painted through its painter onto the screen, clicks taken from
// the cursor's position on its buttons.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "core/os_util.h"
#include "core/settings.h"
#include "ui/form.h"
#include "ui_win/ui_test_util.h"
#include "windows/usage_chart.h"

namespace kovalix {
namespace {

class UsageChartControlTest : public testing::Test {
protected:
    void SetUp() override {
        // Called in both SetUp and TearDown, so each test runs with the fixed colours set here,
        // and the pixel checks compare against these values.
        FreeSettings();
        Settings().BackColor = 0xFFFFFF;
        Settings().TextColor = 0x000000;
        Settings().RecvColor = 0x0000C8;
        Settings().SendColor = 0x00A000;
        Form.SetClientSizeDip(400, 220);
        // The form is passed in as the parent; the fixture keeps only a raw pointer and never
        // deletes the chart.
        Chart = new TUsageChart(&Form);
        Chart->SetBoundsDip(0, 0, 400, 220);
        Chart->OnFormatValue = [](uint64_t Value, std::string& Text) { Text = std::to_string(Value); };
        // The points are labelled "1" to "20", with received bytes rising by point, so the last
        // point has the tallest received segment.
        for (int I = 0; I < 20; ++I) Chart->AddPoint(1000 * (I + 1), 500, std::to_string(I + 1));
        Form.Show();
        // The painted view is what the tests read: Bars, Buttons and the plot edges always
        // describe the last paint.
        Chart->Repaint();
    }
    void TearDown() override { FreeSettings(); }

    // A press and release with the cursor in the middle of a button of the last paint.
    void ClickOn(ui::TRect Button) {
        POINT P{(Button.Left + Button.Right) / 2, (Button.Top + Button.Bottom) / 2};
        // The cursor itself is moved, because the control takes the clicked spot from the cursor's
        // position and not only from the message.
        ClientToScreen(Chart->Handle(), &P);
        SetCursorPos(P.x, P.y);
        ScreenToClient(Chart->Handle(), &P);
        SendMessageW(Chart->Handle(), WM_LBUTTONDOWN, MK_LBUTTON, MAKELPARAM(P.x, P.y));
        SendMessageW(Chart->Handle(), WM_LBUTTONUP, 0, MAKELPARAM(P.x, P.y));
        // Update paints now, so View() already shows the state after the click, such as the mode
        // button's new name.
        Chart->Update();
    }
    // Within a gradient step of the expected colour, channel by channel.
    static bool Near(COLORREF A, COLORREF B) {
        // Compares the red, green and blue bytes one by one; 0x0000C8 against 0x0000B0 still
        // passes, since 0xC8 - 0xB0 = 24.
        for (int Shift = 0; Shift < 24; Shift += 8)
            if (std::abs(int(A >> Shift & 255) - int(B >> Shift & 255)) > 24) return false;
        return true;
    }
    COLORREF PixelAt(int X, int Y) {
        // Reads from the window's own DC, so the colour is the one painted on screen.
        HDC Dc = GetDC(Chart->Handle());
        const COLORREF C = GetPixel(Dc, X, Y);
        ReleaseDC(Chart->Handle(), Dc);
        return C;
    }

    ui::TForm Form{nullptr};
    TUsageChart* Chart = nullptr;
};

TEST_F(UsageChartControlTest, PaintsBarsInTheSettingsColours) {
    const TUsageChartView& V = Chart->View();
    ASSERT_FALSE(V.Bars().empty());
    // Stacked: the tallest received segment, its colour at the edges, lightened in the middle.
    const ui::TRect In = V.Bars()[V.Bars().size() - 2].Rect;
    ASSERT_FALSE(V.Bars()[V.Bars().size() - 2].Sent);
    ASSERT_GT(In.Height(), 20);
    const int Y = (In.Top + In.Bottom) / 2;
    // The bar's outline is drawn in the text colour, one pixel wide at its left edge.
    EXPECT_EQ(PixelAt(In.Left, Y), Settings().TextColor) << "outline";
    EXPECT_TRUE(Near(PixelAt(In.Left + 1, Y), Settings().RecvColor)) << std::hex << PixelAt(In.Left + 1, Y);
    EXPECT_TRUE(Near(PixelAt(In.Right - 2, Y), Settings().RecvColor)) << std::hex << PixelAt(In.Right - 2, Y);
    // Beside the middle: the stacked bar carries a dotted line down its centre.
    const COLORREF Middle = PixelAt((In.Left + In.Right) / 2 - 1, Y);
    EXPECT_TRUE(Near(Middle, LightenColor(Settings().RecvColor, 50))) << std::hex << Middle;
    // A pixel just inside the right edge and just below the plot top falls on background only.
    EXPECT_EQ(PixelAt(Chart->ClientSizePx().Width - 2, V.PlotTop() + 1), Settings().BackColor);
    EXPECT_EQ(Chart->PointCount(), 20);
    EXPECT_EQ(Chart->Point(19).Label, "20");
    Chart->Reverse();
    EXPECT_EQ(Chart->Point(0).Label, "20");
}

TEST_F(UsageChartControlTest, TheModeButtonTogglesStackedAndSideBySide) {
    ClickOn(Chart->View().ModeButton());
    EXPECT_EQ(Chart->Mode(), cmSideBySide);
    EXPECT_EQ(Chart->View().Buttons().at(0).Name, "REGULAR") << "repainted";
    ClickOn(Chart->View().ModeButton());
    EXPECT_EQ(Chart->Mode(), cmStacked);
    Chart->SetMode(cmSent);
    Chart->Update();
    ClickOn(Chart->View().ModeButton());
    EXPECT_EQ(Chart->Mode(), cmSent) << "received-only and sent-only charts keep their mode";
}

TEST_F(UsageChartControlTest, TheArrowsPageAndStopAtTheEnds) {
    const int Visible = Chart->View().VisibleCount(Chart->ClientSizePx().Width);
    ASSERT_LT(Visible, 20);
    int Clicks = 0;
    // The 30-click cap ends the loop even if paging never reaches the end. With 6 visible points,
    // pages would start at 0, 6, 12 and 18, which is (20 - 1) / 6 = 3 clicks.
    while (Chart->View().CanScrollRight() && Clicks < 30) {
        ClickOn(Chart->View().RightButton());
        ++Clicks;
        EXPECT_EQ(Chart->View().FirstIndex(), Visible * Clicks);
    }
    EXPECT_EQ(Clicks, (20 - 1) / Visible);
    EXPECT_EQ(Chart->View().LastIndex(Chart->ClientSizePx().Width), 19);
    ClickOn(Chart->View().RightButton());
    EXPECT_EQ(Chart->View().FirstIndex(), Visible * Clicks) << "stops with the last point in view";
    while (Chart->View().CanScrollLeft() && Clicks > -5) {
        ClickOn(Chart->View().LeftButton());
        --Clicks;
    }
    EXPECT_EQ(Clicks, 0);
    EXPECT_EQ(Chart->View().FirstVisible, 0);

    // A click elsewhere is the control's plain click.
    int Plain = 0;
    Chart->OnClick = [&](TObject*) { ++Plain; };
    // This spot lies away from the three buttons at the top right, so it reaches OnClick.
    ClickOn({100, 100, 102, 102});
    EXPECT_EQ(Plain, 1);
}

TEST_F(UsageChartControlTest, ClearingLeavesAnEmptyFrame) {
    Chart->ClearPoints();
    Chart->Update();
    EXPECT_EQ(Chart->PointCount(), 0);
    EXPECT_TRUE(Chart->View().Bars().empty());
    EXPECT_TRUE(Chart->View().Buttons().empty());
    // (0, 0) is on the frame's outline, and (50, 50) is inside the empty frame.
    EXPECT_EQ(PixelAt(0, 0), Settings().TextColor);
    EXPECT_EQ(PixelAt(50, 50), Settings().BackColor);
}

}  // namespace
}  // namespace kovalix
