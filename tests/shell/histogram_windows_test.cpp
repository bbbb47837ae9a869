// The histogram under wine: the control on a form (painting, the owners' switches, the mouse), text
// that really lands in the pixels, and the background picture loaded from a file.
//
// KOVALIX_HISTOGRAM_SHOTS=Z:/some/folder saves a picture of each graph type there (BMP), for looking.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include "shell/histogram.h"
#include "shell/histogram_view.h"
#include "test_paths.h"
#include "ui/form.h"
#include "ui_win/ui_test_util.h"

namespace kovalix {
namespace {

// Tests the histogram control in a real window and its view drawing into a bitmap. A form hosts a
// THistogram. The tests read its painted pixels back from the window's device context, check
// switches set through the control on its view, and send mouse messages to its handle that must
// come back as events with the same coordinates. The text tests render a THistogramView straight
// into a bitmap and count pixels near each label's colour inside that label's box. They also check
// that ApplySettings loads a background picture from the test data folder, and falls back to no
// picture when the file is corrupt or missing.
constexpr TColor Back = 0xFFFFFF, Text = 0x000000, Recv = 0x0000C8, Send = 0x00A000;

// Pushes Value Seconds times and exports it, so the history holds Seconds equal samples.
TExportedHistory Constant(uint64_t Value, int Seconds) {
    TRateHistory H;
    for (int I = 0; I < Seconds; ++I) H.Push(Value);
    TExportedHistory Out;
    H.Export(Out);
    return Out;
}

// A busy hour: a slow wave with bursts, download above upload.
void BusyHour(THistogramView& View) {
    TRateHistory Down, Up;
    for (int I = 0; I < 3600; ++I) {
        // Download is 400000 ± 300000, plus 900000 for three seconds in every 97, so it never
        // drops below 100000 before the cast. Upload is 90000 ± 60000, plus 300000 for two seconds
        // in every 61, never below 30000.
        Down.Push(static_cast<uint64_t>(400000 + 300000 * std::sin(I * 0.02) + (I % 97 < 3 ? 900000 : 0)));
        Up.Push(static_cast<uint64_t>(90000 + 60000 * std::cos(I * 0.013) + (I % 61 < 2 ? 300000 : 0)));
    }
    TExportedHistory D, U;
    Down.Export(D);
    Up.Export(U);
    View.SetData(D, U);
}

void SetColours(THistogramView& View) {
    View.BackColor = Back;
    View.TextColor = Text;
    View.RecvColor = Recv;
    View.SendColor = Send;
}

// Writes a 32-bit BMP. The negative height marks it top-down, so the rows go out in the bitmap's
// own order without flipping. 32-bit rows need no padding, so the pixels follow the two headers as
// Width × Height × 4 bytes.
void SaveBmp(const ui::TBitmap32& B, const std::string& Path) {
    BITMAPINFOHEADER Info{};
    Info.biSize = sizeof(Info);
    Info.biWidth = B.Width();
    Info.biHeight = -B.Height();
    Info.biPlanes = 1;
    Info.biBitCount = 32;
    Info.biCompression = BI_RGB;
    BITMAPFILEHEADER File{};
    File.bfType = 0x4D42;
    File.bfOffBits = sizeof(File) + sizeof(Info);
    File.bfSize = File.bfOffBits + static_cast<DWORD>(B.Width() * B.Height() * 4);
    std::ofstream Out(Path, std::ios::binary);
    Out.write(reinterpret_cast<const char*>(&File), sizeof(File));
    Out.write(reinterpret_cast<const char*>(&Info), sizeof(Info));
    Out.write(reinterpret_cast<const char*>(B.Bits()), static_cast<std::streamsize>(B.Width()) * B.Height() * 4);
}

// Reads what the window actually shows, not the view's bitmap. The device context is released
// before returning.
COLORREF PixelAt(ui::TWindow& Control, int X, int Y) {
    HDC Dc = GetDC(Control.Handle());
    const COLORREF C = GetPixel(Dc, X, Y);
    ReleaseDC(Control.Handle(), Dc);
    return C;
}

TEST(HistogramControlTest, PaintsTheGraphTakesTheOwnersSwitchesAndReportsTheMouse) {
    ui::TForm Form(nullptr);
    Form.SetClientSizeDip(320, 200);
    auto* Graph = new THistogram(&Form);
    Graph->SetBoundsDip(0, 0, 300, 150);
    SetColours(Graph->View());
    Graph->View().FixedScaleMax = 100;
    // Against the fixed maximum of 100, a constant 100 fills every column to the top of the plot.
    // The zero upload draws nothing.
    Graph->SetData(Constant(100, 3600), Constant(0, 3600));
    Form.Show();
    // Plot() is read after this paint, so the area it gives matches the pixels on screen.
    Graph->Repaint();
    const ui::TSize Size = Graph->ClientSizePx();
    const ui::TRect Plot = Graph->View().Plot().Area;
    EXPECT_EQ(PixelAt(*Graph, Plot.Right - 1, Plot.Bottom - 1), Recv);
    EXPECT_EQ(PixelAt(*Graph, Size.Width - 5, Size.Height - 3), Back);  // the legend strip

    // The taskbar meter's switches: no grid, baseline, legend, ticks or background; an outline.
    Graph->SetShowGrid(false);
    Graph->SetShowBaseline(false);
    Graph->SetShowLegend(false);
    Graph->SetTickInterval(0);
    Graph->SetDrawBackground(false);
    Graph->SetDrawOutline(true);
    const THistogramView& V = Graph->View();
    EXPECT_FALSE(V.ShowGrid || V.ShowBaseline || V.ShowLegend || V.DrawBackground);
    EXPECT_EQ(V.TickInterval, 0);
    EXPECT_TRUE(V.DrawOutline);
    Graph->Repaint();
    EXPECT_EQ(PixelAt(*Graph, 0, Size.Height / 2), Text);
    EXPECT_EQ(PixelAt(*Graph, Size.Width - 3, Size.Height - 3), Recv);  // the graph down to the bottom

    std::vector<std::string> Events;
    Graph->OnMouseDown = [&](TObject*, ui::TMouseButton, ui::TShiftState, ui::TPoint P) {
        Events.push_back("down " + std::to_string(P.X) + "," + std::to_string(P.Y));
    };
    Graph->OnMouseMove = [&](TObject*, ui::TShiftState, ui::TPoint P) {
        Events.push_back("move " + std::to_string(P.X) + "," + std::to_string(P.Y));
    };
    Graph->OnMouseUp = [&](TObject*, ui::TMouseButton, ui::TShiftState, ui::TPoint P) {
        Events.push_back("up " + std::to_string(P.X) + "," + std::to_string(P.Y));
    };
    // SendMessageW is synchronous, so each handler has run before the next message. MAKELPARAM
    // packs x in the low word and y in the high word.
    SendMessageW(Graph->Handle(), WM_LBUTTONDOWN, MK_LBUTTON, MAKELPARAM(10, 20));
    SendMessageW(Graph->Handle(), WM_MOUSEMOVE, MK_LBUTTON, MAKELPARAM(15, 22));
    SendMessageW(Graph->Handle(), WM_LBUTTONUP, 0, MAKELPARAM(15, 22));
    EXPECT_EQ(Events, (std::vector<std::string>{"down 10,20", "move 15,22", "up 15,22"}));
}

// The whole graph depends on the size: a resize must repaint all of it, not only what it uncovered.
TEST(HistogramControlTest, AResizeRedrawsTheWholeGraph) {
    ui::TForm Form(nullptr);
    Form.SetClientSizeDip(400, 300);
    auto* Graph = new THistogram(&Form);
    Graph->SetBoundsDip(0, 0, 200, 100);
    SetColours(Graph->View());
    Graph->SetShowLegend(false);
    Graph->View().FixedScaleMax = 100;
    Graph->SetData(Constant(50, 10), Constant(0, 10));
    Form.Show();
    Graph->Repaint();
    const int OldRight = Graph->View().Plot().Area.Right;
    Graph->SetBoundsDip(0, 0, 300, 200);
    // The new size reaches the control through messages. Pumping until the plot's right edge moves
    // shows that the view has rendered at the new size. Update then flushes any pending paint so
    // GetPixel sees it.
    ui::PumpUntil([&] { return Graph->View().Plot().Area.Right != OldRight; });
    Graph->Update();
    const ui::TRect Plot = Graph->View().Plot().Area;
    EXPECT_GT(Plot.Right, OldRight);
    EXPECT_EQ(PixelAt(*Graph, Plot.Right - 1, Plot.Bottom - 1), Recv);
    EXPECT_EQ(PixelAt(*Graph, OldRight - 1, Plot.Bottom - 1), Back);  // where the newest sample was
}

// A pixel counts as ink when some channel is below 200 (not near white) and each channel is within
// 99 of the wanted colour, so anti-aliased text edges still count.
bool IsInk(uint32_t P, TColor Colour) {
    const ui::TColorA C = ui::TBitmap32::Unpremultiply(P), Want = ui::TColorA::From(Colour);
    const auto Near = [](int A, int B) { return std::abs(A - B) < 100; };
    const bool NotBack = C.R < 200 || C.G < 200 || C.B < 200;
    return NotBack && Near(C.R, Want.R) && Near(C.G, Want.G) && Near(C.B, Want.B);
}

TEST(HistogramTextTest, ValueAndTimeLabelsCaptionAndLegendLandInThePixels) {
    const char* Shots = std::getenv("KOVALIX_HISTOGRAM_SHOTS");
    for (const uint8_t Type : {ltHistogram, ltPolyline, ltColumns, ltNumeric}) {
        SCOPED_TRACE(static_cast<int>(Type));
        THistogramView View;
        SetColours(View);
        View.LineType = Type;
        View.TickInterval = 60;
        View.MeanSamples = 5;
        View.GraphLineStep = Type == ltColumns ? 3 : 1;
        // A non-zero offset adds the caption, so the caption is among the labels checked.
        View.ViewOffset = 65;
        BusyHour(View);
        ui::TBitmap32 Target;
        View.Render(Target, {1000, 300}, 96);
        ASSERT_FALSE(View.Labels().empty());
        // Each box is clipped to the bitmap, so a label partly outside it is judged on its visible
        // part. More than three ink pixels are needed.
        for (const THistogramLabel& L : View.Labels()) {
            int Ink = 0;
            for (int Y = std::max(L.Box.Top, 0); Y < std::min(L.Box.Bottom, Target.Height()); ++Y)
                for (int X = std::max(L.Box.Left, 0); X < std::min(L.Box.Right, Target.Width()); ++X)
                    Ink += IsInk(Target.Pixel(X, Y), L.Color);
            EXPECT_GT(Ink, 3) << L.Text;
        }
        // Pictures are saved only when the environment variable is set.
        if (Shots) SaveBmp(Target, std::string(Shots) + "/histogram_" + std::to_string(Type) + ".bmp");
    }
}

TEST(HistogramTextTest, ApplySettingsLoadsTheBackgroundPictureAndSurvivesABadOne) {
    THistogramView View;
    TSettingsValues V;
    V.BackColor = Back;
    V.EnableBackImage = true;
    V.BackImageFileName = std::string(KOVALIX_TEST_DATA_DIR) + "/pictures/picture.png";  // red, then transparent
    View.ApplySettings(V);
    ASSERT_EQ(View.BackImage().Size(), (ui::TSize{8, 4}));
    View.ShowGrid = View.ShowLegend = View.ShowBaseline = false;
    ui::TBitmap32 Target;
    View.Render(Target, {80, 40}, 96);
    const ui::TColorA Left = ui::TBitmap32::Unpremultiply(Target.Pixel(10, 20));
    EXPECT_EQ(Left.R, 255);
    // The red left half is drawn faintly over white, which leaves green near 191. The transparent
    // right half leaves the plain background.
    EXPECT_NEAR(Left.G, 191, 2);
    EXPECT_EQ(Target.Pixel(70, 20), ui::TBitmap32::Premultiply(ui::TColorA::From(Back)));

    // A corrupt file and a missing one must both leave no picture and a plain background, without
    // failing.
    for (const char* Bad : {"/pictures/corrupt.png", "/pictures/missing.png"}) {
        V.BackImageFileName = std::string(KOVALIX_TEST_DATA_DIR) + Bad;
        View.ApplySettings(V);
        EXPECT_TRUE(View.BackImage().IsEmpty()) << Bad;
        View.Render(Target, {80, 40}, 96);
        EXPECT_EQ(Target.Pixel(10, 20), ui::TBitmap32::Premultiply(ui::TColorA::From(Back))) << Bad;
    }
}

}  // namespace
}  // namespace kovalix
