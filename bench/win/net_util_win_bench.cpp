// One full adapter snapshot (GetAdaptersAddresses, then GetIfEntry for each adapter, parsed into items),
// against the cheapest raw reads of the same counters: each raw read only fetches the rows, it does not
// look at them. The summary prints the snapshot's time over the fastest raw read: its overhead.
#ifndef NOMINMAX
#define NOMINMAX
#endif
// winsock2.h must come before windows.h.
#include <winsock2.h>
#include <ws2tcpip.h>
#include <windows.h>
#include <iphlpapi.h>
#include <netioapi.h>

#include <cstdio>
#include <string>
#include <vector>

#include "bench/win/win_bench.h"
#include "core/net/net_util.h"

namespace kovalix::bench {
namespace {

void BM_IfListSnapshot(TBenchState& State) {
    std::size_t Adapters = 0;
    for (auto _ : State) {
        const auto List = TIfList::CreatePlatform();
        Adapters = List->Count();
        DoNotOptimize(Adapters);
    }
    State.SetCounter("adapters", static_cast<double>(Adapters));
}
KOVALIX_WIN_BENCH(BM_IfListSnapshot);

// The interface indexes of the snapshot's adapters: the per-interface reads fetch exactly its counters.
std::vector<ULONG> SnapshotIndexes() {
    std::vector<ULONG> Indexes;
    const auto List = TIfList::CreatePlatform();
    for (std::size_t I = 0; I < List->Count(); ++I) Indexes.push_back((*List)[I].Index);
    return Indexes;
}

// Every interface's MIB_IFROW (loopback too) into a buffer kept across iterations, unsorted.
void BM_RawGetIfTable(TBenchState& State) {
    std::vector<DWORD> Buffer(8192);  // the table is DWORDs throughout
    ULONG Rows = 0;
    for (auto _ : State) {
        ULONG Size = static_cast<ULONG>(Buffer.size() * sizeof(DWORD));
        DWORD Result = GetIfTable(reinterpret_cast<PMIB_IFTABLE>(Buffer.data()), &Size, FALSE);
        if (Result == ERROR_INSUFFICIENT_BUFFER) {
            // Only before the first full read or when interfaces appeared: not the steady state.
            Buffer.resize(Size / sizeof(DWORD) * 2);
            Size = static_cast<ULONG>(Buffer.size() * sizeof(DWORD));
            Result = GetIfTable(reinterpret_cast<PMIB_IFTABLE>(Buffer.data()), &Size, FALSE);
        }
        if (Result != NO_ERROR) {
            State.Fail("GetIfTable failed with " + std::to_string(Result));
            break;
        }
        Rows = reinterpret_cast<const MIB_IFTABLE*>(Buffer.data())->dwNumEntries;
        DoNotOptimize(Buffer.data());
    }
    State.SetCounter("rows", Rows);
}
KOVALIX_WIN_BENCH(BM_RawGetIfTable);

// Every interface's MIB_IF_ROW2 (64-bit counters) in a table the call allocates and we free.
void BM_RawGetIfTable2(TBenchState& State) {
    ULONG Rows = 0;
    for (auto _ : State) {
        PMIB_IF_TABLE2 Table = nullptr;
        const DWORD Result = GetIfTable2(&Table);
        if (Result != NO_ERROR) {
            State.Fail("GetIfTable2 failed with " + std::to_string(Result));
            break;
        }
        Rows = Table->NumEntries;
        DoNotOptimize(Table);
        FreeMibTable(Table);
    }
    State.SetCounter("rows", Rows);
}
KOVALIX_WIN_BENCH(BM_RawGetIfTable2);

// The snapshot's own counter call, once per adapter of the snapshot, without the adapter list.
void BM_RawGetIfEntryEach(TBenchState& State) {
    const std::vector<ULONG> Indexes = SnapshotIndexes();
    if (Indexes.empty()) return State.Skip("no adapter is up");
    MIB_IFROW Row;
    for (auto _ : State) {
        for (const ULONG Index : Indexes) {
            Row = {};
            Row.dwIndex = Index;
            if (GetIfEntry(&Row) != NO_ERROR) return State.Fail("GetIfEntry failed for index " + std::to_string(Index));
            DoNotOptimize(Row);
        }
    }
    State.SetCounter("adapters", static_cast<double>(Indexes.size()));
}
KOVALIX_WIN_BENCH(BM_RawGetIfEntryEach);

// The same adapters through GetIfEntry2 (64-bit counters).
void BM_RawGetIfEntry2Each(TBenchState& State) {
    const std::vector<ULONG> Indexes = SnapshotIndexes();
    if (Indexes.empty()) return State.Skip("no adapter is up");
    MIB_IF_ROW2 Row;
    for (auto _ : State) {
        for (const ULONG Index : Indexes) {
            Row = {};
            Row.InterfaceIndex = Index;
            if (GetIfEntry2(&Row) != NO_ERROR)
                return State.Fail("GetIfEntry2 failed for index " + std::to_string(Index));
            DoNotOptimize(Row);
        }
    }
    State.SetCounter("adapters", static_cast<double>(Indexes.size()));
}
KOVALIX_WIN_BENCH(BM_RawGetIfEntry2Each);

void SummariseSnapshot(const TBenchResults& Results) {
    const TBenchResult* Snapshot = FindResult(Results, "BM_IfListSnapshot");
    const TBenchResult* Cheapest = nullptr;
    for (const char* Name :
         {"BM_RawGetIfTable", "BM_RawGetIfTable2", "BM_RawGetIfEntryEach", "BM_RawGetIfEntry2Each"}) {
        const TBenchResult* Raw = FindResult(Results, Name);
        if (Raw && (!Cheapest || Raw->NsPerOp < Cheapest->NsPerOp)) Cheapest = Raw;
    }
    if (!Snapshot || !Cheapest) return;
    std::printf("adapter snapshot %.2f us = %.1fx the cheapest raw read of its counters (%s, %.2f us)\n",
                Snapshot->NsPerOp / 1000, Snapshot->NsPerOp / Cheapest->NsPerOp, Cheapest->Name.c_str(),
                Cheapest->NsPerOp / 1000);
}
KOVALIX_WIN_BENCH_SUMMARY(SummariseSnapshot);

}  // namespace
}  // namespace kovalix::bench
