// The stand-in capture's poll (Linux twin) with N TCP connections held by M client processes. The
// clients live in one network namespace, their server in another (joined by a veth pair), so only the
// clients' sockets are in the collector's dump, and their addresses count as Internet traffic.
//
// The connections window's refresh on the same sockets: its share on the user-interface thread beside
// "ss -tanp" (ConnectionTableRefresh is the snapshot its worker takes).
//
// FirstPoll: every socket is new and looked up under /proc. SteadyPoll: nothing changed since the last
// poll. SteadyPollAllChanged: every connection sent one byte since the last poll. ConnectionTable: the
// connection table's refresh over the same sockets (one dump and a walk of every process's
// descriptors), the cost the incremental lookup avoids each second. Needs root (namespaces).
#include <arpa/inet.h>
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <linux/inet_diag.h>
#include <linux/sock_diag.h>
#include <netinet/in.h>
#include <poll.h>
#include <sched.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstddef>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "bench/bench.h"
#include "core/formatter.h"
#include "core/net/net_stat.h"
#include "core/net/process_capture_linux.h"
#include "core/net/process_track.h"
#include "shell/common_tree_rules.h"
#include "tests/core/net/netns.h"
#include "windows/netstat_rules.h"

namespace kovalix::bench {
namespace {

using test::TNetworkPair;

void RaiseDescriptorLimit() {
    rlimit Limit{};
    getrlimit(RLIMIT_NOFILE, &Limit);
    Limit.rlim_cur = Limit.rlim_max;
    setrlimit(RLIMIT_NOFILE, &Limit);
}

bool EnterNamespace(const std::string& Path) {
    const int Fd = open(Path.c_str(), O_RDONLY | O_CLOEXEC);
    if (Fd < 0) return false;
    const bool Entered = setns(Fd, CLONE_NEWNET) == 0;
    close(Fd);
    return Entered;
}

char ReceiveWord(int Fd) {
    pollfd Wait{Fd, POLLIN, 0};
    char Word = '\0';
    if (::poll(&Wait, 1, 30000) != 1 || read(Fd, &Word, 1) != 1) return '\0';
    return Word;
}

std::size_t OpenDescriptors(pid_t Pid) {
    std::error_code Error;
    std::size_t Count = 0;
    for (auto It = std::filesystem::directory_iterator("/proc/" + std::to_string(Pid) + "/fd", Error);
         !Error && It != std::filesystem::directory_iterator(); It.increment(Error))
        ++Count;
    return Count;
}

struct TChild {
    pid_t Pid = -1;
    int Control = -1;
};

// Forks a child running Body(control descriptor); the child ends with it. The child keeps only its
// control descriptor (and the standard three): a fork keeps every descriptor of the parent, close-on-exec
// or not, so each client would hold the control sockets of all clients spawned before it, and the
// connection table, which walks every process's descriptors, would read a load of many times the
// sockets it is meant to have.
template <typename TBody>
TChild Spawn(TBody&& Body) {
    int Pair[2];
    if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, Pair) != 0) return {};
    const pid_t Pid = fork();
    if (Pid == 0) {
        const unsigned Own = static_cast<unsigned>(Pair[1]);
        if (Own > 3) close_range(3, Own - 1, 0);
        close_range(Own + 1, ~0u, 0);
        Body(Pair[1]);
        _exit(0);
    }
    close(Pair[1]);
    return {Pid, Pair[0]};
}

void Stop(TChild& Child) {
    if (Child.Pid > 0) {
        kill(Child.Pid, SIGKILL);
        waitpid(Child.Pid, nullptr, 0);
    }
    if (Child.Control >= 0) close(Child.Control);
    Child = {};
}

// M clients holding N connections in the near side, a server accepting and holding them in the far side,
// in a network of the load's own: the connections of an earlier load (killed clients leave theirs in
// TIME_WAIT for a minute) go with their namespaces instead of joining the next load's table.
class TLoad {
public:
    TLoad(int Processes, int Connections) : FProcesses(Processes), FConnections(Connections) {}
    ~TLoad() {
        for (TChild& Client : FClients) Stop(Client);
        Stop(FServer);
    }
    TLoad(const TLoad&) = delete;
    TLoad& operator=(const TLoad&) = delete;

