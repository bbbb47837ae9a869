#pragma once

#include <string>
#include <string_view>
#include <utility>
#include <vector>

// The SVG parser's XML reader. Internal to the parser: the builder in ui/svg.cpp walks what it reads.
namespace kovalix::ui::svg_detail {

// An element as read: attribute values with references expanded and white space made spaces.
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

// The document's elements, the root first; throws ESvgError on malformed XML and past the limits of
// TSvgImage.
std::vector<TXmlElement> ReadXml(std::string_view Text);

}  // namespace kovalix::ui::svg_detail
