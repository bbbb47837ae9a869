#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "ui/geometry.h"
#include "ui/path.h"

// The toolkit's drawing surface. A TBitmap32 is a portable 32-bit premultiplied-alpha pixel buffer in the
// byte order of a Windows top-down DIB (B, G, R, A), so it copies to the screen, to an icon or to a
// layered window as it is. A TCanvas draws anti-aliased vector shapes and text onto one; the raster
// canvas (raster_canvas.h) draws shapes itself everywhere and text through the platform, the recording
// canvas keeps the calls for geometry tests.
namespace kovalix::ui {

// The system's colour: red in the low byte, then green, then blue (a COLORREF). Names avoid the
// Win32 macros (RGB, DrawText) so this header mixes with <windows.h>.
using TColor = std::uint32_t;
constexpr TColor MakeColor(unsigned R, unsigned G, unsigned B) { return (R & 255) | (G & 255) << 8 | (B & 255) << 16; }

// A straight (not premultiplied) colour with alpha, as callers think of colours.
struct TColorA {
    std::uint8_t R = 0, G = 0, B = 0, A = 255;
    static TColorA From(TColor C, std::uint8_t Alpha = 255) {
        return {std::uint8_t(C & 255), std::uint8_t(C >> 8 & 255), std::uint8_t(C >> 16 & 255), Alpha};
    }
    TColorA WithAlpha(std::uint8_t Alpha) const { return {R, G, B, Alpha}; }
    bool operator==(const TColorA&) const = default;
};

class TBitmap32 {
public:
    TBitmap32() = default;
    TBitmap32(int WidthPx, int HeightPx);

    void SetSize(int WidthPx, int HeightPx);  // contents become transparent black
    int Width() const { return FWidth; }
    int Height() const { return FHeight; }
    TSize Size() const { return {FWidth, FHeight}; }
    bool IsEmpty() const { return FWidth <= 0 || FHeight <= 0; }

    // Premultiplied 0xAARRGGBB words, rows top to bottom, no padding.
    std::uint32_t* Bits() { return FPixels.data(); }
    const std::uint32_t* Bits() const { return FPixels.data(); }
    std::uint32_t Pixel(int X, int Y) const { return FPixels[static_cast<size_t>(Y) * FWidth + X]; }
    void SetPixel(int X, int Y, std::uint32_t Premultiplied) {
        FPixels[static_cast<size_t>(Y) * FWidth + X] = Premultiplied;
    }

    static std::uint32_t Premultiply(TColorA C);
    static TColorA Unpremultiply(std::uint32_t P);

    // Portable fills without anti-aliasing, clipped to the bitmap: graph columns and backgrounds are
    // written straight into the pixels with these.
    void Fill(TColorA C);
    void FillRect(TRect R, TColorA C);                                       // replaces the pixels
    void FillRect(TRect R, std::uint32_t Premultiplied);                     // the same with the pixel value ready
    void BlendRect(TRect R, TColorA C);                                      // source-over
    void Draw(const TBitmap32& Src, TPoint At, std::uint8_t Opacity = 255);  // source-over, clipped

private:
    int FWidth = 0;
    int FHeight = 0;
    std::vector<std::uint32_t> FPixels;
};

struct TGradientStop {
    float Offset = 0;  // 0..1
    TColorA Color;
    bool operator==(const TGradientStop&) const = default;
};

struct TBrush {
    enum class TKind : unsigned char { Solid, LinearGradient } Kind = TKind::Solid;
    TColorA Color;
    // Linear gradient: from Start to End in the path's coordinates (before the canvas transform); pads
    // beyond the ends with the first and last stop. No stops paint nothing; one stop, or Start == End,
    // paints the last stop's colour.
    TPointF Start, End;
    std::vector<TGradientStop> Stops;
    TFillRule FillRule = TFillRule::NonZero;

    static TBrush Solid(TColorA C) {
        TBrush B;
        B.Color = C;
        return B;
    }
    bool operator==(const TBrush&) const = default;
};

enum class TLineJoin : unsigned char { Miter, Round, Bevel };
enum class TLineCap : unsigned char { Flat, Round, Square };

struct TPen {
    TBrush Fill = TBrush::Solid({});  // what the stroke is painted with
    float Width = 1;                  // in path units; scaled by the canvas transform; <= 0 draws nothing
    TLineJoin Join = TLineJoin::Miter;
    TLineCap Cap = TLineCap::Flat;
    float MiterLimit = 4;

