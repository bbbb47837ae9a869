// The portable graph paths: an hour of one-second samples drawn as columns written straight into the
// pixels (download filled, upload blended over it, a few grid lines), and the same hour as a full graph
// frame on the canvas CreateCanvas gives (the portable rasteriser): cleared, the area under the curve
// filled with a gradient, the 3,600-point curve stroked 1.5 px wide, grid lines and labels on top.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <vector>

#include "bench/bench.h"
#include "bench/graph_scene.h"
#include "ui/canvas.h"
#include "ui/path.h"

namespace kovalix::bench {
namespace {

using namespace kovalix::ui;

constexpr int SampleCount = TGraphScene::SampleCount;
constexpr int GraphHeightPx = TGraphScene::HeightPx;

struct TColumnGraph {
    std::vector<float> Down, Up;
    TBitmap32 Bitmap;

    explicit TColumnGraph(int WidthPx) : Down(SampleCount), Up(SampleCount), Bitmap(WidthPx, GraphHeightPx) {
        // Bursty, deterministic traffic: a slow wave with sharp peaks.
        for (int I = 0; I < SampleCount; ++I) {
            Down[I] = 5e5f * (1.2f + std::sin(I * 0.01f)) + (I % 97 == 0 ? 4e6f : 0.0f);
            Up[I] = 1e5f * (1.1f + std::cos(I * 0.013f)) + (I % 61 == 0 ? 8e5f : 0.0f);
        }
    }

    // Each column shows the largest sample that falls into it, scaled to the hour's peak.
    void Draw() {
        const int Width = Bitmap.Width(), Height = Bitmap.Height();
        Bitmap.Fill({255, 255, 255, 255});
        const float Peak =
            std::max(*std::max_element(Down.begin(), Down.end()), *std::max_element(Up.begin(), Up.end()));
        const float Scale = Peak > 0 ? Height / Peak : 0;
        for (int X = 0; X < Width; ++X) {
            const int First = static_cast<int>(static_cast<int64_t>(X) * SampleCount / Width);
            const int Last = std::max(First + 1, static_cast<int>(static_cast<int64_t>(X + 1) * SampleCount / Width));
            float MaxDown = 0, MaxUp = 0;
            for (int I = First; I < Last; ++I) {
                MaxDown = std::max(MaxDown, Down[I]);
                MaxUp = std::max(MaxUp, Up[I]);
            }
            Bitmap.FillRect({X, Height - static_cast<int>(MaxDown * Scale), X + 1, Height}, {0, 160, 0, 255});
            Bitmap.BlendRect({X, Height - static_cast<int>(MaxUp * Scale), X + 1, Height}, {200, 0, 0, 160});
        }
        for (int Line = 1; Line < 5; ++Line)
            Bitmap.BlendRect({0, Height * Line / 5, Width, Height * Line / 5 + 1}, {0, 0, 0, 48});
    }
};

void BM_GraphColumns(benchmark::State& State) {
    TColumnGraph Graph(static_cast<int>(State.range(0)));
    for (auto _ : State) {
        Graph.Draw();
        benchmark::DoNotOptimize(Graph.Bitmap.Bits()[0]);
    }
    State.counters["px"] = static_cast<double>(Graph.Bitmap.Width()) * Graph.Bitmap.Height();
}
BENCHMARK(BM_GraphColumns)->Arg(1000)->Arg(3600)->Unit(benchmark::kMicrosecond);

// For callgrind: the same draw a fixed number of times.
__attribute__((noinline)) void RunGraphColumns(TColumnGraph& Graph, int64_t Times) {
    for (int64_t I = 0; I < Times; ++I) Graph.Draw();
}

// The frame the Windows harness (bench/win/canvas_bench.cpp) times under wine, point for point.
struct TGraphFrame {
    TGraphScene Scene;
    TBitmap32 Bitmap{TGraphScene::WidthPx, TGraphScene::HeightPx};

    explicit TGraphFrame(TLineJoin Join) : Scene(Join) {}

    // A fresh canvas per frame, as a paint makes one. Natively text is measured, not drawn; the labels
    // cost what the canvas does around the renderer.
    void Draw() { Scene.Draw(*CreateCanvas(Bitmap)); }
};

// Arg: 0 miter joins, 1 round joins on the curve.
void BM_RasterGraphFrame(benchmark::State& State) {
    TGraphFrame Frame(State.range(0) ? TLineJoin::Round : TLineJoin::Miter);
    for (auto _ : State) {
        Frame.Draw();
        benchmark::DoNotOptimize(Frame.Bitmap.Bits()[0]);
    }
    // A frame that left the bitmap white means the canvas drew nothing, not that it was fast.
    const std::uint32_t* P = Frame.Bitmap.Bits();
    if (std::all_of(P, P + TGraphScene::WidthPx * TGraphScene::HeightPx,
                    [](std::uint32_t X) { return X == 0xFFFFFFFFu; }))
        State.SkipWithError("the canvas drew nothing");
    State.counters["points"] = SampleCount;
}
BENCHMARK(BM_RasterGraphFrame)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

// The two costly parts alone, on one canvas: the gradient area and the stroked curve (round joins).
void BM_RasterGraphArea(benchmark::State& State) {
    TGraphFrame Frame(TLineJoin::Round);
    auto C = CreateCanvas(Frame.Bitmap);
    for (auto _ : State) C->FillPath(Frame.Scene.Area, Frame.Scene.AreaBrush);
}
BENCHMARK(BM_RasterGraphArea)->Unit(benchmark::kMillisecond);

void BM_RasterGraphStroke(benchmark::State& State) {
    TGraphFrame Frame(TLineJoin::Round);
    auto C = CreateCanvas(Frame.Bitmap);
    for (auto _ : State) C->StrokePath(Frame.Scene.Curve, Frame.Scene.CurvePen);
}
BENCHMARK(BM_RasterGraphStroke)->Unit(benchmark::kMillisecond);

__attribute__((noinline)) void RunGraphFrame(TGraphFrame& Frame, int64_t Times) {
    for (int64_t I = 0; I < Times; ++I) Frame.Draw();
}

const bool Registered = [] {
    RegisterFixedRun("graph_columns", [](int64_t WidthPx, int64_t Times) {
        TColumnGraph Graph(static_cast<int>(WidthPx));
        RunGraphColumns(Graph, Times);
    });
    // Arg: 0 miter joins, 1 round joins.
    RegisterFixedRun("graph_frame", [](int64_t Round, int64_t Times) {
        TGraphFrame Frame(Round ? TLineJoin::Round : TLineJoin::Miter);
        RunGraphFrame(Frame, Times);
    });
    return true;
}();

}  // namespace
}  // namespace kovalix::bench
