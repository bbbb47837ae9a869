// Windows twin of the datagram socket: Winsock and select().
#include <winsock2.h>
// after winsock2.h, whose declarations they use
#include <mswsock.h>
#include <ws2tcpip.h>

#include <mutex>

#include "core/net/datagram.h"

namespace kovalix {

namespace {

// Winsock counts its users; one start for the process is enough and is never undone.
void StartWinsock() {
    // call_once makes concurrent first Opens start Winsock exactly once; MAKEWORD(2, 2) asks for
    // version 2.2.
    static std::once_flag Started;
    std::call_once(Started, [] {
        WSADATA Data;
        WSAStartup(MAKEWORD(2, 2), &Data);
    });
}

// The header keeps the handle as intptr_t; each call casts it back to SOCKET.
SOCKET SocketOf(intptr_t Handle) { return static_cast<SOCKET>(Handle); }

}  // namespace

bool TDatagramSocket::Open(uint32_t LocalAddr, uint16_t Port) {
    Close();
    // Winsock must be started before socket is called.
    StartWinsock();
    const SOCKET Socket = socket(AF_INET, SOCK_DGRAM, IPPROTO_UDP);
    if (Socket == INVALID_SOCKET) return false;
    // Stored before bind so that Close on the failure path closes the socket.
    FHandle = static_cast<intptr_t>(Socket);
    sockaddr_in Local{};
    Local.sin_family = AF_INET;
    Local.sin_addr.s_addr = LocalAddr;
    Local.sin_port = htons(Port);
    IN_ADDR Interface{};
    Interface.s_addr = LocalAddr;
    // Winsock's option is given a DWORD here, where the Linux twin passes one byte.
    const DWORD Ttl = 1;
    if (bind(Socket, reinterpret_cast<const sockaddr*>(&Local), sizeof Local) != 0 ||
        setsockopt(Socket, IPPROTO_IP, IP_MULTICAST_IF, reinterpret_cast<const char*>(&Interface), sizeof Interface) !=
            0 ||
        setsockopt(Socket, IPPROTO_IP, IP_MULTICAST_TTL, reinterpret_cast<const char*>(&Ttl), sizeof Ttl) != 0) {
        Close();
        return false;
    }
    // An ICMP "port unreachable" for an earlier datagram would otherwise fail the next recvfrom.
    BOOL ReportReset = FALSE;
    DWORD Returned = 0;
    // The result is ignored: Open succeeds whether or not the reporting could be turned off.
    WSAIoctl(Socket, SIO_UDP_CONNRESET, &ReportReset, sizeof ReportReset, nullptr, 0, &Returned, nullptr, nullptr);
    return true;
}

void TDatagramSocket::Close() {
    if (FHandle == InvalidHandle) return;
    closesocket(SocketOf(FHandle));
    FHandle = InvalidHandle;
}

uint16_t TDatagramSocket::LocalPort() const {
    if (FHandle == InvalidHandle) return 0;
    sockaddr_in Local{};
    int Size = sizeof Local;
    if (getsockname(SocketOf(FHandle), reinterpret_cast<sockaddr*>(&Local), &Size) != 0) return 0;
    return ntohs(Local.sin_port);
}

bool TDatagramSocket::SendTo(uint32_t Addr, uint16_t Port, std::string_view Data) {
    if (FHandle == InvalidHandle) return false;
    sockaddr_in To{};
    To.sin_family = AF_INET;
    To.sin_addr.s_addr = Addr;
    To.sin_port = htons(Port);
    // The length is cast to int for Winsock; an incomplete send counts as failure.
    const int Sent = sendto(SocketOf(FHandle), Data.data(), static_cast<int>(Data.size()), 0,
                            reinterpret_cast<const sockaddr*>(&To), sizeof To);
    return Sent == static_cast<int>(Data.size());
}

bool TDatagramSocket::ReceiveFrom(std::string& Data, uint32_t& FromAddr, uint16_t& FromPort, uint32_t TimeoutMs,
                                  std::size_t MaxBytes) {
    if (FHandle == InvalidHandle) return false;
    fd_set Readable;
    FD_ZERO(&Readable);
    FD_SET(SocketOf(FHandle), &Readable);
    // Example: TimeoutMs 2500 gives 2 s and 500000 microseconds; 0 gives a zero wait, so select
    // only checks what is already waiting.
    timeval Wait{static_cast<long>(TimeoutMs / 1000), static_cast<long>(TimeoutMs % 1000) * 1000};
    // Winsock ignores select's first argument; 0 (timeout) or SOCKET_ERROR means no datagram.
    if (select(0, &Readable, nullptr, nullptr, &Wait) <= 0) return false;
    Data.resize(MaxBytes);
    sockaddr_in From{};
    int Size = sizeof From;
    const int Read = recvfrom(SocketOf(FHandle), Data.data(), static_cast<int>(Data.size()), 0,
                              reinterpret_cast<sockaddr*>(&From), &Size);
    // A datagram longer than the buffer arrives cut, with WSAEMSGSIZE: keep what came.
    if (Read < 0 && WSAGetLastError() != WSAEMSGSIZE) {
        Data.clear();
        return false;
    }
    // Read is negative here only for WSAEMSGSIZE, when the buffer holds the first MaxBytes bytes.
    Data.resize(Read < 0 ? MaxBytes : static_cast<std::size_t>(Read));
    FromAddr = From.sin_addr.s_addr;
    FromPort = ntohs(From.sin_port);
    return true;
}

}  // namespace kovalix
