#include "platform/xml.h"

namespace kovalix {

namespace {

std::string_view TrimBlanks(std::string_view Text) {
    constexpr std::string_view Blanks = " \t\r\n";
    const std::size_t First = Text.find_first_not_of(Blanks);
    if (First == std::string_view::npos) return {};
    return Text.substr(First, Text.find_last_not_of(Blanks) - First + 1);
}

// Depth first without recursion on the C++ stack beyond the document's own depth (at most MaxDepth).
const TXmlElement* FindDescendant(const TXmlElement& From, std::string_view Name) {
    for (const TXmlElement& Child : From.Children) {
        if (Child.Name == Name) return &Child;
        if (const TXmlElement* Found = FindDescendant(Child, Name)) return Found;
    }
    return nullptr;
}

bool IsBlank(char C) { return C == ' ' || C == '\t' || C == '\r' || C == '\n'; }

// A lexical pass before the real parser: one root element, every element, comment, CDATA section and
// processing instruction closed before the end, only blanks, comments and processing instructions
// outside the root, and no document type declaration. XmlLite under wine loops for ever when the input
// ends inside text, a comment or CDATA, and takes an unclosed root; this pass keeps such input away from
// either parser, so both twins refuse the same documents. Byte-oriented: UTF-8 (or ASCII) input only.
bool IsLexicallyClosed(std::string_view Data) {
    if (Data.starts_with("\xEF\xBB\xBF")) Data.remove_prefix(3);
    std::size_t Depth = 0, I = 0;
    bool SeenRoot = false;
    const auto SkipPast = [&](std::string_view Token) {
        const std::size_t At = Data.find(Token, I);
        if (At == std::string_view::npos) return false;
        I = At + Token.size();
        return true;
    };
    while (I < Data.size()) {
        if (Data[I] != '<') {
            if (Depth == 0 && !IsBlank(Data[I])) return false;
            ++I;
            continue;
        }
        const std::string_view Rest = Data.substr(I);
        if (Rest.starts_with("<!--")) {
            I += 4;
            if (!SkipPast("-->")) return false;
        } else if (Rest.starts_with("<![CDATA[")) {
            I += 9;
            if (Depth == 0 || !SkipPast("]]>")) return false;
        } else if (Rest.starts_with("<?")) {
            I += 2;
            if (!SkipPast("?>")) return false;
        } else if (Rest.starts_with("<!")) {
            return false;  // a document type declaration
        } else if (Rest.starts_with("</")) {
            I += 2;
            if (Depth == 0 || !SkipPast(">")) return false;
            --Depth;
        } else {
            if (Depth == 0 && SeenRoot) return false;  // a second root
            char Quote = 0;
            bool Closed = false;
            for (++I; I < Data.size() && !Closed;) {
                const char C = Data[I++];
                if (Quote)
                    Quote = C == Quote ? 0 : Quote;
                else if (C == '"' || C == '\'')
                    Quote = C;
                else
                    Closed = C == '>';
            }
            if (!Closed) return false;
            SeenRoot = true;
            if (Data[I - 2] != '/') ++Depth;
        }
        if (Depth > TXmlDocument::MaxDepth) return false;
    }
    return SeenRoot && Depth == 0;
}

}  // namespace

const TXmlElement* TXmlElement::Child(std::string_view ChildName) const {
    for (const TXmlElement& Item : Children)
        if (Item.Name == ChildName) return &Item;
    return nullptr;
}

std::string TXmlElement::ChildText(std::string_view ChildName) const {
    const TXmlElement* Item = Child(ChildName);
    return Item ? std::string(TrimBlanks(Item->Text)) : std::string();
}

const TXmlElement* TXmlElement::Select(std::string_view Path) const {
    if (Path.starts_with("//")) {
        Path.remove_prefix(2);
        return Path.empty() ? nullptr : FindDescendant(*this, Path);
    }
    const TXmlElement* Current = this;
    while (Current && !Path.empty()) {
        const std::size_t Slash = Path.find('/');
        Current = Current->Child(Path.substr(0, Slash));
        Path = Slash == std::string_view::npos ? std::string_view() : Path.substr(Slash + 1);
    }
    return Current == this ? nullptr : Current;
}

bool TXmlDocument::Load(std::string_view Data) {
    FRoot = TXmlElement();
    FLoaded = Data.size() <= MaxBytes && IsLexicallyClosed(Data) && ParseXmlPlatform(Data, FRoot);
    if (!FLoaded) FRoot = TXmlElement();
    return FLoaded;
}

}  // namespace kovalix
