// The histogram's second: one new sample handed over and the whole 1000x300 control redrawn, for each
// graph type; and the full redraw of a maximised window whose size just changed (nothing cached fits).
// Natively text is measured and not drawn; bench/win times the same frames with the system's text.
#include <benchmark/benchmark.h>

#include <cstdint>

#include "base/clock.h"
#include "bench/bench.h"
#include "bench/histogram_scene.h"

namespace kovalix::bench {
namespace {

// Arg: the graph type (0 histogram, 1 polyline, 2 numeric, 3 columns).
void BM_HistogramSecond(benchmark::State& State) {
    THistogramScene Scene(static_cast<uint8_t>(State.range(0)));
    const ui::TSize Size{THistogramScene::WidthPx, THistogramScene::HeightPx};
    Scene.Frame(Size);  // the first paint fills the caches
    const uint64_t AllocsBefore = AllocationCount();
    for (auto _ : State) {
        Scene.Frame(Size);
        benchmark::DoNotOptimize(Scene.Target.Bits()[0]);
    }
    State.counters["allocs_per_second"] = benchmark::Counter(static_cast<double>(AllocationCount() - AllocsBefore) /
                                                             static_cast<double>(State.iterations()));
}
BENCHMARK(BM_HistogramSecond)->Arg(0)->Arg(1)->Arg(2)->Arg(3)->Unit(benchmark::kMicrosecond);

// A maximised window being resized: every frame a new size, so the background and the buffers are
// made again. Arg 1 adds a gradient and a stretched picture to the background.
void BM_HistogramResized(benchmark::State& State) {
    THistogramScene Scene(0);
    if (State.range(0)) Scene.UsePictureBackground();
    int Step = 0;
    for (auto _ : State) {
        Scene.Frame({THistogramScene::MaximisedWidthPx - (Step++ & 1), THistogramScene::MaximisedHeightPx});
        benchmark::DoNotOptimize(Scene.Target.Bits()[0]);
    }
}
BENCHMARK(BM_HistogramResized)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

// A clock that the frames move on by one second each, so time labels change as they do on screen.
class TSteppedClock : public TClock {
public:
    TDateTime Now() const override { return Start + static_cast<double>(Seconds) / 86400.0; }
    uint64_t TickCountMs() const override { return Seconds * 1000; }
    TDateTime Start = 46000.5;
    uint64_t Seconds = 0;
};

// The same second after the window has been open for Arg hours (every second painted, the clock
// moving on): the cost and the text renders per second must not grow with the hours, nor the cache.
void BM_HistogramHoursOpen(benchmark::State& State) {
    TSteppedClock Clock;
    SetClock(&Clock);
    THistogramScene Scene(0);
    const ui::TSize Size{THistogramScene::WidthPx, THistogramScene::HeightPx};
    for (int64_t S = 0; S < State.range(0) * 3600; ++S, ++Clock.Seconds) Scene.Frame(Size);
    Scene.Frame(Size);
    const uint64_t RendersBefore = Scene.View.TextRenders();
    const uint64_t AllocsBefore = AllocationCount();
    for (auto _ : State) {
        ++Clock.Seconds;
        Scene.Frame(Size);
        benchmark::DoNotOptimize(Scene.Target.Bits()[0]);
    }
    const double Frames = static_cast<double>(State.iterations());
    State.counters["text_renders_per_second"] =
        benchmark::Counter(static_cast<double>(Scene.View.TextRenders() - RendersBefore) / Frames);
    State.counters["allocs_per_second"] =
        benchmark::Counter(static_cast<double>(AllocationCount() - AllocsBefore) / Frames);
    SetClock(nullptr);
}
BENCHMARK(BM_HistogramHoursOpen)->Arg(0)->Arg(3)->Unit(benchmark::kMicrosecond);

// For callgrind: the same second a fixed number of times, after the first paint.
__attribute__((noinline)) void RunHistogramSeconds(THistogramScene& Scene, int64_t Times) {
    for (int64_t I = 0; I < Times; ++I) Scene.Frame({THistogramScene::WidthPx, THistogramScene::HeightPx});
}

const bool Registered = [] {
    // Arg: the graph type.
    RegisterFixedRun("histogram_tick", [](int64_t Type, int64_t Times) {
        THistogramScene Scene(static_cast<uint8_t>(Type));
        Scene.Frame({THistogramScene::WidthPx, THistogramScene::HeightPx});
        RunHistogramSeconds(Scene, Times);
    });
    return true;
}();

}  // namespace
}  // namespace kovalix::bench
