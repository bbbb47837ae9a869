// Linux twin of the datagram socket: BSD sockets and poll().
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>

#include "core/net/datagram.h"

namespace kovalix {

bool TDatagramSocket::Open(uint32_t LocalAddr, uint16_t Port) {
    // Closes any earlier socket first, so reopening does not leak its descriptor.
    Close();
    // SOCK_CLOEXEC keeps the descriptor out of programs started through exec.
    const int Fd = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, IPPROTO_UDP);
    if (Fd < 0) return false;
    // Stored before bind so that Close on the failure path releases the descriptor.
    FHandle = Fd;
    sockaddr_in Local{};
    Local.sin_family = AF_INET;
    Local.sin_addr.s_addr = LocalAddr;
    Local.sin_port = htons(Port);
    in_addr Interface{};
    Interface.s_addr = LocalAddr;
    // IP_MULTICAST_TTL is passed one byte here.
    const unsigned char Ttl = 1;
    if (bind(Fd, reinterpret_cast<const sockaddr*>(&Local), sizeof Local) != 0 ||
        setsockopt(Fd, IPPROTO_IP, IP_MULTICAST_IF, &Interface, sizeof Interface) != 0 ||
        setsockopt(Fd, IPPROTO_IP, IP_MULTICAST_TTL, &Ttl, sizeof Ttl) != 0) {
        Close();
        return false;
    }
    return true;
}

void TDatagramSocket::Close() {
    if (FHandle == InvalidHandle) return;
    close(static_cast<int>(FHandle));
    FHandle = InvalidHandle;
}

uint16_t TDatagramSocket::LocalPort() const {
    if (FHandle == InvalidHandle) return 0;
    sockaddr_in Local{};
    socklen_t Size = sizeof Local;
    if (getsockname(static_cast<int>(FHandle), reinterpret_cast<sockaddr*>(&Local), &Size) != 0) return 0;
    return ntohs(Local.sin_port);
}

bool TDatagramSocket::SendTo(uint32_t Addr, uint16_t Port, std::string_view Data) {
    if (FHandle == InvalidHandle) return false;
    sockaddr_in To{};
    To.sin_family = AF_INET;
    To.sin_addr.s_addr = Addr;
    To.sin_port = htons(Port);
    // MSG_NOSIGNAL keeps a send error from raising SIGPIPE; a partial send counts as failure
    // below.
    const ssize_t Sent = sendto(static_cast<int>(FHandle), Data.data(), Data.size(), MSG_NOSIGNAL,
                                reinterpret_cast<const sockaddr*>(&To), sizeof To);
    return Sent == static_cast<ssize_t>(Data.size());
}

bool TDatagramSocket::ReceiveFrom(std::string& Data, uint32_t& FromAddr, uint16_t& FromPort, uint32_t TimeoutMs,
                                  std::size_t MaxBytes) {
    if (FHandle == InvalidHandle) return false;
    pollfd Waiting{static_cast<int>(FHandle), POLLIN, 0};
    int Ready;
    // A poll cut short by a signal is retried with the full timeout; TimeoutMs 0 makes poll return
    // at once.
    do Ready = poll(&Waiting, 1, static_cast<int>(TimeoutMs));
    while (Ready < 0 && errno == EINTR);
    // Zero means timed out, negative an error: either way no datagram.
    if (Ready <= 0) return false;
    Data.resize(MaxBytes);
    sockaddr_in From{};
    socklen_t Size = sizeof From;
    // MSG_DONTWAIT makes the read fail rather than block if nothing is there after all. A datagram
    // longer than the buffer fills it, the rest is dropped, and Read is MaxBytes.
    const ssize_t Read = recvfrom(static_cast<int>(FHandle), Data.data(), Data.size(), MSG_DONTWAIT,
                                  reinterpret_cast<sockaddr*>(&From), &Size);
    // Only an IPv4 sender is reported.
    if (Read < 0 || From.sin_family != AF_INET) {
        Data.clear();
        return false;
    }
    // Shrinks the MaxBytes buffer to what arrived.
    Data.resize(static_cast<std::size_t>(Read));
    FromAddr = From.sin_addr.s_addr;
    FromPort = ntohs(From.sin_port);
    return true;
}

}  // namespace kovalix
