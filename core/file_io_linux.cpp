#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <random>
#include <system_error>

#include "core/file_io.h"

namespace kovalix {

namespace {

EOSError PosixError(const std::string& What, int Code) {
    return EOSError(What + ": " + std::error_code(Code, std::generic_category()).message(),
                    static_cast<uint32_t>(Code));
}

class TFd {
public:
    explicit TFd(int Fd) : FFd(Fd) {}
    ~TFd() {
        if (FFd >= 0) ::close(FFd);
    }
    TFd(const TFd&) = delete;
    TFd& operator=(const TFd&) = delete;
    int Get() const { return FFd; }

private:
    int FFd;
};

uint64_t FileSize(int Fd, const std::string& Path) {
    struct stat Info {};
    if (::fstat(Fd, &Info) != 0) throw PosixError("Cannot read " + Path, errno);
    if (!S_ISREG(Info.st_mode)) throw PosixError("Cannot read " + Path, EINVAL);
    return static_cast<uint64_t>(Info.st_size);
}

class TFileReadSource : public TReadSource {
public:
    explicit TFileReadSource(const std::string& Path) : FPath(Path), FFd(::open(Path.c_str(), O_RDONLY | O_CLOEXEC)) {
        if (FFd.Get() < 0) throw PosixError("Cannot open " + Path, errno);
        FSize = FileSize(FFd.Get(), Path);
    }
    uint64_t Size() const override { return FSize; }
    void ReadAt(uint64_t Offset, void* Buffer, std::size_t Count) override {
        if (Offset > FSize || Count > FSize - Offset) throw EOSError("Read past the end of " + FPath, 0);
        auto* Out = static_cast<char*>(Buffer);
        while (Count > 0) {
            const ssize_t Got = ::pread(FFd.Get(), Out, Count, static_cast<off_t>(Offset));
            if (Got < 0 && errno == EINTR) continue;
            if (Got < 0) throw PosixError("Cannot read " + FPath, errno);
            if (Got == 0) throw EOSError("Read past the end of " + FPath, 0);  // shortened meanwhile
            Out += Got;
            Offset += static_cast<uint64_t>(Got);
            Count -= static_cast<std::size_t>(Got);
        }
    }

private:
    std::string FPath;
    TFd FFd;
    uint64_t FSize = 0;
};

class TMappedReadSource : public TViewReadSource {
public:
    explicit TMappedReadSource(const std::string& Path) : TViewReadSource(Path) {
        TFd Fd(::open(Path.c_str(), O_RDONLY | O_CLOEXEC));
        if (Fd.Get() < 0) throw PosixError("Cannot open " + Path, errno);
        FSize = FileSize(Fd.Get(), Path);
        if (FSize == 0) return;
        void* View = ::mmap(nullptr, FSize, PROT_READ, MAP_PRIVATE, Fd.Get(), 0);
        if (View == MAP_FAILED) throw PosixError("Cannot map " + Path, errno);
        FView = static_cast<const uint8_t*>(View);
        SetView(FView, FSize);
    }
    ~TMappedReadSource() override {
        if (FView) ::munmap(const_cast<uint8_t*>(FView), FSize);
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
    int Fd = -1;
    std::random_device Random;
    for (int Attempt = 0; Attempt < 16 && Fd < 0; ++Attempt) {
        Temp = Path + "." + std::to_string(Random()) + ".tmp";
        Fd = ::open(Temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
        if (Fd < 0 && errno != EEXIST) throw PosixError("Cannot create " + Temp, errno);
    }
    if (Fd < 0) throw PosixError("Cannot create " + Temp, EEXIST);
    TFd Owned(Fd);
    auto Fail = [&](const std::string& What, int Code) {
        ::unlink(Temp.c_str());
        throw PosixError(What, Code);
    };
    const char* Data = Bytes.data();
    std::size_t Left = Bytes.size();
    while (Left > 0) {
        const ssize_t Put = ::write(Fd, Data, Left);
        if (Put < 0 && errno == EINTR) continue;
        if (Put < 0) Fail("Cannot write " + Temp, errno);
        Data += Put;
        Left -= static_cast<std::size_t>(Put);
    }
    // On disk before the name points at it: a crash right after the rename must not leave an empty file.
    if (::fsync(Fd) != 0) Fail("Cannot write " + Temp, errno);
    if (::rename(Temp.c_str(), Path.c_str()) != 0) Fail("Cannot replace " + Path, errno);
}

}  // namespace kovalix
