#pragma once

// One pass over a cell's text into a writer's output: encoding (a malformed byte as U+FFFD, as
// TUtf8Encoding::Append does) and the format's escaping together, ASCII runs copied eight bytes at a
// time. For the report writers' own files only.

#include <algorithm>
#include <bit>
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>

#include "base/utf.h"

namespace kovalix::scan {

constexpr uint64_t Ones = 0x0101010101010101ull;
constexpr uint64_t Highs = 0x8080808080808080ull;

inline uint64_t LoadWord(const char* Data) {
    uint64_t Word;
    std::memcpy(&Word, Data, 8);
    return Word;
}

// The high bit of each byte of Word that equals Byte (which must not be 0). Bits above the lowest set
// one may be false alarms; the lowest is exact.
constexpr uint64_t BytesEqual(uint64_t Word, unsigned char Byte) {
    const uint64_t X = Word ^ (Ones * Byte);
    return (X - Ones) & ~X & Highs;
}

// The high bit of each byte of Word below Limit (at most 0x80), with the same caveat.
constexpr uint64_t BytesBelow(uint64_t Word, unsigned char Limit) { return (Word - Ones * Limit) & ~Word & Highs; }

// The code points of valid UTF-8: its bytes less its continuation bytes (10xxxxxx), eight at a time.
inline std::size_t CodePoints(std::string_view Valid) {
    std::size_t Continuations = 0;
    std::size_t I = 0;
    for (; I + 8 <= Valid.size(); I += 8) {
        const uint64_t Word = LoadWord(Valid.data() + I);
        // One bit per continuation byte, summed by a multiplication into the top byte.
        Continuations += (((Word & ~(Word << 1) & Highs) >> 7) * Ones) >> 56;
    }
    for (; I < Valid.size(); ++I) Continuations += (static_cast<unsigned char>(Valid[I]) & 0xC0) == 0x80;
    return Valid.size() - Continuations;
}

// A format's rules, as a type with static members:
//   uint64_t Stops(uint64_t Word)  the high bit of each byte of Word that may need work, exact for the
//                                  lowest one; non-ASCII bytes must stop;
//   void AppendAscii(std::string& Out, unsigned char B)  a stop byte below 0x80;
//   void AppendCode(std::string& Out, char32_t C)        a decoded code point from U+0080 up (U+FFFD
//                                                         for a malformed byte).
// The length of the run of Text that needs no work. The last few bytes are tested as a word padded
// with zero bytes (a stop found in the padding is ignored), so no byte is tested alone.
template <typename TRules>
std::size_t PlainPrefix(std::string_view Text) {
    std::size_t I = 0;
    for (; I + 8 <= Text.size(); I += 8)
        if (const uint64_t Stops = TRules::Stops(LoadWord(Text.data() + I))) return I + std::countr_zero(Stops) / 8;
    if (I == Text.size()) return I;
    uint64_t Tail = 0;
    std::memcpy(&Tail, Text.data() + I, Text.size() - I);
    const uint64_t Stops = TRules::Stops(Tail);
    return Stops ? std::min(Text.size(), I + std::countr_zero(Stops) / 8) : Text.size();
}

template <typename TRules>
void Append(std::string& Out, std::string_view Text) {
    for (;;) {
        const std::size_t Run = PlainPrefix<TRules>(Text);
        Out.append(Text.data(), Run);
        if (Run == Text.size()) return;
        const auto Byte = static_cast<unsigned char>(Text[Run]);
        std::size_t Pos = Run;
        if (Byte < 0x80) {
            TRules::AppendAscii(Out, Byte);
            ++Pos;
        } else {
            TRules::AppendCode(Out, DecodeUtf8(Text, Pos));
        }
        Text.remove_prefix(Pos);
    }
}

// Encoding only: every ASCII byte is plain.
struct TPlainRules {
    static uint64_t Stops(uint64_t Word) { return Word & Highs; }
    static void AppendAscii(std::string& Out, unsigned char B) { Out += static_cast<char>(B); }
    static void AppendCode(std::string& Out, char32_t C) { AppendUtf8(Out, C); }
};

// Element text in markup: " & ' < > as entities.
struct TMarkupRules : TPlainRules {
    static uint64_t Stops(uint64_t Word) {
        return (Word & Highs) | BytesEqual(Word, '"') | BytesEqual(Word, '&') | BytesEqual(Word, '\'') |
               BytesEqual(Word, '<') | BytesEqual(Word, '>');
    }
    static void AppendAscii(std::string& Out, unsigned char B) {
        switch (B) {
            case '"':
                Out += "&quot;";
                break;
            case '&':
                Out += "&amp;";
                break;
            case '\'':
                Out += "&apos;";
                break;
            case '<':
                Out += "&lt;";
                break;
            case '>':
                Out += "&gt;";
                break;
            default:
                Out += static_cast<char>(B);
        }
    }
};

}  // namespace kovalix::scan
