#include "shell/process_icon.h"

#include <windows.h>
#include <shlobj.h>

#include "base/utf.h"
#include "shell/svg_renderer.h"
#include "ui/application.h"
#include "ui/bitmap_windows.h"

namespace kovalix {

namespace {

constexpr int IconSizeDip = 16;

class TIconHandle {
public:
    ~TIconHandle() {
        if (Handle) DestroyIcon(Handle);
    }
    HICON Handle = nullptr;
};

// The icon's pixels, drawn into a bitmap of exactly SizePx so an icon the shell gave at another size
// still fits the list.
bool IconBitmap(HICON Icon, int SizePx, ui::TBitmap32& Bitmap) {
    ui::TBitmap32 Pixels;
    if (!ui::BitmapFromIcon(Icon, Pixels) || Pixels.IsEmpty()) return false;
    if (Pixels.Size() == ui::TSize{SizePx, SizePx}) {
        Bitmap = std::move(Pixels);
        return true;
    }
    Bitmap.SetSize(SizePx, SizePx);
    const auto Canvas = ui::CreateCanvas(Bitmap);
    Canvas->DrawBitmap(Pixels, {0, 0, static_cast<float>(SizePx), static_cast<float>(SizePx)});
    return true;
}

}  // namespace

TProcessIconCache::TProcessIconCache(TComponent* Owner) : ui::TImageList(Owner, IconSizeDip, IconSizeDip) {
    // Drawn per DPI from the vector picture, so it is sharp at every display scale.
    Add([](ui::TBitmap32& Target) { Target = SVGRenderer().RenderResource("SERVICE", Target.Size(), false); });
}

bool TProcessIconCache::LoadImage(const std::string& Key, ui::TBitmap32& Bitmap) {
    const ui::TSize SizePx = this->SizePx(ui::Screen().PixelsPerInch(false));
    ui::TBitmap32 Large;
    return ExtractFileIcons(Key, SizePx.Width * 2, SizePx.Width, Large, Bitmap);
}

bool ExtractFileIcons(const std::string& FileName, int LargePx, int SmallPx, ui::TBitmap32& Large,
                      ui::TBitmap32& Small) {
    Large = {};
    Small = {};
    if (FileName.find('\0') != std::string::npos || LargePx <= 0 || SmallPx <= 0 || LargePx > 0xFFFF ||
        SmallPx > 0xFFFF)
        return false;
    const std::wstring Path = Utf8ToWide(FileName);
    TIconHandle LargeIcon, SmallIcon;
    // The sizes go as MAKELONG(large, small): a plain large size alone gives no small icon.
    const HRESULT Result =
        SHDefExtractIconW(Path.c_str(), 0, 0, &LargeIcon.Handle, &SmallIcon.Handle, MAKELONG(LargePx, SmallPx));
    if (Result != S_OK || !LargeIcon.Handle || !SmallIcon.Handle) return false;
    if (!IconBitmap(LargeIcon.Handle, LargePx, Large) || !IconBitmap(SmallIcon.Handle, SmallPx, Small)) {
        Large = {};
        Small = {};
        return false;
    }
    return true;
}

}  // namespace kovalix
