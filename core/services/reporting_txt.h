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
    int32_t Count = 0;
    // One column's texts, entry 0 its header name, then its cells in row order: one block of bytes with
    // end offsets and code-point counts, since a large table would otherwise cost an allocation per cell.
    struct TColumnTexts {
        std::string Bytes;
        std::vector<std::size_t> Ends;
        std::vector<std::size_t> Points;
        std::size_t Width = 0;  // the largest of Points

        void Add(std::string_view Text);
        std::size_t Count() const { return Ends.size(); }
        std::string_view Text(std::size_t Index) const;
    };
    std::vector<TColumnTexts> ColumnTexts;
    TBOMStreamWriter Writer;
};

}  // namespace kovalix