    static TPen Solid(TColorA C, float Width = 1) {
        TPen P;
        P.Fill = TBrush::Solid(C);
        P.Width = Width;
        return P;
    }
    bool operator==(const TPen&) const = default;
};

struct TFont {
    std::string Family = "Segoe UI";  // UTF-8; a missing family falls back to the system's sans serif
    float SizePx = 12;                // em height in device pixels
    bool Bold = false;
    bool Italic = false;
    bool Underline = false;
    bool operator==(const TFont&) const = default;
};

enum class THorzAlign : unsigned char { Left, Centre, Right };
enum class TVertAlign : unsigned char { Top, Centre, Bottom };

struct TTextFormat {
    THorzAlign Horz = THorzAlign::Left;
    TVertAlign Vert = TVertAlign::Top;
    bool WordWrap = false;
    bool EndEllipsis = false;  // cut with "..." when the text does not fit the box
    bool operator==(const TTextFormat&) const = default;
};

struct TSizeF {
    float Width = 0;
    float Height = 0;
};

class TCanvas {
public:
    virtual ~TCanvas() = default;

    virtual TSize SizePx() const = 0;

    // Maps the coordinates of every later call to device pixels; starts as the identity.
    virtual void SetTransform(const TMatrix& M) = 0;
    virtual TMatrix Transform() const = 0;
    // Limits drawing to R (device pixels) until ResetClip.
    virtual void SetClip(TRect R) = 0;
    virtual void ResetClip() = 0;

    // Replaces (does not blend) every pixel inside the clip.
    virtual void Clear(TColorA C) = 0;
    virtual void FillPath(const TPath& P, const TBrush& B) = 0;
    virtual void StrokePath(const TPath& P, const TPen& Pen) = 0;
    // Box and Font.SizePx are in the same units as paths, so the transform scales text too. Text is
    // grey-scale anti-aliased and keeps a correct alpha on transparent pixels. MeasureString gives the
    // unwrapped size, one line per '\n', in those units; an empty text measures zero.
    virtual void DrawString(const std::string& Utf8, const TFont& Font, TRectF Box, TColorA Color,
                            const TTextFormat& Format = {}) = 0;
    virtual TSizeF MeasureString(const std::string& Utf8, const TFont& Font) = 0;
    virtual void DrawBitmap(const TBitmap32& Src, TRectF Dest, float Opacity = 1) = 0;

    // Utf8 when each line fits in MaxWidth; otherwise every line too wide is cut after whole code points
    // and ends in an ellipsis (U+2026), or becomes empty when not even that fits. Measured with
    // MeasureString, so in the same units.
    std::string FitWithEllipsis(const std::string& Utf8, const TFont& Font, float MaxWidth);

    // Shapes built on the calls above.
    void Line(TPointF A, TPointF B, const TPen& Pen);
    void Polyline(const TPointF* Points, int Count, const TPen& Pen);
    void Polygon(const TPointF* Points, int Count, const TBrush* Fill, const TPen* Stroke);
    void Rectangle(TRectF R, const TBrush* Fill, const TPen* Stroke);
    void RoundRect(TRectF R, float Radius, const TBrush* Fill, const TPen* Stroke);
    void Ellipse(TRectF R, const TBrush* Fill, const TPen* Stroke);
};

// A canvas over a bitmap: the raster canvas, with GDI+ text on Windows and measured but undrawn text
// elsewhere. The bitmap must outlive the canvas and keep its size meanwhile.
std::unique_ptr<TCanvas> CreateCanvas(TBitmap32& Target);

// Sees every text a canvas from CreateCanvas is asked to draw, before clipping: lets a check find the
// texts owner-drawn controls paint (which no control property holds). None in the program; UI thread.
using TPaintedTextObserver = std::function<void(const std::string& Utf8)>;
void SetPaintedTextObserver(TPaintedTextObserver Observer);
void NotePaintedText(const std::string& Utf8);

}  // namespace kovalix::ui
