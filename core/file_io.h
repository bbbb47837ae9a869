#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "base/object.h"
#include "core/os_util.h"

namespace kovalix {

// Random-access reads of a file or a buffer, for parsers that read on demand (the geolocation
// database). Positional: a read never moves shared state, but a source is still used by one thread at
// a time. Sizes are fixed when the source opens.
class TReadSource : public TObject {
public:
    virtual uint64_t Size() const = 0;
    // Copies exactly Count bytes at Offset into Buffer. A range past the end, or a read the system
    // cuts short or refuses, throws EOSError; nothing is copied past Size().
    virtual void ReadAt(uint64_t Offset, void* Buffer, std::size_t Count) = 0;
    // All Size() bytes in memory (a buffer or a mapped view), or null when reads go to the file: a
    // parser then reads through ReadAt.
    virtual const uint8_t* Data() const { return nullptr; }
};

// Over bytes that stay in memory for the source's life (a buffer, a mapped view): ReadAt is a bounded
// copy. Name ends the error of a read past the end.
class TViewReadSource : public TReadSource {
public:
    uint64_t Size() const override { return FSize; }
    void ReadAt(uint64_t Offset, void* Buffer, std::size_t Count) override;
    const uint8_t* Data() const override { return FView; }

protected:
    explicit TViewReadSource(std::string Name) : FName(std::move(Name)) {}
    void SetView(const uint8_t* View, uint64_t Size) {
        FView = View;
        FSize = Size;
    }

private:
    std::string FName;
    const uint8_t* FView = nullptr;
    uint64_t FSize = 0;
};

// Over bytes the source keeps (a download checked before it is written).
class TMemoryReadSource : public TViewReadSource {
public:
    explicit TMemoryReadSource(std::string Bytes) : TViewReadSource("the data"), FBytes(std::move(Bytes)) {
        SetView(reinterpret_cast<const uint8_t*>(FBytes.data()), FBytes.size());
    }

private:
    std::string FBytes;
};

// A file (UTF-8 path) opened for reading while others may read it too but not write it; every ReadAt
// is one system call. Throws EOSError when it cannot be opened.
std::unique_ptr<TReadSource> OpenFileReadSource(const std::string& Path);
// The same file as a read-only mapped view: reads are memory copies, pages come in on demand. Holding
// the view keeps the file from being written through the share mode on Windows; on Linux a writer that
// shortened the file would fault a read, so the program only ever replaces such files whole
// (ReplaceFileAtomically), which leaves the mapped old file intact. An empty file maps to no bytes.
std::unique_ptr<TReadSource> OpenMappedReadSource(const std::string& Path);

// Writes Bytes to Path so that a reader sees the old file or the whole new one, never a part: a
// temporary file in the same folder, flushed, then moved over Path in one step (the old file is
// replaced). On failure the temporary file is removed, Path is left as it was, and EOSError says why.
void ReplaceFileAtomically(const std::string& Path, std::string_view Bytes);

}  // namespace kovalix
