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

// The size of a file stream's buffer and of the blocks the report writers hand their stream.
constexpr std::size_t ReportBlockBytes = 64 * 1024;

// A new file (an existing one is emptied), UTF-8 path, written through a buffer of its own. A file
// that outgrows the buffer is written on a thread of its own, block by block, so the disk's share of a
// large export overlaps the making of the next blocks. A failed write is reported by a later Write
// that passes a block on, or by Close, which writes the rest and throws when that or any earlier write
// failed; the destructor closes too but cannot report, so callers who care call Close after freeing
// the report writer.
class TFileStream : public TStream {
public:
    explicit TFileStream(const std::string& Path);
    ~TFileStream() override;
    TFileStream(const TFileStream&) = delete;
    TFileStream& operator=(const TFileStream&) = delete;

    // Pieces are copied into the buffer; a full buffer goes to the file.
    void Write(const char* Data, std::size_t Count) override {
        if (Count <= ReportBlockBytes - FUsed && !FFailed) {
            std::memcpy(FBuffer.get() + FUsed, Data, Count);
            FUsed += Count;
        } else {
            WriteThrough(Data, Count);
        }
    }
    uint64_t Position() const override { return FWritten + FUsed; }
    void Close();

private:
    class TBlockWriter;

    void WriteThrough(const char* Data, std::size_t Count);
    // Passes the full buffer to the block writer (started on the first call) and takes an empty one.
    void PassOn();
    // Writes the buffer out on the calling thread.
    void Flush();
    void WriteOut(const char* Data, std::size_t Count);
    [[noreturn]] void Fail();

    std::string FPath;
    std::ofstream FOut;
    std::unique_ptr<char[]> FBuffer;
    std::size_t FUsed = 0;
    uint64_t FWritten = 0;
    bool FFailed = false;
    // Declared after FOut, which it writes: it is stopped first.
    std::unique_ptr<TBlockWriter> FBlocks;
};

// ---- Text encoding -------------------------------------------------------------------------------------------------

// UTF-8 out of the program's UTF-8 text: valid text is copied as it is; a malformed byte becomes
// U+FFFD, as a round trip through UTF-16 would make it, so no writer emits invalid UTF-8. The writers
// encode as they escape (scan::TPlainRules and the formats' rules); they take only the preamble here.
class TUtf8Encoding {
public:
    std::string_view Preamble() const { return "\xEF\xBB\xBF"; }
};

// The process-wide encoding the report writers use.
const TUtf8Encoding& Utf8Encoding();

// ---- Stream writers ------------------------------------------------------------------------------------------------

// Bytes built by pointer: Reserve makes room for a piece of known largest size and returns where it
// goes, the piece is stored through that pointer, and Advance moves the end past it. Pieces are stored
// a word at a time and may run past their end, so Reserve always leaves Slack bytes more.
class TOutBuffer {
public:
    static constexpr std::size_t Slack = 8;

    TOutBuffer() = default;
    TOutBuffer(TOutBuffer&& Other) noexcept;
    TOutBuffer& operator=(TOutBuffer&& Other) noexcept;

    char* Reserve(std::size_t Bytes) {
        if (FCapacity - FSize < Bytes + Slack) Grow(Bytes + Slack);
        return FData.get() + FSize;
    }
    // End is a pointer into the room the last Reserve gave.
    void Advance(char* End) { FSize = static_cast<std::size_t>(End - FData.get()); }
    void Clear() { FSize = 0; }
    std::size_t Size() const { return FSize; }
    bool Empty() const { return FSize == 0; }
    std::string_view View() const { return {FData.get(), FSize}; }

private:
    void Grow(std::size_t Bytes);

    std::unique_ptr<char[]> FData;
    std::size_t FSize = 0;
    std::size_t FCapacity = 0;
};

// Encodes texts onto a stream it does not own; line ends are CR LF. Write and WriteLine reach the
// stream before they return; what a subclass builds in Pending goes in blocks (see CommitBlock), and
// the last of it when the writer is freed.
class TStreamWriter : public TObject {
public:
    TStreamWriter(TStream& Stream, const TUtf8Encoding& Encoding) : Stream(Stream), Encoding(Encoding) {}
    ~TStreamWriter() override;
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
    // Commits once Pending holds a block (see ReportBlockBytes).
    void CommitBlock() {
        if (Pending.Size() >= ReportBlockBytes) Commit();
    }

    // Encoded bytes not yet written; kept between calls so writing allocates nothing.
    TOutBuffer Pending;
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

protected:
    // Reserves room in Pending for a line holding Name twice and Attributes and Text once.
    char* ReserveLine(std::string_view Name, std::string_view Attributes, std::string_view Text);
    char* PutStartTag(char* Out, std::string_view Name, std::string_view Attributes) const;
    char* PutEndTag(char* Out, std::string_view Name) const;
    // Element text, encoded and escaped in one pass into room for scan::MaxGrowth bytes per byte of
    // Text; a format with stricter rules for text replaces it.
    virtual char* PutElementText(char* Out, std::string_view Text) const;

    std::vector<std::string> Tags;
};

// A column's header as an element or key name: lower-cased (ASCII letters), each space a hyphen.
std::string ReportColumnKey(std::string_view Name);

// The row being written by a format that names every cell after its column (XML, JSON): the columns'
// keys and the column the next cell fills. A cell takes Key, then Next; the end of a row rewinds.
class TKeyedRecord {
public:
    // One key per header name, made by KeyOf, in order.
    void SetKeys(const std::vector<std::string>& Names, std::string (*KeyOf)(std::string_view));
    // The next cell's key; beyond the last column throws std::out_of_range.
    const std::string& Key() const { return FKeys.at(FColumn); }
    void Next() { ++FColumn; }
    void Rewind() { FColumn = 0; }

private:
    std::vector<std::string> FKeys;
    std::size_t FColumn = 0;
};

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
    void WriteInteger(int32_t Value) { WriteWholeNumber(Value < 0, Magnitude(Value)); }
    void WriteInt64(int64_t Value) { WriteWholeNumber(Value < 0, Magnitude(Value)); }
    void WriteQWord(uint64_t Value) { WriteWholeNumber(false, Value); }

protected:
    // A whole number as the cell its decimal text makes ('-' before the digits when Negative); formats
    // that can place the digits more directly than WriteCell replace it, with the same bytes.
    virtual void WriteWholeNumber(bool Negative, uint64_t Magnitude);

private:
    static uint64_t Magnitude(int64_t Value) {
        return Value < 0 ? 0 - static_cast<uint64_t>(Value) : static_cast<uint64_t>(Value);
    }
};

}  // namespace kovalix
