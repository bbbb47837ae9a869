/*
 * Seals secrets with the Windows data protection API under the machine's key plus a fixed program
 * entropy, opens such blobs again, and draws random bytes from the system generator. BlobOf wraps
 * caller bytes without copying them. TLocalBlob owns the buffer the API allocates, and wipes and
 * frees it when it goes out of scope.
 */
#include <windows.h>
// after windows.h
#include <bcrypt.h>
#include <dpapi.h>

#include "platform/crypto.h"

namespace kovalix {

namespace {

// Extra entropy ties a blob to this program: another program asking for the machine's protection
// cannot open it without knowing this text.
constexpr char Entropy[] = "kovalix machine secret v1";

// The blob points into Bytes, so it is valid only while that memory lives. The const is cast away
// because DATA_BLOB has no const pointer.
DATA_BLOB BlobOf(std::string_view Bytes) {
    DATA_BLOB Blob;
    Blob.cbData = static_cast<DWORD>(Bytes.size());
    Blob.pbData = reinterpret_cast<BYTE*>(const_cast<char*>(Bytes.data()));
    return Blob;
}

class TLocalBlob {
public:
    TLocalBlob() {
        FBlob.cbData = 0;
        FBlob.pbData = nullptr;
    }
    ~TLocalBlob() {
        if (!FBlob.pbData) return;
        // The buffer is zeroed before it is freed, so the clear secret does not linger in released
        // memory.
        SecureZeroMemory(FBlob.pbData, FBlob.cbData);
        LocalFree(FBlob.pbData);
    }
    TLocalBlob(const TLocalBlob&) = delete;
    TLocalBlob& operator=(const TLocalBlob&) = delete;
    DATA_BLOB* Get() { return &FBlob; }
    std::string Bytes() const { return std::string(reinterpret_cast<const char*>(FBlob.pbData), FBlob.cbData); }

private:
    DATA_BLOB FBlob;
};

}  // namespace

std::string RandomBytes(std::size_t Count) {
    std::string Result(Count, '\0');
    if (Count == 0) return Result;
    if (!BCRYPT_SUCCESS(BCryptGenRandom(nullptr, reinterpret_cast<PUCHAR>(Result.data()), static_cast<ULONG>(Count),
                                        BCRYPT_USE_SYSTEM_PREFERRED_RNG)))
        throw ECryptoError("The system's random generator failed");
    return Result;
}

std::string ProtectMachineSecret(std::string_view Clear) {
    DATA_BLOB In = BlobOf(Clear);
    // sizeof counts the terminating NUL, hence the minus one. Protect and unprotect must pass the
    // same bytes.
    DATA_BLOB Extra = BlobOf(std::string_view(Entropy, sizeof Entropy - 1));
    TLocalBlob Out;
    const DWORD Flags = CRYPTPROTECT_LOCAL_MACHINE | CRYPTPROTECT_UI_FORBIDDEN;
    if (!CryptProtectData(&In, nullptr, &Extra, nullptr, nullptr, Flags, Out.Get()))
        throw ECryptoError("The secret cannot be protected (error " + std::to_string(GetLastError()) + ")");
    return Out.Bytes();
}

bool UnprotectMachineSecret(std::string_view Blob, std::string& Clear) {
    Clear.clear();
    // An empty blob or any API failure returns false with Clear empty, rather than throwing as
    // ProtectMachineSecret does.
    if (Blob.empty()) return false;
    DATA_BLOB In = BlobOf(Blob);
    DATA_BLOB Extra = BlobOf(std::string_view(Entropy, sizeof Entropy - 1));
    TLocalBlob Out;
    if (!CryptUnprotectData(&In, nullptr, &Extra, nullptr, nullptr, CRYPTPROTECT_UI_FORBIDDEN, Out.Get())) return false;
    Clear = Out.Bytes();
    return true;
}

}  // namespace kovalix
