#pragma once

#include <cstdint>

#include "core/rate_history.h"
#include "core/settings.h"
#include "ui/canvas.h"

// The live-traffic image of the tray icon (tray icon styles 3 to 5): a bitmap that the main form sizes
// to the tray icon and redraws every second from the adapter list's total histories. Portable pixel
// code, so native tests check it pixel by pixel.
namespace kovalix {

enum : uint8_t {
    tgScrolling = 3,   // one column per second, newest at the right
    tgBarsWide = 4,    // two segmented bar meters, 2-pixel segments
    tgBarsNarrow = 5,  // the same with 1-pixel segments
};

// Bytes per second that fill the full height for a direction whose `Peak` is PeakBytes.
uint64_t TrayGraphScaleMax(uint64_t PeakBytes, const TSettingsValues& Values);
// Pixels (or segments) that Value takes of an area of AreaUnits: min(AreaUnits, round(AreaUnits x
// Value / ScaleMax)), rounded half to even.
int TrayGraphHeight(uint64_t Value, uint64_t ScaleMax, int AreaUnits);

class TTrayGraph : public ui::TBitmap32 {
public:
    TExportedHistory DownHistory{};
    TExportedHistory UpHistory{};

    // Copies both exported histories (download first) and redraws the whole bitmap by GraphIconKind
    // at its current size; another kind leaves the pixels alone. UI thread; the settings are read now.
    void Draw(const TExportedHistory& Down, const TExportedHistory& Up);
    void Draw(const TExportedHistory& Down, const TExportedHistory& Up, const TSettingsValues& Values);
    // The same from live histories (the main form's tick): exported once into DownHistory/UpHistory,
    // the scales read from the sources, with no copy imported back.
    void Draw(const TRateHistory& Down, const TRateHistory& Up, const TSettingsValues& Values);

private:
    struct TColors;
    bool Drawable(const TSettingsValues& Values) const;
    void Render(const TRateHistory& Down, const TRateHistory& Up, const TSettingsValues& Values);
    void DrawFrame(const TColors& C);
    void DrawScrolling(const TColors& C, uint64_t DownMax, uint64_t UpMax);
    void DrawBars(const TColors& C, int SegmentPx, int DownLit, int UpLit, bool UploadFirst);
    void VerticalLine(int X, int Bottom, int HeightPx, ui::TColorA Color);
};

}  // namespace kovalix