    // Empty when standing; else why not.
    std::string Start() {
        std::string Why = FNetwork.Create();
        if (!Why.empty()) return Why;
        // The clients start in the namespace of the thread that forks them.
        if (!EnterNamespace(FNetwork.NamespacePath(true))) return "cannot enter the namespace";
        const std::string Far = FNetwork.NamespacePath(false);
        FServer = Spawn([Far](int Control) {
            if (!EnterNamespace(Far)) return;
            const int Listener = socket(AF_INET, SOCK_STREAM, 0);
            sockaddr_in Address{};
            Address.sin_family = AF_INET;
            inet_pton(AF_INET, TNetworkPair::FarIPv4, &Address.sin_addr);
            if (bind(Listener, reinterpret_cast<sockaddr*>(&Address), sizeof Address) != 0 || listen(Listener, 4096))
                return;
            socklen_t Length = sizeof Address;
            getsockname(Listener, reinterpret_cast<sockaddr*>(&Address), &Length);
            const uint16_t Port = ntohs(Address.sin_port);
            if (write(Control, &Port, sizeof Port) != sizeof Port) return;
            for (;;) accept(Listener, nullptr, nullptr);  // held open, never read
        });
        uint16_t Port = 0;
        pollfd Wait{FServer.Control, POLLIN, 0};
        if (::poll(&Wait, 1, 10000) != 1 || read(FServer.Control, &Port, sizeof Port) != sizeof Port)
            return "the server did not start";
        for (int Index = 0; Index < FProcesses; ++Index) {
            const int Count = FConnections / FProcesses + (Index < FConnections % FProcesses ? 1 : 0);
            FClients.push_back(Spawn([Port, Count](int Control) {
                std::vector<int> Sockets;
                sockaddr_in Address{};
                Address.sin_family = AF_INET;
                Address.sin_port = htons(Port);
                inet_pton(AF_INET, TNetworkPair::FarIPv4, &Address.sin_addr);
                for (int I = 0; I < Count; ++I) {
                    const int Socket = socket(AF_INET, SOCK_STREAM, 0);
                    if (connect(Socket, reinterpret_cast<sockaddr*>(&Address), sizeof Address) != 0) return;
                    Sockets.push_back(Socket);
                }
                if (write(Control, "r", 1) != 1) return;
                char Command;
                while (read(Control, &Command, 1) == 1) {
                    for (const int Socket : Sockets)
                        if (write(Socket, "x", 1) != 1) return;
                    if (write(Control, "k", 1) != 1) return;
                }
            }));
        }
        for (const TChild& Client : FClients)
            if (ReceiveWord(Client.Control) != 'r') return "a client could not connect";
        return {};
    }

    // Every connection sends one byte.
    bool Touch() {
        for (const TChild& Client : FClients)
            if (write(Client.Control, "w", 1) != 1) return false;
        for (const TChild& Client : FClients)
            if (ReceiveWord(Client.Control) != 'k') return false;
        return true;
    }

    // Descriptors the load's processes hold: its sockets and one control socket each, and little else.
    std::size_t Descriptors() const {
        std::size_t Count = OpenDescriptors(FServer.Pid);
        for (const TChild& Client : FClients) Count += OpenDescriptors(Client.Pid);
        return Count;
    }

    int Processes() const { return FProcesses; }
    int Connections() const { return FConnections; }

    const TNetworkPair& Network() const { return FNetwork; }

private:
    int FProcesses, FConnections;
    TNetworkPair FNetwork;  // destroyed after the processes
    TChild FServer;
    std::vector<TChild> FClients;
};

// Puts the benchmark thread into the near side for one benchmark and back afterwards (other benchmarks
// of this program read the machine's own network).
class TInNear {
public:
    TInNear() : FHome(open("/proc/thread-self/ns/net", O_RDONLY | O_CLOEXEC)) {}
    ~TInNear() {
        if (FHome < 0) return;
        setns(FHome, CLONE_NEWNET);
        close(FHome);
    }
    TInNear(const TInNear&) = delete;
    TInNear& operator=(const TInNear&) = delete;

private:
    int FHome;
};

