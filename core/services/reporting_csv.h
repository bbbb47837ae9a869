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
    std::string Line;  // the cell being written, kept to avoid an allocation per cell
};

}  // namespace kovalix
