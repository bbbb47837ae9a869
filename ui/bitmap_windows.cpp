/*
 * Converts between TBitmap32 images, which keep premultiplied pixels in top-down rows, and GDI
 * objects: it paints them onto a DC, copies them into DIB sections, builds icons and reads icons
 * back, and feeds layered windows. TopDownInfo gives every conversion the same 32-bit header, so
 * rows copy byte for byte. TMemoryDib makes a DIB copy of a bitmap and selects it into a memory
 * DC, which is the source that AlphaBlend and UpdateLayeredWindow read from. Any handle a function
 * returns is the caller's to free.
 */
#include "ui/bitmap_windows.h"

#include <cstring>
#include <vector>

namespace kovalix::ui {

namespace {

// A 32-bit BI_RGB header needs no colour table, so a bare BITMAPINFO is enough.
BITMAPINFO TopDownInfo(int Width, int Height) {
    BITMAPINFO Info = {};
    Info.bmiHeader.biSize = sizeof(BITMAPINFOHEADER);
    Info.bmiHeader.biWidth = Width;
    Info.bmiHeader.biHeight = -Height;  // negative: rows top to bottom, as in TBitmap32
    Info.bmiHeader.biPlanes = 1;
    Info.bmiHeader.biBitCount = 32;
    Info.bmiHeader.biCompression = BI_RGB;
    return Info;
}

// Four bytes per pixel with no row padding, since 32-bit rows are always DWORD-aligned; the width
// is widened to size_t before multiplying.
size_t ByteCount(const TBitmap32& Bmp) { return static_cast<size_t>(Bmp.Width()) * Bmp.Height() * 4; }

// A DIB section selected into a memory DC for as long as the object lives.
class TMemoryDib {
public:
    // If the DIB fails, FDc stays null; if selecting it fails, FOld stays null. IsValid checks
    // both.
    TMemoryDib(HDC Compatible, const TBitmap32& Bmp) {
        FBitmap = CreateDibFromBitmap(Bmp);
        if (!FBitmap) return;
        FDc = CreateCompatibleDC(Compatible);
        if (FDc) FOld = SelectObject(FDc, FBitmap);
    }
    // The original bitmap goes back into the DC before the DC is deleted, so the DIB is no longer
    // selected when it is deleted.
    ~TMemoryDib() {
        if (FDc) {
            if (FOld) SelectObject(FDc, FOld);
            DeleteDC(FDc);
        }
        if (FBitmap) DeleteObject(FBitmap);
    }
    TMemoryDib(const TMemoryDib&) = delete;
    TMemoryDib& operator=(const TMemoryDib&) = delete;

