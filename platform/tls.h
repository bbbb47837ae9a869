#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <utility>

#include "base/exception.h"
#include "platform/net_failure.h"

namespace kovalix {

// A connection, time-out, TLS or certificate failure, in English. Failure sorts what the socket ran
// into (Kind None for the TLS layer's own failures, which Message says in full).
class ETlsError : public Exception {
public:
    explicit ETlsError(std::string Message, TNetFailure Failure = {})
        : Exception(std::move(Message)), FFailure(std::move(Failure)) {}
    const TNetFailure& Failure() const noexcept { return FFailure; }

private:
    TNetFailure FFailure;
};

// A TCP connection to a server that can switch to TLS: from the first byte (implicit TLS) or after a
// plain exchange (STARTTLS). SChannel on Windows, OpenSSL in the Linux twin. The server's certificate is
// always checked: it must chain to a trusted root and name the host given to Connect. Nothing turns
// that off; tests hand in their own CA as CaFile instead.
//
// One thread uses a stream at a time. Every call that waits is bounded: Connect by ConnectTimeoutMs,
// each Read and Write (and the handshake, per exchange) by IoTimeoutMs; a time-out throws ETlsError.
// Cancelled ends a wait early: a stopping program need not sit out a silent server's time-outs.
class TTlsStream {
public:
    static std::unique_ptr<TTlsStream> Create();
    virtual ~TTlsStream() = default;

    uint32_t ConnectTimeoutMs = 15000;
    uint32_t IoTimeoutMs = 30000;
    // A PEM file of the certificate authorities trusted instead of the system's roots. Empty: the
    // system's roots.
    std::string CaFile;
    // Asked at least every CancelCheckMs while a call waits (may be empty); true ends the call with
    // ETlsError "The connection was cancelled". The caller then closes the stream.
    std::function<bool()> Cancelled;
    static constexpr int CancelCheckMs = 100;

    // Resolves Host (a name, an IPv4 or an IPv6 address) and connects to the first address that answers.
    virtual void Connect(const std::string& Host, uint16_t Port) = 0;
    // The TLS handshake over the connected socket, then the certificate check against Connect's Host.
    // The stream keeps no plain bytes of its own: whatever was read before belongs to the caller.
    virtual void StartTls() = 0;
    virtual bool IsSecure() const = 0;
    // Writes all of Data.
    virtual void Write(std::string_view Data) = 0;
    // Waits for some bytes and returns how many (at least one), or 0 when the server closed the
    // connection.
    virtual std::size_t Read(char* Buffer, std::size_t Size) = 0;
    // Closes the socket; never throws. The destructor closes too.
    virtual void Close() noexcept = 0;
};

}  // namespace kovalix
