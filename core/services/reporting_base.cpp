#include "core/services/reporting_base.h"

#include <charconv>
#include <cstring>
#include <filesystem>
#include <optional>

#include "base/exception.h"
#include "base/utf.h"
#include "core/services/reporting_scan.h"

namespace kovalix {

namespace {

// The length of the ASCII run at the start of Text, eight bytes at a time.
std::size_t AsciiPrefix(std::string_view Text) {
    std::size_t I = 0;
    for (; I + 8 <= Text.size(); I += 8) {
        uint64_t Word;
        std::memcpy(&Word, Text.data() + I, 8);
        if (Word & 0x8080808080808080ull) break;
    }
    while (I < Text.size() && static_cast<unsigned char>(Text[I]) < 0x80) ++I;
    return I;
}

// The code points of Text when it is valid UTF-8, else nothing; ASCII runs are skipped in words.
std::optional<std::size_t> ValidCodePoints(std::string_view Text) {
    std::size_t Count = 0;
    for (std::size_t I = 0;;) {
        const std::size_t Run = AsciiPrefix(Text.substr(I));
        I += Run;
        Count += Run;
        if (I == Text.size()) return Count;
        const auto Lead = static_cast<unsigned char>(Text[I]);
        const std::size_t Length = Lead >= 0xF0 ? 4 : Lead >= 0xE0 ? 3 : 2;
        if (!IsValidUtf8(Text.substr(I, Length))) return std::nullopt;
        I += Length;
        ++Count;
    }
}

bool IsWellFormed(std::string_view Text) { return ValidCodePoints(Text).has_value(); }

void AppendIndent(std::string& Out, int Depth) { Out.append(static_cast<std::size_t>(Depth), ' '); }

template <typename T>
void WriteNumber(TReportWriter& Writer, T Value) {
    char Buffer[24];
    const auto Result = std::to_chars(Buffer, Buffer + sizeof(Buffer), Value);
    Writer.WriteCell(std::string_view(Buffer, static_cast<std::size_t>(Result.ptr - Buffer)));
}

}  // namespace

// ---- TFileStream ---------------------------------------------------------------------------------------------------

TFileStream::TFileStream(const std::string& Path)
    : FPath(Path),
      FOut(Utf8Path(Path), std::ios::binary | std::ios::out | std::ios::trunc),
      FBuffer(new char[BufferBytes]) {
    if (!FOut) throw Exception("Cannot create the file \"" + Path + "\"");
}

TFileStream::~TFileStream() {
    try {
        Close();
    } catch (...) {
        // Destructors never throw; Close called by the owner reports the same failure.
    }
}

void TFileStream::WriteThrough(const char* Data, std::size_t Count) {
    if (FFailed) throw Exception("Cannot write the file \"" + FPath + "\"");
    Flush();
    if (Count >= BufferBytes) {
        WriteOut(Data, Count);  // large blocks go straight through instead of being copied twice
    } else {
        std::memcpy(FBuffer.get(), Data, Count);
        FUsed = Count;
    }
}

void TFileStream::WriteOut(const char* Data, std::size_t Count) {
    const auto Size = static_cast<std::streamsize>(Count);
    if (!FFailed && FOut.rdbuf()->sputn(Data, Size) != Size) FFailed = true;
    FWritten += Count;
    if (FFailed) throw Exception("Cannot write the file \"" + FPath + "\"");
}

void TFileStream::Flush() {
    if (FUsed == 0) return;
    // Emptied before the write, which may throw, so a failed block is not written twice.
    const std::size_t Used = FUsed;
    FUsed = 0;
    WriteOut(FBuffer.get(), Used);
}

void TFileStream::Close() {
    if (!FOut.is_open()) return;
    Flush();
    FOut.close();
    if (!FOut || FFailed) {
        FFailed = true;
        throw Exception("Cannot write the file \"" + FPath + "\"");
    }
}

// ---- Encoding ------------------------------------------------------------------------------------------------------

void TUtf8Encoding::Append(std::string& Out, std::string_view Text) const {
    scan::Append<scan::TPlainRules>(Out, Text);
}

const TUtf8Encoding& Utf8Encoding() {
    static const TUtf8Encoding Encoding;
    return Encoding;
}

std::size_t CodePointCount(std::string_view Text) {
    if (const auto Valid = ValidCodePoints(Text)) return *Valid;
    std::size_t Count = 0;
    for (std::size_t Pos = 0; Pos < Text.size(); ++Count) DecodeUtf8(Text, Pos);
    return Count;
}

// ---- Stream writers ------------------------------------------------------------------------------------------------

void TStreamWriter::Commit() {
    if (!Pending.empty()) Stream.Write(Pending.data(), Pending.size());
    Pending.clear();
}

std::string_view TStreamWriter::Encoded(std::string_view Text, std::string& Scratch) const {
    if (IsWellFormed(Text)) return Text;
    Scratch.clear();
    Encoding.Append(Scratch, Text);
    return Scratch;
}

void TStreamWriter::Write(std::string_view Text) {
    std::string Scratch;
    const std::string_view Bytes = Encoded(Text, Scratch);
    if (!Bytes.empty()) Stream.Write(Bytes.data(), Bytes.size());
}

void TStreamWriter::WriteLine(std::string_view Text) {
    Encoding.Append(Pending, Text);
    Pending += "\r\n";
    Commit();
}

void TStreamWriter::WriteLine() { WriteLine({}); }

TBOMStreamWriter::TBOMStreamWriter(TStream& Stream, const TUtf8Encoding& Encoding) : TStreamWriter(Stream, Encoding) {
    // Text appended to an existing document gets no second mark.
    if (Stream.Position() == 0) Stream.Write(Encoding.Preamble().data(), Encoding.Preamble().size());
}

TTagStreamWriter::~TTagStreamWriter() {
    try {
        CloseAll();
    } catch (...) {
        // A failing stream has already told its owner (see TFileStream::Close).
    }
}

void TTagStreamWriter::AppendStartTag(std::string_view Name, std::string_view Attributes) {
    AppendIndent(Pending, Depth());
    Pending += '<';
    Encoding.Append(Pending, Name);
    if (!Attributes.empty()) {
        Pending += ' ';
        Encoding.Append(Pending, Attributes);
    }
    Pending += '>';
}

void TTagStreamWriter::OpenTag(std::string_view Name, std::string_view Attributes) {
    AppendStartTag(Name, Attributes);
    Pending += "\r\n";
    Commit();
    Tags.emplace_back(Name);
}

void TTagStreamWriter::WriteVoidTag(std::string_view Name, std::string_view Attributes) {
    AppendStartTag(Name, Attributes);
    Pending += "\r\n";
    Commit();
}

void TTagStreamWriter::WriteElement(std::string_view Name, std::string_view Text, std::string_view Attributes) {
    AppendStartTag(Name, Attributes);
    AppendElementText(Pending, Text);
    Pending += "</";
    Encoding.Append(Pending, Name);
    Pending += ">\r\n";
    Commit();
}

void TTagStreamWriter::CloseTag() {
    const std::string Name = std::move(Tags.back());
    Tags.pop_back();
    AppendIndent(Pending, Depth());
    Pending += "</";
    Encoding.Append(Pending, Name);
    Pending += ">\r\n";
    Commit();
}

void TTagStreamWriter::AppendElementText(std::string& Out, std::string_view Text) const {
    scan::Append<scan::TMarkupRules>(Out, Text);
}

void TTagStreamWriter::CloseAll() {
    while (Depth() > 0) CloseTag();
}

void TTagStreamWriter::AppendEscaped(std::string& Out, std::string_view Text) {
    std::size_t Start = 0;
    for (std::size_t I = 0; I < Text.size(); ++I) {
        const char* Entity = nullptr;
        switch (Text[I]) {
            case '"': Entity = "&quot;"; break;
            case '&': Entity = "&amp;"; break;
            case '\'': Entity = "&apos;"; break;
            case '<': Entity = "&lt;"; break;
            case '>': Entity = "&gt;"; break;
            default: continue;
        }
        Out.append(Text.substr(Start, I - Start));
        Out += Entity;
        Start = I + 1;
    }
    Out.append(Text.substr(Start));
}

std::string ReportColumnKey(std::string_view Name) {
    std::string Key(Name);
    for (char& C : Key) {
        if (C == ' ')
            C = '-';
        else if (C >= 'A' && C <= 'Z')
            C = static_cast<char>(C - 'A' + 'a');
    }
    return Key;
}

// ---- TReportWriter -------------------------------------------------------------------------------------------------

void TReportWriter::WriteDate(TDateTime Value) {
    WriteCell(FormatDateTime(UseLocaleFormats() ? FormatSettings().ShortDateFormat : std::string("yyyy-mm-dd"),
                             Value));
}

void TReportWriter::WriteTime(TDateTime Value) {
    // ':' in a format picture is the locale's time separator, which data formats keep too.
    WriteCell(FormatDateTime(UseLocaleFormats() ? FormatSettings().LongTimeFormat : std::string("hh:nn:ss"), Value));
}

void TReportWriter::WriteInteger(int32_t Value) { WriteNumber(*this, Value); }
void TReportWriter::WriteInt64(int64_t Value) { WriteNumber(*this, Value); }
void TReportWriter::WriteQWord(uint64_t Value) { WriteNumber(*this, Value); }

}  // namespace kovalix
