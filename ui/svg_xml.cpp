/*
 * Turns SVG text into a flat list of elements, with the root first. Each entry holds the element's
 * name, line, attributes, parent index and child indices. TXmlReader walks the text once with a
 * single position and dispatches on what follows each '<'. A stack of open element indices takes
 * the place of recursion and checks that end tags match. Attribute values come back with
 * references expanded and white space normalised. Errors throw through Fail with the line of the
 * problem, which LineAt counts on demand.
 */
#include "ui/svg_xml.h"

#include <algorithm>
#include <cstdint>
#include <map>

#include "base/utf.h"
#include "ui/svg.h"
#include "ui/svg_grammar.h"

namespace kovalix::ui::svg_detail {

namespace {

// Bounds that the public limits do not cover: an element with thousands of attributes makes the
// duplicate check quadratic, and entity declarations could otherwise multiply the document's size.
constexpr int MaxAttributes = 256;
// Declarations past this count are dropped, so references to them fail as unknown entities.
constexpr size_t MaxEntities = 1000;
// Caps the total bytes that all entity expansions in one document may add, at the same size as the
// cap on the raw input.
constexpr size_t MaxExpandedBytes = TSvgImage::MaxInputBytes;

// Reads elements and attributes into a flat list whose first entry is the root. Text, comments,
// processing instructions, CDATA and the DOCTYPE are skipped; internal entities declared in the
// DOCTYPE (drawing programs declare namespace names that way) are expanded once, never recursively.
// Iterative, so nesting costs no stack.
class TXmlReader {
public:
    explicit TXmlReader(std::string_view Text) : FText(Text) {}
    std::vector<TXmlElement> Read();

private:
    // Messages carry a 1-based line number computed from the position, with no column.
    [[noreturn]] void FailAt(std::string_view What, size_t Pos) {
        Fail(std::string(What) + " at line " + std::to_string(LineAt(Pos)));
    }
    [[noreturn]] void FailHere(std::string_view What) { FailAt(What, FPos); }
    int LineAt(size_t Pos);
    bool AtEnd() const { return FPos >= FText.size(); }
    // Running out of text where more is needed fails here, so loops that read through Peek stop
    // with an error at the end of the file instead of running past it.
    char Peek() {
        if (AtEnd()) FailHere("unexpected end of file");
        return FText[FPos];
    }
    // Consumes S only on a match, so callers can try several openings one after another.
    bool Next(std::string_view S) {
        if (!FText.substr(FPos).starts_with(S)) return false;
        FPos += S.size();
        return true;
    }
    // Reports whether anything was skipped, which lets callers require white space, for example
    // between attributes.
    bool SkipSpace() {
        const size_t Start = FPos;
        while (!AtEnd() && IsXmlSpace(FText[FPos])) ++FPos;
        return FPos > Start;
    }
    // Moves just past the next Terminator. When there is none, the error is reported at the end of
    // the text.
    void SkipPast(std::string_view Terminator) {
        const size_t End = FText.find(Terminator, FPos);
        if (End == std::string_view::npos) FailAt("unexpected end of file", FText.size());
        FPos = End + Terminator.size();
    }
    // Starts on the opening quote and stops just after the matching one. There are no escapes, so
    // the other quote character may appear inside.
    void SkipQuoted() {
        const char Q = FText[FPos++];
        while (Peek() != Q) ++FPos;
        ++FPos;
    }
    // Skips to just past the next '>' that is outside quoted literals, so a '>' inside quotes does
    // not end the declaration.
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
    // FLinePos and FLine cache the line count up to a position, so LineAt calls at growing
    // positions count each newline only once.
    size_t FLinePos = 0;  // LineAt counts on from here
    int FLine = 1;
    // std::less<> lets a reference's string_view be looked up without building a string.
    std::map<std::string, std::string, std::less<>> FEntities;
    // Bytes added by declared-entity expansions so far, across the whole document.
    size_t FExpandedBytes = 0;
};

// Counts newlines from the cached position onward, and restarts from the top when asked about an
// earlier position. After LineAt(500), for example, a call with 600 counts only the newlines in
// 500..599.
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
    // Input over the size limit and text starting with a UTF-16 byte order mark are refused up
    // front; a UTF-8 byte order mark is skipped.
    if (FText.size() > TSvgImage::MaxInputBytes) Fail("the document is larger than 4 MiB");
    if (FText.starts_with("\xFF\xFE") || FText.starts_with("\xFE\xFF")) Fail("the document is UTF-16, not UTF-8");
    Next("\xEF\xBB\xBF");
    std::vector<TXmlElement> Elements;
    std::vector<int> Open;
    bool RootClosed = false;
    bool SawDoctype = false;
    while (!AtEnd()) {
        // Character data is skipped. Inside the root any text is ignored; outside it only XML
        // white space is allowed, and the error names the line of the first other character.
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
        // The markup openings are tried before the start-tag fallback, which would fail on '?' or
        // '!' as the start of a name.
        if (Next("<?")) {
            SkipPast("?>");
        } else if (Next("<!--")) {
            SkipPast("-->");
        } else if (Next("<![CDATA[")) {
            // CDATA, like text, is allowed only inside the root.
            if (Open.empty()) FailAt("CDATA outside the root element", TagPos);
            SkipPast("]]>");
        } else if (Next("<!DOCTYPE")) {
            // Allows at most one DOCTYPE, and only before the root element.
            if (SawDoctype || !Elements.empty()) FailAt("misplaced DOCTYPE", TagPos);
            SawDoctype = true;
            SkipDoctype();
        } else if (Next("</")) {
            ReadEndTag(Elements, Open, RootClosed);
        } else {
            ReadStartTag(Elements, Open, RootClosed);
        }
    }
    // A document that ends with an element still open, or that has no element at all, fails.
    if (!Open.empty()) FailHere("unexpected end of file");
    if (Elements.empty()) FailHere("no root element");
    return Elements;
}

// The limits are checked at the tag's '<' before anything is read: depth counts the elements open
// now, and the element limit counts every element read so far.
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
    // The parent is the innermost open element; -1 marks the root.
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
        // White space must separate the tag name from the first attribute and each attribute from
        // the next, so <a b="1"c="2"> fails.
        if (!Spaced) FailHere("expected whitespace before an attribute");
        const size_t NamePos = FPos;
        std::string Name = ReadName();
        SkipSpace();
        if (Peek() != '=') FailHere("expected '=' after attribute " + Name);
        ++FPos;
        SkipSpace();
        std::string Value = ReadAttributeValue();
        // Both checks run after the value is read and compare against this element's attributes
        // kept so far, so the 257th attribute fails at its name.
        if (E.Attribute(Name)) FailAt("duplicate attribute " + Name, NamePos);
        if (static_cast<int>(E.Attributes.size()) >= MaxAttributes) FailAt("too many attributes", NamePos);
        E.Attributes.emplace_back(std::move(Name), std::move(Value));
    }
    // Index is the position E is about to take in Elements, so the parent's child list can name it
    // before the move.
    const int Index = static_cast<int>(Elements.size());
    if (E.Parent >= 0) Elements[E.Parent].Children.push_back(Index);
    Elements.push_back(std::move(E));
    // Only elements with content stay open. A self-closing element with nothing open is the root,
    // and it ends the document's content.
    if (!SelfClosing)
        Open.push_back(Index);
    else if (Open.empty())
        RootClosed = true;
}

