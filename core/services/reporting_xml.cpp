/*
 * Turns report cells into XML. TXmlRules extends a scan format's rules: every byte below 0x20
 * becomes a stop, and the characters IsXmlChar rejects are dropped. The same wrapper serves
 * element text (escaped by TMarkupRules) and XmlText (not escaped). TXMLReportWriter puts a table
 * element around records, with one record element per row and one element per cell, named by
 * XmlColumnName from the header. The total row becomes a summary element after records, and
 * EndTable closes whatever is still open down to the depth BeginTable saw.
 */
#include "core/services/reporting_xml.h"

#include "base/utf.h"
#include "core/services/reporting_scan.h"

namespace kovalix {

namespace {

// XML's name-start ranges without ':', so a colon becomes '_' in XmlColumnName.
bool IsNameStartChar(char32_t C) {
    return (C >= 'a' && C <= 'z') || (C >= 'A' && C <= 'Z') || C == '_' || (C >= 0xC0 && C <= 0xD6) ||
           (C >= 0xD8 && C <= 0xF6) || (C >= 0xF8 && C <= 0x2FF) || (C >= 0x370 && C <= 0x37D) ||
           (C >= 0x37F && C <= 0x1FFF) || (C >= 0x200C && C <= 0x200D) || (C >= 0x2070 && C <= 0x218F) ||
           (C >= 0x2C00 && C <= 0x2FEF) || (C >= 0x3001 && C <= 0xD7FF) || (C >= 0xF900 && C <= 0xFDCF) ||
           (C >= 0xFDF0 && C <= 0xFFFD) || (C >= 0x10000 && C <= 0xEFFFF);
}

bool IsNameChar(char32_t C) {
    return IsNameStartChar(C) || C == '-' || C == '.' || (C >= '0' && C <= '9') || C == 0xB7 ||
           (C >= 0x300 && C <= 0x36F) || (C >= 0x203F && C <= 0x2040);
}

bool IsXmlChar(char32_t C) { return C >= 0x20 ? C != 0xFFFE && C != 0xFFFF : C == '\t' || C == '\r' || C == '\n'; }

// Base's rules with the characters XML cannot hold dropped (TAB, CR and LF stop as false alarms).
template <typename TBase>
struct TXmlRules : TBase {
    static uint64_t Stops(uint64_t Word) { return TBase::Stops(Word) | scan::BytesBelow(Word, 0x20); }
    // A rejected character returns Out unmoved: Append has already stored its byte, and the next
    // word stored overwrites it.
    static char* AppendAscii(char* Out, unsigned char B) { return IsXmlChar(B) ? TBase::AppendAscii(Out, B) : Out; }
    // Goes straight to PutUtf8; both base rule sets write code points from U+0080 up that way, so
    // nothing of TMarkupRules is lost.
    static char* AppendCode(char* Out, char32_t C) { return IsXmlChar(C) ? PutUtf8(Out, C) : Out; }
};

// Element text: markup escaping as well.
using TXmlTextRules = TXmlRules<scan::TMarkupRules>;
// XmlText: nothing escaped.
using TXmlCharRules = TXmlRules<scan::TPlainRules>;

}  // namespace

std::string XmlColumnName(std::string_view Header) {
    const std::string Key = ReportColumnKey(Header);
    std::string Name;
    std::size_t Pos = 0;
    while (Pos < Key.size()) {
        const char32_t C = DecodeUtf8(Key, Pos);
        // For a key "9 kB" this gives '_', then "9", '_', "k", "B", so "_9_kB". A first character
        // that is no name character at all, such as ':', gives two underscores.
        if (Name.empty() && !IsNameStartChar(C)) Name += '_';
        if (IsNameChar(C))
            AppendUtf8(Name, C);
        else
            Name += '_';
    }
    // An empty key still yields a valid name.
    return Name.empty() ? "_" : Name;
}

std::string XmlText(std::string_view Text) {
    std::string Out;
    scan::Append<TXmlCharRules>(Out, Text);
    return Out;
}

TXMLWriter::TXMLWriter(TStream& Stream, const TUtf8Encoding& Encoding) : TTagStreamWriter(Stream, Encoding) {
    WriteLine("<?xml version=\"1.0\" encoding=\"UTF-8\"?>");
    OpenTag("root");
}

char* TXMLWriter::PutElementText(char* Out, std::string_view Text) const {
    return scan::Append<TXmlTextRules>(Out, Text);
}

TXMLReportWriter::TXMLReportWriter(TStream& Stream) : Writer(Stream, Utf8Encoding()) {}

void TXMLReportWriter::BeginTable(const std::string& Name, const std::string& Caption) {
    // The depth before the table element, so EndTable closes the table and any record, records or
    // summary left open, but nothing opened before it.
    TableDepth = Writer.Depth();
    Writer.OpenTag("table", Name.empty() ? std::string() : "id=\"" + Name + "\"");
    if (!Caption.empty()) Writer.WriteElement("caption", Caption);
    Writer.OpenTag("records");
}

void TXMLReportWriter::EndTable() {
    while (Writer.Depth() > TableDepth) Writer.CloseTag();
}

void TXMLReportWriter::BeginRow() { Writer.OpenTag("record"); }

void TXMLReportWriter::EndRow() {
    Writer.CloseTag();
    Record.Rewind();
}

void TXMLReportWriter::BeginTotalRow() {
    // After this only summary and table stay open; EndTotalRow closes summary and EndTable closes
    // table.
    Writer.CloseTag();  // records: the summary is its sibling
    Writer.OpenTag("summary");
}

void TXMLReportWriter::EndTotalRow() {
    Writer.CloseTag();
    Record.Rewind();
}

// The names go through XmlColumnName once here, rather than once per cell.
void TXMLReportWriter::WriteHeader(const std::vector<std::string>& Names) { Record.SetKeys(Names, XmlColumnName); }

void TXMLReportWriter::WriteCell(std::string_view Value) {
    Writer.WriteElement(Record.Key(), Value);
    Record.Next();
}

}  // namespace kovalix
