#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "base/exception.h"

namespace kovalix {

// The cryptographic facilities the core needs, over libgcrypt and the system's own services. Byte
// strings travel as std::string (binary, not UTF-8). Every function may be called from any thread.
class ECryptoError : public Exception {
public:
    using Exception::Exception;
};

// Count bytes from the system's cryptographic generator. Throws ECryptoError when it fails.
std::string RandomBytes(std::size_t Count);

// PBKDF2 with HMAC-SHA-256. Throws ECryptoError on a failure of the library (never for a wrong password).
std::string Pbkdf2Sha256(std::string_view Password, std::string_view Salt, uint32_t Iterations, std::size_t KeyBytes);

// Compares without an early exit, so the time taken does not tell how much of a secret matched.
bool ConstantTimeEqual(std::string_view A, std::string_view B);

// Protects a secret so that only this computer can read it back: on Windows the system's data
// protection in machine scope, in the Linux twin AES-256-GCM under a random machine key kept in a file
// that only its owner (root) may read. The blob is binary. Throws ECryptoError when protection fails.
std::string ProtectMachineSecret(std::string_view Clear);
// False when the blob was made on another computer (or under another machine key), or is damaged;
// Clear is then empty. Never throws for bad input.
bool UnprotectMachineSecret(std::string_view Blob, std::string& Clear);

// Linux twin: where the machine key lives. The start-up code sets it from the operating-system layer's
// data folder; tests point it into a temporary folder. Created (mode 0600) on the first protection.
// The Windows twin keeps no key file and ignores it.
void SetMachineKeyFile(const std::string& Path);
std::string MachineKeyFile();

// ---- Hashes, HMAC and block ciphers (libgcrypt on every target) ----------------------------------------------------

enum THashKind : uint8_t { hkMD5, hkSHA1, hkSHA256 };

// Digest bytes: 16 (MD5), 20 (SHA-1), 32 (SHA-256).
std::size_t HashDigestBytes(THashKind Kind);
std::string HashDigest(THashKind Kind, std::string_view Data);
// The whole HMAC (HashDigestBytes long); callers that send a truncated one compare with ConstantTimeEqual.
std::string HmacDigest(THashKind Kind, std::string_view Key, std::string_view Data);

// DES-CBC (8-byte key and IV), 3DES-EDE-CBC (24-byte key: three DES keys; 8-byte IV) and AES-CFB with
// 128-bit segments (16-, 24- or 32-byte key, 16-byte IV). CBC data must be a multiple of 8 bytes; CFB
// takes any length. Weak DES keys are used as they are. Throws ECryptoError on a bad key, IV or length, or
// a failure of the library.
std::string DesCbcEncrypt(std::string_view Key, std::string_view Iv, std::string_view Data);
std::string DesCbcDecrypt(std::string_view Key, std::string_view Iv, std::string_view Data);
std::string TripleDesCbcEncrypt(std::string_view Key, std::string_view Iv, std::string_view Data);
std::string TripleDesCbcDecrypt(std::string_view Key, std::string_view Iv, std::string_view Data);
std::string AesCfbEncrypt(std::string_view Key, std::string_view Iv, std::string_view Data);
std::string AesCfbDecrypt(std::string_view Key, std::string_view Iv, std::string_view Data);

}  // namespace kovalix
