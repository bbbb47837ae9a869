// The filter-driver kit collector's poll (once a second on the Applications source's thread) over the
// test kit: 20 connections per process, 50 and 500 processes. Each timed poll reads every counter, and
// every counter has grown since the last one (the worst case). Counts the heap allocations per poll
// (steady state: none) and the summary prints how the cost grows from 50 to 500 processes. The kit
// holds one table at a time, so the two sizes take turns: each turn fills the kit again (not timed)
// and times a few polls one by one; the figures are the medians of each size's polls.
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <new>
#include <string>
#include <vector>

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
constexpr uint32_t Sizes[2] = {50, 500};
constexpr int PollsPerTurn = 5;

struct TKit {
    kit::TKitReset Reset = nullptr;
    kit::TKitSetProcessPath SetProcessPath = nullptr;
    kit::TKitOpenTcp OpenTcp = nullptr;
    kit::TKitSetAutoGrow SetAutoGrow = nullptr;

    bool Load() {
        const HMODULE Kit = GetModuleHandleW(L"nfapi.dll");
        Reset = OptionalProc<kit::TKitReset>(Kit, "kit_Reset");
        SetProcessPath = OptionalProc<kit::TKitSetProcessPath>(Kit, "kit_SetProcessPath");
        OpenTcp = OptionalProc<kit::TKitOpenTcp>(Kit, "kit_OpenTcp");
        SetAutoGrow = OptionalProc<kit::TKitSetAutoGrow>(Kit, "kit_SetAutoGrow");
        return Reset && SetProcessPath && OpenTcp && SetAutoGrow;
    }

    // An empty kit, then Processes programs with their connections; the connections' count.
    uint64_t Fill(uint32_t Processes) const {
        uint64_t Id = 0;
        const uint32_t FirstPid = 5000001;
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
        return Id;
    }
};

double MicrosecondsSince(const LARGE_INTEGER& Start) {
    LARGE_INTEGER Now, Frequency;
    QueryPerformanceCounter(&Now);
    QueryPerformanceFrequency(&Frequency);
    return static_cast<double>(Now.QuadPart - Start.QuadPart) * 1e6 / static_cast<double>(Frequency.QuadPart);
}

void BM_KitPoll(TBenchState& State) {
    if (!NfApiAvailable()) return State.Skip("the test kit is not beside this program");
    TKit Kit;
    if (!Kit.Load()) return State.Fail("the kit's control exports are missing");
    State.RequireIterations(MinRounds);
    std::vector<double> Times[2];
    uint64_t Polls[2] = {}, Allocations[2] = {}, Connections[2] = {};
    int First = 0;
    for (auto _ : State) {
        for (int Step = 0; Step < 2; ++Step) {
            const int Size = (First + Step) % 2;
            State.PauseTiming();
            Kit.Reset();
            ProcessTrack().Clear();
            auto Collector = CreateKitCollector();
            Connections[Size] = Kit.Fill(Sizes[Size]);
            Collector->Poll();      // the table settles
            Kit.SetAutoGrow(1500);  // every counter has grown at every poll: each one is applied
            State.ResumeTiming();
            for (int Poll = 0; Poll < PollsPerTurn; ++Poll) {
                const uint64_t Before = GAllocations.load();
                LARGE_INTEGER Start;
                QueryPerformanceCounter(&Start);
                Collector->Poll();
                const double Took = MicrosecondsSince(Start);
                Allocations[Size] += GAllocations.load() - Before;
                Times[Size].push_back(Took);
                ++Polls[Size];
            }
            State.PauseTiming();
            Collector.reset();
            State.ResumeTiming();
        }
        First ^= 1;
    }
    Kit.Reset();
    for (int Size = 0; Size < 2; ++Size) {
        const std::string Name = std::to_string(Sizes[Size]);
        State.SetCounter(Name + "_us", Median(Times[Size]));
        State.SetCounter(Name + "_connections", static_cast<double>(Connections[Size]));
        State.SetCounter(Name + "_allocs/poll",
                         Polls[Size] ? static_cast<double>(Allocations[Size]) / static_cast<double>(Polls[Size]) : 0);
    }
}
KOVALIX_WIN_BENCH(BM_KitPoll);

KOVALIX_WIN_BENCH_SUMMARY([](const TBenchResults& Results) {
    const TBenchResult* const Both = FindResult(Results, "BM_KitPoll");
    if (!Both || Counter(*Both, "50_us") <= 0) return;
    std::printf("kit poll: %.3f ms for 500 processes (10,000 connections), %.2fx the cost of 50 processes, "
                "medians in turns\n",
                Counter(*Both, "500_us") / 1e3, Counter(*Both, "500_us") / Counter(*Both, "50_us"));
});

}  // namespace
}  // namespace kovalix::bench
