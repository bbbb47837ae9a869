#include "platform/xml.h"

#include <gtest/gtest.h>

#include <string>

namespace kovalix {
namespace {

TEST(XmlDocument, ReadsNamesTextAndChildrenInDocumentOrder) {
    TXmlDocument Document;
    ASSERT_TRUE(Document.Load("<?xml version=\"1.0\" encoding=\"utf-8\"?>\n"
                              "<root xmlns=\"urn:x\"><!-- note --><a> one </a><s:b xmlns:s=\"urn:s\">t<![CDATA[<c>]]>u"
                              "<c/></s:b><a>two &amp; &#x41;</a><d>\xC3\xA9</d></root>"));
    const TXmlElement* Root = Document.Root();
    ASSERT_NE(Root, nullptr);
    EXPECT_EQ(Root->Name, "root");
    ASSERT_EQ(Root->Children.size(), 4u);
    EXPECT_EQ(Root->ChildText("a"), "one");  // the first of two, blanks trimmed
    EXPECT_EQ(Root->Children[2].Text, "two & A");
    EXPECT_EQ(Root->Children[1].Name, "s:b");  // names as written, prefix and all
    EXPECT_EQ(Root->Children[1].Text, "t<c>u");
    EXPECT_EQ(Root->ChildText("d"), "\xC3\xA9");
    EXPECT_EQ(Root->ChildText("missing"), "");
}

TEST(XmlDocument, SelectsChildPathsAndDescendants) {
    TXmlDocument Document;
    ASSERT_TRUE(Document.Load("<r><x><y><z>1</z></y></x><y><z>2</z></y><w><z>3</z></w></r>"));
    const TXmlElement& Root = *Document.Root();
    struct TCase {
        const char* Path;
        const char* Text;  // nullptr: no match
    } Cases[] = {
        {"y/z", "2"},                  // first child y of the root, not the deeper one
        {"x/y/z", "1"}, {"//z", "1"},  // depth first, document order
        {"w/z", "3"},   {"//q", nullptr}, {"x/z", nullptr}, {"", nullptr}, {"//", nullptr},
    };
    for (const TCase& Case : Cases) {
        const TXmlElement* Found = Root.Select(Case.Path);
        const std::string Got = Found ? "=" + Found->Text : "none";
        EXPECT_EQ(Got, Case.Text ? "=" + std::string(Case.Text) : "none") << Case.Path;
    }
}

TEST(XmlDocument, RefusesMalformedAndDangerousInput) {
    std::string Nested;
    for (int I = 0; I < 100; ++I) Nested += "<a>";
    for (int I = 0; I < 100; ++I) Nested += "</a>";
    const std::string Cases[] = {
        "",
        "no markup",
        "<a><b></a></b>",
        "<a>",
        "<a/><b/>",            // two roots
        "<a>text to the end",  // XmlLite under wine would loop here
        "<a><!-- open comment",
        "<a><![CDATA[open",
        "<a><b>x</b>",
        "<a/>trailing text",
        std::string("\xFF\xFE<\0a\0/\0>\0", 10),  // UTF-16 is refused: descriptions and SOAP answers are UTF-8
        // No DTD at all: no internal entities, no external ones, no billion laughs.
        "<!DOCTYPE a [<!ENTITY e \"boom\">]><a>&e;</a>",
        "<!DOCTYPE a SYSTEM \"file:///etc/passwd\"><a/>",
        "<!DOCTYPE a><a/>",
        Nested,
    };
    for (const std::string& Case : Cases) {
        TXmlDocument Document;
        EXPECT_FALSE(Document.Load(Case)) << Case.substr(0, 60);
        EXPECT_EQ(Document.Root(), nullptr);
    }
    TXmlDocument Document;
    EXPECT_TRUE(Document.Load(Nested.substr(0, 3 * 60) + Nested.substr(Nested.size() - 4 * 60)));  // 60 deep
}

TEST(XmlDocument, AFailedLoadForgetsTheEarlierDocument) {
    TXmlDocument Document;
    ASSERT_TRUE(Document.Load("<a><b/></a>"));
    EXPECT_FALSE(Document.Load("<a>"));
    EXPECT_EQ(Document.Root(), nullptr);
}

}  // namespace
}  // namespace kovalix
