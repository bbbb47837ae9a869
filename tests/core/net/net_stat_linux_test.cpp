// The Linux connection table on a network of the test's own: its sockets appear with its process.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <climits>
#include <string>
#include <vector>

#include "core/net/net_stat.h"
#include "tests/core/net/netns.h"

namespace kovalix {
namespace {

class TSocket {
public:
    explicit TSocket(int Handle) : FHandle(Handle) {}
    ~TSocket() {
        if (FHandle >= 0) close(FHandle);
    }
    TSocket(const TSocket&) = delete;
    TSocket& operator=(const TSocket&) = delete;
    int Get() const { return FHandle; }

private:
    int FHandle;
};

// Binds to the address with a port of the system's choice and returns that port (0 on failure).
uint16_t BindAny(int Handle, int Family, const char* Address) {
    sockaddr_storage Storage{};
    socklen_t Length;
    if (Family == AF_INET) {
        auto* In = reinterpret_cast<sockaddr_in*>(&Storage);
        In->sin_family = AF_INET;
        inet_pton(AF_INET, Address, &In->sin_addr);
        Length = sizeof(sockaddr_in);
    } else {
        auto* In6 = reinterpret_cast<sockaddr_in6*>(&Storage);
        In6->sin6_family = AF_INET6;
        inet_pton(AF_INET6, Address, &In6->sin6_addr);
        Length = sizeof(sockaddr_in6);
    }
    if (bind(Handle, reinterpret_cast<sockaddr*>(&Storage), Length) != 0) return 0;
    if (getsockname(Handle, reinterpret_cast<sockaddr*>(&Storage), &Length) != 0) return 0;
    return ntohs(Family == AF_INET ? reinterpret_cast<sockaddr_in*>(&Storage)->sin_port
                                   : reinterpret_cast<sockaddr_in6*>(&Storage)->sin6_port);
}

const TNetStatItem* FindLocal(const TNetStat& Table, const std::string& Local, uint8_t Protocol,
                              TNetStatTcpState State) {
    for (std::size_t I = 0; I < Table.Count(); ++I)
        if (Table[I].LocalEndpointText() == Local && Table[I].Protocol == Protocol && Table[I].State == State)
            return &Table[I];
    return nullptr;
}

std::string OwnExecutable() {
    char Path[PATH_MAX];
    const ssize_t Length = readlink("/proc/self/exe", Path, sizeof Path - 1);
    return Length > 0 ? std::string(Path, static_cast<std::size_t>(Length)) : std::string();
}

TEST(NetStatLinuxTest, TheTestsListeningConnectedAndUdpSocketsAppearWithItsProcess) {
    test::TNetworkPair Network;
    if (const std::string Why = Network.Create(); !Why.empty()) GTEST_SKIP() << Why;
    const std::string Path = OwnExecutable();
    const std::string Name = Path.substr(Path.rfind('/') + 1);
    const uint32_t Pid = static_cast<uint32_t>(getpid());

    const bool Entered = Network.RunIn(true, [&] {
        const TSocket Listener(socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
        const uint16_t ServerPort = BindAny(Listener.Get(), AF_INET, test::TNetworkPair::NearIPv4);
        ASSERT_NE(ServerPort, 0);
        ASSERT_EQ(listen(Listener.Get(), 4), 0);
        const TSocket Client(socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
        const uint16_t ClientPort = BindAny(Client.Get(), AF_INET, test::TNetworkPair::NearIPv4);
        sockaddr_in Server{};
        Server.sin_family = AF_INET;
        Server.sin_port = htons(ServerPort);
        inet_pton(AF_INET, test::TNetworkPair::NearIPv4, &Server.sin_addr);
        ASSERT_EQ(connect(Client.Get(), reinterpret_cast<sockaddr*>(&Server), sizeof Server), 0);
        const TSocket Accepted(accept(Listener.Get(), nullptr, nullptr));
        ASSERT_GE(Accepted.Get(), 0);
        const TSocket Udp(socket(AF_INET6, SOCK_DGRAM | SOCK_CLOEXEC, 0));
        const uint16_t UdpPort = BindAny(Udp.Get(), AF_INET6, test::TNetworkPair::NearIPv6);
        ASSERT_NE(UdpPort, 0);
        // A loopback pair must stay out of the table.
        const TSocket Loopback(socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
        const uint16_t LoopbackPort = BindAny(Loopback.Get(), AF_INET, "127.0.0.1");
        ASSERT_EQ(listen(Loopback.Get(), 1), 0);

        const auto Table = TNetStat::CreatePlatform();
        Table->Update();
        const std::string Near = test::TNetworkPair::NearIPv4;
        const auto Expect = [&](const TNetStatItem* Item, const std::string& What) {
            ASSERT_NE(Item, nullptr) << What << " is not listed";
            EXPECT_EQ(Item->PID, Pid) << What;
            EXPECT_EQ(Item->ModulePath, Path) << What;
            EXPECT_EQ(Item->ModuleName, Name) << What;
        };
        const TNetStatItem* Listening = FindLocal(*Table, Near + ":" + std::to_string(ServerPort), npTcp, tsListen);
        Expect(Listening, "the listener");
        if (Listening) {
            EXPECT_EQ(Listening->RemoteEndpointText(), "0.0.0.0:0");
        }
        const TNetStatItem* Connected = FindLocal(*Table, Near + ":" + std::to_string(ClientPort), npTcp, tsEstab);
        Expect(Connected, "the connected client");
        if (Connected) {
            EXPECT_EQ(Connected->RemoteEndpointText(), Near + ":" + std::to_string(ServerPort));
        }
        Expect(FindLocal(*Table, Near + ":" + std::to_string(ServerPort), npTcp, tsEstab), "the accepted side");
        const TNetStatItem* Datagram = FindLocal(*Table, "[2001:db8::1]:" + std::to_string(UdpPort), npUdp, tsNone);
        Expect(Datagram, "the UDP socket");
        if (Datagram) {
            EXPECT_EQ(Datagram->RemoteEndpointText(), "*:*");
        }
        EXPECT_EQ(FindLocal(*Table, "127.0.0.1:" + std::to_string(LoopbackPort), npTcp, tsListen), nullptr);

        // Nothing else lives in this namespace: a second refresh gives the same items in the same order.
        std::vector<uint32_t> First, Second;
        for (std::size_t I = 0; I < Table->Count(); ++I) First.push_back((*Table)[I].GetHashCode());
        Table->Update();
        for (std::size_t I = 0; I < Table->Count(); ++I) Second.push_back((*Table)[I].GetHashCode());
        EXPECT_EQ(First, Second);

        Table->TcpStateMask = 1u << tsListen;
        Table->Update();
        EXPECT_NE(FindLocal(*Table, Near + ":" + std::to_string(ServerPort), npTcp, tsListen), nullptr);
        EXPECT_EQ(FindLocal(*Table, Near + ":" + std::to_string(ClientPort), npTcp, tsEstab), nullptr);
        EXPECT_NE(FindLocal(*Table, "[2001:db8::1]:" + std::to_string(UdpPort), npUdp, tsNone), nullptr);
    });
    EXPECT_TRUE(Entered) << "could not enter the test's namespace";
}

}  // namespace
}  // namespace kovalix
