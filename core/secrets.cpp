#include "core/secrets.h"

#include "platform/crypto.h"

namespace kovalix {

namespace {

constexpr std::string_view SealedPrefix = "enc1:";
constexpr std::string_view HashPrefix = "pbkdf2-sha256$";
constexpr std::size_t SaltBytes = 16, HashBytes = 32;
// A stored hash may name its own count (an older or newer default); beyond this a damaged or hostile
// value would stall the program at every check.
constexpr uint32_t MinHashIterations = 1000, MaxHashIterations = 10000000;

constexpr char Alphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

int Base64Value(char C) {
    if (C >= 'A' && C <= 'Z') return C - 'A';
    if (C >= 'a' && C <= 'z') return C - 'a' + 26;
    if (C >= '0' && C <= '9') return C - '0' + 52;
    if (C == '+') return 62;
    if (C == '/') return 63;
    return -1;
}

struct THashParts {
    uint32_t Iterations = 0;
    std::string Salt, Hash;
};

bool ParseHash(std::string_view Stored, THashParts& Parts) {
    if (Stored.substr(0, HashPrefix.size()) != HashPrefix) return false;
    Stored.remove_prefix(HashPrefix.size());
    const std::size_t Dollar1 = Stored.find('$');
    if (Dollar1 == std::string_view::npos || Dollar1 == 0 || Dollar1 > 9) return false;
    uint32_t Iterations = 0;
    for (const char C : Stored.substr(0, Dollar1)) {
        if (C < '0' || C > '9') return false;
        Iterations = Iterations * 10 + static_cast<uint32_t>(C - '0');
    }
    if (Iterations < MinHashIterations || Iterations > MaxHashIterations) return false;
    Stored.remove_prefix(Dollar1 + 1);
    const std::size_t Dollar2 = Stored.find('$');
    if (Dollar2 == std::string_view::npos) return false;
    if (!Base64Decode(Stored.substr(0, Dollar2), Parts.Salt) || Parts.Salt.size() < 8) return false;
    if (!Base64Decode(Stored.substr(Dollar2 + 1), Parts.Hash) || Parts.Hash.size() != HashBytes) return false;
    Parts.Iterations = Iterations;
    return true;
}

}  // namespace

std::string Base64Encode(std::string_view Bytes) {
    std::string Out;
    Out.reserve((Bytes.size() + 2) / 3 * 4);
    for (std::size_t I = 0; I < Bytes.size(); I += 3) {
        const std::size_t N = std::min<std::size_t>(3, Bytes.size() - I);
        uint32_t Group = 0;
        for (std::size_t J = 0; J < 3; ++J)
            Group = Group << 8 | (J < N ? static_cast<unsigned char>(Bytes[I + J]) : 0u);
        for (std::size_t J = 0; J < 4; ++J) Out += J <= N ? Alphabet[Group >> (18 - 6 * J) & 63] : '=';
    }
    return Out;
}

bool Base64Decode(std::string_view Text, std::string& Bytes) {
    Bytes.clear();
    if (Text.size() % 4 != 0) return false;
    Bytes.reserve(Text.size() / 4 * 3);
    for (std::size_t I = 0; I < Text.size(); I += 4) {
        const bool Last = I + 4 == Text.size();
        uint32_t Group = 0;
        int Padding = 0;
        for (std::size_t J = 0; J < 4; ++J) {
            const char C = Text[I + J];
            // "=" only at the end of the last group, in the last one or two places.
            if (C == '=' && Last && J >= 2 && (J == 3 || Text[I + 3] == '=')) {
                ++Padding;
                Group <<= 6;
                continue;
            }
            const int V = Base64Value(C);
            if (V < 0 || Padding > 0) return false;
            Group = Group << 6 | static_cast<uint32_t>(V);
        }
        Bytes += static_cast<char>(Group >> 16 & 0xFF);
        if (Padding < 2) Bytes += static_cast<char>(Group >> 8 & 0xFF);
        if (Padding < 1) Bytes += static_cast<char>(Group & 0xFF);
    }
    return true;
}

std::string SealSecret(const std::string& Clear) {
    if (Clear.empty()) return {};
    return std::string(SealedPrefix) + Base64Encode(ProtectMachineSecret(Clear));
}

bool IsSealedSecret(std::string_view Stored) { return Stored.substr(0, SealedPrefix.size()) == SealedPrefix; }

std::string OpenSecret(const std::string& Stored) {
    if (!IsSealedSecret(Stored)) return Stored;
    std::string Blob, Clear;
    if (!Base64Decode(std::string_view(Stored).substr(SealedPrefix.size()), Blob)) return {};
    UnprotectMachineSecret(Blob, Clear);  // Clear stays empty when it fails
    return Clear;
}

std::string HashPassword(const std::string& Password) {
    if (Password.empty()) return {};
    const std::string Salt = RandomBytes(SaltBytes);
    const std::string Hash = Pbkdf2Sha256(Password, Salt, PasswordHashIterations, HashBytes);
    return std::string(HashPrefix) + std::to_string(PasswordHashIterations) + "$" + Base64Encode(Salt) + "$" +
           Base64Encode(Hash);
}

bool IsPasswordHash(std::string_view Stored) {
    THashParts Parts;
    return ParseHash(Stored, Parts);
}

bool PasswordHashOutdated(std::string_view Stored) {
    THashParts Parts;
    return ParseHash(Stored, Parts) && Parts.Iterations < PasswordHashIterations;
}

bool CheckPassword(const std::string& Stored, const std::string& Typed) {
    if (Stored.empty()) return Typed.empty();
    THashParts Parts;
    // A text that merely looks like a hash (damaged, or typed into the file) would otherwise unlock
    // with itself as the password.
    if (!ParseHash(Stored, Parts)) return false;
    return ConstantTimeEqual(Pbkdf2Sha256(Typed, Parts.Salt, Parts.Iterations, HashBytes), Parts.Hash);
}

}  // namespace kovalix