void TXmlReader::ReadEndTag(std::vector<TXmlElement>& Elements, std::vector<int>& Open, bool& RootClosed) {
    // Read has already consumed "</", so the tag starts two characters back.
    const size_t TagPos = FPos - 2;
    const std::string Name = ReadName();
    SkipSpace();
    if (Peek() != '>') FailHere("expected '>'");
    ++FPos;
    if (Open.empty()) FailAt("end tag </" + Name + "> without a start tag", TagPos);
    const std::string& Expected = Elements[Open.back()].Name;
    // An end tag must match the innermost open element exactly, including case and any prefix.
    if (Name != Expected) FailAt("end tag </" + Name + "> does not match <" + Expected + ">", TagPos);
    Open.pop_back();
    // Closing the outermost element marks the root as done, so any later start tag fails.
    if (Open.empty()) RootClosed = true;
}

std::string TXmlReader::ReadName() {
    // Name characters are checked byte by byte. Any byte from 0x80 up is allowed, which lets UTF-8
    // names through without decoding them.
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

// A value is delimited by double or single quotes, and only the same character ends it.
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
            // For example, "a\r\nb" and "a\tb" both give "a b".
            Value += ' ';
            ++FPos;
        } else {
            Value += C;
            ++FPos;
        }
    }
}

