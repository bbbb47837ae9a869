#include "core/services/reporting_txt.h"

#include <algorithm>

namespace kovalix {

TTextReportWriter::TTextReportWriter(TStream& Stream) : Writer(Stream, Utf8Encoding()) {}

void TTextReportWriter::BeginTable(const std::string&, const std::string& Caption) {
    if (Writer.Stream.Size() > 0 || !Caption.empty()) Writer.WriteLine(Caption);
}

void TTextReportWriter::WriteHeader(const std::vector<std::string>& Names) {
    Columns = static_cast<int32_t>(Names.size());
    for (const std::string& Name : Names) ColumnTexts.push_back({Name});
}

void TTextReportWriter::BeginRow() { Count = 0; }

void TTextReportWriter::BeginTotalRow() { Count = 0; }

void TTextReportWriter::WriteCell(std::string_view Text) {
    ColumnTexts.at(static_cast<std::size_t>(Count)).emplace_back(Text);
    ++Count;
}

void TTextReportWriter::EndTable() {
    // Taken out first: a failed table does not leak into the next one.
    const std::vector<std::vector<std::string>> Table = std::move(ColumnTexts);
    ColumnTexts.clear();
    std::vector<std::size_t> Widths(Table.size(), 0);
    std::size_t Lines = 0;
    for (std::size_t C = 0; C < Table.size(); ++C) {
        for (const std::string& Text : Table[C]) Widths[C] = std::max(Widths[C], CodePointCount(Text));
        Lines = std::max(Lines, Table[C].size());
    }
    // Built whole before writing, so a short column (out_of_range from at()) leaves the stream as it was.
    std::string Out;
    for (std::size_t R = 0; R < Lines; ++R) {
        for (std::size_t C = 0; C < Table.size(); ++C) {
            const std::string& Text = Table[C].at(R);
            Out.append(Widths[C] - CodePointCount(Text) + (C > 0 ? 1 : 0), ' ');
            Out += Text;
        }
        Out += "\r\n";
        if (R == 0) {
            for (std::size_t C = 0; C < Table.size(); ++C) {
                if (C > 0) Out += ' ';
                Out.append(Widths[C], '=');
            }
            Out += "\r\n";
        }
    }
    Writer.Write(Out);
}

}  // namespace kovalix
