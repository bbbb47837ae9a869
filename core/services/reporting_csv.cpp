#include "core/services/reporting_csv.h"

namespace kovalix {

namespace {

void AppendQuoted(std::string& Out, std::string_view Text) {
    Out += '"';
    for (const char C : Text) {
        if (C == '"') Out += '"';
        Out += C;
    }
    Out += '"';
}

}  // namespace

TCSVReportWriter::TCSVReportWriter(TStream& Stream) : Writer(Stream, Utf8Encoding()) {}

void TCSVReportWriter::BeginTable(const std::string&, const std::string& Caption) {
    // The byte-order mark makes the stream non-empty, so every table gets a caption line, empty or not.
    if (Writer.Stream.Size() > 0 || !Caption.empty()) Writer.WriteLine(Caption);
}

void TCSVReportWriter::EndTable() { Writer.WriteLine(); }

void TCSVReportWriter::BeginRow() { Count = 0; }

void TCSVReportWriter::EndRow() { Writer.WriteLine(); }

void TCSVReportWriter::BeginTotalRow() { Count = 0; }

void TCSVReportWriter::EndTotalRow() { Writer.WriteLine(); }

void TCSVReportWriter::WriteHeader(const std::vector<std::string>& Names) {
    Count = 0;
    Columns = static_cast<int32_t>(Names.size());
    const std::string& Separator = FormatSettings().ListSeparator;
    Line.clear();
    for (std::size_t I = 0; I < Names.size(); ++I) {
        if (I > 0) Line += Separator;
        AppendQuoted(Line, Names[I]);
    }
    Writer.WriteLine(Line);
}

void TCSVReportWriter::WriteCell(std::string_view Text) {
    const std::string& Separator = FormatSettings().ListSeparator;
    // Besides a space or a double quote, a separator or a line break inside a cell must be quoted too,
    // or the value splits into several fields or rows when read back.
    const bool Quote = Text.find_first_of(" \"\r\n") != std::string_view::npos ||
                       (!Separator.empty() && Text.find(Separator) != std::string_view::npos);
    Line.clear();
    if (Quote)
        AppendQuoted(Line, Text);
    else
        Line.append(Text);
    ++Count;
    if (Count < Columns) Line += Separator;
    Writer.Write(Line);
}

}  // namespace kovalix
