#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>

#include "base/object.h"
#include "core/net/net_util.h"

namespace kovalix {

// ---- Ping and neighbour resolution ---------------------------------------------------------------------------------

// The echo request's data.
inline constexpr char PingPayload[] = "abcdefghijklmnopqrstuvwabcdefghi";
inline constexpr std::size_t PingPayloadBytes = sizeof PingPayload - 1;  // 32
inline constexpr std::size_t PingReplyBufferBytes = 4096;

// ICMP echo and the neighbour table. Keeps no state: every call opens and closes its own handles, so any
// thread may ping at the same time. Failures are results (false), never exceptions.
class TPing : public TObject {
public:
    // The platform's implementation; the caller owns it.
    static std::unique_ptr<TPing> CreatePlatform();

    // One echo, one wait of at most TimeoutMs. True when a successful reply arrived in time; only then are
    // RoundTripMs and Ttl written. The TTL of an IPv6 reply is 0.
    virtual bool Ping(const TIPAddr& Addr, uint32_t TimeoutMs, uint32_t& RoundTripMs, uint32_t& Ttl) = 0;
    // The neighbour's hardware address from the system's table, resolved on the network when it is not
    // cached. MAC starts as the zero address; an entry still incomplete answers true with it, an
    // unreachable one false. Waits a few seconds at most.
    virtual bool ResolveMAC(const TIPAddr& Addr, THWAddr& MAC) = 0;

    // One call through a temporary platform object.
    static bool PingAddress(const TIPAddr& Addr, uint32_t TimeoutMs, uint32_t& RoundTripMs, uint32_t& Ttl);
    static bool PingAddressRTT(const TIPAddr& Addr, uint32_t TimeoutMs, uint32_t& RoundTripMs);
    static bool ResolveAddressMAC(const TIPAddr& Addr, THWAddr& MAC);
};

}  // namespace kovalix
