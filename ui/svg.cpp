#include "ui/svg.h"

#include <algorithm>
#include <cfloat>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <map>
#include <optional>
#include <set>
#include <utility>

#include "base/utf.h"

namespace kovalix::ui {

namespace {

// Bounds that the public limits do not cover: an element with thousands of attributes makes the
// duplicate check quadratic, entity declarations could otherwise multiply the document's size, and
// long gradient href chains walked once per gradient would make resolving them quadratic.
constexpr int MaxAttributes = 256;
constexpr int MaxHrefChain = 32;
// Gradients that share stops through href each get their own copy: a budget keeps a few stops times
// many gradients from multiplying memory.
constexpr size_t MaxGradientStops = 65536;
constexpr size_t MaxEntities = 1000;
constexpr size_t MaxExpandedBytes = TSvgImage::MaxInputBytes;
// Lengths in em and ex are taken against the default font size: the artwork has no text.
constexpr float FontSizePx = 16;

[[noreturn]] void Fail(std::string Message) { throw ESvgError(std::move(Message)); }

bool IsXmlSpace(char C) { return C == ' ' || C == '\t' || C == '\n' || C == '\r'; }
bool IsSpace(char C) { return IsXmlSpace(C) || C == '\f'; }
bool IsDigit(char C) { return C >= '0' && C <= '9'; }
bool IsAlpha(char C) { return (C >= 'a' && C <= 'z') || (C >= 'A' && C <= 'Z'); }
char Lower(char C) { return C >= 'A' && C <= 'Z' ? static_cast<char>(C - 'A' + 'a') : C; }

bool EqualsNoCase(std::string_view A, std::string_view B) {
    if (A.size() != B.size()) return false;
    for (size_t I = 0; I < A.size(); ++I)
        if (Lower(A[I]) != Lower(B[I])) return false;
    return true;
}

bool StartsNoCase(std::string_view S, std::string_view Prefix) {
    return S.size() >= Prefix.size() && EqualsNoCase(S.substr(0, Prefix.size()), Prefix);
}

std::string_view Trim(std::string_view S) {
    while (!S.empty() && IsSpace(S.front())) S.remove_prefix(1);
    while (!S.empty() && IsSpace(S.back())) S.remove_suffix(1);
    return S;
}

// For error messages: attribute values can be long and hold anything.
std::string Quote(std::string_view S) {
    std::string Out = "\"";
    for (const char C : S.substr(0, 40)) Out += static_cast<unsigned char>(C) < 0x20 ? ' ' : C;
    return Out + (S.size() > 40 ? "...\"" : "\"");
}

bool IsFinite(TPointF P) { return std::isfinite(P.X) && std::isfinite(P.Y); }
bool IsFinite(const TMatrix& M) {
    return std::isfinite(M.A) && std::isfinite(M.B) && std::isfinite(M.C) && std::isfinite(M.D) && std::isfinite(M.E) &&
           std::isfinite(M.F);
}

// ---------------------------------------------------------------------------------------------
// XML

struct TXmlElement {
    std::string Name;
    std::vector<std::pair<std::string, std::string>> Attributes;
    std::vector<int> Children;  // indices into the element list
    int Parent = -1;
    int Line = 0;

    const std::string* Attribute(std::string_view Key) const {
        for (const auto& [K, V] : Attributes)
            if (K == Key) return &V;
        return nullptr;
    }
};

// Reads elements and attributes into a flat list whose first entry is the root. Text, comments,
// processing instructions, CDATA and the DOCTYPE are skipped; internal entities declared in the
// DOCTYPE (drawing programs declare namespace names that way) are expanded once, never recursively.
// Iterative, so nesting costs no stack.
class TXmlReader {
public:
    explicit TXmlReader(std::string_view Text) : FText(Text) {}
    std::vector<TXmlElement> Read();

private:
    [[noreturn]] void FailAt(std::string_view What, size_t Pos) {
        Fail(std::string(What) + " at line " + std::to_string(LineAt(Pos)));
    }
    [[noreturn]] void FailHere(std::string_view What) { FailAt(What, FPos); }
    int LineAt(size_t Pos);
    bool AtEnd() const { return FPos >= FText.size(); }
    char Peek() {
        if (AtEnd()) FailHere("unexpected end of file");
        return FText[FPos];
    }
    bool Next(std::string_view S) {
        if (!FText.substr(FPos).starts_with(S)) return false;
        FPos += S.size();
        return true;
    }
    bool SkipSpace() {
        const size_t Start = FPos;
        while (!AtEnd() && IsXmlSpace(FText[FPos])) ++FPos;
        return FPos > Start;
    }
    void SkipPast(std::string_view Terminator) {
        const size_t End = FText.find(Terminator, FPos);
        if (End == std::string_view::npos) FailAt("unexpected end of file", FText.size());
        FPos = End + Terminator.size();
    }
    void SkipQuoted() {
        const char Q = FText[FPos++];
        while (Peek() != Q) ++FPos;
        ++FPos;
    }
    void SkipDeclaration() {
        for (char C; (C = Peek()) != '>';) {
            if (C == '"' || C == '\'')
                SkipQuoted();
            else
                ++FPos;
        }
        ++FPos;
    }
    void SkipDoctype();
    void ReadInternalSubset();
    void ReadEntityDeclaration();
    std::string ReadName();
    std::string ReadAttributeValue();
    void ReadReference(std::string& Out, bool AllowDeclared);
    void ReadStartTag(std::vector<TXmlElement>& Elements, std::vector<int>& Open, bool& RootClosed);
    void ReadEndTag(std::vector<TXmlElement>& Elements, std::vector<int>& Open, bool& RootClosed);

