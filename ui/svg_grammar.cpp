/*
 * Parses the small SVG value grammars: lengths with units, plain numbers and fractions, colours
 * (hex, rgb()/rgba(), transparent and named), path data into a TPath, and transform lists into one
 * TMatrix. Each grammar reads its text through a TScanner. The scanner's Number gives nothing for
 * text that is not a number, and throws ESvgError for a number that overflows a float. The length,
 * number and colour parsers turn both outcomes into an empty result or false. The path and
 * transform parsers let the errors propagate, naming the 1-based character where parsing stopped.
 */
#include "ui/svg_grammar.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <optional>
#include <utility>

#include "ui/svg.h"

namespace kovalix::ui {

namespace svg_detail {

namespace {

// Lengths in em and ex are taken against the default font size: the artwork has no text.
constexpr float FontSizePx = 16;

}  // namespace

// The helpers below report errors through this, so catching ESvgError covers their messages and
// also out-of-range numbers from TScanner::Number.
[[noreturn]] void Fail(std::string Message) { throw ESvgError(std::move(Message)); }

// Only ASCII letters are folded, through Lower; every other byte, including those of UTF-8
// sequences, must match exactly. Texts of different lengths fail at once.
bool EqualsNoCase(std::string_view A, std::string_view B) {
    if (A.size() != B.size()) return false;
    for (size_t I = 0; I < A.size(); ++I)
        if (Lower(A[I]) != Lower(B[I])) return false;
    return true;
}

// The size check makes a shorter S fail instead of comparing a truncated prefix.
bool StartsNoCase(std::string_view S, std::string_view Prefix) {
    return S.size() >= Prefix.size() && EqualsNoCase(S.substr(0, Prefix.size()), Prefix);
}

// Strips with IsSpace, which includes form feed; an all-space value trims to empty.
std::string_view Trim(std::string_view S) {
    while (!S.empty() && IsSpace(S.front())) S.remove_prefix(1);
    while (!S.empty() && IsSpace(S.back())) S.remove_suffix(1);
    return S;
}

// For error messages: attribute values can be long and hold anything.
std::string Quote(std::string_view S) {
    // At most 40 characters are shown, and control bytes below 0x20 become spaces so a message
    // stays on one line. A longer value gets an ellipsis inside the closing quote, so a
    // 50-character value shows its first 40 followed by ...".
    std::string Out = "\"";
    for (const char C : S.substr(0, 40)) Out += static_cast<unsigned char>(C) < 0x20 ? ' ' : C;
    return Out + (S.size() > 40 ? "...\"" : "\"");
}

// Reads a number, then takes everything after it, untrimmed, as the unit. An out-of-range number
// throws inside the scanner and becomes nothing here, as does a missing number or an unknown unit.
// Units other than % match without case, and absolute units scale at 96 per inch: "2in" gives 192
// and "12pt" gives 16. A space before the unit ("10 px") leaves " px" as the unit, which matches
// nothing.
std::optional<float> ParseLength(std::string_view Text, TAxis Axis, TViewport Viewport) {
    TScanner S(Trim(Text));
    std::optional<float> V;
    try {
        V = S.Number();
    } catch (const ESvgError&) {
        return std::nullopt;
    }
    if (!V) return std::nullopt;
    const std::string_view Unit = S.Rest();
    float Scale;
    if (Unit.empty() || EqualsNoCase(Unit, "px"))
        Scale = 1;
    else if (Unit == "%") {
        // A percentage along no single axis is taken of the root mean square of width and height.
        // A 300 by 400 viewport gives sqrt((90000 + 160000) / 2), about 353.6, so 10% is about
        // 35.4.
        const float Base = Axis == TAxis::X ? Viewport.Width
                           : Axis == TAxis::Y
                               ? Viewport.Height
                               : std::sqrt((Viewport.Width * Viewport.Width + Viewport.Height * Viewport.Height) / 2);
        Scale = Base / 100;
    } else if (EqualsNoCase(Unit, "pt"))
        Scale = 96.0f / 72;
    else if (EqualsNoCase(Unit, "pc"))
        Scale = 16;
    else if (EqualsNoCase(Unit, "in"))
        Scale = 96;
    else if (EqualsNoCase(Unit, "cm"))
        Scale = 96 / 2.54f;
    else if (EqualsNoCase(Unit, "mm"))
        Scale = 96 / 25.4f;
    else if (EqualsNoCase(Unit, "em"))
        Scale = FontSizePx;
    else if (EqualsNoCase(Unit, "ex"))
        Scale = FontSizePx / 2;
    else
        return std::nullopt;
    // The product can overflow even though the number fitted a float, for a value near FLT_MAX
    // given in inches; that case becomes nothing rather than infinity.
    const float Result = *V * Scale;
    return std::isfinite(Result) ? std::optional<float>(Result) : std::nullopt;
}

// A number, optionally followed by a percent sign; nothing when the text is anything else.
std::optional<float> ParseNumber(std::string_view Text, bool* Percent) {
    TScanner S(Trim(Text));
    std::optional<float> V;
    try {
        V = S.Number();
    } catch (const ESvgError&) {
        return std::nullopt;
    }
    // Percent is written whenever a number was read, even when the result is then rejected.
    // Without a Percent pointer "50%" is refused, since only the end of the text may follow the
    // number. With one, "50%" gives 50 and sets the flag, while "50px" gives nothing.
    if (Percent) *Percent = S.Rest() == "%";
    if (!V || !(S.AtEnd() || (Percent && *Percent))) return std::nullopt;
    return V;
}

// A number or a percentage, clamped to 0..1 (opacities, stop offsets).
std::optional<float> ParseFraction(std::string_view Text) {
    bool Percent = false;
    const std::optional<float> V = ParseNumber(Text, &Percent);
    if (!V) return std::nullopt;
    // Percentages are divided by 100 before clamping: "50%" gives 0.5, "150%" and "1.5" give 1,
    // and "-2" gives 0.
    return std::clamp(Percent ? *V / 100 : *V, 0.0f, 1.0f);
}

// Clamps first, then rounds halves away from zero: 127.5 becomes 128, -3 becomes 0 and 300 becomes
// 255.
uint8_t ToByte(float V) { return static_cast<uint8_t>(std::lround(std::clamp(V, 0.0f, 255.0f))); }

}  // namespace svg_detail

using namespace svg_detail;

namespace {

// Positions are reported 1-based, so a failure at scanner position 0 reads as character 1.
[[noreturn]] void BadPathData(size_t Pos) { Fail("bad path data at character " + std::to_string(Pos + 1)); }
[[noreturn]] void BadTransform(size_t Pos) { Fail("bad transform at character " + std::to_string(Pos + 1)); }

// ParseSvgColor searches these linearly and without case. Each Rgb packs red, green and blue as
// 0xRRGGBB with no alpha.
struct TNamedColor {
    std::string_view Name;
    uint32_t Rgb;
};

constexpr TNamedColor NamedColors[] = {
    {"aliceblue", 0xF0F8FF},
    {"antiquewhite", 0xFAEBD7},
    {"aqua", 0x00FFFF},
    {"aquamarine", 0x7FFFD4},
    {"azure", 0xF0FFFF},
    {"beige", 0xF5F5DC},
    {"bisque", 0xFFE4C4},
    {"black", 0x000000},
    {"blanchedalmond", 0xFFEBCD},
    {"blue", 0x0000FF},
    {"blueviolet", 0x8A2BE2},
    {"brown", 0xA52A2A},
    {"burlywood", 0xDEB887},
    {"cadetblue", 0x5F9EA0},
    {"chartreuse", 0x7FFF00},
    {"chocolate", 0xD2691E},
    {"coral", 0xFF7F50},
    {"cornflowerblue", 0x6495ED},
    {"cornsilk", 0xFFF8DC},
    {"crimson", 0xDC143C},
    {"cyan", 0x00FFFF},
    {"darkblue", 0x00008B},
    {"darkcyan", 0x008B8B},
    {"darkgoldenrod", 0xB8860B},
    {"darkgray", 0xA9A9A9},
    {"darkgreen", 0x006400},
    {"darkgrey", 0xA9A9A9},
    {"darkkhaki", 0xBDB76B},
    {"darkmagenta", 0x8B008B},
    {"darkolivegreen", 0x556B2F},
    {"darkorange", 0xFF8C00},
    {"darkorchid", 0x9932CC},
    {"darkred", 0x8B0000},
    {"darksalmon", 0xE9967A},
    {"darkseagreen", 0x8FBC8F},
    {"darkslateblue", 0x483D8B},
    {"darkslategray", 0x2F4F4F},
    {"darkslategrey", 0x2F4F4F},
    {"darkturquoise", 0x00CED1},
    {"darkviolet", 0x9400D3},
    {"deeppink", 0xFF1493},
    {"deepskyblue", 0x00BFFF},
    {"dimgray", 0x696969},
    {"dimgrey", 0x696969},
    {"dodgerblue", 0x1E90FF},
    {"firebrick", 0xB22222},
    {"floralwhite", 0xFFFAF0},
    {"forestgreen", 0x228B22},
    {"fuchsia", 0xFF00FF},
    {"gainsboro", 0xDCDCDC},
    {"ghostwhite", 0xF8F8FF},
    {"gold", 0xFFD700},
    {"goldenrod", 0xDAA520},
    {"gray", 0x808080},
    {"grey", 0x808080},
    {"green", 0x008000},
    {"greenyellow", 0xADFF2F},
    {"honeydew", 0xF0FFF0},
    {"hotpink", 0xFF69B4},
    {"indianred", 0xCD5C5C},
    {"indigo", 0x4B0082},
    {"ivory", 0xFFFFF0},
    {"khaki", 0xF0E68C},
    {"lavender", 0xE6E6FA},
    {"lavenderblush", 0xFFF0F5},
    {"lawngreen", 0x7CFC00},
    {"lemonchiffon", 0xFFFACD},
    {"lightblue", 0xADD8E6},
    {"lightcoral", 0xF08080},
    {"lightcyan", 0xE0FFFF},
    {"lightgoldenrodyellow", 0xFAFAD2},
    {"lightgray", 0xD3D3D3},
    {"lightgreen", 0x90EE90},
    {"lightgrey", 0xD3D3D3},
    {"lightpink", 0xFFB6C1},
    {"lightsalmon", 0xFFA07A},
    {"lightseagreen", 0x20B2AA},
    {"lightskyblue", 0x87CEFA},
    {"lightslategray", 0x778899},
    {"lightslategrey", 0x778899},
    {"lightsteelblue", 0xB0C4DE},
    {"lightyellow", 0xFFFFE0},
    {"lime", 0x00FF00},
    {"limegreen", 0x32CD32},
    {"linen", 0xFAF0E6},
    {"magenta", 0xFF00FF},
    {"maroon", 0x800000},
    {"mediumaquamarine", 0x66CDAA},
    {"mediumblue", 0x0000CD},
    {"mediumorchid", 0xBA55D3},
    {"mediumpurple", 0x9370DB},
    {"mediumseagreen", 0x3CB371},
    {"mediumslateblue", 0x7B68EE},
    {"mediumspringgreen", 0x00FA9A},
    {"mediumturquoise", 0x48D1CC},
    {"mediumvioletred", 0xC71585},
    {"midnightblue", 0x191970},
    {"mintcream", 0xF5FFFA},
    {"mistyrose", 0xFFE4E1},
    {"moccasin", 0xFFE4B5},
    {"navajowhite", 0xFFDEAD},
    {"navy", 0x000080},
    {"oldlace", 0xFDF5E6},
    {"olive", 0x808000},
    {"olivedrab", 0x6B8E23},
    {"orange", 0xFFA500},
    {"orangered", 0xFF4500},
    {"orchid", 0xDA70D6},
    {"palegoldenrod", 0xEEE8AA},
    {"palegreen", 0x98FB98},
    {"paleturquoise", 0xAFEEEE},
    {"palevioletred", 0xDB7093},
    {"papayawhip", 0xFFEFD5},
    {"peachpuff", 0xFFDAB9},
    {"peru", 0xCD853F},
    {"pink", 0xFFC0CB},
    {"plum", 0xDDA0DD},
    {"powderblue", 0xB0E0E6},
    {"purple", 0x800080},
    {"rebeccapurple", 0x663399},
    {"red", 0xFF0000},
    {"rosybrown", 0xBC8F8F},
    {"royalblue", 0x4169E1},
    {"saddlebrown", 0x8B4513},
    {"salmon", 0xFA8072},
    {"sandybrown", 0xF4A460},
    {"seagreen", 0x2E8B57},
    {"seashell", 0xFFF5EE},
    {"sienna", 0xA0522D},
    {"silver", 0xC0C0C0},
    {"skyblue", 0x87CEEB},
    {"slateblue", 0x6A5ACD},
    {"slategray", 0x708090},
    {"slategrey", 0x708090},
    {"snow", 0xFFFAFA},
    {"springgreen", 0x00FF7F},
    {"steelblue", 0x4682B4},
    {"tan", 0xD2B48C},
    {"teal", 0x008080},
    {"thistle", 0xD8BFD8},
    {"tomato", 0xFF6347},
    {"turquoise", 0x40E0D0},
    {"violet", 0xEE82EE},
    {"wheat", 0xF5DEB3},
    {"white", 0xFFFFFF},
    {"whitesmoke", 0xF5F5F5},
    {"yellow", 0xFFFF00},
    {"yellowgreen", 0x9ACD32},
};

// Gives the value of one hexadecimal digit in either case, or -1 for any other character, which
// ParseSvgColor treats as a rejection.
int HexDigit(char C) {
    if (IsDigit(C)) return C - '0';
    C = Lower(C);
    return C >= 'a' && C <= 'f' ? C - 'a' + 10 : -1;
}

// rgb(...) and rgba(...): three channels as numbers or percentages and an optional alpha, separated by
// commas or (the newer form) white space and a slash.
bool ParseRgbFunction(std::string_view Inner, TColorA& Color) {
    TScanner S(Inner);
    // Holds at most four values; a fifth value makes the parse fail before anything is written.
    float Values[4];
    int Count = 0;
    S.SkipSpace();
    while (!S.AtEnd()) {
        if (Count == 4) return false;
        const std::optional<float> V = S.Number();
        if (!V) return false;
        Values[Count] = *V;
        // Percent channels map 100% to 255, so 50% becomes 127.5 and ToByte then gives 128. A
        // percent alpha maps 100% to 1.
        if (S.Peek() == '%') {
            S.Skip();
            Values[Count] = Count < 3 ? *V * 255 / 100 : *V / 100;
        }
        ++Count;
        S.SkipSpace();
        // Each value may be followed by one comma or slash, and another value must come after it.
        // The separators are not checked against each other: "1,2/3" and "1 2 3" are both
        // accepted, while "1,2,3," fails.
        if (S.Peek() == ',' || S.Peek() == '/') {
            S.Skip();
            S.SkipSpace();
            if (S.AtEnd()) return false;
        }
    }
    // Fewer than three values fail. An alpha given as a plain number is a 0..1 fraction scaled to
    // 255, so 0.5 gives 128. Without an alpha the colour is opaque.
    if (Count < 3) return false;
    Color = {ToByte(Values[0]), ToByte(Values[1]), ToByte(Values[2]),
             Count == 4 ? ToByte(Values[3] * 255) : uint8_t(255)};
    return true;
}

}  // namespace

// After trimming, tries in order: hex, the rgb()/rgba() functions, transparent, then the named
// colours. Color is written only on success, so on false it is left as it was.
bool ParseSvgColor(std::string_view Text, TColorA& Color) {
    Text = Trim(Text);
    if (Text.empty()) return false;
    if (Text[0] == '#') {
        const std::string_view Hex = Text.substr(1);
        int Digits[8];
        // Accepts 3, 4, 6 or 8 digits. Four and eight digits carry alpha in the last place;
        // otherwise alpha stays 255.
        if (Hex.size() != 3 && Hex.size() != 4 && Hex.size() != 6 && Hex.size() != 8) return false;
        for (size_t I = 0; I < Hex.size(); ++I)
            if ((Digits[I] = HexDigit(Hex[I])) < 0) return false;
        uint8_t Channels[4] = {0, 0, 0, 255};
        const bool Short = Hex.size() <= 4;
        const size_t Count = Short ? Hex.size() : Hex.size() / 2;
        for (size_t I = 0; I < Count; ++I)
            Channels[I] = static_cast<uint8_t>(Short ? Digits[I] * 17 : Digits[2 * I] * 16 + Digits[2 * I + 1]);
        Color = {Channels[0], Channels[1], Channels[2], Channels[3]};
        return true;
    }
    // The function name matches without case, and the text must end in ')'; only the text between
    // the parentheses is handed on. An overflowing number throws from the scanner and becomes a
    // plain false here.
    for (const std::string_view Function : {"rgb(", "rgba("}) {
        if (StartsNoCase(Text, Function) && Text.back() == ')') {
            try {
                return ParseRgbFunction(Text.substr(Function.size(), Text.size() - Function.size() - 1), Color);
            } catch (const ESvgError&) {
                return false;
            }
        }
    }
    // Checked before the table; it gives fully transparent black.
    if (EqualsNoCase(Text, "transparent")) {
        Color = {0, 0, 0, 0};
        return true;
    }
    for (const TNamedColor& N : NamedColors) {
        if (EqualsNoCase(Text, N.Name)) {
            // Splits the packed value into its three bytes and makes every named colour opaque.
            Color = {uint8_t(N.Rgb >> 16), uint8_t(N.Rgb >> 8 & 255), uint8_t(N.Rgb & 255), 255};
            return true;
        }
    }
    return false;
}

// Builds the path one command at a time and throws at the first error, so a partly valid string
// yields no path. Current is the pen position and Start is the first point of the open sub-path,
// which Z returns to.
TPath ParseSvgPathData(std::string_view Data) {
    TScanner S(Data);
    TPath Path;
    // Each argument is read, then white space with at most one comma is skipped, so "10,20 30" and
    // "10 20,30" read alike. A missing number fails at the scanner's position.
    const auto Number = [&] {
        const std::optional<float> V = S.Number();
        if (!V) BadPathData(S.Pos());
        S.SkipCommaSpace();
        return *V;
    };
    // Arc flags are single characters 0 or 1 and may run into what follows, so the argument text
    // "011 2" reads as flags 0 and 1, followed by the point 1, 2.
    const auto Flag = [&] {
        const std::optional<bool> V = S.Flag();
        if (!V) BadPathData(S.Pos());
        S.SkipCommaSpace();
        return *V;
    };
    TPointF Current, Start, Control;  // Control: the last curve's last control point, for S and T
    // Records the kind of the previous segment, so S and T reflect a control point only after a
    // curve of their own kind; after anything else they use the current point.
    enum class TLast : unsigned char { Other, Cubic, Quad } Last = TLast::Other;
    // Relative coordinates are added to Current as it stands when they are read. Within one C, S,
    // Q or T every point is therefore relative to the segment's start, because Current changes
    // only after all points are read.
    const auto Point = [&](bool Relative) {
        const float X = Number();
        const float Y = Number();
        return Relative ? TPointF{Current.X + X, Current.Y + Y} : TPointF{X, Y};
    };
    // Mirrors the last control point through the pen: with Current at (10, 10) and Control at (5,
    // 0) it gives (15, 20).
    const auto Reflected = [&](TLast Kind) {
        return Last == Kind ? TPointF{2 * Current.X - Control.X, 2 * Current.Y - Control.Y} : Current;
    };

    char Command = 0;
    bool AfterClose = false;
    S.SkipSpace();
    while (!S.AtEnd()) {
        const size_t CommandPos = S.Pos();
        // A letter sets the command, and a number with no letter repeats the previous one.
        // Repeating is refused before any command and after Z, since Z takes no arguments.
        if (IsAlpha(S.Peek())) {
            Command = S.Peek();
            S.Skip();
            S.SkipSpace();
        } else if (Command == 0 || Command == 'Z' || Command == 'z') {
            BadPathData(S.Pos());
        }  // else the previous command repeats with new arguments
        // Clearing bit 0x20 uppercases an ASCII letter; the lowercase commands are the relative
        // ones.
        const char Upper = static_cast<char>(Command & ~0x20);
        const bool Relative = Command >= 'a';
        // The path must begin with a move, and the error points at the letter of the offending
        // command.
        if (Path.IsEmpty() && Upper != 'M') BadPathData(CommandPos);
        // A sub-path that goes on after Z starts where the closed one started; say so explicitly, so
        // no canvas has to guess where a figure after a close begins.
        if (AfterClose && Upper != 'M' && Upper != 'Z') Path.MoveTo(Current);
        AfterClose = false;
        switch (Upper) {
            case 'M':
                Current = Start = Point(Relative);
                Path.MoveTo(Current);
                // Further coordinate pairs after a move are implicit lines of the same relativity:
                // "M0 0 10 0" draws a line to (10, 0).
                Command = Relative ? 'l' : 'L';  // further pairs are lines
                Last = TLast::Other;
                break;
            case 'Z':
                Path.Close();
                // The pen returns to the sub-path's start, so a relative command after Z counts
                // from there.
                Current = Start;
                AfterClose = true;
                Last = TLast::Other;
                break;
            case 'L':
                Current = Point(Relative);
                Path.LineTo(Current);
                Last = TLast::Other;
                break;
            case 'H':
            case 'V': {
                // Axis aliases the one pen coordinate that H or V changes; the other coordinate is
                // kept.
                float& Axis = Upper == 'H' ? Current.X : Current.Y;
                const float V = Number();
                Axis = Relative ? Axis + V : V;
                Path.LineTo(Current);
                Last = TLast::Other;
                break;
            }
            case 'C':
            case 'S': {
                const TPointF C1 = Upper == 'C' ? Point(Relative) : Reflected(TLast::Cubic);
                const TPointF C2 = Point(Relative);
                const TPointF End = Point(Relative);
                Path.CubicTo(C1, C2, End);
                // Only the second control point is kept, because a following S mirrors it.
                Control = C2;
                Current = End;
                Last = TLast::Cubic;
                break;
            }
            case 'Q':
            case 'T': {
                const TPointF C = Upper == 'Q' ? Point(Relative) : Reflected(TLast::Quad);
                const TPointF End = Point(Relative);
                Path.QuadTo(C, End);
                Control = C;
                Current = End;
                Last = TLast::Quad;
                break;
            }
            case 'A': {
                const float Rx = Number();
                const float Ry = Number();
                const float Rotation = Number();
                const bool Large = Flag();
                const bool Sweep = Flag();
                const TPointF End = Point(Relative);
                // Radii, rotation and flags are passed to ArcTo as read, without any checks here.
                Path.ArcTo(Rx, Ry, Rotation, Large, Sweep, End);
                Current = End;
                Last = TLast::Other;
                break;
            }
            default:
                // Any other letter fails at its own position.
                BadPathData(CommandPos);
        }
        S.SkipSpace();
    }
    return Path;
}

// Reads a list of name(arguments) items, separated by white space or one comma. Their matrices are
// multiplied left to right as written (M = M * T). An empty or all-space text gives a default
// TMatrix. Names are case-sensitive.
TMatrix ParseSvgTransform(std::string_view Text) {
    TScanner S(Text);
    TMatrix M;
    S.SkipSpace();
    while (!S.AtEnd()) {
        const size_t NameStart = S.Pos();
        while (IsAlpha(S.Peek())) S.Skip();
        const std::string_view Name = Text.substr(NameStart, S.Pos() - NameStart);
        S.SkipSpace();
        // The name must be followed by '(' after optional space; otherwise the error points at
        // whatever stands there.
        if (Name.empty() || S.Peek() != '(') BadTransform(S.Pos());
        S.Skip();
        S.SkipSpace();
        float A[6];
        int N = 0;
        // At most six arguments, each followed by an optional comma; a seventh or a non-number
        // fails. If the text runs out before ')', Peek gives '\0', which is no number, so that
        // fails too.
        while (S.Peek() != ')') {
            std::optional<float> V;
            if (N == 6 || !(V = S.Number())) BadTransform(S.Pos());
            A[N++] = *V;
            S.SkipCommaSpace();
        }
        S.Skip();
        TMatrix T;
        // The argument count must match exactly: rotate takes one or three, matrix takes six. Any
        // other name or count fails at the name.
        if (Name == "matrix" && N == 6)
            T = {A[0], A[1], A[2], A[3], A[4], A[5]};
        else if (Name == "translate" && (N == 1 || N == 2))
            T = TMatrix::Translate(A[0], N == 2 ? A[1] : 0);
        else if (Name == "scale" && (N == 1 || N == 2))
            T = TMatrix::Scale(A[0], N == 2 ? A[1] : A[0]);
        else if (Name == "rotate" && N == 1)
            T = TMatrix::Rotate(A[0]);
        else if (Name == "rotate" && N == 3)
            T = TMatrix::Translate(A[1], A[2]) * TMatrix::Rotate(A[0]) * TMatrix::Translate(-A[1], -A[2]);
        else if (Name == "skewX" && N == 1)
            T = TMatrix::SkewX(A[0]);
        else if (Name == "skewY" && N == 1)
            T = TMatrix::SkewY(A[0]);
        else
            BadTransform(NameStart);
        M = M * T;
        S.SkipCommaSpace();
    }
    return M;
}

}  // namespace kovalix::ui
