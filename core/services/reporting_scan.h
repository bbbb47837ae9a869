#pragma once

// One pass over a cell's text into a writer's output: encoding (a malformed byte as U+FFFD, as
// DecodeUtf8 reads it) and the format's escaping together, eight bytes at a time. Output is
// stored by pointer into room the caller reserved (TOutBuffer): whole words are stored and the end
// moved only past the bytes that count, so no piece costs a call. For the report writers' own files only.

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

// The most bytes one input byte becomes in any format ("&quot;", "\u001f"); a malformed byte
// becomes three. Room for a text is MaxGrowth times its size.
constexpr std::size_t MaxGrowth = 6;

inline uint64_t LoadWord(const char* Data) {
    uint64_t Word;
    std::memcpy(&Word, Data, 8);
    return Word;
}

inline void StoreWord(char* Out, uint64_t Word) { std::memcpy(Out, &Word, 8); }

// The Count (1 to 7) bytes at Data in the low bytes of a word, zeros above, without reading past them:
// two overlapping loads, or three single bytes.
inline uint64_t LoadTail(const char* Data, std::size_t Count) {
    if (Count >= 4) {
        uint32_t Low, High;
        std::memcpy(&Low, Data, 4);
        std::memcpy(&High, Data + Count - 4, 4);
        return Low | (static_cast<uint64_t>(High) << (8 * (Count - 4)));
    }
    const auto Byte = [&](std::size_t I) {
        return static_cast<uint64_t>(static_cast<unsigned char>(Data[I])) << (8 * I);
    };
    return Byte(0) | Byte(Count / 2) | Byte(Count - 1);
}

// The low Count (1 to 8) bytes of a word set.
constexpr uint64_t ByteMask(std::size_t Count) { return Count >= 8 ? ~0ull : (1ull << (8 * Count)) - 1; }

// Copies Text to Out; may store up to seven bytes past the copy. A text of a word or more ends with its
// last eight bytes, overlapping the word before, rather than a tail put together byte by byte.
inline char* CopyBytes(char* Out, std::string_view Text) {
    const char* const In = Text.data();
    const std::size_t Size = Text.size();
    if (Size > 64) {
        std::memcpy(Out, In, Size);
    } else if (Size >= 8) {
        for (std::size_t I = 0; I + 8 < Size; I += 8) StoreWord(Out + I, LoadWord(In + I));
        StoreWord(Out + Size - 8, LoadWord(In + Size - 8));
    } else if (Size > 0) {
        StoreWord(Out, LoadTail(In, Size));
    }
    return Out + Size;
}

// Count copies of Byte at Out; may store up to seven bytes past them.
inline char* FillBytes(char* Out, char Byte, std::size_t Count) {
    const uint64_t Word = Ones * static_cast<unsigned char>(Byte);
    for (std::size_t I = 0; I < Count; I += 8) StoreWord(Out + I, Word);
    return Out + Count;
}

// A fixed text of up to eight bytes (an entity, a line end), as one store.
template <std::size_t Size>
char* PutText(char* Out, const char (&Text)[Size]) {
    static_assert(Size - 1 <= 8);
    std::memcpy(Out, Text, Size - 1);
    return Out + Size - 1;
}

// The eight decimal digits of Value (below 10^8, leading zeros kept) as the bytes of a word, the first
// digit lowest: the value is split into halves of four digits, those into pairs and those into single
// digits, each split done for all lanes by one multiplication by a reciprocal (exact below the lane
// sizes used here), with no loop and no table.
constexpr uint64_t EightDigits(uint32_t Value) {
    const uint32_t High = Value / 10000;
    uint64_t Lanes = High | (static_cast<uint64_t>(Value - High * 10000) << 32);
    // x / 100 as x * 10486 >> 20 for x below 10^4, in two 32-bit lanes.
    const uint64_t Hundreds = ((Lanes * 10486) >> 20) & 0x0000007F0000007Full;
    Lanes = Hundreds | ((Lanes - Hundreds * 100) << 16);
    // x / 10 as x * 103 >> 10 for x below 100, in four 16-bit lanes.
    const uint64_t Tens = ((Lanes * 103) >> 10) & 0x000F000F000F000Full;
    Lanes = Tens | ((Lanes - Tens * 10) << 8);
    return Lanes + Ones * '0';
}

// Value (below 10^8) in decimal without leading zeros, as one word store: up to seven bytes past the
// digits are stored too.
inline char* PutShortDecimal(char* Out, uint32_t Value) {
    const uint64_t Word = EightDigits(Value);
    // Leading zero digits are the word's low zero bytes before '0' is added; one digit always stays.
    const int Zeros = std::countr_zero((Word - Ones * '0') | (1ull << 56)) / 8;
    StoreWord(Out, Word >> (8 * Zeros));
    return Out + 8 - Zeros;
}

