// LAN usage sharing: the wire format byte for byte, the database's side, and live services on loopback
// addresses against each other and against scripted peers that misbehave.
#include "core/services/peer_sync.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <filesystem>
#include <functional>
#include <limits>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "base/clock.h"
#include "core/net/tcp_socket.h"
#include "core/net/udp_socket.h"
#include "tests/test_util.h"
#include "tests/usage_fixture.h"

namespace kovalix {
namespace {

using namespace std::chrono_literals;

std::string Hex(std::string_view Bytes) {
    static constexpr char Digits[] = "0123456789abcdef";
    std::string Out;
    for (const char C : Bytes) {
        if (!Out.empty()) Out += ' ';
        Out += Digits[static_cast<uint8_t>(C) >> 4];
        Out += Digits[static_cast<uint8_t>(C) & 15];
    }
    return Out;
}

TDateTime Today() { return std::floor(Now()); }
// The oldest day a peer's rows are kept of.
TDateTime Oldest() { return Today() - (PeerKeptDays - 1); }

// Every hour of the days First to Last, in (hour + 1) * Scale and out the day's distance from First.
std::vector<TPeerUsageRecord> EveryHour(TDateTime First, TDateTime Last, int64_t Scale = 1) {
    std::vector<TPeerUsageRecord> Records;
    for (TDateTime Day = First; Day <= Last; ++Day)
        for (int32_t Hour = 0; Hour < 24; ++Hour)
            Records.push_back({Day, Hour, (Hour + 1) * Scale, static_cast<int64_t>(Day - First)});
    return Records;
}

// ---- Wire format ---------------------------------------------------------------------------------------------------

TEST(PeerWireTest, TheDatagramAndTheFramesHaveTheirExactBytes) {
    TGuid Id;
    ASSERT_TRUE(TGuid::TryParse("{00112233-4455-6677-8899-AABBCCDDEEFF}", Id));
    TPeerAnnouncement A;
    A.InstanceId = Id.ToBinary();
    A.LatestDay = 45000;
    A.ComputerName = "kvx-alpha";
    const std::string Datagram = EncodeAnnouncement(A);
    ASSERT_EQ(Datagram.size(), 280u);
    EXPECT_EQ(Hex(Datagram.substr(0, 16)), "33 22 11 00 55 44 77 66 88 99 aa bb cc dd ee ff");
    EXPECT_EQ(Hex(Datagram.substr(16, 8)), "00 00 00 00 00 f9 e5 40");
    EXPECT_EQ(Hex(Datagram.substr(24, 10)), "09 6b 76 78 2d 61 6c 70 68 61");
    EXPECT_EQ(Datagram.substr(34), std::string(246, '\0'));

    EXPECT_EQ(Hex(EncodePeerDay(45000)), "00 00 00 00 00 f9 e5 40");
    EXPECT_EQ(Hex(EncodePeerCount(3)), "03 00 00 00");
    const std::string Record = EncodePeerRecords({{45000, 13, 0x0102030405060708, 1}});
    EXPECT_EQ(Hex(Record), "00 00 00 00 00 f9 e5 40 0d 00 00 00 08 07 06 05 04 03 02 01 01 00 00 00 00 00 00 00");

    TPeerAnnouncement Back;
    ASSERT_TRUE(DecodeAnnouncement(Datagram, Back));
    EXPECT_EQ(Back.InstanceId, A.InstanceId);
    EXPECT_EQ(Back.LatestDay, 45000);
    EXPECT_EQ(Back.ComputerName, "kvx-alpha");
    EXPECT_EQ(DecodePeerCount(EncodePeerCount(0xFFFFFFFF)), 0xFFFFFFFFu);
}

TEST(PeerWireTest, ALongNameIsCutAt255BytesOnACharacterBoundary) {
    struct TCase {
        std::string Name;
        std::size_t Sent;
    };
    std::string TwoByte;
    for (int I = 0; I < 150; ++I) TwoByte += "\xC3\xA9";  // 300 bytes of "é"
    std::string ThreeByte;
    for (int I = 0; I < 100; ++I) ThreeByte += "\xE2\x82\xAC";  // 300 bytes of "€"
    const TCase Cases[] = {
        {std::string(300, 'k'), 255}, {std::string(255, 'k'), 255}, {TwoByte, 254}, {ThreeByte, 255},
        {"k" + ThreeByte, 253},
    };
    for (const TCase& C : Cases) {
        TPeerAnnouncement A;
        A.ComputerName = C.Name;
        TPeerAnnouncement Back;
        ASSERT_TRUE(DecodeAnnouncement(EncodeAnnouncement(A), Back)) << C.Sent;
        EXPECT_EQ(Back.ComputerName, C.Name.substr(0, C.Sent));
    }
}

TEST(PeerWireTest, DatagramsAPeerCannotMeanAreIgnored) {
    TPeerAnnouncement Good;
    Good.LatestDay = 45000;
    Good.ComputerName = "kvx-beta";
    const std::string Valid = EncodeAnnouncement(Good);
    const auto WithName = [&Valid](std::string Name) {
        std::string D = Valid;
        D[24] = static_cast<char>(Name.size());
        D.replace(25, Name.size(), Name);
        return D;
    };
    const auto WithDay = [&Valid](double Day) {
        std::string D = Valid;
        D.replace(16, 8, EncodePeerDay(Day));
        return D;
    };
    struct TCase {
        const char* What;
        std::string Datagram;
    };
    const TCase Cases[] = {
        {"empty", ""},
        {"one byte short", Valid.substr(0, 279)},
        {"no name", WithName("")},
        {"a name that is not UTF-8", WithName("kvx\xFF")},
        {"a cut character", WithName("kvx\xC3")},
        {"an over-long form", WithName("\xC0\xAF")},
        {"a surrogate", WithName("\xED\xA0\x80")},
        {"NaN day", WithDay(std::numeric_limits<double>::quiet_NaN())},
        {"infinite day", WithDay(std::numeric_limits<double>::infinity())},
    };
    TPeerAnnouncement Out;
    for (const TCase& C : Cases) EXPECT_FALSE(DecodeAnnouncement(C.Datagram, Out)) << C.What;
    ASSERT_TRUE(DecodeAnnouncement(WithName("Grüße"), Out));
    EXPECT_EQ(Out.ComputerName, "Grüße");
}

TEST(PeerWireTest, AnAnswerWithAnyRecordOutOfRangeIsRefusedWhole) {
    const TDateTime Asked = 45990, Tomorrow = 46001;
    const TPeerUsageRecord Fine{46000, 23, 0, 5};
    struct TCase {
        const char* What;
        TPeerUsageRecord Bad;
        bool Accepted;
    };
    const TCase Cases[] = {
        {"hour 99", {46000, 99, 1, 1}, false},
        {"hour -1", {46000, -1, 1, 1}, false},
        {"NaN day", {std::numeric_limits<double>::quiet_NaN(), 1, 1, 1}, false},
        {"infinite day", {std::numeric_limits<double>::infinity(), 1, 1, 1}, false},
        {"the day after tomorrow", {46002, 1, 1, 1}, false},
        {"far future", {1e300, 1, 1, 1}, false},
        {"before any stored date", {0, 1, 1, 1}, false},
        {"far past", {-1e300, 1, 1, 1}, false},
        {"negative bytes in", {46000, 1, -1, 1}, false},
        {"negative bytes out", {46000, 1, 1, std::numeric_limits<int64_t>::min()}, false},
        {"the last hour before the day asked for", {Asked - 1, 23, 1, 1}, false},
        {"tomorrow, the last hour", {Tomorrow, 23, 1, 1}, true},
        {"the day asked for, its first hour", {Asked, 0, 0, 0}, true},
    };
    std::vector<TPeerUsageRecord> Out;
    for (const TCase& C : Cases) {
        EXPECT_EQ(DecodePeerRecords(EncodePeerRecords({Fine, C.Bad}), Asked, Tomorrow, Out), C.Accepted) << C.What;
        EXPECT_EQ(Out.size(), C.Accepted ? 2u : 0u) << C.What;
    }
    EXPECT_FALSE(DecodePeerRecords(EncodePeerRecords({Fine}).substr(0, 27), Asked, Tomorrow, Out));
    ASSERT_TRUE(DecodePeerRecords(EncodePeerRecords({{46000.75, 3, 7, 8}}), Asked, Tomorrow, Out));
    EXPECT_EQ(Out[0], (TPeerUsageRecord{46000, 3, 7, 8}));  // a time of day is dropped
}

// ---- The database's side -------------------------------------------------------------------------------------------

// USAGE of Days days ending today, every hour, two sources and two users (or only the first): one
// statement, so a test of a large file does not wait for its seed.
void SeedUsage(TKovalixDB& DB, int Days, int64_t Scale, bool Both = true) {
    const int64_t A = test::AdapterId(DB, "{LAN}"), B = test::AdapterId(DB, "{WLAN}");
    const int64_t U = test::UserId(DB, "alice"), V = test::UserId(DB, "bob");
    const auto Lock = DB.Guard();
    for (const auto& [Adapter, User] : {std::pair{A, U}, std::pair{B, V}}) {
        if (Adapter == B && !Both) break;
        // Hour I counts from the first day's hour 0: in (I + 1) * Scale, out (hour + 1) * Scale + the source's ID.
        DB.Prepare("WITH RECURSIVE N(I) AS (SELECT 0 UNION ALL SELECT I + 1 FROM N WHERE I + 1 < :COUNT) INSERT INTO "
                   "USAGE (ADAPTER_ID, USER_ID, DAY, HOUR, DATA_IN, DATA_OUT) SELECT :A, :U, date(:FIRST, '+' || (I / "
                   "24) || ' days'), I % 24, (I + 1) * :SCALE, (I % 24 + 1) * :SCALE + :A FROM N");
        DB.BindInt64ByName("COUNT", int64_t{Days} * 24);
        DB.BindInt64ByName("A", Adapter);
        DB.BindInt64ByName("U", User);
        DB.BindDateByName("FIRST", Today() - (Days - 1));
        DB.BindInt64ByName("SCALE", Scale);
        DB.ExecPrepared();
        DB.Finalize();
    }
}

// Every PEER_USAGE row of Name, oldest first.
std::vector<TPeerUsageRecord> PeerRows(TKovalixDB& DB, const std::string& Name) {
    std::vector<TPeerUsageRecord> Rows;
    const auto Lock = DB.Guard();
    DB.Prepare("SELECT DAY, HOUR, DATA_IN, DATA_OUT FROM PEER_USAGE JOIN PEER ON PEER_ID = ID WHERE NAME = :NAME "
               "ORDER BY DAY, HOUR");
    DB.BindTextByName("NAME", Name);
    while (DB.Step()) Rows.push_back({DB.GetDate(0), DB.GetInt(1), DB.GetInt64(2), DB.GetInt64(3)});
    DB.Finalize();
    return Rows;
}

bool HasPeer(TKovalixDB& DB, const std::string& Name) { return test::IdByName(DB, "PEER", Name) >= 0; }

int64_t Count(TKovalixDB& DB, const std::string& SQL) {
    const auto Lock = DB.Guard();
    DB.Prepare(SQL);
    const int64_t Result = DB.Step() ? DB.GetInt64(0) : -1;
    DB.Finalize();
    return Result;
}

TEST(PeerDatabaseTest, TotalsAreSummedOverSourcesAndUsersAndStoredAllOrNothing) {
    auto DB = TKovalixDB::OpenOrThrow(":memory:");
    EXPECT_EQ(DB->GetLatestUsageDay(), 0);
    EXPECT_EQ(DB->GetLatestPeerDay("kvx-beta"), 0);
    SeedUsage(*DB, 2, 1);
    EXPECT_EQ(DB->GetLatestUsageDay(), Today());
    const std::vector<TPeerUsageRecord> Today24 = DB->GetHourlyTotalsFrom(Today());
    ASSERT_EQ(Today24.size(), 24u);
    // Hour 5 of today, the 30th hour: 30 in from each user, (5 + 1) + the source's ID out from each.
    EXPECT_EQ(Today24[5], (TPeerUsageRecord{Today(), 5, 60, 12 + 1 + 2}));
    EXPECT_EQ(DB->GetHourlyTotalsFrom(0).size(), 48u);

    EXPECT_TRUE(DB->StorePeerUsage("kvx-beta", {{Today() - 1, 0, 1, 2}, {Today(), 7, 3, 4}}, Oldest()));
    // The day fetched again replaces its hours.
    EXPECT_TRUE(DB->StorePeerUsage("kvx-beta", {{Today(), 7, 30, 40}}, Oldest()));
    EXPECT_EQ(PeerRows(*DB, "kvx-beta"), (std::vector<TPeerUsageRecord>{{Today() - 1, 0, 1, 2}, {Today(), 7, 30, 40}}));
    EXPECT_EQ(DB->GetLatestPeerDay("kvx-beta"), Today());
    // The table's own check refuses hour 24: the records before it are rolled back too.
    EXPECT_THROW(DB->StorePeerUsage("kvx-gamma", {{Today(), 1, 1, 1}, {Today(), 24, 1, 1}}, Oldest()),
                 ESQLiteException);
    EXPECT_FALSE(HasPeer(*DB, "kvx-gamma"));
    EXPECT_TRUE(PeerRows(*DB, "kvx-gamma").empty());
}

TEST(PeerDatabaseTest, APeerKeepsOnlyTheDaysTheComputersTabCanShowAndAtMost256PeersAreHeld) {
    auto DB = TKovalixDB::OpenOrThrow(":memory:");
    // A day older than what is kept goes, in the same transaction, and so does one that fell out since
    // the last fetch.
    ASSERT_TRUE(
        DB->StorePeerUsage("kvx-beta", {{Oldest() - 1, 23, 1, 1}, {Oldest(), 0, 2, 2}, {Today(), 5, 3, 3}}, Oldest()));
    EXPECT_EQ(PeerRows(*DB, "kvx-beta"), (std::vector<TPeerUsageRecord>{{Oldest(), 0, 2, 2}, {Today(), 5, 3, 3}}));
    ASSERT_TRUE(DB->StorePeerUsage("kvx-beta", {{Today() + 1, 0, 4, 4}}, Oldest() + 1));
    EXPECT_EQ(PeerRows(*DB, "kvx-beta"), (std::vector<TPeerUsageRecord>{{Today(), 5, 3, 3}, {Today() + 1, 0, 4, 4}}));

    // Up to 256 peers; "kvx-stale" was last fetched when its day was still kept.
    ASSERT_TRUE(DB->StorePeerUsage("kvx-stale", {{Oldest() - 1, 0, 1, 1}}, Oldest() - 1));
    for (std::size_t I = 2; I < MaxPeers; ++I)
        ASSERT_TRUE(DB->StorePeerUsage("kvx-" + std::to_string(I), {{Today(), 0, 1, 1}}, Oldest())) << I;
    const auto Peers = [&DB] { return static_cast<std::size_t>(Count(*DB, "SELECT COUNT(*) FROM PEER")); };
    ASSERT_EQ(Peers(), MaxPeers);
    // Full: a held peer still stores; a new one makes room from the peer that holds no day kept, and
    // with none left, the next is refused, nothing of it stored.
    EXPECT_TRUE(DB->StorePeerUsage("kvx-2", {{Today(), 1, 5, 5}}, Oldest()));
    EXPECT_TRUE(DB->StorePeerUsage("kvx-new", {{Today(), 0, 1, 1}}, Oldest()));
    EXPECT_FALSE(HasPeer(*DB, "kvx-stale"));
    EXPECT_TRUE(PeerRows(*DB, "kvx-stale").empty());
    EXPECT_FALSE(DB->StorePeerUsage("kvx-refused", {{Today(), 0, 1, 1}}, Oldest()));
    EXPECT_FALSE(HasPeer(*DB, "kvx-refused"));
    EXPECT_EQ(Peers(), MaxPeers);
    EXPECT_EQ(PeerRows(*DB, "kvx-2").size(), 2u);
}

// ---- Live services -------------------------------------------------------------------------------------------------

TIPAddr V4(uint8_t A, uint8_t B, uint8_t C, uint8_t D) { return TIPAddr::FromIPv4(IPv4FromOctets(A, B, C, D)); }

// Polls Condition until it holds or Seconds passed.
bool Eventually(const std::function<bool()>& Condition, int Seconds = 120) {
    const auto End = std::chrono::steady_clock::now() + std::chrono::seconds(Seconds);
    while (std::chrono::steady_clock::now() < End) {
        if (Condition()) return true;
        std::this_thread::sleep_for(20ms);
    }
    return Condition();
}

// A port free on 127.0.0.1 for TCP and UDP, picked by the system; 0 when there is none.
uint16_t FreePort() {
    for (int Try = 0; Try < 20; ++Try) {
        auto Tcp = TTcpSocket::CreatePlatform();
        auto Udp = TUdpSocket::CreatePlatform();
        if (Tcp->Listen(V4(127, 0, 0, 1), 0) && Udp->Open(V4(127, 0, 0, 1), Tcp->LocalPort())) return Tcp->LocalPort();
    }
    return 0;
}

// The system's time with ticks a test moves on, for the pacing of new names; installed before the
// service starts and restored after it stopped.
class TShiftedClock final : public TClock {
public:
    TDateTime Now() const override {
        return FStartNow +
               std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - FStart).count() /
                   MSecsPerDay;
    }
    uint64_t TickCountMs() const override {
        return static_cast<uint64_t>(
                   std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - FStart)
                       .count()) +
               ShiftMs.load();
    }
    std::atomic<uint64_t> ShiftMs{0};

private:
    const TDateTime FStartNow = kovalix::Now();
    const std::chrono::steady_clock::time_point FStart = std::chrono::steady_clock::now();
};

