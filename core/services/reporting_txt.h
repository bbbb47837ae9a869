#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "core/services/reporting_base.h"

namespace kovalix {

// A right-aligned plain-text table for reading, UTF-8 with a byte-order mark. The whole table is held
// until EndTable, which measures the columns in code points and writes every line at once.
class TTextReportWriter : public TReportWriter {
public:
    explicit TTextReportWriter(TStream& Stream);

    void BeginTable(const std::string& Name, const std::string& Caption) override;
    // A cell beyond the header's columns or a column shorter than another throws std::out_of_range,
    // and none of the table's lines is written.
    void EndTable() override;
    void BeginRow() override;
    void EndRow() override {}
    void BeginTotalRow() override;
    void EndTotalRow() override {}
    void WriteHeader(const std::vector<std::string>& Names) override;
    void WriteCell(std::string_view Text) override;
    bool UseLocaleFormats() const override { return true; }

private:
    int32_t Columns = 0;
    int32_t Count = 0;
    // Per column: the header name, then the cells in row order.
    std::vector<std::vector<std::string>> ColumnTexts;
    TBOMStreamWriter Writer;
};

}  // namespace kovalix
