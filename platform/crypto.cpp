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

namespace {

int GcryptHash(THashKind Kind) {
    switch (Kind) {
        case hkMD5:
            return GCRY_MD_MD5;
        case hkSHA1:
            return GCRY_MD_SHA1;
        case hkSHA256:
            return GCRY_MD_SHA256;
    }
    throw ECryptoError("unknown hash algorithm");
}

std::string RunCipher(int Algorithm, int Mode, std::size_t BlockBytes, bool Encrypt, std::string_view Key,
                      std::string_view Iv, std::string_view Data) {
    crypto_internal::EnsureGcrypt();
    if (Iv.size() != BlockBytes) throw ECryptoError("cipher IV has the wrong length");
    if (Mode == GCRY_CIPHER_MODE_CBC && Data.size() % BlockBytes != 0)
        throw ECryptoError("CBC data is not a multiple of the block size");
    gcry_cipher_hd_t Handle = nullptr;
    gcry_error_t Error = gcry_cipher_open(&Handle, Algorithm, Mode, 0);
    if (Error) throw ECryptoError(std::string("cipher open failed: ") + gcry_strerror(Error));
    std::string Out(Data);
    // A key derived from a password may be one of DES's weak keys: the peer uses it all the same. Trap:
    // without this control libgcrypt reports the weak key and then refuses to encrypt with it.
    Error = gcry_cipher_ctl(Handle, GCRYCTL_SET_ALLOW_WEAK_KEY, nullptr, 1);
    if (!Error) Error = gcry_cipher_setkey(Handle, Key.data(), Key.size());
    if (gcry_err_code(Error) == GPG_ERR_WEAK_KEY) Error = 0;
    if (!Error) Error = gcry_cipher_setiv(Handle, Iv.data(), Iv.size());
    if (!Error && !Out.empty())
        Error = Encrypt ? gcry_cipher_encrypt(Handle, Out.data(), Out.size(), nullptr, 0)
                        : gcry_cipher_decrypt(Handle, Out.data(), Out.size(), nullptr, 0);
    gcry_cipher_close(Handle);
    if (Error) throw ECryptoError(std::string("cipher failed: ") + gcry_strerror(Error));
    return Out;
}

int AesAlgorithm(std::string_view Key) {
    switch (Key.size()) {
        case 16:
            return GCRY_CIPHER_AES128;
        case 24:
            return GCRY_CIPHER_AES192;
        case 32:
            return GCRY_CIPHER_AES256;
    }
    throw ECryptoError("AES key has the wrong length");
}

}  // namespace

std::size_t HashDigestBytes(THashKind Kind) { return gcry_md_get_algo_dlen(GcryptHash(Kind)); }

std::string HashDigest(THashKind Kind, std::string_view Data) {
    crypto_internal::EnsureGcrypt();
    const int Algorithm = GcryptHash(Kind);
    std::string Out(gcry_md_get_algo_dlen(Algorithm), '\0');
    gcry_md_hash_buffer(Algorithm, Out.data(), Data.data(), Data.size());
    return Out;
}

std::string HmacDigest(THashKind Kind, std::string_view Key, std::string_view Data) {
    crypto_internal::EnsureGcrypt();
    const int Algorithm = GcryptHash(Kind);
    gcry_md_hd_t Handle = nullptr;
    gcry_error_t Error = gcry_md_open(&Handle, Algorithm, GCRY_MD_FLAG_HMAC);
    if (Error) throw ECryptoError(std::string("HMAC open failed: ") + gcry_strerror(Error));
    Error = gcry_md_setkey(Handle, Key.data(), Key.size());
    if (Error) {
        gcry_md_close(Handle);
        throw ECryptoError(std::string("HMAC key failed: ") + gcry_strerror(Error));
    }
    gcry_md_write(Handle, Data.data(), Data.size());
    std::string Out(reinterpret_cast<const char*>(gcry_md_read(Handle, Algorithm)), gcry_md_get_algo_dlen(Algorithm));
    gcry_md_close(Handle);
    return Out;
}

std::string DesCbcEncrypt(std::string_view Key, std::string_view Iv, std::string_view Data) {
    if (Key.size() != 8) throw ECryptoError("DES key has the wrong length");
    return RunCipher(GCRY_CIPHER_DES, GCRY_CIPHER_MODE_CBC, 8, true, Key, Iv, Data);
}

std::string DesCbcDecrypt(std::string_view Key, std::string_view Iv, std::string_view Data) {
    if (Key.size() != 8) throw ECryptoError("DES key has the wrong length");
    return RunCipher(GCRY_CIPHER_DES, GCRY_CIPHER_MODE_CBC, 8, false, Key, Iv, Data);
}

std::string TripleDesCbcEncrypt(std::string_view Key, std::string_view Iv, std::string_view Data) {
    if (Key.size() != 24) throw ECryptoError("3DES key has the wrong length");
    return RunCipher(GCRY_CIPHER_3DES, GCRY_CIPHER_MODE_CBC, 8, true, Key, Iv, Data);
}

std::string TripleDesCbcDecrypt(std::string_view Key, std::string_view Iv, std::string_view Data) {
    if (Key.size() != 24) throw ECryptoError("3DES key has the wrong length");
    return RunCipher(GCRY_CIPHER_3DES, GCRY_CIPHER_MODE_CBC, 8, false, Key, Iv, Data);
}

std::string AesCfbEncrypt(std::string_view Key, std::string_view Iv, std::string_view Data) {
    return RunCipher(AesAlgorithm(Key), GCRY_CIPHER_MODE_CFB, 16, true, Key, Iv, Data);
}

std::string AesCfbDecrypt(std::string_view Key, std::string_view Iv, std::string_view Data) {
    return RunCipher(AesAlgorithm(Key), GCRY_CIPHER_MODE_CFB, 16, false, Key, Iv, Data);
}

}  // namespace kovalix
