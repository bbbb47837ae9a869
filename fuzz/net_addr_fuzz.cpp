// Address texts: any input either parses or is refused, and what parses obeys the rules that callers
// rely on: written forms read back as the same address, a text without ":" is never IPv6, the order
// agrees with an independent bytewise formulation, and every text the C library reads as a plain
// dotted or colon address reads here as the same address.
#include <arpa/inet.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <string>

#include "core/net/net_util.h"

namespace {

using kovalix::TIPAddr;

void Check(bool Condition) {
    if (!Condition) std::abort();
}

// The bytes of an address in significance order; IPv4 sorts before IPv6 by a leading type byte.
std::string OrderKey(const TIPAddr& A) {
    std::string Key(1, static_cast<char>(A.AddrType));
    if (A.AddrType == kovalix::atIPv4)
        Key.append(reinterpret_cast<const char*>(&A.IPv4), 4);  // network order: first octet first
    else
        Key.append(reinterpret_cast<const char*>(A.IPv6.data()), 16);
    return Key;
}

void CheckPair(const TIPAddr& A, const TIPAddr& B) {
    const int Bytewise = OrderKey(A).compare(OrderKey(B));
    const int Expected = Bytewise < 0 ? -1 : Bytewise > 0 ? 1 : 0;
    Check(TIPAddr::Compare(A, B) == Expected);
    Check(TIPAddr::Compare(B, A) == -Expected);
    Check(TIPAddr::LessThan(A, B) == TIPAddr::GreaterThan(B, A));
    Check((A == B) == (Expected == 0));
    if (A == B) Check(std::hash<TIPAddr>()(A) == std::hash<TIPAddr>()(B));
    Check(kovalix::TIPAddrPair::Create(A, B).IsValid() == (Expected <= 0 && !A.IsUnspecified() && !B.IsUnspecified()));
}

void CheckParsed(const std::string& Text, const TIPAddr& Addr) {
    if (Text.find(':') == std::string::npos) Check(Addr.AddrType == kovalix::atIPv4);
    // The written form is canonical and reads back.
    const std::string Written = Addr.ToString();
    TIPAddr Back;
    Check(TIPAddr::TryParse(Written, Back));
    Check(Back == Addr);
    Check(std::memcmp(&Back, &Addr, sizeof Addr) == 0);
    Check(Back.ToString() == Written);
    Check(Addr.IsGlobal() == !(Addr.IsUnspecified() || Addr.IsLoopback() || Addr.IsPrivate() || Addr.IsLinkLocal() ||
                               Addr.IsBroadcast() || Addr.IsMulticast()));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* Data, std::size_t Size) {
    const std::string Input(reinterpret_cast<const char*>(Data), Size);
    // One text, or two separated by a blank line for the order checks.
    const std::size_t Split = Input.find("\n\n");
    const std::string First = Input.substr(0, Split);
    const std::string Second = Split == std::string::npos ? std::string() : Input.substr(Split + 2);

    TIPAddr A, B;
    const bool HasA = TIPAddr::TryParse(First, A);
    const bool HasB = TIPAddr::TryParse(Second, B);
    if (HasA) CheckParsed(First, A);
    if (HasB) CheckParsed(Second, B);
    if (HasA && HasB) CheckPair(A, B);

    // The C library's strict forms are a subset of ours (IPv6 without a dotted tail).
    uint8_t Strict[16];
    if (First.find('\0') == std::string::npos) {
        if (inet_pton(AF_INET, First.c_str(), Strict) == 1) {
            Check(HasA && A.AddrType == kovalix::atIPv4 && std::memcmp(&A.IPv4, Strict, 4) == 0);
        } else if (First.find('.') == std::string::npos && inet_pton(AF_INET6, First.c_str(), Strict) == 1) {
            Check(HasA && A.AddrType == kovalix::atIPv6 && std::memcmp(A.IPv6.data(), Strict, 16) == 0);
        }
    }

    // Hardware addresses: never fail, and the written forms read back.
    const kovalix::THWAddr Mac = kovalix::THWAddr::Parse(First);
    Check(kovalix::THWAddr::Parse(Mac.ToString()) == Mac);
    Check(kovalix::THWAddr::Parse(kovalix::HWAddrToStr(Mac, '-')) == Mac);
    Check(kovalix::THWAddr::Parse(kovalix::HWAddrToStr(Mac, ':')) == Mac);
    return 0;
}