class TClockGuard {
public:
    ~TClockGuard() {
        if (FInstalled) SetClock(nullptr);
    }
    TShiftedClock& Install() {
        SetClock(&FClock);
        FInstalled = true;
        return FClock;
    }

private:
    TShiftedClock FClock;
    bool FInstalled = false;
};

// The copy under test ("kvx-alpha") on one port of 127.0.0.1; the other side, a second service or a
// scripted peer, on another port of the same address (wine binds no second UDP socket to 127.0.0.2).
class PeerSyncTest : public ::testing::Test {
protected:
    void SetUp() override {
        Port = FreePort();
        OtherPort = FreePort();
        if (Port == 0 || OtherPort == 0 || Port == OtherPort) GTEST_SKIP() << "no two free ports on 127.0.0.1";
    }

    TPeerSyncLinks Links(TKovalixDB& DB, const char* Name, uint16_t Own, uint16_t Other) {
        TPeerSyncLinks L;
        L.Database = [&DB]() -> TKovalixDB& { return DB; };
        L.ComputerName = [Name] { return std::string(Name); };
        L.Subnets = [this] {
            const std::lock_guard<std::mutex> Guard(SubnetsLock);
            return Subnets;
        };
        L.AnnounceTargets = [] { return std::vector<uint32_t>{IPv4FromOctets(127, 0, 0, 1)}; };
        L.BindAddress = V4(127, 0, 0, 1);
        L.Port = Own;
        L.PeerPort = Other;
        L.ReceiveWaitMs = 50;
        L.AnnounceEveryWaits = 4;
        // Far beyond any wait a busy machine adds: a stop that waited for a transfer would stand out.
        L.TransferTimeoutMs = 60000;
        return L;
    }

