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

bool SeparatorAt(std::string_view Text, std::size_t Pos, std::string_view Separator) {
    return Text.substr(Pos, Separator.size()) == Separator;
}

struct TCellNeeds {
    bool Quotes = false;
    bool QuoteInside = false;  // a double quote to double
    bool NonAscii = false;     // then the cell's bytes may not be valid UTF-8
};

// Besides a space or a double quote, a separator or a line break inside a cell must be quoted too, or
// the value splits into several fields or rows when read back. Every cell is copied to Out as it is
// tested, eight bytes at a time (the last word padded with letters; up to seven are stored past the
// copy), since most cells need nothing else: the four fixed bytes are all below '#', so most words are
// cleared by one range test and the separator's first byte.
TCellNeeds CopyCell(char* Out, std::string_view Text, std::string_view Separator) {
    using namespace scan;
    const auto First = static_cast<unsigned char>(Separator.empty() ? ' ' : Separator[0]);
    TCellNeeds Needs;
    uint64_t Seen = 0;  // every word ORed, for its high bits
    const auto Test = [&](uint64_t Word, std::size_t At, std::size_t Count) {
        StoreWord(Out + At, Word);
        Seen |= Word;
        if ((BytesBelow(Word, '"' + 1) | BytesEqual(Word, First)) == 0) return;
        // Each test below is exact about whether the word holds the byte at all.
        if (BytesEqual(Word, '"')) Needs.Quotes = Needs.QuoteInside = true;
        if (BytesEqual(Word, ' ') | BytesEqual(Word, '\r') | BytesEqual(Word, '\n')) Needs.Quotes = true;
        for (std::size_t J = At; J < At + Count && !Needs.Quotes; ++J)
            if (static_cast<unsigned char>(Text[J]) == First && SeparatorAt(Text, J, Separator)) Needs.Quotes = true;
    };
    std::size_t I = 0;
    for (; I + 8 <= Text.size(); I += 8) Test(LoadWord(Text.data() + I), I, 8);
    if (const std::size_t Rest = Text.size() - I; Rest > 0)
        Test(LoadTail(Text.data() + I, Rest) | (Ones * 'A' & ~ByteMask(Rest)), I, Rest);
    Needs.NonAscii = (Seen & Highs) != 0;
    return Needs;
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
    const TCellNeeds Needs = CopyCell(Out, Text, Separator);
    // A cell that needs quotes is written again over its copy.
    if (Needs.QuoteInside) {
        Out = PutQuoted(Out, Text);
    } else if (Needs.Quotes) {
        *Out = '"';
        Out = scan::CopyBytes(Out + 1, Text);
        *Out++ = '"';
    } else {
        Out += Text.size();
    }
    // A line of valid pieces is valid as a whole and needs no second look.
    if (Needs.NonAscii && !IsValidUtf8(Text)) LineUnchecked = true;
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
