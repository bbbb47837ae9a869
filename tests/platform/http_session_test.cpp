// The streamed HTTP session of both twins against a keep-alive peer of our own on loopback.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstring>
#include <thread>

#include "platform/http.h"
#include "tests/platform/http_peer.h"

namespace kovalix {
namespace {

using TSteady = std::chrono::steady_clock;

class HttpSession : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_NE(Peer.Start(), 0); }

    THttpSessionOptions Options(uint32_t StallTimeoutMs = 10000) const {
        THttpSessionOptions Result;
        Result.BaseUrl = Peer.Root();
        Result.StallTimeoutMs = StallTimeoutMs;
        return Result;
    }

    test::THttpPeer Peer;
};

TEST_F(HttpSession, KeepsOneConnectionForDownloadsAndUploadsOfAnySize) {
    THttpSession Session(Options());
    uint64_t Sunk = 0, Chunks = 0;
    bool AllZero = true;
    THttpTransfer Down;
    Down.Path = "/bytes?n=" + std::to_string(40 * 1024 * 1024 + 7);
    Down.ReplySink = [&](const char* Data, std::size_t Bytes) {
        Sunk += Bytes;
        ++Chunks;
        AllZero = AllZero && std::all_of(Data, Data + Bytes, [](char C) { return C == 0; });
        return true;
    };
    THttpTransferResult Result;
    std::string Error;
    ASSERT_TRUE(Session.Send(Down, Result, Error)) << Error;
    EXPECT_EQ(Result.Status, 200);
    EXPECT_EQ(Result.StatusText, "OK");
    EXPECT_EQ(Result.ReplyBytes, 40u * 1024 * 1024 + 7);
    EXPECT_EQ(Sunk, Result.ReplyBytes);
    EXPECT_GT(Chunks, 1u);  // streamed, not handed over whole
    EXPECT_TRUE(AllZero);

    THttpTransfer Up;
    Up.Method = "POST";
    Up.Path = "/sink";
    Up.BodyBytes = 24 * 1024 * 1024 + 3;
    uint64_t Given = 0;
    Up.BodySource = [&](char* Buffer, std::size_t Bytes) {
        std::memset(Buffer, 'u', Bytes);
        Given += Bytes;
        return true;
    };
    std::string Answer;
    Up.ReplySink = [&](const char* Data, std::size_t Bytes) {
        Answer.append(Data, Bytes);
        return true;
    };
    ASSERT_TRUE(Session.Send(Up, Result, Error)) << Error;
    EXPECT_EQ(Given, Up.BodyBytes);
    EXPECT_EQ(Result.SentBytes, Up.BodyBytes);
    EXPECT_EQ(Answer, std::to_string(Up.BodyBytes));

    THttpTransfer Status;
    Status.Path = "/status?n=500";
    ASSERT_TRUE(Session.Send(Status, Result, Error)) << Error;  // any status is a reply
    EXPECT_EQ(Result.Status, 500);

    const auto Requests = Peer.Requests();
    ASSERT_EQ(Requests.size(), 3u);
    for (const auto& Request : Requests) EXPECT_EQ(Request.Connection, 1) << Request.Path;
    EXPECT_EQ(Requests[1].BodyBytes, Up.BodyBytes);
}

