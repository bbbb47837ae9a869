// The Windows timing harness: registry, QueryPerformanceCounter timing, the run loop and the command line.
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <string>

#include "bench/win/win_bench.h"

namespace kovalix::bench {

namespace {

struct TCase {
    std::string Name;
    TBenchFunction Function;
};

std::vector<TCase>& Cases() {
    static std::vector<TCase> List;
    return List;
}

std::vector<TSummaryFunction>& Summaries() {
    static std::vector<TSummaryFunction> List;
    return List;
}

int64_t Ticks() {
    LARGE_INTEGER Now;
    QueryPerformanceCounter(&Now);
    return Now.QuadPart;
}

int64_t TicksPerSecond() {
    static const int64_t Frequency = [] {
        LARGE_INTEGER Value;
        QueryPerformanceFrequency(&Value);
        return Value.QuadPart;
    }();
    return Frequency;
}

constexpr int64_t MaxIterations = 1'000'000'000;

}  // namespace

void TBenchState::SetCounter(const std::string& Name, double Value) {
    for (auto& Counter : FCounters)
        if (Counter.first == Name) {
            Counter.second = Value;
            return;
        }
    FCounters.emplace_back(Name, Value);
}

void TBenchState::Skip(std::string Message) {
    if (FStatus == bsFailed) return;
    FStatus = bsSkipped;
    FMessage = std::move(Message);
}

void TBenchState::Fail(std::string Message) {
    FStatus = bsFailed;
    FMessage = std::move(Message);
}

void TBenchState::PauseTiming() { FPauseStartTicks = Ticks(); }

void TBenchState::ResumeTiming() { FPausedTicks += Ticks() - FPauseStartTicks; }

void TBenchState::StartTimer() { FStartTicks = Ticks(); }

void TBenchState::StopTimer() {
    FElapsedTicks = Ticks() - FStartTicks - FPausedTicks;
    FTimed = true;
}

const TBenchResult* FindResult(const TBenchResults& Results, std::string_view Name) {
    for (const auto& Result : Results)
        if (Result.Name == Name && Result.Status == TBenchState::bsOk) return &Result;
    return nullptr;
}

double Counter(const TBenchResult& Result, std::string_view Name) {
    for (const auto& [Key, Value] : Result.Counters)
        if (Key == Name) return Value;
    return 0;
}

void RunInTurns(TBenchState& State, const std::vector<TContender>& Contenders) {
    State.RequireIterations(MinRounds);
    const std::size_t Count = Contenders.size();
    std::vector<std::vector<double>> Times(Count);
    std::size_t First = 0;
    for (auto _ : State) {
        for (std::size_t Step = 0; Step < Count && !State.Stopped(); ++Step) {
            const std::size_t Index = (First + Step) % Count;
            const int64_t Start = Ticks();
            Contenders[Index].Run();
            Times[Index].push_back(static_cast<double>(Ticks() - Start) * 1e6 / static_cast<double>(TicksPerSecond()));
        }
        if (State.Stopped()) return;
        First = (First + 1) % Count;
    }
    std::vector<std::string> Names;
    for (const TContender& Contender : Contenders) Names.push_back(Contender.Name);
    ReportTurns(Names, Times, [&](const std::string& Name, double Value) { State.SetCounter(Name, Value); });
}

bool RegisterBench(std::string Name, TBenchFunction Function) {
    Cases().push_back({std::move(Name), std::move(Function)});
    return true;
}

bool RegisterSummary(TSummaryFunction Function) {
    Summaries().push_back(std::move(Function));
    return true;
}

class TBenchRunner {
public:
    TBenchRunner(double MinSeconds, bool Smoke) : FMinSeconds(MinSeconds), FSmoke(Smoke) {}

    // Calls the case with a growing iteration count until one call's loop lasts the minimum time (and
    // runs the iterations the case requires).
    TBenchResult Run(const TCase& Case) const {
        TBenchResult Result;
        Result.Name = Case.Name;
        for (int64_t Iterations = 1;;) {
            TBenchState State(Iterations);
            try {
                Case.Function(State);
            } catch (const std::exception& Error) {
                State.Fail(std::string("exception: ") + Error.what());
            } catch (...) {
                State.Fail("unknown exception");
            }
            if (State.FStatus == TBenchState::bsOk && !State.FTimed) State.Fail("the case did not run its loop");
            if (State.FStatus != TBenchState::bsOk) {
                Result.Status = State.FStatus;
                Result.Message = State.FMessage;
                return Result;
            }
            const double Seconds = static_cast<double>(State.FElapsedTicks) / static_cast<double>(TicksPerSecond());
            const int64_t Required = FSmoke ? 1 : State.FRequired;
            if ((Seconds >= FMinSeconds && Iterations >= Required) || Iterations >= MaxIterations) {
                Result.Iterations = Iterations;
                Result.NsPerOp = Seconds * 1e9 / static_cast<double>(Iterations);
                Result.Counters = std::move(State.FCounters);
                return Result;
            }
            // Aim a little past the minimum from what this call took; a call too short to tell (under a
            // tenth of the minimum, often a few timer ticks) grows tenfold instead.
            double Factor = 10;
            if (Seconds > FMinSeconds / 10) Factor = std::min(10.0, 1.4 * FMinSeconds / Seconds);
            double Next = std::max(static_cast<double>(Iterations) * Factor, static_cast<double>(Iterations + 1));
            if (Seconds >= FMinSeconds) Next = static_cast<double>(Required);  // long enough, too few
            Iterations = static_cast<int64_t>(std::min(Next, static_cast<double>(MaxIterations)));
        }
    }

private:
    double FMinSeconds;
    bool FSmoke;
};

}  // namespace kovalix::bench

