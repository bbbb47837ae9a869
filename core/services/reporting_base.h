#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <fstream>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "base/datetime.h"
#include "base/object.h"

namespace kovalix {

// ---- Output streams ------------------------------------------------------------------------------------------------

// Where a report's bytes go. Write either takes all bytes or throws Exception.
class TStream : public TObject {
public:
    virtual void Write(const char* Data, std::size_t Count) = 0;
    virtual uint64_t Position() const = 0;
};

// A report built in memory (scheduled reports, clipboard, tests). Writes append.
class TMemoryStream : public TStream {
public:
    void Write(const char* Data, std::size_t Count) override { Bytes.append(Data, Count); }
    uint64_t Position() const override { return Bytes.size(); }

    std::string Bytes;
};

// A new file (an existing one is emptied), UTF-8 path, written through a buffer of its own. Close
// writes the buffer out and throws when that or any earlier write failed; the destructor closes too
// but cannot report, so callers who care call Close after freeing the report writer.
class TFileStream : public TStream {
public:
    explicit TFileStream(const std::string& Path);
    ~TFileStream() override;
    TFileStream(const TFileStream&) = delete;
    TFileStream& operator=(const TFileStream&) = delete;

    // Small pieces (a report writes one line at a time) are copied into the buffer.
    void Write(const char* Data, std::size_t Count) override {
        if (Count <= BufferBytes - FUsed && !FFailed) {
            std::memcpy(FBuffer.get() + FUsed, Data, Count);
            FUsed += Count;
        } else {
            WriteThrough(Data, Count);
        }
    }
    uint64_t Position() const override { return FWritten + FUsed; }
    void Close();

private:
    static constexpr std::size_t BufferBytes = 64 * 1024;

    void WriteThrough(const char* Data, std::size_t Count);
    void Flush();
    void WriteOut(const char* Data, std::size_t Count);

    std::string FPath;
    std::ofstream FOut;
    std::unique_ptr<char[]> FBuffer;
    std::size_t FUsed = 0;
    uint64_t FWritten = 0;
    bool FFailed = false;
};

// ---- Text encoding -------------------------------------------------------------------------------------------------

// UTF-8 out of the program's UTF-8 text: valid text is copied as it is; a malformed byte becomes
// U+FFFD, as a round trip through UTF-16 would make it, so no writer emits invalid UTF-8.
class TUtf8Encoding {
public:
    void Append(std::string& Out, std::string_view Text) const;
    std::string_view Preamble() const { return "\xEF\xBB\xBF"; }
};

// The process-wide encoding the report writers use.
const TUtf8Encoding& Utf8Encoding();

// The number of code points of a UTF-8 text (a malformed byte counts as one, as it is written).
std::size_t CodePointCount(std::string_view Text);

// ---- Stream writers ------------------------------------------------------------------------------------------------

// Encodes texts onto a stream it does not own. Each call is one write to the stream; line ends are
// CR LF.
class TStreamWriter : public TObject {
public:
    TStreamWriter(TStream& Stream, const TUtf8Encoding& Encoding) : Stream(Stream), Encoding(Encoding) {}
    TStreamWriter(const TStreamWriter&) = delete;
    TStreamWriter& operator=(const TStreamWriter&) = delete;

    void Write(std::string_view Text);
    void WriteLine(std::string_view Text);
    void WriteLine();

    TStream& Stream;
    const TUtf8Encoding& Encoding;

protected:
    // Writes Pending (already encoded) in one stream write and empties it.
    void Commit();
    // Text when it is valid UTF-8 (what the encoding would copy unchanged), else its encoded form in
    // Scratch: escaping adds only ASCII, so escaping the result equals encoding the escaped text.
    std::string_view Encoded(std::string_view Text, std::string& Scratch) const;
    // Encoded bytes of the write being built; kept between calls so writing allocates nothing.
    std::string Pending;
};

// A stream writer that begins with the encoding's byte-order mark when the stream is at position 0.
class TBOMStreamWriter : public TStreamWriter {
public:
    TBOMStreamWriter(TStream& Stream, const TUtf8Encoding& Encoding);
};

// Nested markup, one space of indentation per open tag. Only element text is escaped: names and
// attribute texts are written as given. The destructor closes what is still open.
class TTagStreamWriter : public TStreamWriter {
public:
    TTagStreamWriter(TStream& Stream, const TUtf8Encoding& Encoding) : TStreamWriter(Stream, Encoding) {}
    ~TTagStreamWriter() override;

    void OpenTag(std::string_view Name, std::string_view Attributes = {});
    void WriteVoidTag(std::string_view Name, std::string_view Attributes = {});
    void WriteElement(std::string_view Name, std::string_view Text, std::string_view Attributes = {});
    // Only with Depth above 0.
    void CloseTag();
    void CloseAll();
    int Depth() const { return static_cast<int>(Tags.size()); }

    // Appends Text with " & ' < > as entities; everything else unchanged.
    static void AppendEscaped(std::string& Out, std::string_view Text);

protected:
    void AppendStartTag(std::string_view Name, std::string_view Attributes);
    // Element text, encoded and escaped in one pass; a format with stricter rules for text replaces it.
    virtual void AppendElementText(std::string& Out, std::string_view Text) const;

    std::vector<std::string> Tags;
};

// A column's header as an element or key name: lower-cased (ASCII letters), each space a hyphen.
std::string ReportColumnKey(std::string_view Name);

// ---- The table writer ----------------------------------------------------------------------------------------------

// One table format. Callers create a writer on an open stream and, per table: BeginTable, WriteHeader
// once, data rows (BeginRow, one cell per header name in order, EndRow), at most one summary row
// (BeginTotalRow, cells, EndTotalRow), EndTable. Freeing the writer completes the document; the
// stream is freed after it, never by the writer. Stream errors reach the caller.
class TReportWriter : public TObject {
public:
    TReportWriter() = default;
    TReportWriter(const TReportWriter&) = delete;
    TReportWriter& operator=(const TReportWriter&) = delete;

    // Name is a short identifier, Caption a title; either may be empty.
    virtual void BeginTable(const std::string& Name, const std::string& Caption) = 0;
    virtual void EndTable() = 0;
    virtual void BeginRow() = 0;
    virtual void EndRow() = 0;
    virtual void BeginTotalRow() = 0;
    virtual void EndTotalRow() = 0;
    virtual void WriteHeader(const std::vector<std::string>& Names) = 0;
    virtual void WriteCell(std::string_view Text) = 0;
    // True for formats read by people (HTML, plain text): dates and times in the locale's formats.
    virtual bool UseLocaleFormats() const = 0;

    // The locale's short date, else yyyy-mm-dd.
    void WriteDate(TDateTime Value);
    // The locale's long time, else hh:nn:ss (24-hour) with the locale's time separator.
    void WriteTime(TDateTime Value);
    void WriteInteger(int32_t Value);
    void WriteInt64(int64_t Value);
    void WriteQWord(uint64_t Value);
};

}  // namespace kovalix
