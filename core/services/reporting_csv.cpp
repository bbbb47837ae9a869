#include "core/services/reporting_csv.h"

#include <algorithm>
#include <cstdint>
#include <cstring>

#include "base/utf.h"
#include "core/services/reporting_scan.h"

namespace kovalix {

namespace {

// Inside quotes only the quote itself needs work: it is doubled. Other bytes are copied as they are;
// the line's encoding is settled as a whole (see TCSVReportWriter::EndLine).
struct TQuotedRules : scan::TPlainRules {
    static uint64_t Stops(uint64_t Word) { return scan::BytesEqual(Word, '"'); }
    static char* AppendAscii(char* Out, unsigned char) { return scan::PutText(Out, "\"\""); }
};

char* PutQuoted(char* Out, std::string_view Text) {
    *Out++ = '"';
    Out = scan::Append<TQuotedRules>(Out, Text);
    *Out++ = '"';
    return Out;
}

// What a cell's bytes hold, as masks ORed over its words: the high bit of a byte in each is set for some
// byte exactly when one of the words held such a byte (see scan::BytesEqual); the other bits are noise.
struct TCellScan {
    uint64_t Quote = 0;         // a double quote, to be doubled
    uint64_t SpaceOrQuote = 0;  // either needs quotes around the cell
    uint64_t Maybe = 0;         // a byte up to CR or the separator's first: may need quotes
    uint64_t NonAscii = 0;      // then the cell's bytes may not be valid UTF-8
};

// Copies the cell to Out (up to seven bytes past it are stored) and scans it on the way, eight bytes
// at a time: most cells need nothing else. A cell shorter than a word is tested padded with letters;
// a longer one ends with its last eight bytes, which overlap the word before instead of being padded.
// Besides a space or a double quote, a separator or a line break inside a cell must be quoted too, or
// the value splits into several fields or rows when read back; Maybe only says where to look closer.
TCellScan CopyCell(char* Out, std::string_view Text, unsigned char First) {
    using namespace scan;
    uint64_t Quote = 0, SpaceOrQuote = 0, Maybe = 0, Seen = 0;
    // The tests of BytesEqual and BytesBelow without their final "& Highs", which is taken once at the
    // end. ' ' is '"' less one bit, so clearing that bit of the difference from '"' finds both.
    const auto Add = [&](uint64_t Word) {
        const uint64_t ToQuote = Word ^ (Ones * '"');
        const uint64_t ToQuoteOrSpace = ToQuote & ~(Ones * 2);
        const uint64_t ToFirst = Word ^ (Ones * First);
        Quote |= (ToQuote - Ones) & ~ToQuote;
        SpaceOrQuote |= (ToQuoteOrSpace - Ones) & ~ToQuoteOrSpace;
        Maybe |= ((Word - Ones * ('\r' + 1)) & ~Word) | ((ToFirst - Ones) & ~ToFirst);
        Seen |= Word;
    };
    const char* const In = Text.data();
    const std::size_t Size = Text.size();
    if (Size >= 8) {
        for (std::size_t I = 0; I + 8 < Size; I += 8) {
            const uint64_t Word = LoadWord(In + I);
            StoreWord(Out + I, Word);
            Add(Word);
        }
        const uint64_t Last = LoadWord(In + Size - 8);
        StoreWord(Out + Size - 8, Last);
        Add(Last);
    } else if (Size > 0) {
        const uint64_t Word = LoadTail(In, Size);
        StoreWord(Out, Word);
        Add(Word | (Ones * 'A' & ~ByteMask(Size)));
    }
    return {Quote & Highs, SpaceOrQuote & Highs, Maybe & Highs, Seen & Highs};
}

// Whether a cell with no space and no double quote needs quotes all the same: a line break or the
// separator inside it.
[[gnu::noinline]] bool NeedsQuotes(std::string_view Text, std::string_view Separator) {
    if (Text.find_first_of("\r\n") != std::string_view::npos) return true;
    return !Separator.empty() && Text.find(Separator) != std::string_view::npos;
}

}  // namespace

TCSVReportWriter::TCSVReportWriter(TStream& Stream)
    : Writer(Stream, Utf8Encoding()), Separator(FormatSettings().ListSeparator) {}

TCSVReportWriter::~TCSVReportWriter() {
    try {
        Flush();  // including a row its caller never ended
    } catch (...) {
        // A failing stream has already told its owner (see TFileStream::Close).
    }
}

void TCSVReportWriter::Flush() {
    const std::string_view Bytes = Block.View();
    const std::string_view Checked = Bytes.substr(0, LineStart);
    const bool Unchecked = LineUnchecked;
    Block.Clear();
    LineStart = 0;
    LineUnchecked = false;
    if (!Checked.empty()) Writer.Stream.Write(Checked.data(), Checked.size());
    // The line as the encoding makes it: a malformed byte as U+FFFD.
    if (Unchecked)
        Writer.Write(Bytes.substr(Checked.size()));
    else if (Bytes.size() > Checked.size())
        Writer.Stream.Write(Bytes.data() + Checked.size(), Bytes.size() - Checked.size());
}

void TCSVReportWriter::EndLine() {
    Block.Advance(scan::PutText(Block.Reserve(2), "\r\n"));
    if (LineUnchecked) {
        Flush();
        return;
    }
    LineStart = Block.Size();
    if (LineStart >= ReportBlockBytes) Flush();
}

char* TCSVReportWriter::PutLongSeparator(char* Out) {
    if (!IsValidUtf8(Separator)) LineUnchecked = true;
    return scan::CopyBytes(Out, Separator);
}

void TCSVReportWriter::BeginTable(const std::string&, const std::string& Caption) {
    Flush();
    // Every table gets a caption line, empty or not.
    Writer.WriteLine(Caption);
}

void TCSVReportWriter::EndTable() {
    Flush();
    Writer.WriteLine();
}

void TCSVReportWriter::BeginRow() { Count = 0; }

void TCSVReportWriter::EndRow() { EndLine(); }

void TCSVReportWriter::BeginTotalRow() { Count = 0; }

void TCSVReportWriter::EndTotalRow() { EndRow(); }

void TCSVReportWriter::WriteHeader(const std::vector<std::string>& Names) {
    Count = 0;
    Columns = static_cast<int32_t>(Names.size());
    for (std::size_t I = 0; I < Names.size(); ++I) {
        char* Out = Block.Reserve(2 * Names[I].size() + 2 + Separator.size());
        if (I > 0) Out = PutSeparator(Out);
        if (!IsValidUtf8(Names[I])) LineUnchecked = true;
        Block.Advance(PutQuoted(Out, Names[I]));
    }
    EndLine();
    Flush();
}

void TCSVReportWriter::WriteCell(std::string_view Text) {
    // Doubled quotes at most, two around them and a separator.
    char* Out = Block.Reserve(2 * Text.size() + 2 + Separator.size());
    const TCellScan Scan = CopyCell(Out, Text, static_cast<unsigned char>(Separator.empty() ? ' ' : Separator[0]));
    // A cell that needs quotes is written again over its copy.
    if (Scan.Quote) {
        Out = PutQuoted(Out, Text);
    } else if (Scan.SpaceOrQuote || (Scan.Maybe && NeedsQuotes(Text, Separator))) {
        *Out = '"';
        Out = scan::CopyBytes(Out + 1, Text);
        *Out++ = '"';
    } else {
        Out += Text.size();
    }
    // A line of valid pieces is valid as a whole and needs no second look.
    if (Scan.NonAscii && !IsValidUtf8(Text)) LineUnchecked = true;
    Block.Advance(EndCell(Out));
}

void TCSVReportWriter::WriteWholeNumber(bool Negative, uint64_t Magnitude) {
    // Digits can only need quotes when the separator could appear in them.
    if (!Separator.empty() && ((Separator[0] >= '0' && Separator[0] <= '9') || Separator[0] == '-')) {
        TReportWriter::WriteWholeNumber(Negative, Magnitude);
        return;
    }
    char* Out = Block.Reserve(24 + Separator.size());
    if (Negative) *Out++ = '-';
    Block.Advance(EndCell(scan::PutDecimal(Out, Magnitude)));
}

}  // namespace kovalix
