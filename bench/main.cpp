/*
 * Gives the benchmarks a global allocation counter, a name-to-function table of fixed runs, and a
 * driver that times several contenders in rotating order within each benchmark iteration. `main`
 * either runs one registered fixed run with its `Arg` and `Times`, or hands control to Google
 * Benchmark.
 */
#include <benchmark/benchmark.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <new>
#include <string>

#include "bench/bench.h"

namespace {
std::atomic<uint64_t> Allocations{0};

// A function-local static, so registrations made during other files' static initialization find
// the map already built, whatever the initialization order.
std::map<std::string, kovalix::bench::TFixedRun>& FixedRuns() {
    static std::map<std::string, kovalix::bench::TFixedRun> Runs;
    return Runs;
}
}  // namespace

void* operator new(std::size_t Size) {
    Allocations.fetch_add(1, std::memory_order_relaxed);
    // Zero-size requests ask `malloc` for one byte, so a zero-size new cannot get null back and
    // throw.
    if (void* P = std::malloc(Size ? Size : 1)) return P;
    throw std::bad_alloc();
}
void operator delete(void* P) noexcept { std::free(P); }
void operator delete(void* P, std::size_t) noexcept { std::free(P); }

namespace kovalix::bench {

uint64_t AllocationCount() { return Allocations.load(std::memory_order_relaxed); }

// Registering a name twice keeps the later run.
void RegisterFixedRun(const std::string& Name, TFixedRun Run) { FixedRuns()[Name] = Run; }

bool RunFixed(const std::string& Name, int64_t Arg, int64_t Times) {
    const auto It = FixedRuns().find(Name);
    if (It == FixedRuns().end()) return false;
    It->second(Arg, Times);
    return true;
}

void RunInTurns(benchmark::State& State, const std::vector<TContender>& Contenders) {
    const std::size_t Count = Contenders.size();
    std::vector<std::vector<double>> Times(Count);
    std::size_t First = 0;
    // `First` rotates so each contender leads in turn: with three contenders, iteration 0 runs
    // 0,1,2 and iteration 1 runs 1,2,0.
    for (auto _ : State) {
        for (std::size_t Step = 0; Step < Count && !State.error_occurred(); ++Step) {
            const std::size_t Index = (First + Step) % Count;
            // A contender with `TimedRun` reports its own microseconds, such as an external tool's
            // timer, instead of the wall clock.
            if (Contenders[Index].TimedRun) {
                Times[Index].push_back(Contenders[Index].TimedRun());
                continue;
            }
            const auto Start = std::chrono::steady_clock::now();
            Contenders[Index].Run();
            const std::chrono::duration<double, std::micro> Took = std::chrono::steady_clock::now() - Start;
            Times[Index].push_back(Took.count());
        }
        if (State.error_occurred()) break;
        First = (First + 1) % Count;
    }
    // After an error nothing is reported, so partial samples never reach the counters.
    if (State.error_occurred()) return;
    std::vector<std::string> Names;
    for (const TContender& Contender : Contenders) Names.push_back(Contender.Name);
    ReportTurns(Names, Times, [&](const std::string& Name, double Value) { State.counters[Name] = Value; });
}

}  // namespace kovalix::bench

int main(int argc, char** argv) {
    std::string Run;
    int64_t Arg = 1, Times = 1;
    for (int I = 1; I < argc; ++I) {
        if (std::strncmp(argv[I], "--run=", 6) == 0) Run = argv[I] + 6;
        if (std::strncmp(argv[I], "--arg=", 6) == 0) Arg = std::atoll(argv[I] + 6);
        // Later flags override earlier ones; `atoll` gives 0 for non-numbers.
        if (std::strncmp(argv[I], "--times=", 8) == 0) Times = std::atoll(argv[I] + 8);
    }
    // A fixed run skips Google Benchmark's flag parsing entirely; an unknown name exits with 2.
    if (!Run.empty()) {
        if (kovalix::bench::RunFixed(Run, Arg, Times)) return 0;
        std::fprintf(stderr, "unknown fixed run: %s\n", Run.c_str());
        return 2;
    }
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
