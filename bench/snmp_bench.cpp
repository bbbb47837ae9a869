// One SNMPv3 authPriv (SHA + AES) poll round trip on loopback against snmpd started here, ours against
// net-snmp's snmpget, in turns in one benchmark. snmpget pays for a process start, engine discovery and
// key localisation on every call; so the cold variant of ours does discovery and localisation too, and
// the bare process start (/bin/true) takes its turn beside them so snmpget's own share can be worked
// out from the medians.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "bench/bench.h"
#include "core/net/snmp.h"

extern char** environ;

namespace kovalix::bench {
namespace {

constexpr const char* User = "benchuser";
constexpr const char* AuthPassword = "benchauthpass";
constexpr const char* PrivPassword = "benchprivpass";

// snmpd on 127.0.0.1 for the benchmarks of this file, stopped at exit.
class TAgent {
public:
    static TAgent& Get() {
        static TAgent Agent;
        return Agent;
    }
    bool Ready() const { return FReady; }
    uint16_t Port() const { return FPort; }
    std::string Address() const { return "127.0.0.1:" + std::to_string(FPort); }

private:
    TAgent() {
        FDir = std::filesystem::temp_directory_path() / ("kovalix-snmp-bench-" + std::to_string(getpid()));
        std::filesystem::create_directories(FDir);
        FPort = static_cast<uint16_t>(20000 + getpid() % 20000);
        std::ofstream(FDir / "snmpd.conf") << "createUser " << User << " SHA " << AuthPassword << " AES "
                                           << PrivPassword << "\nrouser " << User << " priv\n";
        const std::string Conf = (FDir / "snmpd.conf").string(), Log = (FDir / "snmpd.log").string();
        const std::string State = "SNMP_PERSISTENT_DIR=" + (FDir / "state").string();
        std::vector<std::string> Args = {"snmpd", "-f", "-Lf", Log, "-C", "-c", Conf, "udp:" + Address()};
        std::vector<char*> Argv;
        for (std::string& Arg : Args) Argv.push_back(Arg.data());
        Argv.push_back(nullptr);
        std::vector<std::string> EnvText = {State, "MIBS="};
        std::vector<char*> Env;
        for (std::string& Item : EnvText) Env.push_back(Item.data());
        Env.push_back(nullptr);
        if (posix_spawnp(&FPid, "snmpd", nullptr, nullptr, Argv.data(), Env.data()) != 0) return;
        for (int Attempt = 0; Attempt < 50 && !FReady; ++Attempt) {
            TCommInfo Comm = Settings();
            Comm.TimeoutMs = 200;
            std::vector<std::string> Info;
            FReady = GetSNMPSystemInfo(Comm, Info);
        }
    }
    ~TAgent() {
        if (FPid > 0) {
            kill(FPid, SIGTERM);
            waitpid(FPid, nullptr, 0);
        }
        std::error_code Ignored;
        std::filesystem::remove_all(FDir, Ignored);
    }

public:
    TCommInfo Settings() const {
        TCommInfo Comm;
        Comm.Host = "127.0.0.1";
        Comm.Port = FPort;
        Comm.Version = 3;
        Comm.UserName = User;
        Comm.SecurityLevel = 2;
        Comm.AuthProtocol = 1;
        Comm.PrivProtocol = 2;
        Comm.AuthPassword = AuthPassword;
        Comm.PrivPassword = PrivPassword;
        return Comm;
    }

private:
    std::filesystem::path FDir;
    uint16_t FPort = 0;
    pid_t FPid = -1;
    bool FReady = false;
};

bool RunProgram(std::vector<std::string> Args) {
    std::vector<char*> Argv;
    for (std::string& Arg : Args) Argv.push_back(Arg.data());
    Argv.push_back(nullptr);
    posix_spawn_file_actions_t Actions;
    posix_spawn_file_actions_init(&Actions);
    posix_spawn_file_actions_addopen(&Actions, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&Actions, 2, "/dev/null", O_WRONLY, 0);
    pid_t Pid;
    const int Error = posix_spawnp(&Pid, Argv[0], &Actions, nullptr, Argv.data(), environ);
    posix_spawn_file_actions_destroy(&Actions);
    if (Error != 0) return false;
    int Status = 0;
    waitpid(Pid, &Status, 0);
    return WIFEXITED(Status) && WEXITSTATUS(Status) == 0;
}

// The seven counter columns of interface 1 ("lo"): what one poll asks for.
const char* const RowOids[] = {"1.3.6.1.2.1.2.2.1.2.1",  "1.3.6.1.2.1.2.2.1.10.1", "1.3.6.1.2.1.2.2.1.16.1",
                               "1.3.6.1.2.1.2.2.1.11.1", "1.3.6.1.2.1.2.2.1.12.1", "1.3.6.1.2.1.2.2.1.17.1",
                               "1.3.6.1.2.1.2.2.1.18.1"};

// ours_cold: a fresh record each time: discovery, key localisation and the Get of the same row, as
// snmpget does. ours: the polling thread's case: engine known, keys localised, the row cached: one Get.
// true: what any external tool pays before it sends a byte.
void BM_SnmpPoll(benchmark::State& State) {
    TAgent& Agent = TAgent::Get();
    if (!Agent.Ready()) return State.SkipWithError("snmpd is not available");
    TCommInfo Warm = Agent.Settings();
    uint32_t In = 0, Out = 0, InPackets = 0, OutPackets = 0;
    if (!GetSNMPCounters(Warm, "lo", In, Out, InPackets, OutPackets))
        return State.SkipWithError(Warm.LastError.c_str());
    std::vector<std::string> Args = {"snmpget", "-v3", "-l",         "authPriv", "-u",  User, "-a",
                                     "SHA",     "-A",  AuthPassword, "-x",       "AES", "-X", PrivPassword,
                                     "-r",      "0",   "-t",         "1",        "-m",  "",   Agent.Address()};
    for (const char* Oid : RowOids) Args.push_back(Oid);
    RunInTurns(State, {{"ours_cold",
                        [&] {
                            TCommInfo Comm = Agent.Settings();
                            Comm.RowCached = true;
                            for (int I = 0; I < 7; ++I) Comm.RowOIDs[I] = RowOids[I];
                            if (!GetSNMPCounters(Comm, "lo", In, Out, InPackets, OutPackets))
                                State.SkipWithError(Comm.LastError.c_str());
                        }},
                       {"snmpget",
                        [&] {
                            if (!RunProgram(Args)) State.SkipWithError("snmpget failed");
                        }},
                       {"ours",
                        [&] {
                            if (!GetSNMPCounters(Warm, "lo", In, Out, InPackets, OutPackets))
                                State.SkipWithError(Warm.LastError.c_str());
                        }},
                       {"true", [&] {
                            if (!RunProgram({"true"})) State.SkipWithError("true failed");
                        }}});
    benchmark::DoNotOptimize(In);
}
BENCHMARK(BM_SnmpPoll)->Unit(benchmark::kMicrosecond)->UseRealTime();

}  // namespace
}  // namespace kovalix::bench
