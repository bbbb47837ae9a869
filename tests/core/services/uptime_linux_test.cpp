// The connectivity monitor pinging a real peer on a network of the test's own (two namespaces, one veth
// pair): the far side answers with a delay set by the test, then stops answering for 12 seconds.
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "base/clock.h"
#include "core/db.h"
#include "core/services/uptime.h"
#include "tests/core/net/netns.h"
#include "tests/core/sql_query_util.h"
#include "tests/test_util.h"

namespace kovalix {
namespace {

using TSteady = std::chrono::steady_clock;

// Real time, with the wall clock starting at a moment the test chooses.
class TShiftedClock : public TClock {
public:
    explicit TShiftedClock(TDateTime Start) : FStart(Start), FOrigin(TSteady::now()) {}
    TDateTime Now() const override { return FStart + static_cast<double>(ElapsedMs()) / MSecsPerDay; }
    uint64_t TickCountMs() const override { return static_cast<uint64_t>(ElapsedMs()) + 1000000; }

private:
    int64_t ElapsedMs() const {
        return std::chrono::duration_cast<std::chrono::milliseconds>(TSteady::now() - FOrigin).count();
    }
    TDateTime FStart;
    TSteady::time_point FOrigin;
};

// The far side's echo answers, from a user-space responder instead of its kernel (which is told to
// ignore echo requests): each reply leaves DelayMs late, and none leaves while Answering is off.
class TEchoResponder {
public:
    std::atomic<int> DelayMs{0};
    std::atomic<bool> Answering{true};

    // Empty when it runs; else why not.
    std::string Start(test::TNetworkPair& Network) {
        if (!Network.Sysctl(false, "net/ipv4/icmp_echo_ignore_all", "1") ||
            !Network.Sysctl(false, "net/ipv6/icmp/echo_ignore_all", "1"))
            return "the far side's kernel cannot be told to ignore echo requests";
        FThread = std::thread([this, &Network] {
            if (!Network.RunIn(false, [this] { Serve(); })) FReady = -1;
        });
        while (FReady == 0) std::this_thread::sleep_for(std::chrono::milliseconds(5));
        return FReady > 0 ? std::string() : "no raw ICMP sockets on the far side";
    }
    ~TEchoResponder() {
        FStop = true;
        if (FThread.joinable()) FThread.join();
    }

private:
    void Serve() {
        const int V4 = socket(AF_INET, SOCK_RAW | SOCK_CLOEXEC, IPPROTO_ICMP);
        const int V6 = socket(AF_INET6, SOCK_RAW | SOCK_CLOEXEC, IPPROTO_ICMPV6);  // the kernel sums these
        const bool Open = V4 >= 0 && V6 >= 0;
        FReady = Open ? 1 : -1;
        while (Open && !FStop) {
            pollfd Polls[2] = {{V4, POLLIN, 0}, {V6, POLLIN, 0}};
            if (poll(Polls, 2, 50) <= 0) continue;
            for (const pollfd& P : Polls)
                if (P.revents & POLLIN) Answer(P.fd, P.fd == V4);
        }
        if (V4 >= 0) close(V4);
        if (V6 >= 0) close(V6);
    }

    void Answer(int Socket, bool IPv4) {
        uint8_t Packet[1500];
        sockaddr_storage From{};
        socklen_t FromLength = sizeof From;
        const ssize_t Length =
            recvfrom(Socket, Packet, sizeof Packet, 0, reinterpret_cast<sockaddr*>(&From), &FromLength);
        // An IPv4 raw socket hands over the IP header too.
        const std::size_t Header = IPv4 && Length > 0 ? static_cast<std::size_t>(Packet[0] & 0x0F) * 4 : 0;
        if (Length < static_cast<ssize_t>(Header + 8)) return;
        std::vector<uint8_t> Reply(Packet + Header, Packet + Length);
        if (Reply[0] != (IPv4 ? 8 : 128) || !Answering) return;  // echo requests only
        Reply[0] = IPv4 ? 0 : 129;
        Reply[2] = Reply[3] = 0;
        if (IPv4) {
            uint32_t Sum = 0;
            for (std::size_t I = 0; I + 1 < Reply.size(); I += 2) Sum += Reply[I] << 8 | Reply[I + 1];
            if (Reply.size() & 1) Sum += Reply.back() << 8;
            while (Sum >> 16) Sum = (Sum & 0xFFFF) + (Sum >> 16);
            Reply[2] = static_cast<uint8_t>(~Sum >> 8);
            Reply[3] = static_cast<uint8_t>(~Sum);
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(DelayMs.load()));
        sendto(Socket, Reply.data(), Reply.size(), 0, reinterpret_cast<sockaddr*>(&From), FromLength);
    }

