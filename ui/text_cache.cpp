#include "ui/text_cache.h"

#include <algorithm>
#include <cmath>
#include <functional>

#include "base/utf.h"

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

void TTextCache::Clear() {
    FStrings.clear();
    FStringIndex.clear();
    FGlyphs.clear();
    FMeasures.clear();
}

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

void TTextCache::Render(TBitmap32& Bitmap, const std::string& Utf8, const TFont& Font, TColorA Color, TSizeF Size) {
    // One spare pixel each way for ink that reaches past the measured box (overhangs, anti-aliasing).
    Bitmap.SetSize(Ceil(Size.Width) + 1, Ceil(Size.Height) + 1);
    ++FRenders;
    if (Bitmap.IsEmpty()) return;
    CreateCanvas(Bitmap)->DrawString(
        Utf8, Font, {0, 0, static_cast<float>(Bitmap.Width()), static_cast<float>(Bitmap.Height())}, Color);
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

const TTextCache::TGlyph& TTextCache::Glyph(char32_t Code, const TFont& Font, TColorA Color) {
    char Utf8[4];
    std::size_t Length = 0;
    if (Code < 0x80) {
        Utf8[Length++] = static_cast<char>(Code);
    } else {
        std::string Encoded;
        AppendUtf8(Encoded, Code);
        Length = std::min(Encoded.size(), sizeof(Utf8));
        std::copy_n(Encoded.data(), Length, Utf8);
    }
    SetKey(FGlyphProbe, {Utf8, Length}, Font, TBitmap32::Premultiply(Color));
    const auto It = FGlyphs.find(FGlyphProbe);
    if (It != FGlyphs.end()) return It->second;
    if (FGlyphs.size() >= FMaxGlyphs) FGlyphs.clear();
    const std::string Text(Utf8, Length);
    TKey Key = FGlyphProbe;
    TGlyph Glyph;
    const TSizeF One = MeasureF(Text, Font);
    // The platform pads a measured string at both ends; a glyph's advance is what one more of it adds.
    Glyph.Advance = MeasureF(Text + Text, Font).Width - One.Width;
    Render(Glyph.Bitmap, Text, Font, Color, One);
    return FGlyphs.emplace(std::move(Key), std::move(Glyph)).first->second;
}

float TTextCache::Padding(const TFont& Font) {
    const float One = MeasureF("0", Font).Width;
    return 2 * One - MeasureF("00", Font).Width;
}

TRect TTextCache::DrawComposed(TBitmap32& Target, const std::string& Utf8, const TFont& Font, TColorA Color, TRect Box,
                               THorzAlign Horz, TVertAlign Vert) {
    if (Utf8.empty()) return {};
    // The advances first, for the alignment; glyphs of this colour are looked up again below.
    float Width = Padding(Font);
    std::size_t Pos = 0;
    while (Pos < Utf8.size()) Width += Glyph(DecodeUtf8(Utf8, Pos), Font, Color).Advance;
    const TSizeF Size{Width, MeasureF("0", Font).Height};
    const TPoint At = Place(Box, Size, Horz, Vert);
    float Pen = 0;
    Pos = 0;
    while (Pos < Utf8.size()) {
        const TGlyph& G = Glyph(DecodeUtf8(Utf8, Pos), Font, Color);
        Target.Draw(G.Bitmap, {At.X + static_cast<int>(std::lround(Pen)), At.Y});
        Pen += G.Advance;
    }
    return TRect::FromPointSize(At, {Ceil(Size.Width), Ceil(Size.Height)});
}

}  // namespace kovalix::ui
