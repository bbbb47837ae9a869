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
    FLoaded = Data.size() <= MaxBytes && ParseXmlPlatform(Data, FRoot);
    if (!FLoaded) FRoot = TXmlElement();
    return FLoaded;
}

}  // namespace kovalix