    void StartAlpha(const std::function<void(TPeerSyncLinks&)>& Adjust = {}) {
        TPeerSyncLinks L = Links(*AlphaDB, "kvx-alpha", Port, OtherPort);
        if (Adjust) Adjust(L);
        Alpha = std::make_unique<TPeerSync>(std::move(L));
        Alpha->SetActive(true);
    }

    // Sends an announcement to alpha from a port of its own, not the sharing port.
    void Announce(const std::string& Name, TDateTime LatestDay, TGuid Id = TGuid::Create()) {
        auto S = TUdpSocket::CreatePlatform();
        ASSERT_TRUE(S->Open(V4(127, 0, 0, 1), 0));
        TPeerAnnouncement A;
        A.InstanceId = Id.ToBinary();
        A.LatestDay = LatestDay;
        A.ComputerName = Name;
        ASSERT_TRUE(S->SendTo(V4(127, 0, 0, 1), Port, EncodeAnnouncement(A)));
    }

    // The locator reads them at each announcement, that is every few hundred milliseconds here.
    void SetSubnet(uint8_t Last, uint32_t Prefix) {
        {
            const std::lock_guard<std::mutex> Guard(SubnetsLock);
            Subnets = {{IPv4FromOctets(127, 0, 0, Last), PrefixToIPv4Mask(Prefix)}};
        }
        std::this_thread::sleep_for(600ms);
    }