// The load of the current arguments, kept while the arguments stay the same.
TLoad* Load(benchmark::State& State) {
    static std::unique_ptr<TLoad> Current;
    static const bool Raised = (RaiseDescriptorLimit(), true);
    (void)Raised;
    const int Processes = static_cast<int>(State.range(0)), Connections = static_cast<int>(State.range(1));
    if (!Current || Current->Processes() != Processes || Current->Connections() != Connections) {
        Current.reset();
        Current = std::make_unique<TLoad>(Processes, Connections);
        const std::string Why = Current->Start();
        if (!Why.empty()) {
            Current.reset();
            State.SkipWithError(Why.c_str());
            return nullptr;
        }
    }
    if (!EnterNamespace(Current->Network().NamespacePath(true))) {
        State.SkipWithError("cannot enter the namespace");
        return nullptr;
    }
    return Current.get();
}

std::size_t CountedConnections() {
    std::size_t Count = 0;
    ProcessTrack().Lock();
    for (const auto& [PID, Process] : ProcessTrack().Processes()) Count += Process->Connections.size();
    ProcessTrack().Unlock();
    return Count;
}

void BM_StandInFirstPoll(benchmark::State& State) {
    const TInNear Scope;
    if (!Load(State)) return;
    uint64_t Folders = 0;
    std::size_t Counted = 0;
    for (auto _ : State) {
        State.PauseTiming();
        ProcessTrack().Clear();
        auto Collector = std::make_unique<TSockDiagCollector>();
        State.ResumeTiming();
        Collector->Poll();
        State.PauseTiming();
        Folders = Collector->LookupStats().FdFoldersRead;
        Counted = CountedConnections();
        Collector.reset();
        State.ResumeTiming();
    }
    State.counters["counted"] = static_cast<double>(Counted);
    State.counters["fd_folders"] = static_cast<double>(Folders);
}

void SteadyPoll(benchmark::State& State, bool Changed) {
    const TInNear Scope;
    TLoad* Current = Load(State);
    if (!Current) return;
    ProcessTrack().Clear();
    TSockDiagCollector Collector;
    Collector.Poll();
    Collector.Poll();
    if (Changed) Current->Touch();
    Collector.Poll();  // buffers at their steady size
    const uint64_t FoldersBefore = Collector.LookupStats().FdFoldersRead;
    uint64_t Allocations = 0;
    for (auto _ : State) {
        if (Changed) {
            State.PauseTiming();
            if (!Current->Touch()) State.SkipWithError("a client stopped");
            State.ResumeTiming();
        }
        const uint64_t Before = AllocationCount();
        Collector.Poll();
        Allocations += AllocationCount() - Before;
    }
    State.counters["counted"] = static_cast<double>(CountedConnections());
    State.counters["allocs_per_poll"] =
        benchmark::Counter(static_cast<double>(Allocations), benchmark::Counter::kAvgIterations);
    State.counters["fd_folders"] = static_cast<double>(Collector.LookupStats().FdFoldersRead - FoldersBefore);
    ProcessTrack().Clear();
}

void BM_StandInSteadyPoll(benchmark::State& State) { SteadyPoll(State, false); }
void BM_StandInSteadyPollAllChanged(benchmark::State& State) { SteadyPoll(State, true); }

