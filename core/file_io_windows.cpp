#include <windows.h>

#include <cstring>
#include <random>

#include "base/utf.h"
#include "core/file_io.h"
#include "core/os_util_windows.h"

namespace kovalix {

namespace {

EOSError FileError(const std::string& What, DWORD Code) {
    return EOSError(What + ": " + OSError(Code).Message(), Code);
}

class THandle {
public:
    explicit THandle(HANDLE Handle) : FHandle(Handle) {}
    ~THandle() {
        if (FHandle && FHandle != INVALID_HANDLE_VALUE) CloseHandle(FHandle);
    }
    THandle(const THandle&) = delete;
    THandle& operator=(const THandle&) = delete;
    HANDLE Get() const { return FHandle; }
    bool Valid() const { return FHandle && FHandle != INVALID_HANDLE_VALUE; }

private:
    HANDLE FHandle;
};

// Others may read the file while it is open, not write or delete it.
HANDLE OpenShareRead(const std::string& Path) {
    return CreateFileW(Utf8ToWide(Path).c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                       FILE_ATTRIBUTE_NORMAL, nullptr);
}

uint64_t FileSize(HANDLE File, const std::string& Path) {
    LARGE_INTEGER Size{};
    if (!GetFileSizeEx(File, &Size)) throw FileError("Cannot read " + Path, GetLastError());
    return static_cast<uint64_t>(Size.QuadPart);
}

class TFileReadSource : public TReadSource {
public:
    explicit TFileReadSource(const std::string& Path) : FPath(Path), FFile(OpenShareRead(Path)) {
        if (!FFile.Valid()) throw FileError("Cannot open " + Path, GetLastError());
        FSize = FileSize(FFile.Get(), Path);
    }
    uint64_t Size() const override { return FSize; }
    void ReadAt(uint64_t Offset, void* Buffer, std::size_t Count) override {
        if (Offset > FSize || Count > FSize - Offset) throw EOSError("Read past the end of " + FPath, 0);
        auto* Out = static_cast<char*>(Buffer);
        while (Count > 0) {
            const DWORD Chunk = Count > 0x40000000 ? 0x40000000 : static_cast<DWORD>(Count);
            OVERLAPPED At{};
            At.Offset = static_cast<DWORD>(Offset);
            At.OffsetHigh = static_cast<DWORD>(Offset >> 32);
            DWORD Got = 0;
            if (!ReadFile(FFile.Get(), Out, Chunk, &Got, &At)) throw FileError("Cannot read " + FPath, GetLastError());
            if (Got == 0) throw EOSError("Read past the end of " + FPath, 0);
            Out += Got;
            Offset += Got;
            Count -= Got;
        }
    }

private:
    std::string FPath;
    THandle FFile;
    uint64_t FSize = 0;
};

class TMappedReadSource : public TViewReadSource {
public:
    explicit TMappedReadSource(const std::string& Path) : TViewReadSource(Path) {
        THandle File(OpenShareRead(Path));
        if (!File.Valid()) throw FileError("Cannot open " + Path, GetLastError());
        FSize = FileSize(File.Get(), Path);
        if (FSize == 0) return;  // an empty file cannot be mapped
        if (sizeof(void*) < 8 && FSize > 0x7FFFFFFF) throw FileError("Cannot map " + Path, ERROR_NOT_ENOUGH_MEMORY);
        // The mapping keeps the file open (and its share mode in force) after the handles close.
        THandle Mapping(CreateFileMappingW(File.Get(), nullptr, PAGE_READONLY, 0, 0, nullptr));
        if (!Mapping.Valid()) throw FileError("Cannot map " + Path, GetLastError());
        FView = static_cast<const uint8_t*>(MapViewOfFile(Mapping.Get(), FILE_MAP_READ, 0, 0, 0));
        if (!FView) throw FileError("Cannot map " + Path, GetLastError());
        SetView(FView, FSize);
    }
    ~TMappedReadSource() override {
        if (FView) UnmapViewOfFile(FView);
    }

private:
    const uint8_t* FView = nullptr;
    uint64_t FSize = 0;
};

}  // namespace

std::unique_ptr<TReadSource> OpenFileReadSource(const std::string& Path) {
    return std::make_unique<TFileReadSource>(Path);
}

std::unique_ptr<TReadSource> OpenMappedReadSource(const std::string& Path) {
    return std::make_unique<TMappedReadSource>(Path);
}

void ReplaceFileAtomically(const std::string& Path, std::string_view Bytes) {
    std::string Temp;
    HANDLE Created = INVALID_HANDLE_VALUE;
    std::random_device Random;
    for (int Attempt = 0; Attempt < 16 && Created == INVALID_HANDLE_VALUE; ++Attempt) {
        Temp = Path + "." + std::to_string(Random()) + ".tmp";
        Created = CreateFileW(Utf8ToWide(Temp).c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL,
                              nullptr);
        if (Created == INVALID_HANDLE_VALUE && GetLastError() != ERROR_FILE_EXISTS)
            throw FileError("Cannot create " + Temp, GetLastError());
    }
    if (Created == INVALID_HANDLE_VALUE) throw FileError("Cannot create " + Temp, ERROR_FILE_EXISTS);
    const std::wstring WideTemp = Utf8ToWide(Temp);
    const char* Data = Bytes.data();
    std::size_t Left = Bytes.size();
    DWORD Code = 0;
    while (Left > 0 && Code == 0) {
        const DWORD Chunk = Left > 0x40000000 ? 0x40000000 : static_cast<DWORD>(Left);
        DWORD Put = 0;
        if (!WriteFile(Created, Data, Chunk, &Put, nullptr))
            Code = GetLastError();
        else if (Put == 0)
            Code = ERROR_WRITE_FAULT;
        Data += Put;
        Left -= Put;
    }
    // On disk before the name points at it: a crash right after the move must not leave an empty file.
    if (Code == 0 && !FlushFileBuffers(Created)) Code = GetLastError();
    CloseHandle(Created);
    if (Code != 0) {
        DeleteFileW(WideTemp.c_str());
        throw FileError("Cannot write " + Temp, Code);
    }
    if (!MoveFileExW(WideTemp.c_str(), Utf8ToWide(Path).c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) {
        const DWORD Code = GetLastError();
        DeleteFileW(WideTemp.c_str());
        throw FileError("Cannot replace " + Path, Code);
    }
}

}  // namespace kovalix
