// Windows twin of the UDP socket: Winsock, select for the time-out.
//
// Trap: on an unconnected UDP socket Windows reports an ICMP "port unreachable" of an earlier datagram
// as WSAECONNRESET from the next recvfrom; that is switched off where the system allows it and
// otherwise read as "keep waiting".
//
// Abort closes the socket, which ends a select under way on it; the receive also looks at the abort
// flag at least every WaitSliceMs, in case select does not return on the closed handle.
#ifndef NOMINMAX
#define NOMINMAX
#endif
// winsock2.h must come before windows.h.
// clang-format off
#include <winsock2.h>
#include <ws2tcpip.h>
#include <windows.h>
// clang-format on

#include <algorithm>
#include <atomic>
#include <chrono>
#include <memory>
#include <mutex>

#include "core/net/sock_addr.h"
#include "core/net/udp_socket.h"
#include "platform/winsock_windows.h"

#ifndef SIO_UDP_CONNRESET
#define SIO_UDP_CONNRESET _WSAIOW(IOC_VENDOR, 12)
#endif

namespace kovalix {

namespace {

constexpr uint32_t WaitSliceMs = 100;

class TWindowsUdpSocket : public TUdpSocket {
public:
    ~TWindowsUdpSocket() override { Close(); }

    bool Open(const TIPAddr& Local, uint16_t Port) override {
        {
            const std::lock_guard<std::mutex> Guard(FLock);
            if (FSocket != INVALID_SOCKET || FAborted.load() || !EnsureWinsock()) return false;
            FSocket = socket(Local.AddrType == atIPv4 ? AF_INET : AF_INET6, SOCK_DGRAM, IPPROTO_UDP);
            if (FSocket == INVALID_SOCKET) return false;
        }
        BOOL Off = FALSE;
        DWORD Returned = 0;
        WSAIoctl(FSocket, SIO_UDP_CONNRESET, &Off, sizeof Off, nullptr, 0, &Returned, nullptr, nullptr);
        sockaddr_storage Address;
        const int Length = ToSockAddr(Local, Port, Address);
        if (bind(FSocket, reinterpret_cast<sockaddr*>(&Address), Length) != 0) {
            Close();
            return false;
        }
        FLocal = Local;
        return true;
    }

    void Close() override {
        const std::lock_guard<std::mutex> Guard(FLock);
        if (FSocket == INVALID_SOCKET) return;
        if (!FClosed) closesocket(FSocket);
        FSocket = INVALID_SOCKET;
        FClosed = false;
    }

    bool SetBroadcast() override {
        const BOOL On = TRUE;
        return FSocket != INVALID_SOCKET && !FAborted.load() &&
               setsockopt(FSocket, SOL_SOCKET, SO_BROADCAST, reinterpret_cast<const char*>(&On), sizeof On) == 0;
    }

    void Abort() override {
        const std::lock_guard<std::mutex> Guard(FLock);
        FAborted.store(true);
        if (FSocket != INVALID_SOCKET && !FClosed) {
            closesocket(FSocket);
            FClosed = true;
        }
    }

    bool SetMulticastInterface() override {
        if (FSocket == INVALID_SOCKET || FLocal.AddrType != atIPv4) return false;
        IN_ADDR Interface{};
        Interface.s_addr = FLocal.IPv4;
        const DWORD Ttl = 1;  // Winsock takes a DWORD here, where Linux takes a byte
        return setsockopt(FSocket, IPPROTO_IP, IP_MULTICAST_IF, reinterpret_cast<const char*>(&Interface),
                          sizeof Interface) == 0 &&
               setsockopt(FSocket, IPPROTO_IP, IP_MULTICAST_TTL, reinterpret_cast<const char*>(&Ttl), sizeof Ttl) == 0;
    }

    uint16_t LocalPort() const override {
        sockaddr_storage Address{};
        int Length = sizeof Address;
        if (FSocket == INVALID_SOCKET || getsockname(FSocket, reinterpret_cast<sockaddr*>(&Address), &Length) != 0)
            return 0;
        TIPAddr Ignored;
        uint16_t Port = 0;
        return FromSockAddr(Address, Ignored, Port) ? Port : 0;
    }

    bool SendTo(const TIPAddr& Addr, uint16_t Port, std::string_view Data) override {
        if (FSocket == INVALID_SOCKET) return false;
        sockaddr_storage Address;
        const int Length = ToSockAddr(Addr, Port, Address);
        return sendto(FSocket, Data.data(), static_cast<int>(Data.size()), 0, reinterpret_cast<sockaddr*>(&Address),
                      Length) == static_cast<int>(Data.size());
    }

protected:
    TWaitResult Receive(std::string& Data, TIPAddr& From, uint16_t& FromPort, uint32_t TimeoutMs,
                        std::size_t MaxBytes) override {
        const auto End = std::chrono::steady_clock::now() + std::chrono::milliseconds(TimeoutMs);
        for (;;) {
            if (FSocket == INVALID_SOCKET || FAborted.load()) return wrFailed;
            fd_set Read;
            FD_ZERO(&Read);
            FD_SET(FSocket, &Read);
            const auto Left =
                std::chrono::duration_cast<std::chrono::milliseconds>(End - std::chrono::steady_clock::now()).count();
            const uint32_t Ms = static_cast<uint32_t>(std::clamp<long long>(Left, 0, WaitSliceMs));
            timeval Timeout{static_cast<long>(Ms / 1000), static_cast<long>(Ms % 1000) * 1000};
            const int Ready = select(0, &Read, nullptr, nullptr, &Timeout);
            if (Ready == SOCKET_ERROR || FAborted.load()) return wrFailed;
            if (Ready > 0) break;
            if (Left <= 0) return wrTimedOut;
        }
        Data.resize(MaxBytes);
        sockaddr_storage Address{};
        int Length = sizeof Address;
        const int Got = recvfrom(FSocket, Data.data(), static_cast<int>(Data.size()), 0,
                                 reinterpret_cast<sockaddr*>(&Address), &Length);
        if (Got == SOCKET_ERROR) {
            const int Error = WSAGetLastError();
            // A datagram longer than the buffer arrives cut, with WSAEMSGSIZE and its sender: keep what came.
            if (Error == WSAEMSGSIZE) return FromSockAddr(Address, From, FromPort) ? wrReceived : wrFailed;
            Data.clear();
            return Error == WSAECONNRESET || Error == WSAEWOULDBLOCK ? wrTimedOut : wrFailed;
        }
        Data.resize(static_cast<std::size_t>(Got));
        return FromSockAddr(Address, From, FromPort) ? wrReceived : wrFailed;
    }

private:
    SOCKET FSocket = INVALID_SOCKET;
    TIPAddr FLocal;
    bool FClosed = false;  // closed by Abort; the handle value is kept only to say "in use"
    std::atomic<bool> FAborted{false};
    std::mutex FLock;
};

}  // namespace

std::unique_ptr<TUdpSocket> TUdpSocket::CreatePlatform() { return std::make_unique<TWindowsUdpSocket>(); }

bool TUdpSocket::LookUpHost(const std::string& Host, TIPAddrList& Found) {
    if (!EnsureWinsock()) return false;
    addrinfo Hints{};
    Hints.ai_socktype = SOCK_DGRAM;
    addrinfo* List = nullptr;
    if (getaddrinfo(Host.c_str(), nullptr, &Hints, &List) != 0) return false;
    const std::unique_ptr<addrinfo, decltype(&freeaddrinfo)> Owned(List, &freeaddrinfo);
    AppendAddresses(List, Found);
    return true;
}

}  // namespace kovalix