    uint16_t Port = 0, OtherPort = 0;
    std::mutex SubnetsLock;
    std::vector<TIPv4Subnet> Subnets{{IPv4FromOctets(127, 0, 0, 1), PrefixToIPv4Mask(8)}};
    std::unique_ptr<TKovalixDB> AlphaDB = TKovalixDB::OpenOrThrow(":memory:");
    TClockGuard Clock;  // restored after alpha stopped: members go in reverse order
    std::unique_ptr<TPeerSync> Alpha;
};

TEST_F(PeerSyncTest, TwoCopiesHoldEachOthersHourlyTotalsOfTheDaysKeptAndCompleteAGrowingDay) {
    auto BetaDB = TKovalixDB::OpenOrThrow(":memory:");
    SeedUsage(*AlphaDB, 3, 1);
    // More than a year: alpha asks for, and holds, only the days kept.
    SeedUsage(*BetaDB, PeerKeptDays + 30, 1000);
    TPeerSync Beta(Links(*BetaDB, "kvx-beta", OtherPort, Port));
    StartAlpha();
    Beta.SetActive(true);
    ASSERT_TRUE(Eventually([&] {
        return PeerRows(*AlphaDB, "kvx-beta") == BetaDB->GetHourlyTotalsFrom(Oldest()) &&
               PeerRows(*BetaDB, "kvx-alpha") == AlphaDB->GetHourlyTotalsFrom(0);
    }));
    EXPECT_EQ(PeerRows(*AlphaDB, "kvx-beta").size(), PeerKeptDays * 24u);
    EXPECT_FALSE(HasPeer(*AlphaDB, "kvx-alpha"));  // its own announcements are not fetched
    // The last day grows at beta: alpha holds that day, contacts it again and replaces the day's hours.
    BetaDB->EnsureUser("carol");
    test::InsertUsage(*BetaDB, test::AdapterId(*BetaDB, "{LAN}"), test::UserId(*BetaDB, "carol"), Today(), 5, 7, 9);
    EXPECT_TRUE(Eventually([&] { return PeerRows(*AlphaDB, "kvx-beta") == BetaDB->GetHourlyTotalsFrom(Oldest()); }));
    Beta.SetActive(false);
}

