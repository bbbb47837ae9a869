/*
 * Writes reports as indented JSON. TJsonWriter keeps a stack of open containers: each item
 * reserves room in Pending, writes a comma after any earlier sibling, indents one space per open
 * container and commits once a block has built up. TJSONReportWriter keeps a root object with a
 * "tables" array open for its lifetime. Each table becomes an object with optional id and caption
 * and a "records" array of row objects, keyed by the header's column keys.
 */
#include "core/services/reporting_json.h"

#include <charconv>

#include "base/exception.h"
#include "core/services/reporting_scan.h"

namespace kovalix {

// Closing every open container leaves well-formed JSON even when a caller stops early.
TJsonWriter::~TJsonWriter() {
    try {
        while (Depth() > 0) EndContainer();
    } catch (...) {
        // A failing stream has already told its owner (see TFileStream::Close).
    }
}

namespace {

struct TJsonStringRules : scan::TPlainRules {
    // Flags bytes that cannot be copied as they are: any non-ASCII byte (high bit), controls below
    // 0x20, the quote and the backslash.
    static uint64_t Stops(uint64_t Word) {
        return (Word & scan::Highs) | scan::BytesBelow(Word, 0x20) | scan::BytesEqual(Word, '"') |
               scan::BytesEqual(Word, '\\');
    }
    static char* AppendAscii(char* Out, unsigned char B) {
        static const char Hex[] = "0123456789abcdef";
        if (B == '"' || B == '\\') {
            Out[0] = '\\';
            Out[1] = static_cast<char>(B);
            return Out + 2;
        }
        Out = scan::PutText(Out, "\\u00");
        Out[0] = Hex[B >> 4];
        Out[1] = Hex[B & 15];
        return Out + 2;
    }
};

}  // namespace

char* TJsonWriter::BeginItem(std::size_t TextBytes) {
    // The 16 spare bytes cover the comma and line end, four quotes, ": " and an opening bracket
    // with its line end.
    char* Out = Pending.Reserve(static_cast<std::size_t>(Depth()) + scan::MaxGrowth * TextBytes + 16);
    // The root object has no container, so no comma can precede it.
    if (Containers.empty()) return Out;
    if (Containers.back().First)
        Containers.back().First = false;
    else
        Out = scan::PutText(Out, ",\r\n");
    return Out;
}

char* TJsonWriter::PutName(char* Out, std::string_view Name) const {
    Out = scan::FillBytes(Out, ' ', static_cast<std::size_t>(Depth()));
    // An unnamed item (the root, or an object in an array) is written bare.
    if (!Name.empty()) {
        Out = PutString(Out, Name);
        Out = scan::PutText(Out, ": ");
    }
    return Out;
}

void TJsonWriter::BeginObject(std::string_view Name) {
    char* Out = PutName(BeginItem(Name.size()), Name);
    Pending.Advance(scan::PutText(Out, "{\r\n"));
    Containers.push_back({true, TContainerType::ctObject});
    CommitBlock();
}

void TJsonWriter::BeginArray(std::string_view Name) {
    if (!Containers.empty() && Containers.back().Kind == TContainerType::ctArray)
        throw Exception("Arrays can only contain objects");
    char* Out = PutName(BeginItem(Name.size()), Name);
    Pending.Advance(scan::PutText(Out, "[\r\n"));
    Containers.push_back({true, TContainerType::ctArray});
    CommitBlock();
}

void TJsonWriter::CheckValueAllowed() const {
    if (Containers.empty()) throw Exception("No open container to write a value.");
    if (Containers.back().Kind == TContainerType::ctArray)
        throw Exception("Values can only be written within an object.");
}

void TJsonWriter::WriteValue(std::string_view Name, std::string_view Value) {
    CheckValueAllowed();
    // The name is always written, even when empty.
    char* Out = scan::FillBytes(BeginItem(Name.size() + Value.size()), ' ', static_cast<std::size_t>(Depth()));
    Out = scan::PutText(PutString(Out, Name), ": ");
    if (char* Number = PutInteger(Out, Value))
        Out = Number;
    else
        Out = PutString(Out, Value);
    Pending.Advance(Out);
    CommitBlock();
}

void TJsonWriter::WriteNumber(std::string_view Name, bool Negative, uint64_t Magnitude) {
    CheckValueAllowed();
    // 24 bytes hold a sign and the twenty digits of the largest 64-bit value.
    char* Out = scan::FillBytes(BeginItem(Name.size() + 24), ' ', static_cast<std::size_t>(Depth()));
    Out = scan::PutText(PutString(Out, Name), ": ");
    if (Negative && Magnitude != 0) *Out++ = '-';  // as WriteValue writes "-0"
    Pending.Advance(scan::PutDecimal(Out, Magnitude));
    CommitBlock();
}

void TJsonWriter::EndContainer() {
    if (Containers.empty()) throw Exception("No open array or object to close");
    const TContainerType Kind = Containers.back().Kind;
    // Popping first gives the parent's depth, so the closing bracket lines up with its opening
    // line.
    Containers.pop_back();
    char* Out = scan::PutText(Pending.Reserve(static_cast<std::size_t>(Depth()) + 3), "\r\n");
    Out = scan::FillBytes(Out, ' ', static_cast<std::size_t>(Depth()));
    *Out++ = Kind == TContainerType::ctObject ? '}' : ']';
    Pending.Advance(Out);
    CommitBlock();
}

char* TJsonWriter::PutString(char* Out, std::string_view Value) {
    *Out++ = '"';
    Out = scan::Append<TJsonStringRules>(Out, Value);
    *Out++ = '"';
    return Out;
}

char* TJsonWriter::PutInteger(char* Out, std::string_view Value) {
    // from_chars takes digits only: no blanks, no hexadecimal "0x", no locale, unlike strtoll.
    std::string_view Digits = Value;
    // from_chars rejects a leading '+', so it is dropped; a digit must follow, or "+-1" would pass
    // as -1.
    if (!Digits.empty() && Digits[0] == '+') {
        Digits.remove_prefix(1);
        if (Digits.empty() || Digits[0] < '0' || Digits[0] > '9') return nullptr;  // "+", "+-1"
    }
    const char* const End = Digits.data() + Digits.size();
    int64_t Signed = 0;
    uint64_t Unsigned = 0;
    // The whole text must parse: "1.5" stops early and stays a string, and "007" becomes 7.
    if (auto R = std::from_chars(Digits.data(), End, Signed); R.ec == std::errc() && R.ptr == End) {
        if (Signed < 0) *Out++ = '-';
        return scan::PutDecimal(Out, Signed < 0 ? 0 - static_cast<uint64_t>(Signed) : static_cast<uint64_t>(Signed));
    }
    // Values above the signed range, such as 9223372036854775808, fail the signed parse but pass
    // here.
    if (auto U = std::from_chars(Digits.data(), End, Unsigned); U.ec == std::errc() && U.ptr == End)
        return scan::PutDecimal(Out, Unsigned);
    return nullptr;
}

TJSONReportWriter::TJSONReportWriter(TStream& Stream) : Writer(Stream, Utf8Encoding()) {
    Writer.BeginObject();
    Writer.BeginArray("tables");
}

void TJSONReportWriter::BeginTable(const std::string& Name, const std::string& Caption) {
    // Remembering the depth lets EndTable close records or summary and the table object, whatever
    // is open.
    TableDepth = Writer.Depth();
    Writer.BeginObject();
    if (!Name.empty()) Writer.WriteValue("id", Name);
    if (!Caption.empty()) Writer.WriteValue("caption", Caption);
    Writer.BeginArray("records");
}

void TJSONReportWriter::EndTable() {
    while (Writer.Depth() > TableDepth) Writer.EndContainer();
}

void TJSONReportWriter::BeginRow() { Writer.BeginObject(); }

void TJSONReportWriter::EndRow() {
    Writer.EndContainer();
    Record.Rewind();
}

void TJSONReportWriter::BeginTotalRow() {
    // The table object becomes current again, so "summary" is a member beside "records".
    Writer.EndContainer();  // records: the summary is its sibling
    Writer.BeginObject("summary");
}

void TJSONReportWriter::EndTotalRow() {
    Writer.EndContainer();
    Record.Rewind();
}

// Nothing is written here; a header "Unit Price" yields the key "unit-price".
void TJSONReportWriter::WriteHeader(const std::vector<std::string>& Names) { Record.SetKeys(Names, ReportColumnKey); }

void TJSONReportWriter::WriteCell(std::string_view Text) {
    // Key throws before anything is written, so an extra cell leaves the output unchanged.
    Writer.WriteValue(Record.Key(), Text);
    Record.Next();
}

void TJSONReportWriter::WriteWholeNumber(bool Negative, uint64_t Magnitude) {
    // Whole numbers become JSON numbers rather than strings.
    Writer.WriteNumber(Record.Key(), Negative, Magnitude);
    Record.Next();
}

}  // namespace kovalix
