#pragma once

#include <cstdint>
#include <string>

#include "core/rate_history.h"
#include "core/settings.h"
#include "ui/canvas.h"

// The last hour of one traffic source drawn as a histogram, a polyline, columns or two numbers, with
// a value scale, minute ticks with time labels and a legend of the averages. Portable pixel code: the
// Windows control (histogram_windows.h) owns one and copies its picture to the screen; native tests
// check it pixel by pixel. UI thread only.
namespace kovalix {

enum : uint8_t { ltHistogram = 0, ltPolyline = 1, ltNumeric = 2, ltColumns = 3 };

class THistogramView {
public:
    THistogramView();
    ~THistogramView();

    // Settings copied by ApplySettings.
    double FontScale = 1.0;
    std::string FontName;
    int32_t FontSize = 9;  // points
    std::string BackImageFileName;
    bool DrawBackground = true;
    bool EnableBackImage = false;
    bool DrawOutline = false;
    int32_t MeanSamples = 0;
    bool OriginAxis = false;
    int32_t ViewOffset = 0;  // seconds the view is moved back from the newest sample
    TRateHistory Download, Upload;
    uint64_t FixedScaleMax = 0;  // in the display unit; 0 = automatic
    TColor RecvColor = 0x800000, SendColor = 0x008000, BackColor = 0xFFFFFF, TextColor = 0;
    bool ShowGrid = true;
    uint64_t ScaleBase = 1024;
    bool ShowLegend = true;
    bool SmoothGraph = false;
    bool LeftToRight = false;
    uint8_t DisplayUnit = 0;   // 0 bytes, 1 bits per second
    uint8_t DisplayOrder = 0;  // 0 download first
    bool EnableGradient = false;
    TColor GradientColor = 0xFFAAAA;
    int32_t TickInterval = 0;
    uint8_t LineType = ltHistogram;
    int32_t GraphLineStep = 1;
    bool ShowBaseline = true;
    uint8_t DisplayFormat = 0;
    bool LogScale = false;

    void ApplySettings(const TSettingsValues& Values);
    void SetData(const TExportedHistory& Down, const TExportedHistory& Up);
    void Clear();
    void FillSampleData();
    void GoBackward(int32_t Seconds);
    void GoForward(int32_t Seconds);

    // Draws the whole client area of SizePx (device pixels) at Dpi into Target, which is resized to it.
    void Render(ui::TBitmap32& Target, ui::TSize SizePx, int Dpi);

private:
    ui::TBitmap32 FBackImage;
};

}  // namespace kovalix
