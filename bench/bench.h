#pragma once

#include <benchmark/benchmark.h>

#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "bench/turns.h"

namespace kovalix::bench {

// Heap allocations made so far by this process (operator new), for "nothing allocates" counters.
uint64_t AllocationCount();

// A workload that can also run outside Google Benchmark, a fixed number of times, so that callgrind
// can count its instructions: kovalix_bench --run=NAME --arg=N --times=T
using TFixedRun = void (*)(int64_t Arg, int64_t Times);
void RegisterFixedRun(const std::string& Name, TFixedRun Run);
bool RunFixed(const std::string& Name, int64_t Arg, int64_t Times);

// One of the cases a benchmark compares: its name in the counters and one run of its work.
struct TContender {
    std::string Name;
    std::function<void()> Run;
    // Instead of Run: a run that times itself and returns its microseconds (a part run and scaled up to
    // the whole, say).
    std::function<double()> TimedRun = nullptr;
};

// Cases that are compared are timed in turns, in one benchmark: every iteration runs each contender
// once, the one that goes first moving on by one each iteration, and times each run alone. On a shared
// machine the load moves within seconds, so cases timed one after the other can differ by more than
// what is sought; runs taken side by side share it. Counters: each contender's median run in
// microseconds ("NAME_us") and the first one's median over each other's ("FIRST/NAME"). The
// benchmark's own time is a whole round. A contender may call SkipWithError: the round ends there.
void RunInTurns(benchmark::State& State, const std::vector<TContender>& Contenders);

}  // namespace kovalix::bench