// A scripted peer on the port alpha fetches from: it counts the fetches that reach it and answers
// each with what the test gives (or nothing).
class TScriptedPeer {
public:
    TScriptedPeer(uint16_t Port, std::function<std::string(const std::string& Request)> Answer)
        : FAnswer(std::move(Answer)), FSocket(TTcpSocket::CreatePlatform()) {
        Listening = FSocket->Listen(V4(127, 0, 0, 1), Port);
        FThread = std::thread([this] { Run(); });
    }
    ~TScriptedPeer() {
        FSocket->Abort();
        FThread.join();
    }
    bool Listening = false;
    std::atomic<int> Fetches{0};
    // The day each fetch asked from, in order.
    std::vector<TDateTime> Requests() {
        const std::lock_guard<std::mutex> Guard(FLock);
        return FRequests;
    }

private:
    void Run() {
        while (!FSocket->Aborted()) {
            TIPAddr Peer;
            uint16_t PeerPort = 0;
            auto C = FSocket->Accept(100, Peer, PeerPort);
            if (!C) continue;
            std::string Request;
            if (C->ReceiveExact(Request, 8, 3000) != TTcpSocket::trDone) continue;
            {
                const std::lock_guard<std::mutex> Guard(FLock);
                FRequests.push_back(DecodePeerDay(Request));
            }
            ++Fetches;
            C->SendAll(FAnswer(Request), 3000);
        }
    }
    std::function<std::string(const std::string&)> FAnswer;
    std::unique_ptr<TTcpSocket> FSocket;
    std::mutex FLock;
    std::vector<TDateTime> FRequests;
    std::thread FThread;
};

