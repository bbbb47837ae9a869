// The taskbar meter's second under wine: a new sample handed to its graph, the meter composed (texts,
// graph without its decorations), its transparent pixels made clickable and the layered window updated
// with it, at 212x44 and at twice that for 192 dpi; against a bare UpdateLayeredWindow of a ready bitmap
// of the same size on the same window, the floor any layered meter pays; and the compose alone, the
// meter's own share that the update's noise (an X server round trip under wine) hides. The three take
// turns in one case, so the ratio compares runs made side by side.
#include <windows.h>

#include <cstdio>
#include <memory>
#include <string>

#include "bench/win/win_bench.h"
#include "core/formatter.h"
#include "core/rate_history.h"
#include "core/settings.h"
#include "shell/histogram_view.h"
#include "shell/taskbar_form_view.h"
#include "ui/bitmap_windows.h"
#include "ui/canvas.h"

namespace kovalix::bench {
namespace {

using namespace kovalix::ui;

// A layered top-level window of the given size, shown without activation, freed with the object.
class TLayeredWindow {
public:
    TLayeredWindow(int Width, int Height) {
        WNDCLASSW Class{};
        Class.lpfnWndProc = DefWindowProcW;
        Class.hInstance = GetModuleHandleW(nullptr);
        Class.lpszClassName = L"KovalixMeterBench";
        RegisterClassW(&Class);
        FWindow = CreateWindowExW(WS_EX_LAYERED | WS_EX_TOOLWINDOW, Class.lpszClassName, L"", WS_POPUP, 0, 0, Width,
                                  Height, nullptr, nullptr, Class.hInstance, nullptr);
        ShowWindow(FWindow, SW_SHOWNA);
    }
    ~TLayeredWindow() { DestroyWindow(FWindow); }
    HWND Get() const { return FWindow; }

private:
    HWND FWindow;
};

struct TMeterScene {
    explicit TMeterScene(int Scale) : Size{212 * Scale, 44 * Scale}, Dpi(96 * Scale) {
        Graph.RateFormatter = &Rates;
        Graph.ShowGrid = Graph.ShowLegend = Graph.ShowBaseline = false;
        Graph.TickInterval = 0;
        Graph.DrawBackground = false;
        for (int I = 0; I < RateHistorySize; ++I) {
            Down.Push(static_cast<uint64_t>(I * 7919 % 2'000'000));
            Up.Push(static_cast<uint64_t>(I * 104729 % 300'000));
        }
        Style.FontPx = 9.0f * static_cast<float>(Dpi) / 72.0f;
        Style.Transparent = true;
    }
    // The second: one new sample each way, the texts, the picture.
    void Compose() {
        Down.Push(++Tick * 1000 % 2'000'000);
        Up.Push(Tick * 300 % 300'000);
        Down.Export(ExportedDown);
        Up.Export(ExportedUp);
        Graph.SetData(ExportedDown, ExportedUp);
        const std::string DownText = Rates.FormatSpeed(Down.Average(), "\u25BC");
        const std::string UpText = Rates.FormatSpeed(Up.Average(), "\u25B2");
        ComposeMeter(Picture, Size, DownText, UpText, Style, &Graph, Dpi);
        PrepareLayeredMeter(Picture);
    }

    TSize Size;
    int Dpi;
    TFormatter Rates{std::make_shared<const TSettingsValues>()};
    THistogramView Graph;
    TRateHistory Down, Up;
    TExportedHistory ExportedDown, ExportedUp;
    TMeterStyle Style;
    TBitmap32 Picture;
    uint64_t Tick = 0;
};

void RunMeterAgainstBare(TBenchState& State, int Scale) {
    TMeterScene Scene(Scale);
    TMeterScene Ready(Scale);
    Ready.Compose();
    TLayeredWindow Window(Scene.Size.Width, Scene.Size.Height);
    const auto Update = [&](const TBitmap32& Picture) {
        if (!UpdateLayeredWindowFromBitmap(Window.Get(), Picture, {0, 0})) State.Fail("the update failed");
    };
    RunInTurns(State, {{"second",
                        [&] {
                            Scene.Compose();
                            Update(Scene.Picture);
                        }},
                       {"bare", [&] { Update(Ready.Picture); }},
                       {"compose", [&] { Scene.Compose(); }}});
    State.SetCounter("pixels", Scene.Size.Width * Scene.Size.Height);
}

KOVALIX_WIN_BENCH_NAMED("BM_TaskbarMeter/1x", [](TBenchState& S) { RunMeterAgainstBare(S, 1); });
KOVALIX_WIN_BENCH_NAMED("BM_TaskbarMeter/2x", [](TBenchState& S) { RunMeterAgainstBare(S, 2); });

void Summary(const TBenchResults& Results) {
    for (const char* Scale : {"1x", "2x"}) {
        const TBenchResult* Meter = FindResult(Results, std::string("BM_TaskbarMeter/") + Scale);
        if (!Meter) continue;
        const double Ratio = Counter(*Meter, "second/bare");
        std::printf("taskbar meter second / bare layered update, %s, medians in turns: %.2f (%.3f ms / %.3f ms; "
                    "compose alone %.3f ms)%s\n",
                    Scale, Ratio, Counter(*Meter, "second_us") / 1e3, Counter(*Meter, "bare_us") / 1e3,
                    Counter(*Meter, "compose_us") / 1e3, Ratio <= 3 ? "" : "  OVER 3");
    }
}
KOVALIX_WIN_BENCH_SUMMARY(Summary);

}  // namespace
}  // namespace kovalix::bench
