#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "core/services/reporting_base.h"

namespace kovalix {

// An HTML page: its prologue (with Title, escaped) is written on creation; freeing it closes body and html.
class THTMLWriter : public TTagStreamWriter {
public:
    THTMLWriter(TStream& Stream, const TUtf8Encoding& Encoding, std::string_view Title);
};

// A styled page with one HTML table per report table, UTF-8 without a byte-order mark. The title is
// given here rather than through a process-wide variable, so report threads share nothing.
class THTMLReportWriter : public TReportWriter {
public:
    THTMLReportWriter(TStream& Stream, std::string_view Title);

    void BeginTable(const std::string& Name, const std::string& Caption) override;
    void EndTable() override;
    void BeginRow() override;
    void EndRow() override;
    void BeginTotalRow() override;
    void EndTotalRow() override;
    void WriteHeader(const std::vector<std::string>& Names) override;
    void WriteCell(std::string_view Text) override;
    bool UseLocaleFormats() const override { return true; }

private:
    THTMLWriter Writer;
};

}  // namespace kovalix
