#pragma once

#include <cfloat>
#include <charconv>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

// The SVG parser's small grammars beneath the public ones of ui/svg.h, and what its parts share: the
// error, character classes and text helpers (the XML reader uses them too), the number scanner and the
// grammars of attribute values. Internal to the parser: only ui/svg*.cpp include it.
namespace kovalix::ui::svg_detail {

// Throws ESvgError with the message.
[[noreturn]] void Fail(std::string Message);

inline bool IsXmlSpace(char C) { return C == ' ' || C == '\t' || C == '\n' || C == '\r'; }
inline bool IsSpace(char C) { return IsXmlSpace(C) || C == '\f'; }
inline bool IsDigit(char C) { return C >= '0' && C <= '9'; }
inline bool IsAlpha(char C) { return (C >= 'a' && C <= 'z') || (C >= 'A' && C <= 'Z'); }
inline char Lower(char C) { return C >= 'A' && C <= 'Z' ? static_cast<char>(C - 'A' + 'a') : C; }

bool EqualsNoCase(std::string_view A, std::string_view B);
bool StartsNoCase(std::string_view S, std::string_view Prefix);
// SVG white space (XML's and form feed) off both ends.
std::string_view Trim(std::string_view S);
// The start of a value, quoted, for an error message.
std::string Quote(std::string_view S);

// Numbers, flags and separators read one after another from an attribute value.
class TScanner {
public:
    explicit TScanner(std::string_view Text) : FText(Text) {}

    size_t Pos() const { return FPos; }
    bool AtEnd() const { return FPos >= FText.size(); }
    char Peek() const { return AtEnd() ? '\0' : FText[FPos]; }
    void Skip() { ++FPos; }
    std::string_view Rest() const { return FText.substr(FPos); }
    void SkipSpace() {
        while (!AtEnd() && IsSpace(FText[FPos])) ++FPos;
    }
    // White space with at most one comma in it.
    void SkipCommaSpace() {
        SkipSpace();
        if (Peek() == ',') {
            ++FPos;
            SkipSpace();
        }
    }

    // A number that starts right here, or nothing (position unchanged). Numbers run into each other
    // as SVG allows: "1.5.5" is 1.5 and .5, "-1-2" is -1 and -2, and an "e" without digits after it
    // ends the number ("1em"). Throws when the value does not fit a float.
    std::optional<float> Number() {
        const size_t Start = FPos, N = FText.size();
        size_t P = FPos;
        if (P < N && (FText[P] == '+' || FText[P] == '-')) ++P;
        size_t Digits = 0;
        while (P < N && IsDigit(FText[P])) ++P, ++Digits;
        if (P < N && FText[P] == '.' && (Digits > 0 || (P + 1 < N && IsDigit(FText[P + 1])))) {
            ++P;
            while (P < N && IsDigit(FText[P])) ++P, ++Digits;
        }
        if (Digits == 0) return std::nullopt;
        if (P < N && (FText[P] == 'e' || FText[P] == 'E')) {
            size_t Q = P + 1;
            if (Q < N && (FText[Q] == '+' || FText[Q] == '-')) ++Q;
            if (Q < N && IsDigit(FText[Q])) {
                P = Q;
                while (P < N && IsDigit(FText[P])) ++P;
            }
        }
        double Value = 0;
        const char* First = FText.data() + Start + (FText[Start] == '+' ? 1 : 0);
        const auto [End, Error] = std::from_chars(First, FText.data() + P, Value);
        if (Error != std::errc() || End != FText.data() + P || !(std::fabs(Value) <= FLT_MAX))
            Fail("number out of range: " + Quote(FText.substr(Start, P - Start)));
        FPos = P;
        return static_cast<float>(Value);
    }

    std::optional<bool> Flag() {
        const char C = Peek();
        if (C != '0' && C != '1') return std::nullopt;
        ++FPos;
        return C == '1';
    }

private:
    std::string_view FText;
    size_t FPos = 0;
};

// What percentages of lengths are relative to.
enum class TAxis : unsigned char { X, Y, Other };
struct TViewport {
    float Width = 100;
    float Height = 100;
};

// Attribute values, nothing when the text is anything else: a length in user units (a percentage is of
// Viewport along Axis), a number (Percent, when given, says whether a percent sign follows it) and a
// number or a percentage clamped to 0..1.
std::optional<float> ParseLength(std::string_view Text, TAxis Axis, TViewport Viewport);
std::optional<float> ParseNumber(std::string_view Text, bool* Percent = nullptr);
std::optional<float> ParseFraction(std::string_view Text);
// A channel or alpha value clamped to 0..255 and rounded.
uint8_t ToByte(float V);

}  // namespace kovalix::ui::svg_detail
