#include "core/rate_history.h"

#include <algorithm>
#include <atomic>
#include <cstring>

namespace kovalix {

namespace {

std::atomic<int32_t> MeanSamplesValue{5};

constexpr uint32_t RingSize = RateHistorySize;

uint32_t Next(uint32_t Slot) { return Slot + 1 == RingSize ? 0 : Slot + 1; }

int32_t ValidCount(const TRateHistory& H) { return std::clamp(H.Count, 0, RateHistorySize); }

}  // namespace

int32_t MeanSamples() { return MeanSamplesValue.load(std::memory_order_relaxed); }

void SetMeanSamples(int32_t Value) { MeanSamplesValue.store(Value, std::memory_order_relaxed); }

void TRateHistory::Clear() { *this = TRateHistory(); }

void TRateHistory::Push(uint64_t Value) {
    // The slot before the newest becomes the newest; it held the oldest sample, which falls off.
    FHead = FHead == 0 ? RingSize - 1 : FHead - 1;
    FItems[FHead] = Value;
    if (Count < RateHistorySize) ++Count;
    ++Pushes;
}

uint64_t TRateHistory::Average(int32_t Samples) const {
    if (Samples <= 0 || Count <= 0) return GetItem(0);
    const int32_t M = std::min({Samples, Count, RateHistorySize});
    uint64_t Total = 0;
    uint32_t At = FHead;
    for (int32_t I = 0; I < M; ++I, At = Next(At)) Total += FItems[At];
    return Total / static_cast<uint64_t>(M);
}

uint64_t TRateHistory::Peak(int32_t Samples) const {
    if (Samples <= 0 || Count <= 0) return GetItem(0);
    const int32_t M = std::min({Samples, Count, RateHistorySize});
    uint64_t Result = 0;
    uint32_t At = FHead;
    for (int32_t I = 0; I < M; ++I, At = Next(At)) Result = std::max(Result, FItems[At]);
    return Result;
}

void TRateHistory::Export(TExportedHistory& Out) const {
    // Newest first: the ring from its head to the end, then its start up to the head.
    const auto Copied = std::copy(FItems.begin() + FHead, FItems.end(), Out.begin());
    std::copy(FItems.begin(), FItems.begin() + FHead, Copied);
    Out[RateHistorySize] = static_cast<uint64_t>(static_cast<uint32_t>(Count)) | static_cast<uint64_t>(Pushes) << 32;
}

void TRateHistory::Import(const TExportedHistory& In) {
    std::copy(In.begin(), In.begin() + RateHistorySize, FItems.begin());
    FHead = 0;
    // A foreign count outside 0..3600 would make readers walk past the samples.
    Count = std::clamp(static_cast<int32_t>(static_cast<uint32_t>(In[RateHistorySize])), 0, RateHistorySize);
    Pushes = static_cast<uint32_t>(In[RateHistorySize] >> 32);
}

namespace {

// Adds Count samples of one ring, from slot From on, to another from slot To on (wrapping at the
// end of either), in runs that are contiguous in both, so the inner loop is a plain array sum.
void AddRing(uint64_t* Target, uint32_t To, const uint64_t* Source, uint32_t From, uint32_t Count) {
    while (Count > 0) {
        const uint32_t Run = std::min({Count, RingSize - To, RingSize - From});
        uint64_t* __restrict To64 = Target + To;
        const uint64_t* __restrict From64 = Source + From;
        for (std::size_t I = 0; I < Run; ++I) To64[I] += From64[I];
        Count -= Run;
        To = To + Run == RingSize ? 0 : To + Run;
        From = From + Run == RingSize ? 0 : From + Run;
    }
}

}  // namespace

TRateHistory Sum(const TRateHistory& A, const TRateHistory& B) {
    TRateHistory Result;  // its ring starts at slot 0
    AddRing(Result.FItems.data(), 0, A.FItems.data(), A.FHead, static_cast<uint32_t>(ValidCount(A)));
    AddRing(Result.FItems.data(), 0, B.FItems.data(), B.FHead, static_cast<uint32_t>(ValidCount(B)));
    Result.Count = std::max(A.Count, B.Count);
    Result.Pushes = std::max(A.Pushes, B.Pushes);
    return Result;
}

void AddTo(TRateHistory& Total, const TRateHistory& B) {
    const uint32_t CountT = static_cast<uint32_t>(ValidCount(Total));
    // Samples beyond Total's own count do not take part in a sum: clear them first (the oldest part of
    // the hour, at most two runs of the ring).
    const uint32_t Stale = Total.Slot(CountT % RingSize);
    const uint32_t StaleCount = RingSize - CountT;
    const uint32_t FirstRun = std::min(StaleCount, RingSize - Stale);
    std::fill_n(Total.FItems.begin() + Stale, FirstRun, 0);
    std::fill_n(Total.FItems.begin(), StaleCount - FirstRun, 0);
    AddRing(Total.FItems.data(), Total.FHead, B.FItems.data(), B.FHead, static_cast<uint32_t>(ValidCount(B)));
    Total.Count = std::max(Total.Count, B.Count);
    Total.Pushes = std::max(Total.Pushes, B.Pushes);
}

uint64_t TRateMeter::Tick() {
    const uint64_t Result = Slots[0];
    std::memmove(&Slots[1], &Slots[0], 60 * sizeof(uint64_t));
    Slots[0] = 0;
    if (Count < 61) ++Count;
    return Result;
}

uint64_t TRateMeter::Average(int32_t Samples) const {
    if (Samples <= 0 || Count <= 0) return Slots[1];
    const int32_t M = std::min({Samples, Count, 60});
    uint64_t Total = 0;
    for (int32_t I = 1; I <= M; ++I) Total += Slots[I];
    return Total / static_cast<uint64_t>(M);
}

}  // namespace kovalix