// The kernel's share: the poll's two dumps on a channel kept open, received and not parsed.
void BM_SockDiagDumpOnly(benchmark::State& State) {
    const TInNear Scope;
    if (!Load(State)) return;
    const auto Channel = OpenNetlinkChannel(NETLINK_SOCK_DIAG);
    std::vector<uint8_t> Requests[2], Reply;
    for (int Index = 0; Index < 2; ++Index) {
        inet_diag_req_v2 Query{};
        Query.sdiag_family = Index == 0 ? AF_INET : AF_INET6;
        Query.sdiag_protocol = IPPROTO_TCP;
        Query.idiag_ext = 1 << (INET_DIAG_INFO - 1);
        // The poll's states: established to closing, without listening, time-wait, closed and requests.
        Query.idiag_states = 1u << 1 | 1u << 2 | 1u << 3 | 1u << 4 | 1u << 5 | 1u << 8 | 1u << 9 | 1u << 11;
        TNetlinkRequest Request(SOCK_DIAG_BY_FAMILY, NLM_F_DUMP, 0);
        Request.Append(&Query, sizeof Query);
        Requests[Index] = Request.Bytes();
    }
    uint32_t Sequence = 0;
    for (auto _ : State) {
        Reply.clear();
        bool Interrupted = false;
        for (std::vector<uint8_t>& Request : Requests) {
            ++Sequence;
            std::memcpy(Request.data() + offsetof(nlmsghdr, nlmsg_seq), &Sequence, sizeof Sequence);
            if (!Channel || !Channel->Transact(Request, Reply, Interrupted)) State.SkipWithError("dump failed");
        }
        benchmark::DoNotOptimize(Reply.data());
    }
    State.counters["bytes"] = static_cast<double>(Reply.size());
}

void BM_ConnectionTableRefresh(benchmark::State& State) {
    const TInNear Scope;
    const TLoad* Current = Load(State);
    if (!Current) return;
    const auto Table = TNetStat::CreatePlatform();
    for (auto _ : State) {
        Table->Update();
        benchmark::DoNotOptimize(Table->Count());
    }
    State.counters["rows"] = static_cast<double>(Table->Count());
    State.counters["load_fds"] = static_cast<double>(Current->Descriptors());
}

// The connections window's share of a refresh on the user-interface thread over the same sockets: the
// snapshot (taken once, on the worker in the program) swapped in with the find box holding text and 100
// rows selected: selection saved, nodes re-initialised, the filter applied, the selection restored.
class TWindowRows : public ui::TTreeModel {
public:
    TNetStatRows* Rows = nullptr;
    TFormatter Formatter;

protected:
    void DoInitNode(ui::TVirtualNode*, ui::TVirtualNode* Node, ui::TNodeInitStates&) override { Rows->InitNode(Node); }
    void DoGetText(ui::TVirtualNode* Node, int Column, int, std::string& Text) override {
        const TNetStatItem* Item = Rows->ItemOf(Node);
        Text = Item ? Rows->CellText(*Item, Column, Formatter) : std::string();
    }
};

void BM_NetStatWindowRefreshUIShare(benchmark::State& State) {
    const TInNear Scope;
    if (!Load(State)) return;
    const auto Table = TNetStat::CreatePlatform();
    SetNetStatFilters(*Table);
    Table->HideUnnamed = false;  // the load's clients are listed whether the twin names them or not
    Table->Update();
    std::vector<TNetStatItem> Items;
    for (std::size_t I = 0; I < Table->Count(); ++I) Items.push_back((*Table)[I]);
    const TNetStatSnapshot Snapshot = MakeNetStatSnapshot(std::move(Items));
    TProcessTrack Track;
    TWindowRows Tree;
    Tree.SetMultiSelect(true);
    TNetStatRows Rows(Tree, Track);
    Tree.Rows = &Rows;
    ui::TTreeColumns Columns;
    for (const char* Title : {"Application", "Protocol", "Local Address", "Remote Address", "State"})
        Columns.Add(Title, 100);
    // Every row holds the text, so every row is searched and stays.
    const auto Filter = [&] { ApplyTextFilter(Tree, Columns, "estab"); };
    Rows.Apply(Snapshot, Filter);
    int Selected = 0;
    for (ui::TVirtualNode* N = Tree.GetFirstVisible(); N && Selected < 100; N = Tree.GetNextVisible(N), ++Selected)
        Tree.SetSelected(N, true);
    for (auto _ : State) {
        State.PauseTiming();
        TNetStatSnapshot Copy = Snapshot;  // the worker's, moved in by the window
        State.ResumeTiming();
        Rows.Apply(std::move(Copy), Filter);
    }
    State.counters["rows"] = static_cast<double>(Snapshot.Items.size());
    State.counters["selected"] = static_cast<double>(Tree.SelectedCount());
}