// The decimal digits of Value (at most 20); no sign. Up to seven bytes past the digits may be stored.
inline char* PutDecimal(char* Out, uint64_t Value) {
    constexpr uint64_t Eight = 100000000;
    if (Value < Eight) return PutShortDecimal(Out, static_cast<uint32_t>(Value));
    // Byte counts often have nine or ten digits: a leading group of one or two digits costs no word.
    const uint64_t Leading = Value / Eight;
    if (Leading < 10) {
        *Out++ = static_cast<char>('0' + Leading);
    } else if (Leading < 100) {
        Out[0] = static_cast<char>('0' + Leading / 10);
        Out[1] = static_cast<char>('0' + Leading % 10);
        Out += 2;
    } else {
        Out = PutDecimal(Out, Leading);
    }
    StoreWord(Out, EightDigits(static_cast<uint32_t>(Value - Leading * Eight)));
    return Out + 8;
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
//                                  lowest one; non-ASCII bytes must stop unless AppendCode is never
//                                  wanted (the bytes are then copied as they are);
//   char* AppendAscii(char* Out, unsigned char B)  a stop byte below 0x80;
//   char* AppendCode(char* Out, char32_t C)        a decoded code point from U+0080 up (U+FFFD for a
//                                                   malformed byte).
// Both return the end of what they wrote, at most MaxGrowth bytes.

// The length of the run of Text that needs no work. The last few bytes are tested as a word padded
// with zero bytes (a stop found in the padding is ignored), so no byte is tested alone.
template <typename TRules>
std::size_t PlainPrefix(std::string_view Text) {
    std::size_t I = 0;
    for (; I + 8 <= Text.size(); I += 8)
        if (const uint64_t Stops = TRules::Stops(LoadWord(Text.data() + I))) return I + std::countr_zero(Stops) / 8;
    if (I == Text.size()) return I;
    const uint64_t Stops = TRules::Stops(LoadTail(Text.data() + I, Text.size() - I));
    return Stops ? std::min(Text.size(), I + std::countr_zero(Stops) / 8) : Text.size();
}

// Text by the rules into Out, which has room for MaxGrowth * Text.size() + 8 bytes (TOutBuffer's
// slack): each word is stored before it is tested, and the end moves only past its plain bytes.
// Stops in a tail word's zero padding are masked off; they cannot hide a real stop below them.
template <typename TRules>
char* Append(char* Out, std::string_view Text) {
    const char* In = Text.data();
    const char* const End = In + Text.size();
    while (In < End) {
        const auto Count = static_cast<std::size_t>(std::min<std::ptrdiff_t>(End - In, 8));
        const uint64_t Word = Count == 8 ? LoadWord(In) : LoadTail(In, Count);
        StoreWord(Out, Word);
        const uint64_t Stops = TRules::Stops(Word) & ByteMask(Count);
        if (Stops == 0) {
            Out += Count;
            In += Count;
            continue;
        }
        const std::size_t Run = static_cast<std::size_t>(std::countr_zero(Stops)) / 8;
        Out += Run;
        In += Run;
        const auto Byte = static_cast<unsigned char>(*In);
        if (Byte < 0x80) {
            Out = TRules::AppendAscii(Out, Byte);
            ++In;
        } else {
            std::size_t Pos = static_cast<std::size_t>(In - Text.data());
            Out = TRules::AppendCode(Out, DecodeUtf8(Text, Pos));
            In = Text.data() + Pos;
        }
    }
    return Out;
}

// The same onto a string, for callers outside a writer's hot path.
template <typename TRules>
void Append(std::string& Out, std::string_view Text) {
    const std::size_t Start = Out.size();
    Out.resize(Start + MaxGrowth * Text.size() + 8);
    char* const End = Append<TRules>(Out.data() + Start, Text);
    Out.resize(static_cast<std::size_t>(End - Out.data()));
}

// Encoding only: every ASCII byte is plain.
struct TPlainRules {
    static uint64_t Stops(uint64_t Word) { return Word & Highs; }
    static char* AppendAscii(char* Out, unsigned char B) {
        *Out = static_cast<char>(B);
        return Out + 1;
    }
    static char* AppendCode(char* Out, char32_t C) { return PutUtf8(Out, C); }
};

// Element text in markup: " & ' < > as entities.
struct TMarkupRules : TPlainRules {
    static uint64_t Stops(uint64_t Word) {
        return (Word & Highs) | BytesEqual(Word, '"') | BytesEqual(Word, '&') | BytesEqual(Word, '\'') |
               BytesEqual(Word, '<') | BytesEqual(Word, '>');
    }
    static char* AppendAscii(char* Out, unsigned char B) {
        switch (B) {
            case '"':
                return PutText(Out, "&quot;");
            case '&':
                return PutText(Out, "&amp;");
            case '\'':
                return PutText(Out, "&apos;");
            case '<':
                return PutText(Out, "&lt;");
            case '>':
                return PutText(Out, "&gt;");
            default:
                return TPlainRules::AppendAscii(Out, B);
        }
    }
};

}  // namespace kovalix::scan