namespace {

using namespace kovalix::bench;

void PrintResult(const TBenchResult& Result) {
    if (Result.Status != TBenchState::bsOk) {
        std::printf("%-44s %s: %s\n", Result.Name.c_str(),
                    Result.Status == TBenchState::bsSkipped ? "SKIPPED" : "FAILED", Result.Message.c_str());
    } else {
        std::printf("%-44s %12lld %14.1f", Result.Name.c_str(), static_cast<long long>(Result.Iterations),
                    Result.NsPerOp);
        for (const auto& [Name, Value] : Result.Counters) std::printf("  %s=%g", Name.c_str(), Value);
        std::printf("\n");
    }
    std::fflush(stdout);
}

void Usage() {
    std::fprintf(stderr, "usage: kovalix_win_bench [--filter=SUBSTRING] [--min-time=SECONDS] [--quick] [--list]\n"
                         "  --filter    run only the cases whose name contains SUBSTRING\n"
                         "  --min-time  time each case for at least SECONDS (default 0.5)\n"
                         "  --quick     a smoke pass: each case for about 0.01 s\n"
                         "  --list      print the case names and exit\n");
}

}  // namespace

int main(int argc, char** argv) {
    std::string Filter;
    double MinSeconds = 0.5;
    bool List = false, Smoke = false;
    for (int I = 1; I < argc; ++I) {
        const std::string_view Arg = argv[I];
        if (Arg.starts_with("--filter=")) {
            Filter = Arg.substr(9);
        } else if (Arg.starts_with("--min-time=")) {
            // Also takes Google Benchmark's "0.5s" form.
            char* End = nullptr;
            const std::string Text(Arg.substr(11));
            MinSeconds = std::strtod(Text.c_str(), &End);
            const bool Parsed = End != Text.c_str() && (!*End || std::strcmp(End, "s") == 0);
            if (!Parsed || !(MinSeconds > 0 && MinSeconds <= 3600)) {
                std::fprintf(stderr, "kovalix_win_bench: bad --min-time: %s\n", Text.c_str());
                return 2;
            }
        } else if (Arg == "--quick") {
            MinSeconds = 0.01;
            Smoke = true;
        } else if (Arg == "--list") {
            List = true;
        } else {
            if (Arg != "--help" && Arg != "-h")
                std::fprintf(stderr, "kovalix_win_bench: unknown argument: %s\n", argv[I]);
            Usage();
            return 2;
        }
    }

    std::vector<const TCase*> Selected;
    for (const auto& Case : Cases())
        if (Case.Name.find(Filter) != std::string::npos) Selected.push_back(&Case);
    if (Selected.empty()) {
        std::fprintf(stderr, "kovalix_win_bench: no case matches \"%s\"\n", Filter.c_str());
        return 1;
    }
    if (List) {
        for (const auto* Case : Selected) std::printf("%s\n", Case->Name.c_str());
        return 0;
    }

    std::printf("kovalix_win_bench: at least %g s per case, QueryPerformanceCounter at %lld Hz\n", MinSeconds,
                static_cast<long long>(TicksPerSecond()));
    std::printf("%-44s %12s %14s\n", "case", "iterations", "ns/op");
    const TBenchRunner Runner(MinSeconds, Smoke);
    TBenchResults Results;
    bool Failed = false;
    for (const auto* Case : Selected) {
        Results.push_back(Runner.Run(*Case));
        PrintResult(Results.back());
        Failed = Failed || Results.back().Status == TBenchState::bsFailed;
    }
    for (const auto& Summary : Summaries()) {
        try {
            Summary(Results);
        } catch (const std::exception& Error) {
            std::printf("summary failed: %s\n", Error.what());
            Failed = true;
        }
    }
    std::fflush(stdout);
    return Failed ? 1 : 0;
}
