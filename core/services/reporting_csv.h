#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "core/services/reporting_base.h"

namespace kovalix {

// Values for spreadsheets, separated by the locale's list separator (FormatSettings().ListSeparator,
// read as each separator is written), UTF-8 with a byte-order mark.
class TCSVReportWriter : public TReportWriter {
public:
    explicit TCSVReportWriter(TStream& Stream);
    ~TCSVReportWriter() override;

    void BeginTable(const std::string& Name, const std::string& Caption) override;
    void EndTable() override;
    void BeginRow() override;
    void EndRow() override;
    void BeginTotalRow() override;
    void EndTotalRow() override;
    void WriteHeader(const std::vector<std::string>& Names) override;
    void WriteCell(std::string_view Text) override;
    bool UseLocaleFormats() const override { return false; }

private:
    int32_t Columns = 0;
    int32_t Count = 0;
    TBOMStreamWriter Writer;
    // The locale's separator itself, not a copy: each use reads the current value.
    const std::string& Separator;
    // Write what Line holds; any other output goes after it, so the bytes come out in call order.
    void FlushLine();

    // The row being written, sent as one stream write at its end rather than one per cell.
    std::string Line;
};

}  // namespace kovalix
