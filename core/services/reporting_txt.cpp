#include "core/services/reporting_txt.h"

#include <algorithm>
#include <atomic>
#include <bit>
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

// A size byte of LongSize is followed by the size itself. Where an entry's length goes, NumberMark
// instead says the entry is a whole number kept as its magnitude (digits are made only as the lines
// are written, while the file takes the lines before), NegativeMark the same with a minus sign.
constexpr unsigned char LongSize = 0xFF;
constexpr unsigned char NumberMark = 0xFE;
constexpr unsigned char NegativeMark = 0xFD;
constexpr unsigned char FirstMark = NegativeMark;

// The bytes PutSize writes for Size.
constexpr std::size_t SizeBytes(std::size_t Size) { return Size < FirstMark ? 1 : 1 + sizeof(Size); }

char* PutSize(char* Out, std::size_t Size) {
    if (Size < FirstMark) {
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

// The decimal digits of Value: log10 guessed from the bit width (1233 / 4096 is just above log10(2)),
// then corrected by one comparison.
std::size_t DecimalDigits(uint64_t Value) {
    static constexpr uint64_t Powers[] = {1ull,
                                          10ull,
                                          100ull,
                                          1000ull,
                                          10000ull,
                                          100000ull,
                                          1000000ull,
                                          10000000ull,
                                          100000000ull,
                                          1000000000ull,
                                          10000000000ull,
                                          100000000000ull,
                                          1000000000000ull,
                                          10000000000000ull,
                                          100000000000000ull,
                                          1000000000000000ull,
                                          10000000000000000ull,
                                          100000000000000000ull,
                                          1000000000000000000ull,
                                          10000000000000000000ull};
    const uint64_t Nonzero = Value | 1;  // 0 has one digit, as 1 has
    const auto Guess = static_cast<std::size_t>((std::bit_width(Nonzero) * 1233) >> 12);
    return Guess + 1 - (Nonzero < Powers[Guess] ? 1 : 0);
}

struct TEntry {
    std::string_view Text;  // unless a number
    std::size_t CodePoints;
    unsigned char Kind;  // 0 for a text, else NumberMark or NegativeMark
    uint64_t Magnitude;
};

// The entry at In, which moves past it.
[[gnu::always_inline]] inline TEntry ReadEntry(const char*& In) {
    const auto Mark = static_cast<unsigned char>(*In);
    if (Mark == NumberMark || Mark == NegativeMark) {
        const std::size_t Points = static_cast<unsigned char>(In[1]);
        uint64_t Magnitude;
        std::memcpy(&Magnitude, In + 2, sizeof(Magnitude));
        In += 2 + sizeof(Magnitude);
        return {{}, Points, Mark, Magnitude};
    }
    const std::size_t Length = ReadSize(In);
    const std::size_t Points = ReadSize(In);
    const char* const Text = In;
    In += Length;
    return {{Text, Length}, Points, 0, 0};
}

// The entry's bytes at Out; up to seven bytes past them may be stored.
char* PutEntry(char* Out, const TEntry& Entry) {
    if (Entry.Kind == 0) return scan::CopyBytes(Out, Entry.Text);
    if (Entry.Kind == NegativeMark) *Out++ = '-';
    return scan::PutDecimal(Out, Entry.Magnitude);
}

}  // namespace

void TTextReportWriter::BeginTable(const std::string&, const std::string& Caption) {
    Writer.WriteLine(Caption);
    // With room to spare: the last cells' reservations reach past the final size, and a table just that
    // large would still be copied once near its end.
    const std::size_t Last = LastTableBytes.load(std::memory_order_relaxed);
    Texts.Reserve(Last + Last / 16);
}

void TTextReportWriter::EndRowOfCells() {
    if (Count > 0) ++RowLengths[static_cast<std::size_t>(Count)];
    Count = 0;
}

// Inline: it is most of a cell's work, and the call cost as much as the copy of a short text.
inline void TTextReportWriter::Add(std::size_t Column, std::string_view Text) {
    // Most cells: short ASCII, whose prefixes are one byte each. It is copied at once; a non-ASCII byte
    // found on the way sends it the long way, over the copy.
    if (Text.size() < FirstMark) {
        char* Out = Texts.Reserve(2 + Text.size());
        if (CopyAscii(Out + 2, Text)) {
            Out[0] = Out[1] = static_cast<char>(Text.size());
            Texts.Advance(Out + 2 + Text.size());
            Widths[Column] = std::max(Widths[Column], Text.size());
            return;
        }
    }
    AddEncoded(Column, Text);
}

void TTextReportWriter::AddEncoded(std::size_t Column, std::string_view Text) {
    // The length and the code points go before the text but are known after encoding: one byte is kept
    // for each, and a long text moves up to make room for the longer forms.
    char* const LengthAt = Texts.Reserve(2 * (1 + sizeof(std::size_t)) + scan::MaxGrowth * Text.size());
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
    Extra.resize(First + Names.size(), 0);
    RowLengths.resize(First + Names.size() + 1, 0);
    for (std::size_t I = 0; I < Names.size(); ++I) Add(First + I, Names[I]);
}

void TTextReportWriter::BeginRow() { EndRowOfCells(); }

void TTextReportWriter::BeginTotalRow() { EndRowOfCells(); }

void TTextReportWriter::WriteCell(std::string_view Text) {
    const auto Column = static_cast<std::size_t>(Count);
    if (Column >= Widths.size()) throw std::out_of_range("A cell beyond the table's columns");
    Add(Column, Text);
    ++Count;
}

void TTextReportWriter::WriteWholeNumber(bool Negative, uint64_t Magnitude) {
    const auto Column = static_cast<std::size_t>(Count);
    if (Column >= Widths.size()) throw std::out_of_range("A cell beyond the table's columns");
    char* const Out = Texts.Reserve(2 + sizeof(Magnitude));
    const std::size_t Size = DecimalDigits(Magnitude) + (Negative ? 1 : 0);
    Out[0] = static_cast<char>(Negative ? NegativeMark : NumberMark);
    Out[1] = static_cast<char>(Size);
    std::memcpy(Out + 2, &Magnitude, sizeof(Magnitude));
    Texts.Advance(Out + 2 + sizeof(Magnitude));
    Widths[Column] = std::max(Widths[Column], Size);
    ++Count;
}

void TTextReportWriter::EndTable() {
    EndRowOfCells();
    // Taken out first: a failed table does not leak into the next one.
    const TOutBuffer Table = std::move(Texts);
    const std::vector<std::size_t> Width = std::move(Widths);
    const std::vector<std::size_t> Beyond = std::move(Extra);
    const std::vector<std::size_t> Rows = std::move(RowLengths);
    LastTableBytes.store(Table.Size(), std::memory_order_relaxed);
    Texts.Clear();
    Widths.clear();
    Extra.clear();
    RowLengths.clear();
    // Every row starts at the first column, so the columns have as many texts each exactly when every
    // row with cells has them all; a short row is found before any line is written, so a failed table
    // leaves no partial lines. Then the block holds the texts line by line: the header, then the rows.
    for (std::size_t Length = 1; Length < Width.size(); ++Length)
        if (Rows[Length] > 0) throw std::out_of_range("A column of the table has fewer cells than another");
    const std::size_t Lines = Width.empty() ? 0 : 1 + Rows[Width.size()];
    const char* Next = Table.View().data();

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
            const TEntry Entry = ReadEntry(Next);
            Line = scan::FillBytes(Line, ' ', Width[C] - Entry.CodePoints + (C > 0 ? 1 : 0));
            Line = PutEntry(Line, Entry);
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
