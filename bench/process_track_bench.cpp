// The per-application table under its two regular loads: the collector's poll once a second (every
// connection's absolute counters read and applied under the table's lock) and the adapter list's minute
// flush of every application into a usage database file.
#include <benchmark/benchmark.h>

#include <chrono>
#include <filesystem>
#include <memory>
#include <string>
#include <system_error>
#include <vector>

#include "bench/bench.h"
#include "core/db.h"
#include "core/net/adapters.h"
#include "core/net/monitoring.h"
#include "core/net/process_track.h"
#include "shell/adapter_list.h"
#include "shell/processes_rules.h"
#include "tests/core/net/idle_device.h"

namespace kovalix::bench {
namespace {

constexpr int64_t ConnectionsPerProcess = 20;

// What a collector holds per connection: here the index of the connection's counters in the kit's array.
class TBenchFlow : public TFlowHolder {
public:
    explicit TBenchFlow(uint32_t AIndex) : Index(AIndex) {}
    uint32_t Index;
};

// The kit's side: absolute counters that grow by a fixed step each second.
struct TKitCounters {
    uint64_t In, Out, InStep, OutStep;
};

std::string AppPath(int64_t Index) { return "C:\\Program Files\\Vendor " + std::to_string(Index) + "\\app.exe"; }

// Processes programs with ConnectionsPerProcess connections each, opened through the collectors'
// open step. Every connection grows every second: the worst case of a poll.
struct TPollBench {
    TProcessTrack Track;
    std::vector<TKitCounters> Kit;
    uint64_t Round = 0;

    explicit TPollBench(int64_t Processes, int64_t Connections = ConnectionsPerProcess) {
        Track.Lock();
        for (int64_t P = 0; P < Processes; ++P)
            for (int64_t C = 0; C < Connections; ++C) {
                const auto Index = static_cast<uint32_t>(Kit.size());
                Kit.push_back({static_cast<uint64_t>(C) * 1000, 500, 1500 + static_cast<uint64_t>(C), 100});
                Track.OpenConnection(
                    static_cast<uint32_t>(1000 + P), static_cast<uint64_t>(P * 100 + C), TConnectionEndpoints{},
                    [P](uint32_t, std::string& Path, std::string& Description) {
                        Path = AppPath(P);
                        Description = "Application " + std::to_string(P);
                        return true;
                    },
                    [Index] { return std::make_unique<TBenchFlow>(Index); });
            }
        Track.Unlock();
        Poll();  // every base taken: the steady state
    }

