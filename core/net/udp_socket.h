#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "base/object.h"
#include "core/net/net_util.h"

namespace kovalix {

// One UDP socket, IPv4 or IPv6, for request-reply clients (SNMP) and the small peers of their tests.
// Unconnected on purpose: the caller sees every datagram with its sender and decides itself which
// ones to believe. Failures are results, never exceptions. One thread at a time.
class TUdpSocket : public TObject {
public:
    enum TWaitResult { wrReceived, wrTimedOut, wrFailed };

    // The platform's implementation; the caller owns it.
    static std::unique_ptr<TUdpSocket> CreatePlatform();
    // A host name or address text to one address (IPv4 preferred). Literal addresses never ask a resolver.
    static bool ResolveHost(const std::string& Host, TIPAddr& Addr);

    // Opens a socket of the family and binds it to Local:Port (unspecified address: every one; port 0:
    // any free port).
    virtual bool Open(const TIPAddr& Local, uint16_t Port) = 0;
    virtual uint16_t LocalPort() const = 0;
    virtual bool SendTo(const TIPAddr& Addr, uint16_t Port, std::string_view Data) = 0;
    // Waits at most TimeoutMs for one datagram (at most 65,535 bytes are kept).
    virtual TWaitResult ReceiveFrom(std::string& Data, TIPAddr& From, uint16_t& FromPort, uint32_t TimeoutMs) = 0;
};

}  // namespace kovalix
