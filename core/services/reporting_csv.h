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

protected:
    void WriteWholeNumber(bool Negative, uint64_t Magnitude) override;

private:
    // Ends the line being built; a line that may hold malformed UTF-8 is written at once.
    void EndLine();
    // Writes what Block holds; any other output goes after it, so the bytes come out in call order.
    void Flush();
    // Mostly one ASCII byte; anything else may hold malformed UTF-8.
    char* PutSeparator(char* Out) {
        if (Separator.size() != 1 || static_cast<unsigned char>(Separator[0]) >= 0x80) return PutLongSeparator(Out);
        *Out = Separator[0];
        return Out + 1;
    }
    char* PutLongSeparator(char* Out);
    // Counts the cell and puts the separator after it when another column follows.
    char* EndCell(char* Out) { return ++Count < Columns ? PutSeparator(Out) : Out; }

    int32_t Columns = 0;
    int32_t Count = 0;
    TBOMStreamWriter Writer;
    // The locale's separator itself, not a copy: each use reads the current value.
    const std::string& Separator;
    // Whole lines, written once they make a block (see ReportBlockBytes), then the line being built
    // from LineStart.
    TOutBuffer Block;
    std::size_t LineStart = 0;
    // The line being built may hold malformed UTF-8: it is encoded as it is written.
    bool LineUnchecked = false;
};

}  // namespace kovalix
