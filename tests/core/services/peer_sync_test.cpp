// LAN usage sharing: the wire format byte for byte, the database's side, and live services on loopback
// addresses against each other and against scripted peers that misbehave.
#include "core/services/peer_sync.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cmath>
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
    const TDateTime Tomorrow = 46001;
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
        {"tomorrow, the last hour", {Tomorrow, 23, 1, 1}, true},
        {"the first stored day", {1, 0, 0, 0}, true},
    };
    std::vector<TPeerUsageRecord> Out;
    for (const TCase& C : Cases) {
        EXPECT_EQ(DecodePeerRecords(EncodePeerRecords({Fine, C.Bad}), Tomorrow, Out), C.Accepted) << C.What;
        EXPECT_EQ(Out.size(), C.Accepted ? 2u : 0u) << C.What;
    }
    EXPECT_FALSE(DecodePeerRecords(EncodePeerRecords({Fine}).substr(0, 27), Tomorrow, Out));
    ASSERT_TRUE(DecodePeerRecords(EncodePeerRecords({{46000.75, 3, 7, 8}}), Tomorrow, Out));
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

    DB->StorePeerUsage("kvx-beta", {{Today() - 1, 0, 1, 2}, {Today(), 7, 3, 4}});
    DB->StorePeerUsage("kvx-beta", {{Today(), 7, 30, 40}});  // the day fetched again replaces its hours
    EXPECT_EQ(PeerRows(*DB, "kvx-beta"), (std::vector<TPeerUsageRecord>{{Today() - 1, 0, 1, 2}, {Today(), 7, 30, 40}}));
    EXPECT_EQ(DB->GetLatestPeerDay("kvx-beta"), Today());
    // The table's own check refuses hour 24: the records before it are rolled back too.
    EXPECT_THROW(DB->StorePeerUsage("kvx-gamma", {{Today(), 1, 1, 1}, {Today(), 24, 1, 1}}), ESQLiteException);
    EXPECT_FALSE(HasPeer(*DB, "kvx-gamma"));
    EXPECT_TRUE(PeerRows(*DB, "kvx-gamma").empty());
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

    void StartAlpha() {
        Alpha = std::make_unique<TPeerSync>(Links(*AlphaDB, "kvx-alpha", Port, OtherPort));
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
    std::unique_ptr<TPeerSync> Alpha;
};

TEST_F(PeerSyncTest, TwoCopiesHoldEachOthersHourlyTotalsAndCompleteAGrowingDay) {
    auto BetaDB = TKovalixDB::OpenOrThrow(":memory:");
    SeedUsage(*AlphaDB, 3, 1);
    SeedUsage(*BetaDB, 2, 1000);
    TPeerSync Beta(Links(*BetaDB, "kvx-beta", OtherPort, Port));
    StartAlpha();
    Beta.SetActive(true);
    ASSERT_TRUE(Eventually([&] {
        return PeerRows(*AlphaDB, "kvx-beta") == BetaDB->GetHourlyTotalsFrom(0) &&
               PeerRows(*BetaDB, "kvx-alpha") == AlphaDB->GetHourlyTotalsFrom(0);
    }));
    EXPECT_EQ(PeerRows(*AlphaDB, "kvx-beta").size(), 48u);
    EXPECT_FALSE(HasPeer(*AlphaDB, "kvx-alpha"));  // its own announcements are not fetched
    // The last day grows at beta: alpha holds that day, contacts it again and replaces the day's hours.
    BetaDB->EnsureUser("carol");
    test::InsertUsage(*BetaDB, test::AdapterId(*BetaDB, "{LAN}"), test::UserId(*BetaDB, "carol"), Today(), 5, 7, 9);
    EXPECT_TRUE(Eventually([&] { return PeerRows(*AlphaDB, "kvx-beta") == BetaDB->GetHourlyTotalsFrom(0); }));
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
    std::string LastRequest;  // read after Fetches changed

private:
    void Run() {
        while (!FSocket->Aborted()) {
            TIPAddr Peer;
            uint16_t PeerPort = 0;
            auto C = FSocket->Accept(100, Peer, PeerPort);
            if (!C) continue;
            std::string Request;
            if (C->ReceiveExact(Request, 8, 3000) != TTcpSocket::trDone) continue;
            LastRequest = Request;
            ++Fetches;
            C->SendAll(FAnswer(Request), 3000);
        }
    }
    std::function<std::string(const std::string&)> FAnswer;
    std::unique_ptr<TTcpSocket> FSocket;
    std::thread FThread;
};

TEST_F(PeerSyncTest, OnlyANewerOrEqualDayIsFetchedAlwaysFromTheSharingPortAndNeverOwnOrOutsideAnnouncements) {
    std::vector<TPeerUsageRecord> Answer{{Today() - 1, 2, 20, 21}, {Today(), 3, 30, 31}};
    TScriptedPeer Peer(OtherPort, [&](const std::string&) {
        return EncodePeerCount(static_cast<uint32_t>(Answer.size())) + EncodePeerRecords(Answer);
    });
    ASSERT_TRUE(Peer.Listening);
    AlphaDB->StorePeerUsage("kvx-beta", {{Today() - 1, 2, 10, 11}});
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
    EXPECT_EQ(DecodePeerDay(Peer.LastRequest), Today() - 1);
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
    StartAlpha();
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

TEST_F(PeerSyncTest, AFloodOfNamesAndConnectionsRunsAtMostFourFetchesAndEightAnswers) {
    // A peer that takes every fetch and never answers: each fetch waits out its time-out.
    TScriptedPeer Peer(OtherPort, [](const std::string&) {
        std::this_thread::sleep_for(2s);
        return std::string();
    });
    ASSERT_TRUE(Peer.Listening);
    StartAlpha();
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
