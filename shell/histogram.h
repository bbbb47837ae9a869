#pragma once

#include <windows.h>

#include <cstdint>
#include <memory>

#include "core/rate_history.h"
#include "core/settings.h"
#include "ui/window.h"

// The histogram as a child control: draws the last hour of one source into off-screen bitmaps and
// copies them to its client area. Its owners (the graph window, later the taskbar meter and the
// settings preview) push settings and data into it; every call that changes what shows repaints.
// Mouse events are the window's own (OnMouseDown, OnMouseMove, OnMouseUp). UI thread only.
namespace kovalix {

class THistogramView;

class THistogram : public ui::TControl {
public:
    explicit THistogram(ui::TWindow* Parent);
    ~THistogram() override;

    // The portable painter with every field (colours, scale, view offset...).
    THistogramView& View() { return *FView; }
    const THistogramView& View() const { return *FView; }

    // Copies the graph settings (colours, graph type, scale, fonts, background picture) and repaints.
    void ApplySettings(const TSettingsValues& Values);
    // Copies both exported histories (download first) and repaints.
    void SetData(const TExportedHistory& Down, const TExportedHistory& Up);
    void Clear();
    void FillSampleData();
    // Moves the view back or forward in time; nothing in numeric mode.
    void GoBackward(int32_t Seconds);
    void GoForward(int32_t Seconds);

    double FontScale() const;
    void SetFontScale(double Value);
    // The switches the taskbar meter and the settings preview turn off or on.
    void SetDrawBackground(bool Value);
    void SetShowGrid(bool Value);
    void SetShowBaseline(bool Value);
    void SetTickInterval(int32_t Seconds);
    void SetShowLegend(bool Value);
    void SetDrawOutline(bool Value);

protected:
    ui::TCreateArgs CreateArgs() override;
    void Paint(HDC Dc, const RECT& Update) override;
    bool EraseBackground() override { return false; }
    // The layout follows the size and the fonts the DPI: every pixel is drawn anew.
    void Resized() override;
    void DpiChanged(int OldDpi) override;

private:
    std::unique_ptr<THistogramView> FView;
    ui::TBitmap32 FBuffer;
};

}  // namespace kovalix
