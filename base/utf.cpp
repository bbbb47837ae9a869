/*
 * Converts between UTF-8, UTF-32, UTF-16 and Windows wide strings around one decoder, DecodeOne.
 * DecodeOne reads the code point at a position and advances past it. On malformed input it yields
 * U+FFFD, clears Valid and moves on by one byte. The converters replace bad input rather than
 * fail, and IsValidUtf8 uses the decoder only for its flag. TUtf16Joiner assembles surrogate pairs
 * that arrive one unit per call, keeping the pending high unit between calls.
 */
#include "base/utf.h"

#include <cstdint>
#include <cstring>

namespace kovalix {

namespace {

constexpr char32_t Replacement = 0xFFFD;

// Decodes one code point at Pos and advances it; a malformed sequence yields U+FFFD and skips one byte.
char32_t DecodeOne(std::string_view Text, std::size_t& Pos, bool& Valid) {
    const auto Byte = [&](std::size_t I) { return static_cast<unsigned char>(Text[I]); };
    const unsigned char Lead = Byte(Pos);
    int Length;
    char32_t Code;
    if (Lead < 0x80) {
        ++Pos;
        return Lead;
    } else if (Lead >= 0xC2 && Lead <= 0xDF) {
        Length = 2;
        Code = Lead & 0x1F;
    } else if (Lead >= 0xE0 && Lead <= 0xEF) {
        Length = 3;
        Code = Lead & 0x0F;
    } else if (Lead >= 0xF0 && Lead <= 0xF4) {
        Length = 4;
        Code = Lead & 0x07;
    } else {
        Valid = false;
        ++Pos;
        return Replacement;
    }
    // A sequence cut off by the end of the text is malformed. As with every error here, only the
    // lead byte is skipped, so the bytes after it are decoded on their own.
    if (Pos + static_cast<std::size_t>(Length) > Text.size()) {
        Valid = false;
        ++Pos;
        return Replacement;
    }
    for (int I = 1; I < Length; ++I) {
        const unsigned char Next = Byte(Pos + static_cast<std::size_t>(I));
        if ((Next & 0xC0) != 0x80) {
            Valid = false;
            ++Pos;
            return Replacement;
        }
        Code = (Code << 6) | (Next & 0x3F);
    }
    // Overlong forms, surrogates and values past U+10FFFF are not UTF-8.
    const bool Overlong = (Length == 3 && Code < 0x800) || (Length == 4 && Code < 0x10000);
    if (Overlong || (Code >= 0xD800 && Code <= 0xDFFF) || Code > 0x10FFFF) {
        Valid = false;
        ++Pos;
        return Replacement;
    }
    Pos += static_cast<std::size_t>(Length);
    return Code;
}

}  // namespace

void AppendUtf8(std::string& Out, char32_t Code) {
    if (Code < 0x80) {
        Out += static_cast<char>(Code);
        return;
    }
    char Bytes[4];
    // Four bytes hold the longest UTF-8 form, and PutUtf8's return value is taken as the number of
    // bytes it wrote.
    Out.append(Bytes, PutUtf8(Bytes, Code));
}

char32_t DecodeUtf8(std::string_view Text, std::size_t& Pos) {
    bool Valid = true;
    return DecodeOne(Text, Pos, Valid);
}

std::u32string Utf8ToUtf32(std::string_view Text) {
    std::u32string Out;
    Out.reserve(Text.size());
    bool Valid = true;
    // Each malformed byte becomes one U+FFFD, so there are never more code points than bytes, and
    // a reservation by byte count suffices.
    for (std::size_t Pos = 0; Pos < Text.size();) Out += DecodeOne(Text, Pos, Valid);
    return Out;
}

std::string Utf32ToUtf8(std::u32string_view Text) {
    std::string Out;
    Out.reserve(Text.size());
    for (char32_t C : Text) AppendUtf8(Out, C);
    return Out;
}

bool IsValidUtf8(std::string_view Text) {
    bool Valid = true;
    for (std::size_t Pos = 0; Pos < Text.size() && Valid;) {
        // ASCII runs, most of any text, are passed over eight bytes at a time, then byte by byte.
        for (uint64_t Word; Pos + 8 <= Text.size(); Pos += 8) {
            std::memcpy(&Word, Text.data() + Pos, 8);
            // Any byte with its high bit set stops the word scan, and the byte loop below then
            // finds exactly where it is.
            if (Word & 0x8080808080808080ull) break;
        }
        while (Pos < Text.size() && static_cast<unsigned char>(Text[Pos]) < 0x80) ++Pos;
        if (Pos < Text.size()) DecodeOne(Text, Pos, Valid);
    }
    return Valid;
}

std::u16string Utf8ToUtf16(std::string_view Text) {
    std::u16string Out;
    Out.reserve(Text.size());
    bool Valid = true;
    for (std::size_t Pos = 0; Pos < Text.size();) {
        const char32_t C = DecodeOne(Text, Pos, Valid);
        // Example: U+1F600 minus 0x10000 is 0xF600. Its upper ten bits 0x3D give the high unit
        // D83D, and its lower ten bits 0x200 give the low unit DE00.
        if (C >= 0x10000) {
            Out += static_cast<char16_t>(0xD800 + ((C - 0x10000) >> 10));
            Out += static_cast<char16_t>(0xDC00 + ((C - 0x10000) & 0x3FF));
        } else {
            Out += static_cast<char16_t>(C);
        }
    }
    return Out;
}

std::string Utf16ToUtf8(std::u16string_view Text) {
    std::string Out;
    Out.reserve(Text.size());
    for (std::size_t I = 0; I < Text.size(); ++I) {
        char32_t C = Text[I];
        if (C >= 0xD800 && C <= 0xDBFF && I + 1 < Text.size() && Text[I + 1] >= 0xDC00 && Text[I + 1] <= 0xDFFF) {
            C = 0x10000 + ((C - 0xD800) << 10) + (Text[I + 1] - 0xDC00);
            ++I;
        }
        AppendUtf8(Out, C);  // a lone surrogate becomes U+FFFD
    }
    return Out;
}

// Returns 0 while no code point is complete. D83D then DE00 gives U+1F600. A low unit without a
// pending high one is dropped, and a pending high unit followed by any other unit is lost while
// that unit is returned.
char32_t TUtf16Joiner::Push(char16_t Unit) {
    const char16_t High = FHigh;
    FHigh = 0;
    if (Unit >= 0xD800 && Unit < 0xDC00) {
        FHigh = Unit;  // a second high surrogate replaces the first, which is dropped
        return 0;
    }
    if (Unit >= 0xDC00 && Unit < 0xE000) {
        if (!High) return 0;
        return 0x10000 + ((static_cast<char32_t>(High) - 0xD800) << 10) + (Unit - 0xDC00);
    }
    return Unit;
}

std::filesystem::path Utf8Path(const std::string& Path) {
    // Building the path from a u8string makes it read the bytes as UTF-8 on every platform, rather
    // than in the narrow system encoding.
    return std::filesystem::path(std::u8string(Path.begin(), Path.end()));
}

#ifdef _WIN32
std::wstring Utf8ToWide(std::string_view Text) {
    const std::u16string U = Utf8ToUtf16(Text);
    return std::wstring(U.begin(), U.end());
}

std::string WideToUtf8(std::wstring_view Text) { return Utf16ToUtf8(std::u16string(Text.begin(), Text.end())); }
#endif

}  // namespace kovalix
