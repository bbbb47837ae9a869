#include "core/services/reporting_txt.h"

#include <algorithm>
#include <atomic>
#include <cstring>
#include <stdexcept>

#include "core/services/reporting_scan.h"

namespace kovalix {

TTextReportWriter::TTextReportWriter(TStream& Stream) : Writer(Stream, Utf8Encoding()) {}

namespace {

// The size of the last table any writer held. Exports of one kind repeat with similar sizes, so the next
// table's block is reserved that large at once: growing it by doubling copied it over and over and
// touched twice the memory. Only a hint, shared by all threads.
std::atomic<std::size_t> LastTableBytes{0};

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

// The size PutSize wrote at In; In moves past it.
std::size_t ReadSize(const char*& In) {
    std::size_t Size = static_cast<unsigned char>(*In++);
    if (Size == LongSize) {
        std::memcpy(&Size, In, sizeof(Size));
        In += sizeof(Size);
    }
    return Size;
}

// Copies Text (under 256 bytes) to Out a word at a time and tells whether it was all ASCII; may store
// up to seven bytes past the copy. As in scan::CopyBytes, a text of a word or more ends with its last
// eight bytes, overlapping the word before.
bool CopyAscii(char* Out, std::string_view Text) {
    const char* const In = Text.data();
    const std::size_t Size = Text.size();
    uint64_t Seen = 0;
    if (Size >= 8) {
        for (std::size_t I = 0; I + 8 < Size; I += 8) {
            const uint64_t Word = scan::LoadWord(In + I);
            scan::StoreWord(Out + I, Word);
            Seen |= Word;
        }
        const uint64_t Last = scan::LoadWord(In + Size - 8);
        scan::StoreWord(Out + Size - 8, Last);
        Seen |= Last;
    } else if (Size > 0) {
        Seen = scan::LoadTail(In, Size);
        scan::StoreWord(Out, Seen);
    }
    return (Seen & scan::Highs) == 0;
}

struct TEntry {
    std::string_view Text;
    std::size_t CodePoints;
};

// The entry at In, which moves past it; Column gets the entry's column.
TEntry ReadEntry(const char*& In, std::size_t& Column) {
    Column = ReadSize(In);
    const std::size_t Length = ReadSize(In);
    const std::size_t Points = ReadSize(In);
    const char* const Text = In;
    In += Length;
    return {{Text, Length}, Points};
}

}  // namespace

void TTextReportWriter::BeginTable(const std::string&, const std::string& Caption) {
    Writer.WriteLine(Caption);
    // With room to spare: the last cells' reservations reach past the final size, and a table just that
    // large would still be copied once near its end.
    const std::size_t Last = LastTableBytes.load(std::memory_order_relaxed);
    Texts.Reserve(Last + Last / 16);
}

void TTextReportWriter::CountCell(std::size_t Column) {
    if (Column != NextColumn) RowByRow = false;
    NextColumn = Column + 1 == Widths.size() ? 0 : Column + 1;
    ++Counts[Column];
}

// Inline: it is most of a cell's work, and the call cost as much as the copy of a short text.
inline void TTextReportWriter::Add(std::size_t Column, std::string_view Text) {
    CountCell(Column);
    // Most cells: short ASCII in one of the first columns, whose prefixes are one byte each. It is copied
    // at once; a non-ASCII byte found on the way sends it the long way, over the copy.
    if (Column < LongSize && Text.size() < LongSize) {
        char* Out = Texts.Reserve(3 + Text.size());
        if (CopyAscii(Out + 3, Text)) {
            Out[0] = static_cast<char>(Column);
            Out[1] = Out[2] = static_cast<char>(Text.size());
            Texts.Advance(Out + 3 + Text.size());
            Widths[Column] = std::max(Widths[Column], Text.size());
            return;
        }
    }
    AddEncoded(Column, Text);
}

void TTextReportWriter::AddEncoded(std::size_t Column, std::string_view Text) {
    // The length and the code points go before the text but are known after encoding: one byte is kept
    // for each, and a long text moves up to make room for the longer forms.
    char* const Start =
        Texts.Reserve(SizeBytes(Column) + 2 * (1 + sizeof(std::size_t)) + scan::MaxGrowth * Text.size());
    char* const LengthAt = PutSize(Start, Column);
    char* End = scan::Append<scan::TPlainRules>(LengthAt + 2, Text);
    const std::string_view Encoded(LengthAt + 2, static_cast<std::size_t>(End - LengthAt - 2));
    const std::size_t Points = scan::CodePoints(Encoded);
    Widths[Column] = std::max(Widths[Column], Points);
    Extra[Column] = std::max(Extra[Column], Encoded.size() - Points);
    const std::size_t Head = SizeBytes(Encoded.size()) + SizeBytes(Points);
    if (Head > 2) {
        std::memmove(LengthAt + Head, Encoded.data(), Encoded.size());
        End += Head - 2;
    }
    PutSize(PutSize(LengthAt, Encoded.size()), Points);
    Texts.Advance(End);
}

void TTextReportWriter::WriteHeader(const std::vector<std::string>& Names) {
    const std::size_t First = Widths.size();
    Widths.resize(First + Names.size(), 0);
    Counts.resize(First + Names.size(), 0);
    Extra.resize(First + Names.size(), 0);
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

void TTextReportWriter::WriteWholeNumber(bool Negative, uint64_t Magnitude) {
    const auto Column = static_cast<std::size_t>(Count);
    if (Column >= Widths.size() || Column >= LongSize) {
        TReportWriter::WriteWholeNumber(Negative, Magnitude);  // as a text, which throws past the columns
        return;
    }
    // Digits are short ASCII: stored as Add stores such a text, without making one first.
    CountCell(Column);
    char* const Out = Texts.Reserve(3 + 24);
    char* End = Out + 3;
    if (Negative) *End++ = '-';
    End = scan::PutDecimal(End, Magnitude);
    const auto Size = static_cast<std::size_t>(End - Out - 3);
    Out[0] = static_cast<char>(Column);
    Out[1] = Out[2] = static_cast<char>(Size);
    Texts.Advance(End);
    Widths[Column] = std::max(Widths[Column], Size);
    ++Count;
}

void TTextReportWriter::EndTable() {
    // Taken out first: a failed table does not leak into the next one.
    const TOutBuffer Table = std::move(Texts);
    const std::vector<std::size_t> Width = std::move(Widths);
    const std::vector<std::size_t> Cells = std::move(Counts);
    const std::vector<std::size_t> Beyond = std::move(Extra);
    const bool Sequential = RowByRow;
    LastTableBytes.store(Table.Size(), std::memory_order_relaxed);
    Texts.Clear();
    Widths.clear();
    Counts.clear();
    Extra.clear();
    RowByRow = true;
    NextColumn = 0;
    std::size_t Lines = 0;
    for (const std::size_t Column : Cells) Lines = std::max(Lines, Column);
    // A short column is found before any line is written, so a failed table leaves no partial lines.
    for (const std::size_t Column : Cells)
        if (Column != Lines) throw std::out_of_range("A column of the table has fewer cells than another");

    // Line R holds each column's text number R. Written row by row, the block holds them in that order;
    // otherwise each column reads on from its own place, passing over other columns' texts.
    const char* Shared = Table.View().data();
    std::vector<const char*> Own(Sequential ? 0 : Width.size(), Shared);
    const auto NextText = [&](std::size_t Column) {
        std::size_t Owner;
        if (Sequential) return ReadEntry(Shared, Owner);
        for (;;) {
            const TEntry Entry = ReadEntry(Own[Column], Owner);
            if (Owner == Column) return Entry;
        }
    };

    // The most bytes a line takes: each column's width, its separating blank, and the bytes its texts
    // have beyond their code points. The underline takes fewer.
    std::size_t LineBytes = 2;
    for (std::size_t C = 0; C < Width.size(); ++C) LineBytes += Width[C] + 1 + Beyond[C];

    // Written in blocks (see ReportBlockBytes): the table may be far larger than one write should hold.
    // The texts are encoded already and only ASCII goes between them, so the blocks go to the stream as
    // they are.
    TOutBuffer Out;
    for (std::size_t R = 0; R < Lines; ++R) {
        char* Line = Out.Reserve(LineBytes);
        for (std::size_t C = 0; C < Width.size(); ++C) {
            const TEntry Entry = NextText(C);
            Line = scan::FillBytes(Line, ' ', Width[C] - Entry.CodePoints + (C > 0 ? 1 : 0));
            Line = scan::CopyBytes(Line, Entry.Text);
        }
        Out.Advance(scan::PutText(Line, "\r\n"));
        if (R == 0) {
            Line = Out.Reserve(LineBytes);
            for (std::size_t C = 0; C < Width.size(); ++C) {
                if (C > 0) *Line++ = ' ';
                Line = scan::FillBytes(Line, '=', Width[C]);
            }
            Out.Advance(scan::PutText(Line, "\r\n"));
        }
        if (Out.Size() >= ReportBlockBytes) {
            Writer.Stream.Write(Out.View().data(), Out.Size());
            Out.Clear();
        }
    }
    if (!Out.Empty()) Writer.Stream.Write(Out.View().data(), Out.Size());
}

}  // namespace kovalix
