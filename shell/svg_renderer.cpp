/*
 * Looks picture names up in the embedded SVG data and renders them to 32-bit bitmaps at a pixel
 * size with a chosen alignment, optionally grayed. DrawResource and DrawOnControl work out the
 * pixel size and draw the rendered bitmap onto a canvas. Each render parses the SVG again.
 * SVGRenderer gives the shared instance.
 */
#include "shell/svg_renderer.h"

#include <cmath>
#include <cstddef>
#include <memory>

#include "base/ascii.h"
#include "shell/embedded_art.h"
#include "ui/svg.h"

namespace kovalix {

namespace {

struct TResource {
    std::string_view Name;
    const unsigned char* Data;
    // Held by reference, so a lookup reads the size object itself rather than a copy taken when
    // the table is built.
    const std::size_t& Size;
};

const TResource Resources[] = {
    {"SERVICE", ServiceSvgData, ServiceSvgSize},
    {"ABOUT", AboutSvgData, AboutSvgSize},
    {"WELCOME", WelcomeSvgData, WelcomeSvgSize},
    {"PASSWORD", PasswordSvgData, PasswordSvgSize},
    {"GRAPH_TOOLBAR", GraphToolbarSvgData, GraphToolbarSvgSize},
    {"MAIN_MENU", MainMenuSvgData, MainMenuSvgSize},
    {"STACKED", ChartStackedSvgData, ChartStackedSvgSize},
    {"REGULAR", ChartRegularSvgData, ChartRegularSvgSize},
    {"LEFT", ChartLeftSvgData, ChartLeftSvgSize},
    {"RIGHT", ChartRightSvgData, ChartRightSvgSize},
    {"STAR", StarSvgData, StarSvgSize},
    {"ONLINE", OnlineSvgData, OnlineSvgSize},
    {"OFFLINE", OfflineSvgData, OfflineSvgSize},
    {"SPEED_TOOLBAR", SpeedToolbarSvgData, SpeedToolbarSvgSize},
    {"SPEED_INFO", SpeedInfoSvgData, SpeedInfoSvgSize},
};

// Left gives Min, Right gives Max and any other value Mid; the vertical twin maps Top and Bottom
// the same way.
ui::TSvgAlign ToSvgAlign(ui::THorzAlign A) {
    return A == ui::THorzAlign::Left    ? ui::TSvgAlign::Min
           : A == ui::THorzAlign::Right ? ui::TSvgAlign::Max
                                        : ui::TSvgAlign::Mid;
}

ui::TSvgAlign ToSvgAlign(ui::TVertAlign A) {
    return A == ui::TVertAlign::Top      ? ui::TSvgAlign::Min
           : A == ui::TVertAlign::Bottom ? ui::TSvgAlign::Max
                                         : ui::TSvgAlign::Mid;
}

// Pixel counts from a size in logical units; a negative, huge or non-finite product gives 0.
int PixelCount(float Units, float Scale) {
    // For example, 16 units at scale 1.5 gives 24 pixels; a NaN product fails both comparisons and
    // gives 0.
    const float Px = std::round(Units * Scale);
    return Px >= 1 && Px <= 32768 ? static_cast<int>(Px) : 0;
}

}  // namespace

std::string_view SvgResource(std::string_view Name) {
    // Without regard to case, as resource names go: "flag_" + a lower-case code finds FLAG_XX.
    for (const TResource& R : Resources)
        if (SameAsciiText(R.Name, Name)) return {reinterpret_cast<const char*>(R.Data), R.Size};
    // Looked up once per country per flag cache, so a scan is enough.
    for (std::size_t I = 0; I < FlagPictureCount; ++I)
        if (SameAsciiText(FlagPictures[I].Name, Name))
            return {reinterpret_cast<const char*>(FlagPictures[I].Data), FlagPictures[I].Size};
    throw EResourceNotFound("no picture resource named " + std::string(Name));
}

void GrayBitmap(ui::TBitmap32& Bitmap) {
    std::uint32_t* P = Bitmap.Bits();
    // Every pixel is read as one 32-bit word, Width x Height of them in sequence.
    const std::size_t Count = static_cast<std::size_t>(Bitmap.Width()) * static_cast<std::size_t>(Bitmap.Height());
    for (std::size_t I = 0; I < Count; ++I) {
        const std::uint32_t V = P[I];
        // Luma of premultiplied channels is the premultiplied luma, so the result stays valid.
        const std::uint32_t Y = ((V >> 16 & 255) * 299 + (V >> 8 & 255) * 587 + (V & 255) * 114 + 500) / 1000;
        P[I] = (V & 0xFF000000u) | Y << 16 | Y << 8 | Y;
    }
}

ui::TBitmap32 TSVGRenderer::RenderResource(std::string_view ResourceName, ui::TSize SizePx, bool Grayed,
                                           ui::THorzAlign HorzAlign, ui::TVertAlign VertAlign) const {
    // An unknown name throws EResourceNotFound here, before anything is parsed.
    const std::unique_ptr<ui::TSvgImage> Image = ui::TSvgImage::Parse(SvgResource(ResourceName));
    ui::TSvgAspectRatio Fit;
    Fit.X = ToSvgAlign(HorzAlign);
    Fit.Y = ToSvgAlign(VertAlign);
    // The alignment picks where the picture sits within SizePx on each axis.
    ui::TBitmap32 Bitmap = Image->RenderToBitmap(SizePx, Fit);
    if (Grayed) GrayBitmap(Bitmap);
    return Bitmap;
}

void TSVGRenderer::DrawResource(ui::TCanvas& Canvas, std::string_view ResourceName, ui::TRectF Rect, float Scale,
                                bool Grayed, ui::THorzAlign HorzAlign, ui::TVertAlign VertAlign) const {
    // Rect is in logical units and Scale turns it into pixels; the bitmap is then drawn back into
    // Rect.
    const ui::TSize SizePx{PixelCount(Rect.Width(), Scale), PixelCount(Rect.Height(), Scale)};
    // The name is checked even when there is nothing to draw, so a wrong name shows at once.
    SvgResource(ResourceName);
    if (SizePx.Width == 0 || SizePx.Height == 0) return;
    const ui::TBitmap32 Bitmap = RenderResource(ResourceName, SizePx, Grayed, HorzAlign, VertAlign);
    Canvas.DrawBitmap(Bitmap, Rect);
}

void TSVGRenderer::DrawOnControl(ui::TCanvas& Canvas, ui::TSize ClientSizePx, std::string_view ResourceName,
                                 bool Grayed, ui::THorzAlign HorzAlign, ui::TVertAlign VertAlign) const {
    // Scale is 1 because the client size is already in pixels.
    DrawResource(Canvas, ResourceName,
                 {0, 0, static_cast<float>(ClientSizePx.Width), static_cast<float>(ClientSizePx.Height)}, 1, Grayed,
                 HorzAlign, VertAlign);
}

const TSVGRenderer& SVGRenderer() {
    // Made on first call and shared by every caller.
    static const TSVGRenderer Instance;
    return Instance;
}

}  // namespace kovalix
