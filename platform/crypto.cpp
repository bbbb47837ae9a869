#include "platform/crypto.h"

#include <gcrypt.h>

#include <mutex>

#include "platform/crypto_internal.h"

namespace kovalix {

namespace crypto_internal {

void EnsureGcrypt() {
    static std::once_flag Once;
    std::call_once(Once, [] {
        if (!gcry_check_version(GCRYPT_VERSION)) throw ECryptoError("libgcrypt is older than the program needs");
        gcry_control(GCRYCTL_DISABLE_SECMEM, 0);
        gcry_control(GCRYCTL_INITIALIZATION_FINISHED, 0);
    });
}

}  // namespace crypto_internal

namespace {

std::mutex KeyFileLock;

std::string& KeyFilePath() {
    static std::string Path = "/var/lib/kovalix/machine.key";
    return Path;
}

}  // namespace

std::string Pbkdf2Sha256(std::string_view Password, std::string_view Salt, uint32_t Iterations, std::size_t KeyBytes) {
    crypto_internal::EnsureGcrypt();
    if (Iterations == 0 || KeyBytes == 0) throw ECryptoError("PBKDF2 needs at least one iteration and one byte");
    std::string Key(KeyBytes, '\0');
    const gcry_error_t Error = gcry_kdf_derive(Password.data(), Password.size(), GCRY_KDF_PBKDF2, GCRY_MD_SHA256,
                                               Salt.data(), Salt.size(), Iterations, KeyBytes, Key.data());
    if (Error) throw ECryptoError(std::string("PBKDF2 failed: ") + gcry_strerror(Error));
    return Key;
}

bool ConstantTimeEqual(std::string_view A, std::string_view B) {
    if (A.size() != B.size()) return false;
    unsigned char Diff = 0;
    for (std::size_t I = 0; I < A.size(); ++I)
        Diff |= static_cast<unsigned char>(A[I]) ^ static_cast<unsigned char>(B[I]);
    return Diff == 0;
}

void SetMachineKeyFile(const std::string& Path) {
    const std::lock_guard<std::mutex> Guard(KeyFileLock);
    KeyFilePath() = Path;
}

std::string MachineKeyFile() {
    const std::lock_guard<std::mutex> Guard(KeyFileLock);
    return KeyFilePath();
}

}  // namespace kovalix
