// Linux twin of the XML document: pugixml. It never expands entities that a DTD declares; a document
// that carries one is refused outright (the portable pre-scan refuses it first; this is the second lock).
#include <pugixml.hpp>

#include "platform/xml.h"

namespace kovalix {

namespace {

bool Convert(const pugi::xml_node& From, TXmlElement& To, std::size_t Depth) {
    if (Depth > TXmlDocument::MaxDepth) return false;
    To.Name = From.name();
    for (const pugi::xml_node& Node : From.children()) {
        switch (Node.type()) {
            case pugi::node_pcdata:
            case pugi::node_cdata:
                To.Text += Node.value();
                break;
            case pugi::node_element:
                To.Children.emplace_back();
                if (!Convert(Node, To.Children.back(), Depth + 1)) return false;
                break;
            default:
                break;
        }
    }
    return true;
}

}  // namespace

bool ParseXmlPlatform(std::string_view Data, TXmlElement& Root) {
    pugi::xml_document Document;
    const pugi::xml_parse_result Result =
        Document.load_buffer(Data.data(), Data.size(), pugi::parse_default | pugi::parse_doctype, pugi::encoding_auto);
    if (!Result) return false;
    pugi::xml_node Element;
    for (const pugi::xml_node& Node : Document.children()) {
        if (Node.type() == pugi::node_doctype) return false;
        if (Node.type() == pugi::node_element) {
            if (Element) return false;
            Element = Node;
        }
    }
    return Element && Convert(Element, Root, 1);
}

}  // namespace kovalix