    std::string_view FText;
    size_t FPos = 0;
    size_t FLinePos = 0;  // LineAt counts on from here
    int FLine = 1;
    std::map<std::string, std::string, std::less<>> FEntities;
    size_t FExpandedBytes = 0;
};

int TXmlReader::LineAt(size_t Pos) {
    Pos = std::min(Pos, FText.size());
    if (Pos < FLinePos) {
        FLinePos = 0;
        FLine = 1;
    }
    FLine += static_cast<int>(std::count(FText.begin() + FLinePos, FText.begin() + Pos, '\n'));
    FLinePos = Pos;
    return FLine;
}

std::vector<TXmlElement> TXmlReader::Read() {
    if (FText.size() > TSvgImage::MaxInputBytes) Fail("the document is larger than 4 MiB");
    if (FText.starts_with("\xFF\xFE") || FText.starts_with("\xFE\xFF")) Fail("the document is UTF-16, not UTF-8");
    Next("\xEF\xBB\xBF");
    std::vector<TXmlElement> Elements;
    std::vector<int> Open;
    bool RootClosed = false;
    bool SawDoctype = false;
    while (!AtEnd()) {
        if (FText[FPos] != '<') {
            const size_t End = std::min(FText.find('<', FPos), FText.size());
            if (Open.empty()) {
                for (size_t I = FPos; I < End; ++I)
                    if (!IsXmlSpace(FText[I])) FailAt("text outside the root element", I);
            }
            FPos = End;
            continue;
        }
        const size_t TagPos = FPos;
        if (Next("<?")) {
            SkipPast("?>");
        } else if (Next("<!--")) {
            SkipPast("-->");
        } else if (Next("<![CDATA[")) {
            if (Open.empty()) FailAt("CDATA outside the root element", TagPos);
            SkipPast("]]>");
        } else if (Next("<!DOCTYPE")) {
            if (SawDoctype || !Elements.empty()) FailAt("misplaced DOCTYPE", TagPos);
            SawDoctype = true;
            SkipDoctype();
        } else if (Next("</")) {
            ReadEndTag(Elements, Open, RootClosed);
        } else {
            ReadStartTag(Elements, Open, RootClosed);
        }
    }
    if (!Open.empty()) FailHere("unexpected end of file");
    if (Elements.empty()) FailHere("no root element");
    return Elements;
}

void TXmlReader::ReadStartTag(std::vector<TXmlElement>& Elements, std::vector<int>& Open, bool& RootClosed) {
    const size_t TagPos = FPos++;
    if (RootClosed) FailAt("content after the root element", TagPos);
    if (static_cast<int>(Open.size()) >= TSvgImage::MaxDepth)
        FailAt("elements nested deeper than " + std::to_string(TSvgImage::MaxDepth) + " levels", TagPos);
    if (static_cast<int>(Elements.size()) >= TSvgImage::MaxElements)
        FailAt("more than " + std::to_string(TSvgImage::MaxElements) + " elements", TagPos);
    TXmlElement E;
    E.Line = LineAt(TagPos);
    E.Name = ReadName();
    E.Parent = Open.empty() ? -1 : Open.back();
    bool SelfClosing = false;
    for (;;) {
        const bool Spaced = SkipSpace();
        const char C = Peek();
        if (C == '>') {
            ++FPos;
            break;
        }
        if (C == '/') {
            ++FPos;
            if (Peek() != '>') FailHere("expected '>' after '/'");
            ++FPos;
            SelfClosing = true;
            break;
        }
        if (!Spaced) FailHere("expected whitespace before an attribute");
        const size_t NamePos = FPos;
        std::string Name = ReadName();
        SkipSpace();
        if (Peek() != '=') FailHere("expected '=' after attribute " + Name);
        ++FPos;
        SkipSpace();
        std::string Value = ReadAttributeValue();
        if (E.Attribute(Name)) FailAt("duplicate attribute " + Name, NamePos);
        if (static_cast<int>(E.Attributes.size()) >= MaxAttributes) FailAt("too many attributes", NamePos);
        E.Attributes.emplace_back(std::move(Name), std::move(Value));
    }
    const int Index = static_cast<int>(Elements.size());
    if (E.Parent >= 0) Elements[E.Parent].Children.push_back(Index);
    Elements.push_back(std::move(E));
    if (!SelfClosing)
        Open.push_back(Index);
    else if (Open.empty())
        RootClosed = true;
}

void TXmlReader::ReadEndTag(std::vector<TXmlElement>& Elements, std::vector<int>& Open, bool& RootClosed) {
    const size_t TagPos = FPos - 2;
    const std::string Name = ReadName();
    SkipSpace();
    if (Peek() != '>') FailHere("expected '>'");
    ++FPos;
    if (Open.empty()) FailAt("end tag </" + Name + "> without a start tag", TagPos);
    const std::string& Expected = Elements[Open.back()].Name;
    if (Name != Expected) FailAt("end tag </" + Name + "> does not match <" + Expected + ">", TagPos);
    Open.pop_back();
    if (Open.empty()) RootClosed = true;
}

std::string TXmlReader::ReadName() {
    const auto Starts = [](char C) {
        return IsAlpha(C) || C == '_' || C == ':' || static_cast<unsigned char>(C) >= 0x80;
    };
    const size_t Start = FPos;
    if (!Starts(Peek())) FailHere("expected a name");
    ++FPos;
    while (!AtEnd() && (Starts(FText[FPos]) || IsDigit(FText[FPos]) || FText[FPos] == '-' || FText[FPos] == '.'))
        ++FPos;
    return std::string(FText.substr(Start, FPos - Start));
}

std::string TXmlReader::ReadAttributeValue() {
    const char Quote = Peek();
    if (Quote != '"' && Quote != '\'') FailHere("expected a quoted attribute value");
    ++FPos;
    std::string Value;
    for (;;) {
        const char C = Peek();
        if (C == Quote) {
            ++FPos;
            return Value;
        }
        if (C == '<') FailHere("'<' in an attribute value");
        if (C == '&') {
            ReadReference(Value, true);
        } else if (IsXmlSpace(C)) {
            // Line ends count once ("\r\n" is one), and every white space character becomes a space.
            if (C == '\r' && FPos + 1 < FText.size() && FText[FPos + 1] == '\n') ++FPos;
            Value += ' ';
            ++FPos;
        } else {
            Value += C;
            ++FPos;
        }
    }
}

void TXmlReader::ReadReference(std::string& Out, bool AllowDeclared) {
    const size_t Start = FPos++;
    const size_t Semi = FText.find(';', FPos);
    if (Semi == std::string_view::npos || Semi - FPos > 64) FailAt("bad entity reference", Start);
    const std::string_view Name = FText.substr(FPos, Semi - FPos);
    FPos = Semi + 1;
    if (Name.starts_with('#')) {
        const bool Hex = Name.size() > 1 && Name[1] == 'x';
        const std::string_view Digits = Name.substr(Hex ? 2 : 1);
        if (Digits.empty()) FailAt("bad character reference", Start);
        uint32_t Code = 0;
        for (const char C : Digits) {
            int D;
            if (IsDigit(C))
                D = C - '0';
            else if (Hex && Lower(C) >= 'a' && Lower(C) <= 'f')
                D = Lower(C) - 'a' + 10;
            else
                FailAt("bad character reference", Start);
            Code = Code * (Hex ? 16 : 10) + static_cast<uint32_t>(D);
            if (Code > 0x10FFFF) FailAt("bad character reference", Start);
        }
        const bool Allowed = Code == 0x9 || Code == 0xA || Code == 0xD || (Code >= 0x20 && Code <= 0xD7FF) ||
                             (Code >= 0xE000 && Code <= 0xFFFD) || Code >= 0x10000;
        if (!Allowed) FailAt("bad character reference", Start);
        Out += Utf32ToUtf8(std::u32string(1, static_cast<char32_t>(Code)));
        return;
    }
    static constexpr std::pair<std::string_view, char> Named[] = {
        {"lt", '<'}, {"gt", '>'}, {"amp", '&'}, {"apos", '\''}, {"quot", '"'}};
    for (const auto& [Key, C] : Named) {
        if (Name == Key) {
            Out += C;
            return;
        }
    }
    if (AllowDeclared) {
        if (const auto It = FEntities.find(Name); It != FEntities.end()) {
            FExpandedBytes += It->second.size();
            if (FExpandedBytes > MaxExpandedBytes) FailAt("entity expansion too large", Start);
            Out += It->second;
            return;
        }
    }
    FailAt("unknown entity &" + std::string(Name) + ";", Start);
}

void TXmlReader::SkipDoctype() {
    for (;;) {
        const char C = Peek();
        if (C == '"' || C == '\'') {
            SkipQuoted();
        } else if (C == '[') {
            ++FPos;
            ReadInternalSubset();
        } else {
            ++FPos;
            if (C == '>') return;
        }
    }
}

void TXmlReader::ReadInternalSubset() {
    for (;;) {
        if (SkipSpace()) continue;
        const char C = Peek();
        if (C == ']') {
            ++FPos;
            return;
        }
        if (Next("<!--")) {
            SkipPast("-->");
        } else if (Next("<?")) {
            SkipPast("?>");
        } else if (Next("<!ENTITY")) {
            ReadEntityDeclaration();
        } else if (Next("<!")) {
            SkipDeclaration();
        } else if (C == '%') {  // a parameter entity reference: parameter entities are not expanded
            ++FPos;
            ReadName();
            if (Peek() != ';') FailHere("bad DOCTYPE");
            ++FPos;
        } else {
            FailHere("bad DOCTYPE");
        }
    }
}

void TXmlReader::ReadEntityDeclaration() {
    if (!SkipSpace()) FailHere("bad entity declaration");
    if (Peek() == '%') {
        SkipDeclaration();
        return;
    }
    std::string Name = ReadName();
    SkipSpace();
    const char Quote = Peek();
    if (Quote != '"' && Quote != '\'') {  // an external entity: never loaded, so a reference to it fails
        SkipDeclaration();
        return;
    }
    ++FPos;
    std::string Value;
    for (char C; (C = Peek()) != Quote;) {
        if (C == '&') {
            ReadReference(Value, false);
        } else {
            Value += C;
            ++FPos;
        }
    }
    ++FPos;
    SkipDeclaration();
    if (FEntities.size() < MaxEntities) FEntities.emplace(std::move(Name), std::move(Value));  // the first wins
}

// ---------------------------------------------------------------------------------------------
// Numbers, lengths and the small grammars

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
    const float Result = *V * Scale;
    return std::isfinite(Result) ? std::optional<float>(Result) : std::nullopt;
}

// A number, optionally followed by a percent sign; nothing when the text is anything else.
std::optional<float> ParseNumber(std::string_view Text, bool* Percent = nullptr) {
    TScanner S(Trim(Text));
    std::optional<float> V;
    try {
        V = S.Number();
    } catch (const ESvgError&) {
        return std::nullopt;
    }
    if (Percent) *Percent = S.Rest() == "%";
    if (!V || !(S.AtEnd() || (Percent && *Percent))) return std::nullopt;
    return V;
}

// A number or a percentage, clamped to 0..1 (opacities, stop offsets).
std::optional<float> ParseFraction(std::string_view Text) {
    bool Percent = false;
    const std::optional<float> V = ParseNumber(Text, &Percent);
    if (!V) return std::nullopt;
    return std::clamp(Percent ? *V / 100 : *V, 0.0f, 1.0f);
}

[[noreturn]] void BadPathData(size_t Pos) { Fail("bad path data at character " + std::to_string(Pos + 1)); }
[[noreturn]] void BadTransform(size_t Pos) { Fail("bad transform at character " + std::to_string(Pos + 1)); }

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

int HexDigit(char C) {
    if (IsDigit(C)) return C - '0';
    C = Lower(C);
    return C >= 'a' && C <= 'f' ? C - 'a' + 10 : -1;
}

uint8_t ToByte(float V) { return static_cast<uint8_t>(std::lround(std::clamp(V, 0.0f, 255.0f))); }

// rgb(...) and rgba(...): three channels as numbers or percentages and an optional alpha, separated by
// commas or (the newer form) white space and a slash.
bool ParseRgbFunction(std::string_view Inner, TColorA& Color) {
    TScanner S(Inner);
    float Values[4];
    int Count = 0;
    S.SkipSpace();
    while (!S.AtEnd()) {
        if (Count == 4) return false;
        const std::optional<float> V = S.Number();
        if (!V) return false;
        Values[Count] = *V;
        if (S.Peek() == '%') {
            S.Skip();
            Values[Count] = Count < 3 ? *V * 255 / 100 : *V / 100;
        }
        ++Count;
        S.SkipSpace();
        if (S.Peek() == ',' || S.Peek() == '/') {
            S.Skip();
            S.SkipSpace();
            if (S.AtEnd()) return false;
        }
    }
    if (Count < 3) return false;
    Color = {ToByte(Values[0]), ToByte(Values[1]), ToByte(Values[2]),
             Count == 4 ? ToByte(Values[3] * 255) : uint8_t(255)};
    return true;
}

}  // namespace

