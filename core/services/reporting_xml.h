#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "core/services/reporting_base.h"

namespace kovalix {

// An XML document: the declaration and the root element on creation; freeing it closes root. Element
// text loses what XmlText drops.
class TXMLWriter : public TTagStreamWriter {
public:
    TXMLWriter(TStream& Stream, const TUtf8Encoding& Encoding);

protected:
    char* PutElementText(char* Out, std::string_view Text) const override;
};

// The element name of a report column: ReportColumnKey, then every character that XML does not allow
// in a name (and ':', which would read as a namespace prefix) as '_', with a '_' in front of a name
// that does not start with a letter or '_'.
std::string XmlColumnName(std::string_view Header);
// Text without the characters XML 1.0 cannot hold at all: controls other than TAB, CR and LF, and
// U+FFFE and U+FFFF.
std::string XmlText(std::string_view Text);

// One element per cell named after its column, UTF-8 without a byte-order mark.
class TXMLReportWriter : public TReportWriter {
public:
    explicit TXMLReportWriter(TStream& Stream);

    void BeginTable(const std::string& Name, const std::string& Caption) override;
    void EndTable() override;
    void BeginRow() override;
    void EndRow() override;
    void BeginTotalRow() override;
    void EndTotalRow() override;
    void WriteHeader(const std::vector<std::string>& Names) override;
    // A cell beyond the last column throws std::out_of_range.
    void WriteCell(std::string_view Text) override;
    bool UseLocaleFormats() const override { return false; }

private:
    int32_t TableDepth = 0;
    TKeyedRecord Record;
    TXMLWriter Writer;
};

}  // namespace kovalix
