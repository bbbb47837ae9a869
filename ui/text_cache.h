#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <list>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>

#include "ui/canvas.h"

// Text drawn as bitmaps made once: a label that a window redraws every second costs one blit instead
// of a trip through the platform's text engine (about 0.2 ms a string under wine). Two kinds:
// - whole strings, rendered once per font and colour and kept in a bounded least-recently-used list:
//   for labels that stay the same from one paint to the next;
// - strings composed of cached glyphs placed by their advance widths: for texts that change at every
//   paint (a live rate) or come in many values (a scale's labels), where a whole-string cache would
//   miss. A glyph is rendered once per font and serves every colour. Kerning pairs are lost; the
//   platform's text does not kern either.
// Sizes are whole device pixels (measured sizes rounded up). Text is grey-scale anti-aliased on a
// transparent bitmap and drawn source-over, so it keeps a correct alpha on a transparent target. Where
// the platform draws no text (the Linux twin) it is measured, and the blits draw nothing. One thread.
namespace kovalix::ui {

class TTextCache {
public:
    // At most MaxStrings whole-string bitmaps and MaxGlyphs glyphs are kept; measures are kept for as
    // many strings, then forgotten all at once.
    explicit TTextCache(std::size_t MaxStrings = 256, std::size_t MaxGlyphs = 1024);
    ~TTextCache();
    TTextCache(const TTextCache&) = delete;
    TTextCache& operator=(const TTextCache&) = delete;

    // One line of Utf8 in Font, as the platform measures it, rounded up; an empty text is 0 x 0.
    TSize Measure(const std::string& Utf8, const TFont& Font);

    // One line of Utf8 aligned in Box (it may reach past the box; Target's edges clip it), source-over.
    // Returns where the text's measured box went.
    TRect Draw(TBitmap32& Target, const std::string& Utf8, const TFont& Font, TColorA Color, TRect Box,
               THorzAlign Horz = THorzAlign::Left, TVertAlign Vert = TVertAlign::Top);
    // The same from cached glyphs.
    TRect DrawComposed(TBitmap32& Target, const std::string& Utf8, const TFont& Font, TColorA Color, TRect Box,
                       THorzAlign Horz = THorzAlign::Left, TVertAlign Vert = TVertAlign::Top);

    std::size_t StringCount() const { return FStrings.size(); }
    // Strings and glyphs rasterised so far: a cache that works stops counting in the steady state.
    std::uint64_t Renders() const { return FRenders; }

private:
    struct TKey {
        std::string Text;  // or the glyph's code point in UTF-8
        std::string Family;
        float SizePx = 0;
        std::uint8_t Style = 0;
        std::uint32_t Color = 0;  // premultiplied; 0 for measures
        bool operator==(const TKey&) const = default;
    };
    struct THash {
        std::size_t operator()(const TKey& K) const;
    };
    struct TString {
        TKey Key;
        TSizeF Size;  // measured, fractional
        TBitmap32 Bitmap;
    };
    struct TGlyph {
        TBitmap32 Mask;  // coverage in alpha
        float Advance = 0;
    };
    // The glyphs of one font: ASCII by index, the rest by code point.
    struct TFontGlyphs {
        TFont Font;
        std::array<std::unique_ptr<TGlyph>, 128> Ascii;
        std::unordered_map<char32_t, TGlyph> Other;
        float Padding = 0, Height = 0;  // what the platform adds to a measured string; a line's height
    };
    static void SetKey(TKey& Key, std::string_view Text, const TFont& Font, std::uint32_t Color);
    TSizeF MeasureF(const std::string& Utf8, const TFont& Font);
    void Render(TBitmap32& Bitmap, const std::string& Utf8, const TFont& Font, TColorA Color, TSizeF Size);
    TFontGlyphs& GlyphsOf(const TFont& Font);
    const TGlyph& Glyph(TFontGlyphs& Glyphs, char32_t Code);
    static TPoint Place(TRect Box, TSizeF Size, THorzAlign Horz, TVertAlign Vert);

    std::size_t FMaxStrings, FMaxGlyphs;
    std::list<TString> FStrings;  // most recently used first
    std::unordered_map<TKey, std::list<TString>::iterator, THash> FStringIndex;
    std::unordered_map<TKey, TFontGlyphs, THash> FGlyphs;  // by font (Text empty)
    TFontGlyphs* FLastGlyphs = nullptr;                    // the font used last: most look-ups are for it
    std::size_t FGlyphCount = 0;
    std::unordered_map<TKey, TSizeF, THash> FMeasures;
    TKey FProbe, FGlyphProbe;
    TBitmap32 FScratch{1, 1};
    std::unique_ptr<TCanvas> FMeasurer;  // over FScratch
    TBitmap32 FPainterBitmap;            // where misses are drawn, as large as the largest so far
    std::unique_ptr<TCanvas> FPainter;   // over FPainterBitmap
    std::uint64_t FRenders = 0;
};

}  // namespace kovalix::ui
