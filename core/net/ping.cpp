// The conveniences of the ping service; the work is in the platform twins.
#include "core/net/ping.h"

namespace kovalix {

bool TPing::PingAddress(const TIPAddr& Addr, uint32_t TimeoutMs, uint32_t& RoundTripMs, uint32_t& Ttl) {
    return CreatePlatform()->Ping(Addr, TimeoutMs, RoundTripMs, Ttl);
}

bool TPing::PingAddressRTT(const TIPAddr& Addr, uint32_t TimeoutMs, uint32_t& RoundTripMs) {
    uint32_t Ttl = 0;
    return PingAddress(Addr, TimeoutMs, RoundTripMs, Ttl);
}

bool TPing::ResolveAddressMAC(const TIPAddr& Addr, THWAddr& MAC) { return CreatePlatform()->ResolveMAC(Addr, MAC); }

}  // namespace kovalix