TEST_F(PeerSyncTest, OnlyANewerOrEqualDayIsFetchedAlwaysFromTheSharingPortAndNeverOwnOrOutsideAnnouncements) {
    std::vector<TPeerUsageRecord> Answer{{Today() - 1, 2, 20, 21}, {Today(), 3, 30, 31}};
    TScriptedPeer Peer(OtherPort, [&](const std::string&) {
        return EncodePeerCount(static_cast<uint32_t>(Answer.size())) + EncodePeerRecords(Answer);
    });
    ASSERT_TRUE(Peer.Listening);
    ASSERT_TRUE(AlphaDB->StorePeerUsage("kvx-beta", {{Today() - 1, 2, 10, 11}}, Oldest()));
    StartAlpha();
    const TGuid Own = Alpha->InstanceId();

    struct TCase {
        const char* What;
        std::string Name;
        TDateTime Day;
        std::function<void()> Before;
        bool Fetched;
    };
    const TCase Cases[] = {
        {"older than held", "kvx-beta", Today() - 2, {}, false},
        {"its own identity", "kvx-ghost", Today(), {}, false},
        {"from outside the subnets", "kvx-beta", Today(), [this] { SetSubnet(2, 32); }, false},
        {"equal to the day held, from another port", "kvx-beta", Today() - 1, [this] { SetSubnet(1, 8); }, true},
    };
    int Expected = 0;
    for (const TCase& C : Cases) {
        if (C.Before) C.Before();
        if (C.Name == "kvx-ghost")
            Announce(C.Name, C.Day, Own);
        else
            Announce(C.Name, C.Day);
        if (C.Fetched) ++Expected;
        // A fetch that is due comes within a second; one that is not has had that second too.
        if (C.Fetched)
            EXPECT_TRUE(Eventually([&] { return Peer.Fetches == Expected; })) << C.What;
        else
            std::this_thread::sleep_for(1s);
        EXPECT_EQ(Peer.Fetches, Expected) << C.What;
    }
    // The request asked from the day held on; that day's hours were replaced by the answer's.
    EXPECT_EQ(Peer.Requests().back(), Today() - 1);
    EXPECT_TRUE(Eventually([&] { return PeerRows(*AlphaDB, "kvx-beta") == Answer; }));
    EXPECT_FALSE(HasPeer(*AlphaDB, "kvx-ghost"));
}

TEST_F(PeerSyncTest, BadAnswersStoreNothing) {
    std::atomic<int> Case{0};
    const TPeerUsageRecord Fine{Today(), 1, 1, 1};
    const auto Records = [&](TPeerUsageRecord Bad) { return EncodePeerCount(2) + EncodePeerRecords({Fine, Bad}); };
    const std::string Answers[] = {
        EncodePeerCount(0),
        Records({Today(), 99, 1, 1}),
        Records({std::numeric_limits<double>::quiet_NaN(), 1, 1, 1}),
        Records({Today() + 400, 1, 1, 1}),
        Records({Today(), 1, -5, 1}),
        EncodePeerCount(0xFFFFFFFF) + EncodePeerRecords({Fine}),
        EncodePeerCount(3) + EncodePeerRecords({Fine}),  // short: the peer closes early
        EncodePeerCount(2).substr(0, 3),
        EncodePeerCount(1) + EncodePeerRecords({Fine}),  // the control: stored
    };
    const int Count = static_cast<int>(std::size(Answers));
    TScriptedPeer Peer(OtherPort, [&](const std::string&) { return Answers[Case.load()]; });
    ASSERT_TRUE(Peer.Listening);
    StartAlpha([](TPeerSyncLinks& L) { L.NewPeerEveryMs = 0; });  // each case a new name from one address
    for (int I = 0; I < Count; ++I) {
        Case = I;
        const std::string Name = "kvx-bad-" + std::to_string(I);
        Announce(Name, Today());
        ASSERT_TRUE(Eventually([&] { return Peer.Fetches == I + 1; })) << I;
        ASSERT_TRUE(Eventually([&] { return Alpha->Fetches().Running() == 0; })) << I;
        EXPECT_EQ(HasPeer(*AlphaDB, Name), I == Count - 1) << I;
    }
    EXPECT_EQ(PeerRows(*AlphaDB, "kvx-bad-" + std::to_string(Count - 1)), std::vector<TPeerUsageRecord>{Fine});
}