// The peer reads the request head and then holds the body, with a receive window of a few kilobytes:
// the source has given 64 KiB and more by then, but the peer's count is what it acknowledged, until it
// reads on and the count reaches the whole body.
TEST_F(HttpSession, AnUploadsLinkCountIsWhatThePeerAcknowledged) {
    test::THttpPeer Holding;
    Holding.ReceiveBufferBytes = 4096;
    Holding.HoldBodies = true;
    ASSERT_NE(Holding.Start(), 0);
    THttpSessionOptions HoldingOptions;
    HoldingOptions.BaseUrl = Holding.Root();
    THttpSession Session(HoldingOptions);
    std::atomic<uint64_t> Given{0};
    uint64_t Told = 0, Calls = 0, MostWhileHeld = 0, GivenWhileHeld = 0;
    THttpTransfer Up;
    Up.Method = "POST";
    Up.Path = "/sink";
    Up.BodyBytes = 4 * 1024 * 1024;
    Up.BodySource = [&](char* Buffer, std::size_t Bytes) {
        std::memset(Buffer, 'u', Bytes);
        Given += Bytes;
        return true;
    };
    Up.OnLinkBytes = [&](uint64_t Bytes, uint64_t Handed) {
        EXPECT_GE(Bytes, Told);  // never back
        EXPECT_LE(Bytes, Handed);
        EXPECT_LE(Handed, Given.load());
        Told = Bytes;
        if (!Holding.HoldBodies) return;
        MostWhileHeld = std::max(MostWhileHeld, Bytes);
        GivenWhileHeld = Given;
        // Some looks after the source gave its first chunks, the peer reads on.
        if (Given >= 64 * 1024 && ++Calls >= 8) Holding.HoldBodies = false;
    };
    THttpTransferResult Result;
    std::string Error;
    ASSERT_TRUE(Session.Send(Up, Result, Error)) << Error;
    EXPECT_TRUE(Result.LinkCounted);
    EXPECT_FALSE(Holding.HoldBodies) << "the peer's count was told too seldom to end the hold";
    EXPECT_GE(GivenWhileHeld, 64u * 1024);
    EXPECT_LE(MostWhileHeld, 16u * 1024) << "the source had given " << GivenWhileHeld;
    EXPECT_EQ(Told, Up.BodyBytes);

    // Without the hook nothing is counted.
    Holding.HoldBodies = false;
    Up.OnLinkBytes = nullptr;
    ASSERT_TRUE(Session.Send(Up, Result, Error)) << Error;
    EXPECT_FALSE(Result.LinkCounted);
}

// A download's count is what came in, read or not: the sink holds each chunk until the peer has sent
// 48 KiB beyond it, so that bytes always wait in our socket while it runs; the peer's pace spreads the
// transfer over many looks. Counting what the sink took would never run ahead of it.
TEST_F(HttpSession, ADownloadsLinkCountIsWhatCameInReadOrNot) {
    Peer.BytesPerSecond = 8 * 1024 * 1024;
    THttpSession Session(Options());
    constexpr uint64_t Body = 4 * 1024 * 1024;
    std::atomic<uint64_t> Sunk{0};
    uint64_t Told = 0, MostAhead = 0;
    THttpTransfer Down;
    Down.Path = "/bytes?n=" + std::to_string(Body);
    Down.ReplySink = [&](const char*, std::size_t Bytes) {
        const uint64_t Until = std::min(Body, Sunk + Bytes + 48 * 1024);
        // A limit that only ends a hang.
        const auto Limit = TSteady::now() + std::chrono::seconds(60);
        while (Peer.ReplyBytesSent < Until && TSteady::now() < Limit)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        Sunk += Bytes;
        return true;
    };
    Down.OnLinkBytes = [&](uint64_t Bytes, uint64_t Handed) {
        EXPECT_GE(Bytes, Told);  // never back
        EXPECT_EQ(Handed, Bytes);
        EXPECT_LE(Bytes, Body);
        Told = Bytes;
        const uint64_t Taken = Sunk;
        MostAhead = std::max(MostAhead, Bytes - std::min(Bytes, Taken));
    };
    THttpTransferResult Result;
    std::string Error;
    ASSERT_TRUE(Session.Send(Down, Result, Error)) << Error;
    EXPECT_EQ(Result.ReplyBytes, Body);
    EXPECT_TRUE(Result.LinkCounted);
    EXPECT_GE(MostAhead, 32u * 1024);
    EXPECT_EQ(Told, Body);
}

TEST_F(HttpSession, ARefusingSinkOrSourceCancelsAndTheNextTransferReconnects) {
    struct TCase {
        const char* Name;
        bool Upload;
    } const Cases[] = {{"sink", false}, {"source", true}};
    for (const TCase& Case : Cases) {
        THttpSession Session(Options());
        THttpTransfer Transfer;
        int Calls = 0;
        if (Case.Upload) {
            Transfer.Method = "POST";
            Transfer.Path = "/sink";
            Transfer.BodyBytes = 64 * 1024 * 1024;
            Transfer.BodySource = [&](char*, std::size_t) { return ++Calls < 3; };
        } else {
            Transfer.Path = "/bytes?n=" + std::to_string(64 * 1024 * 1024);
            Transfer.ReplySink = [&](const char*, std::size_t) { return ++Calls < 3; };
        }
        THttpTransferResult Result;
        std::string Error;
        EXPECT_FALSE(Session.Send(Transfer, Result, Error)) << Case.Name;
        EXPECT_TRUE(Result.Cancelled) << Case.Name;
        EXPECT_EQ(Calls, 3) << Case.Name;  // not asked again after the refusal
        EXPECT_FALSE(Error.empty());

        THttpTransfer Next;
        Next.Path = "/bytes?n=100";
        ASSERT_TRUE(Session.Send(Next, Result, Error)) << Case.Name << ": " << Error;
        EXPECT_EQ(Result.ReplyBytes, 100u);
        EXPECT_FALSE(Result.Cancelled);
    }
}