bool ParseSvgColor(std::string_view Text, TColorA& Color) {
    Text = Trim(Text);
    if (Text.empty()) return false;
    if (Text[0] == '#') {
        const std::string_view Hex = Text.substr(1);
        int Digits[8];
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
    for (const std::string_view Function : {"rgb(", "rgba("}) {
        if (StartsNoCase(Text, Function) && Text.back() == ')') {
            try {
                return ParseRgbFunction(Text.substr(Function.size(), Text.size() - Function.size() - 1), Color);
            } catch (const ESvgError&) {
                return false;
            }
        }
    }
    if (EqualsNoCase(Text, "transparent")) {
        Color = {0, 0, 0, 0};
        return true;
    }
    for (const TNamedColor& N : NamedColors) {
        if (EqualsNoCase(Text, N.Name)) {
            Color = {uint8_t(N.Rgb >> 16), uint8_t(N.Rgb >> 8 & 255), uint8_t(N.Rgb & 255), 255};
            return true;
        }
    }
    return false;
}

TPath ParseSvgPathData(std::string_view Data) {
    TScanner S(Data);
    TPath Path;
    const auto Number = [&] {
        const std::optional<float> V = S.Number();
        if (!V) BadPathData(S.Pos());
        S.SkipCommaSpace();
        return *V;
    };
    const auto Flag = [&] {
        const std::optional<bool> V = S.Flag();
        if (!V) BadPathData(S.Pos());
        S.SkipCommaSpace();
        return *V;
    };
    TPointF Current, Start, Control;  // Control: the last curve's last control point, for S and T
    enum class TLast : unsigned char { Other, Cubic, Quad } Last = TLast::Other;
    const auto Point = [&](bool Relative) {
        const float X = Number();
        const float Y = Number();
        return Relative ? TPointF{Current.X + X, Current.Y + Y} : TPointF{X, Y};
    };
    const auto Reflected = [&](TLast Kind) {
        return Last == Kind ? TPointF{2 * Current.X - Control.X, 2 * Current.Y - Control.Y} : Current;
    };

    char Command = 0;
    bool AfterClose = false;
    S.SkipSpace();
    while (!S.AtEnd()) {
        const size_t CommandPos = S.Pos();
        if (IsAlpha(S.Peek())) {
            Command = S.Peek();
            S.Skip();
            S.SkipSpace();
        } else if (Command == 0 || Command == 'Z' || Command == 'z') {
            BadPathData(S.Pos());
        }  // else the previous command repeats with new arguments
        const char Upper = static_cast<char>(Command & ~0x20);
        const bool Relative = Command >= 'a';
        if (Path.IsEmpty() && Upper != 'M') BadPathData(CommandPos);
        // A sub-path that goes on after Z starts where the closed one started; say so explicitly, so
        // no canvas has to guess where a figure after a close begins.
        if (AfterClose && Upper != 'M' && Upper != 'Z') Path.MoveTo(Current);
        AfterClose = false;
        switch (Upper) {
            case 'M':
                Current = Start = Point(Relative);
                Path.MoveTo(Current);
                Command = Relative ? 'l' : 'L';  // further pairs are lines
                Last = TLast::Other;
                break;
            case 'Z':
                Path.Close();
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
                Path.ArcTo(Rx, Ry, Rotation, Large, Sweep, End);
                Current = End;
                Last = TLast::Other;
                break;
            }
            default:
                BadPathData(CommandPos);
        }
        S.SkipSpace();
    }
    return Path;
}

