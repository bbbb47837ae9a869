// Linux twin of the TCP socket: non-blocking BSD sockets, poll for every wait.
//
// Abort shuts the socket down: a poll under way on it then returns at once (a listening socket too),
// and the descriptor stays open until the owner closes it, so its number cannot be reused meanwhile.
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <memory>
#include <mutex>

#include "core/net/sock_addr.h"
#include "core/net/tcp_socket.h"

namespace kovalix {

namespace {

using TClock = std::chrono::steady_clock;

class TLinuxTcpSocket : public TTcpSocket {
public:
    TLinuxTcpSocket() = default;
    explicit TLinuxTcpSocket(int Fd) : FFd(Fd) {}
    ~TLinuxTcpSocket() override { Close(); }

    bool Listen(const TIPAddr& Local, uint16_t Port) override {
        if (!Create(Local.AddrType)) return false;
        const int On = 1;
        setsockopt(FFd, SOL_SOCKET, SO_REUSEADDR, &On, sizeof On);
        sockaddr_storage Address;
        const socklen_t Length = ToSockAddr(Local, Port, Address);
        if (bind(FFd, reinterpret_cast<sockaddr*>(&Address), Length) != 0 || listen(FFd, 16) != 0) {
            Close();
            return false;
        }
        return true;
    }

    std::unique_ptr<TTcpSocket> Accept(uint32_t TimeoutMs, TIPAddr& Peer, uint16_t& PeerPort) override {
        if (WaitFor(POLLIN, TimeoutMs) != trDone) return nullptr;
        sockaddr_storage Address{};
        socklen_t Length = sizeof Address;
        const int Fd = accept4(FFd, reinterpret_cast<sockaddr*>(&Address), &Length, SOCK_NONBLOCK | SOCK_CLOEXEC);
        if (Fd < 0) return nullptr;
        if (!FromSockAddr(Address, Peer, PeerPort)) {
            close(Fd);
            return nullptr;
        }
        return std::make_unique<TLinuxTcpSocket>(Fd);
    }

    bool Connect(const TIPAddr& Addr, uint16_t Port, uint32_t TimeoutMs) override {
        if (!Create(Addr.AddrType)) return false;
        sockaddr_storage Address;
        const socklen_t Length = ToSockAddr(Addr, Port, Address);
        if (connect(FFd, reinterpret_cast<sockaddr*>(&Address), Length) == 0) return true;
        if (errno != EINPROGRESS || WaitFor(POLLOUT, TimeoutMs) != trDone) return false;
        int Error = 0;
        socklen_t ErrorLength = sizeof Error;
        return getsockopt(FFd, SOL_SOCKET, SO_ERROR, &Error, &ErrorLength) == 0 && Error == 0;
    }

    TResult SendAll(std::string_view Data, uint32_t TimeoutMs) override {
        const TClock::time_point Deadline = TClock::now() + std::chrono::milliseconds(TimeoutMs);
        while (!Data.empty()) {
            const TResult Ready = WaitFor(POLLOUT, Remaining(Deadline));
            if (Ready != trDone) return Ready;
            const ssize_t Sent = send(FFd, Data.data(), Data.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
            if (Sent < 0) {
                if (errno == EAGAIN || errno == EINTR) continue;
                return errno == EPIPE || errno == ECONNRESET ? trClosed : trFailed;
            }
            Data.remove_prefix(static_cast<std::size_t>(Sent));
        }
        return trDone;
    }

    TResult ReceiveExact(std::string& Data, std::size_t Count, uint32_t TimeoutMs) override {
        const TClock::time_point Deadline = TClock::now() + std::chrono::milliseconds(TimeoutMs);
        Data.resize(Count);
        std::size_t Got = 0;
        TResult Result = trDone;
        while (Got < Count) {
            Result = WaitFor(POLLIN, Remaining(Deadline));
            if (Result != trDone) break;
            const ssize_t Read = recv(FFd, Data.data() + Got, Count - Got, MSG_DONTWAIT);
            if (Read < 0) {
                if (errno == EAGAIN || errno == EINTR) continue;
                Result = errno == ECONNRESET ? trClosed : trFailed;
                break;
            }
            if (Read == 0) {
                Result = Aborted() ? trFailed : trClosed;
                break;
            }
            Got += static_cast<std::size_t>(Read);
        }
        Data.resize(Got);
        return Got == Count ? trDone : Result;
    }

    uint16_t LocalPort() const override {
        sockaddr_storage Address{};
        socklen_t Length = sizeof Address;
        if (FFd < 0 || getsockname(FFd, reinterpret_cast<sockaddr*>(&Address), &Length) != 0) return 0;
        TIPAddr Ignored;
        uint16_t Port = 0;
        return FromSockAddr(Address, Ignored, Port) ? Port : 0;
    }

    void Abort() override {
        const std::lock_guard<std::mutex> Guard(FLock);
        FAborted.store(true, std::memory_order_release);
        if (FFd >= 0) shutdown(FFd, SHUT_RDWR);
    }

    bool Aborted() const override { return FAborted.load(std::memory_order_acquire); }

    void Close() override {
        const std::lock_guard<std::mutex> Guard(FLock);
        if (FFd < 0) return;
        close(FFd);
        FFd = -1;
    }

private:
    static int Remaining(TClock::time_point Deadline) {
        const auto Left = std::chrono::duration_cast<std::chrono::milliseconds>(Deadline - TClock::now()).count();
        return Left > 0 ? static_cast<int>(Left) : 0;
    }

    // Under the lock, so an Abort either comes before (and the call fails) or finds the socket to shut.
    bool Create(TAddrType Type) {
        const std::lock_guard<std::mutex> Guard(FLock);
        if (FFd >= 0 || Aborted()) return false;
        FFd = socket(Type == atIPv4 ? AF_INET : AF_INET6, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, IPPROTO_TCP);
        return FFd >= 0;
    }

    TResult WaitFor(short Events, int TimeoutMs) {
        if (FFd < 0 || Aborted()) return trFailed;
        pollfd Poll{FFd, Events, 0};
        int Ready;
        do Ready = poll(&Poll, 1, TimeoutMs);
        while (Ready < 0 && errno == EINTR);
        if (Aborted() || Ready < 0) return trFailed;
        if (Ready == 0) return trTimedOut;
        // A hang-up or error still lets the call itself say what happened (data may be waiting).
        return trDone;
    }

    int FFd = -1;
    std::atomic<bool> FAborted{false};
    std::mutex FLock;
};

}  // namespace

std::unique_ptr<TTcpSocket> TTcpSocket::CreatePlatform() { return std::make_unique<TLinuxTcpSocket>(); }

}  // namespace kovalix
