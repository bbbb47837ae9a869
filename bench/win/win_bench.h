#pragma once

// A small timing harness for the Windows builds, where Google Benchmark does not exist.
//
// A case is a function of a TBenchState; the work inside its range-for loop is timed with
// QueryPerformanceCounter, set-up before the loop and tear-down after it are not:
//
//     void BM_Thing(kovalix::bench::TBenchState& State) {
//         TThing Thing = MakeThing();          // not timed
//         for (auto _ : State) Thing.Draw();   // timed, State.Iterations() times
//         State.SetCounter("items", Thing.Count());
//     }
//     KOVALIX_WIN_BENCH(BM_Thing);
//     KOVALIX_WIN_BENCH_NAMED("BM_Thing/1000", [](kovalix::bench::TBenchState& S) { RunThing(S, 1000); });
//
// The harness calls a case again with more iterations until one call's loop lasts the minimum time, and
// prints that call's iterations and mean ns per iteration, with the counters. A case that cannot run
// here calls Skip (not a failure); one that finds a fault calls Fail (or throws), and the program then
// exits with 1. Summaries run after all cases and print what the cases found. Work that is compared
// with other work is timed in turns in one case (RunInTurns), never as cases of its own: cases run one
// after the other meet different loads on a shared machine.
// Add a case file to kovalix_win_bench in bench/win/CMakeLists.txt.
//
//     kovalix_win_bench [--filter=SUBSTRING] [--min-time=SECONDS] [--quick] [--list]
//
// --quick is a smoke pass: every case for about 0.01 s.

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "bench/turns.h"

namespace kovalix::bench {

class TBenchState {
public:
    explicit TBenchState(int64_t Iterations) : FIterations(Iterations) {}
    TBenchState(const TBenchState&) = delete;
    TBenchState& operator=(const TBenchState&) = delete;

    // How many times the loop runs in this call.
    int64_t Iterations() const { return FIterations; }

    // A named figure printed beside the time (the last value set wins): sizes, counts, bytes per call.
    void SetCounter(const std::string& Name, double Value);
    // The case does not apply on this machine; the message says why.
    void Skip(std::string Message);
    // The measured work went wrong: the run fails.
    void Fail(std::string Message);
    // Leave set-up inside the loop out of the time (a change to undo before the next call, say): the
    // time between PauseTiming and ResumeTiming is not counted.
    void PauseTiming();
    void ResumeTiming();
    // The case has skipped or failed.
    bool Stopped() const { return FStatus != bsOk; }
    // The runner calls the case again until one call has run at least Count iterations, besides lasting
    // the minimum time: a median needs a few. A smoke pass (--quick) leaves it out.
    void RequireIterations(int64_t Count) { FRequired = Count; }

    // The loop: `for (auto _ : State)`. The timer runs from the first test of the loop to its last.
    class TIterator {
    public:
        struct [[maybe_unused]] TValue {};  // the loop variable is never read
        TValue operator*() const { return {}; }
        void operator++() { --FLeft; }
        bool operator!=(const TIterator&) {
            if (FLeft > 0) return true;
            FState->StopTimer();
            return false;
        }

    private:
        friend class TBenchState;
        TIterator(TBenchState* State, int64_t Left) : FState(State), FLeft(Left) {}
        TBenchState* FState;
        int64_t FLeft;
    };
    TIterator begin() {
        StartTimer();
        // A case that has already skipped or failed runs no iteration.
        return {this, FStatus == bsOk ? FIterations : 0};
    }
    TIterator end() { return {this, 0}; }

    enum TStatus { bsOk, bsSkipped, bsFailed };

private:
    friend class TBenchRunner;
    void StartTimer();
    void StopTimer();

    int64_t FIterations;
    int64_t FRequired = 1;
    int64_t FStartTicks = 0;
    int64_t FElapsedTicks = 0;
    int64_t FPauseStartTicks = 0;
    int64_t FPausedTicks = 0;
    bool FTimed = false;  // the loop ran to its end
    TStatus FStatus = bsOk;
    std::string FMessage;
    std::vector<std::pair<std::string, double>> FCounters;
};

// What one case gave: the last, long-enough call's figures, or why it gave none.
struct TBenchResult {
    std::string Name;
    TBenchState::TStatus Status = TBenchState::bsOk;
    std::string Message;
    int64_t Iterations = 0;
    double NsPerOp = 0;
    std::vector<std::pair<std::string, double>> Counters;
};
using TBenchResults = std::vector<TBenchResult>;

// The result of the case of that name if it ran without skip or failure, else nullptr.
const TBenchResult* FindResult(const TBenchResults& Results, std::string_view Name);
// The result's counter of that name; 0 when it has none.
double Counter(const TBenchResult& Result, std::string_view Name);

// One of the pieces of work a case compares: its name in the counters and one run of it.
struct TContender {
    std::string Name;
    std::function<void()> Run;
};

// Work that is compared, timed in turns in one case: every iteration runs each contender once, the one
// that goes first moving on by one each iteration, and times each run alone. On a shared machine the
// load moves within seconds (wine's server with it), so cases timed one after the other can differ by
// more than what is sought; runs taken side by side share it. Counters: each contender's median run in
// microseconds ("NAME_us") and the first one's median over each other's ("FIRST/NAME"). The case's own
// time is a whole round; it runs at least MinRounds of them (RequireIterations). A contender may Skip or
// Fail: the round ends there.
constexpr int64_t MinRounds = 5;
void RunInTurns(TBenchState& State, const std::vector<TContender>& Contenders);

using TBenchFunction = std::function<void(TBenchState&)>;
using TSummaryFunction = std::function<void(const TBenchResults&)>;

// Called from static initialisers through the macros below; cases run in registration order.
bool RegisterBench(std::string Name, TBenchFunction Function);
bool RegisterSummary(TSummaryFunction Function);

// Keeps the compiler from dropping a computation whose result is otherwise unused.
template <typename T>
inline void DoNotOptimize(const T& Value) {
    asm volatile("" : : "r,m"(Value) : "memory");
}

}  // namespace kovalix::bench

#define KOVALIX_WIN_BENCH_JOIN2(A, B) A##B
#define KOVALIX_WIN_BENCH_JOIN(A, B) KOVALIX_WIN_BENCH_JOIN2(A, B)
#define KOVALIX_WIN_BENCH_NAMED(Name, Function)                                          \
    [[maybe_unused]] static const bool KOVALIX_WIN_BENCH_JOIN(WinBenchCase_, __LINE__) = \
        ::kovalix::bench::RegisterBench(Name, Function)
#define KOVALIX_WIN_BENCH(Function) KOVALIX_WIN_BENCH_NAMED(#Function, Function)
#define KOVALIX_WIN_BENCH_SUMMARY(Function)                                                 \
    [[maybe_unused]] static const bool KOVALIX_WIN_BENCH_JOIN(WinBenchSummary_, __LINE__) = \
        ::kovalix::bench::RegisterSummary(Function)
