/*
 * Implements Format and FormatSignature. Run copies the literal text and reads each specifier into
 * a TSpec with ParseSpec. It then hands the TSpec to Append, which takes any star width and
 * precision and then the value through one cursor, FNext, shared by every specifier of the run.
 * Convert turns the value into text, and Append pads it by code points. Doubles pass through
 * TDecimal, their shortest round-trip decimal digits rounded by significant digits, and
 * FormatFloat lays them out for f, n, e or g. FormatSignature parses with the same ParseSpec and
 * follows the same argument order without any arguments.
 */
#include "base/format.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdlib>

namespace kovalix {

namespace {

// Widths and precisions above this are refused: a language file must not be able to make one
// placeholder allocate gigabytes.
constexpr int MaxWidth = 4096;
// Cap for ReadNumber. Once a number reaches it, further digits leave it there instead of
// overflowing int, and since it is above MaxWidth such a width or precision is refused.
constexpr int Saturated = 1 << 30;

struct TSpec {
    int Index = -1;  // -1: none given
    bool Left = false;
    int Width = -1;  // -1: none
    bool WidthStar = false;
    int Precision = -1;  // -1: none
    bool PrecisionStar = false;
    char Type = 0;        // lower case
    std::size_t End = 0;  // position after the type letter
};

bool IsDigit(char C) { return C >= '0' && C <= '9'; }

int ReadNumber(std::string_view Text, std::size_t& I) {
    int Value = 0;
    while (I < Text.size() && IsDigit(Text[I])) {
        // Example: in "%99999999999d" the value passes Saturated / 10 after nine digits, so the
        // tenth digit sets it to 1073741824 and ParseSpec refuses it.
        Value = Value >= Saturated / 10 ? Saturated : Value * 10 + (Text[I] - '0');
        ++I;
    }
    return Value;
}

// Reads the specifier after the "%" at Text[Pos - 1]; false when it is malformed.
bool ParseSpec(std::string_view Text, std::size_t Pos, TSpec& Spec) {
    std::size_t I = Pos;
    if (I < Text.size() && IsDigit(Text[I])) {
        std::size_t J = I;
        const int Number = ReadNumber(Text, J);
        if (J < Text.size() && Text[J] == ':') {
            Spec.Index = Number;
            I = J + 1;
        }
    }
    if (I < Text.size() && Text[I] == '-') {
        Spec.Left = true;
        ++I;
    }
    if (I < Text.size() && Text[I] == '*') {
        Spec.WidthStar = true;
        ++I;
    } else if (I < Text.size() && IsDigit(Text[I])) {
        Spec.Width = ReadNumber(Text, I);
        if (Spec.Width > MaxWidth) return false;
    }
    if (I < Text.size() && Text[I] == '.') {
        ++I;
        if (I < Text.size() && Text[I] == '*') {
            Spec.PrecisionStar = true;
            ++I;
        } else {
            Spec.Precision = ReadNumber(Text, I);  // "%.f" is precision 0, as in C
            if (Spec.Precision > MaxWidth) return false;
        }
    }
    if (I >= Text.size()) return false;
    const char Type = static_cast<char>(Text[I] | 0x20);  // only 'D' and 'd' become 'd', and so on
    switch (Type) {
        case 'd':
        case 'u':
        case 'x':
        case 's':
        case 'f':
        case 'n':
        case 'e':
        case 'g':
            Spec.Type = Type;
            Spec.End = I + 1;
            return true;
        default:
            return false;
    }
}

[[noreturn]] void ThrowInvalid(std::string_view Text) {
    throw EFormatError("Format '" + std::string(Text) + "' invalid or incompatible with argument");
}

[[noreturn]] void ThrowMissing(std::string_view Text) {
    throw EFormatError("No argument for format '" + std::string(Text) + "'");
}

// Counts every byte that is not a UTF-8 continuation byte (10xxxxxx). "é" is two bytes and counts
// once, which is what width padding measures.
std::size_t CodePoints(std::string_view S) {
    std::size_t N = 0;
    for (const char C : S)
        if ((static_cast<unsigned char>(C) & 0xC0) != 0x80) ++N;
    return N;
}

// The first Count code points of S.
std::string_view FirstCodePoints(std::string_view S, std::size_t Count) {
    std::size_t Seen = 0;
    for (std::size_t I = 0; I < S.size(); ++I) {
        if ((static_cast<unsigned char>(S[I]) & 0xC0) != 0x80) {
            // Stops at the lead byte that would start code point Count + 1, so no character is
            // cut: the first 2 of "héllo" are "hé", three bytes. When S has no more than Count
            // code points, S comes back whole.
            if (Seen == Count) return S.substr(0, I);
            ++Seen;
        }
    }
    return S;
}

// to_chars writes lower-case hex, which is raised to upper case below. A MinDigits of -1 (no
// precision) pads nothing, while 255 in base 16 with MinDigits 4 gives "00FF".
std::string UnsignedDigits(uint64_t Value, int Base, int MinDigits) {
    char Buffer[32];
    const auto Result = std::to_chars(Buffer, Buffer + sizeof Buffer, Value, Base);
    std::string Digits(Buffer, Result.ptr);
    if (Base == 16)
        for (char& C : Digits)
            if (C >= 'a' && C <= 'f') C = static_cast<char>(C - 'a' + 'A');
    if (MinDigits > static_cast<int>(Digits.size())) Digits.insert(0, MinDigits - Digits.size(), '0');
    return Digits;
}

// A finite non-negative number as significant decimal digits: value = 0.Digits x 10^Point.
// Digits has no trailing zeros and is empty for zero.
struct TDecimal {
    std::string Digits;
    int Point = 0;

