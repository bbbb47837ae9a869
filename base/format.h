#pragma once

#include <concepts>
#include <cstdint>
#include <initializer_list>
#include <span>
#include <string>
#include <string_view>
#include <variant>

#include "base/datetime.h"
#include "base/exception.h"

namespace kovalix {

// A format text that is malformed, or a specifier whose argument is missing or of the wrong kind.
class EFormatError : public Exception {
public:
    using Exception::Exception;
};

// One argument of Format: a signed or unsigned integer, a floating-point number or a UTF-8 text.
// bool and char are refused at compile time (they are nearly always a mistake in a call).
class TFormatArg {
public:
    using TValue = std::variant<int64_t, uint64_t, double, std::string>;

    template <std::signed_integral T>
    requires(!std::same_as<T, char>) TFormatArg(T Value) : FValue(static_cast<int64_t>(Value)) {}
    template <std::unsigned_integral T>
    requires(!std::same_as<T, bool> && !std::same_as<T, char> && !std::same_as<T, char8_t> &&
             !std::same_as<T, char16_t> && !std::same_as<T, char32_t> && !std::same_as<T, wchar_t>) TFormatArg(T Value)
        : FValue(static_cast<uint64_t>(Value)) {}
    template <std::floating_point T>
    TFormatArg(T Value) : FValue(static_cast<double>(Value)) {}
    TFormatArg(const char* Value) : FValue(std::string(Value ? Value : "")) {}
    TFormatArg(std::string_view Value) : FValue(std::string(Value)) {}
    TFormatArg(std::string Value) : FValue(std::move(Value)) {}
    TFormatArg(bool) = delete;
    TFormatArg(char) = delete;

    const TValue& Value() const { return FValue; }

private:
    TValue FValue;
};

// Pascal-style formatting of a UTF-8 text with typed arguments. A specifier is
//     "%" [index ":"] ["-"] [width] ["." precision] type
// index, width and precision are decimal numbers; width and precision may also be "*", which takes
// the next argument (an integer; a negative width left-justifies). "%%" is a "%". type, in either
// letter case:
//     d  integer in decimal; precision = minimum digits (zero-padded)
//     u  integer as unsigned 64-bit (a negative value in two's complement); precision as for d
//     x  integer in upper-case hexadecimal (negative: two's complement); precision as for d
//     s  text; precision = maximum characters (code points)
//     f  fixed point; precision = decimals, default 2
//     n  as f with thousands separators
//     e  scientific "d.ddd...E+ddd"; precision = significant digits, default 15
//     g  shortest of fixed and scientific; precision = significant digits, default 15
// d u x take integer arguments, f n e g floating-point ones, s texts; anything else, a missing
// argument or a malformed specifier throws EFormatError. Width counts code points and pads with
// blanks. An explicit index sets the argument position; the next specifier without one takes the
// argument after it. Width and precision above 4096 are refused.
//
// Rounding: a number is first written as its shortest decimal that reads back as the same double,
// and that decimal is rounded to the requested digits with halves away from zero: 10.5 ("%.0f") is
// 11, 2.675 ("%.2f") is 2.68, -0.5 ("%.0f") is -1. A result that rounds to zero has no sign.
// Infinities and NaN show as "INF", "-INF" and "NAN".
std::string Format(std::string_view Text, std::span<const TFormatArg> Args, const TFormatSettings& Settings);
std::string Format(std::string_view Text, std::initializer_list<TFormatArg> Args, const TFormatSettings& Settings);
// With the process-wide FormatSettings() (decimal and thousands separators).
std::string Format(std::string_view Text, std::initializer_list<TFormatArg> Args = {});

// The placeholder signature of a format text: for every specifier in order, one "*" per argument
// that width or precision takes, "N:" when an explicit index N differs from the argument the
// specifier would take anyway, and the type letter in lower case; "%%" adds nothing and a "%" that
// starts no valid specifier adds "%". Two texts with the same signature take the same arguments in
// the same roles, so a translation can stand in for its key: "%s (%d days left)" gives "sd".
std::string FormatSignature(std::string_view Text);

// The text without the blanks and control characters (everything up to " ") at its ends.
std::string_view Trim(std::string_view Text);

}  // namespace kovalix
