// The filter-driver kit collector's poll (once a second on the Applications source's thread) over the
// test kit: 20 connections per process, 50 and 500 processes. Each timed poll reads every counter, and
// every counter has grown since the last one (the worst case). Counts the heap allocations per poll (steady state:
// none) and the summary prints how the cost grows from 50 to 500 processes.
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <new>
#include <string>

#include "base/optional_proc_windows.h"
#include "bench/win/win_bench.h"
#include "core/net/nfapi_windows.h"
#include "core/net/process_capture.h"
#include "core/net/process_track.h"
#include "tests/kit/kit_control.h"

namespace {
std::atomic<uint64_t> GAllocations{0};
}  // namespace

// Every allocation of this program goes through here (the test kit has its own heap).
void* operator new(std::size_t Size) {
    GAllocations.fetch_add(1, std::memory_order_relaxed);
    if (void* const Block = std::malloc(Size ? Size : 1)) return Block;
    throw std::bad_alloc();
}
void operator delete(void* Block) noexcept { std::free(Block); }
void operator delete(void* Block, std::size_t) noexcept { std::free(Block); }

namespace kovalix::bench {
namespace {

constexpr uint32_t ConnectionsPerProcess = 20;

void KitPoll(TBenchState& State, uint32_t Processes) {
    using namespace kit;
    if (!NfApiAvailable()) return State.Skip("the test kit is not beside this program");
    const HMODULE Kit = GetModuleHandleW(L"nfapi.dll");
    const auto Reset = OptionalProc<TKitReset>(Kit, "kit_Reset");
    const auto SetProcessPath = OptionalProc<TKitSetProcessPath>(Kit, "kit_SetProcessPath");
    const auto OpenTcp = OptionalProc<TKitOpenTcp>(Kit, "kit_OpenTcp");
    const auto SetAutoGrow = OptionalProc<TKitSetAutoGrow>(Kit, "kit_SetAutoGrow");
    if (!Reset || !SetProcessPath || !OpenTcp || !SetAutoGrow)
        return State.Fail("the kit's control exports are missing");
    Reset();
    ProcessTrack().Clear();
    {
        const auto Collector = CreateKitCollector();
        const uint32_t FirstPid = 5000001;
        uint64_t Id = 0;
        for (uint32_t P = 0; P < Processes; ++P) {
            const uint32_t Pid = FirstPid + 2 * P;
            SetProcessPath(Pid, (L"C:\\Apps\\app" + std::to_wstring(P) + L".exe").c_str());
            for (uint32_t C = 0; C < ConnectionsPerProcess; ++C) {
                TNfTcpConnInfo Info{};
                Info.ProcessId = Pid;
                Info.AddressFamily = 2;
                Info.LocalAddress.Family = Info.RemoteAddress.Family = 2;
                Info.LocalAddress.Data[0] = 192, Info.LocalAddress.Data[1] = 168, Info.LocalAddress.Data[3] = 10;
                Info.RemoteAddress.Data[0] = 198, Info.RemoteAddress.Data[1] = 51, Info.RemoteAddress.Data[2] = 100;
                OpenTcp(++Id, &Info);
            }
        }
        const uint64_t Connections = Id;
        Collector->Poll();  // the table settles
        SetAutoGrow(1500);  // every counter has grown at every poll: each one is applied
        uint64_t Polls = 0;
        const uint64_t Before = GAllocations.load();
        for (auto _ : State) {
            Collector->Poll();
            ++Polls;
        }
        const uint64_t Allocations = GAllocations.load() - Before;
        State.SetCounter("connections", static_cast<double>(Connections));
        State.SetCounter("allocs/poll", Polls ? static_cast<double>(Allocations) / static_cast<double>(Polls) : 0);
    }
    Reset();
}

KOVALIX_WIN_BENCH_NAMED("BM_KitPoll/50", [](TBenchState& State) { KitPoll(State, 50); });
KOVALIX_WIN_BENCH_NAMED("BM_KitPoll/500", [](TBenchState& State) { KitPoll(State, 500); });

KOVALIX_WIN_BENCH_SUMMARY([](const TBenchResults& Results) {
    const TBenchResult* const Small = FindResult(Results, "BM_KitPoll/50");
    const TBenchResult* const Large = FindResult(Results, "BM_KitPoll/500");
    if (!Small || !Large || Small->NsPerOp <= 0) return;
    std::printf("kit poll: %.3f ms for 500 processes (10,000 connections), %.2fx the cost of 50 processes\n",
                Large->NsPerOp / 1e6, Large->NsPerOp / Small->NsPerOp);
});

}  // namespace
}  // namespace kovalix::bench
