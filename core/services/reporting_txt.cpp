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

// The bytes PutSize writes for Size.
constexpr std::size_t SizeBytes(std::size_t Size) { return Size < LongSize ? 1 : 1 + sizeof(Size); }

char* PutSize(char* Out, std::size_t Size) {
    if (Size < LongSize) {
        *Out = static_cast<char>(Size);
        return Out + 1;
    }
    *Out = static_cast<char>(LongSize);
    std::memcpy(Out + 1, &Size, sizeof(Size));
    return Out + 1 + sizeof(Size);
}

std::size_t ReadSize(const char* Bytes, std::size_t& Offset) {
    std::size_t Size = static_cast<unsigned char>(Bytes[Offset++]);
    if (Size == LongSize) {
        std::memcpy(&Size, Bytes + Offset, sizeof(Size));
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
        char* Out = Texts.Reserve(2 + Text.size());
        Out[0] = static_cast<char>(Column);
        Out[1] = static_cast<char>(Text.size());
        Texts.Advance(scan::CopyBytes(Out + 2, Text));
        Widths[Column] = std::max(Widths[Column], Text.size());
        return;
    }
    Mixed[Column] = true;
    // The length goes before the text but is known after encoding: one byte is kept for it, and a long
    // text moves up to make room for the longer form.
    char* const Start = Texts.Reserve(SizeBytes(Column) + 1 + sizeof(std::size_t) + scan::MaxGrowth * Text.size());
    char* const LengthAt = PutSize(Start, Column);
    char* End = scan::Append<scan::TPlainRules>(LengthAt + 1, Text);
    const std::string_view Encoded(LengthAt + 1, static_cast<std::size_t>(End - LengthAt - 1));
    Widths[Column] = std::max(Widths[Column], scan::CodePoints(Encoded));
    if (Encoded.size() >= LongSize) {
        std::memmove(LengthAt + SizeBytes(Encoded.size()), Encoded.data(), Encoded.size());
        End += SizeBytes(Encoded.size()) - 1;
    }
    PutSize(LengthAt, Encoded.size());
    Texts.Advance(End);
}

void TTextReportWriter::WriteHeader(const std::vector<std::string>& Names) {
    const std::size_t First = Widths.size();
    Widths.resize(First + Names.size(), 0);
    Counts.resize(First + Names.size(), 0);
    Mixed.resize(First + Names.size(), false);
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
    const TOutBuffer Table = std::move(Texts);
    const std::vector<std::size_t> Width = std::move(Widths);
    const std::vector<std::size_t> Cells = std::move(Counts);
    const std::vector<bool> MixedColumn = std::move(Mixed);
    const bool Sequential = RowByRow;
    Texts.Clear();
    Widths.clear();
    Counts.clear();
    Mixed.clear();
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
            const std::size_t Owner = ReadSize(Table.View().data(), Offset);
            const std::size_t Length = ReadSize(Table.View().data(), Offset);
            Offset += Length;
            if (Owner == Column) return Table.View().substr(Offset - Length, Length);
        }
    };

    // Written in blocks as large as a file stream's buffer, which such a stream writes out without
    // copying them into it: the table may be far larger than one write should hold. The texts are
    // encoded already and only ASCII goes between them, so the blocks go to the stream as they are.
    constexpr std::size_t BlockBytes = 64 * 1024;
    TOutBuffer Out;
    for (std::size_t R = 0; R < Lines; ++R) {
        for (std::size_t C = 0; C < Width.size(); ++C) {
            const std::string_view Text = NextText(C);
            const std::size_t Pad =
                Width[C] - (MixedColumn[C] ? scan::CodePoints(Text) : Text.size()) + (C > 0 ? 1 : 0);
            char* Line = scan::FillBytes(Out.Reserve(Pad + Text.size()), ' ', Pad);
            Out.Advance(scan::CopyBytes(Line, Text));
        }
        Out.Append("\r\n");
        if (R == 0) {
            for (std::size_t C = 0; C < Width.size(); ++C) {
                char* Line = Out.Reserve(Width[C] + 1);
                if (C > 0) *Line++ = ' ';
                Out.Advance(scan::FillBytes(Line, '=', Width[C]));
            }
            Out.Append("\r\n");
        }
        if (Out.Size() >= BlockBytes) {
            Writer.Stream.Write(Out.View().data(), Out.Size());
            Out.Clear();
        }
    }
    if (!Out.Empty()) Writer.Stream.Write(Out.View().data(), Out.Size());
}

}  // namespace kovalix
