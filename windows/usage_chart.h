#pragma once

#include <windows.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "ui/canvas.h"
#include "ui/window.h"
#include "windows/usage_chart_view.h"

// The bar chart under every usage table, a child control: draws through its painter (usage_chart.h) into
// an off-screen bitmap and copies it to the client area. A left click on its buttons switches stacked /
// side-by-side bars or pages through points that do not fit. UI thread only.
namespace kovalix {

class TUsageChart : public ui::TControl {
public:
    explicit TUsageChart(ui::TWindow* Parent);
    ~TUsageChart() override;

    // Formats an axis value (the frames pass TFormatter's FormatSize without caption).
    std::function<void(uint64_t Value, std::string& Text)> OnFormatValue;
    void SetRawValues(bool Value);  // default false: the 1000/1024 axis conversion applies
    void AddPoint(uint64_t DataIn, uint64_t DataOut, const std::string& Label);  // no repaint
    void ClearPoints();                                                          // removes all points and repaints
    void Reverse();              // reverses the points' order (no repaint)
    void SetMode(uint8_t Mode);  // 0 stacked, 1 side by side, 2 received, 3 sent; repaints
    uint8_t Mode() const;
    int PointCount() const;
    const TUsageChartPoint& Point(int Index) const;
    // Invalidate() (from TWindow) repaints after AddPoint/Reverse.

    // The painter, for tests and the gallery.
    TUsageChartView& View() { return *FView; }
    const TUsageChartView& View() const { return *FView; }

protected:
    ui::TCreateArgs CreateArgs() override;
    void Paint(HDC Dc, const RECT& Update) override;
    bool EraseBackground() override { return false; }
    void DoClick() override;
    void Resized() override;
    void DpiChanged(int OldDpi) override;

private:
    std::unique_ptr<TUsageChartView> FView;
    ui::TBitmap32 FBuffer;
};

}  // namespace kovalix
