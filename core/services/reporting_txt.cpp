#include "core/services/reporting_txt.h"

#include <algorithm>
#include <stdexcept>

namespace kovalix {

TTextReportWriter::TTextReportWriter(TStream& Stream) : Writer(Stream, Utf8Encoding()) {}

void TTextReportWriter::BeginTable(const std::string&, const std::string& Caption) { Writer.WriteLine(Caption); }

void TTextReportWriter::TColumnTexts::Add(std::string_view Text) {
    Bytes.append(Text);
    Ends.push_back(Bytes.size());
    Points.push_back(CodePointCount(Text));
    Width = std::max(Width, Points.back());
}

std::string_view TTextReportWriter::TColumnTexts::Text(std::size_t Index) const {
    const std::size_t Start = Index == 0 ? 0 : Ends[Index - 1];
    return std::string_view(Bytes).substr(Start, Ends[Index] - Start);
}

void TTextReportWriter::WriteHeader(const std::vector<std::string>& Names) {
    for (const std::string& Name : Names) ColumnTexts.emplace_back().Add(Name);
}

void TTextReportWriter::BeginRow() { Count = 0; }

void TTextReportWriter::BeginTotalRow() { Count = 0; }

void TTextReportWriter::WriteCell(std::string_view Text) {
    ColumnTexts.at(static_cast<std::size_t>(Count)).Add(Text);
    ++Count;
}

void TTextReportWriter::EndTable() {
    // Taken out first: a failed table does not leak into the next one.
    const std::vector<TColumnTexts> Table = std::move(ColumnTexts);
    ColumnTexts.clear();
    std::size_t Lines = 0;
    for (const TColumnTexts& Column : Table) Lines = std::max(Lines, Column.Count());
    // A short column is found before any line is written, so a failed table leaves no partial lines.
    for (const TColumnTexts& Column : Table)
        if (Column.Count() != Lines) throw std::out_of_range("A column of the table has fewer cells than another");

    // Written in blocks: the table may be far larger than one write should hold.
    constexpr std::size_t BlockBytes = 60 * 1024;
    std::string Out;
    Out.reserve(BlockBytes + 1024);
    for (std::size_t R = 0; R < Lines; ++R) {
        for (std::size_t C = 0; C < Table.size(); ++C) {
            Out.append(Table[C].Width - Table[C].Points[R] + (C > 0 ? 1 : 0), ' ');
            Out += Table[C].Text(R);
        }
        Out += "\r\n";
        if (R == 0) {
            for (std::size_t C = 0; C < Table.size(); ++C) {
                if (C > 0) Out += ' ';
                Out.append(Table[C].Width, '=');
            }
            Out += "\r\n";
        }
        if (Out.size() >= BlockBytes) {
            Writer.Write(Out);
            Out.clear();
        }
    }
    Writer.Write(Out);
}

}  // namespace kovalix
