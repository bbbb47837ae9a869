// Windows twin of the canvas: the portable rasteriser draws paths and bitmaps, GDI+ (through its flat
// API) draws text straight into the TBitmap32's memory, through a PARGB bitmap over the same pixels.
// Every GDI+ status is checked; a call that fails draws nothing and leaves the canvas usable.
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>
#include <gdiplus.h>

#include <algorithm>
#include <cmath>
#include <initializer_list>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "base/utf.h"
#include "ui/canvas.h"
#include "ui/gdiplus_windows.h"
#include "ui/raster_canvas.h"

namespace kovalix::ui {

bool StartGdiPlus() {
    static const bool Started = [] {
        ULONG_PTR Token = 0;
        const Gdiplus::GdiplusStartupInput Input;
        return Gdiplus::GdiplusStartup(&Token, &Input, nullptr) == Gdiplus::Ok;
    }();
    return Started;
}

namespace {

namespace Gp = Gdiplus;
namespace Gf = Gdiplus::DllExports;

struct TGpDelete {
    void operator()(Gp::GpGraphics* P) const { Gf::GdipDeleteGraphics(P); }
    void operator()(Gp::GpImage* P) const { Gf::GdipDisposeImage(P); }
    void operator()(Gp::GpBrush* P) const { Gf::GdipDeleteBrush(P); }
    void operator()(Gp::GpMatrix* P) const { Gf::GdipDeleteMatrix(P); }
    void operator()(Gp::GpFont* P) const { Gf::GdipDeleteFont(P); }
    void operator()(Gp::GpFontFamily* P) const { Gf::GdipDeleteFontFamily(P); }
    void operator()(Gp::GpStringFormat* P) const { Gf::GdipDeleteStringFormat(P); }
};
template <typename T>
using TGp = std::unique_ptr<T, TGpDelete>;

bool Ok(Gp::GpStatus S) { return S == Gp::Ok; }

Gp::ARGB ToArgb(TColorA C) {
    return static_cast<Gp::ARGB>(C.A) << 24 | static_cast<Gp::ARGB>(C.R) << 16 | static_cast<Gp::ARGB>(C.G) << 8 | C.B;
}

TGp<Gp::GpBrush> SolidBrush(TColorA C) {
    Gp::GpSolidFill* Brush = nullptr;
    if (!Ok(Gf::GdipCreateSolidFill(ToArgb(C), &Brush))) return nullptr;
    return TGp<Gp::GpBrush>(Brush);
}

bool FamilyExists(const std::wstring& Name) {
    Gp::GpFontFamily* Family = nullptr;
    if (Name.empty() || Name.find(L'\0') != std::wstring::npos ||
        !Ok(Gf::GdipCreateFontFamilyFromName(Name.c_str(), nullptr, &Family)))
        return false;
    Gf::GdipDeleteFontFamily(Family);
    return true;
}

// The installed family to use for a requested one: itself, else the generic sans serif, else a
// well-known sans serif, else any installed family. A fresh wine prefix has neither the generic one
// nor Arial or Tahoma, only what the system's font configuration offers. Resolved once per name.
std::wstring ResolveFamilyName(const std::string& Requested) {
    static std::mutex Lock;
    static std::map<std::string, std::wstring> Resolved;
    const std::lock_guard<std::mutex> Guard(Lock);
    const auto It = Resolved.find(Requested);
    if (It != Resolved.end()) return It->second;

    std::wstring Name = Utf8ToWide(Requested);
    if (!FamilyExists(Name)) {
        Name.clear();
        WCHAR Buffer[LF_FACESIZE] = {};
        Gp::GpFontFamily* Family = nullptr;
        if (Ok(Gf::GdipGetGenericFontFamilySansSerif(&Family))) {
            if (Ok(Gf::GdipGetFamilyName(Family, Buffer, LANG_NEUTRAL))) Name = Buffer;
            Gf::GdipDeleteFontFamily(Family);
        }
        for (const wchar_t* Candidate : {L"Segoe UI", L"Tahoma", L"Arial", L"Liberation Sans", L"DejaVu Sans"}) {
            if (!Name.empty()) break;
            if (FamilyExists(Candidate)) Name = Candidate;
        }
        Gp::GpFontCollection* Installed = nullptr;  // owned by GDI+, not deleted
        INT Count = 0, Found = 0;
        if (Name.empty() && Ok(Gf::GdipNewInstalledFontCollection(&Installed)) &&
            Ok(Gf::GdipGetFontCollectionFamilyCount(Installed, &Count)) && Count > 0) {
            // The list holds borrowed pointers into the collection.
            std::vector<Gp::GpFontFamily*> Families(Count);
            if (Ok(Gf::GdipGetFontCollectionFamilyList(Installed, Count, Families.data(), &Found)) && Found > 0 &&
                Ok(Gf::GdipGetFamilyName(Families[0], Buffer, LANG_NEUTRAL)))
                Name = Buffer;
        }
    }
    Resolved.emplace(Requested, Name);
    return Name;
}

// Text through GDI+. The bitmap and graphics over the target are made on first use, so a canvas that
// draws no text never starts GDI+; an empty target gets a 1x1 scratch bitmap, to measure with.
class TGdiPlusTextRenderer final : public TTextRenderer {
public:
    explicit TGdiPlusTextRenderer(TBitmap32& Target) : FTarget(Target) {}
    ~TGdiPlusTextRenderer() override {
        if (FGraphics) Gf::GdipFlush(FGraphics.get(), Gp::FlushIntentionSync);
    }