    bool IsZero() const { return Digits.empty(); }

    // The shortest decimal that reads back as Value (Value finite, not negative).
    explicit TDecimal(double Value) {
        char Buffer[64];
        const auto Result = std::to_chars(Buffer, Buffer + sizeof Buffer, Value, std::chars_format::scientific);
        const std::string_view S(Buffer, Result.ptr - Buffer);  // "d.ddde+XX" or "de-XX"
        const std::size_t E = S.find('e');
        for (std::size_t I = 0; I < E; ++I)
            if (S[I] != '.') Digits += S[I];
        int Exponent = 0;
        // The exponent starts after the 'e' and an optional '+'. "1.2345e+03" gives Digits "12345"
        // and Exponent 3, so Point is 4: 0.12345 x 10^4 = 1234.5. Zero prints as "0e+00", and Trim
        // turns it into empty Digits.
        std::from_chars(S.data() + E + (S[E + 1] == '+' ? 2 : 1), S.data() + S.size(), Exponent);
        Point = Exponent + 1;
        Trim();
    }

    void Trim() {
        while (!Digits.empty() && Digits.back() == '0') Digits.pop_back();
        if (Digits.empty()) Point = 0;
    }

    // Keeps Keep significant digits, rounding the exact decimal half away from zero.
    void Round(int Keep) {
        if (Keep >= static_cast<int>(Digits.size())) return;
        if (Keep < 0) {  // below half of the last kept place
            Digits.clear();
            Point = 0;
            return;
        }
        // Only the first dropped digit decides, because the shortest decimal is treated as exact.
        // 2.675 (Digits "2675", Point 1) kept to 3 digits meets '5' and becomes "268". Keep 0 is
        // allowed: 0.6 rounds up through the carry to "1" with Point 1.
        const bool Up = Digits[Keep] >= '5';
        Digits.resize(Keep);
        if (Up) {
            int I = Keep - 1;
            while (I >= 0 && Digits[I] == '9') Digits[I--] = '0';
            if (I >= 0) {
                ++Digits[I];
            } else {
                Digits.insert(Digits.begin(), '1');
                ++Point;
            }
        }
        Trim();
    }

    char DigitAt(int I) const { return I >= 0 && I < static_cast<int>(Digits.size()) ? Digits[I] : '0'; }

    std::string IntegerPart(const std::string& ThousandSeparator) const {
        std::string Result;
        if (Point <= 0) return "0";
        for (int I = 0; I < Point; ++I) {
            // A separator goes before each digit that still has a multiple of three digits after
            // it. Point 7 with Digits "1234567" gives "1,234,567".
            if (!ThousandSeparator.empty() && I > 0 && (Point - I) % 3 == 0) Result += ThousandSeparator;
            Result += DigitAt(I);
        }
        return Result;
    }

