// SNMPv3 user-based security: the keys localised for an agent, the truncated HMAC that signs and checks a
// message, and the privacy ciphers.
#include <string>

#include "core/net/snmp.h"
#include "platform/crypto.h"

namespace kovalix::snmp {

namespace {

THashKind HashOf(TAuthKind Kind) { return Kind == akMD5 ? hkMD5 : Kind == akSHA1 ? hkSHA1 : hkSHA256; }

std::size_t PrivKeyBytes(TPrivKind Priv) {
    switch (Priv) {
        case pkDES:
        case pkAES128:
            return 16;
        case pkAES192:
            return 24;
        case pk3DES:
        case pkAES256:
            return 32;
    }
    throw ECryptoError("unknown SNMPv3 privacy protocol");
}

bool IsAes(TPrivKind Priv) { return Priv == pkAES128 || Priv == pkAES192 || Priv == pkAES256; }

std::string BigEndian32(uint32_t Value) {
    std::string Out(4, '\0');
    for (int I = 0; I < 4; ++I) Out[I] = static_cast<char>((Value >> (8 * (3 - I))) & 0xFF);
    return Out;
}

// AES (RFC 3826 and its 192/256-bit extension): boots, time and the 64-bit salt.
std::string AesIv(int32_t Boots, int32_t Time, std::string_view PrivParams) {
    return BigEndian32(static_cast<uint32_t>(Boots)) + BigEndian32(static_cast<uint32_t>(Time)) +
           std::string(PrivParams);
}

// DES and 3DES: the pre-IV (the 8 bytes after the cipher key) xor the salt.
std::string CbcIv(TPrivKind Priv, std::string_view Key, std::string_view PrivParams) {
    std::string Iv(Key.substr(Priv == pkDES ? 8 : 24, 8));
    for (int I = 0; I < 8; ++I) Iv[I] = static_cast<char>(Iv[I] ^ PrivParams[I]);
    return Iv;
}

void CheckKey(TPrivKind Priv, std::string_view Key) {
    if (Key.size() < PrivKeyBytes(Priv)) throw ECryptoError("the SNMPv3 privacy key is too short");
}

}  // namespace

std::string LocalizeKey(TAuthKind Kind, std::string_view Password, std::string_view EngineID) {
    if (Password.empty()) return {};
    // The password repeated to exactly 1 MiB.
    constexpr std::size_t StretchBytes = 1024 * 1024;
    std::string Stretched(StretchBytes, '\0');
    for (std::size_t I = 0; I < StretchBytes; ++I) Stretched[I] = Password[I % Password.size()];
    const std::string Ku = HashDigest(HashOf(Kind), Stretched);
    return HashDigest(HashOf(Kind), Ku + std::string(EngineID) + Ku);
}

std::string LocalizePrivKey(TAuthKind Auth, TPrivKind Priv, std::string_view Password, std::string_view EngineID) {
    std::string Key = LocalizeKey(Auth, Password, EngineID);
    if (Key.empty()) return Key;
    const std::size_t Bytes = PrivKeyBytes(Priv);
    while (Key.size() < Bytes) Key += Priv == pk3DES ? LocalizeKey(Auth, Key, EngineID) : HashDigest(HashOf(Auth), Key);
    Key.resize(Bytes);
    return Key;
}

std::string EncryptScopedData(TPrivKind Priv, std::string_view Key, int32_t Boots, int32_t Time, uint64_t Salt,
                              std::string_view Plain, std::string& PrivParams) {
    CheckKey(Priv, Key);
    if (IsAes(Priv)) {
        PrivParams = BigEndian32(static_cast<uint32_t>(Salt >> 32)) + BigEndian32(static_cast<uint32_t>(Salt));
        return AesCfbEncrypt(Key.substr(0, PrivKeyBytes(Priv)), AesIv(Boots, Time, PrivParams), Plain);
    }
    PrivParams = BigEndian32(static_cast<uint32_t>(Boots)) + BigEndian32(static_cast<uint32_t>(Salt));
    std::string Padded(Plain);
    Padded.resize((Plain.size() + 7) / 8 * 8, '\0');
    const std::string Iv = CbcIv(Priv, Key, PrivParams);
    return Priv == pkDES ? DesCbcEncrypt(Key.substr(0, 8), Iv, Padded)
                         : TripleDesCbcEncrypt(Key.substr(0, 24), Iv, Padded);
}

bool DecryptScopedData(TPrivKind Priv, std::string_view Key, int32_t Boots, int32_t Time, std::string_view PrivParams,
                       std::string_view Cipher, std::string& Plain) {
    if (PrivParams.size() != 8) return false;
    try {
        CheckKey(Priv, Key);
        if (IsAes(Priv)) {
            Plain = AesCfbDecrypt(Key.substr(0, PrivKeyBytes(Priv)), AesIv(Boots, Time, PrivParams), Cipher);
            return true;
        }
        if (Cipher.empty() || Cipher.size() % 8) return false;
        const std::string Iv = CbcIv(Priv, Key, PrivParams);
        Plain = Priv == pkDES ? DesCbcDecrypt(Key.substr(0, 8), Iv, Cipher)
                              : TripleDesCbcDecrypt(Key.substr(0, 24), Iv, Cipher);
        return true;
    } catch (const ECryptoError&) {
        return false;
    }
}

std::size_t AuthParamBytes(TAuthKind Kind) { return Kind == akSHA256 ? 24 : 12; }

void SignMessage(TAuthKind Kind, std::string_view Key, std::string& Message, std::size_t AuthOffset) {
    const std::size_t Bytes = AuthParamBytes(Kind);
    const std::string Mac = HmacDigest(HashOf(Kind), Key, Message);
    Message.replace(AuthOffset, Bytes, Mac, 0, Bytes);
}

bool VerifyMessage(TAuthKind Kind, std::string_view Key, std::string_view Message, std::size_t AuthOffset) {
    const std::size_t Bytes = AuthParamBytes(Kind);
    if (AuthOffset > Message.size() || Message.size() - AuthOffset < Bytes) return false;
    std::string Zeroed(Message);
    Zeroed.replace(AuthOffset, Bytes, Bytes, '\0');
    const std::string Mac = HmacDigest(HashOf(Kind), Key, Zeroed);
    return ConstantTimeEqual(std::string_view(Mac).substr(0, Bytes), Message.substr(AuthOffset, Bytes));
}

}  // namespace kovalix::snmp
