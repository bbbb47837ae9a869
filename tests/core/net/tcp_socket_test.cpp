#include "core/net/tcp_socket.h"

#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <string>
#include <thread>

namespace kovalix {
namespace {

using namespace std::chrono_literals;

TIPAddr Loopback() { return TIPAddr::FromIPv4(IPv4FromOctets(127, 0, 0, 1)); }

class TcpSocketTest : public ::testing::Test {
protected:
    void SetUp() override {
        if (!Listener->Listen(Loopback(), 0)) GTEST_SKIP() << "no loopback TCP socket";
    }

    // A connected pair: Client to the listener, Server its accepted end.
    void ConnectPair() {
        ASSERT_TRUE(Client->Connect(Loopback(), Listener->LocalPort(), 2000));
        TIPAddr Peer;
        uint16_t PeerPort = 0;
        Server = Listener->Accept(2000, Peer, PeerPort);
        ASSERT_NE(Server, nullptr);
        EXPECT_EQ(Peer, Loopback());
        EXPECT_EQ(PeerPort, Client->LocalPort());
    }

    // The call ended well before its own time-out once another thread aborted the socket.
    template <typename TCall>
    static void ExpectAbortEnds(TTcpSocket& Socket, TCall Call) {
        const auto Started = std::chrono::steady_clock::now();
        std::thread Aborter([&Socket] {
            std::this_thread::sleep_for(100ms);
            Socket.Abort();
        });
        Call();
        Aborter.join();
        // The calls wait two minutes on their own; an abort on a busy machine (15 s was seen under the
        // thread sanitizer) stays far below that.
        EXPECT_LT(std::chrono::steady_clock::now() - Started, 100s);
    }

    std::unique_ptr<TTcpSocket> Listener = TTcpSocket::CreatePlatform();
    std::unique_ptr<TTcpSocket> Client = TTcpSocket::CreatePlatform();
    std::unique_ptr<TTcpSocket> Server;
    std::string Data;
};

TEST_F(TcpSocketTest, ExactlyTheAskedBytesArriveEvenWhenSentInPieces) {
    ConnectPair();
    ASSERT_TRUE(Server);
    ASSERT_EQ(Client->SendAll("12345678", 2000), TTcpSocket::trDone);
    ASSERT_EQ(Server->ReceiveExact(Data, 3, 2000), TTcpSocket::trDone);
    EXPECT_EQ(Data, "123");
    ASSERT_EQ(Server->ReceiveExact(Data, 5, 2000), TTcpSocket::trDone);
    EXPECT_EQ(Data, "45678");
    // A large answer: more than the socket buffers hold, read while it is sent.
    const std::string Large(8 << 20, 'x');
    std::thread Reader([&] { EXPECT_EQ(Client->ReceiveExact(Data, Large.size(), 20000), TTcpSocket::trDone); });
    EXPECT_EQ(Server->SendAll(Large, 20000), TTcpSocket::trDone);
    Reader.join();
    EXPECT_EQ(Data.size(), Large.size());
}

TEST_F(TcpSocketTest, TimeOutsAndAnEarlyEndAreToldApart) {
    TIPAddr Peer;
    uint16_t PeerPort = 0;
    EXPECT_EQ(Listener->Accept(50, Peer, PeerPort), nullptr);
    ConnectPair();
    ASSERT_TRUE(Server);
    ASSERT_EQ(Client->SendAll("ab", 2000), TTcpSocket::trDone);
    EXPECT_EQ(Server->ReceiveExact(Data, 4, 200), TTcpSocket::trTimedOut);
    EXPECT_EQ(Data, "ab");
    Client->Close();
    EXPECT_EQ(Server->ReceiveExact(Data, 4, 2000), TTcpSocket::trClosed);
}

TEST_F(TcpSocketTest, AConnectToAClosedPortFails) {
    const uint16_t Port = Listener->LocalPort();
    Listener->Close();
    EXPECT_FALSE(Client->Connect(Loopback(), Port, 2000));
}

TEST_F(TcpSocketTest, AnAbortFromAnotherThreadEndsEveryKindOfWaitAtOnce) {
    ExpectAbortEnds(*Listener, [this] {
        TIPAddr Peer;
        uint16_t PeerPort = 0;
        EXPECT_EQ(Listener->Accept(120000, Peer, PeerPort), nullptr);
    });
    EXPECT_FALSE(Listener->Listen(Loopback(), 0));  // aborted for good

    std::unique_ptr<TTcpSocket> Other = TTcpSocket::CreatePlatform();
    ASSERT_TRUE(Other->Listen(Loopback(), 0));
    ASSERT_TRUE(Client->Connect(Loopback(), Other->LocalPort(), 2000));
    TIPAddr Peer;
    uint16_t PeerPort = 0;
    Server = Other->Accept(2000, Peer, PeerPort);
    ASSERT_NE(Server, nullptr);
    ExpectAbortEnds(*Server, [this] { EXPECT_NE(Server->ReceiveExact(Data, 8, 120000), TTcpSocket::trDone); });
    // A sender whose peer never reads fills the buffers and then waits: the abort ends that too.
    ExpectAbortEnds(*Client,
                    [this] { EXPECT_NE(Client->SendAll(std::string(64 << 20, 'x'), 120000), TTcpSocket::trDone); });
}

}  // namespace
}  // namespace kovalix
