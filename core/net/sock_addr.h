#pragma once

// Socket twins only: include after the system's socket headers (sys/socket.h, netinet/in.h and netdb.h,
// or winsock2.h and ws2tcpip.h), which give both systems the same address records.

#include <cstdint>
#include <cstring>

#include "core/net/net_util.h"

namespace kovalix {

// Addr:Port as a socket address; the size the system calls want.
inline int ToSockAddr(const TIPAddr& Addr, uint16_t Port, sockaddr_storage& Out) {
    std::memset(&Out, 0, sizeof Out);
    if (Addr.AddrType == atIPv4) {
        auto* In = reinterpret_cast<sockaddr_in*>(&Out);
        In->sin_family = AF_INET;
        In->sin_port = htons(Port);
        In->sin_addr.s_addr = Addr.IPv4;
        return sizeof(sockaddr_in);
    }
    auto* In6 = reinterpret_cast<sockaddr_in6*>(&Out);
    In6->sin6_family = AF_INET6;
    In6->sin6_port = htons(Port);
    std::memcpy(&In6->sin6_addr, Addr.IPv6.data(), 16);
    return sizeof(sockaddr_in6);
}

// False for a family other than IPv4 and IPv6.
inline bool FromSockAddr(const sockaddr_storage& In, TIPAddr& Addr, uint16_t& Port) {
    if (In.ss_family == AF_INET) {
        const auto* V4 = reinterpret_cast<const sockaddr_in*>(&In);
        Addr = TIPAddr::FromIPv4(V4->sin_addr.s_addr);
        Port = ntohs(V4->sin_port);
        return true;
    }
    if (In.ss_family == AF_INET6) {
        const auto* V6 = reinterpret_cast<const sockaddr_in6*>(&In);
        TIn6_addr Bytes{};
        std::memcpy(Bytes.data(), &V6->sin6_addr, 16);
        Addr = TIPAddr::FromIPv6(Bytes);
        Port = ntohs(V6->sin6_port);
        return true;
    }
    return false;
}

// The IPv4 and IPv6 addresses of a getaddrinfo answer, appended to Found in the answer's order.
inline void AppendAddresses(const addrinfo* List, TIPAddrList& Found) {
    for (const addrinfo* Item = List; Item; Item = Item->ai_next) {
        if (Item->ai_family != AF_INET && Item->ai_family != AF_INET6) continue;
        sockaddr_storage Address{};
        std::memcpy(&Address, Item->ai_addr, Item->ai_addrlen);
        TIPAddr Addr;
        uint16_t Port;
        if (FromSockAddr(Address, Addr, Port)) Found.push_back(Addr);
    }
}

}  // namespace kovalix
