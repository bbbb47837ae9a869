#include "shell/tray_icon_view.h"

#include <cstddef>
#include <memory>
#include <string_view>
#include <vector>

#include "shell/embedded_art.h"
#include "ui/svg.h"

namespace kovalix {

namespace {

std::string_view Embedded(const unsigned char* Data, std::size_t Size) {
    return {reinterpret_cast<const char*>(Data), Size};
}

// Parsed once per run; main thread only, like every caller.
const ui::TSvgImage& Artwork(const unsigned char* Data, std::size_t Size) {
    struct TEntry {
        const unsigned char* Data;
        std::unique_ptr<ui::TSvgImage> Image;
    };
    static std::vector<TEntry> Cache;
    for (const TEntry& E : Cache)
        if (E.Data == Data) return *E.Image;
    Cache.push_back({Data, ui::TSvgImage::Parse(Embedded(Data, Size))});
    return *Cache.back().Image;
}

// A greyed icon reads as "not recording": grey levels, and somewhat see-through.
void Grey(ui::TBitmap32& Image) {
    uint32_t* P = Image.Bits();
    const size_t Count = static_cast<size_t>(Image.Width()) * static_cast<size_t>(Image.Height());
    for (size_t I = 0; I < Count; ++I) {
        const uint32_t A = P[I] >> 24, R = P[I] >> 16 & 0xFF, G = P[I] >> 8 & 0xFF, B = P[I] & 0xFF;
        // Premultiplied channels stay premultiplied: the grey of A-scaled colours is A-scaled grey.
        const uint32_t L = (R * 77 + G * 151 + B * 28) >> 8;
        const auto Fade = [](uint32_t V) { return V * 7 / 10; };
        P[I] = Fade(A) << 24 | Fade(L) << 16 | Fade(L) << 8 | Fade(L);
    }
}

}  // namespace

ui::TBitmap32 TrayIconImage(uint8_t GraphIconKind, ui::TSize SizePx, bool Greyed, bool SourceFailed) {
    const ui::TSvgImage* Logo = nullptr;
    switch (GraphIconKind) {
        case 0:
            Logo = &Artwork(MainIconSvgData, MainIconSvgSize);
            break;
        case 1:
            Logo = &Artwork(MainIconMonoDarkSvgData, MainIconMonoDarkSvgSize);
            break;
        case 2:
            Logo = &Artwork(MainIconMonoLightSvgData, MainIconMonoLightSvgSize);
            break;
        default:
            return {};
    }
    ui::TBitmap32 Image = Logo->RenderToBitmap(SizePx);
    // A one-colour icon stays as it is: grey would be lost against the taskbar it was chosen for.
    if (GraphIconKind == 0 && Greyed) Grey(Image);
    if (SourceFailed) {
        const ui::TSize Half{SizePx.Width / 2, SizePx.Height / 2};
        const ui::TBitmap32 Mark = Artwork(CloseSvgData, CloseSvgSize).RenderToBitmap(Half);
        Image.Draw(Mark, ui::TPoint{Half.Width, Half.Height});
    }
    return Image;
}

}  // namespace kovalix
