#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace kovalix {

// One element of a parsed document: its name as written (with any prefix; no namespace processing),
// the text of its own character data and CDATA children joined, and its child elements in document
// order. Attributes, comments and processing instructions are not kept.
struct TXmlElement {
    std::string Name;
    std::string Text;
    std::vector<TXmlElement> Children;

    // The first child of that name, or nullptr.
    const TXmlElement* Child(std::string_view ChildName) const;
    // The text of the first child of that name, blanks at both ends dropped; empty when there is none.
    std::string ChildText(std::string_view ChildName) const;
    // A simple path from this element: "a/b/c" follows first children by name; "//name" finds the first
    // element of that name below this one, depth first in document order. nullptr when nothing matches.
    const TXmlElement* Select(std::string_view Path) const;
};

// A parsed XML document, read whole into memory: on Windows by XmlLite, in the Linux twin by pugixml.
// Network input: a document type declaration is refused (no DTD, no entity expansion), as are documents
// nested deeper than MaxDepth or larger than MaxBytes. UTF-8 only (with or without a byte-order mark).
class TXmlDocument {
public:
    static constexpr std::size_t MaxDepth = 64;
    static constexpr std::size_t MaxBytes = 4 * 1024 * 1024;

    // Parses Data. False for malformed or refused input;
    // the document is then empty. Any thread; no shared state.
    bool Load(std::string_view Data);
    // nullptr when nothing was loaded.
    const TXmlElement* Root() const { return FLoaded ? &FRoot : nullptr; }

private:
    TXmlElement FRoot;
    bool FLoaded = false;
};

// The platform's parser: fills Root, or returns false. Declared here for the two twins only.
bool ParseXmlPlatform(std::string_view Data, TXmlElement& Root);

}  // namespace kovalix
