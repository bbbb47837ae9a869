#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "base/object.h"
#include "core/net/net_util.h"

namespace kovalix {

// One UDP socket, IPv4 or IPv6, for request-reply clients (SNMP, SSDP search) and the small peers of their
// tests. Unconnected on purpose: a search sent to a multicast group must still receive the unicast replies
// of every host, and the caller sees every datagram with its sender and decides itself which ones to
// believe. Failures are results, never exceptions. One owner thread makes the calls; Abort alone may
// come from any other thread.
class TUdpSocket : public TObject {
public:
    enum TWaitResult { wrReceived, wrTimedOut, wrFailed };

    // The platform's implementation; the caller owns it.
    static std::unique_ptr<TUdpSocket> CreatePlatform();
    // A host name or address text to one address (IPv4 preferred). Literal addresses never ask a resolver.
    static bool ResolveHost(const std::string& Host, TIPAddr& Addr);
    // ResolveHost's choice among a resolver's answers, in the resolver's order: the first IPv4 address,
    // else the first IPv6 one. False, with Addr as it was, when there is neither.
    static bool PickAddress(const TIPAddrList& Found, TIPAddr& Addr);

    // Opens a socket of the family and binds it to Local:Port (unspecified address: every one; port 0:
    // any free port). False when a socket is already open or any step fails (the socket is then closed).
    virtual bool Open(const TIPAddr& Local, uint16_t Port) = 0;
    virtual void Close() = 0;
    // IPv4 only: multicasts leave through the interface of the bound address with a time-to-live of 1
    // hop, so a search stays on that link. False when closed, IPv6 or refused.
    virtual bool SetMulticastInterface() = 0;
    // IPv4: datagrams may go to broadcast addresses. False when closed or refused.
    virtual bool SetBroadcast() = 0;
    // Any thread: a receive under way returns wrFailed at once and every later call fails. Windows
    // closes the socket; Linux shuts it down and closes it only in Close or the destructor, after the
    // owner thread has left it.
    virtual void Abort() = 0;
    // The bound port; 0 when closed.
    virtual uint16_t LocalPort() const = 0;
    virtual bool SendTo(const TIPAddr& Addr, uint16_t Port, std::string_view Data) = 0;
    // Waits at most TimeoutMs (0: only what is already queued) for one datagram. At most MaxBytes of it
    // are kept; the rest is dropped, never read as the next datagram. An ICMP error left by an earlier
    // send ends the wait as wrTimedOut.
    TWaitResult ReceiveFrom(std::string& Data, TIPAddr& From, uint16_t& FromPort, uint32_t TimeoutMs,
                            std::size_t MaxBytes = 65535) {
        return Receive(Data, From, FromPort, TimeoutMs, MaxBytes);
    }

protected:
    // The twins' receive; the default bound stays on ReceiveFrom, as defaults on virtuals are a trap.
    virtual TWaitResult Receive(std::string& Data, TIPAddr& From, uint16_t& FromPort, uint32_t TimeoutMs,
                                std::size_t MaxBytes) = 0;

private:
    // The twins' resolver: every IPv4 and IPv6 address of Host (not empty) appended to Found, in the
    // resolver's order. False when the look-up fails.
    static bool LookUpHost(const std::string& Host, TIPAddrList& Found);
};

}  // namespace kovalix
