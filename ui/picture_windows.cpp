// Windows twin of the picture loader: the system's codecs through the GDI+ flat API. GDI+ keeps a file
// open while an image made from it lives, so the pixels are copied out and the image freed at once.
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>
// after windows.h, whose declarations it uses
#include <gdiplus.h>

#include <cstring>
#include <memory>
#include <new>
#include <string>

#include "base/utf.h"
#include "ui/gdiplus_windows.h"
#include "ui/picture.h"

namespace kovalix::ui {

namespace {

namespace Gp = Gdiplus;
namespace Gf = Gdiplus::DllExports;

// Far beyond any background picture; keeps width x height x 4 well inside an int and the memory sane.
constexpr UINT MaxSidePx = 16384;

bool Decode(const std::string& FileNameUtf8, TBitmap32& Out) {
    const std::wstring Name = Utf8ToWide(FileNameUtf8);
    if (Name.empty() || Name.find(L'\0') != std::wstring::npos || !StartGdiPlus()) return false;
    Gp::GpBitmap* Raw = nullptr;
    if (Gf::GdipCreateBitmapFromFile(Name.c_str(), &Raw) != Gp::Ok || !Raw) return false;
    const std::unique_ptr<Gp::GpBitmap, void (*)(Gp::GpBitmap*)> Image(
        Raw, [](Gp::GpBitmap* P) { Gf::GdipDisposeImage(P); });
    UINT Width = 0, Height = 0;
    if (Gf::GdipGetImageWidth(Raw, &Width) != Gp::Ok || Gf::GdipGetImageHeight(Raw, &Height) != Gp::Ok || Width == 0 ||
        Height == 0 || Width > MaxSidePx || Height > MaxSidePx)
        return false;
    // GDI+ converts to premultiplied BGRA, the bitmap's own layout; its rows may be padded.
    Gp::BitmapData Data{};
    const Gp::GpRect Area(0, 0, static_cast<INT>(Width), static_cast<INT>(Height));
    if (Gf::GdipBitmapLockBits(Raw, &Area, Gp::ImageLockModeRead, PixelFormat32bppPARGB, &Data) != Gp::Ok) return false;
    bool Copied = false;
    if (Data.Scan0 && Data.Width == Width && Data.Height == Height && Data.Stride >= static_cast<INT>(Width * 4)) {
        Out.SetSize(static_cast<int>(Width), static_cast<int>(Height));
        for (UINT Y = 0; Y < Height; ++Y)
            std::memcpy(Out.Bits() + static_cast<size_t>(Y) * Width,
                        static_cast<const BYTE*>(Data.Scan0) + static_cast<size_t>(Y) * Data.Stride, Width * 4);
        Copied = true;
    }
    return Gf::GdipBitmapUnlockBits(Raw, &Data) == Gp::Ok && Copied;
}

}  // namespace

bool LoadPictureFile(const std::string& FileNameUtf8, TBitmap32& Out) {
    bool Loaded = false;
    try {
        Loaded = Decode(FileNameUtf8, Out);
    } catch (const std::bad_alloc&) {
        Loaded = false;
    }
    if (!Loaded) Out.SetSize(0, 0);
    return Loaded;
}

}  // namespace kovalix::ui
