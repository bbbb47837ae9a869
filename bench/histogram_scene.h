#pragma once

#include <cmath>
#include <cstdint>

#include "core/rate_history.h"
#include "shell/histogram_view.h"
#include "ui/canvas.h"

// The histogram as a graph window shows it each second, for the native and the Windows benchmarks
// alike: a full hour of bursty traffic, value grid, minute ticks with time labels and the legend; each
// frame pushes one new second into both histories, hands them over and redraws the whole control.
namespace kovalix::bench {

struct THistogramScene {
    static constexpr int WidthPx = 1000;
    static constexpr int HeightPx = 300;
    static constexpr int MaximisedWidthPx = 1920;
    static constexpr int MaximisedHeightPx = 1000;

    THistogramView View;
    TRateHistory Down, Up;
    TExportedHistory DownExported{}, UpExported{};
    ui::TBitmap32 Target;
    int64_t Second = 0;

    explicit THistogramScene(uint8_t LineType) {
        View.LineType = LineType;
        View.TickInterval = 60;
        View.MeanSamples = 5;
        View.BackColor = 0xFFFFFF;
        View.TextColor = 0;
        View.RecvColor = 0x0000C8;
        View.SendColor = 0x00A000;
        // A full hour.
        for (int I = 0; I < RateHistorySize; ++I) Push();
    }

    // A slow wave with bursts, the upload a fifth of the download.
    static uint64_t DownAt(int64_t S) {
        return static_cast<uint64_t>(4e5 + 3e5 * std::sin(static_cast<double>(S) * 0.02) + (S % 97 < 3 ? 9e5 : 0));
    }
    static uint64_t UpAt(int64_t S) {
        return static_cast<uint64_t>(9e4 + 6e4 * std::cos(static_cast<double>(S) * 0.013) + (S % 61 < 2 ? 3e5 : 0));
    }
    void Push() {
        Down.Push(DownAt(Second));
        Up.Push(UpAt(Second++));
    }

    // A gradient and a stretched 640x480 picture behind the graph.
    void UsePictureBackground() {
        View.EnableGradient = true;
        View.EnableBackImage = true;
        ui::TBitmap32 Picture(640, 480);
        for (int Y = 0; Y < 480; ++Y)
            Picture.FillRect({0, Y, 640, Y + 1}, {uint8_t(Y / 2), 90, uint8_t(255 - Y / 2), 255});
        View.SetBackImage(Picture);
    }

    // One second of the window: the owner's hand-over of the histories and the control's paint.
    void Frame(ui::TSize SizePx) {
        Push();
        Down.Export(DownExported);
        Up.Export(UpExported);
        View.SetData(DownExported, UpExported);
        View.Render(Target, SizePx, ui::DefaultDpi);
    }
};

}  // namespace kovalix::bench
