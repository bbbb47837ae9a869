#include "core/services/reporting_base.h"

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <filesystem>
#include <mutex>
#include <utility>

#include "base/exception.h"
#include "base/thread.h"
#include "base/utf.h"
#include "core/services/reporting_scan.h"

namespace kovalix {

// ---- TFileStream ---------------------------------------------------------------------------------------------------

// Writes a file's full blocks in order on its own thread. At most Depth blocks wait at a time, so a
// fast producer waits for the disk instead of holding the whole file in memory. After a failed write
// the rest is dropped; the stream learns of it at its next block or at Close.
class TFileStream::TBlockWriter final : public TThread {
public:
    static constexpr std::size_t Depth = 4;

    explicit TBlockWriter(std::ofstream& Out) : TThread(256 * 1024), FOut(Out) {}
    ~TBlockWriter() override { Shutdown(); }

    // Queues Used bytes of Block and returns an empty block, waiting while Depth blocks are queued.
    // Block is taken only once nothing can throw, so a failure leaves it with the caller.
    std::unique_ptr<char[]> Pass(std::unique_ptr<char[]>& Block, std::size_t Used) {
        // The stream holds one block, the queue the others; only this thread makes them.
        std::unique_ptr<char[]> Made;
        if (FMade < Depth + 1) Made = std::make_unique<char[]>(ReportBlockBytes);
        std::unique_lock<std::mutex> Guard(FLock);
        FQueue.push_back({std::move(Block), Used});
        FChanged.notify_all();
        if (Made) {
            ++FMade;
            return Made;
        }
        FChanged.wait(Guard, [this] { return !FFree.empty(); });
        std::unique_ptr<char[]> Free = std::move(FFree.back());
        FFree.pop_back();
        return Free;
    }

    bool Failed() const { return FFailed.load(std::memory_order_acquire); }

    // Writes what is queued and ends the thread; false when any write failed.
    bool Finish() {
        Shutdown();
        return !Failed();
    }

protected:
    void Execute() override {
        for (;;) {
            TBlock Block;
            {
                std::unique_lock<std::mutex> Guard(FLock);
                FChanged.wait(Guard, [this] { return !FQueue.empty() || Terminated(); });
                if (FQueue.empty()) return;  // asked to stop, and all is written
                Block = std::move(FQueue.front());
                FQueue.pop_front();
            }
            const auto Size = static_cast<std::streamsize>(Block.Used);
            if (!Failed() && FOut.rdbuf()->sputn(Block.Bytes.get(), Size) != Size)
                FFailed.store(true, std::memory_order_release);
            std::lock_guard<std::mutex> Guard(FLock);
            FFree.push_back(std::move(Block.Bytes));
            FChanged.notify_all();
        }
    }

    void TerminatedSet() override {
        std::lock_guard<std::mutex> Guard(FLock);
        FChanged.notify_all();
    }

private:
    struct TBlock {
        std::unique_ptr<char[]> Bytes;
        std::size_t Used = 0;
    };

