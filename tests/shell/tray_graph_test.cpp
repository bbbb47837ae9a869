#include "shell/tray_graph.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "core/os_util.h"

namespace kovalix {
namespace {

constexpr TColor Back = 0x000000, Text = 0xFFFFFF, Recv = 0x00C000, Send = 0x0000E0;

TSettingsValues GraphSettings(uint8_t Kind) {
    TSettingsValues V;
    V.GraphIconKind = Kind;
    V.BackColor = Back;
    V.TextColor = Text;
    V.RecvColor = Recv;
    V.SendColor = Send;
    V.Hidden.MeanSamples = 5;
    return V;
}

// Samples newest first.
TRateHistory Rates(const std::vector<uint64_t>& NewestFirst) {
    TRateHistory H;
    for (auto It = NewestFirst.rbegin(); It != NewestFirst.rend(); ++It) H.Push(*It);
    return H;
}

// The same, exported with their count.
TExportedHistory History(const std::vector<uint64_t>& NewestFirst) {
    TExportedHistory Out;
    Rates(NewestFirst).Export(Out);
    return Out;
}

TExportedHistory Constant(uint64_t Value, int Seconds) { return History(std::vector<uint64_t>(Seconds, Value)); }

// One character per pixel: '#' text colour (frame, and columns where both directions are equal), '.'
// background, 'R' download, 'S' upload, '?' anything else.
std::vector<std::string> Picture(const ui::TBitmap32& Bmp, const TSettingsValues& V) {
    auto Px = [](TColor C) { return 0xFF000000u | (C & 255) << 16 | (C >> 8 & 255) << 8 | (C >> 16 & 255); };
    std::vector<std::string> Rows;
    for (int Y = 0; Y < Bmp.Height(); ++Y) {
        std::string Row;
        for (int X = 0; X < Bmp.Width(); ++X) {
            const uint32_t P = Bmp.Pixel(X, Y);
            Row += P == Px(V.TextColor)   ? '#'
                   : P == Px(V.BackColor) ? '.'
                   : P == Px(V.RecvColor) ? 'R'
                   : P == Px(V.SendColor) ? 'S'
                                          : '?';
        }
        Rows.push_back(Row);
    }
    return Rows;
}

std::vector<std::string> FrameOnly(int W, int H) {
    std::vector<std::string> Rows(H, "#" + std::string(W - 2, '.') + "#");
    Rows.front() = Rows.back() = std::string(W, '#');
    return Rows;
}

TEST(TrayGraphScaleTest, TheDisplayUnitSetsTheSmallestFullScaleAndAFixedScaleOverridesIt) {
    struct TCase {
        uint8_t Unit, Format;
        bool Fixed;
        uint8_t FixedUnit;
        uint32_t FixedValue;
        uint64_t Peak, Expected;
    };
    const TCase Cases[] = {
        {0, 0, false, 0, 0, 500, 1024},                     // automatic: at least 1 KB/s
        {0, 0, false, 0, 0, 5000, 5000},                    // ...else the peak
        {0, 0, false, 0, 0, 5'000'000'000, 5'000'000'000},  // a peak beyond 2^32 is taken in full
        {0, 1, false, 0, 0, 10, 1024},                      // bytes: 1 KB/s
        {0, 2, false, 0, 0, 10, 1'048'576},                 // 1 MB/s
        {0, 3, false, 0, 0, 10, 1'073'741'824},             // 1 GB/s
        {1, 1, false, 0, 0, 10, 125},                       // bits: 1 kbit/s
        {1, 2, false, 0, 0, 10, 125'000},                   // 1 Mbit/s
        {1, 2, false, 0, 0, 200'000, 200'000},
        {1, 3, false, 0, 0, 10, 125'000'000},        // 1 Gbit/s
        {1, 2, true, 3, 2, 1'000'000'000, 250'000},  // fixed 2 Mbit/s, whatever the peak
        {0, 0, true, 0, 3, 10, 3072},                // fixed 3 KB/s below the automatic minimum
        {0, 2, true, 1, 0, 10, 1'048'576},           // a fixed scale of 0 does not count
        {0, 0, false, 1, 5, 10, 1024},               // nor one that is switched off
    };
    for (const TCase& C : Cases) {
        TSettingsValues V;
        V.DisplayUnit = C.Unit;
        V.DisplayFormat = C.Format;
        V.FixedScale = C.Fixed;
        V.FixedScaleUnit = C.FixedUnit;
        V.FixedScaleValue = C.FixedValue;
        EXPECT_EQ(TrayGraphScaleMax(C.Peak, V), C.Expected)
            << "unit " << int(C.Unit) << " format " << int(C.Format) << " fixed " << C.Fixed << " peak " << C.Peak;
    }
}

TEST(TrayGraphScaleTest, HeightsRoundHalfToEvenAndNeverExceedTheArea) {
    EXPECT_EQ(TrayGraphHeight(512, 1024, 13), 6);   // 6.5
    EXPECT_EQ(TrayGraphHeight(1536, 2048, 10), 8);  // 7.5
    EXPECT_EQ(TrayGraphHeight(100, 1024, 13), 1);   // 1.27
    EXPECT_EQ(TrayGraphHeight(0, 1024, 13), 0);
    EXPECT_EQ(TrayGraphHeight(4096, 1024, 13), 13);
    EXPECT_EQ(TrayGraphHeight(UINT64_MAX, 1024, 4), 4);
    EXPECT_EQ(TrayGraphHeight(62'500, 125'000, 4), 2);
}

TEST(TrayGraphTest, WithoutTrafficEveryStyleDrawsOnlyTheFrame) {
    for (uint8_t Kind : {tgScrolling, tgBarsWide, tgBarsNarrow}) {
        const TSettingsValues V = GraphSettings(Kind);
        TTrayGraph Graph;
        Graph.SetSize(16, 16);
        Graph.Draw(Constant(0, 60), Constant(0, 60), V);
        EXPECT_EQ(Picture(Graph, V), FrameOnly(16, 16)) << "style " << int(Kind);
    }
}

TEST(TrayGraphTest, OtherStylesLeaveThePixelsAloneButKeepTheHistories) {
    for (uint8_t Kind : {0, 2, 6}) {
        TTrayGraph Graph;
        Graph.SetSize(16, 16);
        Graph.Fill({1, 2, 3, 255});
        const TExportedHistory Down = History({1000, 2000}), Up = History({30});
        Graph.Draw(Down, Up, GraphSettings(Kind));
        EXPECT_EQ(Graph.Pixel(0, 0), ui::TBitmap32::Premultiply({1, 2, 3, 255})) << "style " << int(Kind);
        EXPECT_EQ(Graph.Pixel(8, 8), ui::TBitmap32::Premultiply({1, 2, 3, 255})) << "style " << int(Kind);
        EXPECT_EQ(Graph.DownHistory, Down);
        EXPECT_EQ(Graph.UpHistory, Up);
    }
}

TEST(TrayGraphTest, TheScrollingGraphPutsTheNewestSecondRightAndTheSmallerDirectionOnTop) {
    TSettingsValues V = GraphSettings(tgScrolling);
    V.FixedScale = true;  // 1 KB/s fills the 13 pixels of a 16-pixel icon
    V.FixedScaleUnit = 0;
    V.FixedScaleValue = 1;
    // Seconds ago:            0     1     2    3    4    5   6    7..11            12    13
    std::vector<uint64_t> D = {1024, 0, 100, 110, 80, 10, 256, 0, 0, 0, 0, 0, 1024, 1024};
    std::vector<uint64_t> U = {512, 1024, 100, 100, 100, 0, 4096, 0, 0, 0, 0, 0, 0, 0};
    TTrayGraph Graph;
    Graph.SetSize(16, 16);
    Graph.Draw(History(D), History(U), V);
    // Column 14 is now: 13 px download under 6 px (6.5 rounded to even) upload. Column 8: upload above
    // the scale stops at full height with the download's 3 px over it. Row 14, columns 10-12: one
    // pixel each, coloured by the larger raw value (equal: text colour). Row 1 and column 1 are never
    // drawn: 13 seconds ago (x = 1) is left out although it has traffic.
    const std::vector<std::string> Expected = {
        "################", "#..............#", "#.R.....S....SR#", "#.R.....S....SR#",
        "#.R.....S....SR#", "#.R.....S....SR#", "#.R.....S....SR#", "#.R.....S....SR#",
        "#.R.....S....SR#", "#.R.....S....SS#", "#.R.....S....SS#", "#.R.....S....SS#",
        "#.R.....R....SS#", "#.R.....R....SS#", "#.R.....R.SR#SS#", "################",
    };
    EXPECT_EQ(Picture(Graph, V), Expected);
}

TEST(TrayGraphTest, EachDirectionScalesToThePeakOfItsNewestMeanSamples) {
    TSettingsValues V = GraphSettings(tgScrolling);
    V.Hidden.MeanSamples = 2;
    // Download peak 2048 in the newest two seconds: 1024 is half height (6.5 -> 6); the 4096 three
    // seconds ago is outside the peak's window and is cut at full height. Upload 512 stays under the
    // automatic 1 KB/s minimum: 6.5 -> 6 pixels.
    TTrayGraph Graph;
    Graph.SetSize(7, 16);
    Graph.Draw(History({2048, 1024, 0, 4096}), History({0, 0, 512}), V);
    const std::vector<std::string> Expected = {
        "#######", "#.....#", "#.R..R#", "#.R..R#", "#.R..R#", "#.R..R#", "#.R..R#", "#.R..R#",
        "#.R..R#", "#.RSRR#", "#.RSRR#", "#.RSRR#", "#.RSRR#", "#.RSRR#", "#.RSRR#", "#######",
    };
    EXPECT_EQ(Picture(Graph, V), Expected);
}

TEST(TrayGraphTest, BarMetersOfASixteenPixelIconHaveFourSegmentsAndSwapSidesWithTheDisplayOrder) {
    TSettingsValues V = GraphSettings(tgBarsWide);
    V.DisplayUnit = 1;  // bits, mega: 62,500 B/s is half of 1 Mbit/s
    V.DisplayFormat = 2;
    const TExportedHistory Down = Constant(62'500, 10), Up = Constant(250'000, 10);
    TTrayGraph Graph;
    Graph.SetSize(16, 16);
    Graph.Draw(Down, Up, V);
    // Download 5 px wide at the inner left edge, upload 6 px wide at the inner right edge.
    const std::vector<std::string> DownloadFirst = {
        "################", "#..............#", "#..............#", "#.......SSSSSS.#",
        "#.......SSSSSS.#", "#..............#", "#.......SSSSSS.#", "#.......SSSSSS.#",
        "#..............#", "#.RRRRR.SSSSSS.#", "#.RRRRR.SSSSSS.#", "#..............#",
        "#.RRRRR.SSSSSS.#", "#.RRRRR.SSSSSS.#", "#..............#", "################",
    };
    EXPECT_EQ(Picture(Graph, V), DownloadFirst);

    V.DisplayOrder = 1;
    Graph.Draw(Down, Up, V);
    const std::vector<std::string> UploadFirst = {
        "################", "#..............#", "#..............#", "#.SSSSS........#",
        "#.SSSSS........#", "#..............#", "#.SSSSS........#", "#.SSSSS........#",
        "#..............#", "#.SSSSS.RRRRRR.#", "#.SSSSS.RRRRRR.#", "#..............#",
        "#.SSSSS.RRRRRR.#", "#.SSSSS.RRRRRR.#", "#..............#", "################",
    };
    EXPECT_EQ(Picture(Graph, V), UploadFirst);
}

TEST(TrayGraphTest, BarMetersLightTheAverageOfTheNewestMeanSamples) {
    TSettingsValues V = GraphSettings(tgBarsNarrow);
    V.Hidden.MeanSamples = 4;
    // 1-pixel segments: 12 / 2 = 6 of them. Download: average 1024 of a 2048 peak = 3 segments; the
    // older 100,000 is outside both windows. Upload: average 256 of the 1 KB/s minimum = 1.5 -> 2.
    TTrayGraph Graph;
    Graph.SetSize(16, 16);
    Graph.Draw(History({2048, 0, 2048, 0, 100'000}), History({1024, 0, 0, 0}), V);
    const std::vector<std::string> Expected = {
        "################", "#..............#", "#..............#", "#..............#",
        "#..............#", "#..............#", "#..............#", "#..............#",
        "#..............#", "#.RRRRR........#", "#..............#", "#.RRRRR.SSSSSS.#",
        "#..............#", "#.RRRRR.SSSSSS.#", "#..............#", "################",
    };
    EXPECT_EQ(Picture(Graph, V), Expected);
}

TEST(TrayGraphTest, FullBarsFillTheSegmentGridOfEveryIconSize) {
    struct TCase {
        int SizePx;
        uint8_t Kind;
        int Segments, BarPx;
    };
    const TCase Cases[] = {{16, tgBarsWide, 4, 5},
                           {20, tgBarsWide, 5, 7},
                           {24, tgBarsNarrow, 10, 9},
                           {32, tgBarsWide, 9, 13},
                           {32, tgBarsNarrow, 14, 13}};
    for (const TCase& C : Cases) {
        const TSettingsValues V = GraphSettings(C.Kind);
        TTrayGraph Graph;
        Graph.SetSize(C.SizePx, C.SizePx);
        Graph.Draw(Constant(1 << 20, 10), Constant(1 << 20, 10), V);
        const int SegmentPx = C.Kind == tgBarsWide ? 2 : 1;
        const int Bottom = C.SizePx - 2;  // one past the lowest segment row
        std::vector<std::string> Expected = FrameOnly(C.SizePx, C.SizePx);
        for (int I = 0; I < C.Segments; ++I)
            for (int Y = Bottom - I * (SegmentPx + 1) - SegmentPx; Y < Bottom - I * (SegmentPx + 1); ++Y) {
                std::string& Row = Expected[Y];
                Row.replace(2, C.BarPx, std::string(C.BarPx, 'R'));
                Row.replace(C.SizePx - 2 - (C.BarPx + 1), C.BarPx + 1, std::string(C.BarPx + 1, 'S'));
            }
        EXPECT_EQ(Picture(Graph, V), Expected) << C.SizePx << " px, style " << int(C.Kind);
    }
}

TEST(TrayGraphTest, ColoursComeFromTheSettingsAtEachDrawing) {
    TSettingsValues V = GraphSettings(tgBarsWide);
    const TExportedHistory Full = Constant(4096, 10);
    TTrayGraph Graph;
    Graph.SetSize(16, 16);
    for (const TNamedColorScheme& Scheme : ColorSchemes()) {
        V.BackColor = Scheme.Scheme.BackColor;
        V.TextColor = Scheme.Scheme.TextColor;
        V.RecvColor = Scheme.Scheme.RecvColor;
        V.SendColor = Scheme.Scheme.SendColor;
        Graph.Draw(Full, Full, V);
        auto Px = [](TColor C) { return ui::TBitmap32::Premultiply(ui::TColorA::From(C)); };
        EXPECT_EQ(Graph.Pixel(0, 0), Px(V.TextColor)) << Scheme.Name;
        EXPECT_EQ(Graph.Pixel(1, 1), Px(V.BackColor)) << Scheme.Name;
        EXPECT_EQ(Graph.Pixel(2, 13), Px(V.RecvColor)) << Scheme.Name;
        EXPECT_EQ(Graph.Pixel(13, 13), Px(V.SendColor)) << Scheme.Name;
    }
    // A system colour code is drawn as the system's current colour.
    V.BackColor = clSystemColor | 5;
    Graph.Draw(Full, Full, V);
    EXPECT_EQ(Graph.Pixel(1, 1), ui::TBitmap32::Premultiply(ui::TColorA::From(SystemColor(5))));
}

// The tick draws from the live histories: the same pictures and kept copies as from their exports,
// and another style still leaves the pixels alone.
TEST(TrayGraphTest, LiveHistoriesDrawWhatTheirExportsDraw) {
    const TRateHistory Down = Rates({2048, 0, 700, 4096, 100, 0, 0, 300}), Up = Rates({100, 900, 0, 50});
    TExportedHistory DownExported, UpExported;
    Down.Export(DownExported);
    Up.Export(UpExported);
    for (uint8_t Kind : {uint8_t{tgScrolling}, uint8_t{tgBarsWide}, uint8_t{tgBarsNarrow}, uint8_t{2}}) {
        TSettingsValues V = GraphSettings(Kind);
        V.Hidden.MeanSamples = 3;
        TTrayGraph FromExport, FromLive;
        for (TTrayGraph* Graph : {&FromExport, &FromLive}) {
            Graph->SetSize(16, 16);
            Graph->Fill({1, 2, 3, 255});
        }
        FromExport.Draw(DownExported, UpExported, V);
        FromLive.Draw(Down, Up, V);
        EXPECT_EQ(Picture(FromLive, V), Picture(FromExport, V)) << "style " << int(Kind);
        EXPECT_EQ(FromLive.Pixel(8, 8), FromExport.Pixel(8, 8)) << "style " << int(Kind);
        EXPECT_EQ(FromLive.DownHistory, DownExported);
        EXPECT_EQ(FromLive.UpHistory, UpExported);
    }
}

TEST(TrayGraphTest, TinyBitmapsGetTheFrameAndNoWritesOutside) {
    for (int Size : {0, 1, 2, 3, 4, 5})
        for (uint8_t Kind : {tgScrolling, tgBarsWide, tgBarsNarrow}) {
            TTrayGraph Graph;
            Graph.SetSize(Size, Size);
            Graph.Draw(Constant(1 << 20, 10), Constant(1 << 20, 10), GraphSettings(Kind));
            if (Size > 0) {
                EXPECT_EQ(Graph.Pixel(0, 0), 0xFFFFFFFFu) << Size;
            }
        }
}

}  // namespace
}  // namespace kovalix
