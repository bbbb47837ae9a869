#pragma once

#include <cstdint>
#include <map>
#include <string>

namespace kovalix::bench {

// Heap allocations made so far by this process (operator new), for "nothing allocates" counters.
uint64_t AllocationCount();

// A workload that can also run outside Google Benchmark, a fixed number of times, so that callgrind
// can count its instructions: kovalix_bench --run=NAME --arg=N --times=T
using TFixedRun = void (*)(int64_t Arg, int64_t Times);
void RegisterFixedRun(const std::string& Name, TFixedRun Run);
bool RunFixed(const std::string& Name, int64_t Arg, int64_t Times);

}  // namespace kovalix::bench
