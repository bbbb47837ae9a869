#pragma once

#include <array>
#include <cstdint>

namespace kovalix {

constexpr int32_t RateHistorySize = 3600;  // one hour of seconds
constexpr int32_t ExportedHistorySize = RateHistorySize + 1;

// A history handed to a graph window: the 3,600 samples newest first, then Count in the low and
// Pushes in the high 32 bits of the last value.
using TExportedHistory = std::array<uint64_t, ExportedHistorySize>;

// The advanced setting MeanSamples: how many newest samples a shown rate averages. The settings
// store keeps it current; averages read it at each call. Default 5.
int32_t MeanSamples();
void SetMeanSamples(int32_t Value);

// One hour of per-second byte counts, newest first. A plain value: no heap, no lock; all-zero is empty.
struct TRateHistory {
    std::array<uint64_t, RateHistorySize> Items{};
    int32_t Count = 0;    // valid samples, 0..3600
    uint32_t Pushes = 0;  // samples pushed since the last clear; wraps, a running second counter

    void Clear();
    // Appends one second: the oldest sample falls off the end.
    void Push(uint64_t Value);
    // Index counted from the newest (0); callers pass an index below 3,600.
    uint64_t GetItem(uint32_t Index) const { return Items[Index]; }
    void SetItem(uint32_t Index, uint64_t Value) { Items[Index] = Value; }

    // Mean (truncated) / largest of the newest min(MeanSamples, Count) samples; the newest sample
    // itself when MeanSamples or Count is not positive.
    uint64_t Average() const { return Average(MeanSamples()); }
    uint64_t Average(int32_t Samples) const;
    uint64_t Peak() const { return Peak(MeanSamples()); }
    uint64_t Peak(int32_t Samples) const;

    void Export(TExportedHistory& Out) const;
    void Import(const TExportedHistory& In);
};

// Element-wise sum of A's first A.Count and B's first B.Count samples (wrapping); Count and Pushes
// are the larger of the two.
TRateHistory Sum(const TRateHistory& A, const TRateHistory& B);
// Total := Sum(Total, B) without building a temporary history.
void AddTo(TRateHistory& Total, const TRateHistory& B);

// The per-connection speed meter: bytes of the open second plus the last 60 closed seconds.
struct TRateMeter {
    std::array<uint64_t, 61> Slots{};  // 0 = the open second, 1 = the most recent closed one
    int32_t Count = 0;                 // seconds closed, capped at 61

    void Add(uint64_t Bytes) { Slots[0] += Bytes; }
    // Closes the open second and returns its byte count.
    uint64_t Tick();
    // Mean (truncated) of the newest min(MeanSamples, Count, 60) closed seconds; slot 1 when
    // MeanSamples or Count is not positive. The open second never counts.
    uint64_t Average() const { return Average(MeanSamples()); }
    uint64_t Average(int32_t Samples) const;
};

}  // namespace kovalix
