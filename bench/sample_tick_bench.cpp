// One second of sampling: every source takes its counters (two history pushes each) and the totals
// are rebuilt from the active sources, as the main loop does once a second. Also the adapter list's
// own tick (a fixture adapter table through SyncSystemAdapters) and its minute flush.
#include <benchmark/benchmark.h>

#include <memory>
#include <string>
#include <vector>

#include "bench/adapter_list_scene.h"
#include "bench/bench.h"
#include "core/db.h"
#include "core/net/adapters.h"
#include "core/net/net_util.h"
#include "shell/adapter_list.h"

namespace kovalix::bench {
namespace {

struct TSampler {
    std::vector<std::unique_ptr<TAdapterItem>> Items;
    TRateHistory TotalDown, TotalUp;
    uint32_t Counter = 1;

    explicit TSampler(int64_t Sources) {
        for (int64_t I = 0; I < Sources; ++I) {
            Items.push_back(std::make_unique<TAdapterItem>());
            Items.back()->SetActive(true);
        }
        for (int I = 0; I < 3600; ++I) Tick();  // full histories: the steady state
    }

    void Tick() {
        Counter += 1500;
        for (auto& Item : Items) Item->AddCounters(Counter, Counter / 2, Counter / 1000, Counter / 2000);
        TotalDown.Clear();
        TotalUp.Clear();
        for (auto& Item : Items) {
            AddTo(TotalDown, Item->Download);
            AddTo(TotalUp, Item->Upload);
        }
    }
};

// Totals rebuilt with the by-value Sum, compared with the in-place form the tick uses.
void SumByValue(TSampler& S) {
    S.TotalDown.Clear();
    S.TotalUp.Clear();
    for (auto& Item : S.Items) {
        S.TotalDown = Sum(S.TotalDown, Item->Download);
        S.TotalUp = Sum(S.TotalUp, Item->Upload);
    }
}

void SumInPlace(TSampler& S) {
    S.TotalDown.Clear();
    S.TotalUp.Clear();
    for (auto& Item : S.Items) {
        AddTo(S.TotalDown, Item->Download);
        AddTo(S.TotalUp, Item->Upload);
    }
}

void BM_SampleTick(benchmark::State& State) {
    auto Sampler = std::make_unique<TSampler>(State.range(0));
    const uint64_t AllocsBefore = AllocationCount();
    for (auto _ : State) {
        Sampler->Tick();
        benchmark::DoNotOptimize(Sampler->TotalDown.GetItem(0));
    }
    const double Allocs = static_cast<double>(AllocationCount() - AllocsBefore);
    State.counters["allocs_per_tick"] = benchmark::Counter(Allocs / static_cast<double>(State.iterations()));
    State.counters["per_source"] =
        benchmark::Counter(static_cast<double>(State.range(0)),
                           benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}
BENCHMARK(BM_SampleTick)->Arg(1)->Arg(10)->Arg(50);

// The totals rebuilt in place (as the tick does) in turns with the by-value Sum.
void BM_TotalsBySum(benchmark::State& State) {
    auto Sampler = std::make_unique<TSampler>(State.range(0));
    RunInTurns(State, {{"in_place",
                        [&] {
                            SumInPlace(*Sampler);
                            benchmark::DoNotOptimize(Sampler->TotalDown.GetItem(0));
                        }},
                       {"by_value", [&] {
                            SumByValue(*Sampler);
                            benchmark::DoNotOptimize(Sampler->TotalDown.GetItem(0));
                        }}});
}
BENCHMARK(BM_TotalsBySum)->Arg(1)->Arg(10)->Arg(50);

// For callgrind: the same tick a fixed number of times (the set-up's 3,600 ticks included).
__attribute__((noinline)) void RunSampleTicks(TSampler& Sampler, int64_t Times) {
    for (int64_t I = 0; I < Times; ++I) Sampler.Tick();
}

// ---- The adapter list ----

// The main loop's tick through the adapter list. list_allocs_per_tick leaves out what reading the
// table allocates: the list itself should allocate nothing.
void BM_AdapterListTick(benchmark::State& State) {
    auto Sampler = std::make_unique<TListSampler>(State.range(0));
    uint64_t Before = AllocationCount();
    { auto Table = ReadAdapterTable(); }
    const uint64_t TableAllocs = AllocationCount() - Before;
    Before = AllocationCount();
    for (auto _ : State) {
        Sampler->List.SyncSystemAdapters();
        benchmark::DoNotOptimize(Sampler->List.TotalDown.GetItem(0));
    }
    const double Ticks = static_cast<double>(State.iterations());
    const double Allocs = static_cast<double>(AllocationCount() - Before) / Ticks;
    State.counters["allocs_per_tick"] = benchmark::Counter(Allocs);
    State.counters["list_allocs_per_tick"] = benchmark::Counter(Allocs - static_cast<double>(TableAllocs));
}
BENCHMARK(BM_AdapterListTick)->Arg(1)->Arg(4)->Arg(16)->Arg(64);

// The list's own work per second (TOwnTicker). BM_AdapterListOwnTickAgainstKernel (net_util_bench.cpp)
// takes turns with the kernel's counter dump over as many links.
void BM_AdapterListOwnTick(benchmark::State& State) {
    auto Ticker = std::make_unique<TOwnTicker>(State.range(0));
    const uint64_t Before = AllocationCount();
    for (auto _ : State) {
        Ticker->Tick();
        benchmark::DoNotOptimize(Ticker->Sampler.List.TotalDown.GetItem(0));
    }
    State.counters["allocs_per_tick"] =
        benchmark::Counter(static_cast<double>(AllocationCount() - Before) / static_cast<double>(State.iterations()));
    State.counters["per_source"] =
        benchmark::Counter(static_cast<double>(State.range(0)),
                           benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}
BENCHMARK(BM_AdapterListOwnTick)->Arg(1)->Arg(4)->Arg(16)->Arg(64);

// One minute's flush of Sources active adapters, each with a minute of traffic pending, into an
// in-memory usage database (the disk's sync time is left out).
struct TFlusher {
    std::unique_ptr<TKovalixDB> DB = TKovalixDB::OpenOrThrow(":memory:");
    TAdapterListEx List;

    explicit TFlusher(int64_t Sources) {
        for (int64_t I = 0; I < Sources; ++I) {
            auto Item = std::make_unique<TAdapterItemEx>();
            Item->Name = "{4D36E972-E325-11CE-BFC1-08002BE1" + std::to_string(1000 + I) + "}";
            Item->Description = "Ethernet adapter " + std::to_string(I);
            Item->SetActive(true);
            List.Add(std::move(Item));
        }
        Flush();  // the ADAPTER and USER rows exist from now on, as after the first minute
    }
    void Flush() {
        for (TAdapterItemEx* Item : List) Item->SetUnsavedTraffic(60 * 125000, 60 * 12500);
        List.SaveToDB(*DB);
    }
};

void BM_UsageFlush(benchmark::State& State) {
    TFlusher Flusher(State.range(0));
    for (auto _ : State) Flusher.Flush();
}
BENCHMARK(BM_UsageFlush)->Arg(16)->Unit(benchmark::kMicrosecond);

__attribute__((noinline)) void RunListTicks(TListSampler& Sampler, int64_t Times) {
    for (int64_t I = 0; I < Times; ++I) Sampler.List.SyncSystemAdapters();
}

__attribute__((noinline)) void RunListOwnTicks(TOwnTicker& Ticker, int64_t Times) {
    for (int64_t I = 0; I < Times; ++I) Ticker.Tick();
}

__attribute__((noinline)) void RunUsageFlushes(TFlusher& Flusher, int64_t Times) {
    for (int64_t I = 0; I < Times; ++I) Flusher.Flush();
}

const bool Registered = [] {
    RegisterFixedRun("sample_tick", [](int64_t Sources, int64_t Times) {
        TSampler Sampler(Sources);
        RunSampleTicks(Sampler, Times);
    });
    RegisterFixedRun("adapter_list_tick", [](int64_t Sources, int64_t Times) {
        TListSampler Sampler(Sources);
        RunListTicks(Sampler, Times);
    });
    RegisterFixedRun("adapter_list_own_tick", [](int64_t Sources, int64_t Times) {
        TOwnTicker Ticker(Sources);
        RunListOwnTicks(Ticker, Times);
    });
    RegisterFixedRun("usage_flush", [](int64_t Sources, int64_t Times) {
        TFlusher Flusher(Sources);
        RunUsageFlushes(Flusher, Times);
    });
    return true;
}();

}  // namespace
}  // namespace kovalix::bench
