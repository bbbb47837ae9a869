// Any sequence of readings (good or failed, any gap, any speed), of a source whose fresh counters
// count or not (a local adapter after the start's table): the item's samples must follow the counting
// rules, checked against an independent 64-bit model of them; its totals must equal the sum of its
// samples, and the histories must stay within bounds.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <memory>

#include "base/clock.h"
#include "core/net/adapters.h"

namespace {

using namespace kovalix;

class TStepClock : public TClock {
public:
    uint64_t Ms = 5000000;
    TDateTime Now() const override { return 45000; }
    uint64_t TickCountMs() const override { return Ms; }
};

struct TModel {
    bool HasBase = false;
    uint32_t LastOctets = 0, LastPackets = 0;
    uint64_t LastMs = 0;
    int Missed = 0;
    uint64_t Total = 0;
    std::deque<uint64_t> History;  // newest first

    void Push(uint64_t V) {
        History.push_front(V);
        if (History.size() > 3600) History.pop_back();
    }
    static double Limit(uint64_t Speed, uint64_t Ms) {
        const double Seconds = static_cast<double>(Ms < 1000 ? 1000 : Ms) / 1000.0;
        return static_cast<double>(Speed ? Speed : 1000000000ull) * 1.25 / 8.0 * Seconds;
    }
    // Fresh: fresh counters count, since FreshMs.
    void Add(bool Valid, uint32_t Octets, uint32_t Packets, uint64_t Speed, uint64_t NowMs, bool Resumed, bool Fresh,
             uint64_t FreshMs) {
        if (!Valid) {
            Push(0);
            if (HasBase && Missed < 3599) ++Missed;
            return;
        }
        // The whole counter, when fresh counters count and the link could have carried it since FreshMs.
        const uint64_t Whole =
            Fresh && static_cast<double>(Octets) <= Limit(Speed, NowMs - FreshMs) ? uint64_t{Octets} : 0;
        const uint64_t Elapsed = NowMs - LastMs;
        // Fell, and not from the upper half to below the middle (a possible wrap of its own).
        const bool PacketsRestarted = Packets < LastPackets && !(Packets == 0 && Octets > LastOctets) &&
                                      !(LastPackets >= 0x80000000u && Packets <= 0x7FFFFFFEu);
        const bool Bridged = HasBase && (Missed == 0 || Elapsed <= 30000 || Resumed);
        if (!HasBase && Fresh) {
            Total += Whole;
            Push(Whole);
        } else if (Bridged || (HasBase && Fresh)) {
            uint64_t D = 0;
            if (!Bridged) {
                // After a long gap only a fall tells a restart.
                if (PacketsRestarted || (Packets >= LastPackets && Octets < LastOctets)) D = Whole;
            } else if (Packets >= LastPackets || (Packets == 0 && Octets > LastOctets)) {
                // A fallen packet counter is a restart, unless it reads zero beside bytes that rose.
                const uint64_t Old = LastOctets, New = Octets;
                if (New >= Old) {
                    D = New - Old;
                } else if (Old >= 0x80000000ull && New <= 0x7FFFFFFEull) {
                    D = (0xFFFFFFFFull - Old) + New + 1;
                    if (static_cast<double>(D) > Limit(Speed, Elapsed)) D = Whole;
                } else {
                    D = Whole;
                }
            } else if (PacketsRestarted) {
                D = Whole;
            }
            Total += D;
            const uint64_t N =
                static_cast<uint64_t>(std::min<std::size_t>(static_cast<std::size_t>(Missed), History.size())) + 1;
            Push(0);
            for (uint64_t I = 0; I < N; ++I) History[I] = D / N + (I < D % N ? 1 : 0);
        } else {
            Push(0);
        }
        HasBase = true;
        LastOctets = Octets;
        LastPackets = Packets;
        LastMs = NowMs;
        Missed = 0;
    }
};

uint32_t Read32(const uint8_t*& Data, std::size_t& Size) {
    uint32_t V = 0;
    const std::size_t N = Size < 4 ? Size : 4;
    std::memcpy(&V, Data, N);
    Data += N;
    Size -= N;
    return V;
}

void Check(bool Condition) {
    if (!Condition) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* Data, std::size_t Size) {
    if (Size < 1) return 0;
    const int32_t Samples = static_cast<int8_t>(*Data);
    // Bit 6 of the first byte: the list allows fresh counters before every reading (a local adapter
    // after the start's table), since the step before.
    const bool FreshEachReading = (*Data++ & 0x40) != 0;
    --Size;
    TStepClock Clock;
    SetClock(&Clock);
    auto Item = std::make_unique<TAdapterItem>();
    TModel In, Out;
    uint32_t Steps = 0;
    uint64_t InSpeed = 0, OutSpeed = 0;  // the last known speeds, kept as the item keeps them
    bool Resumed = false;                // a sleep stays in force until a good reading
    bool Fresh = false;                  // fresh counters are allowed until a good reading
    uint64_t FreshMs = 0;                // since then (the first allowance counts)
    while (Size > 0) {
        // A flags byte: bit 0 a failed reading, bit 1 a sleep before it, bits 2-3 the speed, bits 4-7 the
        // seconds since the last reading (1 + the value, x 4 when bit 1 is set).
        const uint8_t Flags = *Data++;
        --Size;
        TCounterReading R;
        R.InOctets = Read32(Data, Size);
        R.OutOctets = Read32(Data, Size);
        R.InPackets = Read32(Data, Size);
        R.OutPackets = Read32(Data, Size);
        R.Valid = (Flags & 1) == 0;
        static const uint64_t Speeds[] = {0, 10000000, 1000000000, 100000000000ull};
        R.InSpeed = Speeds[(Flags >> 2) & 3];
        R.OutSpeed = Speeds[3 - ((Flags >> 2) & 3)];
        const bool Sleep = (Flags & 2) != 0;
        if (FreshEachReading) {
            Item->AllowFreshCounters(Clock.Ms);
            if (!Fresh) FreshMs = Clock.Ms;
            Fresh = true;
        }
        Clock.Ms += 1000ull * (1u + (Flags >> 4)) * (Sleep ? 4u : 1u);
        if (Sleep) Item->ResumeFromSleep();
        if (R.Valid && R.InSpeed) InSpeed = R.InSpeed;
        if (R.Valid && R.OutSpeed) OutSpeed = R.OutSpeed;
        Resumed = Resumed || Sleep;
        In.Add(R.Valid, R.InOctets, R.InPackets, InSpeed, Clock.Ms, Resumed, Fresh, FreshMs);
        Out.Add(R.Valid, R.OutOctets, R.OutPackets, OutSpeed, Clock.Ms, Resumed, Fresh, FreshMs);
        if (R.Valid) Resumed = Fresh = false;
        Item->AddCounters(R);
        ++Steps;
        Check(Item->SessionIn == In.Total && Item->PendingOut == Out.Total);
        for (std::size_t I = 0; I < In.History.size() && I < 64; ++I) {
            Check(Item->Download.GetItem(static_cast<uint32_t>(I)) == In.History[I]);
            Check(Item->Upload.GetItem(static_cast<uint32_t>(I)) == Out.History[I]);
        }
    }
    SetClock(nullptr);
    const uint32_t N = Steps;
    Check(Item->Download.Count == static_cast<int32_t>(N < 3600 ? N : 3600));
    Check(Item->Upload.Count == Item->Download.Count);
    Check(Item->Download.Pushes == N);
    if (N <= 3600) {
        uint64_t Sum = 0;
        for (uint32_t I = 0; I < N; ++I) Sum += Item->Download.GetItem(I);
        Check(Sum == In.Total);
    }
    if (Item->Download.Count > 0 && Samples > 0) Check(Item->Download.Peak(Samples) >= Item->Download.Average(Samples));
    const TRateHistory Both = Sum(Item->Download, Item->Upload);
    Check(Both.Count == Item->Download.Count);
    return 0;
}
