#include "core/services/reporting_txt.h"

#include <algorithm>
#include <cstring>
#include <stdexcept>

#include "core/services/reporting_scan.h"

namespace kovalix {

TTextReportWriter::TTextReportWriter(TStream& Stream) : Writer(Stream, Utf8Encoding()) {}

void TTextReportWriter::BeginTable(const std::string&, const std::string& Caption) { Writer.WriteLine(Caption); }

namespace {

constexpr unsigned char LongSize = 0xFF;

void AppendSize(std::string& Out, std::size_t Size) {
    if (Size < LongSize) {
        Out += static_cast<char>(Size);
        return;
    }
    Out += static_cast<char>(LongSize);
    Out.append(reinterpret_cast<const char*>(&Size), sizeof(Size));
}

std::size_t ReadSize(const std::string& Bytes, std::size_t& Offset) {
    std::size_t Size = static_cast<unsigned char>(Bytes[Offset++]);
    if (Size == LongSize) {
        std::memcpy(&Size, Bytes.data() + Offset, sizeof(Size));
        Offset += sizeof(Size);
    }
    return Size;
}

}  // namespace

void TTextReportWriter::Add(std::size_t Column, std::string_view Text) {
    if (Column != NextColumn) RowByRow = false;
    NextColumn = Column + 1 == Widths.size() ? 0 : Column + 1;
    ++Counts[Column];
    // Most cells: short ASCII in one of the first columns, whose prefixes are one byte each.
    if (Column < LongSize && Text.size() < LongSize && scan::PlainPrefix<scan::TPlainRules>(Text) == Text.size()) {
        const char Prefixes[] = {static_cast<char>(Column), static_cast<char>(Text.size())};
        Texts.append(Prefixes, 2).append(Text);
        Widths[Column] = std::max(Widths[Column], Text.size());
        return;
    }
    AppendSize(Texts, Column);
    // The length goes before the text but is known after encoding: one byte is kept for it, and a long
    // text moves up to make room for the longer form.
    const std::size_t LengthAt = Texts.size();
    Texts += '\0';
    Utf8Encoding().Append(Texts, Text);
    const std::string_view Encoded = std::string_view(Texts).substr(LengthAt + 1);
    Widths[Column] = std::max(Widths[Column], scan::CodePoints(Encoded));
    if (Encoded.size() < LongSize) {
        Texts[LengthAt] = static_cast<char>(Encoded.size());
    } else {
        std::string Length;
        AppendSize(Length, Encoded.size());
        Texts.replace(LengthAt, 1, Length);
    }
}

void TTextReportWriter::WriteHeader(const std::vector<std::string>& Names) {
    const std::size_t First = Widths.size();
    Widths.resize(First + Names.size(), 0);
    Counts.resize(First + Names.size(), 0);
    for (std::size_t I = 0; I < Names.size(); ++I) Add(First + I, Names[I]);
}

void TTextReportWriter::BeginRow() { Count = 0; }

void TTextReportWriter::BeginTotalRow() { Count = 0; }

void TTextReportWriter::WriteCell(std::string_view Text) {
    const auto Column = static_cast<std::size_t>(Count);
    if (Column >= Widths.size()) throw std::out_of_range("A cell beyond the table's columns");
    Add(Column, Text);
    ++Count;
}

void TTextReportWriter::EndTable() {
    // Taken out first: a failed table does not leak into the next one.
    const std::string Table = std::move(Texts);
    const std::vector<std::size_t> Width = std::move(Widths);
    const std::vector<std::size_t> Cells = std::move(Counts);
    const bool Sequential = RowByRow;
    Texts.clear();
    Widths.clear();
    Counts.clear();
    RowByRow = true;
    NextColumn = 0;
    std::size_t Lines = 0;
    for (const std::size_t Column : Cells) Lines = std::max(Lines, Column);
    // A short column is found before any line is written, so a failed table leaves no partial lines.
    for (const std::size_t Column : Cells)
        if (Column != Lines) throw std::out_of_range("A column of the table has fewer cells than another");

    // Line R holds each column's text number R. Written row by row, the block holds them in that order;
    // otherwise each column reads on from its own place, passing over other columns' texts.
    std::size_t Shared = 0;
    std::vector<std::size_t> Own(Sequential ? 0 : Width.size(), 0);
    const auto NextText = [&](std::size_t Column) {
        std::size_t& Offset = Sequential ? Shared : Own[Column];
        for (;;) {
            const std::size_t Owner = ReadSize(Table, Offset);
            const std::size_t Length = ReadSize(Table, Offset);
            Offset += Length;
            if (Owner == Column) return std::string_view(Table).substr(Offset - Length, Length);
        }
    };

    // Written in blocks: the table may be far larger than one write should hold. The texts are encoded
    // already and only ASCII goes between them, so the blocks go to the stream as they are.
    constexpr std::size_t BlockBytes = 60 * 1024;
    std::string Out;
    Out.reserve(BlockBytes + 1024);
    for (std::size_t R = 0; R < Lines; ++R) {
        for (std::size_t C = 0; C < Width.size(); ++C) {
            const std::string_view Text = NextText(C);
            Out.append(Width[C] - scan::CodePoints(Text) + (C > 0 ? 1 : 0), ' ');
            Out += Text;
        }
        Out += "\r\n";
        if (R == 0) {
            for (std::size_t C = 0; C < Width.size(); ++C) {
                if (C > 0) Out += ' ';
                Out.append(Width[C], '=');
            }
            Out += "\r\n";
        }
        if (Out.size() >= BlockBytes) {
            Writer.Stream.Write(Out.data(), Out.size());
            Out.clear();
        }
    }
    if (!Out.empty()) Writer.Stream.Write(Out.data(), Out.size());
}

}  // namespace kovalix