    std::string Exponent() const {
        const int X = IsZero() ? 0 : Point - 1;
        // The exponent is signed with at least three digits: 1234.5 gives "E+003", 0.01 (Point -1)
        // gives "E-002", and zero gives "E+000".
        return std::string("E") + (X < 0 ? '-' : '+') + UnsignedDigits(static_cast<uint64_t>(std::abs(X)), 10, 3);
    }
};

std::string FormatFloat(double Value, const TSpec& Spec, const TFormatSettings& Settings) {
    if (std::isnan(Value)) return "NAN";
    if (std::isinf(Value)) return Value < 0 ? "-INF" : "INF";
    TDecimal D(std::fabs(Value));
    std::string Body;
    switch (Spec.Type) {
        case 'f':
        case 'n': {
            const int Decimals = Spec.Precision < 0 ? 2 : Spec.Precision;
            // Keeping Point + Decimals significant digits rounds at the last decimal place.
            // 1234.567 with %.2f keeps 6 digits, "123457", printed as "1234.57". DigitAt fills
            // decimals past the stored digits with zeros.
            D.Round(D.Point + Decimals);
            Body = D.IntegerPart(Spec.Type == 'n' ? Settings.ThousandSeparator : std::string());
            if (Decimals > 0) {
                Body += Settings.DecimalSeparator;
                for (int I = 0; I < Decimals; ++I) Body += D.DigitAt(D.Point + I);
            }
            break;
        }
        case 'e': {
            // Precision 0 still shows one digit. 1234.5 with %.3e rounds to "123" and prints
            // "1.23E+003".
            const int Significant = Spec.Precision < 0 ? 15 : std::max(Spec.Precision, 1);
            D.Round(Significant);
            Body = D.IsZero() ? '0' : D.Digits[0];
            if (Significant > 1) {
                Body += Settings.DecimalSeparator;
                for (int I = 1; I < Significant; ++I) Body += D.DigitAt(I);
            }
            Body += D.Exponent();
            break;
        }
        default: {  // 'g'
            const int Significant = Spec.Precision < 0 ? 15 : std::max(Spec.Precision, 1);
            D.Round(Significant);
            const int Count = static_cast<int>(D.Digits.size());
            // The choice uses Point after rounding, so a carry can switch to scientific form: 99.9
            // with %.2g becomes "1" with Point 3 and prints "1E+002".
            if (D.IsZero()) {
                Body = "0";
            } else if (D.Point <= Significant && D.Point >= -4) {  // fixed from 0.00001 up
                Body = D.IntegerPart(std::string());
                // Decimals appear only when digits remain after the integer part. For a negative
                // Point, DigitAt supplies the leading zeros: 0.00001 (Digits "1", Point -4) prints
                // "0.00001".
                if (Count > D.Point) {
                    Body += Settings.DecimalSeparator;
                    for (int I = D.Point; I < Count; ++I) Body += D.DigitAt(I);
                }
            } else {
                Body = D.Digits[0];
                if (Count > 1) Body += Settings.DecimalSeparator + D.Digits.substr(1);
                Body += D.Exponent();
            }
            break;
        }
    }
    // D holds the magnitude, so the sign is taken from Value. It is dropped when rounding left D
    // zero, which also covers -0.0.
    return Value < 0 && !D.IsZero() ? "-" + Body : Body;
}

class TFormatRun {
public:
    TFormatRun(std::string_view Text, std::span<const TFormatArg> Args, const TFormatSettings& Settings)
        : FText(Text), FArgs(Args), FSettings(Settings) {}

    std::string Run() {
        std::string Out;
        Out.reserve(FText.size() + 16);
        std::size_t I = 0;
        while (I < FText.size()) {
            const std::size_t Percent = FText.find('%', I);
            if (Percent == std::string_view::npos) {
                Out.append(FText, I);
                break;
            }
            Out.append(FText, I, Percent - I);
            if (Percent + 1 < FText.size() && FText[Percent + 1] == '%') {
                Out += '%';
                I = Percent + 2;
                continue;
            }
            TSpec Spec;
            if (!ParseSpec(FText, Percent + 1, Spec)) ThrowInvalid(FText);
            Append(Out, Spec);
            I = Spec.End;
        }
        return Out;
    }

private:
    std::string_view FText;
    std::span<const TFormatArg> FArgs;
    const TFormatSettings& FSettings;
    std::size_t FNext = 0;

    const TFormatArg::TValue& Take() {
        if (FNext >= FArgs.size()) ThrowMissing(FText);
        return FArgs[FNext++].Value();
    }

    int64_t TakeInteger() {
        const auto& V = Take();
        if (const auto* S = std::get_if<int64_t>(&V)) return *S;
        if (const auto* U = std::get_if<uint64_t>(&V))
            return *U > static_cast<uint64_t>(MaxWidth) ? MaxWidth + 1 : static_cast<int64_t>(*U);
        ThrowInvalid(FText);
    }

    void Append(std::string& Out, TSpec Spec) {
        // An index moves the cursor before any star argument is taken. So "%1:*d" reads its width
        // from argument 1 and its value from argument 2, and later specifiers without an index
        // continue from there.
        if (Spec.Index >= 0) FNext = static_cast<std::size_t>(Spec.Index);
        if (Spec.WidthStar) {
            int64_t W = TakeInteger();
            if (W < 0) {
                Spec.Left = true;
                // A negative width is negated; anything below -MaxWidth is mapped past MaxWidth so
                // it is refused, which also avoids negating INT64_MIN. -8 gives a left-justified
                // width of 8.
                W = W < -MaxWidth ? MaxWidth + 1 : -W;
            }
            if (W > MaxWidth) ThrowInvalid(FText);
            Spec.Width = static_cast<int>(W);
        }
        if (Spec.PrecisionStar) {
            const int64_t P = TakeInteger();
            if (P > MaxWidth) ThrowInvalid(FText);
            Spec.Precision = P < 0 ? -1 : static_cast<int>(P);
        }
        const std::string Body = Convert(Take(), Spec);
        const std::size_t Length = CodePoints(Body);
        // Width 0 and an absent width (-1) add no padding. Padding counts code points, so "é"
        // under width 3 gets two blanks.
        const std::size_t Width = Spec.Width > 0 ? static_cast<std::size_t>(Spec.Width) : 0;
        const std::size_t Pad = Width > Length ? Width - Length : 0;
        if (!Spec.Left) Out.append(Pad, ' ');
        Out += Body;
        if (Spec.Left) Out.append(Pad, ' ');
    }

