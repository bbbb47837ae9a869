#include "core/net/udp_socket.h"

#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace kovalix {
namespace {

TIPAddr Addr(const char* Text) {
    TIPAddr Value;
    EXPECT_TRUE(TIPAddr::TryParse(Text, Value)) << Text;
    return Value;
}

class UdpSocketTest : public ::testing::Test {
protected:
    void SetUp() override {
        if (!Searcher->Open(Loopback, 0) || !Peer->Open(Loopback, 0)) GTEST_SKIP() << "no loopback UDP socket";
    }

    const TIPAddr Loopback = Addr("127.0.0.1");
    std::unique_ptr<TUdpSocket> Searcher = TUdpSocket::CreatePlatform();
    std::unique_ptr<TUdpSocket> Peer = TUdpSocket::CreatePlatform();
    std::string Data;
    TIPAddr From;
    uint16_t FromPort = 0;
};

TEST_F(UdpSocketTest, ReceivesFromAnySenderWithItsAddressOneDatagramAtATimeCutToTheBound) {
    ASSERT_NE(Searcher->LocalPort(), 0);
    EXPECT_EQ(Searcher->ReceiveFrom(Data, From, FromPort, 0), TUdpSocket::wrTimedOut);  // nothing queued: no wait

    // The searcher sent nowhere near the peer, yet the peer's unicast answers still arrive: unconnected.
    ASSERT_TRUE(Searcher->SendTo(Loopback, Peer->LocalPort(), "M-SEARCH"));
    ASSERT_EQ(Peer->ReceiveFrom(Data, From, FromPort, 2000), TUdpSocket::wrReceived);
    EXPECT_EQ(Data, "M-SEARCH");
    EXPECT_TRUE(TIPAddr::Equal(From, Loopback));
    EXPECT_EQ(FromPort, Searcher->LocalPort());
    ASSERT_TRUE(Peer->SendTo(From, FromPort, "first"));
    ASSERT_TRUE(Peer->SendTo(From, FromPort, std::string(100, 'x')));
    ASSERT_TRUE(Peer->SendTo(From, FromPort, "last"));
    ASSERT_EQ(Searcher->ReceiveFrom(Data, From, FromPort, 2000), TUdpSocket::wrReceived);
    EXPECT_EQ(Data, "first");  // one datagram at a time
    EXPECT_EQ(FromPort, Peer->LocalPort());
    // Cut to the bound with its sender kept; the cut tail is gone, not read as the next datagram.
    From = TIPAddr();
    FromPort = 0;
    ASSERT_EQ(Searcher->ReceiveFrom(Data, From, FromPort, 2000, 10), TUdpSocket::wrReceived);
    EXPECT_EQ(Data, std::string(10, 'x'));
    EXPECT_TRUE(TIPAddr::Equal(From, Loopback));
    EXPECT_EQ(FromPort, Peer->LocalPort());
    ASSERT_EQ(Searcher->ReceiveFrom(Data, From, FromPort, 2000, 10), TUdpSocket::wrReceived);
    EXPECT_EQ(Data, "last");
    EXPECT_EQ(Searcher->ReceiveFrom(Data, From, FromPort, 0), TUdpSocket::wrTimedOut);
}

TEST_F(UdpSocketTest, AnIcmpErrorOfAnEarlierSendNeitherFailsNorStopsTheSocket) {
    // A port that was just free: the kernel answers a datagram to it with "port unreachable".
    uint16_t ClosedPort = 0;
    {
        const std::unique_ptr<TUdpSocket> Gone = TUdpSocket::CreatePlatform();
        ASSERT_TRUE(Gone->Open(Loopback, 0));
        ClosedPort = Gone->LocalPort();
    }
    ASSERT_TRUE(Searcher->SendTo(Loopback, ClosedPort, "anyone?"));
    EXPECT_EQ(Searcher->ReceiveFrom(Data, From, FromPort, 200), TUdpSocket::wrTimedOut);
    ASSERT_TRUE(Searcher->SendTo(Loopback, ClosedPort, "anyone?"));
    ASSERT_TRUE(Peer->SendTo(Loopback, Searcher->LocalPort(), "answer"));
    // The error may be read first as a time-out; the answer behind it still comes.
    TUdpSocket::TWaitResult Result = Searcher->ReceiveFrom(Data, From, FromPort, 2000);
    if (Result == TUdpSocket::wrTimedOut) Result = Searcher->ReceiveFrom(Data, From, FromPort, 2000);
    ASSERT_EQ(Result, TUdpSocket::wrReceived);
    EXPECT_EQ(Data, "answer");
}

TEST_F(UdpSocketTest, MulticastsCanLeaveOnlyThroughAnOpenIPv4Socket) {
    EXPECT_TRUE(Searcher->SetMulticastInterface());
    const std::unique_ptr<TUdpSocket> V6 = TUdpSocket::CreatePlatform();
    if (V6->Open(Addr("::1"), 0)) {
        EXPECT_FALSE(V6->SetMulticastInterface());
    }
    Searcher->Close();
    EXPECT_FALSE(Searcher->SetMulticastInterface());
}

TEST_F(UdpSocketTest, ABroadcastLeavesOnlyWithTheOptionAndReachesASocketOnEveryAddress) {
    const std::unique_ptr<TUdpSocket> Listener = TUdpSocket::CreatePlatform();
    ASSERT_TRUE(Listener->Open(Addr("0.0.0.0"), 0));
    const TIPAddr LoopbackBroadcast = Addr("127.255.255.255");
    EXPECT_FALSE(Searcher->SendTo(LoopbackBroadcast, Listener->LocalPort(), "refused"));
    ASSERT_TRUE(Searcher->SetBroadcast());
    ASSERT_TRUE(Searcher->SendTo(LoopbackBroadcast, Listener->LocalPort(), "to all"));
    ASSERT_EQ(Listener->ReceiveFrom(Data, From, FromPort, 2000), TUdpSocket::wrReceived);
    EXPECT_EQ(Data, "to all");
    EXPECT_EQ(FromPort, Searcher->LocalPort());
}

TEST_F(UdpSocketTest, AnAbortFromAnotherThreadEndsAWaitingReceiveAtOnce) {
    const auto Started = std::chrono::steady_clock::now();
    std::thread Aborter([this] {
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        Searcher->Abort();
    });
    EXPECT_EQ(Searcher->ReceiveFrom(Data, From, FromPort, 20000), TUdpSocket::wrFailed);
    Aborter.join();
    EXPECT_LT(std::chrono::steady_clock::now() - Started, std::chrono::seconds(15));  // its own wait is 20 s
    // And for good: the socket cannot be used or opened again.
    EXPECT_EQ(Searcher->ReceiveFrom(Data, From, FromPort, 0), TUdpSocket::wrFailed);
    Searcher->Close();
    EXPECT_FALSE(Searcher->Open(Loopback, 0));
}

TEST_F(UdpSocketTest, AClosedOrUnboundSocketRefusesEverything) {
    const uint16_t PeerPort = Peer->LocalPort();
    Searcher->Close();
    EXPECT_FALSE(Searcher->SendTo(Loopback, PeerPort, "x"));
    EXPECT_EQ(Searcher->LocalPort(), 0);
    EXPECT_EQ(Searcher->ReceiveFrom(Data, From, FromPort, 0), TUdpSocket::wrFailed);
    // A failed bind leaves it closed, not bound to some port by the first send. The port in use fails
    // everywhere; wine, unlike Windows, binds even an address that is not local.
    EXPECT_FALSE(Searcher->Open(Loopback, PeerPort));
    EXPECT_FALSE(Searcher->SendTo(Loopback, PeerPort, "x"));
    EXPECT_EQ(Searcher->LocalPort(), 0);
    // Open again after Close; a second Open of an open socket is refused.
    ASSERT_TRUE(Searcher->Open(Loopback, 0));
    EXPECT_FALSE(Searcher->Open(Loopback, 0));
    EXPECT_TRUE(Searcher->SendTo(Loopback, PeerPort, "x"));
}

TEST(UdpSocketResolveTest, TheFirstIPv4AnswerWinsElseTheFirstIPv6AndLiteralsStandAsWritten) {
    struct TCase {
        const char* Name;
        std::vector<const char*> Answers;  // in the resolver's order
        const char* Expected;              // nullptr: nothing picked
    };
    const TCase Cases[] = {
        {"IPv4 behind IPv6", {"2001:db8::1", "192.0.2.7", "192.0.2.8"}, "192.0.2.7"},
        {"IPv6 only", {"2001:db8::1", "2001:db8::2"}, "2001:db8::1"},
        {"no answer", {}, nullptr},
    };
    const TIPAddr Untouched = Addr("198.51.100.1");
    for (const TCase& C : Cases) {
        TIPAddrList Found;
        for (const char* Answer : C.Answers) Found.push_back(Addr(Answer));
        TIPAddr Picked = Untouched;
        EXPECT_EQ(TUdpSocket::PickAddress(Found, Picked), C.Expected != nullptr) << C.Name;
        EXPECT_TRUE(TIPAddr::Equal(Picked, C.Expected ? Addr(C.Expected) : Untouched)) << C.Name;
    }
    // A literal never reaches the pick: an IPv6 one stays IPv6. Empty text resolves to nothing.
    TIPAddr Resolved;
    ASSERT_TRUE(TUdpSocket::ResolveHost("::1", Resolved));
    EXPECT_TRUE(TIPAddr::Equal(Resolved, Addr("::1")));
    EXPECT_FALSE(TUdpSocket::ResolveHost("", Resolved));
}

}  // namespace
}  // namespace kovalix
