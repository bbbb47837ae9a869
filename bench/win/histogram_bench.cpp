// The histogram's second under wine, where text goes through GDI+: one new sample handed over and the
// whole 1000x300 control redrawn, for each graph type; the full redraw of a maximised window whose size
// just changed; and the legend's two changing texts three ways (through the canvas, as cached strings
// that miss every second, as cached glyphs). The same frames as bench/histogram_bench.cpp natively.
// What is compared (the legend's three ways; the second against the canvas's full graph frame) takes
// turns in one case.
#include <cstdio>
#include <string>

#include "bench/graph_scene.h"
#include "bench/histogram_scene.h"
#include "bench/win/win_bench.h"
#include "ui/canvas.h"
#include "ui/text_cache.h"

namespace kovalix::bench {
namespace {

using namespace kovalix::ui;

constexpr TSize WindowSize{THistogramScene::WidthPx, THistogramScene::HeightPx};

void RunSecond(TBenchState& State, uint8_t Type) {
    THistogramScene Scene(Type);
    Scene.Frame(WindowSize);  // the first paint fills the caches
    const uint64_t RendersBefore = Scene.View.TextRenders();
    for (auto _ : State) Scene.Frame(WindowSize);
    if (Scene.View.Labels().empty()) State.Fail("no text was drawn");
    State.SetCounter("text_renders", static_cast<double>(Scene.View.TextRenders() - RendersBefore));
}

KOVALIX_WIN_BENCH_NAMED("BM_HistogramSecond/histogram", [](TBenchState& S) { RunSecond(S, ltHistogram); });
KOVALIX_WIN_BENCH_NAMED("BM_HistogramSecond/polyline", [](TBenchState& S) { RunSecond(S, ltPolyline); });
KOVALIX_WIN_BENCH_NAMED("BM_HistogramSecond/numeric", [](TBenchState& S) { RunSecond(S, ltNumeric); });
KOVALIX_WIN_BENCH_NAMED("BM_HistogramSecond/columns", [](TBenchState& S) { RunSecond(S, ltColumns); });

// The histogram's second in turns with the canvas's full graph frame of the same size (canvas_bench.cpp).
void BM_HistogramSecondAgainstCanvasGraph(TBenchState& State) {
    THistogramScene Scene(ltHistogram);
    Scene.Frame(WindowSize);
    const TGraphScene Graph;
    TBitmap32 B(TGraphScene::WidthPx, TGraphScene::HeightPx);
    RunInTurns(State,
               {{"canvas", [&] { Graph.Draw(*CreateCanvas(B)); }}, {"second", [&] { Scene.Frame(WindowSize); }}});
}
KOVALIX_WIN_BENCH(BM_HistogramSecondAgainstCanvasGraph);

// The first paint: every label and glyph rasterised through GDI+, as after a change of font.
void BM_HistogramFirstPaint(TBenchState& State) {
    for (auto _ : State) {
        THistogramScene Scene(ltHistogram);
        Scene.Frame(WindowSize);
    }
}
KOVALIX_WIN_BENCH(BM_HistogramFirstPaint);

// A maximised window being resized: every frame a new size, so the background is made again. The
// second case adds a gradient and a stretched picture.
void RunResized(TBenchState& State, bool Picture) {
    THistogramScene Scene(ltHistogram);
    if (Picture) Scene.UsePictureBackground();
    Scene.Frame(WindowSize);
    int Step = 0;
    for (auto _ : State)
        Scene.Frame({THistogramScene::MaximisedWidthPx - (Step++ & 1), THistogramScene::MaximisedHeightPx});
}
KOVALIX_WIN_BENCH_NAMED("BM_HistogramResized/plain", [](TBenchState& S) { RunResized(S, false); });
KOVALIX_WIN_BENCH_NAMED("BM_HistogramResized/picture", [](TBenchState& S) { RunResized(S, true); });

// Maximising and restoring, over and over: every frame a full redraw at the other size, with more
// value rows and minute ticks when maximised, whose labels are made of glyphs already known.
void BM_HistogramMaximise(TBenchState& State) {
    THistogramScene Scene(ltHistogram);
    const TSize Maximised{THistogramScene::MaximisedWidthPx, THistogramScene::MaximisedHeightPx};
    Scene.Frame(Maximised);  // the buffers' memory is the process's from here on
    Scene.Frame(WindowSize);
    const uint64_t RendersBefore = Scene.View.TextRenders();
    bool Big = true;
    for (auto _ : State) {
        Scene.Frame(Big ? Maximised : WindowSize);
        Big = !Big;
    }
    State.SetCounter("text_renders", static_cast<double>(Scene.View.TextRenders() - RendersBefore));
}
KOVALIX_WIN_BENCH(BM_HistogramMaximise);

// The legend's texts: a new pair every second.
struct TLegendTexts {
    int Second = 0;
    std::string Down, Up;
    void Next() {
        ++Second;
        Down = "\u25BC " + std::to_string(100 + Second * 7 % 900) + "." + std::to_string(Second % 10) + " KB";
        Up = "\u25B2 " + std::to_string(10 + Second * 3 % 90) + "." + std::to_string(Second * 7 % 10) + " KB";
    }
};

const TFont LegendFont{"Segoe UI", 12};
constexpr TColorA Recv{200, 0, 0, 255}, Send{0, 160, 0, 255};

// The three ways in turns, each with its own texts and cache. The glyph cache has seen every glyph
// once, as after the first seconds.
void BM_Legend(TBenchState& State) {
    TBitmap32 B(1000, 20);
    const TTextFormat Centre{THorzAlign::Centre, TVertAlign::Centre};
    TLegendTexts CanvasTexts, StringTexts, GlyphTexts;
    TTextCache Strings, Glyphs;
    const auto DrawGlyphs = [&] {
        GlyphTexts.Next();
        Glyphs.DrawComposed(B, GlyphTexts.Down, LegendFont, Recv, {0, 0, 500, 20}, THorzAlign::Centre,
                            TVertAlign::Centre);
        Glyphs.DrawComposed(B, GlyphTexts.Up, LegendFont, Send, {500, 0, 1000, 20}, THorzAlign::Centre,
                            TVertAlign::Centre);
    };
    for (int I = 0; I < 20; ++I) DrawGlyphs();
    RunInTurns(State, {{"canvas",
                        [&] {
                            CanvasTexts.Next();
                            auto Canvas = CreateCanvas(B);
                            Canvas->DrawString(CanvasTexts.Down, LegendFont, {0, 0, 500, 20}, Recv, Centre);
                            Canvas->DrawString(CanvasTexts.Up, LegendFont, {500, 0, 1000, 20}, Send, Centre);
                        }},
                       {"strings",
                        [&] {
                            StringTexts.Next();
                            Strings.Draw(B, StringTexts.Down, LegendFont, Recv, {0, 0, 500, 20}, THorzAlign::Centre,
                                         TVertAlign::Centre);
                            Strings.Draw(B, StringTexts.Up, LegendFont, Send, {500, 0, 1000, 20}, THorzAlign::Centre,
                                         TVertAlign::Centre);
                        }},
                       {"glyphs", DrawGlyphs}});
}
KOVALIX_WIN_BENCH(BM_Legend);

void Summary(const TBenchResults& Results) {
    const auto Ms = [&](const char* Name) {
        const TBenchResult* R = FindResult(Results, Name);
        return R ? R->NsPerOp / 1e6 : -1.0;
    };
    const double Second = Ms("BM_HistogramSecond/histogram");
    if (Second > 0) std::printf("histogram second (update and redraw, 1000x300, an hour): %.3f ms\n", Second);
    if (const TBenchResult* R = FindResult(Results, "BM_HistogramSecondAgainstCanvasGraph"))
        std::printf("canvas graph frame / histogram second, medians in turns: %.1f\n", Counter(*R, "canvas/second"));
    if (const TBenchResult* R = FindResult(Results, "BM_Legend"); R && Counter(*R, "glyphs_us") > 0) {
        const double Glyphs = Counter(*R, "glyphs_us");
        std::printf("legend through the canvas / from glyphs, medians in turns: %.1f\n",
                    Counter(*R, "canvas_us") / Glyphs);
        std::printf("legend as missed strings / from glyphs, medians in turns: %.1f\n",
                    Counter(*R, "strings_us") / Glyphs);
    }
    const double Resized = Ms("BM_HistogramResized/picture"), Maximise = Ms("BM_HistogramMaximise");
    if (Resized > 0) std::printf("maximised redraw after a resize, gradient and picture: %.2f ms\n", Resized);
    if (Maximise > 0) std::printf("maximise or restore, full redraw: %.2f ms\n", Maximise);
}
KOVALIX_WIN_BENCH_SUMMARY(Summary);

}  // namespace
}  // namespace kovalix::bench
