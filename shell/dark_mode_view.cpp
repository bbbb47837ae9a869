#include "shell/dark_mode_view.h"

#include <charconv>

#include "shell/dark_mode_rules.h"
#include "ui/raster_canvas.h"

namespace kovalix {

namespace {

constexpr ui::TColorA Outline{190, 190, 190, 255};
constexpr ui::TColorA OffFill{42, 42, 42, 255};
constexpr ui::TColorA Accent{42, 130, 218, 255};
constexpr ui::TColorA Mark{255, 255, 255, 255};

struct TPictureName {
    bool Radio = false;
    bool On = false;
    int Size = 0;
};

bool ParsePictureName(std::string_view Name, TPictureName& Out) {
    static constexpr std::pair<std::string_view, TPictureName> Prefixes[] = {
        {"CHECK_ON_", {false, true, 0}},
        {"CHECK_OFF_", {false, false, 0}},
        {"RADIO_ON_", {true, true, 0}},
        {"RADIO_OFF_", {true, false, 0}},
    };
    for (const auto& [Prefix, Kind] : Prefixes) {
        if (Name.substr(0, Prefix.size()) != Prefix) continue;
        const std::string_view Digits = Name.substr(Prefix.size());
        int Size = 0;
        const auto [End, Error] = std::from_chars(Digits.data(), Digits.data() + Digits.size(), Size);
        if (Error != std::errc() || End != Digits.data() + Digits.size()) return false;
        if (Size < 16 || Size > 32 || Size % 4 != 0) return false;
        Out = Kind;
        Out.Size = Size;
        return true;
    }
    return false;
}

}  // namespace

ui::TBitmap32 DrawCheckPicture(std::string_view Name) {
    TPictureName P;
    if (!ParsePictureName(Name, P)) return {};
    ui::TBitmap32 Picture(P.Size, P.Size);
    ui::TRasterCanvas Canvas(Picture, nullptr);
    const float S = static_cast<float>(P.Size);
    // The shape keeps half a pixel clear of the edge so its outline is whole; a stroke of S/16.
    const float Stroke = S / 16, Inset = Stroke / 2 + 0.5f;
    const ui::TRectF Box{Inset, Inset, S - Inset, S - Inset};
    const ui::TBrush Fill = ui::TBrush::Solid(P.On ? Accent : OffFill);
    const ui::TPen Pen = ui::TPen::Solid(P.On ? Accent : Outline, Stroke);
    if (P.Radio) {
        Canvas.Ellipse(Box, &Fill, &Pen);
        if (P.On) {
            const float R = S * 0.19f, C = S / 2;
            const ui::TBrush Dot = ui::TBrush::Solid(Mark);
            Canvas.Ellipse({C - R, C - R, C + R, C + R}, &Dot, nullptr);
        }
    } else {
        Canvas.RoundRect(Box, S / 8, &Fill, &Pen);
        if (P.On) {
            const ui::TPointF Tick[] = {{S * 0.25f, S * 0.52f}, {S * 0.43f, S * 0.70f}, {S * 0.76f, S * 0.33f}};
            ui::TPen TickPen = ui::TPen::Solid(Mark, S / 8);
            TickPen.Join = ui::TLineJoin::Round;
            TickPen.Cap = ui::TLineCap::Round;
            Canvas.Polyline(Tick, 3, TickPen);
        }
    }
    return Picture;
}

void GreyCheckPicture(ui::TBitmap32& Picture) {
    std::uint32_t* Bits = Picture.Bits();
    for (int I = 0, N = Picture.Width() * Picture.Height(); I < N; ++I) Bits[I] = GreyPixel(Bits[I]);
}

}  // namespace kovalix