    std::ofstream& FOut;
    std::mutex FLock;
    std::condition_variable FChanged;
    std::deque<TBlock> FQueue;  // oldest first
    std::vector<std::unique_ptr<char[]>> FFree;
    std::size_t FMade = 1;  // blocks in use, the stream's own included
    std::atomic<bool> FFailed{false};
};

TFileStream::TFileStream(const std::string& Path)
    : FPath(Path),
      FOut(Utf8Path(Path), std::ios::binary | std::ios::out | std::ios::trunc),
      FBuffer(new char[ReportBlockBytes]) {
    if (!FOut) throw Exception("Cannot create the file \"" + Path + "\"");
}

TFileStream::~TFileStream() {
    try {
        Close();
    } catch (...) {
        // Destructors never throw; Close called by the owner reports the same failure.
    }
}

void TFileStream::Fail() {
    FFailed = true;
    throw Exception("Cannot write the file \"" + FPath + "\"");
}

void TFileStream::WriteThrough(const char* Data, std::size_t Count) {
    if (FFailed) Fail();
    while (Count > 0) {
        if (FUsed == ReportBlockBytes) PassOn();
        const std::size_t Piece = std::min(Count, ReportBlockBytes - FUsed);
        std::memcpy(FBuffer.get() + FUsed, Data, Piece);
        FUsed += Piece;
        Data += Piece;
        Count -= Piece;
    }
}

void TFileStream::PassOn() {
    if (!FBlocks) {
        auto Blocks = std::make_unique<TBlockWriter>(FOut);
        try {
            Blocks->Start();
        } catch (const Exception&) {
            Flush();  // no thread to be had: the file is written here instead, as a small one is
            return;
        }
        FBlocks = std::move(Blocks);
    }
    if (FBlocks->Failed()) Fail();
    // Counted as written once passed on: the thread writes every block unless one fails.
    FBuffer = FBlocks->Pass(FBuffer, FUsed);
    FWritten += std::exchange(FUsed, 0);
}

void TFileStream::WriteOut(const char* Data, std::size_t Count) {
    const auto Size = static_cast<std::streamsize>(Count);
    if (!FFailed && FOut.rdbuf()->sputn(Data, Size) != Size) FFailed = true;
    FWritten += Count;
    if (FFailed) Fail();
}

void TFileStream::Flush() {
    // Emptied before the write, which may throw, so a failed block is not written twice.
    const std::size_t Used = std::exchange(FUsed, 0);
    if (Used > 0) WriteOut(FBuffer.get(), Used);
}

void TFileStream::Close() {
    if (!FOut.is_open()) return;
    if (FBlocks) {
        if (FUsed > 0 && !FFailed) PassOn();
        if (!FBlocks->Finish()) FFailed = true;
        FBlocks.reset();
    } else {
        Flush();
    }
    FOut.close();
    if (!FOut || FFailed) Fail();
}

// ---- Encoding ------------------------------------------------------------------------------------------------------

const TUtf8Encoding& Utf8Encoding() {
    static const TUtf8Encoding Encoding;
    return Encoding;
}

// ---- Stream writers ------------------------------------------------------------------------------------------------

TOutBuffer::TOutBuffer(TOutBuffer&& Other) noexcept
    : FData(std::move(Other.FData)),
      FSize(std::exchange(Other.FSize, 0)),
      FCapacity(std::exchange(Other.FCapacity, 0)) {}

TOutBuffer& TOutBuffer::operator=(TOutBuffer&& Other) noexcept {
    FData = std::move(Other.FData);
    FSize = std::exchange(Other.FSize, 0);
    FCapacity = std::exchange(Other.FCapacity, 0);
    return *this;
}

void TOutBuffer::Grow(std::size_t Bytes) {
    const std::size_t Capacity = std::max({2 * FCapacity, FSize + Bytes, std::size_t{256}});
    std::unique_ptr<char[]> Data(new char[Capacity]);
    if (FSize > 0) std::memcpy(Data.get(), FData.get(), FSize);
    FData = std::move(Data);
    FCapacity = Capacity;
}

TStreamWriter::~TStreamWriter() {
    try {
        Commit();
    } catch (...) {
        // A failing stream has already told its owner (see TFileStream::Close).
    }
}

void TStreamWriter::Commit() {
    if (Pending.Empty()) return;
    // Emptied first: a write that throws is not repeated by the destructor.
    const std::string_view Bytes = Pending.View();
    Pending.Clear();
    Stream.Write(Bytes.data(), Bytes.size());
}

void TStreamWriter::Write(std::string_view Text) {
    Pending.Advance(scan::Append<scan::TPlainRules>(Pending.Reserve(scan::MaxGrowth * Text.size()), Text));
    Commit();
}

void TStreamWriter::WriteLine(std::string_view Text) {
    char* Out = Pending.Reserve(scan::MaxGrowth * Text.size() + 2);
    Out = scan::Append<scan::TPlainRules>(Out, Text);
    Pending.Advance(scan::PutText(Out, "\r\n"));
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

char* TTagStreamWriter::ReserveLine(std::string_view Name, std::string_view Attributes, std::string_view Text) {
    const std::size_t Texts = 2 * Name.size() + Attributes.size() + Text.size();
    return Pending.Reserve(static_cast<std::size_t>(Depth()) + scan::MaxGrowth * Texts + 8);
}

char* TTagStreamWriter::PutStartTag(char* Out, std::string_view Name, std::string_view Attributes) const {
    Out = scan::FillBytes(Out, ' ', static_cast<std::size_t>(Depth()));
    *Out++ = '<';
    Out = scan::Append<scan::TPlainRules>(Out, Name);
    if (!Attributes.empty()) {
        *Out++ = ' ';
        Out = scan::Append<scan::TPlainRules>(Out, Attributes);
    }
    *Out++ = '>';
    return Out;
}

char* TTagStreamWriter::PutEndTag(char* Out, std::string_view Name) const {
    Out = scan::PutText(Out, "</");
    Out = scan::Append<scan::TPlainRules>(Out, Name);
    return scan::PutText(Out, ">\r\n");
}

void TTagStreamWriter::OpenTag(std::string_view Name, std::string_view Attributes) {
    char* Out = PutStartTag(ReserveLine(Name, Attributes, {}), Name, Attributes);
    Pending.Advance(scan::PutText(Out, "\r\n"));
    Tags.emplace_back(Name);
    CommitBlock();
}

void TTagStreamWriter::WriteVoidTag(std::string_view Name, std::string_view Attributes) {
    char* Out = PutStartTag(ReserveLine(Name, Attributes, {}), Name, Attributes);
    Pending.Advance(scan::PutText(Out, "\r\n"));
    CommitBlock();
}

void TTagStreamWriter::WriteElement(std::string_view Name, std::string_view Text, std::string_view Attributes) {
    char* Out = PutStartTag(ReserveLine(Name, Attributes, Text), Name, Attributes);
    Out = PutElementText(Out, Text);
    Pending.Advance(PutEndTag(Out, Name));
    CommitBlock();
}

void TTagStreamWriter::CloseTag() {
    const std::string Name = std::move(Tags.back());
    Tags.pop_back();
    char* Out = scan::FillBytes(ReserveLine(Name, {}, {}), ' ', static_cast<std::size_t>(Depth()));
    Pending.Advance(PutEndTag(Out, Name));
    CommitBlock();
}

char* TTagStreamWriter::PutElementText(char* Out, std::string_view Text) const {
    return scan::Append<scan::TMarkupRules>(Out, Text);
}

void TTagStreamWriter::CloseAll() {
    while (Depth() > 0) CloseTag();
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

void TKeyedRecord::SetKeys(const std::vector<std::string>& Names, std::string (*KeyOf)(std::string_view)) {
    FKeys.clear();
    for (const std::string& Name : Names) FKeys.push_back(KeyOf(Name));
}

// ---- TReportWriter -------------------------------------------------------------------------------------------------

void TReportWriter::WriteDate(TDateTime Value) {
    WriteCell(FormatDateTime(UseLocaleFormats() ? FormatSettings().ShortDateFormat : std::string("yyyy-mm-dd"), Value));
}

void TReportWriter::WriteTime(TDateTime Value) {
    // ':' in a format picture is the locale's time separator, which data formats keep too.
    WriteCell(FormatDateTime(UseLocaleFormats() ? FormatSettings().LongTimeFormat : std::string("hh:nn:ss"), Value));
}

void TReportWriter::WriteWholeNumber(bool Negative, uint64_t Magnitude) {
    char Digits[24];
    char* End = Digits;
    if (Negative) *End++ = '-';
    End = scan::PutDecimal(End, Magnitude);
    WriteCell(std::string_view(Digits, static_cast<std::size_t>(End - Digits)));
}

}  // namespace kovalix
