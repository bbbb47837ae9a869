#pragma once

#include <cstddef>
#include <filesystem>
#include <string>
#include <string_view>

namespace kovalix {

// UTF-8 is the program's text; UTF-16 appears only at Win32 call sites. Invalid UTF-8 decodes to
// U+FFFD per bad byte instead of failing, so a damaged file still shows something.
std::u16string Utf8ToUtf16(std::string_view Text);
std::string Utf16ToUtf8(std::u16string_view Text);
std::u32string Utf8ToUtf32(std::string_view Text);
std::string Utf32ToUtf8(std::u32string_view Text);
bool IsValidUtf8(std::string_view Text);

// One code point at Pos, which moves past it; a malformed sequence reads as U+FFFD and only its
// first byte is skipped. Pos must be inside Text.
char32_t DecodeUtf8(std::string_view Text, std::size_t& Pos);
// Code in UTF-8 at the end of Out; a surrogate or a value past U+10FFFF as U+FFFD.
void AppendUtf8(std::string& Out, char32_t Code);
// The same at Out, which has room for four bytes; returns the end of what it wrote. Inline: the report
// writers' scans call it for every non-ASCII character.
inline char* PutUtf8(char* Out, char32_t Code) {
    if ((Code >= 0xD800 && Code <= 0xDFFF) || Code > 0x10FFFF) Code = 0xFFFD;
    const auto Put = [&](char32_t Byte) { *Out++ = static_cast<char>(Byte); };
    if (Code < 0x80) {
        Put(Code);
    } else if (Code < 0x800) {
        Put(0xC0 | (Code >> 6));
        Put(0x80 | (Code & 0x3F));
    } else if (Code < 0x10000) {
        Put(0xE0 | (Code >> 12));
        Put(0x80 | ((Code >> 6) & 0x3F));
        Put(0x80 | (Code & 0x3F));
    } else {
        Put(0xF0 | (Code >> 18));
        Put(0x80 | ((Code >> 12) & 0x3F));
        Put(0x80 | ((Code >> 6) & 0x3F));
        Put(0x80 | (Code & 0x3F));
    }
    return Out;
}

// Joins UTF-16 code units that arrive one at a time (a keyboard's WM_CHAR messages) into code points.
// Push answers the code point once it is whole, and 0 while a high surrogate waits for its partner.
// Half a pair never becomes a character: a low surrogate without a high one is dropped, and so is a
// high surrogate that the next unit does not complete.
class TUtf16Joiner {
public:
    char32_t Push(char16_t Unit);
    void Reset() { FHigh = 0; }

private:
    char16_t FHigh = 0;
};

// A file system path from a UTF-8 name: built from char8_t text, so it is read as UTF-8 on every
// platform.
std::filesystem::path Utf8Path(const std::string& Path);

#ifdef _WIN32
// wchar_t is UTF-16 on Windows.
std::wstring Utf8ToWide(std::string_view Text);
std::string WideToUtf8(std::wstring_view Text);
#endif

}  // namespace kovalix
