#include "core/services/reporting_csv.h"

#include <algorithm>
#include <cstdint>
#include <cstring>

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

constexpr uint64_t Ones = 0x0101010101010101ull;
constexpr uint64_t Highs = 0x8080808080808080ull;

// Non-zero when one of the eight bytes of Word is Byte (which must not be 0).
constexpr uint64_t HasByte(uint64_t Word, unsigned char Byte) {
    const uint64_t X = Word ^ (Ones * Byte);
    return (X - Ones) & ~X & Highs;
}

bool SeparatorAt(std::string_view Text, std::size_t Pos, std::string_view Separator) {
    return Text.substr(Pos, Separator.size()) == Separator;
}

// Besides a space or a double quote, a separator or a line break inside a cell must be quoted too, or
// the value splits into several fields or rows when read back. Every cell passes here: whole words of
// eight bytes are tested at once, the rest byte by byte.
bool NeedsQuotes(std::string_view Text, std::string_view Separator) {
    const auto First = static_cast<unsigned char>(Separator.empty() ? ' ' : Separator[0]);
    std::size_t I = 0;
    for (; I + 8 <= Text.size(); I += 8) {
        uint64_t Word;
        std::memcpy(&Word, Text.data() + I, 8);
        if (HasByte(Word, ' ') | HasByte(Word, '"') | HasByte(Word, '\r') | HasByte(Word, '\n')) return true;
        if (HasByte(Word, First))
            for (std::size_t J = I; J < I + 8; ++J)
                if (SeparatorAt(Text, J, Separator)) return true;
    }
    for (; I < Text.size(); ++I) {
        const auto C = static_cast<unsigned char>(Text[I]);
        if (C == ' ' || C == '"' || C == '\r' || C == '\n' || (C == First && SeparatorAt(Text, I, Separator)))
            return true;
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
