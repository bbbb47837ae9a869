// Windows twin of the TCP socket: non-blocking Winsock sockets, select for every wait.
//
// Abort closes the socket, which ends a select under way on it. The waits also look at the abort flag
// at least every WaitSliceMs, so a system whose select does not return on a closed socket still ends
// the call soon; after an Abort the owner's calls never touch the closed handle again.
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
#include "core/net/tcp_socket.h"
#include "platform/winsock_windows.h"

namespace kovalix {

namespace {

using TClock = std::chrono::steady_clock;

constexpr uint32_t WaitSliceMs = 100;

class TWindowsTcpSocket : public TTcpSocket {
public:
    TWindowsTcpSocket() = default;
    explicit TWindowsTcpSocket(SOCKET Socket) : FSocket(Socket) {}
    ~TWindowsTcpSocket() override { Close(); }

    bool Listen(const TIPAddr& Local, uint16_t Port) override {
        if (!Create(Local.AddrType)) return false;
        // Not SO_REUSEADDR: on Windows it would let a second program take the port away from the first.
        sockaddr_storage Address;
        const int Length = ToSockAddr(Local, Port, Address);
        if (bind(FSocket, reinterpret_cast<sockaddr*>(&Address), Length) != 0 || listen(FSocket, 16) != 0) {
            Close();
            return false;
        }
        return true;
    }

    std::unique_ptr<TTcpSocket> Accept(uint32_t TimeoutMs, TIPAddr& Peer, uint16_t& PeerPort) override {
        if (WaitFor(false, Deadline(TimeoutMs)) != trDone) return nullptr;
        sockaddr_storage Address{};
        int Length = sizeof Address;
        const SOCKET Accepted = accept(FSocket, reinterpret_cast<sockaddr*>(&Address), &Length);
        if (Accepted == INVALID_SOCKET) return nullptr;
        u_long NonBlocking = 1;
        if (ioctlsocket(Accepted, FIONBIO, &NonBlocking) != 0 || !FromSockAddr(Address, Peer, PeerPort)) {
            closesocket(Accepted);
            return nullptr;
        }
        return std::make_unique<TWindowsTcpSocket>(Accepted);
    }

    bool Connect(const TIPAddr& Addr, uint16_t Port, uint32_t TimeoutMs) override {
        if (!Create(Addr.AddrType)) return false;
        sockaddr_storage Address;
        const int Length = ToSockAddr(Addr, Port, Address);
        if (connect(FSocket, reinterpret_cast<sockaddr*>(&Address), Length) == 0) return true;
        if (WSAGetLastError() != WSAEWOULDBLOCK) return false;
        // A refused connect shows in the exception set, a made one in the write set.
        const TClock::time_point End = Deadline(TimeoutMs);
        while (!Aborted()) {
            fd_set Write, Failed;
            FD_ZERO(&Write);
            FD_ZERO(&Failed);
            FD_SET(FSocket, &Write);
            FD_SET(FSocket, &Failed);
            const uint32_t Left = Remaining(End);
            timeval Timeout = SliceTimeout(Left);
            const int Ready = select(0, nullptr, &Write, &Failed, &Timeout);
            if (Aborted() || Ready == SOCKET_ERROR) return false;
            if (Ready > 0) return FD_ISSET(FSocket, &Write) && !FD_ISSET(FSocket, &Failed);
            if (Left == 0) return false;
        }
        return false;
    }

    TResult SendAll(std::string_view Data, uint32_t TimeoutMs) override {
        const TClock::time_point End = Deadline(TimeoutMs);
        while (!Data.empty()) {
            const TResult Ready = WaitFor(true, End);
            if (Ready != trDone) return Ready;
            const int Chunk = static_cast<int>(std::min<std::size_t>(Data.size(), 1 << 20));
            const int Sent = send(FSocket, Data.data(), Chunk, 0);
            if (Sent == SOCKET_ERROR) {
                const int Error = WSAGetLastError();
                if (Error == WSAEWOULDBLOCK) continue;
                return Error == WSAECONNRESET || Error == WSAECONNABORTED ? trClosed : trFailed;
            }
            Data.remove_prefix(static_cast<std::size_t>(Sent));
        }
        return trDone;
    }

