// SNMPv3 user-based security: the keys localised for an agent, and the truncated HMAC that signs and
// checks a message.
#include <string>

#include "core/net/snmp.h"
#include "platform/crypto.h"

namespace kovalix::snmp {

namespace {

THashKind HashOf(TAuthKind Kind) { return Kind == akMD5 ? hkMD5 : Kind == akSHA1 ? hkSHA1 : hkSHA256; }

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