    std::thread FThread;
    std::atomic<int> FReady{0};  // 1 serving, -1 failed
    std::atomic<bool> FStop{false};
};

class UptimeLinuxTest : public ::testing::Test {
protected:
    void SetUp() override {
        if (const std::string Why = Network.Create(); !Why.empty()) GTEST_SKIP() << Why;
        if (const std::string Why = Responder.Start(Network); !Why.empty()) GTEST_SKIP() << Why;
        DB = TKovalixDB::OpenOrThrow(Dir.Path("Kovalix.db3"));
    }
    void TearDown() override {
        Uptime.reset();
        SetClock(nullptr);
    }

    std::vector<std::string> Rows(const std::string& SQL) { return test::QueryRows(*DB, SQL); }

    test::TNetworkPair Network;
    TEchoResponder Responder;
    test::TTempDir Dir;
    std::unique_ptr<TKovalixDB> DB;
    std::unique_ptr<TUptime> Uptime;
};

// A cycle a second (instead of every 10 s) keeps the edges of the outage sharp; the outage itself
// lasts 12 real seconds, across the change of the hour.
TEST_F(UptimeLinuxTest, AnOutageGivesOneDowntimeRowAndTheHoursKeepTheirBestPings) {
    TShiftedClock Clock(EncodeDate(2025, 3, 4) + EncodeTime(10, 59, 52, 0));
    SetClock(&Clock);
    TUptimeLinks Links;
    for (const char* Text : {test::TNetworkPair::FarIPv4, test::TNetworkPair::FarIPv6}) {
        TIPAddr Addr;
        ASSERT_TRUE(TIPAddr::TryParse(Text, Addr));
        Links.Targets.push_back(Addr);
    }
    Links.PeriodMs = 1000;
    Links.TimeoutMs = 400;
    Links.IsActiveInstance = [] { return true; };
    Links.Database = [this]() -> TKovalixDB& { return *DB; };
    Responder.DelayMs = 30;
    Uptime = std::make_unique<TUptime>(Links);
    // The worker thread is made on a thread inside the near side, so it pings from there.
    ASSERT_TRUE(Network.RunIn(true, [this] { Uptime->SetActive(true); }));

    std::this_thread::sleep_for(std::chrono::seconds(5));  // up to about 10:59:57, replies 30 ms late
    EXPECT_EQ(Uptime->Monitor()->State(), usUp);
    Responder.Answering = false;
    std::this_thread::sleep_for(std::chrono::seconds(6));
    EXPECT_EQ(Uptime->Monitor()->State(), usDown);
    EXPECT_EQ(Uptime->Monitor()->LastBestPing(), NoPingReply);
    std::this_thread::sleep_for(std::chrono::seconds(6));
    Responder.DelayMs = 10;
    Responder.Answering = true;                            // about 11:00:09
    std::this_thread::sleep_for(std::chrono::seconds(5));  // replies 10 ms late
    EXPECT_EQ(Uptime->Monitor()->State(), usUp);
    Uptime->SetActive(false);

    // The first failed cycle ends at most 1.8 s after the replies stopped, the first good one at most
    // 1.8 s after they came back.
    const std::vector<std::string> Outages = Rows("SELECT DAY, STARTED, DURATION FROM DOWNTIME");
    ASSERT_EQ(Outages.size(), 1u);
    EXPECT_GE(Outages[0], "2025-03-04|10:59:57|");
    EXPECT_LE(Outages[0], "2025-03-04|10:59:59|~");
    const int Duration = std::stoi(Outages[0].substr(Outages[0].rfind('|') + 1));
    EXPECT_GE(Duration, 10);
    EXPECT_LE(Duration, 14);

    const std::vector<std::string> Hours =
        Rows("SELECT DAY || ' ' || HOUR, BEST_PING, PING_TOTAL, PING_COUNT FROM UPTIME ORDER BY DAY, HOUR");
    ASSERT_EQ(Hours.size(), 2u);
    struct TExpected {
        const char* Hour;
        int LowestMs, HighestMs;  // the hour's best: the delay, plus at most what the machine adds
    } Expected[] = {{"2025-03-04 10", 30, 100}, {"2025-03-04 11", 10, 30}};
    for (std::size_t I = 0; I < Hours.size(); ++I) {
        SCOPED_TRACE(Hours[I]);
        int Best = 0, Count = 0;
        long long Total = 0;
        char Hour[32] = {};
        ASSERT_EQ(std::sscanf(Hours[I].c_str(), "%31[^|]|%d|%lld|%d", Hour, &Best, &Total, &Count), 4);
        EXPECT_EQ(std::string(Hour), Expected[I].Hour);
        EXPECT_GE(Best, Expected[I].LowestMs);
        EXPECT_LT(Best, Expected[I].HighestMs);
        EXPECT_GE(Count, 3) << "about five cycles with replies in each hour";
        EXPECT_GE(Total, static_cast<long long>(Best) * Count);
    }
}

}  // namespace
}  // namespace kovalix
