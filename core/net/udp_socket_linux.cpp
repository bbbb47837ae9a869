// Linux twin of the UDP socket: BSD sockets, poll for the time-out. Abort shuts the socket down, which
// wakes a poll under way even on an unbound or unconnected socket (the call itself says ENOTCONN).
#include <arpa/inet.h>
#include <netdb.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <memory>
#include <mutex>

#include "core/net/sock_addr.h"
#include "core/net/udp_socket.h"

namespace kovalix {

namespace {

class TLinuxUdpSocket : public TUdpSocket {
public:
    ~TLinuxUdpSocket() override { Close(); }

    bool Open(const TIPAddr& Local, uint16_t Port) override {
        {
            const std::lock_guard<std::mutex> Guard(FLock);
            if (FFd >= 0 || FAborted.load()) return false;
            FFd = socket(Local.AddrType == atIPv4 ? AF_INET : AF_INET6, SOCK_DGRAM | SOCK_CLOEXEC, IPPROTO_UDP);
            if (FFd < 0) return false;
        }
        sockaddr_storage Address;
        const socklen_t Length = ToSockAddr(Local, Port, Address);
        if (bind(FFd, reinterpret_cast<sockaddr*>(&Address), Length) != 0) {
            Close();
            return false;
        }
        FLocal = Local;
        return true;
    }

    void Close() override {
        const std::lock_guard<std::mutex> Guard(FLock);
        if (FFd < 0) return;
        close(FFd);
        FFd = -1;
    }

    bool SetBroadcast() override {
        const int On = 1;
        return FFd >= 0 && setsockopt(FFd, SOL_SOCKET, SO_BROADCAST, &On, sizeof On) == 0;
    }

    void Abort() override {
        const std::lock_guard<std::mutex> Guard(FLock);
        FAborted.store(true);
        if (FFd >= 0) shutdown(FFd, SHUT_RDWR);
    }

    bool SetMulticastInterface() override {
        if (FFd < 0 || FLocal.AddrType != atIPv4) return false;
        in_addr Interface{};
        Interface.s_addr = FLocal.IPv4;
        const unsigned char Ttl = 1;
        return setsockopt(FFd, IPPROTO_IP, IP_MULTICAST_IF, &Interface, sizeof Interface) == 0 &&
               setsockopt(FFd, IPPROTO_IP, IP_MULTICAST_TTL, &Ttl, sizeof Ttl) == 0;
    }

    uint16_t LocalPort() const override {
        sockaddr_storage Address{};
        socklen_t Length = sizeof Address;
        if (FFd < 0 || getsockname(FFd, reinterpret_cast<sockaddr*>(&Address), &Length) != 0) return 0;
        TIPAddr Ignored;
        uint16_t Port = 0;
        return FromSockAddr(Address, Ignored, Port) ? Port : 0;
    }

    bool SendTo(const TIPAddr& Addr, uint16_t Port, std::string_view Data) override {
        if (FFd < 0) return false;
        sockaddr_storage Address;
        const socklen_t Length = ToSockAddr(Addr, Port, Address);
        return sendto(FFd, Data.data(), Data.size(), 0, reinterpret_cast<sockaddr*>(&Address), Length) ==
               static_cast<ssize_t>(Data.size());
    }

protected:
    TWaitResult Receive(std::string& Data, TIPAddr& From, uint16_t& FromPort, uint32_t TimeoutMs,
                        std::size_t MaxBytes) override {
        if (FFd < 0 || FAborted.load()) return wrFailed;
        pollfd Poll{FFd, POLLIN, 0};
        int Ready;
        do Ready = poll(&Poll, 1, static_cast<int>(TimeoutMs));
        while (Ready < 0 && errno == EINTR);
        if (Ready < 0 || FAborted.load()) return wrFailed;
        if (Ready == 0) return wrTimedOut;
        Data.resize(MaxBytes);
        sockaddr_storage Address{};
        socklen_t Length = sizeof Address;
        // Never blocks: the kernel may drop a readable datagram (bad checksum) before we read it. A longer
        // datagram is cut to the buffer and its tail discarded.
        const ssize_t Got =
            recvfrom(FFd, Data.data(), Data.size(), MSG_DONTWAIT, reinterpret_cast<sockaddr*>(&Address), &Length);
        if (Got < 0) {
            Data.clear();
            // An ICMP error of an earlier datagram is no reason to stop listening.
            return errno == ECONNREFUSED || errno == EAGAIN || errno == EINTR ? wrTimedOut : wrFailed;
        }
        Data.resize(static_cast<std::size_t>(Got));
        return FromSockAddr(Address, From, FromPort) ? wrReceived : wrFailed;
    }

private:
    int FFd = -1;
    TIPAddr FLocal;
    std::atomic<bool> FAborted{false};
    std::mutex FLock;
};

}  // namespace

std::unique_ptr<TUdpSocket> TUdpSocket::CreatePlatform() { return std::make_unique<TLinuxUdpSocket>(); }

bool TUdpSocket::LookUpHost(const std::string& Host, TIPAddrList& Found) {
    addrinfo Hints{};
    Hints.ai_socktype = SOCK_DGRAM;
    addrinfo* List = nullptr;
    if (getaddrinfo(Host.c_str(), nullptr, &Hints, &List) != 0) return false;
    const std::unique_ptr<addrinfo, decltype(&freeaddrinfo)> Owned(List, &freeaddrinfo);
    AppendAddresses(List, Found);
    return true;
}

}  // namespace kovalix