// Start is the '&'. The name runs to the next ';' and may be at most 64 bytes long; a missing ';'
// fails.
void TXmlReader::ReadReference(std::string& Out, bool AllowDeclared) {
    const size_t Start = FPos++;
    const size_t Semi = FText.find(';', FPos);
    if (Semi == std::string_view::npos || Semi - FPos > 64) FailAt("bad entity reference", Start);
    const std::string_view Name = FText.substr(FPos, Semi - FPos);
    FPos = Semi + 1;
    if (Name.starts_with('#')) {
        // Only a lowercase x marks hexadecimal: "&#X41;" fails because X is not a decimal digit.
        // "&#65;" and "&#x41;" both give code 65.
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
            // Checking after each digit stops values above the Unicode maximum before Code can
            // overflow.
            if (Code > 0x10FFFF) FailAt("bad character reference", Start);
        }
        // Accepts only the characters XML allows: tab, newline, carriage return and the listed
        // ranges. This excludes the other control codes, surrogates, and U+FFFE and U+FFFF.
        const bool Allowed = Code == 0x9 || Code == 0xA || Code == 0xD || (Code >= 0x20 && Code <= 0xD7FF) ||
                             (Code >= 0xE000 && Code <= 0xFFFD) || Code >= 0x10000;
        if (!Allowed) FailAt("bad character reference", Start);
        Out += Utf32ToUtf8(std::u32string(1, static_cast<char32_t>(Code)));
        return;
    }
    // The five predefined entities are always available.
    static constexpr std::pair<std::string_view, char> Named[] = {
        {"lt", '<'}, {"gt", '>'}, {"amp", '&'}, {"apos", '\''}, {"quot", '"'}};
    for (const auto& [Key, C] : Named) {
        if (Name == Key) {
            Out += C;
            return;
        }
    }
    // Declared entities expand only in attribute values. Inside an entity value AllowDeclared is
    // false, so one entity cannot name another and expansion never nests.
    if (AllowDeclared) {
        if (const auto It = FEntities.find(Name); It != FEntities.end()) {
            // Each expansion counts toward the document-wide cap, so many short references to a
            // long entity are bounded as well.
            FExpandedBytes += It->second.size();
            if (FExpandedBytes > MaxExpandedBytes) FailAt("entity expansion too large", Start);
            Out += It->second;
            return;
        }
    }
    FailAt("unknown entity &" + std::string(Name) + ";", Start);
}

// Walks the DOCTYPE to its closing '>'. Quoted identifiers are skipped so a '>' inside them does
// not end it, and an internal subset between '[' and ']' is read.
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
        // White space between declarations is skipped first; the loop ends only at ']' or with an
        // error.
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
    // Requires white space after <!ENTITY.
    if (!SkipSpace()) FailHere("bad entity declaration");
    // Parameter entity declarations are skipped whole.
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
    // The value keeps its characters as written, apart from references. Character references and
    // the five predefined entities are expanded here, while declared names fail.
    for (char C; (C = Peek()) != Quote;) {
        if (C == '&') {
            ReadReference(Value, false);
        } else {
            Value += C;
            ++FPos;
        }
    }
    ++FPos;
    // Whatever follows the literal, up to '>', is skipped unchecked.
    SkipDeclaration();
    if (FEntities.size() < MaxEntities) FEntities.emplace(std::move(Name), std::move(Value));  // the first wins
}

}  // namespace

// Builds a new reader for each call, so no entities, line cache or expansion count carry over
// between documents.
std::vector<TXmlElement> ReadXml(std::string_view Text) { return TXmlReader(Text).Read(); }

}  // namespace kovalix::ui::svg_detail
