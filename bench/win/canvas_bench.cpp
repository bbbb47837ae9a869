// A full-window traffic graph on the canvas CreateCanvas gives (paths by the portable rasteriser, text
// by GDI+): an hour of one-second samples (3,600 points) on a 1000x300 bitmap, cleared, the area under
// the curve filled with a gradient, the curve stroked 1.5 px wide, grid lines and labels on top; a
// fresh canvas per frame, as a paint makes one. The same frame as BM_RasterGraphFrame of the native
// benchmarks. The parts are timed alone too, and the column path for comparison.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <string>
#include <vector>

#include "bench/win/win_bench.h"
#include "ui/canvas.h"

namespace kovalix::bench {
namespace {

using namespace kovalix::ui;

constexpr int SampleCount = 3600;
constexpr int WidthPx = 1000;
constexpr int HeightPx = 300;

// Bursty, deterministic traffic scaled into the bitmap, one point per sample.
std::vector<TPointF> GraphPoints() {
    std::vector<float> Rates(SampleCount);
    for (int I = 0; I < SampleCount; ++I)
        Rates[I] = 5e5f * (1.2f + std::sin(I * 0.01f)) + (I % 97 == 0 ? 4e6f : 0.0f);
    const float Peak = *std::max_element(Rates.begin(), Rates.end());
    std::vector<TPointF> Points(SampleCount);
    for (int I = 0; I < SampleCount; ++I)
        Points[I] = {static_cast<float>(I) * WidthPx / (SampleCount - 1), HeightPx - 1 - Rates[I] / Peak * (HeightPx - 20)};
    return Points;
}

struct TGraphScene {
    std::vector<TPointF> Points = GraphPoints();
    TPath Area, Curve;
    TBrush AreaBrush;
    TPen CurvePen = TPen::Solid({0, 110, 0, 255}, 1.5f);
    TPen GridPen = TPen::Solid({0, 0, 0, 40}, 1);
    TFont LabelFont{"Segoe UI", 11};

    TGraphScene() {
        Curve.AddPolyline(Points.data(), static_cast<int>(Points.size()), false);
        Area.AddPolyline(Points.data(), static_cast<int>(Points.size()), false);
        Area.LineTo({static_cast<float>(WidthPx), static_cast<float>(HeightPx)});
        Area.LineTo({0, static_cast<float>(HeightPx)});
        Area.Close();
        AreaBrush.Kind = TBrush::TKind::LinearGradient;
        AreaBrush.Start = {0, 0};
        AreaBrush.End = {0, static_cast<float>(HeightPx)};
        AreaBrush.Stops = {{0, {0, 200, 0, 200}}, {1, {0, 200, 0, 40}}};
    }

    void Grid(TCanvas& C) const {
        for (int Line = 1; Line < 5; ++Line) {
            const float Y = HeightPx * Line / 5.0f + 0.5f;
            C.Line({0, Y}, {static_cast<float>(WidthPx), Y}, GridPen);
        }
        for (int Line = 1; Line < 6; ++Line) {
            const float X = WidthPx * Line / 6.0f + 0.5f;
            C.Line({X, 0}, {X, static_cast<float>(HeightPx)}, GridPen);
        }
    }