// The system's own listing of the same sockets with their processes, for scale.
void BM_SsTanp(benchmark::State& State) {
    const TInNear Scope;
    if (!Load(State)) return;
    std::size_t Lines = 0;
    for (auto _ : State) {
        Lines = 0;
        FILE* Pipe = popen("ss -tanp", "r");
        if (!Pipe) {
            State.SkipWithError("ss failed");
            return;
        }
        char Line[1024];
        while (fgets(Line, sizeof Line, Pipe)) ++Lines;
        pclose(Pipe);
    }
    State.counters["lines"] = static_cast<double>(Lines);
}

// Processes, connections: 20 connections a process from 50 to 500 processes, and 10,000 connections
// held by 50 processes. The load is rebuilt only when the arguments change, so the four benchmarks run
// per load.
void Loads(benchmark::internal::Benchmark* Bench) {
    Bench->ArgNames({"procs", "conns"})->Unit(benchmark::kMicrosecond);
}

}  // namespace

// Grouped by load: each load is built once and every benchmark runs on it before the next is built.
BENCHMARK(BM_StandInFirstPoll)->Apply(Loads)->Args({50, 1000})->Iterations(5);
BENCHMARK(BM_StandInSteadyPoll)->Apply(Loads)->Args({50, 1000});
BENCHMARK(BM_StandInSteadyPollAllChanged)->Apply(Loads)->Args({50, 1000});
BENCHMARK(BM_SockDiagDumpOnly)->Apply(Loads)->Args({50, 1000});
BENCHMARK(BM_ConnectionTableRefresh)->Apply(Loads)->Args({50, 1000});
BENCHMARK(BM_StandInFirstPoll)->Apply(Loads)->Args({100, 2000})->Iterations(5);
BENCHMARK(BM_StandInSteadyPoll)->Apply(Loads)->Args({100, 2000});
BENCHMARK(BM_StandInSteadyPollAllChanged)->Apply(Loads)->Args({100, 2000});
BENCHMARK(BM_SockDiagDumpOnly)->Apply(Loads)->Args({100, 2000});
BENCHMARK(BM_ConnectionTableRefresh)->Apply(Loads)->Args({100, 2000});
BENCHMARK(BM_StandInFirstPoll)->Apply(Loads)->Args({250, 5000})->Iterations(5);
BENCHMARK(BM_StandInSteadyPoll)->Apply(Loads)->Args({250, 5000});
BENCHMARK(BM_StandInSteadyPollAllChanged)->Apply(Loads)->Args({250, 5000});
BENCHMARK(BM_SockDiagDumpOnly)->Apply(Loads)->Args({250, 5000});
BENCHMARK(BM_ConnectionTableRefresh)->Apply(Loads)->Args({250, 5000});
BENCHMARK(BM_StandInFirstPoll)->Apply(Loads)->Args({500, 10000})->Iterations(5);
BENCHMARK(BM_StandInSteadyPoll)->Apply(Loads)->Args({500, 10000});
BENCHMARK(BM_StandInSteadyPollAllChanged)->Apply(Loads)->Args({500, 10000});
BENCHMARK(BM_SockDiagDumpOnly)->Apply(Loads)->Args({500, 10000});
BENCHMARK(BM_ConnectionTableRefresh)->Apply(Loads)->Args({500, 10000});
BENCHMARK(BM_StandInFirstPoll)->Apply(Loads)->Args({50, 10000})->Iterations(5);
BENCHMARK(BM_StandInSteadyPoll)->Apply(Loads)->Args({50, 10000});
BENCHMARK(BM_StandInSteadyPollAllChanged)->Apply(Loads)->Args({50, 10000});
BENCHMARK(BM_SockDiagDumpOnly)->Apply(Loads)->Args({50, 10000});
BENCHMARK(BM_ConnectionTableRefresh)->Apply(Loads)->Args({50, 10000});
BENCHMARK(BM_NetStatWindowRefreshUIShare)->Apply(Loads)->Args({50, 10000});
BENCHMARK(BM_SsTanp)->Apply(Loads)->Args({50, 10000})->Iterations(5);

}  // namespace kovalix::bench