    bool IsValid() const { return FDc && FOld; }
    HDC Dc() const { return FDc; }

private:
    HBITMAP FBitmap = nullptr;
    HDC FDc = nullptr;
    HGDIOBJ FOld = nullptr;
};

}  // namespace

// A plain copy with no blending: with 32-bit BI_RGB the alpha byte is ignored. Success means at
// least one scan line was set.
bool PaintBitmap(HDC Dc, const TBitmap32& Bmp, TPoint At) {
    if (!Dc || Bmp.IsEmpty()) return false;
    const BITMAPINFO Info = TopDownInfo(Bmp.Width(), Bmp.Height());
    return SetDIBitsToDevice(Dc, At.X, At.Y, Bmp.Width(), Bmp.Height(), 0, 0, 0, Bmp.Height(), Bmp.Bits(), &Info,
                             DIB_RGB_COLORS) != 0;
}

bool PaintBitmapBlended(HDC Dc, const TBitmap32& Bmp, TPoint At, std::uint8_t Opacity) {
    if (!Dc || Bmp.IsEmpty()) return false;
    // A fully transparent draw changes nothing and still counts as success.
    if (Opacity == 0) return true;
    const TMemoryDib Source(Dc, Bmp);
    if (!Source.IsValid()) return false;
    // AC_SRC_ALPHA blends with each pixel's own alpha, which must be premultiplied, as TBitmap32's
    // is; Opacity scales the whole image on top of that.
    const BLENDFUNCTION Blend = {AC_SRC_OVER, 0, Opacity, AC_SRC_ALPHA};
    return AlphaBlend(Dc, At.X, At.Y, Bmp.Width(), Bmp.Height(), Source.Dc(), 0, 0, Bmp.Width(), Bmp.Height(), Blend) !=
           FALSE;
}

// The DC argument matters only for palette colours, so none is passed.
HBITMAP CreateTopDownDib(TSize Size, std::uint32_t*& Pixels) {
    const BITMAPINFO Info = TopDownInfo(Size.Width, Size.Height);
    void* Bits = nullptr;
    HBITMAP Result = CreateDIBSection(nullptr, &Info, DIB_RGB_COLORS, &Bits, nullptr, 0);
    // A section that came back without a pixel pointer is freed and treated as a failure.
    if (Result && !Bits) {
        DeleteObject(Result);
        Result = nullptr;
    }
    Pixels = Result ? static_cast<std::uint32_t*>(Bits) : nullptr;
    return Result;
}

HBITMAP CreateDibFromBitmap(const TBitmap32& Bmp, void** Bits) {
    if (Bits) *Bits = nullptr;
    if (Bmp.IsEmpty()) return nullptr;
    std::uint32_t* Pixels = nullptr;
    HBITMAP Result = CreateTopDownDib(Bmp.Size(), Pixels);
    if (!Result) return nullptr;
    // A single memcpy works because both layouts are Width*4 bytes per row, top to bottom.
    std::memcpy(Pixels, Bmp.Bits(), ByteCount(Bmp));
    if (Bits) *Bits = Pixels;
    return Result;
}

// Icons keep straight (not premultiplied) alpha in their colour bitmap; the system premultiplies it
// when it draws them.
HICON CreateIconFromBitmap(const TBitmap32& Bmp) {
    void* Bits = nullptr;
    HBITMAP Color = CreateDibFromBitmap(Bmp, &Bits);
    if (!Color) return nullptr;
    auto* Pixels = static_cast<std::uint32_t*>(Bits);
    const int Width = Bmp.Width(), Height = Bmp.Height();
    // Monochrome rows are padded to 16 bits; a set bit marks a transparent pixel.
    const int MaskStride = (Width + 15) / 16 * 2;
    std::vector<BYTE> MaskBits(static_cast<size_t>(MaskStride) * Height, 0);
    for (int Y = 0; Y < Height; ++Y)
        for (int X = 0; X < Width; ++X) {
            std::uint32_t& P = Pixels[static_cast<size_t>(Y) * Width + X];
            const TColorA C = TBitmap32::Unpremultiply(P);
            // The pixel is rewritten as straight 0xAARRGGBB in place, in the colour bitmap that
            // becomes the icon.
            P = static_cast<std::uint32_t>(C.A) << 24 | C.R << 16 | C.G << 8 | C.B;
            // Pixel X sits in byte X/8 of its row, most significant bit first: for X=10 that is
            // byte 1, bit 0x20.
            if (C.A == 0) MaskBits[static_cast<size_t>(Y) * MaskStride + X / 8] |= static_cast<BYTE>(0x80 >> (X % 8));
        }
    GdiFlush();  // the section's memory was written directly
    HBITMAP Mask = CreateBitmap(Width, Height, 1, 1, MaskBits.data());
    HICON Icon = nullptr;
    if (Mask) {
        ICONINFO Info = {};
        Info.fIcon = TRUE;
        Info.hbmMask = Mask;
        Info.hbmColor = Color;
        Icon = CreateIconIndirect(&Info);  // copies both bitmaps
        DeleteObject(Mask);
    }
    // The colour bitmap is freed whether or not the icon was made.
    DeleteObject(Color);
    return Icon;
}

bool BitmapFromIcon(HICON Icon, TBitmap32& Bmp) {
    ICONINFO Info = {};
    if (!Icon || !GetIconInfo(Icon, &Info)) return false;
    // GetIconInfo hands over copies of both bitmaps.
    struct TOwned {
        HBITMAP Handle;
        ~TOwned() {
            if (Handle) DeleteObject(Handle);
        }
    } Color{Info.hbmColor}, Mask{Info.hbmMask};
    BITMAP Header = {};
    if (!Color.Handle || !GetObjectW(Color.Handle, sizeof(Header), &Header) || Header.bmWidth <= 0 ||
        Header.bmHeight <= 0)
        return false;  // monochrome icons (no colour bitmap) are not supported
    const int Width = Header.bmWidth, Height = Header.bmHeight;
    BITMAPINFO BmInfo = TopDownInfo(Width, Height);
    TBitmap32 Result(Width, Height);
    const TScreenDc Screen;
    if (!Screen.Get() ||
        GetDIBits(Screen.Get(), Color.Handle, 0, Height, Result.Bits(), &BmInfo, DIB_RGB_COLORS) != Height)
        return false;
    std::uint32_t* Pixels = Result.Bits();
    const size_t Count = static_cast<size_t>(Width) * Height;
    bool HasAlpha = false;
    // The scan stops at the first pixel with non-zero alpha; if every alpha byte is zero, the icon
    // is treated as having no alpha channel.
    for (size_t I = 0; I < Count && !HasAlpha; ++I) HasAlpha = (Pixels[I] >> 24) != 0;
    if (!HasAlpha) {
        // An old-style icon: opaque where the mask is black.
        std::vector<std::uint32_t> MaskPixels(Count);
        // The header is rebuilt because the previous GetDIBits call may have changed it.
        BmInfo = TopDownInfo(Width, Height);
        if (!Mask.Handle ||
            GetDIBits(Screen.Get(), Mask.Handle, 0, Height, MaskPixels.data(), &BmInfo, DIB_RGB_COLORS) != Height)
            return false;
        // A non-black mask pixel becomes fully transparent (0); any other pixel keeps its colour
        // with alpha 0xFF, where straight and premultiplied values agree.
        for (size_t I = 0; I < Count; ++I) Pixels[I] = (MaskPixels[I] & 0x00FFFFFF) ? 0 : (Pixels[I] | 0xFF000000u);
    } else {
        for (size_t I = 0; I < Count; ++I) {
            const std::uint32_t P = Pixels[I];
            // The channels are unpacked from 0xAARRGGBB and premultiplied into TBitmap32's form.
            Pixels[I] = TBitmap32::Premultiply({static_cast<std::uint8_t>(P >> 16), static_cast<std::uint8_t>(P >> 8),
                                                static_cast<std::uint8_t>(P), static_cast<std::uint8_t>(P >> 24)});
        }
    }
    Bmp = std::move(Result);
    return true;
}

bool UpdateLayeredWindowFromBitmap(HWND Wnd, const TBitmap32& Bmp, TPoint ScreenPos, std::uint8_t Opacity,
                                   TLayeredAlpha Alpha) {
    if (!Wnd || Bmp.IsEmpty()) return false;
    const TScreenDc Screen;
    if (!Screen.Get()) return false;
    const TMemoryDib Source(Screen.Get(), Bmp);
    if (!Source.IsValid()) return false;
    POINT Position = {ScreenPos.X, ScreenPos.Y};
    SIZE Size = {Bmp.Width(), Bmp.Height()};
    POINT Origin = {0, 0};
    // With TLayeredAlpha other than PerPixel, the pixels' alpha is ignored and only Opacity
    // applies.
    BLENDFUNCTION Blend = {AC_SRC_OVER, 0, Opacity,
                           static_cast<BYTE>(Alpha == TLayeredAlpha::PerPixel ? AC_SRC_ALPHA : 0)};
    // The window moves to ScreenPos and takes the bitmap's size, with the source read from its
    // top-left corner.
    return UpdateLayeredWindow(Wnd, Screen.Get(), &Position, &Size, Source.Dc(), &Origin, 0, &Blend, ULW_ALPHA) !=
           FALSE;
}

}  // namespace kovalix::ui