TMatrix ParseSvgTransform(std::string_view Text) {
    TScanner S(Text);
    TMatrix M;
    S.SkipSpace();
    while (!S.AtEnd()) {
        const size_t NameStart = S.Pos();
        while (IsAlpha(S.Peek())) S.Skip();
        const std::string_view Name = Text.substr(NameStart, S.Pos() - NameStart);
        S.SkipSpace();
        if (Name.empty() || S.Peek() != '(') BadTransform(S.Pos());
        S.Skip();
        S.SkipSpace();
        float A[6];
        int N = 0;
        while (S.Peek() != ')') {
            std::optional<float> V;
            if (N == 6 || !(V = S.Number())) BadTransform(S.Pos());
            A[N++] = *V;
            S.SkipCommaSpace();
        }
        S.Skip();
        TMatrix T;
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

namespace {

// ---------------------------------------------------------------------------------------------
// Paint and style properties

struct TPaintSpec {
    enum class TKind : unsigned char { None, Color, CurrentColor, Url };
    TKind Kind = TKind::None;
    TColorA Color;
    std::string Url;               // the id, without '#'; empty for a reference we cannot follow
    TKind Fallback = TKind::None;  // used when Url names nothing we can paint with
    TColorA FallbackColor;

    static TPaintSpec Solid(TColorA C) {
        TPaintSpec P;
        P.Kind = TKind::Color;
        P.Color = C;
        return P;
    }
};

// none, currentColor or a colour; false for anything else.
bool ParseSimplePaint(std::string_view Text, TPaintSpec::TKind& Kind, TColorA& Color) {
    if (EqualsNoCase(Text, "none"))
        Kind = TPaintSpec::TKind::None;
    else if (EqualsNoCase(Text, "currentColor"))
        Kind = TPaintSpec::TKind::CurrentColor;
    else if (ParseSvgColor(Text, Color))
        Kind = TPaintSpec::TKind::Color;
    else
        return false;
    return true;
}

std::optional<TPaintSpec> ParsePaint(std::string_view Text) {
    Text = Trim(Text);
    TPaintSpec P;
    if (StartsNoCase(Text, "url(")) {
        const size_t Close = Text.find(')');
        if (Close == std::string_view::npos) return std::nullopt;
        std::string_view Ref = Trim(Text.substr(4, Close - 4));
        if (Ref.size() >= 2 && (Ref[0] == '"' || Ref[0] == '\'') && Ref.back() == Ref[0])
            Ref = Ref.substr(1, Ref.size() - 2);
        P.Kind = TPaintSpec::TKind::Url;
        if (Ref.starts_with('#')) P.Url = std::string(Ref.substr(1));
        const std::string_view Fallback = Trim(Text.substr(Close + 1));
        if (!Fallback.empty() && !ParseSimplePaint(Fallback, P.Fallback, P.FallbackColor)) return std::nullopt;
        return P;
    }
    if (!ParseSimplePaint(Text, P.Kind, P.Color)) return std::nullopt;
    return P;
}

// Property values as an element declares them; unset ones come from the parent or the default.
// Values that do not parse are dropped, as style sheets do, so a property this renderer does not
// know never stops a picture from showing.
struct TDeclared {
    std::optional<TPaintSpec> Fill, Stroke;
    std::optional<float> StrokeWidth, FillOpacity, StrokeOpacity, MiterLimit;
    std::optional<TFillRule> FillRule;
    std::optional<TLineJoin> Join;
    std::optional<TLineCap> Cap;
    std::optional<bool> Visible;
    std::optional<TColorA> Color;
    // Not inherited.
    float Opacity = 1;
    bool DisplayNone = false;
    std::optional<TPaintSpec> StopColor;
    float StopOpacity = 1;
};

template <typename T>
void Set(std::optional<T>& Field, std::string_view Value, std::optional<T> Parsed) {
    if (Value == "inherit")
        Field.reset();
    else if (Parsed)
        Field = Parsed;
}

template <typename T>
std::optional<T> Keyword(std::string_view Value, std::initializer_list<std::pair<std::string_view, T>> Choices) {
    for (const auto& [Name, Result] : Choices)
        if (EqualsNoCase(Value, Name)) return Result;
    return std::nullopt;
}

void SetProperty(TDeclared& D, std::string_view Name, std::string_view Value, TViewport Viewport) {
    Value = Trim(Value);
    if (Name == "fill") {
        Set(D.Fill, Value, ParsePaint(Value));
    } else if (Name == "stroke") {
        Set(D.Stroke, Value, ParsePaint(Value));
    } else if (Name == "stroke-width") {
        std::optional<float> W = ParseLength(Value, TAxis::Other, Viewport);
        if (W && *W < 0) W.reset();
        Set(D.StrokeWidth, Value, W);
    } else if (Name == "fill-opacity") {
        Set(D.FillOpacity, Value, ParseFraction(Value));
    } else if (Name == "stroke-opacity") {
        Set(D.StrokeOpacity, Value, ParseFraction(Value));
    } else if (Name == "stroke-miterlimit") {
        std::optional<float> L = ParseNumber(Value);
        if (L && *L < 1) L.reset();
        Set(D.MiterLimit, Value, L);
    } else if (Name == "fill-rule") {
        Set(D.FillRule, Value,
            Keyword<TFillRule>(Value, {{"nonzero", TFillRule::NonZero}, {"evenodd", TFillRule::EvenOdd}}));
    } else if (Name == "stroke-linejoin") {
        Set(D.Join, Value,
            Keyword<TLineJoin>(Value, {{"miter", TLineJoin::Miter},
                                       {"miter-clip", TLineJoin::Miter},
                                       {"arcs", TLineJoin::Miter},
                                       {"round", TLineJoin::Round},
                                       {"bevel", TLineJoin::Bevel}}));
    } else if (Name == "stroke-linecap") {
        Set(D.Cap, Value,
            Keyword<TLineCap>(Value,
                              {{"butt", TLineCap::Flat}, {"round", TLineCap::Round}, {"square", TLineCap::Square}}));
    } else if (Name == "visibility") {
        Set(D.Visible, Value, Keyword<bool>(Value, {{"visible", true}, {"hidden", false}, {"collapse", false}}));
    } else if (Name == "display") {
        D.DisplayNone = EqualsNoCase(Value, "none");
    } else if (Name == "color") {
        TColorA C;
        if (EqualsNoCase(Value, "currentColor"))
            D.Color.reset();
        else if (ParseSvgColor(Value, C))
            D.Color = C;
    } else if (Name == "opacity") {
        if (const auto V = ParseFraction(Value)) D.Opacity = *V;
    } else if (Name == "stop-color") {
        std::optional<TPaintSpec> P = ParsePaint(Value);
        if (P && (P->Kind == TPaintSpec::TKind::Color || P->Kind == TPaintSpec::TKind::CurrentColor)) D.StopColor = P;
    } else if (Name == "stop-opacity") {
        if (const auto V = ParseFraction(Value)) D.StopOpacity = *V;
    }
}

// Calls Set(Name, Value) for each declaration of a style attribute, names in lower case.
template <typename F>
void ForEachDeclaration(std::string_view Style, F&& Set) {
    while (!Style.empty()) {
        const size_t Semi = Style.find(';');
        const std::string_view Declaration = Style.substr(0, Semi);
        Style = Semi == std::string_view::npos ? std::string_view() : Style.substr(Semi + 1);
        const size_t Colon = Declaration.find(':');
        if (Colon == std::string_view::npos) continue;
        std::string Name(Trim(Declaration.substr(0, Colon)));
        for (char& C : Name) C = Lower(C);
        std::string_view Value = Trim(Declaration.substr(Colon + 1));
        if (const size_t Bang = Value.rfind('!');
            Bang != std::string_view::npos && EqualsNoCase(Trim(Value.substr(Bang + 1)), "important"))
            Value = Trim(Value.substr(0, Bang));
        Set(Name, Value);
    }
}

// Tight bounds: curve extrema, not control points, since gradients in objectBoundingBox units
// stretch over exactly the shape.
TRectF TightBounds(const TPath& Path) {
    bool Any = false;
    TRectF R;
    const auto Add = [&](TPointF P) {
        if (!Any)
            R = {P.X, P.Y, P.X, P.Y};
        else
            R = {std::min(R.Left, P.X), std::min(R.Top, P.Y), std::max(R.Right, P.X), std::max(R.Bottom, P.Y)};
        Any = true;
    };
    TPointF Previous, Start;
    for (const TPath::TCommand& C : Path.Commands()) {
        switch (C.Verb) {
            case TPathVerb::Move:
                Start = Previous = C.P[0];
                Add(C.P[0]);
                break;
            case TPathVerb::Line:
                Previous = C.P[0];
                Add(C.P[0]);
                break;
            case TPathVerb::Close:
                Previous = Start;
                break;
            case TPathVerb::Cubic: {
                const TPointF P0 = Previous, P1 = C.P[0], P2 = C.P[1], P3 = C.P[2];
                const auto At = [&](double T) {
                    const double U = 1 - T, A = U * U * U, B = 3 * U * U * T, Cc = 3 * U * T * T, D = T * T * T;
                    return TPointF{static_cast<float>(A * P0.X + B * P1.X + Cc * P2.X + D * P3.X),
                                   static_cast<float>(A * P0.Y + B * P1.Y + Cc * P2.Y + D * P3.Y)};
                };
                for (int Axis = 0; Axis < 2; ++Axis) {
                    const auto V = [&](TPointF P) { return static_cast<double>(Axis == 0 ? P.X : P.Y); };
                    // The derivative over 3: A t^2 + B t + C.
                    const double A = V(P3) - 3 * V(P2) + 3 * V(P1) - V(P0);
                    const double B = 2 * (V(P2) - 2 * V(P1) + V(P0));
                    const double Cc = V(P1) - V(P0);
                    double Roots[2];
                    int N = 0;
                    if (std::fabs(A) < 1e-12) {
                        if (std::fabs(B) > 1e-12) Roots[N++] = -Cc / B;
                    } else if (const double Disc = B * B - 4 * A * Cc; Disc >= 0) {
                        Roots[N++] = (-B + std::sqrt(Disc)) / (2 * A);
                        Roots[N++] = (-B - std::sqrt(Disc)) / (2 * A);
                    }
                    for (int I = 0; I < N; ++I)
                        if (Roots[I] > 0 && Roots[I] < 1) Add(At(Roots[I]));
                }
                Add(P3);
                Previous = P3;
                break;
            }
        }
    }
    return R;
}

bool IsFinite(const TPath& Path) {
    for (const TPath::TCommand& C : Path.Commands())
        for (const TPointF& P : C.P)
            if (!IsFinite(P)) return false;
    return true;
}

}  // namespace

// ---------------------------------------------------------------------------------------------
// From elements to shapes

class TSvgBuilder {
public:
    TSvgBuilder(TSvgImage& Image, const std::vector<TXmlElement>& Elements) : FImage(Image), FElements(Elements) {}

    void Build() {
        for (size_t I = 0; I < FElements.size(); ++I)
            if (const std::string* Id = FElements[I].Attribute("id")) FIds.emplace(*Id, static_cast<int>(I));
        ReadRoot();
        CheckExpansion();
        Walk(0, TComputed(), TMatrix(), 1);
    }

private:
    struct TComputed {
        TPaintSpec Fill = TPaintSpec::Solid({0, 0, 0, 255});
        TPaintSpec Stroke;
        float StrokeWidth = 1, FillOpacity = 1, StrokeOpacity = 1, MiterLimit = 4;
        TFillRule FillRule = TFillRule::NonZero;
        TLineJoin Join = TLineJoin::Miter;
        TLineCap Cap = TLineCap::Flat;
        bool Visible = true;
        std::optional<TColorA> Color;  // unset: the caller's current colour
    };

    [[noreturn]] void FailIn(const TXmlElement& E, const std::string& What) const {
        Fail(What + " (<" + E.Name + "> at line " + std::to_string(E.Line) + ")");
    }

    void Declare(const TXmlElement& E, TDeclared& D) const {
        for (const auto& [Name, Value] : E.Attributes)
            if (Name != "style") SetProperty(D, Name, Value, FViewport);
        if (const std::string* Style = E.Attribute("style"))
            ForEachDeclaration(
                *Style, [&](std::string_view Name, std::string_view Value) { SetProperty(D, Name, Value, FViewport); });
    }

    static TComputed Inherit(const TComputed& Parent, const TDeclared& D) {
        TComputed C = Parent;
        if (D.Fill) C.Fill = *D.Fill;
        if (D.Stroke) C.Stroke = *D.Stroke;
        if (D.StrokeWidth) C.StrokeWidth = *D.StrokeWidth;
        if (D.FillOpacity) C.FillOpacity = *D.FillOpacity;
        if (D.StrokeOpacity) C.StrokeOpacity = *D.StrokeOpacity;
        if (D.MiterLimit) C.MiterLimit = *D.MiterLimit;
        if (D.FillRule) C.FillRule = *D.FillRule;
        if (D.Join) C.Join = *D.Join;
        if (D.Cap) C.Cap = *D.Cap;
        if (D.Visible) C.Visible = *D.Visible;
        if (D.Color) C.Color = D.Color;
        return C;
    }

    // A length attribute; a value that is present but malformed is an error.
    float Length(const TXmlElement& E, std::string_view Name, TAxis Axis, float Default) const {
        const std::string* Text = E.Attribute(Name);
        if (!Text || Trim(*Text) == "auto") return Default;
        const std::optional<float> V = ParseLength(*Text, Axis, FViewport);
        if (!V) Fail("bad value of " + std::string(Name) + ": " + Quote(*Text));
        return *V;
    }

    void ReadRoot() {
        const TXmlElement& Root = FElements[0];
        if (Root.Name != "svg") Fail("the root element is <" + Root.Name + ">, not <svg>");
        try {
            ReadViewport(Root);
        } catch (const ESvgError& Error) {
            FailIn(Root, Error.Message());
        }
    }

    void ReadViewport(const TXmlElement& Root) {
        if (const std::string* Text = Root.Attribute("viewBox")) {
            TScanner S(*Text);
            float V[4];
            S.SkipSpace();
            for (float& X : V) {
                const std::optional<float> N = S.Number();
                if (!N) Fail("bad viewBox: " + Quote(*Text));
                X = *N;
                S.SkipCommaSpace();
            }
            if (!S.AtEnd()) Fail("bad viewBox: " + Quote(*Text));
            FImage.FViewBox = {V[0], V[1], V[0] + V[2], V[1] + V[3]};
            FImage.FHasViewBox = true;
            FImage.FDrawsNothing =
                !(V[2] > 0 && V[3] > 0) || !std::isfinite(V[0] + V[2]) || !std::isfinite(V[1] + V[3]);
        }
        // Percentages in the root's width and height are relative to a page we do not have: ignored.
        const auto Size = [&](std::string_view Name, TAxis Axis) -> std::optional<float> {
            const std::string* Text = Root.Attribute(Name);
            if (!Text || Trim(*Text).ends_with('%') || Trim(*Text) == "auto") return std::nullopt;
            const float V = Length(Root, Name, Axis, 0);
            return V > 0 ? std::optional<float>(V) : std::nullopt;
        };
        std::optional<float> Width = Size("width", TAxis::X), Height = Size("height", TAxis::Y);
        const TRectF VB = FImage.FViewBox;
        if (FImage.FHasViewBox && !FImage.FDrawsNothing) {
            if (!Width && !Height) {
                Width = VB.Width();
                Height = VB.Height();
            } else if (!Width) {
                Width = *Height * VB.Width() / VB.Height();
            } else if (!Height) {
                Height = *Width * VB.Height() / VB.Width();
            }
        }
        FImage.FSize = {Width.value_or(0), Height.value_or(0)};
        if (!FImage.FHasViewBox && Width && Height) {
            FImage.FViewBox = {0, 0, *Width, *Height};
            FImage.FHasViewBox = true;
        }
        if (FImage.FHasViewBox && !FImage.FDrawsNothing)
            FViewport = {FImage.FViewBox.Width(), FImage.FViewBox.Height()};

        if (const std::string* Text = Root.Attribute("preserveAspectRatio")) {
            // "[defer] <align> [meet | slice]"; anything unrecognised keeps the default.
            std::string_view Rest = Trim(*Text);
            const auto Word = [&] {
                const size_t End = std::min(Rest.find_first_of(" \t\r\n"), Rest.size());
                const std::string_view W = Rest.substr(0, End);
                Rest = Trim(Rest.substr(End));
                return W;
            };
            std::string_view Align = Word();
            if (Align == "defer") Align = Word();
            const std::string_view MeetOrSlice = Word();
            TSvgAspectRatio R;
            bool Valid = Rest.empty() && (MeetOrSlice.empty() || MeetOrSlice == "meet" || MeetOrSlice == "slice");
            R.Slice = MeetOrSlice == "slice";
            if (Align == "none") {
                R.Stretch = true;
            } else if (Align.size() == 8 && Align[0] == 'x' && Align[4] == 'Y') {
                const auto Part = [&](std::string_view P, TSvgAlign& A) {
                    if (P == "Min")
                        A = TSvgAlign::Min;
                    else if (P == "Mid")
                        A = TSvgAlign::Mid;
                    else if (P == "Max")
                        A = TSvgAlign::Max;
                    else
                        Valid = false;
                };
                Part(Align.substr(1, 3), R.X);
                Part(Align.substr(5, 3), R.Y);
            } else {
                Valid = false;
            }
            if (Valid) FImage.FAspectRatio = R;
        }
    }

    static bool IsShape(std::string_view Name) {
        return Name == "path" || Name == "rect" || Name == "circle" || Name == "ellipse" || Name == "line" ||
               Name == "polyline" || Name == "polygon";
    }
    static bool IsContainer(std::string_view Name) { return Name == "g" || Name == "a" || Name == "switch"; }

    // requiredExtensions names extensions, and this renderer has none; the other conditions hold.
    static bool ConditionsHold(const TXmlElement& E) {
        const std::string* Extensions = E.Attribute("requiredExtensions");
        return !Extensions || Trim(*Extensions).empty();
    }

    void Walk(int Index, const TComputed& Inherited, const TMatrix& ParentMatrix, float ParentOpacity) {
        const TXmlElement& E = FElements[Index];
        const bool IsRoot = Index == 0;
        const bool IsUse = E.Name == "use";
        if (!IsRoot && !IsContainer(E.Name) && !IsShape(E.Name) && !IsUse) return;  // defs, gradients, text, ...
        if (!ConditionsHold(E)) return;
        TDeclared D;
        Declare(E, D);
        if (D.DisplayNone) return;
        const TComputed C = Inherit(Inherited, D);
        // Group opacity should composite the group as one layer; it is multiplied into the alpha of each
        // shape's fill and stroke instead, which differs only where shapes of one group overlap.
        const float Opacity = ParentOpacity * D.Opacity;
        TMatrix M = ParentMatrix;
        try {
            if (const std::string* T = E.Attribute("transform"); T && !IsRoot) M = M * ParseSvgTransform(*T);
            if (IsShape(E.Name)) AddShape(E, C, M, Opacity);
            if (IsUse) M = M * TMatrix::Translate(Length(E, "x", TAxis::X, 0), Length(E, "y", TAxis::Y, 0));
        } catch (const ESvgError& Error) {
            FailIn(E, Error.Message());
        }
        if (IsUse) {
            WalkUse(Index, C, M, Opacity);
            return;
        }
        for (const int Child : E.Children) {
            const TXmlElement& CE = FElements[Child];
            if (E.Name == "switch" && !((IsContainer(CE.Name) || IsShape(CE.Name)) && ConditionsHold(CE))) continue;
            Walk(Child, C, M, Opacity);
            if (E.Name == "switch") break;  // a switch draws its first child that qualifies
        }
    }

    // Nested uses multiply: ten uses of ten uses of ... make billions of shapes from a few elements.
    // Counts the shapes the document would expand to (an upper bound: hidden ones count too) once per
    // element, and refuses more than MaxElements, or a use that reaches itself, before anything is built.
    void CheckExpansion() {
        std::vector<std::uint64_t> Count(FElements.size(), 0);
        std::vector<unsigned char> State(FElements.size(), 0);  // 0 new, 1 being counted, 2 done
        constexpr std::uint64_t Limit = TSvgImage::MaxElements;
        // An explicit stack: nesting is bounded, but use chains are not.
        struct TFrame {
            int Index;
            size_t Next;  // children visited so far; one past them, the use target
        };
        std::vector<TFrame> Stack{{0, 0}};
        State[0] = 1;
        while (!Stack.empty()) {
            TFrame& F = Stack.back();
            const TXmlElement& E = FElements[F.Index];
            int Child = -1;
            if (F.Next < E.Children.size())
                Child = E.Children[F.Next];
            else if (F.Next == E.Children.size() && E.Name == "use")
                Child = HrefTarget(E);
            if (F.Next <= E.Children.size()) {
                ++F.Next;
                if (Child < 0) continue;
                if (State[Child] == 1) FailIn(E, "the use refers to itself or to an element that contains it");
                if (State[Child] == 0) {
                    State[Child] = 1;
                    Stack.push_back({Child, 0});
                }
                continue;
            }
            std::uint64_t Total = IsShape(E.Name) ? 1 : 0;
            for (const int C : E.Children) Total += Count[C];
            if (E.Name == "use")
                if (const int Target = HrefTarget(E); Target >= 0) Total += Count[Target];
            if (Total > Limit) FailIn(E, "expands to more than " + std::to_string(Limit) + " shapes");
            Count[F.Index] = Total;
            State[F.Index] = 2;
            Stack.pop_back();
        }
    }

    // A use draws its target as if it were the use's only child: the target inherits the use's
    // properties, not those of its own ancestors. A use that reaches itself again (directly or through
    // its target's descendants) is an error, and so is expansion past MaxElements shapes, which nested
    // uses could otherwise multiply without bound. A missing target, the root or a non-drawable element
    // (symbol, nested svg, text) draws nothing.
    void WalkUse(int Index, const TComputed& C, const TMatrix& M, float Opacity) {
        const TXmlElement& E = FElements[Index];
        const int Target = HrefTarget(E);
        if (Target <= 0) return;
        if (std::find(FUseStack.begin(), FUseStack.end(), Index) != FUseStack.end())
            FailIn(E, "the use refers to itself");
        for (int A = FElements[Index].Parent; A >= 0; A = FElements[A].Parent)
            if (A == Target) FailIn(E, "the use refers to an element that contains it");
        if (static_cast<int>(FUseStack.size()) >= TSvgImage::MaxDepth) FailIn(E, "uses nested too deeply");
        FUseStack.push_back(Index);
        Walk(Target, C, M, Opacity);
        FUseStack.pop_back();
    }

    TPath ShapePath(const TXmlElement& E) const {
        TPath P;
        const std::string_view Name = E.Name;
        if (Name == "path") {
            if (const std::string* D = E.Attribute("d")) P = ParseSvgPathData(*D);
        } else if (Name == "rect") {
            const float X = Length(E, "x", TAxis::X, 0), Y = Length(E, "y", TAxis::Y, 0);
            const float W = Length(E, "width", TAxis::X, 0), H = Length(E, "height", TAxis::Y, 0);
            float Rx = Length(E, "rx", TAxis::X, -1), Ry = Length(E, "ry", TAxis::Y, -1);
            if (Rx < 0) Rx = Ry;  // one radius given serves both; negative ones count as not given
            if (Ry < 0) Ry = Rx;
            if (W > 0 && H > 0) P.AddRoundRect({X, Y, X + W, Y + H}, std::max(Rx, 0.0f), std::max(Ry, 0.0f));
        } else if (Name == "circle") {
            const float R = Length(E, "r", TAxis::Other, 0);
            if (R > 0) P.AddEllipse({Length(E, "cx", TAxis::X, 0), Length(E, "cy", TAxis::Y, 0)}, R, R);
        } else if (Name == "ellipse") {
            float Rx = Length(E, "rx", TAxis::X, -1), Ry = Length(E, "ry", TAxis::Y, -1);
            if (Rx < 0) Rx = Ry;
            if (Ry < 0) Ry = Rx;
            if (Rx > 0 && Ry > 0) P.AddEllipse({Length(E, "cx", TAxis::X, 0), Length(E, "cy", TAxis::Y, 0)}, Rx, Ry);
        } else if (Name == "line") {
            P.MoveTo({Length(E, "x1", TAxis::X, 0), Length(E, "y1", TAxis::Y, 0)});
            P.LineTo({Length(E, "x2", TAxis::X, 0), Length(E, "y2", TAxis::Y, 0)});
        } else if (Name == "polyline" || Name == "polygon") {
            std::vector<TPointF> Points;
            if (const std::string* Text = E.Attribute("points")) {
                TScanner S(*Text);
                S.SkipSpace();
                while (!S.AtEnd()) {
                    float XY[2];
                    for (float& V : XY) {
                        const std::optional<float> N = S.Number();
                        if (!N) Fail("bad points data at character " + std::to_string(S.Pos() + 1));
                        V = *N;
                        S.SkipCommaSpace();
                    }
                    Points.push_back({XY[0], XY[1]});
                }
            }
            P.AddPolyline(Points.data(), static_cast<int>(Points.size()), Name == "polygon");
        }
        return P;
    }

    void AddShape(const TXmlElement& E, const TComputed& C, const TMatrix& M, float Opacity) {
        TPath Path = ShapePath(E);
        if (Path.IsEmpty() || !C.Visible) return;
        if (!IsFinite(Path)) Fail("coordinates out of range");
        TSvgShape S;
        S.Fill = E.Name == "line" ? TSvgPaint() : ResolvePaint(C.Fill, C.Color);
        S.Stroke = ResolvePaint(C.Stroke, C.Color);
        if (S.Fill.Kind == TSvgPaint::TKind::None && S.Stroke.Kind == TSvgPaint::TKind::None) return;
        S.Bounds = TightBounds(Path);
        S.Path = std::move(Path);
        S.Transform = M;
        S.FillOpacity = C.FillOpacity * Opacity;
        S.StrokeOpacity = C.StrokeOpacity * Opacity;
        S.FillRule = C.FillRule;
        S.StrokeWidth = C.StrokeWidth;
        S.Join = C.Join;
        S.Cap = C.Cap;
        S.MiterLimit = C.MiterLimit;
        if (static_cast<int>(FImage.FShapes.size()) >= TSvgImage::MaxElements)
            Fail("more than " + std::to_string(TSvgImage::MaxElements) + " shapes");
        FImage.FShapes.push_back(std::move(S));
    }

    // currentColor is the nearest `color` property, else the caller's colour, left open until drawing.
    TSvgPaint ResolvePaint(const TPaintSpec& Spec, const std::optional<TColorA>& Color) {
        using K = TPaintSpec::TKind;
        const auto Simple = [&](K Kind, TColorA C) {
            TSvgPaint P;
            if (Kind == K::CurrentColor && !Color) {
                P.Kind = TSvgPaint::TKind::CurrentColor;
            } else if (Kind != K::None) {
                P.Kind = TSvgPaint::TKind::Color;
                P.Color = Kind == K::Color ? C : *Color;
            }
            return P;
        };
        if (Spec.Kind != K::Url) return Simple(Spec.Kind, Spec.Color);
        const int G = Spec.Url.empty() ? -1 : Gradient(Spec.Url);
        if (G < 0) return Simple(Spec.Fallback, Spec.FallbackColor);  // radial gradients and patterns too
        return {TSvgPaint::TKind::Gradient, {}, G};
    }

    int HrefTarget(const TXmlElement& E) const {
        const std::string* Ref = E.Attribute("href");
        if (!Ref) Ref = E.Attribute("xlink:href");
        if (!Ref || !Ref->starts_with('#')) return -1;
        const auto It = FIds.find(std::string_view(*Ref).substr(1));
        return It == FIds.end() ? -1 : It->second;
    }

    // The `color` property in force at an element, for stop colours given as currentColor.
    std::optional<TColorA> ColorAt(int Index) const {
        for (; Index >= 0; Index = FElements[Index].Parent) {
            TDeclared D;
            Declare(FElements[Index], D);
            if (D.Color) return D.Color;
        }
        return std::nullopt;
    }

    // Index into the image's gradients; -1 when Id names no linear gradient.
    int Gradient(std::string_view Id) {
        if (const auto It = FGradientIndex.find(Id); It != FGradientIndex.end()) return It->second;
        const auto E = FIds.find(Id);
        int Result = -1;
        if (E != FIds.end() && FElements[E->second].Name == "linearGradient") {
            FImage.FGradients.push_back(ReadGradient(E->second));
            Result = static_cast<int>(FImage.FGradients.size()) - 1;
        }
        FGradientIndex.emplace(std::string(Id), Result);
        return Result;
    }

    // Follows href: attributes that the gradient does not set, and its stops when it has none, come
    // from the gradient it refers to, and so on down the chain (a cycle or MaxHrefChain hops end it).
    TSvgLinearGradient ReadGradient(int Index) {
        struct TValue {
            const std::string* Text = nullptr;
            int From = -1;
        };
        static constexpr std::string_view Names[] = {"x1", "y1", "x2", "y2", "gradientUnits", "gradientTransform"};
        TValue Values[6];
        int StopsFrom = -1;
        std::set<int> Seen;
        int Hops = 0;
        for (int Cur = Index; Cur >= 0 && Hops++ < MaxHrefChain && Seen.insert(Cur).second;
             Cur = HrefTarget(FElements[Cur])) {
            const TXmlElement& G = FElements[Cur];
            const bool Linear = G.Name == "linearGradient";
            if (!Linear && G.Name != "radialGradient") break;
            for (int I = 0; I < 6; ++I)
                if (!Values[I].Text && (Linear || I >= 4) && (Values[I].Text = G.Attribute(Names[I])))
                    Values[I].From = Cur;
            if (StopsFrom < 0 &&
                std::any_of(G.Children.begin(), G.Children.end(), [&](int C) { return FElements[C].Name == "stop"; }))
                StopsFrom = Cur;
        }

        TSvgLinearGradient Result;
        Result.UserSpace = Values[4].Text && Trim(*Values[4].Text) == "userSpaceOnUse";
        // In bounding-box units a percentage is of 1, not of the viewport.
        const TViewport Viewport = Result.UserSpace ? FViewport : TViewport{1, 1};
        float Coords[4] = {0, 0, Viewport.Width, 0};
        for (int I = 0; I < 4; ++I) {
            if (!Values[I].Text) continue;
            const std::optional<float> V = ParseLength(*Values[I].Text, I % 2 ? TAxis::Y : TAxis::X, Viewport);
            if (!V)
                FailIn(FElements[Values[I].From],
                       "bad value of " + std::string(Names[I]) + ": " + Quote(*Values[I].Text));
            Coords[I] = *V;
        }
        Result.P1 = {Coords[0], Coords[1]};
        Result.P2 = {Coords[2], Coords[3]};
        if (Values[5].Text) {
            try {
                Result.Transform = ParseSvgTransform(*Values[5].Text);
            } catch (const ESvgError& Error) {
                FailIn(FElements[Values[5].From], Error.Message());
            }
        }

        if (StopsFrom >= 0) {
            float Previous = 0;
            for (const int C : FElements[StopsFrom].Children) {
                const TXmlElement& Stop = FElements[C];
                if (Stop.Name != "stop") continue;
                if (++FStopCount > MaxGradientStops)
                    FailIn(Stop, "more than " + std::to_string(MaxGradientStops) + " gradient stops");
                TDeclared D;
                Declare(Stop, D);
                TSvgGradientStop S;
                const std::string* Offset = Stop.Attribute("offset");
                S.Offset = std::max(Previous, Offset ? ParseFraction(*Offset).value_or(0) : 0);
                Previous = S.Offset;
                const TPaintSpec Paint = D.StopColor.value_or(TPaintSpec::Solid({0, 0, 0, 255}));
                S.Color = Paint.Color;
                if (Paint.Kind == TPaintSpec::TKind::CurrentColor) {
                    const std::optional<TColorA> Color = ColorAt(C);
                    S.CurrentColor = !Color;
                    S.Color = Color.value_or(TColorA{0, 0, 0, 255});
                }
                S.Color.A = ToByte(S.Color.A * D.StopOpacity);
                Result.Stops.push_back(S);
            }
        }
        return Result;
    }

    TSvgImage& FImage;
    const std::vector<TXmlElement>& FElements;
    TViewport FViewport;
    std::vector<int> FUseStack;                              // the uses being expanded, outermost first
    std::map<std::string, int, std::less<>> FIds;            // the first element with each id
    std::map<std::string, int, std::less<>> FGradientIndex;  // id to index in FImage.FGradients, or -1
    size_t FStopCount = 0;                                   // over all gradients
};

// ---------------------------------------------------------------------------------------------
// The image

std::unique_ptr<TSvgImage> TSvgImage::Parse(std::string_view Text) {
    const std::vector<TXmlElement> Elements = TXmlReader(Text).Read();
    std::unique_ptr<TSvgImage> Image(new TSvgImage);
    TSvgBuilder(*Image, Elements).Build();
    return Image;
}

std::unique_ptr<TSvgImage> TSvgImage::TryParse(std::string_view Text, std::string* Error) noexcept {
    try {
        return Parse(Text);
    } catch (const std::exception& E) {
        try {
            if (Error) *Error = E.what();
        } catch (...) {}
    }
    return nullptr;
}

TMatrix TSvgImage::ViewBoxTransform(TRectF Dest, const TSvgAspectRatio& Fit) const {
    if (!FHasViewBox || FDrawsNothing) return TMatrix::Translate(Dest.Left, Dest.Top);
    const TRectF& V = FViewBox;
    float Sx = Dest.Width() / V.Width(), Sy = Dest.Height() / V.Height();
    if (!Fit.Stretch) Sx = Sy = Fit.Slice ? std::max(Sx, Sy) : std::min(Sx, Sy);
    const auto Offset = [](TSvgAlign A, float Free) {
        return A == TSvgAlign::Min ? 0 : A == TSvgAlign::Mid ? Free / 2 : Free;
    };
    const float Tx = Dest.Left - V.Left * Sx + (Fit.Stretch ? 0 : Offset(Fit.X, Dest.Width() - V.Width() * Sx));
    const float Ty = Dest.Top - V.Top * Sy + (Fit.Stretch ? 0 : Offset(Fit.Y, Dest.Height() - V.Height() * Sy));
    return {Sx, 0, 0, Sy, Tx, Ty};
}

namespace {

TColorA Faded(TColorA C, float Opacity) { return C.WithAlpha(ToByte(C.A * Opacity)); }

// The brush for one paint of one shape, or nothing when the paint draws nothing.
std::optional<TBrush> MakeBrush(const TSvgImage& Image, const TSvgShape& Shape, const TSvgPaint& Paint, float Opacity,
                                TColorA CurrentColor) {
    TBrush B;
    switch (Paint.Kind) {
        case TSvgPaint::TKind::None:
            return std::nullopt;
        case TSvgPaint::TKind::Color:
            B = TBrush::Solid(Faded(Paint.Color, Opacity));
            break;
        case TSvgPaint::TKind::CurrentColor:
            B = TBrush::Solid(Faded(CurrentColor, Opacity));
            break;
        case TSvgPaint::TKind::Gradient: {
            const TSvgLinearGradient& G = Image.Gradients()[static_cast<size_t>(Paint.Gradient)];
            if (G.Stops.empty()) return std::nullopt;
            const auto StopColor = [&](const TSvgGradientStop& S) {
                return Faded(
                    S.CurrentColor ? CurrentColor.WithAlpha(ToByte(CurrentColor.A * (S.Color.A / 255.0f))) : S.Color,
                    Opacity);
            };
            if (G.Stops.size() == 1 || G.P1 == G.P2) {
                B = TBrush::Solid(StopColor(G.Stops.back()));
                break;
            }
            // Gradient space to the shape's user space. Where that map is not a similarity (a bounding
            // box that is not square, a skew) the stripes are no longer perpendicular to the mapped
            // vector P1->P2, so the brush's Start and End are chosen along the true direction of change:
            // t(p) = dot(p - Start, w) with w = inverse(L)^T (P2 - P1) / |P2 - P1|^2, End = Start + w/|w|^2.
            TMatrix M = G.Transform;
            if (!G.UserSpace) {
                const TRectF R = Shape.Bounds;
                if (!(R.Width() > 0 && R.Height() > 0)) return std::nullopt;  // no box to be relative to
                M = TMatrix{R.Width(), 0, 0, R.Height(), R.Left, R.Top} * G.Transform;
            }
            const double Det = static_cast<double>(M.A) * M.D - static_cast<double>(M.B) * M.C;
            if (!(std::fabs(Det) > 0) || !std::isfinite(Det)) return std::nullopt;
            const double Dx = G.P2.X - G.P1.X, Dy = G.P2.Y - G.P1.Y, Dd = Dx * Dx + Dy * Dy;
            const double Wx = (M.D * Dx - M.B * Dy) / (Det * Dd), Wy = (-M.C * Dx + M.A * Dy) / (Det * Dd);
            const double Ww = Wx * Wx + Wy * Wy;
            if (!(Ww > 0) || !std::isfinite(Ww)) return std::nullopt;
            B.Kind = TBrush::TKind::LinearGradient;
            B.Start = M.Apply(G.P1);
            B.End = {static_cast<float>(B.Start.X + Wx / Ww), static_cast<float>(B.Start.Y + Wy / Ww)};
            if (!IsFinite(B.Start) || !IsFinite(B.End)) return std::nullopt;
            for (const TSvgGradientStop& S : G.Stops) B.Stops.push_back({S.Offset, StopColor(S)});
            break;
        }
    }
    const bool Invisible =
        B.Kind == TBrush::TKind::Solid
            ? B.Color.A == 0
            : std::all_of(B.Stops.begin(), B.Stops.end(), [](const TGradientStop& S) { return S.Color.A == 0; });
    if (Invisible) return std::nullopt;
    return B;
}

}  // namespace

void TSvgImage::Render(TCanvas& Canvas, TRectF Dest, const TSvgAspectRatio& Fit, TColorA CurrentColor) const {
    if (FDrawsNothing || !(Dest.Width() > 0) || !(Dest.Height() > 0)) return;
    const TMatrix Saved = Canvas.Transform();
    const TMatrix View = Saved * ViewBoxTransform(Dest, Fit);
    struct TRestore {
        TCanvas& Canvas;
        TMatrix M;
        ~TRestore() { Canvas.SetTransform(M); }
    } Restore{Canvas, Saved};
    for (const TSvgShape& S : FShapes) {
        const TMatrix M = View * S.Transform;
        if (!IsFinite(M)) continue;
        Canvas.SetTransform(M);
        if (std::optional<TBrush> B = MakeBrush(*this, S, S.Fill, S.FillOpacity, CurrentColor)) {
            B->FillRule = S.FillRule;
            Canvas.FillPath(S.Path, *B);
        }
        if (S.StrokeWidth > 0) {
            if (std::optional<TBrush> B = MakeBrush(*this, S, S.Stroke, S.StrokeOpacity, CurrentColor)) {
                TPen Pen;
                Pen.Fill = std::move(*B);
                Pen.Width = S.StrokeWidth;
                Pen.Join = S.Join;
                Pen.Cap = S.Cap;
                Pen.MiterLimit = S.MiterLimit;
                Canvas.StrokePath(S.Path, Pen);
            }
        }
    }
}

TBitmap32 TSvgImage::RenderToBitmap(TSize SizePx, const TSvgAspectRatio& Fit, TColorA CurrentColor) const {
    TBitmap32 Bitmap;
    if (SizePx.Width <= 0 || SizePx.Height <= 0) return Bitmap;
    Bitmap.SetSize(SizePx.Width, SizePx.Height);
    {
        const std::unique_ptr<TCanvas> Canvas = CreateCanvas(Bitmap);  // done with the pixels when it goes
        Render(*Canvas, {0, 0, static_cast<float>(SizePx.Width), static_cast<float>(SizePx.Height)}, Fit, CurrentColor);
    }
    return Bitmap;
}

}  // namespace kovalix::ui
