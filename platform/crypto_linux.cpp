#include <errno.h>
#include <fcntl.h>
#include <gcrypt.h>
#include <string.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <system_error>

#include "platform/crypto.h"
#include "platform/crypto_internal.h"

namespace kovalix {

namespace {

// Blob: version byte, 12-byte nonce, cipher text, 16-byte GCM tag. The associated data ties a blob
// to its purpose, so a blob of another program using the same key file would not verify.
constexpr char BlobVersion = 1;
constexpr std::size_t KeyBytes = 32, NonceBytes = 12, TagBytes = 16;
constexpr std::string_view AssociatedData = "kovalix machine secret v1";

// Wipes a key copy when it goes out of scope.
struct TKey {
    std::string Bytes;
    ~TKey() {
        if (!Bytes.empty()) explicit_bzero(Bytes.data(), Bytes.size());
    }
};

class TFd {
public:
    explicit TFd(int Fd) : FFd(Fd) {}
    ~TFd() {
        if (FFd >= 0) close(FFd);
    }
    TFd(const TFd&) = delete;
    TFd& operator=(const TFd&) = delete;
    int Get() const { return FFd; }

private:
    int FFd;
};

std::string ErrnoText(int Code) { return std::error_code(Code, std::generic_category()).message(); }

bool WriteAll(int Fd, const std::string& Bytes) {
    std::size_t Done = 0;
    while (Done < Bytes.size()) {
        const ssize_t N = write(Fd, Bytes.data() + Done, Bytes.size() - Done);
        if (N < 0 && errno == EINTR) continue;
        if (N <= 0) return false;
        Done += static_cast<std::size_t>(N);
    }
    return true;
}

// Reads the key; false when the file is missing. A file that is not a plain file of the key's size is
// an error: replacing it would silently make every stored secret unreadable.
bool ReadKey(const std::string& Path, TKey& Key) {
    TFd Fd(open(Path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW));
    if (Fd.Get() < 0) {
        if (errno == ENOENT) return false;
        throw ECryptoError("The machine key " + Path + " cannot be read: " + ErrnoText(errno));
    }
    struct stat Info {};
    if (fstat(Fd.Get(), &Info) != 0 || !S_ISREG(Info.st_mode) || Info.st_size != static_cast<off_t>(KeyBytes))
        throw ECryptoError("The machine key " + Path + " is damaged");
    // Only its owner may read it; tighten a copy that was restored with looser rights.
    if ((Info.st_mode & 077) != 0) (void)fchmod(Fd.Get(), S_IRUSR | S_IWUSR);
    Key.Bytes.assign(KeyBytes, '\0');
    std::size_t Done = 0;
    while (Done < KeyBytes) {
        const ssize_t N = read(Fd.Get(), Key.Bytes.data() + Done, KeyBytes - Done);
        if (N < 0 && errno == EINTR) continue;
        if (N <= 0) throw ECryptoError("The machine key " + Path + " is damaged");
        Done += static_cast<std::size_t>(N);
    }
    return true;
}

// Makes a new key file atomically: written in full to a private temporary file, then linked under
// its name, which fails when another process was quicker (its key is then used).
void CreateKey(const std::string& Path) {
    const std::filesystem::path Folder = std::filesystem::path(Path).parent_path();
    std::error_code Ignored;
    if (!Folder.empty()) std::filesystem::create_directories(Folder, Ignored);
    std::string Temp = Path + ".XXXXXX";
    TFd Fd(mkstemp(Temp.data()));  // mode 0600
    if (Fd.Get() < 0) throw ECryptoError("The machine key " + Path + " cannot be created: " + ErrnoText(errno));
    TKey Key{RandomBytes(KeyBytes)};
    const bool Written = WriteAll(Fd.Get(), Key.Bytes) && fsync(Fd.Get()) == 0;
    const int LinkError = Written && link(Temp.c_str(), Path.c_str()) != 0 ? errno : 0;
    unlink(Temp.c_str());
    if (!Written) throw ECryptoError("The machine key " + Path + " cannot be written");
    if (LinkError != 0 && LinkError != EEXIST)
        throw ECryptoError("The machine key " + Path + " cannot be created: " + ErrnoText(LinkError));
}

class TCipher {
public:
    explicit TCipher(const TKey& Key) {
        crypto_internal::EnsureGcrypt();
        if (gcry_cipher_open(&FHandle, GCRY_CIPHER_AES256, GCRY_CIPHER_MODE_GCM, 0) ||
            gcry_cipher_setkey(FHandle, Key.Bytes.data(), Key.Bytes.size()))
            throw ECryptoError("AES-256-GCM is not available");
    }
    ~TCipher() { gcry_cipher_close(FHandle); }
    TCipher(const TCipher&) = delete;
    TCipher& operator=(const TCipher&) = delete;

