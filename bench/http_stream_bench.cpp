// The speed test's transfers: a 64 MiB download and a 32 MiB upload through the streamed HTTP session
// into the null stream, beside curl's command-line tool moving the same bytes from the same stand-in
// service (tests/data/speedtest/speed_peer.py, plain HTTP on loopback, a process of its own so that
// neither side's CPU time includes the server's), the two in turns. Counters: CPU milliseconds per MiB of
// the client (our worker thread; curl's process), and the growth of our resident memory during a 500
// MiB pass.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <string>
#include <utility>
#include <vector>

#include "bench/bench.h"
#include "core/services/speed_test.h"
#include "platform/http.h"

extern char** environ;

namespace kovalix::bench {
namespace {

constexpr uint64_t MiB = 1024 * 1024;

// The stand-in service, started once and stopped at exit.
class TPeer {
public:
    static TPeer& Get() {
        static TPeer Peer;
        return Peer;
    }
    std::string Url() const { return "http://127.0.0.1:" + std::to_string(FPort); }
    bool Ready() const { return FPort != 0; }
    ~TPeer() {
        if (FIn >= 0) close(FIn);
        if (FPid > 0) {
            kill(FPid, SIGTERM);
            waitpid(FPid, nullptr, 0);
        }
    }

private:
    TPeer() {
        int In[2], Out[2];
        if (pipe2(In, O_CLOEXEC) != 0 || pipe2(Out, O_CLOEXEC) != 0) return;
        std::vector<std::string> Args = {"/usr/bin/python3", KOVALIX_SOURCE_DIR "/tests/data/speedtest/speed_peer.py",
                                         "serve", "--log", "/dev/null"};
        std::vector<char*> Argv;
        for (std::string& A : Args) Argv.push_back(A.data());
        Argv.push_back(nullptr);
        posix_spawn_file_actions_t Actions;
        posix_spawn_file_actions_init(&Actions);
        posix_spawn_file_actions_adddup2(&Actions, In[0], 0);
        posix_spawn_file_actions_adddup2(&Actions, Out[1], 1);
        if (posix_spawn(&FPid, Argv[0], &Actions, nullptr, Argv.data(), environ) != 0) FPid = -1;
        posix_spawn_file_actions_destroy(&Actions);
        close(In[0]);
        close(Out[1]);
        FIn = In[1];
        std::string Ready;
        pollfd P{Out[0], POLLIN, 0};
        char C;
        while (Ready.find('\n') == std::string::npos && poll(&P, 1, 15000) > 0 && read(Out[0], &C, 1) == 1) Ready += C;
        close(Out[0]);
        if (Ready.rfind("READY ", 0) == 0) FPort = std::atoi(Ready.c_str() + 6);
    }
    pid_t FPid = -1;
    int FIn = -1;
    int FPort = 0;
};

double ThreadCpuMs() {
    timespec T{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &T);
    return T.tv_sec * 1e3 + T.tv_nsec / 1e6;
}

double ChildrenCpuMs() {
    rusage U{};
    getrusage(RUSAGE_CHILDREN, &U);
    return (U.ru_utime.tv_sec + U.ru_stime.tv_sec) * 1e3 + (U.ru_utime.tv_usec + U.ru_stime.tv_usec) / 1e3;
}

long ResidentKiB() {
    long Pages = 0, Resident = 0;
    if (FILE* F = std::fopen("/proc/self/statm", "r")) {
        if (std::fscanf(F, "%ld %ld", &Pages, &Resident) != 2) Resident = 0;
        std::fclose(F);
    }
    return Resident * (sysconf(_SC_PAGESIZE) / 1024);
}

// A file of Bytes zero bytes in the temporary folder, made once per size and removed at exit.
std::string ZeroFile(uint64_t Bytes) {
    static std::vector<std::string> Made;
    static struct TCleanup {
        ~TCleanup() {
            for (const std::string& Path : Made) std::remove(Path.c_str());
        }
    } Cleanup;
    const std::string Path = "/tmp/kovalix-bench-zeros-" + std::to_string(getpid()) + "-" + std::to_string(Bytes);
    if (access(Path.c_str(), F_OK) != 0) {
        if (FILE* F = std::fopen(Path.c_str(), "wb")) {
            static const std::vector<char> Chunk(MiB, 0);
            for (uint64_t Left = Bytes; Left > 0; Left -= std::min<uint64_t>(Left, MiB))
                std::fwrite(Chunk.data(), 1, std::min<uint64_t>(Left, MiB), F);
            std::fclose(F);
            Made.push_back(Path);
        }
    }
    return Path;
}

// One transfer through a session into (or out of) a null stream, as a pass of the speed test makes it;
// Rates takes its average and maximum as the engine counts them (the link's where the session tells it).
bool Transfer(THttpSession& Session, bool Upload, uint64_t Bytes, long* PeakKiB = nullptr,
              std::pair<uint64_t, uint64_t>* Rates = nullptr) {
    TNullStream Stream;
    TLinkSeconds Link;
    Stream.OnContinue = [] { return true; };
    struct TTake {
        TNullStream& Stream;
        TLinkSeconds& Link;
        std::pair<uint64_t, uint64_t>* Rates;
        ~TTake() {
            if (Rates)
                *Rates = Link.Counted() ? std::pair{Link.AverageRate(), Link.MaximumRate()}
                                        : std::pair{Stream.AverageRate(), Stream.MaximumRate()};
        }
    } Take{Stream, Link, Rates};
    uint64_t Seen = 0;
    THttpTransfer T;
    if (Upload) {
        Stream.SetSize(static_cast<int64_t>(Bytes));
        T.Method = "POST";
        T.Path = "/__up?measId=1";
        T.BodyBytes = Bytes;
        T.BodySource = [&](char* Buffer, std::size_t Size) {
            return Stream.Read(Buffer, static_cast<int64_t>(Size)) == static_cast<int64_t>(Size);
        };
    } else {
        T.Path = "/__down?measId=1&bytes=" + std::to_string(Bytes);
        T.ReplySink = [&](const char* Data, std::size_t Size) {
            if (PeakKiB && (Seen += Size) % (16 * MiB) < Size) *PeakKiB = std::max(*PeakKiB, ResidentKiB());
            return Stream.Write(Data, static_cast<int64_t>(Size)) == static_cast<int64_t>(Size);
        };
    }
    if (Rates) T.OnLinkBytes = [&Link](uint64_t Crossed, uint64_t Handed) { Link.CountSoFar(Crossed, Handed); };
    THttpTransferResult Result;
    std::string Error;
    return Session.Send(T, Result, Error) && Result.Status == 200;
}

// Ours and curl's in turns on the same bytes; CPU per MiB of each client (the medians of the turns) and
// their ratio. RunInTurns's figures here are CPU microseconds per transfer, not wall time.
void BM_TransferCpuAgainstCurl(benchmark::State& State) {
    const bool Upload = State.range(0) != 0;
    const uint64_t Bytes = (Upload ? 32 : 64) * MiB;
    if (!TPeer::Get().Ready()) return State.SkipWithError("the stand-in service did not start");
    THttpSessionOptions Options;
    Options.BaseUrl = TPeer::Get().Url();
    const std::string Url =
        TPeer::Get().Url() + (Upload ? "/__up?measId=2" : "/__down?measId=2&bytes=" + std::to_string(Bytes));
    // curl streams the upload from a file of zeros (-T), as ours streams from the null stream.
    const std::string Command = Upload ? "curl -s -o /dev/null -X POST -T " + ZeroFile(Bytes) + " '" + Url + "'"
                                       : "curl -s -o /dev/null '" + Url + "'";
    RunInTurns(State, {{"ours", nullptr,
                        [&] {
                            THttpSession Session(Options);
                            const double Before = ThreadCpuMs();
                            if (!Transfer(Session, Upload, Bytes)) State.SkipWithError("the transfer failed");
                            return (ThreadCpuMs() - Before) * 1e3;
                        }},
                       {"curl", nullptr, [&] {
                            const double Before = ChildrenCpuMs();
                            if (std::system(Command.c_str()) != 0) State.SkipWithError("curl failed");
                            return (ChildrenCpuMs() - Before) * 1e3;
                        }}});
    if (State.error_occurred()) return;
    const double MiBs = static_cast<double>(Bytes / MiB);
    State.counters["OursCpuMsPerMiB"] = State.counters["ours_us"] / 1e3 / MiBs;
    State.counters["CurlCpuMsPerMiB"] = State.counters["curl_us"] / 1e3 / MiBs;
    State.counters["OursToCurl"] = State.counters["ours/curl"];
}
BENCHMARK(BM_TransferCpuAgainstCurl)->ArgName("upload")->Arg(0)->Arg(1)->Iterations(3)->Unit(benchmark::kMillisecond);

// The resident memory's growth while a 500 MiB download passes through the null stream.
void BM_ResidentGrowthDuring500MiB(benchmark::State& State) {
    if (!TPeer::Get().Ready()) return State.SkipWithError("the stand-in service did not start");
    THttpSessionOptions Options;
    Options.BaseUrl = TPeer::Get().Url();
    long Growth = 0;
    for (auto _ : State) {
        THttpSession Session(Options);
        Transfer(Session, false, 2 * MiB);  // the connection and the buffers exist before the measurement
        const long Before = ResidentKiB();
        long Peak = Before;
        if (!Transfer(Session, false, SpeedTestMaxPassBytes, &Peak)) return State.SkipWithError("the transfer failed");
        Growth = std::max(Growth, Peak - Before);
    }
    State.counters["GrowthKiB"] = static_cast<double>(Growth);
}
BENCHMARK(BM_ResidentGrowthDuring500MiB)->Iterations(1)->Unit(benchmark::kMillisecond);

// What the speed test would report on a link the caller shaped: a 64 MiB download and a 32 MiB upload
// from the stand-in at KOVALIX_SPEED_URL (bench/speed_accuracy.py runs it inside a namespace whose link
// tbf holds to a known rate, with curl's goodput beside it). Counters in bytes per second: the
// average (the partial last second included) and maximum of one-second buckets, as the bytes crossed
// the link.
void BM_ShapedLinkRates(benchmark::State& State) {
    const char* Url = std::getenv("KOVALIX_SPEED_URL");
    if (!Url || !*Url) return State.SkipWithError("KOVALIX_SPEED_URL names no shaped stand-in");
    const bool Upload = State.range(0) != 0;
    THttpSessionOptions Options;
    Options.BaseUrl = Url;
    std::pair<uint64_t, uint64_t> Rates;
    for (auto _ : State) {
        THttpSession Session(Options);
        if (!Transfer(Session, Upload, (Upload ? 32 : 64) * MiB, nullptr, &Rates))
            return State.SkipWithError("the transfer failed");
    }
    State.counters["AverageBps"] = static_cast<double>(Rates.first);
    State.counters["MaximumBps"] = static_cast<double>(Rates.second);
}
BENCHMARK(BM_ShapedLinkRates)->ArgName("upload")->Arg(0)->Arg(1)->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace kovalix::bench
