#include "core/rate_history.h"

#include <gtest/gtest.h>

#include <memory>
#include <vector>

namespace kovalix {
namespace {

TRateHistory HistoryOf(const std::vector<uint64_t>& OldestFirst) {
    TRateHistory H;
    for (uint64_t V : OldestFirst) H.Push(V);
    return H;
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
    Short->Items[20] = 777;  // beyond Short's count: must not be added
    for (int I = 0; I < 3700; ++I) Long->Push(1);

    const auto Total = std::make_unique<TRateHistory>(Sum(*Short, *Long));
    EXPECT_EQ(Total->Count, 3600);
    EXPECT_EQ(Total->Pushes, 3700u);
    EXPECT_EQ(Total->Items[0], 1001u);
    EXPECT_EQ(Total->Items[9], 1001u);
    EXPECT_EQ(Total->Items[10], 1u);
    EXPECT_EQ(Total->Items[20], 1u);
    EXPECT_EQ(Total->Items[3599], 1u);

    auto InPlace = std::make_unique<TRateHistory>(*Short);
    AddTo(*InPlace, *Long);
    EXPECT_EQ(InPlace->Items, Total->Items);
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
