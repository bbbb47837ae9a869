// One second of sampling: every source takes its counters (two history pushes each) and the totals
// are rebuilt from the active sources, as the main loop does once a second.
#include <benchmark/benchmark.h>

#include <memory>
#include <vector>

#include "bench/bench.h"
#include "core/net/adapters.h"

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

// Totals rebuilt with the by-value Sum, for comparison with the in-place form the tick uses.
void SumByValue(TSampler& S) {
    S.TotalDown.Clear();
    S.TotalUp.Clear();
    for (auto& Item : S.Items) {
        S.TotalDown = Sum(S.TotalDown, Item->Download);
        S.TotalUp = Sum(S.TotalUp, Item->Upload);
    }
}

void BM_SampleTick(benchmark::State& State) {
    auto Sampler = std::make_unique<TSampler>(State.range(0));
    const uint64_t AllocsBefore = AllocationCount();
    for (auto _ : State) {
        Sampler->Tick();
        benchmark::DoNotOptimize(Sampler->TotalDown.Items[0]);
    }
    const double Allocs = static_cast<double>(AllocationCount() - AllocsBefore);
    State.counters["allocs_per_tick"] = benchmark::Counter(Allocs / static_cast<double>(State.iterations()));
    State.counters["per_source"] = benchmark::Counter(static_cast<double>(State.range(0)),
                                                      benchmark::Counter::kIsIterationInvariantRate |
                                                          benchmark::Counter::kInvert);
}
BENCHMARK(BM_SampleTick)->Arg(1)->Arg(10)->Arg(50);

void BM_TotalsBySum(benchmark::State& State) {
    auto Sampler = std::make_unique<TSampler>(State.range(0));
    for (auto _ : State) {
        SumByValue(*Sampler);
        benchmark::DoNotOptimize(Sampler->TotalDown.Items[0]);
    }
}
BENCHMARK(BM_TotalsBySum)->Arg(1)->Arg(10)->Arg(50);

// For callgrind: the same tick a fixed number of times (the set-up's 3,600 ticks included).
__attribute__((noinline)) void RunSampleTicks(TSampler& Sampler, int64_t Times) {
    for (int64_t I = 0; I < Times; ++I) Sampler.Tick();
}

const bool Registered = [] {
    RegisterFixedRun("sample_tick", [](int64_t Sources, int64_t Times) {
        TSampler Sampler(Sources);
        RunSampleTicks(Sampler, Times);
    });
    return true;
}();

}  // namespace
}  // namespace kovalix::bench