    bool Start(std::string_view Nonce) {
        return !gcry_cipher_setiv(FHandle, Nonce.data(), Nonce.size()) &&
               !gcry_cipher_authenticate(FHandle, AssociatedData.data(), AssociatedData.size());
    }
    gcry_cipher_hd_t Handle() const { return FHandle; }

private:
    gcry_cipher_hd_t FHandle = nullptr;
};

}  // namespace

std::string RandomBytes(std::size_t Count) {
    std::string Result(Count, '\0');
    std::size_t Done = 0;
    while (Done < Count) {
        const ssize_t N = getrandom(Result.data() + Done, Count - Done, 0);
        if (N < 0 && errno == EINTR) continue;
        if (N <= 0) throw ECryptoError("The system's random generator failed: " + ErrnoText(errno));
        Done += static_cast<std::size_t>(N);
    }
    return Result;
}

std::string ProtectMachineSecret(std::string_view Clear) {
    const std::string Path = MachineKeyFile();
    TKey Key;
    if (!ReadKey(Path, Key)) {
        CreateKey(Path);
        if (!ReadKey(Path, Key)) throw ECryptoError("The machine key " + Path + " cannot be created");
    }
    const std::string Nonce = RandomBytes(NonceBytes);
    TCipher Cipher(Key);
    std::string Blob(1 + NonceBytes + Clear.size() + TagBytes, '\0');
    Blob[0] = BlobVersion;
    Blob.replace(1, NonceBytes, Nonce);
    char* Body = Blob.data() + 1 + NonceBytes;
    if (!Cipher.Start(Nonce) || gcry_cipher_final(Cipher.Handle()) ||
        gcry_cipher_encrypt(Cipher.Handle(), Body, Clear.size(), Clear.data(), Clear.size()) ||
        gcry_cipher_gettag(Cipher.Handle(), Body + Clear.size(), TagBytes))
        throw ECryptoError("The secret cannot be encrypted");
    return Blob;
}

bool UnprotectMachineSecret(std::string_view Blob, std::string& Clear) {
    Clear.clear();
    if (Blob.size() < 1 + NonceBytes + TagBytes || Blob[0] != BlobVersion) return false;
    try {
        TKey Key;
        if (!ReadKey(MachineKeyFile(), Key)) return false;
        const std::string_view Nonce = Blob.substr(1, NonceBytes);
        const std::string_view Body = Blob.substr(1 + NonceBytes, Blob.size() - 1 - NonceBytes - TagBytes);
        const std::string_view Tag = Blob.substr(Blob.size() - TagBytes);
        TCipher Cipher(Key);
        std::string Result(Body.size(), '\0');
        if (!Cipher.Start(Nonce) || gcry_cipher_final(Cipher.Handle()) ||
            gcry_cipher_decrypt(Cipher.Handle(), Result.data(), Result.size(), Body.data(), Body.size()) ||
            gcry_cipher_checktag(Cipher.Handle(), Tag.data(), Tag.size())) {
            if (!Result.empty()) explicit_bzero(Result.data(), Result.size());
            return false;
        }
        Clear = std::move(Result);
        return true;
    } catch (const ECryptoError&) {
        return false;
    }
}

}  // namespace kovalix
