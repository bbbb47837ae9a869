#pragma once

#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>

#include <cstdint>

#include "ui/canvas.h"

// Win32 glue for TBitmap32: painting it to a device context, and making DIB sections, icons and layered
// window contents from it. Call on the thread that owns the DC or window. A failure returns false or
// a null handle and leaves the target as it was.
namespace kovalix::ui {

// The screen DC for the life of the object: for measuring text and making compatible DCs and bitmaps.
class TScreenDc {
public:
    TScreenDc() : FDc(GetDC(nullptr)) {}
    ~TScreenDc() {
        if (FDc) ReleaseDC(nullptr, FDc);
    }
    TScreenDc(const TScreenDc&) = delete;
    TScreenDc& operator=(const TScreenDc&) = delete;
    HDC Get() const { return FDc; }

private:
    HDC FDc;
};

// One blit of the colour channels as they are (alpha ignored): for bitmaps that carry their own
// background. A control painting this way answers WM_ERASEBKGND with 1 and paints its whole client
// area from one off-screen bitmap, so nothing half drawn ever reaches the screen.
bool PaintBitmap(HDC Dc, const TBitmap32& Bmp, TPoint At);

// Premultiplied source-over onto what Dc already shows, times Opacity.
bool PaintBitmapBlended(HDC Dc, const TBitmap32& Bmp, TPoint At, std::uint8_t Opacity = 255);

// An empty top-down 32-bit DIB section of Size, laid out as TBitmap32 (rows top to bottom, B G R A);
// the caller deletes it with DeleteObject. Pixels receives the section's own memory; on failure both
// are null, never a section without pixels.
HBITMAP CreateTopDownDib(TSize Size, std::uint32_t*& Pixels);

// A top-down 32-bit DIB section with a copy of the premultiplied pixels; the caller deletes it with
// DeleteObject. Bits, when given, receives the section's own pixel memory.
HBITMAP CreateDibFromBitmap(const TBitmap32& Bmp, void** Bits = nullptr);

// An icon with per-pixel alpha (and a mask that matches it for code that ignores alpha); the caller
// destroys it with DestroyIcon.
HICON CreateIconFromBitmap(const TBitmap32& Bmp);
// The pixels of a colour icon, premultiplied; an icon without alpha takes it from its mask.
bool BitmapFromIcon(HICON Icon, TBitmap32& Bmp);

enum class TLayeredAlpha : unsigned char {
    PerPixel,  // each pixel's alpha, times Opacity
    Constant,  // colour channels shown opaque, times Opacity: where per-pixel alpha is not composited
               // (wine), the caller first draws the bitmap over a background of its own
};

// Makes Bmp the whole content of a WS_EX_LAYERED window placed at ScreenPos (screen pixels), sized to
// the bitmap.
bool UpdateLayeredWindowFromBitmap(HWND Wnd, const TBitmap32& Bmp, TPoint ScreenPos, std::uint8_t Opacity = 255,
                                   TLayeredAlpha Alpha = TLayeredAlpha::PerPixel);

}  // namespace kovalix::ui
