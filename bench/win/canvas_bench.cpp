// A full-window traffic graph on the canvas CreateCanvas gives (paths by the portable rasteriser, text
// by GDI+): an hour of one-second samples (3,600 points) on a 1000x300 bitmap, cleared, the area under
// the curve filled with a gradient, the curve stroked 1.5 px wide, grid lines and labels on top; a
// fresh canvas per frame, as a paint makes one. The same frame as BM_RasterGraphFrame of the native
// benchmarks. The parts are timed alone too, and the frame in turns with the column path it is compared
// with.
#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

#include "bench/graph_scene.h"
#include "bench/win/win_bench.h"
#include "ui/canvas.h"

namespace kovalix::bench {
namespace {

using namespace kovalix::ui;

constexpr int SampleCount = TGraphScene::SampleCount;
constexpr int WidthPx = TGraphScene::WidthPx;
constexpr int HeightPx = TGraphScene::HeightPx;

// A draw that left the bitmap as it was means the canvas failed, not that it was fast.
void CheckDrawn(TBenchState& State, const TBitmap32& B, std::uint32_t Background) {
    const std::uint32_t* P = B.Bits();
    const size_t Count = static_cast<size_t>(B.Width()) * B.Height();
    if (std::all_of(P, P + Count, [&](std::uint32_t X) { return X == Background; }))
        State.Fail("the canvas drew nothing");
}

void RunCanvasGraph(TBenchState& State, TLineJoin Join) {
    const TGraphScene Scene(Join);
    TBitmap32 B(WidthPx, HeightPx);
    for (auto _ : State) Scene.Draw(*CreateCanvas(B));  // a fresh canvas per frame
    CheckDrawn(State, B, 0xFFFFFFFF);
    State.SetCounter("points", SampleCount);
}

void BM_CanvasGraph(TBenchState& State) { RunCanvasGraph(State, TLineJoin::Miter); }
KOVALIX_WIN_BENCH(BM_CanvasGraph);

void BM_CanvasGraphRoundJoins(TBenchState& State) { RunCanvasGraph(State, TLineJoin::Round); }
KOVALIX_WIN_BENCH(BM_CanvasGraphRoundJoins);

// One part of the frame alone, drawn over and over on one canvas over a transparent bitmap.
template <class TPart>
void RunPart(TBenchState& State, TPart Part) {
    const TGraphScene Scene;
    TBitmap32 B(WidthPx, HeightPx);
    auto C = CreateCanvas(B);
    for (auto _ : State) Part(Scene, *C);
    CheckDrawn(State, B, 0);
}

void BM_CanvasGraphStroke(TBenchState& State) {
    RunPart(State, [](const TGraphScene& S, TCanvas& C) { C.StrokePath(S.Curve, S.CurvePen); });
}
KOVALIX_WIN_BENCH(BM_CanvasGraphStroke);

void BM_CanvasGraphArea(TBenchState& State) {
    RunPart(State, [](const TGraphScene& S, TCanvas& C) { C.FillPath(S.Area, S.AreaBrush); });
}
KOVALIX_WIN_BENCH(BM_CanvasGraphArea);

void BM_CanvasLabels(TBenchState& State) {
    RunPart(State, [](const TGraphScene& S, TCanvas& C) { S.Labels(C); });
    State.SetCounter("labels", 6);
}
KOVALIX_WIN_BENCH(BM_CanvasLabels);

// The same hour as one-pixel columns written straight into the pixels, without a rasteriser.
void DrawColumns(const std::vector<TPointF>& Points, TBitmap32& B) {
    B.Fill({255, 255, 255, 255});
    for (int X = 0; X < WidthPx; ++X) {
        const int First = X * SampleCount / WidthPx, Last = (X + 1) * SampleCount / WidthPx;
        float Top = HeightPx;
        for (int I = First; I < Last; ++I) Top = std::min(Top, Points[I].Y);
        B.FillRect({X, static_cast<int>(Top), X + 1, HeightPx}, {0, 160, 0, 255});
    }
    for (int Line = 1; Line < 5; ++Line)
        B.BlendRect({0, HeightPx * Line / 5, WidthPx, HeightPx * Line / 5 + 1}, {0, 0, 0, 40});
}

// The canvas frame and the column graph in turns.
void BM_CanvasGraphAgainstColumns(TBenchState& State) {
    const TGraphScene Scene;
    const std::vector<TPointF> Points = TGraphScene::GraphPoints();
    TBitmap32 Frame(WidthPx, HeightPx), Columns(WidthPx, HeightPx);
    RunInTurns(State, {{"canvas", [&] { Scene.Draw(*CreateCanvas(Frame)); }},
                       {"columns", [&] { DrawColumns(Points, Columns); }}});
    CheckDrawn(State, Frame, 0xFFFFFFFF);
    CheckDrawn(State, Columns, 0xFFFFFFFF);
}
KOVALIX_WIN_BENCH(BM_CanvasGraphAgainstColumns);

KOVALIX_WIN_BENCH_SUMMARY([](const TBenchResults& Results) {
    const TBenchResult* Canvas = FindResult(Results, "BM_CanvasGraph");
    if (Canvas) std::printf("full graph frame on the canvas: %.2f ms\n", Canvas->NsPerOp / 1e6);
    if (const TBenchResult* Both = FindResult(Results, "BM_CanvasGraphAgainstColumns"))
        std::printf("canvas graph / column graph, medians in turns: %.1f (%.2f ms / %.3f ms)\n",
                    Counter(*Both, "canvas/columns"), Counter(*Both, "canvas_us") / 1e3,
                    Counter(*Both, "columns_us") / 1e3);
});

}  // namespace
}  // namespace kovalix::bench