    TResult ReceiveExact(std::string& Data, std::size_t Count, uint32_t TimeoutMs) override {
        const TClock::time_point End = Deadline(TimeoutMs);
        Data.resize(Count);
        std::size_t Got = 0;
        TResult Result = trDone;
        while (Got < Count) {
            Result = WaitFor(false, End);
            if (Result != trDone) break;
            const int Chunk = static_cast<int>(std::min<std::size_t>(Count - Got, 1 << 20));
            const int Read = recv(FSocket, Data.data() + Got, Chunk, 0);
            if (Read == SOCKET_ERROR) {
                const int Error = WSAGetLastError();
                if (Error == WSAEWOULDBLOCK) continue;
                Result = Error == WSAECONNRESET || Error == WSAECONNABORTED ? trClosed : trFailed;
                break;
            }
            if (Read == 0) {
                Result = trClosed;
                break;
            }
            Got += static_cast<std::size_t>(Read);
        }
        Data.resize(Got);
        return Got == Count ? trDone : Result;
    }

    uint16_t LocalPort() const override {
        sockaddr_storage Address{};
        int Length = sizeof Address;
        if (FSocket == INVALID_SOCKET || Aborted() ||
            getsockname(FSocket, reinterpret_cast<sockaddr*>(&Address), &Length) != 0)
            return 0;
        TIPAddr Ignored;
        uint16_t Port = 0;
        return FromSockAddr(Address, Ignored, Port) ? Port : 0;
    }

    void Abort() override {
        const std::lock_guard<std::mutex> Guard(FLock);
        FAborted.store(true, std::memory_order_release);
        if (FSocket != INVALID_SOCKET) {
            closesocket(FSocket);
            FClosed = true;
        }
    }

    bool Aborted() const override { return FAborted.load(std::memory_order_acquire); }

    void Close() override {
        const std::lock_guard<std::mutex> Guard(FLock);
        if (FSocket == INVALID_SOCKET) return;
        if (!FClosed) closesocket(FSocket);
        FSocket = INVALID_SOCKET;
        FClosed = false;
    }

private:
    static TClock::time_point Deadline(uint32_t TimeoutMs) {
        return TClock::now() + std::chrono::milliseconds(TimeoutMs);
    }
    static uint32_t Remaining(TClock::time_point End) {
        const auto Left = std::chrono::duration_cast<std::chrono::milliseconds>(End - TClock::now()).count();
        return Left > 0 ? static_cast<uint32_t>(Left) : 0;
    }
    static timeval SliceTimeout(uint32_t LeftMs) {
        const uint32_t Ms = std::min(LeftMs, WaitSliceMs);
        return timeval{static_cast<long>(Ms / 1000), static_cast<long>(Ms % 1000) * 1000};
    }

    bool Create(TAddrType Type) {
        const std::lock_guard<std::mutex> Guard(FLock);
        if (FSocket != INVALID_SOCKET || Aborted() || !EnsureWinsock()) return false;
        const SOCKET Made = socket(Type == atIPv4 ? AF_INET : AF_INET6, SOCK_STREAM, IPPROTO_TCP);
        if (Made == INVALID_SOCKET) return false;
        u_long NonBlocking = 1;
        if (ioctlsocket(Made, FIONBIO, &NonBlocking) != 0) {
            closesocket(Made);
            return false;
        }
        FSocket = Made;
        return true;
    }

    // Ready to read (or accept) or to write, by End; in slices so an Abort is seen even if select
    // does not return on the closed handle.
    TResult WaitFor(bool ForWrite, TClock::time_point End) {
        for (;;) {
            if (FSocket == INVALID_SOCKET || Aborted()) return trFailed;
            fd_set Set;
            FD_ZERO(&Set);
            FD_SET(FSocket, &Set);
            const uint32_t Left = Remaining(End);
            timeval Timeout = SliceTimeout(Left);
            const int Ready =
                ForWrite ? select(0, nullptr, &Set, nullptr, &Timeout) : select(0, &Set, nullptr, nullptr, &Timeout);
            if (Aborted() || Ready == SOCKET_ERROR) return trFailed;
            if (Ready > 0) return trDone;
            if (Left == 0) return trTimedOut;
        }
    }

    SOCKET FSocket = INVALID_SOCKET;
    bool FClosed = false;  // closed by Abort; the handle value is kept only to say "in use"
    std::atomic<bool> FAborted{false};
    std::mutex FLock;
};

}  // namespace

std::unique_ptr<TTcpSocket> TTcpSocket::CreatePlatform() { return std::make_unique<TWindowsTcpSocket>(); }

}  // namespace kovalix