    void DrawString(const std::string& Utf8, const TFont& Font, TRectF Box, TColorA Color, const TTextFormat& Format,
                    const TMatrix& Transform, TRect Clip) override;
    TSizeF MeasureString(const std::string& Utf8, const TFont& Font) override;

private:
    Gp::GpGraphics* Graphics();
    bool Apply(const TMatrix& Transform, TRect Clip);
    Gp::GpFont* FontFor(const TFont& Font);
    Gp::GpStringFormat* FormatFor(const TTextFormat& Format);
    static TGp<Gp::GpStringFormat> MakeFormat(const TTextFormat& Format);

    TBitmap32& FTarget;
    TBitmap32 FScratch;
    bool FTried = false;
    // The transform and clip GDI+ has now; a clip of no area means none was set yet.
    TMatrix FTransform;
    TRect FClip;
    // Declared before the graphics, which must be deleted first.
    TGp<Gp::GpImage> FBitmap;
    TGp<Gp::GpGraphics> FGraphics;
    TFont FFontKey;
    TGp<Gp::GpFont> FFont;  // the last font used, for FFontKey
    // Ellipsis fitting measures several times per string drawn: measuring keeps a format of its own,
    // so it does not push out the last one drawn with.
    TTextFormat FFormatKey;
    TGp<Gp::GpStringFormat> FFormat;  // for FFormatKey
    TGp<Gp::GpStringFormat> FMeasureFormat;
};

Gp::GpGraphics* TGdiPlusTextRenderer::Graphics() {
    if (FTried) return FGraphics.get();
    FTried = true;
    if (!StartGdiPlus()) return nullptr;
    if (FTarget.IsEmpty()) FScratch.SetSize(1, 1);
    TBitmap32& Surface = FTarget.IsEmpty() ? FScratch : FTarget;
    Gp::GpBitmap* Bitmap = nullptr;
    if (!Ok(Gf::GdipCreateBitmapFromScan0(Surface.Width(), Surface.Height(), Surface.Width() * 4, PixelFormat32bppPARGB,
                                          reinterpret_cast<BYTE*>(Surface.Bits()), &Bitmap)))
        return nullptr;
    FBitmap.reset(Bitmap);
    Gp::GpGraphics* Raw = nullptr;
    if (!Ok(Gf::GdipGetImageGraphicsContext(Bitmap, &Raw))) return nullptr;
    TGp<Gp::GpGraphics> Owned(Raw);
    // Pixel centres at half coordinates, as the rasteriser has them. Grey-scale text: ClearType's
    // coloured fringes have no meaningful alpha on a transparent bitmap.
    if (!Ok(Gf::GdipSetPixelOffsetMode(Raw, Gp::PixelOffsetModeHalf)) ||
        !Ok(Gf::GdipSetCompositingMode(Raw, Gp::CompositingModeSourceOver)) ||
        !Ok(Gf::GdipSetTextRenderingHint(Raw, Gp::TextRenderingHintAntiAliasGridFit)) ||
        !Ok(Gf::GdipSetPageUnit(Raw, Gp::UnitPixel)))
        return nullptr;
    FGraphics = std::move(Owned);
    return FGraphics.get();
}

// GDI+ takes a clip rectangle in world coordinates and keeps it in device space, so the clip is set
// under the identity transform, then the transform.
bool TGdiPlusTextRenderer::Apply(const TMatrix& Transform, TRect Clip) {
    const float Det = Transform.A * Transform.D - Transform.B * Transform.C;
    if (!std::isfinite(Det) || Det == 0 || !std::isfinite(Transform.E) || !std::isfinite(Transform.F)) return false;
    if (Clip == FClip && Transform == FTransform) return true;
    Gp::GpGraphics* G = FGraphics.get();
    FClip = {};
    if (!Ok(Gf::GdipResetWorldTransform(G)) ||
        !Ok(Gf::GdipSetClipRectI(G, Clip.Left, Clip.Top, Clip.Width(), Clip.Height(), Gp::CombineModeReplace)))
        return false;
    Gp::GpMatrix* Matrix = nullptr;
    if (!Ok(Gf::GdipCreateMatrix2(Transform.A, Transform.B, Transform.C, Transform.D, Transform.E, Transform.F,
                                  &Matrix)))
        return false;
    const TGp<Gp::GpMatrix> Owned(Matrix);
    if (!Ok(Gf::GdipSetWorldTransform(G, Matrix))) return false;
    FClip = Clip;
    FTransform = Transform;
    return true;
}

Gp::GpFont* TGdiPlusTextRenderer::FontFor(const TFont& Font) {
    if (FFont && Font == FFontKey) return FFont.get();
    FFont.reset();
    if (!(Font.SizePx > 0) || !std::isfinite(Font.SizePx)) return nullptr;
    const std::wstring Name = ResolveFamilyName(Font.Family);
    Gp::GpFontFamily* RawFamily = nullptr;
    if (Name.empty() || !Ok(Gf::GdipCreateFontFamilyFromName(Name.c_str(), nullptr, &RawFamily))) return nullptr;
    const TGp<Gp::GpFontFamily> Family(RawFamily);
    const INT Style = (Font.Bold ? Gp::FontStyleBold : 0) | (Font.Italic ? Gp::FontStyleItalic : 0) |
                      (Font.Underline ? Gp::FontStyleUnderline : 0);
    Gp::GpFont* RawFont = nullptr;
    if (!Ok(Gf::GdipCreateFont(RawFamily, Font.SizePx, Style, Gp::UnitPixel, &RawFont))) return nullptr;
    FFont.reset(RawFont);
    FFontKey = Font;
    return RawFont;
}

// Trailing spaces count, so right-aligned text and its measured width agree.
TGp<Gp::GpStringFormat> TGdiPlusTextRenderer::MakeFormat(const TTextFormat& Format) {
    INT Flags = Gp::StringFormatFlagsMeasureTrailingSpaces;
    // Wrapped text shows whole lines only; unwrapped text stays on one line per '\n'.
    Flags |= Format.WordWrap ? Gp::StringFormatFlagsLineLimit : Gp::StringFormatFlagsNoWrap;
    Gp::GpStringFormat* Raw = nullptr;
    if (!Ok(Gf::GdipCreateStringFormat(Flags, LANG_NEUTRAL, &Raw))) return nullptr;
    TGp<Gp::GpStringFormat> Result(Raw);
    const auto Align = [](int Where) {
        return Where == 0 ? Gp::StringAlignmentNear : Where == 1 ? Gp::StringAlignmentCenter : Gp::StringAlignmentFar;
    };
    // Unwrapped text arrives already shortened (wine's GDI+ ignores ellipsis trimming); wrapped text
    // is trimmed here.
    if (!Ok(Gf::GdipSetStringFormatAlign(Raw, Align(static_cast<int>(Format.Horz)))) ||
        !Ok(Gf::GdipSetStringFormatLineAlign(Raw, Align(static_cast<int>(Format.Vert)))) ||
        !Ok(Gf::GdipSetStringFormatTrimming(
            Raw, Format.EndEllipsis && Format.WordWrap ? Gp::StringTrimmingEllipsisCharacter : Gp::StringTrimmingNone)))
        return nullptr;
    return Result;
}

Gp::GpStringFormat* TGdiPlusTextRenderer::FormatFor(const TTextFormat& Format) {
    if (FFormat && Format == FFormatKey) return FFormat.get();
    FFormat = MakeFormat(Format);
    FFormatKey = Format;
    return FFormat.get();
}

void TGdiPlusTextRenderer::DrawString(const std::string& Utf8, const TFont& Font, TRectF Box, TColorA Color,
                                      const TTextFormat& Format, const TMatrix& Transform, TRect Clip) {
    if (FTarget.IsEmpty() || !Graphics() || !Apply(Transform, Clip)) return;
    Gp::GpFont* GpFont = FontFor(Font);
    Gp::GpStringFormat* GpFormat = FormatFor(Format);
    const TGp<Gp::GpBrush> Brush = SolidBrush(Color);
    const std::wstring Text = Utf8ToWide(Utf8);
    if (!GpFont || !GpFormat || !Brush || Text.empty()) return;
    const Gp::RectF Layout(Box.Left, Box.Top, Box.Width(), Box.Height());
    Gf::GdipDrawString(FGraphics.get(), Text.c_str(), static_cast<INT>(Text.size()), GpFont, &Layout, GpFormat,
                       Brush.get());
    // The rasteriser writes the same pixels next; nothing may stay queued in GDI+.
    Gf::GdipFlush(FGraphics.get(), Gp::FlushIntentionSync);
}

TSizeF TGdiPlusTextRenderer::MeasureString(const std::string& Utf8, const TFont& Font) {
    if (!Graphics()) return {};
    Gp::GpFont* GpFont = FontFor(Font);
    if (!FMeasureFormat) FMeasureFormat = MakeFormat({});
    if (!GpFont || !FMeasureFormat) return {};
    const std::wstring Text = Utf8ToWide(Utf8);
    const Gp::RectF Unbounded(0, 0, 0, 0);
    Gp::RectF Bounds;
    if (!Ok(Gf::GdipMeasureString(FGraphics.get(), Text.c_str(), static_cast<INT>(Text.size()), GpFont, &Unbounded,
                                  FMeasureFormat.get(), &Bounds, nullptr, nullptr)))
        return {};
    return {Bounds.Width, Bounds.Height};
}

}  // namespace

std::unique_ptr<TCanvas> CreateCanvas(TBitmap32& Target) {
    return std::make_unique<TRasterCanvas>(Target, std::make_unique<TGdiPlusTextRenderer>(Target));
}

}  // namespace kovalix::ui
