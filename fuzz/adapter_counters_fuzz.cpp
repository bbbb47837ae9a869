// Any sequence of raw counter readings: the item's samples must follow the difference rule (checked
// against an independent 64-bit formulation), its totals must equal the sum of its samples, and the
// histories must stay within bounds.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <vector>

#include "core/net/adapters.h"

namespace {

uint64_t ExpectedSample(uint32_t LastOctets, uint32_t LastPackets, uint32_t Octets, uint32_t Packets) {
    if (LastOctets == 0 || Octets == 0 || Packets < LastPackets) return 0;
    const uint64_t Old = LastOctets, New = Octets;
    if (New >= Old) return New - Old;
    if (Old >= 0x80000000ull && New <= 0x7FFFFFFEull) return (0xFFFFFFFFull - Old) + New + 1;
    return 0;
}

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
    using namespace kovalix;
    if (Size < 1) return 0;
    const int32_t Samples = static_cast<int8_t>(*Data++) ;
    --Size;
    auto Item = std::make_unique<TAdapterItem>();
    std::vector<uint64_t> Expected;
    uint64_t ExpectedTotal = 0;
    while (Size > 0) {
        const uint32_t In = Read32(Data, Size), Out = Read32(Data, Size);
        const uint32_t InP = Read32(Data, Size), OutP = Read32(Data, Size);
        const uint64_t E = ExpectedSample(Item->LastInOctets, Item->LastInPackets, In, InP);
        Item->AddCounters(In, Out, InP, OutP);
        Check(Item->Download.GetItem(0) == E);
        Expected.push_back(E);
        ExpectedTotal += E;
    }
    const std::size_t N = Expected.size();
    Check(Item->Download.Count == static_cast<int32_t>(N < 3600 ? N : 3600));
    Check(Item->Upload.Count == Item->Download.Count);
    Check(Item->Download.Pushes == static_cast<uint32_t>(N));
    Check(Item->SessionIn == ExpectedTotal && Item->PendingIn == ExpectedTotal);
    if (Item->Download.Count > 0 && Samples > 0) Check(Item->Download.Peak(Samples) >= Item->Download.Average(Samples));
    const TRateHistory Both = Sum(Item->Download, Item->Upload);
    Check(Both.Count == Item->Download.Count);
    return 0;
}
