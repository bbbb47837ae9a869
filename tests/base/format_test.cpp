/*
 * Exercises Format, which expands Pascal-style % specifiers against a list of TFormatArg values,
 * together with FormatSignature and Trim. A specifier may hold an argument index, a '-' flag, a
 * width and a precision before its type letter, and '*' takes a width or precision from the
 * argument list. Separators come from TFormatSettings. A specifier whose type does not fit its
 * argument, or that runs past the list, raises EFormatError with one of two fixed messages, which
 * the last tests check word for word.
 */
#include "base/format.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <limits>
#include <string>
#include <vector>

namespace kovalix {
namespace {

// One table row: a format with exactly one argument and the text it must produce.
struct TCase {
    const char* Format;
    TFormatArg Arg;
    const char* Expected;
};

void ExpectCases(const std::vector<TCase>& Cases, const TFormatSettings& Settings) {
    for (const TCase& C : Cases) {
        try {
            EXPECT_EQ(Format(C.Format, {C.Arg}, Settings), C.Expected) << C.Format;
        } catch (const Exception& E) {
            // A thrown Exception becomes a failure naming the format, so the rows after it still
            // run.
            ADD_FAILURE() << C.Format << " threw: " << E.Message();
        }
    }
}

TEST(FormatTest, IntegersFollowThePascalSpecifiers) {
    // The extremes of both 64-bit types show that %d prints a signed argument and an unsigned one
    // each in full, while %u and %x show a negative value as its two's complement bits.
    const int64_t Min = std::numeric_limits<int64_t>::min();
    const uint64_t Max = std::numeric_limits<uint64_t>::max();
    ExpectCases(
        {
            {"%d", 0, "0"},
            {"%d", -42, "-42"},
            {"[%5d]", 42, "[   42]"},
            {"[%-5d]", 42, "[42   ]"},
            {"[%3d]", 12345, "[12345]"},  // width never cuts
            {"%.5d", -42, "-00042"},      // precision: minimum digits after the sign
            {"%d", Min, "-9223372036854775808"},
            {"%d", Max, "18446744073709551615"},
            {"%u", 7u, "7"},
            {"%u", -1, "18446744073709551615"},  // two's complement
            {"%x", 255, "FF"},
            {"%.4x", 255, "00FF"},
            {"%x", -1, "FFFFFFFFFFFFFFFF"},
            {"%D", 7, "7"},  // type letters in either case
            {"%%%d%%", 5, "%5%"},
        },
        TFormatSettings());
}

TEST(FormatTest, FloatsUseTheSeparatorsAndDefaultPrecisions) {
    // %f and %n default to 2 decimals. In %e the precision counts significant digits, so %.1e of 7
    // gives one digit and no decimal point, and every exponent here has a sign and three digits.
    // %g uses 15 significant digits and switches to exponent form when the exponent drops below -5
    // or the integer digits exceed the precision: 0.00001 stays fixed, 0.000001 becomes 1E-006,
    // and the 16 digits of 1e15 become 1E+015.
    ExpectCases(
        {
            {"%f", 3.14159, "3.14"},
            {"%.0f", 2.4, "2"},
            {"%.3f", 0.5, "0.500"},
            {"%f", 1234567.891, "1234567.89"},
            {"%n", 1234567.891, "1,234,567.89"},
            {"%n", -1234567.891, "-1,234,567.89"},
            {"%.0n", 123.0, "123"},
            {"%.0n", 1234.0, "1,234"},
            {"%.3n", 1234.5, "1,234.500"},
            {"%n", 0.5, "0.50"},
            {"%e", 1234.5, "1.23450000000000E+003"},  // 15 significant digits
            {"%.3e", 1234.5, "1.23E+003"},
            {"%.2e", -0.00012, "-1.2E-004"},
            {"%.1e", 7.0, "7E+000"},
            {"%.3e", 0.0, "0.00E+000"},
            {"%g", 1.5, "1.5"},
            {"%g", 100.0, "100"},
            {"%g", 0.1 + 0.2, "0.3"},  // 15 significant digits hide the binary error
            {"%g", 0.00001, "0.00001"},
            {"%g", 0.000001, "1E-006"},
            {"%g", 123456789012345.0, "123456789012345"},
            {"%g", 1e15, "1E+015"},  // more integer digits than the precision
            {"%.3g", 1234.0, "1.23E+003"},
            {"%g", 0.0, "0"},
            {"%f", std::nan(""), "NAN"},
            {"%n", std::numeric_limits<double>::infinity(), "INF"},
            {"[%6.1f]", -std::numeric_limits<double>::infinity(), "[  -INF]"},
            {"[%8.2f]", -3.14159, "[   -3.14]"},
            {"[%-8.2f]", 3.14159, "[3.14    ]"},
        },
        TFormatSettings());
}

// The one rounding rule: the shortest decimal of the double, rounded half away from zero.
TEST(FormatTest, ExactHalvesRoundAwayFromZero) {
    const double TenAndAHalfKB = 10752 / 1024.0;  // exactly 10.5
    // The .0f and .0n rows give the same 11, so the plain and the separated paths round alike. The
    // halves 0.5 and 2.5 go up to 1 and 3, where rounding to even would take them down.
    ExpectCases(
        {
            {"%.0n", TenAndAHalfKB, "11"},
            {"%.0f", TenAndAHalfKB, "11"},
            {"%.1n", TenAndAHalfKB, "10.5"},
            {"%.0f", 0.5, "1"},
            {"%.0f", 1.5, "2"},
            {"%.0f", 2.5, "3"},  // not to even
            {"%.0f", -0.5, "-1"},
            {"%.2f", 0.125, "0.13"},
            {"%.2f", 2.675, "2.68"},  // the decimal as written, though the double lies just below it
            {"%.2f", 1.005, "1.01"},
            {"%.1f", 9.96, "10.0"},  // the carry adds a digit
            {"%.0n", 999.5, "1,000"},
            {"%.2f", 0.004, "0.00"},
            {"%.2f", -0.004, "0.00"},  // no sign on a zero result
            {"%.3e", 1.235, "1.24E+000"},
            {"%.3g", 2.0005, "2"},
            {"%.4g", 2.0005, "2.001"},
        },
        TFormatSettings());
}

TEST(FormatTest, SeparatorsComeFromTheSettingsAndMayBeSeveralBytes) {
    TFormatSettings French;
    French.ThousandSeparator = "\u202F";  // narrow no-break space
    French.DecimalSeparator = ",";
    // The narrow no-break space is three UTF-8 bytes but counts as one character for the width.
    // The number is 7 digits and 2 separators, 9 characters, so a width of 10 adds a single space.
    ExpectCases(
        {
            {"%n", 1234567.891, "1\u202F234\u202F567,89"},
            {"[%10.0n]", 1234567.0, "[ 1\u202F234\u202F567]"},  // width counts characters, not bytes
            {"%f", 1234.5, "1234,50"},
            {"%.2e", 1234.5, "1,2E+003"},
            {"%d", 1234567, "1234567"},  // integers have no separators
        },
        French);
    // A default-constructed TFormatSettings gives a comma for thousands and a point for decimals.
    EXPECT_EQ(Format("%n", {1234.5}, TFormatSettings()), "1,234.50");
}

TEST(FormatTest, TextsAreCutAndPaddedByCharacters) {
    // Width and precision on %s count UTF-8 characters, not bytes. Each umlaut is two bytes, yet
    // precision 2 keeps two whole letters and width 6 pads the three letters with three spaces.
    ExpectCases(
        {
            {"%s", "plain", "plain"},
            {"[%6s]", "äöü", "[   äöü]"},
            {"[%-6s]", "äöü", "[äöü   ]"},
            {"%.2s", "äöü", "äö"},
            {"%.0s", "abc", ""},
            {"[%s]", "", "[]"},
        },
        TFormatSettings());
    // A string_view argument is accepted as text, and a null const char* formats as an empty
    // string rather than throwing.
    EXPECT_EQ(Format("%s", {std::string_view("view")}), "view");
    EXPECT_EQ(Format("%s", {static_cast<const char*>(nullptr)}), "");
}

TEST(FormatTest, IndexesAndStarsPickTheirArguments) {
    const TFormatSettings S;
    // An index 'n:' picks argument n counted from zero, so one format can use its arguments in any
    // order.
    EXPECT_EQ(Format("%1:s %0:s", {"a", "b"}, S), "b a");
    EXPECT_EQ(Format("%1:s %s %0:s", {"a", "b", "c"}, S), "b c a");  // after an index the next one follows it
    // '*' consumes the next argument as the width before the value itself is taken. A negative
    // width justifies left, as the '-' flag does.
    EXPECT_EQ(Format("[%*d]", {5, 42}, S), "[   42]");
    EXPECT_EQ(Format("[%-*d]", {5, 42}, S), "[42   ]");
    EXPECT_EQ(Format("[%*d]", {-5, 42}, S), "[42   ]");  // a negative width left-justifies
    EXPECT_EQ(Format("%.*f", {1, 3.14159}, S), "3.1");
    EXPECT_EQ(Format("%.*f", {-1, 3.14159}, S), "3.14");  // a negative precision is none
    // In %*.*f the width argument comes first, then the precision, then the value: 7, 3 and
    // 3.14159 give 3.142 padded to seven characters.
    EXPECT_EQ(Format("[%*.*f]", {7, 3, 3.14159}, S), "[  3.142]");
    EXPECT_EQ(Format("%d and %s", {1, "two", 3}, S), "1 and two");  // extra arguments are ignored
    // 99.95 at one decimal rounds up to 100.0, and %% inside the format emits a single percent
    // sign.
    EXPECT_EQ(Format("%s: %d of %u (%.1f%%)", {"eth0", -3, 10u, 99.95}, S), "eth0: -3 of 10 (100.0%)");
    EXPECT_EQ(Format("no placeholders"), "no placeholders");
}

// The two messages tell the failures apart: a type letter that does not fit its argument's kind,
// and a specifier that reaches past the last argument.
TEST(FormatTest, MismatchedMissingAndMalformedSpecifiersThrow) {
    struct TBad {
        const char* Format;
        std::vector<TFormatArg> Args;
    };
    // Integers do not satisfy %f, %n, %e or %g, and doubles do not satisfy %d, %u or %x. A '*'
    // needs an integer, and 100000 taken as a width is refused with the same message as a wrong
    // kind.
    const TBad Mismatched[] = {
        {"%d", {"7"}},     {"%d", {1.5}},        {"%u", {"7"}},        {"%x", {2.0}}, {"%f", {1}},
        {"%n", {1u}},      {"%e", {"1"}},        {"%g", {1}},          {"%s", {1}},   {"%s", {1.0}},
        {"%*d", {"5", 1}}, {"%.*f", {1.0, 1.0}}, {"%*d", {100000, 1}},  // width from an argument above the limit
    };
    for (const TBad& C : Mismatched) {
        try {
            Format(C.Format, C.Args, TFormatSettings());
            ADD_FAILURE() << C.Format << " did not throw";
        } catch (const EFormatError& E) {
            EXPECT_EQ(E.Message(), std::string("Format '") + C.Format + "' invalid or incompatible with argument");
        }
    }
    // Each of these reads past the list: an index beyond it, a second %s after the only argument,
    // a '*' that uses up the sole value as the width, and an index too large for any list.
    const TBad Missing[] = {{"%d", {}}, {"%s %s", {"a"}}, {"%2:d", {1, 2}}, {"%*d", {5}}, {"%99999999999:d", {1}}};
    for (const TBad& C : Missing) {
        try {
            Format(C.Format, C.Args, TFormatSettings());
            ADD_FAILURE() << C.Format << " did not throw";
        } catch (const EFormatError& E) {
            EXPECT_EQ(E.Message(), std::string("No argument for format '") + C.Format + "'");
        }
    }
    // These throw EFormatError whatever the arguments: a '%' at the end, an unknown letter, a '-',
    // '.' or 'n:' with no type after it, '*' used as an index, a space flag, a length modifier,
    // and a width or precision of 5000.
    const char* Malformed[] = {"%", "50%", "%q", "%5", "%-", "%.", "%1:", "%*:d", "% d", "%5000d", "%.5000f", "%ld"};
    for (const char* F : Malformed) EXPECT_THROW(Format(F, {1, 1, 1}, TFormatSettings()), EFormatError) << F;
    EXPECT_THROW(Format("%d", {"x"}), Exception);  // the program's one base class
}

TEST(FormatTest, SignatureListsWhatEachPlaceholderTakes) {
    struct TSig {
        const char* Text;
        const char* Signature;
    };
    // A signature lists the type letters in order, in lower case, with '*' for each star. Indexes
    // appear only when they change the order of the arguments, so '%0:s %1:s' equals '%s %s' but
    // '%1:s %0:s' does not.
    const TSig Cases[] = {
        {"Usage Report", ""},
        {"%s (%d days left)", "sd"},
        {"%dh %dm", "dd"},
        {"Display %u", "u"},
        {"100%% done", ""},
        {"%-8.2F|%5x|%.3e|%g|%n", "fxegn"},
        {"%*d %.*f %-*.*s", "*d*f**s"},
        {"%0:s %1:s", "ss"},      // indexes that change nothing
        {"%1:s %0:s", "1:s0:s"},  // reordered: not the same as "%s %s"
        {"%1:s %s", "1:ss"},
        {"Window opacity, %", "%"},  // a "%" that starts no specifier still counts
        {"50% off %s", "%s"},
        {"%5000d", "%"},
    };
    // A '%' that starts no valid specifier, even one whose only fault is a width too large, shows
    // as a bare '%', so a text with such a slip never matches a well-formed one.
    for (const TSig& C : Cases) EXPECT_EQ(FormatSignature(C.Text), C.Signature) << C.Text;
    EXPECT_NE(FormatSignature("Last %d hours"), FormatSignature("%s%s%n"));
    // Literal words do not enter the signature, so two wordings with the same placeholders compare
    // equal.
    EXPECT_EQ(FormatSignature("%s of %s"), FormatSignature("%s из %s"));
}

TEST(Trim, DropsBlanksAndControlCharactersAtBothEndsOnly) {
    EXPECT_EQ(Trim(" \t 10.0.0.0 - 10.0.0.9\r\n"), "10.0.0.0 - 10.0.0.9");
    // The explicit length keeps the leading NUL in the view. NUL and 0x1f are control characters
    // and are trimmed like blanks.
    EXPECT_EQ(Trim(std::string_view("\0x\x1f", 3)), "x");
    EXPECT_EQ(Trim(" \x7f\xc2\xa0 "), "\x7f\xc2\xa0") << "DEL and UTF-8 bytes are text";
    EXPECT_EQ(Trim(" \t "), "");
    EXPECT_EQ(Trim(""), "");
}

}  // namespace
}  // namespace kovalix
