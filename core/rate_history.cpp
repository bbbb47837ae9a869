#include "core/rate_history.h"

#include <algorithm>
#include <atomic>
#include <cstring>

namespace kovalix {

namespace {
std::atomic<int32_t> MeanSamplesValue{5};
}

int32_t MeanSamples() { return MeanSamplesValue.load(std::memory_order_relaxed); }

void SetMeanSamples(int32_t Value) { MeanSamplesValue.store(Value, std::memory_order_relaxed); }

void TRateHistory::Clear() { *this = TRateHistory(); }

void TRateHistory::Push(uint64_t Value) {
    std::memmove(&Items[1], &Items[0], (RateHistorySize - 1) * sizeof(uint64_t));
    Items[0] = Value;
    if (Count < RateHistorySize) ++Count;
    ++Pushes;
}

uint64_t TRateHistory::Average(int32_t Samples) const {
    if (Samples <= 0 || Count <= 0) return Items[0];
    const int32_t M = std::min({Samples, Count, RateHistorySize});
    uint64_t Total = 0;
    for (int32_t I = 0; I < M; ++I) Total += Items[I];
    return Total / static_cast<uint64_t>(M);
}

uint64_t TRateHistory::Peak(int32_t Samples) const {
    if (Samples <= 0 || Count <= 0) return Items[0];
    const int32_t M = std::min({Samples, Count, RateHistorySize});
    return *std::max_element(Items.begin(), Items.begin() + M);
}

void TRateHistory::Export(TExportedHistory& Out) const {
    std::copy(Items.begin(), Items.end(), Out.begin());
    Out[RateHistorySize] = static_cast<uint64_t>(static_cast<uint32_t>(Count)) | static_cast<uint64_t>(Pushes) << 32;
}

void TRateHistory::Import(const TExportedHistory& In) {
    std::copy(In.begin(), In.begin() + RateHistorySize, Items.begin());
    // A foreign count outside 0..3600 would make readers walk past the samples.
    Count = std::clamp(static_cast<int32_t>(static_cast<uint32_t>(In[RateHistorySize])), 0, RateHistorySize);
    Pushes = static_cast<uint32_t>(In[RateHistorySize] >> 32);
}

namespace {
int32_t ValidCount(const TRateHistory& H) { return std::clamp(H.Count, 0, RateHistorySize); }
}  // namespace

TRateHistory Sum(const TRateHistory& A, const TRateHistory& B) {
    TRateHistory Result;
    const int32_t CountA = ValidCount(A), CountB = ValidCount(B);
    for (int32_t I = 0; I < CountA; ++I) Result.Items[I] += A.Items[I];
    for (int32_t I = 0; I < CountB; ++I) Result.Items[I] += B.Items[I];
    Result.Count = std::max(A.Count, B.Count);
    Result.Pushes = std::max(A.Pushes, B.Pushes);
    return Result;
}

void AddTo(TRateHistory& Total, const TRateHistory& B) {
    const int32_t CountT = ValidCount(Total), CountB = ValidCount(B);
    // Samples beyond Total's own count do not take part in a sum: clear them first.
    std::fill(Total.Items.begin() + CountT, Total.Items.end(), 0);
    for (int32_t I = 0; I < CountB; ++I) Total.Items[I] += B.Items[I];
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
