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

protected:
    void WriteWholeNumber(bool Negative, uint64_t Magnitude) override;

private:
    // Notes how many cells the row being written has.
    void EndRowOfCells();
    void Add(std::size_t Column, std::string_view Text);
    // The long way: a text to encode, or one too long for one-byte prefixes.
    void AddEncoded(std::size_t Column, std::string_view Text);

    int32_t Count = 0;
    // The table's texts, the header names first, in the order written and already encoded, each after
    // its length and its code points (one byte each, or 0xFF and eight more); a whole number is kept as
    // its magnitude instead. One block, since a large table would otherwise cost an allocation per cell,
    // or offsets larger than the texts. The code points are kept so the lines need not count them again.
    TOutBuffer Texts;
    std::vector<std::size_t> Widths;      // per column, the most code points of its texts
    std::vector<std::size_t> Extra;       // per column, the most bytes a text has beyond its code points
    std::vector<std::size_t> RowLengths;  // by cells, the rows that had that many (index 0 unused)
    TBOMStreamWriter Writer;
};

}  // namespace kovalix
