#include "core/services/reporting_json.h"

#include <charconv>

#include "base/exception.h"
#include "core/services/reporting_scan.h"

namespace kovalix {

TJsonWriter::~TJsonWriter() {
    try {
        while (Depth() > 0) EndContainer();
    } catch (...) {
        // A failing stream has already told its owner (see TFileStream::Close).
    }
}

void TJsonWriter::BeforeItem() {
    if (Containers.empty()) return;
    if (Containers.back().First)
        Containers.back().First = false;
    else
        Pending += ",\r\n";
}

void TJsonWriter::AppendName(std::string_view Name) {
    Pending.append(static_cast<std::size_t>(Depth()), ' ');
    if (!Name.empty()) {
        AppendString(Pending, Name);
        Pending += ": ";
    }
}

void TJsonWriter::BeginObject(std::string_view Name) {
    BeforeItem();
    AppendName(Name);
    Pending += "{\r\n";
    Commit();
    Containers.push_back({true, TContainerType::ctObject});
}

void TJsonWriter::BeginArray(std::string_view Name) {
    if (!Containers.empty() && Containers.back().Kind == TContainerType::ctArray)
        throw Exception("Arrays can only contain objects");
    BeforeItem();
    AppendName(Name);
    Pending += "[\r\n";
    Commit();
    Containers.push_back({true, TContainerType::ctArray});
}

void TJsonWriter::WriteValue(std::string_view Name, std::string_view Value) {
    if (Containers.empty()) throw Exception("No open container to write a value.");
    if (Containers.back().Kind == TContainerType::ctArray)
        throw Exception("Values can only be written within an object.");
    BeforeItem();
    Pending.append(static_cast<std::size_t>(Depth()), ' ');
    AppendString(Pending, Name);
    Pending += ": ";
    if (!IntegerText(Value, Pending)) AppendString(Pending, Value);
    Commit();
}

void TJsonWriter::EndContainer() {
    if (Containers.empty()) throw Exception("No open array or object to close");
    const TContainerType Kind = Containers.back().Kind;
    Containers.pop_back();
    Pending += "\r\n";
    Pending.append(static_cast<std::size_t>(Depth()), ' ');
    Pending += Kind == TContainerType::ctObject ? '}' : ']';
    Commit();
}

namespace {

struct TJsonStringRules : scan::TPlainRules {
    static uint64_t Stops(uint64_t Word) {
        return (Word & scan::Highs) | scan::BytesBelow(Word, 0x20) | scan::BytesEqual(Word, '"') |
               scan::BytesEqual(Word, '\\');
    }
    static void AppendAscii(std::string& Out, unsigned char B) {
        static const char Hex[] = "0123456789abcdef";
        if (B == '"' || B == '\\') {
            Out += '\\';
            Out += static_cast<char>(B);
        } else {
            Out += "\\u00";
            Out += Hex[B >> 4];
            Out += Hex[B & 15];
        }
    }
};

}  // namespace

void TJsonWriter::AppendString(std::string& Out, std::string_view Value) {
    Out += '"';
    scan::Append<TJsonStringRules>(Out, Value);
    Out += '"';
}

bool TJsonWriter::IntegerText(std::string_view Value, std::string& Out) {
    // from_chars takes digits only: no blanks, no hexadecimal "0x", no locale, unlike strtoll.
    std::string_view Digits = Value;
    if (!Digits.empty() && Digits[0] == '+') {
        Digits.remove_prefix(1);
        if (Digits.empty() || Digits[0] < '0' || Digits[0] > '9') return false;  // "+", "+-1"
    }
    const char* const End = Digits.data() + Digits.size();
    char Buffer[24];
    std::to_chars_result Written{};
    int64_t Signed = 0;
    uint64_t Unsigned = 0;
    if (auto R = std::from_chars(Digits.data(), End, Signed); R.ec == std::errc() && R.ptr == End)
        Written = std::to_chars(Buffer, Buffer + sizeof(Buffer), Signed);
    else if (auto U = std::from_chars(Digits.data(), End, Unsigned); U.ec == std::errc() && U.ptr == End)
        Written = std::to_chars(Buffer, Buffer + sizeof(Buffer), Unsigned);
    else
        return false;
    Out.append(Buffer, Written.ptr);
    return true;
}

TJSONReportWriter::TJSONReportWriter(TStream& Stream) : Writer(Stream, Utf8Encoding()) {
    Writer.BeginObject();
    Writer.BeginArray("tables");
}

void TJSONReportWriter::BeginTable(const std::string& Name, const std::string& Caption) {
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
    Column = 0;
}

void TJSONReportWriter::BeginTotalRow() {
    Writer.EndContainer();  // records: the summary is its sibling
    Writer.BeginObject("summary");
}

void TJSONReportWriter::EndTotalRow() {
    Writer.EndContainer();
    Column = 0;
}

void TJSONReportWriter::WriteHeader(const std::vector<std::string>& Names) {
    ColumnNames.clear();
    for (const std::string& Name : Names) ColumnNames.push_back(ReportColumnKey(Name));
}

void TJSONReportWriter::WriteCell(std::string_view Text) {
    Writer.WriteValue(ColumnNames.at(static_cast<std::size_t>(Column)), Text);
    ++Column;
}

}  // namespace kovalix
