#include "core/services/reporting_csv.h"

#include <algorithm>
#include <cstdint>
#include <cstring>

#include "core/services/reporting_scan.h"

namespace kovalix {

namespace {

void AppendQuoted(std::string& Out, std::string_view Text) {
    Out += '"';
    for (std::size_t Quote; (Quote = Text.find('"')) != std::string_view::npos; Text.remove_prefix(Quote + 1)) {
        Out.append(Text.data(), Quote + 1);
        Out += '"';
    }
    Out.append(Text);
    Out += '"';
}

bool SeparatorAt(std::string_view Text, std::size_t Pos, std::string_view Separator) {
    return Text.substr(Pos, Separator.size()) == Separator;
}

// Besides a space or a double quote, a separator or a line break inside a cell must be quoted too, or
// the value splits into several fields or rows when read back. Every cell passes here, eight bytes at a
// time (the last word padded with letters): the four fixed bytes are all below '#', so most words are
// cleared by one range test and the separator's first byte.
bool NeedsQuotes(std::string_view Text, std::string_view Separator) {
    using namespace scan;
    const auto First = static_cast<unsigned char>(Separator.empty() ? ' ' : Separator[0]);
    for (std::size_t I = 0; I < Text.size(); I += 8) {
        const std::size_t Count = std::min<std::size_t>(8, Text.size() - I);
        uint64_t Word = Ones * 'A';
        if (Count == 8)
            Word = LoadWord(Text.data() + I);
        else
            std::memcpy(&Word, Text.data() + I, Count);
        if ((BytesBelow(Word, '"' + 1) | BytesEqual(Word, First)) == 0) continue;
        if (BytesEqual(Word, ' ') | BytesEqual(Word, '"') | BytesEqual(Word, '\r') | BytesEqual(Word, '\n'))
            return true;
        for (std::size_t J = I; J < I + Count; ++J)
            if (static_cast<unsigned char>(Text[J]) == First && SeparatorAt(Text, J, Separator)) return true;
    }
    return false;
}

}  // namespace

TCSVReportWriter::TCSVReportWriter(TStream& Stream)
    : Writer(Stream, Utf8Encoding()), Separator(FormatSettings().ListSeparator) {}

TCSVReportWriter::~TCSVReportWriter() {
    try {
        FlushLine();  // a row its caller never ended
    } catch (...) {
        // A failing stream has already told its owner (see TFileStream::Close).
    }
}

void TCSVReportWriter::FlushLine() {
    if (Line.empty()) return;
    Writer.Write(Line);
    Line.clear();
}

void TCSVReportWriter::BeginTable(const std::string&, const std::string& Caption) {
    FlushLine();
    // Every table gets a caption line, empty or not.
    Writer.WriteLine(Caption);
}

void TCSVReportWriter::EndTable() {
    FlushLine();
    Writer.WriteLine();
}

void TCSVReportWriter::BeginRow() { Count = 0; }

void TCSVReportWriter::EndRow() {
    Line += "\r\n";
    FlushLine();
}

void TCSVReportWriter::BeginTotalRow() { Count = 0; }

void TCSVReportWriter::EndTotalRow() { EndRow(); }

void TCSVReportWriter::WriteHeader(const std::vector<std::string>& Names) {
    Count = 0;
    Columns = static_cast<int32_t>(Names.size());
    for (std::size_t I = 0; I < Names.size(); ++I) {
        if (I > 0) Line += Separator;
        AppendQuoted(Line, Names[I]);
    }
    Line += "\r\n";
    FlushLine();
}

void TCSVReportWriter::WriteCell(std::string_view Text) {
    if (NeedsQuotes(Text, Separator))
        AppendQuoted(Line, Text);
    else
        Line.append(Text);
    ++Count;
    if (Count < Columns) Line += Separator;
}

}  // namespace kovalix
