#include "ui/text_cache.h"

#include <algorithm>
#include <cmath>
#include <functional>

#include "base/utf.h"
#include "ui/pixel_ops.h"

namespace kovalix::ui {

namespace {

std::uint8_t StyleOf(const TFont& Font) { return Font.Bold | Font.Italic << 1 | Font.Underline << 2; }

int Ceil(float Value) { return Value > 0 ? static_cast<int>(std::ceil(Value)) : 0; }

}  // namespace

std::size_t TTextCache::THash::operator()(const TKey& K) const {
    std::size_t H = std::hash<std::string>()(K.Text);
    const auto Mix = [&H](std::size_t V) { H ^= V + 0x9E3779B97F4A7C15ull + (H << 6) + (H >> 2); };
    Mix(std::hash<std::string>()(K.Family));
    Mix(std::hash<float>()(K.SizePx));
    Mix(K.Style);
    Mix(K.Color);
    return H;
}

TTextCache::TTextCache(std::size_t MaxStrings, std::size_t MaxGlyphs)
    : FMaxStrings(MaxStrings ? MaxStrings : 1),
      FMaxGlyphs(MaxGlyphs ? MaxGlyphs : 1),
      FMeasurer(CreateCanvas(FScratch)) {}

TTextCache::~TTextCache() = default;

// Assigning into a kept key reuses its strings' memory, so a look-up that hits allocates nothing.
void TTextCache::SetKey(TKey& Key, std::string_view Text, const TFont& Font, std::uint32_t Color) {
    Key.Text.assign(Text);
    Key.Family.assign(Font.Family);
    Key.SizePx = Font.SizePx;
    Key.Style = StyleOf(Font);
    Key.Color = Color;
}

TSizeF TTextCache::MeasureF(const std::string& Utf8, const TFont& Font) {
    if (Utf8.empty()) return {};
    SetKey(FProbe, Utf8, Font, 0);
    const auto It = FMeasures.find(FProbe);
    if (It != FMeasures.end()) return It->second;
    // Bounded the simple way: measures are cheap to redo, and a paint asks for a few dozen.
    if (FMeasures.size() >= FMaxStrings * 2) FMeasures.clear();
    const TSizeF Size = FMeasurer->MeasureString(Utf8, Font);
    FMeasures.emplace(FProbe, Size);
    return Size;
}

TSize TTextCache::Measure(const std::string& Utf8, const TFont& Font) {
    const TSizeF Size = MeasureF(Utf8, Font);
    return {Ceil(Size.Width), Ceil(Size.Height)};
}

// Every miss is drawn by one canvas over a scratch bitmap kept for the purpose, so the platform's text
// engine keeps its font and surface from one miss to the next (a canvas of its own for each string
// costs a third more under wine).
void TTextCache::Render(TBitmap32& Bitmap, const std::string& Utf8, const TFont& Font, TColorA Color, TSizeF Size) {
    // One spare pixel each way for ink that reaches past the measured box (overhangs, anti-aliasing).
    Bitmap.SetSize(Ceil(Size.Width) + 1, Ceil(Size.Height) + 1);
    ++FRenders;
    if (Bitmap.IsEmpty()) return;
    if (!FPainter || FPainterBitmap.Width() < Bitmap.Width() || FPainterBitmap.Height() < Bitmap.Height()) {
        FPainter.reset();
        FPainterBitmap.SetSize(std::max(Bitmap.Width(), FPainterBitmap.Width()),
                               std::max(Bitmap.Height(), FPainterBitmap.Height()));
        FPainter = CreateCanvas(FPainterBitmap);
    }
    const TRect Area = TRect::FromSize(Bitmap.Size());
    FPainter->SetClip(Area);
    FPainter->Clear({0, 0, 0, 0});
    FPainter->DrawString(Utf8, Font, {0, 0, static_cast<float>(Area.Right), static_cast<float>(Area.Bottom)}, Color);
    for (int Y = 0; Y < Area.Bottom; ++Y)
        std::copy_n(FPainterBitmap.Bits() + static_cast<std::size_t>(Y) * FPainterBitmap.Width(), Area.Right,
                    Bitmap.Bits() + static_cast<std::size_t>(Y) * Area.Right);
}

TPoint TTextCache::Place(TRect Box, TSizeF Size, THorzAlign Horz, TVertAlign Vert) {
    const auto Offset = [](int Room, float Extent, int Where) {
        if (Where == 0) return 0;
        const float Free = static_cast<float>(Room) - Extent;
        return static_cast<int>(std::lround(Where == 1 ? Free / 2 : Free));
    };
    return {Box.Left + Offset(Box.Width(), Size.Width, static_cast<int>(Horz)),
            Box.Top + Offset(Box.Height(), Size.Height, static_cast<int>(Vert))};
}

TRect TTextCache::Draw(TBitmap32& Target, const std::string& Utf8, const TFont& Font, TColorA Color, TRect Box,
                       THorzAlign Horz, TVertAlign Vert) {
    if (Utf8.empty()) return {};
    SetKey(FProbe, Utf8, Font, TBitmap32::Premultiply(Color));
    auto It = FStringIndex.find(FProbe);
    TString* Entry;
    if (It != FStringIndex.end()) {
        FStrings.splice(FStrings.begin(), FStrings, It->second);
        Entry = &FStrings.front();
    } else {
        const TKey Key = FProbe;  // MeasureF reuses the probe
        const TSizeF Size = MeasureF(Utf8, Font);
        if (FStrings.size() >= FMaxStrings) {
            FStringIndex.erase(FStrings.back().Key);
            FStrings.pop_back();
        }
        FStrings.push_front({Key, Size, {}});
        Entry = &FStrings.front();
        FStringIndex.emplace(Key, FStrings.begin());
        Render(Entry->Bitmap, Utf8, Font, Color, Size);
    }
    const TPoint At = Place(Box, Entry->Size, Horz, Vert);
    Target.Draw(Entry->Bitmap, At);
    return TRect::FromPointSize(At, {Ceil(Entry->Size.Width), Ceil(Entry->Size.Height)});
}

TTextCache::TFontGlyphs& TTextCache::GlyphsOf(const TFont& Font) {
    if (FLastGlyphs && FLastGlyphs->Font == Font) return *FLastGlyphs;
    SetKey(FGlyphProbe, {}, Font, 0);
    auto It = FGlyphs.find(FGlyphProbe);
    if (It == FGlyphs.end()) {
        It = FGlyphs.emplace(FGlyphProbe, TFontGlyphs{}).first;
        TFontGlyphs& New = It->second;
        New.Font = Font;
        const float One = MeasureF("0", Font).Width;
        New.Padding = 2 * One - MeasureF("00", Font).Width;
        New.Height = MeasureF("0", Font).Height;
    }
    FLastGlyphs = &It->second;
    return It->second;
}

// A glyph is kept as a coverage mask (drawn in white), so that one rendering serves every colour.
const TTextCache::TGlyph& TTextCache::Glyph(TFontGlyphs& Glyphs, char32_t Code) {
    if (Code < 128 && Glyphs.Ascii[Code]) return *Glyphs.Ascii[Code];
    if (Code >= 128) {
        const auto It = Glyphs.Other.find(Code);
        if (It != Glyphs.Other.end()) return It->second;
    }
    std::string Text;
    AppendUtf8(Text, Code);
    TGlyph Glyph;
    const TSizeF One = MeasureF(Text, Glyphs.Font);
    // The platform pads a measured string at both ends; a glyph's advance is what one more of it adds.
    Glyph.Advance = MeasureF(Text + Text, Glyphs.Font).Width - One.Width;
    Render(Glyph.Mask, Text, Glyphs.Font, {255, 255, 255, 255}, One);
    ++FGlyphCount;
    if (Code < 128) return *(Glyphs.Ascii[Code] = std::make_unique<TGlyph>(std::move(Glyph)));
    return Glyphs.Other.emplace(Code, std::move(Glyph)).first->second;
}

namespace {

// A coverage mask (alpha) in a premultiplied colour, source-over, clipped.
void DrawMask(TBitmap32& Target, const TBitmap32& Mask, TPoint At, std::uint32_t Color) {
    const TRect Dest = TRect::FromPointSize(At, Mask.Size()).Intersect(TRect::FromSize(Target.Size()));
    for (int Y = Dest.Top; Y < Dest.Bottom; ++Y) {
        const std::uint32_t* M = Mask.Bits() + static_cast<std::size_t>(Y - At.Y) * Mask.Width() + (Dest.Left - At.X);
        std::uint32_t* D = Target.Bits() + static_cast<std::size_t>(Y) * Target.Width() + Dest.Left;
        for (int X = Dest.Left; X < Dest.Right; ++X, ++M, ++D) {
            const std::uint32_t Coverage = *M >> 24;
            if (Coverage != 0) *D = pixel::Over(Coverage == 255 ? Color : pixel::ScalePixel(Color, Coverage), *D);
        }
    }
}

}  // namespace

TRect TTextCache::DrawComposed(TBitmap32& Target, const std::string& Utf8, const TFont& Font, TColorA Color, TRect Box,
                               THorzAlign Horz, TVertAlign Vert) {
    if (Utf8.empty()) return {};
    // Bounded the simple way: a window shows a few fonts of a few dozen glyphs each.
    if (FGlyphCount >= FMaxGlyphs) {
        FGlyphs.clear();
        FLastGlyphs = nullptr;
        FGlyphCount = 0;
    }
    TFontGlyphs& Glyphs = GlyphsOf(Font);
    // The advances first, for the alignment.
    float Width = Glyphs.Padding;
    std::size_t Pos = 0;
    while (Pos < Utf8.size()) Width += Glyph(Glyphs, DecodeUtf8(Utf8, Pos)).Advance;
    const TSizeF Size{Width, Glyphs.Height};
    const TPoint At = Place(Box, Size, Horz, Vert);
    const std::uint32_t Premultiplied = TBitmap32::Premultiply(Color);
    float Pen = 0;
    Pos = 0;
    while (Pos < Utf8.size()) {
        const TGlyph& G = Glyph(Glyphs, DecodeUtf8(Utf8, Pos));
        DrawMask(Target, G.Mask, {At.X + static_cast<int>(std::lround(Pen)), At.Y}, Premultiplied);
        Pen += G.Advance;
    }
    return TRect::FromPointSize(At, {Ceil(Size.Width), Ceil(Size.Height)});
}

}  // namespace kovalix::ui
