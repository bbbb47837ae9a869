#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace kovalix {

// A UDP socket over IPv4, for request/reply protocols on the local network. Never connected: a socket
// that sends to a multicast group must still receive the unicast replies of every host, which a
// connected UDP socket would filter away. Addresses are network-order words as in TIPAddr.
// One thread uses a socket at a time; Close from another thread is not supported.
class TDatagramSocket {
public:
    TDatagramSocket() = default;
    ~TDatagramSocket() { Close(); }
    TDatagramSocket(const TDatagramSocket&) = delete;
    TDatagramSocket& operator=(const TDatagramSocket&) = delete;

    // Makes the socket and binds it to LocalAddr and Port (0: any free port). Multicasts leave through
    // the interface of LocalAddr with a time-to-live of 1 hop. False when any step fails (then closed).
    bool Open(uint32_t LocalAddr, uint16_t Port);
    void Close();
    bool IsOpen() const { return FHandle != InvalidHandle; }
    // The bound port in host order; 0 when closed.
    uint16_t LocalPort() const;

    // One datagram to Addr:Port (Port in host order). False when it could not be sent.
    bool SendTo(uint32_t Addr, uint16_t Port, std::string_view Data);
    // Waits up to TimeoutMs (0: only what is already waiting) for one datagram; true with it, its sender
    // and the sender's port (host order). A datagram longer than MaxBytes is cut to MaxBytes.
    bool ReceiveFrom(std::string& Data, uint32_t& FromAddr, uint16_t& FromPort, uint32_t TimeoutMs,
                     std::size_t MaxBytes = 65535);

private:
    static constexpr intptr_t InvalidHandle = -1;
    intptr_t FHandle = InvalidHandle;  // the system's socket (an int or a SOCKET)
};

}  // namespace kovalix