TEST_F(PeerSyncTest, AnAnswerBeyondWhatIsKeptIsRefusedWholeAndTheFileGrowsByTheBoundAtMost) {
    test::TTempDir Dir;
    const std::string File = Dir.Path("alpha.db3");
    AlphaDB = TKovalixDB::OpenOrThrow(File);
    const std::vector<TPeerUsageRecord> Kept = EveryHour(Oldest(), Today() + 1);
    ASSERT_EQ(Kept.size(), MaxPeerRecords);
    std::vector<TPeerUsageRecord> OneOver = Kept;
    OneOver.push_back(Kept.back());
    // A million valid hours: 114 years up to today.
    const std::vector<TPeerUsageRecord> Million = EveryHour(Today() - 1000000 / 24 + 1, Today());
    const std::string Answers[] = {
        EncodePeerCount(static_cast<uint32_t>(Million.size())) + EncodePeerRecords(Million),
        EncodePeerCount(MaxPeerRecords + 1) + EncodePeerRecords(OneOver),
        EncodePeerCount(2) + EncodePeerRecords({{Oldest() - 1, 23, 1, 1}, {Today(), 0, 1, 1}}),
        EncodePeerCount(MaxPeerRecords) + EncodePeerRecords(Kept),  // the control: stored
    };
    std::atomic<int> Case{0};
    TScriptedPeer Peer(OtherPort, [&](const std::string&) { return Answers[Case.load()]; });
    ASSERT_TRUE(Peer.Listening);
    StartAlpha([](TPeerSyncLinks& L) { L.NewPeerEveryMs = 0; });  // the same name, new until stored
    const auto Size = [&File] { return std::filesystem::file_size(test::Utf8Path(File)); };
    const auto Before = Size();
    const int Count = static_cast<int>(std::size(Answers));
    for (int I = 0; I < Count; ++I) {
        Case = I;
        Announce("kvx-huge", Today());
        ASSERT_TRUE(Eventually([&] { return Peer.Fetches == I + 1; })) << I;
        ASSERT_TRUE(Eventually([&] { return Alpha->Fetches().Running() == 0; }, 60)) << I;
        if (I < Count - 1) {
            EXPECT_FALSE(HasPeer(*AlphaDB, "kvx-huge")) << I;
            EXPECT_EQ(Size(), Before) << I;
        }
    }
    // A first contact asks for no day older than what is kept.
    for (const TDateTime Day : Peer.Requests()) EXPECT_EQ(Day, Oldest());
    EXPECT_EQ(PeerRows(*AlphaDB, "kvx-huge"), Kept);
    // Some 47 bytes a row with its index entry (400 KB); the refused million would have been 51 MB.
    EXPECT_LT(Size() - Before, MaxPeerRecords * 100u);
}

TEST_F(PeerSyncTest, ANameNotHeldYetIsFetchedFromOneAddressAtMostOnceAMinute) {
    TShiftedClock& Ticks = Clock.Install();
    TScriptedPeer Peer(OtherPort, [](const std::string&) {
        return EncodePeerCount(1) + EncodePeerRecords({{Today(), 1, 1, 1}});
    });
    ASSERT_TRUE(Peer.Listening);
    ASSERT_TRUE(AlphaDB->StorePeerUsage("kvx-held", {{Today(), 0, 1, 1}}, Oldest()));
    StartAlpha();
    {
        auto S = TUdpSocket::CreatePlatform();
        ASSERT_TRUE(S->Open(V4(127, 0, 0, 1), 0));
        for (int I = 0; I < 1000; ++I) {
            TPeerAnnouncement A;
            A.InstanceId = TGuid::Create().ToBinary();
            A.LatestDay = Today();
            A.ComputerName = "kvx-flood-" + std::to_string(I);
            S->SendTo(V4(127, 0, 0, 1), Port, EncodeAnnouncement(A));
        }
    }
    // A held peer is not paced: once its fetch (the one asking from its day held) comes, alpha has
    // read every datagram of the flood that reached it. Sent again until then, in case the flood
    // filled the socket's buffer.
    const auto HeldFetched = [&] {
        const std::vector<TDateTime> Days = Peer.Requests();
        return std::find(Days.begin(), Days.end(), Today()) != Days.end();
    };
    ASSERT_TRUE(Eventually([&] {
        Announce("kvx-held", Today());
        return Eventually(HeldFetched, 1);
    }));
    ASSERT_TRUE(Eventually([&] { return Alpha->Fetches().Running() == 0; }));
    const auto FloodPeers = [this] {
        return Count(*AlphaDB, "SELECT COUNT(*) FROM PEER WHERE NAME LIKE 'kvx-flood-%'");
    };
    EXPECT_EQ(FloodPeers(), 1);
    // A minute on, the next new name from that address is fetched.
    Ticks.ShiftMs += 60000;
    Announce("kvx-next", Today());
    EXPECT_TRUE(Eventually([&] { return HasPeer(*AlphaDB, "kvx-next"); }));
    EXPECT_EQ(FloodPeers(), 1);
}

