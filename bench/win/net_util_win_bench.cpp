// One full adapter listing (the interface table, GetAdaptersAddresses, parsed into items), and one second
// of the adapter list as the program runs it (the kept table's counters read again, the adapters listed
// again now and then), against the cheapest raw reads of the same counters: each raw read only fetches
// the rows, it does not look at them. The summaries print each one's time over a raw read's.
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
#include "shell/adapter_list.h"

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

// The program's second: SyncSystemAdapters of the adapter list over the machine's adapters. Each
// iteration is one second of the program, so the listing it makes every ListingIntervalRounds seconds
// is in the mean. The list is made once and run past its first minute (an adapter without a gateway is
// listed every second until then), so the figure is the steady state.
TAdapterListEx& SteadyAdapterList() {
    static TAdapterListEx* List = [] {
        auto* Made = new TAdapterListEx();
        for (uint32_t I = 0; I <= 2 * TAdapterListEx::GatewayWatchRounds; ++I) Made->SyncSystemAdapters();
        return Made;
    }();
    return *List;
}

void BM_AdapterListSecond(TBenchState& State) {
    TAdapterListEx& List = SteadyAdapterList();
    for (auto _ : State) List.SyncSystemAdapters();
    State.SetCounter("adapters", static_cast<double>(List.Count()));
}
KOVALIX_WIN_BENCH(BM_AdapterListSecond);

// The same second and one GetIfTable in turns, each timed on its own: wine's calls go through its
// server, whose speed drifts with the machine's load, so cases run one after the other may disagree by
// more than the difference sought. The ratio of the two sums is the counter.
void BM_AdapterListSecondOverGetIfTable(TBenchState& State) {
    TAdapterListEx& List = SteadyAdapterList();
    std::vector<DWORD> Buffer(8192);
    int64_t SecondTicks = 0, TableTicks = 0;
    const auto Ticks = [] {
        LARGE_INTEGER Now;
        QueryPerformanceCounter(&Now);
        return Now.QuadPart;
    };
    for (auto _ : State) {
        const int64_t Start = Ticks();
        ULONG Size = static_cast<ULONG>(Buffer.size() * sizeof(DWORD));
        if (GetIfTable(reinterpret_cast<PMIB_IFTABLE>(Buffer.data()), &Size, FALSE) != NO_ERROR)
            return State.Fail("GetIfTable failed");
        const int64_t Between = Ticks();
        List.SyncSystemAdapters();
        const int64_t End = Ticks();
        TableTicks += Between - Start;
        SecondTicks += End - Between;
    }
    State.SetCounter("ratio", TableTicks > 0 ? static_cast<double>(SecondTicks) / static_cast<double>(TableTicks) : 0);
}
KOVALIX_WIN_BENCH(BM_AdapterListSecondOverGetIfTable);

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
    std::printf("adapter listing %.2f us = %.1fx the cheapest raw read of its counters (%s, %.2f us)\n",
                Snapshot->NsPerOp / 1000, Snapshot->NsPerOp / Cheapest->NsPerOp, Cheapest->Name.c_str(),
                Cheapest->NsPerOp / 1000);
    const TBenchResult* Second = FindResult(Results, "BM_AdapterListSecond");
    const TBenchResult* Table = FindResult(Results, "BM_RawGetIfTable");
    if (!Second || !Table) return;
    std::printf("the adapter list's second %.2f us = %.2fx one GetIfTable (%.2f us)\n", Second->NsPerOp / 1000,
                Second->NsPerOp / Table->NsPerOp, Table->NsPerOp / 1000);
    if (const TBenchResult* Turns = FindResult(Results, "BM_AdapterListSecondOverGetIfTable"))
        for (const auto& [Name, Value] : Turns->Counters)
            if (Name == "ratio") std::printf("  in turns with GetIfTable: %.2fx\n", Value);
}
KOVALIX_WIN_BENCH_SUMMARY(SummariseSnapshot);

}  // namespace
}  // namespace kovalix::bench