    std::string Convert(const TFormatArg::TValue& V, const TSpec& Spec) {
        switch (Spec.Type) {
            case 'd': {
                // An unsigned argument prints as it is. A signed one prints its magnitude after a
                // minus sign, and Precision counts digits only: -5 with %.3d is "-005".
                if (const auto* U = std::get_if<uint64_t>(&V)) return UnsignedDigits(*U, 10, Spec.Precision);
                const auto* S = std::get_if<int64_t>(&V);
                if (!S) ThrowInvalid(FText);
                // The magnitude in unsigned arithmetic: -INT64_MIN does not fit an int64.
                const uint64_t Magnitude = *S < 0 ? 0 - static_cast<uint64_t>(*S) : static_cast<uint64_t>(*S);
                return (*S < 0 ? "-" : "") + UnsignedDigits(Magnitude, 10, Spec.Precision);
            }
            case 'u':
            case 'x': {
                uint64_t Value;
                // A negative signed value is reinterpreted modulo 2^64: -1 prints as
                // 18446744073709551615 with 'u' and FFFFFFFFFFFFFFFF with 'x'.
                if (const auto* U = std::get_if<uint64_t>(&V))
                    Value = *U;
                else if (const auto* S = std::get_if<int64_t>(&V))
                    Value = static_cast<uint64_t>(*S);
                else
                    ThrowInvalid(FText);
                return UnsignedDigits(Value, Spec.Type == 'x' ? 16 : 10, Spec.Precision);
            }
            case 's': {
                const auto* S = std::get_if<std::string>(&V);
                if (!S) ThrowInvalid(FText);
                return std::string(Spec.Precision < 0 ? *S : FirstCodePoints(*S, Spec.Precision));
            }
            default: {
                const auto* F = std::get_if<double>(&V);
                if (!F) ThrowInvalid(FText);
                return FormatFloat(*F, Spec, FSettings);
            }
        }
    }
};

}  // namespace

std::string Format(std::string_view Text, std::span<const TFormatArg> Args, const TFormatSettings& Settings) {
    return TFormatRun(Text, Args, Settings).Run();
}

std::string Format(std::string_view Text, std::initializer_list<TFormatArg> Args, const TFormatSettings& Settings) {
    return Format(Text, std::span<const TFormatArg>(Args.begin(), Args.size()), Settings);
}

std::string Format(std::string_view Text, std::initializer_list<TFormatArg> Args) {
    return Format(Text, Args, FormatSettings());
}

std::string FormatSignature(std::string_view Text) {
    std::string Signature;
    std::size_t Next = 0;
    std::size_t I = 0;
    // Next stands in for the argument cursor, so an index is written only when it moves the
    // cursor. "%1:s %0:s" gives "1:s0:s", while "%0:s %1:d" gives "sd".
    while ((I = Text.find('%', I)) != std::string_view::npos) {
        if (I + 1 < Text.size() && Text[I + 1] == '%') {
            I += 2;
            continue;
        }
        TSpec Spec;
        // Scanning resumes one character after the refused '%', so the text after it is still
        // searched for specifiers. A width over MaxWidth makes a specifier invalid here as well.
        if (!ParseSpec(Text, I + 1, Spec)) {
            Signature += '%';
            ++I;
            continue;
        }
        if (Spec.Index >= 0 && static_cast<std::size_t>(Spec.Index) != Next) {
            Signature += std::to_string(Spec.Index) + ':';
            Next = static_cast<std::size_t>(Spec.Index);
        }
        if (Spec.WidthStar) {
            Signature += '*';
            ++Next;
        }
        if (Spec.PrecisionStar) {
            Signature += '*';
            ++Next;
        }
        Signature += Spec.Type;
        ++Next;
        I = Spec.End;
    }
    return Signature;
}

// Each byte at or below ' ' is trimmed. The cast to unsigned char keeps bytes of 0x80 and above,
// which belong to UTF-8 characters, from reading as negative and being trimmed.
std::string_view Trim(std::string_view Text) {
    while (!Text.empty() && static_cast<unsigned char>(Text.front()) <= ' ') Text.remove_prefix(1);
    while (!Text.empty() && static_cast<unsigned char>(Text.back()) <= ' ') Text.remove_suffix(1);
    return Text;
}

}  // namespace kovalix