TEST_F(PeerSyncTest, AFloodOfNamesAndConnectionsRunsAtMostFourFetchesAndEightAnswers) {
    // A peer that takes every fetch and never answers: each fetch waits out its time-out.
    TScriptedPeer Peer(OtherPort, [](const std::string&) {
        std::this_thread::sleep_for(2s);
        return std::string();
    });
    ASSERT_TRUE(Peer.Listening);
    StartAlpha([](TPeerSyncLinks& L) { L.NewPeerEveryMs = 0; });  // the bound met here is the one on threads
    {
        auto S = TUdpSocket::CreatePlatform();
        ASSERT_TRUE(S->Open(V4(127, 0, 0, 1), 0));
        for (int I = 0; I < 1000; ++I) {
            TPeerAnnouncement A;
            A.InstanceId = TGuid::Create().ToBinary();
            A.LatestDay = Today();
            A.ComputerName = "kvx-" + std::to_string(I);
            S->SendTo(V4(127, 0, 0, 1), Port, EncodeAnnouncement(A));
        }
    }
    std::vector<std::unique_ptr<TTcpSocket>> Clients;
    for (int I = 0; I < 100; ++I) {
        Clients.push_back(TTcpSocket::CreatePlatform());
        Clients.back()->Connect(V4(127, 0, 0, 1), Port, 2000);
    }
    EXPECT_TRUE(Eventually([&] { return Alpha->Served().MostRunning() == 8; }));
    EXPECT_TRUE(Eventually([&] { return Alpha->Fetches().MostRunning() == 4; }));
    std::this_thread::sleep_for(500ms);
    EXPECT_EQ(Alpha->Served().MostRunning(), 8u);
    EXPECT_EQ(Alpha->Fetches().MostRunning(), 4u);
    // Switched off with every thread blocked in a transfer: it returns at once, every thread joined.
    const auto Started = std::chrono::steady_clock::now();
    Alpha->SetActive(false);
    EXPECT_LT(std::chrono::steady_clock::now() - Started, 20s);
}

TEST_F(PeerSyncTest, AClientThatNeverReadsDoesNotHoldTheDatabase) {
    // 25 years of hours, 6.1 MB: more than the loopback's socket buffers take in (about 4 MB).
    SeedUsage(*AlphaDB, 25 * 365, 1, false);
    StartAlpha();
    auto Client = TTcpSocket::CreatePlatform();
    ASSERT_TRUE(Client->Connect(V4(127, 0, 0, 1), Port, 2000));
    ASSERT_EQ(Client->SendAll(EncodePeerDay(0), 2000), TTcpSocket::trDone);
    // The count comes once the answer is built; then the client stops reading and the server's send
    // fills the buffers and waits.
    std::string Count;
    ASSERT_EQ(Client->ReceiveExact(Count, PeerCountBytes, 60000), TTcpSocket::trDone);
    EXPECT_EQ(DecodePeerCount(Count), 25u * 365 * 24);
    std::this_thread::sleep_for(500ms);
    ASSERT_EQ(Alpha->Served().Running(), 1u);
    const auto Started = std::chrono::steady_clock::now();
    AlphaDB->EnsureUser("minute-flush");
    test::InsertUsage(*AlphaDB, 1, test::UserId(*AlphaDB, "minute-flush"), Today(), 1, 1, 1);
    EXPECT_LT(std::chrono::steady_clock::now() - Started, 5s);  // a held database would take the 10 s busy wait
    // The service also ends from a blocked send at once.
    const auto Off = std::chrono::steady_clock::now();
    Alpha->SetActive(false);
    EXPECT_LT(std::chrono::steady_clock::now() - Off, 20s);
}

}  // namespace
}  // namespace kovalix