    // The collector's poll.
    void Poll() {
        ++Round;
        const TProcessTableLock Lock(Track);
        for (auto& [PID, Process] : Track.Processes())
            for (auto& [Id, Connection] : Process->Connections) {
                const auto* Flow = static_cast<const TBenchFlow*>(Connection->Flow.get());
                if (!Flow) continue;
                const TKitCounters& Counters = Kit[Flow->Index];
                const uint64_t In = Counters.In + Round * Counters.InStep;
                const uint64_t Out = Counters.Out + Round * Counters.OutStep;
                if (Connection->HasNewTraffic(In, Out)) Connection->UpdateTotals(In, Out);
            }
    }
    // The Applications source's second on top: every meter closes its second.
    void Tick() {
        const TProcessTableLock Lock(Track);
        uint64_t In = 0, Out = 0;
        for (auto& [PID, Process] : Track.Processes())
            for (auto& [Id, Connection] : Process->Connections) Connection->TickRates(In, Out);
    }
};

void BM_ProcessPoll(benchmark::State& State) {
    auto Bench = std::make_unique<TPollBench>(State.range(0));
    const uint64_t Before = AllocationCount();
    for (auto _ : State) Bench->Poll();
    State.counters["allocs_per_poll"] =
        benchmark::Counter(static_cast<double>(AllocationCount() - Before) / static_cast<double>(State.iterations()));
    State.counters["connections"] = benchmark::Counter(static_cast<double>(Bench->Kit.size()));
    State.counters["per_connection"] =
        benchmark::Counter(static_cast<double>(Bench->Kit.size()),
                           benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}
BENCHMARK(BM_ProcessPoll)->Arg(50)->Arg(100)->Arg(200)->Arg(500)->Unit(benchmark::kMicrosecond);

void BM_ProcessPollAndTick(benchmark::State& State) {
    auto Bench = std::make_unique<TPollBench>(State.range(0));
    const uint64_t Before = AllocationCount();
    for (auto _ : State) {
        Bench->Poll();
        Bench->Tick();
    }
    State.counters["allocs_per_poll"] =
        benchmark::Counter(static_cast<double>(AllocationCount() - Before) / static_cast<double>(State.iterations()));
}
BENCHMARK(BM_ProcessPollAndTick)->Arg(500)->Unit(benchmark::kMicrosecond);

// The graph window's applications view against the collector, on one table of 500 applications with
// 10 connections each, every one moving data: how long the view's refresh holds the table's lock (its
// sort comes after; the hold alone is timed) in turns with the collector's per-second poll, which holds
// it throughout.
class TTimedRates : public TProcessRateTable {
public:
    explicit TTimedRates(TProcessTrack& Track) : FRates(Track) {}
    void Lock() override {
        FRates.Lock();
        FLocked = std::chrono::steady_clock::now();
    }
    void Unlock() override {
        Held = std::chrono::steady_clock::now() - FLocked;
        FRates.Unlock();
    }
    void ForEachProcess(const std::function<void(const TProcessRateSample&)>& Visit) override {
        FRates.ForEachProcess(Visit);
    }
    std::chrono::steady_clock::duration Held{};

private:
    TProcessTrackRates FRates;
    std::chrono::steady_clock::time_point FLocked;
};

constexpr int64_t ViewProcesses = 500, ViewConnectionsPerProcess = 10;

void BM_ApplicationsViewRefreshLockHeld(benchmark::State& State) {
    TPollBench Bench(ViewProcesses, ViewConnectionsPerProcess);
    for (int I = 0; I < 5; ++I) {
        Bench.Poll();
        Bench.Tick();
    }
    TTimedRates Table(Bench.Track);
    TProcessRateList List;
    RunInTurns(State, {{"view_lock", nullptr,
                        [&] {
                            List.Refresh(Table);
                            return std::chrono::duration<double, std::micro>(Table.Held).count();
                        }},
                       {"poll", [&] { Bench.Poll(); }}});
    State.counters["rows"] = benchmark::Counter(static_cast<double>(List.Count()));
    State.counters["connections"] = benchmark::Counter(static_cast<double>(Bench.Kit.size()));
}
BENCHMARK(BM_ApplicationsViewRefreshLockHeld)->Unit(benchmark::kMicrosecond);

// The minute flush of Processes applications through the adapter list into a database file in a
// temporary folder: snapshot, PROCESS and PROCESS_USAGE rows in one transaction, then the subtraction
// and the purge. Each application has one connection with a minute of traffic.
struct TFlushBench {
    std::filesystem::path Folder;
    std::unique_ptr<TKovalixDB> DB;
    TAdapterListEx List;
    TProcessTrack Track;
    std::vector<TConnectionItem*> Connections;

    explicit TFlushBench(int64_t Processes) {
        Folder = std::filesystem::temp_directory_path() /
                 ("kovalix-bench-" + std::to_string(std::chrono::steady_clock::now().time_since_epoch().count()));
        std::filesystem::create_directories(Folder);
        DB = TKovalixDB::OpenOrThrow((Folder / "Kovalix.db3").string());
        // The Applications source's polling thread, which the flush does not use.
        TAdapterItem::SetDeviceFactory([](uint8_t) { return std::make_unique<test::TIdleDevice>(); });
        auto Apps = std::make_unique<TAdapterItemEx>();
        Apps->Kind = akProcess;
        Apps->Name = ProcessAdapterName;
        Apps->Description = "Applications";
        Apps->SetActive(true);
        List.Add(std::move(Apps));
        List.SetProcessUsageSource(&Track);
        {
            const TProcessTableLock Lock(Track);
            for (int64_t P = 0; P < Processes; ++P)
                Connections.push_back(Track.OpenConnection(
                    static_cast<uint32_t>(1000 + P), 1, TConnectionEndpoints{},
                    [P](uint32_t, std::string& Path, std::string& Description) {
                        Path = AppPath(P);
                        Description = "Application " + std::to_string(P);
                        return true;
                    },
                    [] { return std::unique_ptr<TFlowHolder>(); }));
        }
        Count();
        List.SaveToDB(*DB);  // the PROCESS rows exist from now on, as after the first minute
    }
    ~TFlushBench() {
        List.Clear();
        TAdapterItem::SetDeviceFactory(nullptr);
        DB.reset();
        std::error_code Ignored;
        std::filesystem::remove_all(Folder, Ignored);
    }
    void Count() {
        const TProcessTableLock Lock(Track);
        for (TConnectionItem* Connection : Connections) Connection->AddTraffic(60 * 125000, 60 * 12500);
    }
};

void BM_ProcessFlush(benchmark::State& State) {
    TFlushBench Bench(State.range(0));
    for (auto _ : State) {
        State.PauseTiming();
        Bench.Count();
        State.ResumeTiming();
        Bench.List.SaveToDB(*Bench.DB);
    }
}
BENCHMARK(BM_ProcessFlush)->Arg(500)->Unit(benchmark::kMillisecond);

// For callgrind: the poll a fixed number of times.
__attribute__((noinline)) void RunProcessPolls(TPollBench& Bench, int64_t Times) {
    for (int64_t I = 0; I < Times; ++I) Bench.Poll();
}

const bool Registered = [] {
    RegisterFixedRun("process_poll", [](int64_t Processes, int64_t Times) {
        TPollBench Bench(Processes);
        RunProcessPolls(Bench, Times);
    });
    return true;
}();

}  // namespace
}  // namespace kovalix::bench