TEST_F(HttpSession, BrokenRepliesFailWithoutWaitingPastTheStallTimeOut) {
    struct TCase {
        const char* Path;
        uint32_t StallMs;
    } const Cases[] = {
        {"/trickle", 600},            // the body stops coming
        {"/silent", 600},             // no reply head at all
        {"/short?n=1000000", 10000},  // the peer closes before the announced length
    };
    for (const TCase& Case : Cases) {
        THttpSession Session(Options(Case.StallMs));
        THttpTransfer Transfer;
        Transfer.Path = Case.Path;
        THttpTransferResult Result;
        std::string Error;
        const auto Start = TSteady::now();
        EXPECT_FALSE(Session.Send(Transfer, Result, Error)) << Case.Path;
        const auto Took = TSteady::now() - Start;
        EXPECT_FALSE(Result.Cancelled) << Case.Path;
        EXPECT_FALSE(Error.empty()) << Case.Path;
        // Room for a busy machine, far below the minutes a transfer without its stall rule would hang.
        EXPECT_LT(Took, std::chrono::milliseconds(Case.StallMs + 10000)) << Case.Path;
        if (Case.StallMs < 1000) {
            EXPECT_GE(Took, std::chrono::milliseconds(Case.StallMs - 100)) << Case.Path;
        }
    }
    THttpSessionOptions Refused = Options();
    Refused.BaseUrl = "http://127.0.0.1:1";
    THttpSession Nobody(Refused);
    THttpTransferResult Result;
    std::string Error;
    EXPECT_FALSE(Nobody.Send(THttpTransfer(), Result, Error));
    EXPECT_FALSE(Error.empty());
    THttpSessionOptions File = Options();
    File.BaseUrl = "file:///etc";
    THttpSession NotHttp(File);
    EXPECT_FALSE(NotHttp.Send(THttpTransfer(), Result, Error));
}

TEST_F(HttpSession, AbortFromAnotherThreadEndsABlockedTransferAtOnce) {
    THttpSession Session(Options(60000));
    THttpTransfer Transfer;
    Transfer.Path = "/trickle";
    THttpTransferResult Result;
    std::string Error;
    std::thread Aborter([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        Session.Abort();
    });
    const auto Start = TSteady::now();
    EXPECT_FALSE(Session.Send(Transfer, Result, Error));
    EXPECT_LT(TSteady::now() - Start, std::chrono::milliseconds(20000));  // the stall rule would take 60 s
    Aborter.join();
    EXPECT_TRUE(Result.Cancelled);
    // An aborted session stays so: a later transfer fails at once.
    Transfer.Path = "/bytes?n=10";
    EXPECT_FALSE(Session.Send(Transfer, Result, Error));
    EXPECT_TRUE(Result.Cancelled);
}

// The sink may run on a thread of the session's own: an Abort while it runs must not let Send return
// before the call ends, nor may it be called once Send returned (what it captured is gone by then).
TEST_F(HttpSession, AbortDuringASinkCallReturnsAfterItAndCallsItNoMore) {
    THttpSession Session(Options());
    std::atomic<int> Calls{0};
    std::atomic<bool> InSink{false};
    THttpTransfer Transfer;
    Transfer.Path = "/bytes?n=" + std::to_string(64 * 1024 * 1024);
    Transfer.ReplySink = [&](const char*, std::size_t) {
        if (++Calls == 1) {
            InSink = true;
            std::this_thread::sleep_for(std::chrono::milliseconds(500));
            InSink = false;
        }
        return true;
    };
    std::thread Aborter([&] {
        const auto Give = TSteady::now() + std::chrono::seconds(10);
        while (!InSink && TSteady::now() < Give) std::this_thread::sleep_for(std::chrono::milliseconds(1));
        Session.Abort();
    });
    THttpTransferResult Result;
    std::string Error;
    EXPECT_FALSE(Session.Send(Transfer, Result, Error));
    EXPECT_FALSE(InSink);
    EXPECT_TRUE(Result.Cancelled);
    Aborter.join();
    const int AtReturn = Calls;
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    EXPECT_EQ(Calls, AtReturn);
}

}  // namespace
}  // namespace kovalix
