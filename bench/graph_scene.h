#pragma once

#include <algorithm>
#include <cmath>
#include <vector>

#include "ui/canvas.h"
#include "ui/path.h"

// The full-window traffic graph that both canvas benchmarks draw, natively and under wine, so the two
// time the same frame point for point: an hour of one-second samples (3,600 points) on a 1000x300
// bitmap, cleared, the area under the curve filled with a gradient, the curve stroked 1.5 px wide, grid
// lines and labels on top.
namespace kovalix::bench {

struct TGraphScene {
    static constexpr int SampleCount = 3600;
    static constexpr int WidthPx = 1000;
    static constexpr int HeightPx = 300;

    // Bursty, deterministic traffic scaled into the bitmap, one point per sample.
    static std::vector<ui::TPointF> GraphPoints() {
        std::vector<float> Rates(SampleCount);
        for (int I = 0; I < SampleCount; ++I)
            Rates[I] = 5e5f * (1.2f + std::sin(I * 0.01f)) + (I % 97 == 0 ? 4e6f : 0.0f);
        const float Peak = *std::max_element(Rates.begin(), Rates.end());
        std::vector<ui::TPointF> Points(SampleCount);
        for (int I = 0; I < SampleCount; ++I)
            Points[I] = {static_cast<float>(I) * WidthPx / (SampleCount - 1),
                         HeightPx - 1 - Rates[I] / Peak * (HeightPx - 20)};
        return Points;
    }

    std::vector<ui::TPointF> Points = GraphPoints();
    ui::TPath Area, Curve;
    ui::TBrush AreaBrush;
    ui::TPen CurvePen = ui::TPen::Solid({0, 110, 0, 255}, 1.5f);
    ui::TPen GridPen = ui::TPen::Solid({0, 0, 0, 40}, 1);
    ui::TFont LabelFont{"Segoe UI", 11};

    explicit TGraphScene(ui::TLineJoin Join = ui::TLineJoin::Miter) {
        Curve.AddPolyline(Points.data(), static_cast<int>(Points.size()), false);
        Area.AddPolyline(Points.data(), static_cast<int>(Points.size()), false);
        Area.LineTo({static_cast<float>(WidthPx), static_cast<float>(HeightPx)});
        Area.LineTo({0, static_cast<float>(HeightPx)});
        Area.Close();
        AreaBrush.Kind = ui::TBrush::TKind::LinearGradient;
        AreaBrush.Start = {0, 0};
        AreaBrush.End = {0, static_cast<float>(HeightPx)};
        AreaBrush.Stops = {{0, {0, 200, 0, 200}}, {1, {0, 200, 0, 40}}};
        CurvePen.Join = Join;
    }

    void Grid(ui::TCanvas& C) const {
        for (int Line = 1; Line < 5; ++Line) {
            const float Y = HeightPx * Line / 5.0f + 0.5f;
            C.Line({0, Y}, {static_cast<float>(WidthPx), Y}, GridPen);
        }
        for (int Line = 1; Line < 6; ++Line) {
            const float X = WidthPx * Line / 6.0f + 0.5f;
            C.Line({X, 0}, {X, static_cast<float>(HeightPx)}, GridPen);
        }
    }

    void Labels(ui::TCanvas& C) const {
        static const char* const Texts[] = {"4.2 MB/s", "3.1 MB/s", "2.1 MB/s", "1.0 MB/s", "60 min", "0 min"};
        ui::TTextFormat Right;
        Right.Horz = ui::THorzAlign::Right;
        for (int I = 0; I < 4; ++I)
            C.DrawString(Texts[I], LabelFont,
                         {WidthPx - 90.0f, HeightPx * I / 5.0f + 2, WidthPx - 4.0f, HeightPx * I / 5.0f + 20},
                         {0, 0, 0, 255}, Right);
        C.DrawString(Texts[4], LabelFont, {4, HeightPx - 20.0f, 80, HeightPx - 2.0f}, {0, 0, 0, 255});
        C.DrawString(Texts[5], LabelFont, {WidthPx - 80.0f, HeightPx - 20.0f, WidthPx - 4.0f, HeightPx - 2.0f},
                     {0, 0, 0, 255}, Right);
    }

    // The whole frame.
    void Draw(ui::TCanvas& C) const {
        C.Clear({255, 255, 255, 255});
        C.FillPath(Area, AreaBrush);
        C.StrokePath(Curve, CurvePen);
        Grid(C);
        Labels(C);
    }
};

}  // namespace kovalix::bench
