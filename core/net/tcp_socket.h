#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "base/object.h"
#include "core/net/net_util.h"

namespace kovalix {

// One TCP socket, IPv4 or IPv6: a listener that accepts, or a connection that sends and receives whole
// buffers. Every wait has a time-out; failures are results, never exceptions. One owner thread makes
// the calls; Abort alone may come from any other thread, so a thread blocked in any call can be told
// to end at once (switch-off, exit) without waiting out its time-out.
class TTcpSocket : public TObject {
public:
    enum TResult { trDone, trTimedOut, trClosed, trFailed };

    // The platform's implementation; the caller owns it.
    static std::unique_ptr<TTcpSocket> CreatePlatform();

    // Binds Local:Port (port 0: any free one; the address may be taken again at once after an earlier
    // copy ended) and listens. False when the socket is in use, aborted, or any step fails.
    virtual bool Listen(const TIPAddr& Local, uint16_t Port) = 0;
    // Waits at most TimeoutMs for a waiting connection; null on time-out, failure or abort. The new
    // socket is independent of this one (its own Abort).
    virtual std::unique_ptr<TTcpSocket> Accept(uint32_t TimeoutMs, TIPAddr& Peer, uint16_t& PeerPort) = 0;
    // Connects within TimeoutMs. False when refused, timed out, aborted or already in use.
    virtual bool Connect(const TIPAddr& Addr, uint16_t Port, uint32_t TimeoutMs) = 0;
    // All of Data within TimeoutMs in total.
    virtual TResult SendAll(std::string_view Data, uint32_t TimeoutMs) = 0;
    // Exactly Count bytes within TimeoutMs in total, into Data (resized to what arrived). trClosed when
    // the peer ended the stream first.
    virtual TResult ReceiveExact(std::string& Data, std::size_t Count, uint32_t TimeoutMs) = 0;
    // The bound port; 0 when there is none.
    virtual uint16_t LocalPort() const = 0;
    // Any thread: every call under way returns at once and every later one fails. Windows closes the
    // socket; Linux shuts it down and closes it only in Close or the destructor, after the owner
    // thread has left it, so a descriptor number is never reused under a blocked call.
    virtual void Abort() = 0;
    virtual bool Aborted() const = 0;
    // Owner thread.
    virtual void Close() = 0;
};

}  // namespace kovalix
