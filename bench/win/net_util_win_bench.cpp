// One full adapter listing (the interface table, GetAdaptersAddresses, parsed into items), and one second
// of the adapter list as the program runs it (the kept table's counters read again, the adapters listed
// again now and then), against the cheapest raw reads of the same counters: each raw read only fetches
// the rows, it does not look at them. Each takes turns with the raw reads it is compared with, in one
// case: wine's calls go through its server, whose speed drifts with the machine's load, so cases run one
// after the other may disagree by more than the difference sought. The summary prints each one's
// median over a raw read's.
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

// The program's second: SyncSystemAdapters of the adapter list over the machine's adapters. Each run
// is one second of the program; the median is a second without the listing it makes every
// ListingIntervalRounds seconds (BM_IfListSnapshot times that listing). The list is made once and run
// past its first minute (an adapter without a gateway is listed every second until then), so the
// figure is the steady state.
TAdapterListEx& SteadyAdapterList() {
    static TAdapterListEx* List = [] {
        auto* Made = new TAdapterListEx();
        for (uint32_t I = 0; I <= 2 * TAdapterListEx::GatewayWatchRounds; ++I) Made->SyncSystemAdapters();
        return Made;
    }();
    return *List;
}

// The interface indexes of the snapshot's adapters: the per-interface reads fetch exactly its counters.
std::vector<ULONG> SnapshotIndexes() {
    std::vector<ULONG> Indexes;
    const auto List = TIfList::CreatePlatform();
    for (std::size_t I = 0; I < List->Count(); ++I) Indexes.push_back((*List)[I].Index);
    return Indexes;
}

// Every interface's MIB_IFROW (loopback too) into a buffer kept across runs, unsorted.
class TRawGetIfTable {
public:
    bool Read(TBenchState& State) {
        ULONG Size = static_cast<ULONG>(FBuffer.size() * sizeof(DWORD));
        DWORD Result = GetIfTable(reinterpret_cast<PMIB_IFTABLE>(FBuffer.data()), &Size, FALSE);
        if (Result == ERROR_INSUFFICIENT_BUFFER) {
            // Only before the first full read or when interfaces appeared: not the steady state.
            FBuffer.resize(Size / sizeof(DWORD) * 2);
            Size = static_cast<ULONG>(FBuffer.size() * sizeof(DWORD));
            Result = GetIfTable(reinterpret_cast<PMIB_IFTABLE>(FBuffer.data()), &Size, FALSE);
        }
        if (Result != NO_ERROR) {
            State.Fail("GetIfTable failed with " + std::to_string(Result));
            return false;
        }
        DoNotOptimize(FBuffer.data());
        return true;
    }
    ULONG Rows() const { return reinterpret_cast<const MIB_IFTABLE*>(FBuffer.data())->dwNumEntries; }

private:
    std::vector<DWORD> FBuffer = std::vector<DWORD>(8192);  // the table is DWORDs throughout
};

// Every interface's MIB_IF_ROW2 (64-bit counters) in a table the call allocates and we free.
void RawGetIfTable2(TBenchState& State) {
    PMIB_IF_TABLE2 Table = nullptr;
    const DWORD Result = GetIfTable2(&Table);
    if (Result != NO_ERROR) return State.Fail("GetIfTable2 failed with " + std::to_string(Result));
    DoNotOptimize(Table);
    FreeMibTable(Table);
}

// The snapshot's own counter call, once per adapter of the snapshot, without the adapter list.
void RawGetIfEntryEach(TBenchState& State, const std::vector<ULONG>& Indexes) {
    for (const ULONG Index : Indexes) {
        MIB_IFROW Row{};
        Row.dwIndex = Index;
        if (GetIfEntry(&Row) != NO_ERROR) return State.Fail("GetIfEntry failed for index " + std::to_string(Index));
        DoNotOptimize(Row);
    }
}

// The same adapters through GetIfEntry2 (64-bit counters).
void RawGetIfEntry2Each(TBenchState& State, const std::vector<ULONG>& Indexes) {
    for (const ULONG Index : Indexes) {
        MIB_IF_ROW2 Row{};
        Row.InterfaceIndex = Index;
        if (GetIfEntry2(&Row) != NO_ERROR) return State.Fail("GetIfEntry2 failed for index " + std::to_string(Index));
        DoNotOptimize(Row);
    }
}

// The full listing in turns with the four raw reads.
void BM_IfListSnapshot(TBenchState& State) {
    const std::vector<ULONG> Indexes = SnapshotIndexes();
    if (Indexes.empty()) return State.Skip("no adapter is up");
    std::size_t Adapters = 0;
    TRawGetIfTable Table;
    RunInTurns(State, {{"snapshot",
                        [&] {
                            const auto List = TIfList::CreatePlatform();
                            Adapters = List->Count();
                            DoNotOptimize(Adapters);
                        }},
                       {"GetIfTable", [&] { Table.Read(State); }},
                       {"GetIfTable2", [&] { RawGetIfTable2(State); }},
                       {"GetIfEntryEach", [&] { RawGetIfEntryEach(State, Indexes); }},
                       {"GetIfEntry2Each", [&] { RawGetIfEntry2Each(State, Indexes); }}});
    State.SetCounter("adapters", static_cast<double>(Adapters));
    State.SetCounter("rows", Table.Rows());
}
KOVALIX_WIN_BENCH(BM_IfListSnapshot);

// The adapter list's second in turns with one GetIfTable.
void BM_AdapterListSecond(TBenchState& State) {
    TAdapterListEx& List = SteadyAdapterList();
    TRawGetIfTable Table;
    RunInTurns(State, {{"second", [&] { List.SyncSystemAdapters(); }}, {"GetIfTable", [&] { Table.Read(State); }}});
    State.SetCounter("adapters", static_cast<double>(List.Count()));
}
KOVALIX_WIN_BENCH(BM_AdapterListSecond);

void SummariseSnapshot(const TBenchResults& Results) {
    if (const TBenchResult* Snapshot = FindResult(Results, "BM_IfListSnapshot")) {
        const char* Cheapest = nullptr;
        for (const char* Name : {"GetIfTable", "GetIfTable2", "GetIfEntryEach", "GetIfEntry2Each"}) {
            const double Us = Counter(*Snapshot, std::string(Name) + "_us");
            if (Us > 0 && (!Cheapest || Us < Counter(*Snapshot, std::string(Cheapest) + "_us"))) Cheapest = Name;
        }
        if (Cheapest)
            std::printf("adapter listing %.2f us = %.1fx the cheapest raw read of its counters (%s, %.2f us), "
                        "medians in turns\n",
                        Counter(*Snapshot, "snapshot_us"), Counter(*Snapshot, std::string("snapshot/") + Cheapest),
                        Cheapest, Counter(*Snapshot, std::string(Cheapest) + "_us"));
    }
    if (const TBenchResult* Second = FindResult(Results, "BM_AdapterListSecond"))
        std::printf("the adapter list's second %.2f us = %.2fx one GetIfTable (%.2f us), medians in turns\n",
                    Counter(*Second, "second_us"), Counter(*Second, "second/GetIfTable"),
                    Counter(*Second, "GetIfTable_us"));
}
KOVALIX_WIN_BENCH_SUMMARY(SummariseSnapshot);

}  // namespace
}  // namespace kovalix::bench
