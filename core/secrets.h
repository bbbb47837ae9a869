#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace kovalix {

// How secrets are kept at rest. No secret is stored in the clear; clear values found in old files
// are accepted and stored protected at the next write.
//
// A stored secret is "enc1:" and the base64 of a machine-scope protected blob (ProtectMachineSecret):
// only this computer can open it, so a database carried to another computer loses its secrets.
// A password that only needs checking is kept as "pbkdf2-sha256$<iterations>$<salt>$<hash>", salt and
// hash in base64.

// The count new hashes are made with. Hashes made with fewer still verify; the caller then hashes the
// password again (PasswordHashOutdated) so a stored hash catches up at its next successful check.
constexpr uint32_t PasswordHashIterations = 600000;

// "" for "". Throws ECryptoError when the system cannot protect it (never store the clear text then).
std::string SealSecret(const std::string& Clear);
bool IsSealedSecret(std::string_view Stored);
// The clear secret of a stored value: a sealed value is opened, any other text is an old clear value
// and comes back as it is. A sealed value that this computer cannot open gives "" (to be re-entered).
std::string OpenSecret(const std::string& Stored);

// A new salted hash of Password ("" for ""). Throws ECryptoError when the system has no random bytes.
std::string HashPassword(const std::string& Password);
// True for a well-formed hash text of ours. Anything else found in a stored file is an old clear
// password, to be hashed when it is read (never compared as it stands).
bool IsPasswordHash(std::string_view Stored);
// True for a well-formed hash made with fewer iterations than PasswordHashIterations.
bool PasswordHashOutdated(std::string_view Stored);
// Whether Typed is the password whose hash is Stored, compared in constant time. A Stored text that is
// no hash matches nothing; an empty Stored means no password: nothing matches it but "".
bool CheckPassword(const std::string& Stored, const std::string& Typed);

std::string Base64Encode(std::string_view Bytes);
// False on any character outside the alphabet, wrong padding or length.
bool Base64Decode(std::string_view Text, std::string& Bytes);

}  // namespace kovalix
