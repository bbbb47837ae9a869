#include "core/rate_history.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <vector>

namespace kovalix {
namespace {

TRateHistory HistoryOf(const std::vector<uint64_t>& OldestFirst) {
    TRateHistory H;
    for (uint64_t V : OldestFirst) H.Push(V);
    return H;
}

std::unique_ptr<TExportedHistory> Exported(const TRateHistory& H) {
    auto Out = std::make_unique<TExportedHistory>();
    H.Export(*Out);
    return Out;
}

TEST(RateHistoryTest, PushKeepsOneHourAndCountsEveryPush) {
    auto H = std::make_unique<TRateHistory>();
    for (uint64_t I = 1; I <= 3601; ++I) H->Push(I);
    EXPECT_EQ(H->Count, 3600);
    EXPECT_EQ(H->Pushes, 3601u);
    EXPECT_EQ(H->GetItem(0), 3601u);
    EXPECT_EQ(H->GetItem(3599), 2u);  // the first value pushed is gone
    H->Clear();
    EXPECT_EQ(H->Count, 0);
    EXPECT_EQ(H->Pushes, 0u);
    EXPECT_EQ(H->GetItem(3599), 0u);
}

// Wherever the newest sample happens to lie in storage, every reader sees the hour newest first: the
// push counts put it at the start, the middle, the end of the storage and past a full turn.
TEST(RateHistoryTest, EveryReaderSeesTheNewestFirstWhateverThePushCount) {
    const auto Value = [](uint64_t Push) { return Push * 7 + 3; };  // the Push-th value pushed, from 1
    for (const uint64_t Pushes : {1ull, 2ull, 1800ull, 3599ull, 3600ull, 3601ull, 5000ull, 7201ull}) {
        SCOPED_TRACE(::testing::Message() << Pushes << " pushes");
        auto H = std::make_unique<TRateHistory>();
        for (uint64_t P = 1; P <= Pushes; ++P) H->Push(Value(P));
        const uint32_t Valid = static_cast<uint32_t>(std::min<uint64_t>(Pushes, 3600));
        ASSERT_EQ(H->Count, static_cast<int32_t>(Valid));
        const auto Out = Exported(*H);
        for (uint32_t I = 0; I < 3600; ++I) {
            const uint64_t Expected = I < Valid ? Value(Pushes - I) : 0;
            ASSERT_EQ(H->GetItem(I), Expected) << "index " << I;
            ASSERT_EQ((*Out)[I], Expected) << "exported index " << I;
        }
        if (Pushes >= 3) {
            EXPECT_EQ(H->Average(3), (Value(Pushes) + Value(Pushes - 1) + Value(Pushes - 2)) / 3);
        }
        EXPECT_EQ(H->Peak(3600), Value(Pushes));

        // SetItem rewrites the sample at that age, and the next push moves it one second older.
        H->SetItem(2, 1);
        H->Push(99);
        EXPECT_EQ(H->GetItem(0), 99u);
        EXPECT_EQ(H->GetItem(3), 1u);

        // Sums line up samples of the same age, not of the same storage place.
        auto Other = std::make_unique<TRateHistory>();
        for (int P = 0; P < 10; ++P) Other->Push(1000);
        const auto Total = std::make_unique<TRateHistory>(Sum(*Other, *H));
        auto InPlace = std::make_unique<TRateHistory>(*Other);
        AddTo(*InPlace, *H);
        for (const TRateHistory* S : {Total.get(), InPlace.get()}) {
            EXPECT_EQ(S->GetItem(0), 1099u);
            EXPECT_EQ(S->GetItem(9), 1000u + H->GetItem(9));
            EXPECT_EQ(S->GetItem(10), H->GetItem(10));
            EXPECT_EQ(S->GetItem(3599), H->GetItem(3599));
        }

        // An imported copy reads the same and goes on from there.
        auto Copy = std::make_unique<TRateHistory>();
        Copy->Import(*Exported(*H));
        Copy->Push(5);
        H->Push(5);
        EXPECT_EQ(*Exported(*Copy), *Exported(*H));
    }
}

// A total whose own count is short drops what lies beyond it before adding, wherever its storage starts.
TEST(RateHistoryTest, AddToClearsTheTotalsSamplesBeyondItsCount) {
    auto Total = std::make_unique<TRateHistory>();
    for (int P = 0; P < 3605; ++P) Total->Push(50);  // storage turned over
    Total->Count = 2;                                // as a cleared-then-refilled total would read
    auto B = std::make_unique<TRateHistory>();
    for (int P = 0; P < 4; ++P) B->Push(1);
    AddTo(*Total, *B);
    EXPECT_EQ(Total->Count, 4);
    EXPECT_EQ(Total->GetItem(0), 51u);
    EXPECT_EQ(Total->GetItem(1), 51u);
    EXPECT_EQ(Total->GetItem(2), 1u);
    EXPECT_EQ(Total->GetItem(3), 1u);
    EXPECT_EQ(Total->GetItem(4), 0u);
    EXPECT_EQ(Total->GetItem(3599), 0u);
}

TEST(RateHistoryTest, PushesWrapAtTwoToThe32) {
    TRateHistory H;
    H.Pushes = 0xFFFFFFFFu;
    H.Push(1);
    EXPECT_EQ(H.Pushes, 0u);
}

TEST(RateHistoryTest, AverageAndPeakFollowMeanSamples) {
    struct Case {
        std::vector<uint64_t> OldestFirst;
        int32_t MeanSamples;
        uint64_t Average, Peak;
    };
    const Case Cases[] = {
        {{10, 30}, 5, 20, 30},             // fewer samples than MeanSamples: divide by the count
        {{3, 4}, 5, 3, 4},                 // truncated
        {{50, 10, 20}, 0, 20, 20},         // 0: the newest sample
        {{50, 10, 20}, -3, 20, 20},        // negative: the newest sample
        {{1, 2, 3, 4, 5, 6, 7}, 3, 6, 7},  // only the newest three
        {{7, 1}, 100, 4, 7},
        {{}, 5, 0, 0},  // empty history: the (zero) newest sample
    };
    for (const Case& C : Cases) {
        SCOPED_TRACE(::testing::Message() << "MeanSamples " << C.MeanSamples << ", count " << C.OldestFirst.size());
        const TRateHistory H = HistoryOf(C.OldestFirst);
        EXPECT_EQ(H.Average(C.MeanSamples), C.Average);
        EXPECT_EQ(H.Peak(C.MeanSamples), C.Peak);
    }
}

TEST(RateHistoryTest, AverageReadsTheSettingAtEachCall) {
    const TRateHistory H = HistoryOf({100, 0, 0, 0, 0, 10});
    SetMeanSamples(1);
    EXPECT_EQ(H.Average(), 10u);
    SetMeanSamples(6);
    EXPECT_EQ(H.Average(), 110u / 6);
    SetMeanSamples(5);
}

TEST(RateHistoryTest, SumAddsEachHistoryOnlyUpToItsOwnCount) {
    auto Short = std::make_unique<TRateHistory>();
    auto Long = std::make_unique<TRateHistory>();
    for (int I = 0; I < 10; ++I) Short->Push(1000);
    Short->SetItem(20, 777);  // beyond Short's count: must not be added
    for (int I = 0; I < 3700; ++I) Long->Push(1);

    const auto Total = std::make_unique<TRateHistory>(Sum(*Short, *Long));
    EXPECT_EQ(Total->Count, 3600);
    EXPECT_EQ(Total->Pushes, 3700u);
    EXPECT_EQ(Total->GetItem(0), 1001u);
    EXPECT_EQ(Total->GetItem(9), 1001u);
    EXPECT_EQ(Total->GetItem(10), 1u);
    EXPECT_EQ(Total->GetItem(20), 1u);
    EXPECT_EQ(Total->GetItem(3599), 1u);

    auto InPlace = std::make_unique<TRateHistory>(*Short);
    AddTo(*InPlace, *Long);
    EXPECT_EQ(*Exported(*InPlace), *Exported(*Total));
    EXPECT_EQ(InPlace->Count, Total->Count);
    EXPECT_EQ(InPlace->Pushes, Total->Pushes);
}

TEST(RateHistoryTest, ExportPacksCountAndPushesIntoTheLastValue) {
    TRateHistory H = HistoryOf({5, 6, 7});
    H.Pushes = 0x12345678u;
    auto Out = std::make_unique<TExportedHistory>();
    H.Export(*Out);
    EXPECT_EQ((*Out)[0], 7u);
    EXPECT_EQ((*Out)[2], 5u);
    EXPECT_EQ((*Out)[3600], (0x12345678ull << 32) | 3u);

    (*Out)[3600] = (1ull << 32) | 0xFFFFFFF0u;  // a negative count from a damaged source
    TRateHistory Back;
    Back.Import(*Out);
    EXPECT_EQ(Back.Count, 0);
    EXPECT_EQ(Back.Pushes, 1u);
}

TEST(RateMeterTest, TickClosesTheOpenSecondAndKeepsSixtyClosedOnes) {
    TRateMeter M;
    for (uint64_t I = 1; I <= 100; ++I) {
        M.Add(I);
        EXPECT_EQ(M.Tick(), I);
    }
    EXPECT_EQ(M.Count, 61);
    EXPECT_EQ(M.Slots[0], 0u);
    EXPECT_EQ(M.Slots[1], 100u);
    EXPECT_EQ(M.Slots[60], 41u);
    // MeanSamples above 60: the mean of slots 1..60 = 41..100.
    EXPECT_EQ(M.Average(100), (41u + 100u) * 60u / 2u / 60u);
    EXPECT_EQ(M.Average(2), 99u);
    EXPECT_EQ(M.Average(0), 100u);
}

TEST(RateMeterTest, AMeterNeverTickedAveragesZeroWhateverTheOpenSecondHolds) {
    TRateMeter M;
    M.Add(5000);
    EXPECT_EQ(M.Average(5), 0u);
    EXPECT_EQ(M.Average(0), 0u);
}

}  // namespace
}  // namespace kovalix
