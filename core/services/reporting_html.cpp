/*
 * Writes a report as one styled HTML page. The THTMLWriter constructor writes the doctype, opens
 * html and head, adds the charset meta, title and style elements, closes head and opens body,
 * leaving html and body open for the tag writer's destructor to close. THTMLReportWriter maps each
 * table call onto tags: a table with an optional id and caption, a tr per row, a th per header
 * name and a td per cell.
 */
#include "core/services/reporting_html.h"

namespace kovalix {

THTMLWriter::THTMLWriter(TStream& Stream, const TUtf8Encoding& Encoding, std::string_view Title)
    : TTagStreamWriter(Stream, Encoding) {
    WriteLine("<!DOCTYPE html>");
    OpenTag("html");
    OpenTag("head");
    WriteVoidTag("meta", "charset=\"UTF-8\"");
    WriteElement("title", Title);
    // One element whose text spans four lines; none of it needs escaping.
    WriteElement("style", "th { background-color: gold; }\r\n"
                          "td { background-color: lightyellow; padding: 10px; }\r\n"
                          ".sum {font-weight: bold; }\r\n"
                          "table { border-spacing: 2px; }");
    // Closes head only, so every later table lands inside body.
    CloseTag();
    OpenTag("body");
}

THTMLReportWriter::THTMLReportWriter(TStream& Stream, std::string_view Title) : Writer(Stream, Utf8Encoding(), Title) {}

void THTMLReportWriter::BeginTable(const std::string& Name, const std::string& Caption) {
    // An empty Name gives a table with no attributes.
    Writer.OpenTag("table", Name.empty() ? std::string() : "id=\"" + Name + "\"");
    if (!Caption.empty()) Writer.WriteElement("caption", Caption);
}

void THTMLReportWriter::EndTable() { Writer.CloseTag(); }

void THTMLReportWriter::BeginRow() { Writer.OpenTag("tr"); }

void THTMLReportWriter::EndRow() { Writer.CloseTag(); }

// The sum class is what the style's .sum rule makes bold.
void THTMLReportWriter::BeginTotalRow() { Writer.OpenTag("tr", "class=\"sum\""); }

void THTMLReportWriter::EndTotalRow() { Writer.CloseTag(); }

void THTMLReportWriter::WriteHeader(const std::vector<std::string>& Names) {
    Writer.OpenTag("tr");
    for (const std::string& Name : Names) Writer.WriteElement("th", Name);
    Writer.CloseTag();
}

void THTMLReportWriter::WriteCell(std::string_view Text) { Writer.WriteElement("td", Text); }

}  // namespace kovalix
