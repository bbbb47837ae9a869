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

// One hour of per-second byte counts, read newest first: index 0 is the newest second. A plain value:
// no heap, no lock; all-zero is empty.
//
// The samples sit in a ring, so a push writes one slot instead of moving the hour down one place;
// every reader goes through GetItem (or Export), which hides where the ring starts.
struct TRateHistory {
    int32_t Count = 0;    // valid samples, 0..3600
    uint32_t Pushes = 0;  // samples pushed since the last clear; wraps, a running second counter

    void Clear();
    // Appends one second: the oldest sample falls off the end.
    void Push(uint64_t Value);
    // Index counted from the newest (0); callers pass an index below 3,600.
    uint64_t GetItem(uint32_t Index) const { return FItems[Slot(Index)]; }
    void SetItem(uint32_t Index, uint64_t Value) { FItems[Slot(Index)] = Value; }

    // Mean (truncated) / largest of the newest min(MeanSamples, Count) samples; the newest sample
    // itself when MeanSamples or Count is not positive.
    uint64_t Average() const { return Average(MeanSamples()); }
    uint64_t Average(int32_t Samples) const;
    uint64_t Peak() const { return Peak(MeanSamples()); }
    uint64_t Peak(int32_t Samples) const;

    void Export(TExportedHistory& Out) const;
    void Import(const TExportedHistory& In);

private:
    friend TRateHistory Sum(const TRateHistory& A, const TRateHistory& B);
    friend void AddTo(TRateHistory& Total, const TRateHistory& B);

    // Index < 3,600 and FHead < 3,600: one subtraction brings the sum back into the ring.
    uint32_t Slot(uint32_t Index) const {
        const uint32_t At = FHead + Index;
        return At < static_cast<uint32_t>(RateHistorySize) ? At : At - static_cast<uint32_t>(RateHistorySize);
    }

    // The newest sample is at FHead, older ones follow upwards and wrap to slot 0.
    std::array<uint64_t, RateHistorySize> FItems{};
    uint32_t FHead = 0;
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