    void Labels(TCanvas& C) const {
        static const char* const Texts[] = {"4.2 MB/s", "3.1 MB/s", "2.1 MB/s", "1.0 MB/s", "60 min", "0 min"};
        TTextFormat Right;
        Right.Horz = THorzAlign::Right;
        for (int I = 0; I < 4; ++I)
            C.DrawString(Texts[I], LabelFont, {WidthPx - 90.0f, HeightPx * I / 5.0f + 2, WidthPx - 4.0f, HeightPx * I / 5.0f + 20},
                         {0, 0, 0, 255}, Right);
        C.DrawString(Texts[4], LabelFont, {4, HeightPx - 20.0f, 80, HeightPx - 2.0f}, {0, 0, 0, 255});
        C.DrawString(Texts[5], LabelFont, {WidthPx - 80.0f, HeightPx - 20.0f, WidthPx - 4.0f, HeightPx - 2.0f},
                     {0, 0, 0, 255}, Right);
    }
};

// A draw that left the bitmap as it was means the canvas failed, not that it was fast.
void CheckDrawn(TBenchState& State, const TBitmap32& B, std::uint32_t Background) {
    const std::uint32_t* P = B.Bits();
    const size_t Count = static_cast<size_t>(B.Width()) * B.Height();
    if (std::all_of(P, P + Count, [&](std::uint32_t X) { return X == Background; }))
        State.Fail("the canvas drew nothing");
}

void RunCanvasGraph(TBenchState& State, TLineJoin Join) {
    TGraphScene Scene;
    Scene.CurvePen.Join = Join;
    TBitmap32 B(WidthPx, HeightPx);
    for (auto _ : State) {
        auto C = CreateCanvas(B);
        C->Clear({255, 255, 255, 255});
        C->FillPath(Scene.Area, Scene.AreaBrush);
        C->StrokePath(Scene.Curve, Scene.CurvePen);
        Scene.Grid(*C);
        Scene.Labels(*C);
    }
    CheckDrawn(State, B, 0xFFFFFFFF);
    State.SetCounter("points", SampleCount);
}

void BM_CanvasGraph(TBenchState& State) { RunCanvasGraph(State, TLineJoin::Miter); }
KOVALIX_WIN_BENCH(BM_CanvasGraph);

void BM_CanvasGraphRoundJoins(TBenchState& State) { RunCanvasGraph(State, TLineJoin::Round); }
KOVALIX_WIN_BENCH(BM_CanvasGraphRoundJoins);

void BM_CanvasGraphStroke(TBenchState& State) {
    const TGraphScene Scene;
    TBitmap32 B(WidthPx, HeightPx);
    auto C = CreateCanvas(B);
    for (auto _ : State) C->StrokePath(Scene.Curve, Scene.CurvePen);
    CheckDrawn(State, B, 0);
}
KOVALIX_WIN_BENCH(BM_CanvasGraphStroke);

void BM_CanvasGraphArea(TBenchState& State) {
    const TGraphScene Scene;
    TBitmap32 B(WidthPx, HeightPx);
    auto C = CreateCanvas(B);
    for (auto _ : State) C->FillPath(Scene.Area, Scene.AreaBrush);
    CheckDrawn(State, B, 0);
}
KOVALIX_WIN_BENCH(BM_CanvasGraphArea);

void BM_CanvasLabels(TBenchState& State) {
    const TGraphScene Scene;
    TBitmap32 B(WidthPx, HeightPx);
    auto C = CreateCanvas(B);
    for (auto _ : State) Scene.Labels(*C);
    CheckDrawn(State, B, 0);
    State.SetCounter("labels", 6);
}
KOVALIX_WIN_BENCH(BM_CanvasLabels);

// The same hour as one-pixel columns written straight into the pixels, without a rasteriser.
void BM_GraphColumns(TBenchState& State) {
    const std::vector<TPointF> Points = GraphPoints();
    TBitmap32 B(WidthPx, HeightPx);
    for (auto _ : State) {
        B.Fill({255, 255, 255, 255});
        for (int X = 0; X < WidthPx; ++X) {
            const int First = X * SampleCount / WidthPx, Last = (X + 1) * SampleCount / WidthPx;
            float Top = HeightPx;
            for (int I = First; I < Last; ++I) Top = std::min(Top, Points[I].Y);
            B.FillRect({X, static_cast<int>(Top), X + 1, HeightPx}, {0, 160, 0, 255});
        }
        for (int Line = 1; Line < 5; ++Line) B.BlendRect({0, HeightPx * Line / 5, WidthPx, HeightPx * Line / 5 + 1}, {0, 0, 0, 40});
    }
    CheckDrawn(State, B, 0xFFFFFFFF);
}
KOVALIX_WIN_BENCH(BM_GraphColumns);

KOVALIX_WIN_BENCH_SUMMARY([](const TBenchResults& Results) {
    const TBenchResult* Canvas = FindResult(Results, "BM_CanvasGraph");
    const TBenchResult* Columns = FindResult(Results, "BM_GraphColumns");
    if (Canvas) std::printf("full graph frame on the canvas: %.2f ms\n", Canvas->NsPerOp / 1e6);
    if (Canvas && Columns && Columns->NsPerOp > 0)
        std::printf("canvas graph / column graph: %.1f\n", Canvas->NsPerOp / Columns->NsPerOp);
});

}  // namespace
}  // namespace kovalix::bench
