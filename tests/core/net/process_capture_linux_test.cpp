// The Linux stand-in capture against real TCP traffic: clients are child processes in one network
// namespace, the server a child in the other, so every byte a client sends and receives is known.
#include "core/net/process_capture_linux.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sched.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "core/net/custom_ranges.h"
#include "core/net/process_capture.h"
#include "tests/core/net/netns.h"

namespace kovalix {
namespace {

using test::TNetworkPair;

bool WriteAll(int Fd, const void* Data, std::size_t Size) {
    const auto* Bytes = static_cast<const uint8_t*>(Data);
    while (Size > 0) {
        const ssize_t Done = write(Fd, Bytes, Size);
        if (Done < 0 && errno == EINTR) continue;
        if (Done <= 0) return false;
        Bytes += Done;
        Size -= static_cast<std::size_t>(Done);
    }
    return true;
}

bool ReadAll(int Fd, void* Data, std::size_t Size) {
    auto* Bytes = static_cast<uint8_t*>(Data);
    while (Size > 0) {
        const ssize_t Done = read(Fd, Bytes, Size);
        if (Done < 0 && errno == EINTR) continue;
        if (Done <= 0) return false;
        Bytes += Done;
        Size -= static_cast<std::size_t>(Done);
    }
    return true;
}

bool EnterNamespace(const std::string& Path) {
    const int Fd = open(Path.c_str(), O_RDONLY | O_CLOEXEC);
    if (Fd < 0) return false;
    const bool Entered = setns(Fd, CLONE_NEWNET) == 0;
    close(Fd);
    return Entered;
}

sockaddr_storage SocketAddress(const std::string& Host, uint16_t Port, socklen_t& Length) {
    sockaddr_storage Address{};
    auto* V4 = reinterpret_cast<sockaddr_in*>(&Address);
    auto* V6 = reinterpret_cast<sockaddr_in6*>(&Address);
    if (inet_pton(AF_INET, Host.c_str(), &V4->sin_addr) == 1) {
        V4->sin_family = AF_INET;
        V4->sin_port = htons(Port);
        Length = sizeof *V4;
    } else {
        inet_pton(AF_INET6, Host.c_str(), &V6->sin6_addr);
        V6->sin6_family = AF_INET6;
        V6->sin6_port = htons(Port);
        Length = sizeof *V6;
    }
    return Address;
}

// One exchange on the wire: the client sends Sent bytes (an 8-byte header with the two sizes first),
// the server answers with Received bytes.
struct TRound {
    uint32_t Sent, Received;
};

// A child process; killed and reaped when the object goes.
class TChild {
public:
    TChild() = default;
    TChild(const TChild&) = delete;
    TChild& operator=(const TChild&) = delete;
    ~TChild() { Stop(); }

    // Runs Body(control descriptor) in a child that has entered the namespace; the child ends with it.
    bool Start(const std::string& Namespace, const std::function<void(int Control)>& Body) {
        int Pair[2];
        if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, Pair) != 0) return false;
        FPid = fork();
        if (FPid == 0) {
            close(Pair[0]);
            if (EnterNamespace(Namespace)) Body(Pair[1]);
            _exit(0);
        }
        close(Pair[1]);
        FControl = Pair[0];
        return FPid > 0;
    }
    void Stop() {
        if (FControl >= 0) close(FControl);
        FControl = -1;
        if (FPid > 0) {
            kill(FPid, SIGKILL);
            waitpid(FPid, nullptr, 0);
        }
        FPid = -1;
    }

    bool Send(char Command) const { return WriteAll(FControl, &Command, 1); }
    // The child's next word, or '\0' after 10 s of silence or when it is gone.
    char Receive() const {
        pollfd Wait{FControl, POLLIN, 0};
        char Word = '\0';
        if (::poll(&Wait, 1, 10000) != 1 || read(FControl, &Word, 1) != 1) return '\0';
        return Word;
    }
    bool Ask(char Command, char Expected) const { return Send(Command) && Receive() == Expected; }

    int Control() const { return FControl; }
    uint32_t Pid() const { return static_cast<uint32_t>(FPid); }

private:
    pid_t FPid = -1;
    int FControl = -1;
};

// The server: a listener on Host ("::" takes both families); each connection is served by a process of its own, round
// after round until the client closes. Says its port on the control channel.
void ServeBody(int Control, const std::string& Host) {
    socklen_t Length;
    sockaddr_storage Address = SocketAddress(Host, 0, Length);
    const int Listener = socket(Address.ss_family, SOCK_STREAM, 0);
    const int Off = 0;
    if (Address.ss_family == AF_INET6) setsockopt(Listener, IPPROTO_IPV6, IPV6_V6ONLY, &Off, sizeof Off);
    if (bind(Listener, reinterpret_cast<sockaddr*>(&Address), Length) != 0 || listen(Listener, 16) != 0) return;
    sockaddr_storage Bound{};
    socklen_t BoundLength = sizeof Bound;
    getsockname(Listener, reinterpret_cast<sockaddr*>(&Bound), &BoundLength);
    // Both families keep the port at the same place.
    const uint16_t Port = ntohs(reinterpret_cast<const sockaddr_in*>(&Bound)->sin_port);
    WriteAll(Control, &Port, sizeof Port);
    signal(SIGCHLD, SIG_IGN);
    for (;;) {
        const int Connection = accept(Listener, nullptr, nullptr);
        if (Connection < 0) continue;
        if (fork() == 0) {
            close(Listener);
            std::vector<uint8_t> Buffer;
            uint32_t Header[2];
            while (ReadAll(Connection, Header, sizeof Header)) {
                Buffer.assign(std::max(Header[0], Header[1]), 0x5A);
                if (!ReadAll(Connection, Buffer.data(), Header[0] - sizeof Header) ||
                    !WriteAll(Connection, Buffer.data(), Header[1]))
                    break;
            }
            close(Connection);
            _exit(0);
        }
        close(Connection);
    }
}

// A client: connects ('r'), then on 'g' runs the next round ('d'), on 'c' closes its socket ('x').
void ClientBody(int Control, const std::string& Host, uint16_t Port, const std::vector<TRound>& Rounds) {
    socklen_t Length;
    sockaddr_storage Address = SocketAddress(Host, Port, Length);
    const int Socket = socket(Address.ss_family, SOCK_STREAM, 0);
    if (connect(Socket, reinterpret_cast<sockaddr*>(&Address), Length) != 0) return;
    WriteAll(Control, "r", 1);
    std::vector<uint8_t> Buffer;
    std::size_t Next = 0;
    char Command;
    while (ReadAll(Control, &Command, 1)) {
        if (Command == 'g' && Next < Rounds.size()) {
            const TRound Round = Rounds[Next++];
            Buffer.assign(std::max(Round.Sent, Round.Received), 0xA5);
            const uint32_t Header[2] = {Round.Sent, Round.Received};
            std::memcpy(Buffer.data(), Header, sizeof Header);
            if (!WriteAll(Socket, Buffer.data(), Round.Sent) || !ReadAll(Socket, Buffer.data(), Round.Received)) return;
            WriteAll(Control, "d", 1);
        } else if (Command == 'c') {
            close(Socket);
            WriteAll(Control, "x", 1);
        }
    }
}

struct TSeen {
    bool Found = false, Closed = false;
    std::size_t Connections = 0;
    uint64_t In = 0, Out = 0;
    std::string Path, Description;
};

// What the table holds for a process (its single connection's state when it has one).
TSeen Seen(uint32_t PID) {
    TSeen Result;
    ProcessTrack().Lock();
    const auto& Processes = ProcessTrack().Processes();
    if (const auto Found = Processes.find(PID); Found != Processes.end()) {
        const TProcessItem& Process = *Found->second;
        Result.Found = true;
        Result.Path = Process.Path;
        Result.Description = Process.Description;
        Result.Connections = Process.Connections.size();
        for (const auto& [Id, Connection] : Process.Connections) {
            Result.In += Connection->BytesIn;
            Result.Out += Connection->BytesOut;
            Result.Closed = Connection->Closed;
        }
    }
    ProcessTrack().Unlock();
    return Result;
}

std::size_t TableSize() {
    ProcessTrack().Lock();
    const std::size_t Size = ProcessTrack().Processes().size();
    ProcessTrack().Unlock();
    return Size;
}

std::string OwnExecutable() {
    char Path[4096];
    const ssize_t Length = readlink("/proc/self/exe", Path, sizeof Path);
    return Length > 0 ? std::string(Path, static_cast<std::size_t>(Length)) : std::string();
}

class StandInCaptureTest : public ::testing::Test {
protected:
    void SetUp() override {
        const std::string Why = FNetwork.Create();
        if (!Why.empty()) GTEST_SKIP() << Why;
        ProcessTrack().Clear();
        CustomRangeSet().Parse("", false);
    }
    void TearDown() override {
        ProcessTrack().Clear();
        CustomRangeSet().Parse("", false);
    }

    // A server on Host in the given side; its port, 0 when it did not start.
    uint16_t StartServer(bool Near, const std::string& Host) {
        if (!FServer.Start(FNetwork.NamespacePath(Near), [Host](int Control) { ServeBody(Control, Host); })) return 0;
        uint16_t Port = 0;
        pollfd Wait{FServer.Control(), POLLIN, 0};
        if (::poll(&Wait, 1, 10000) != 1 || !ReadAll(FServer.Control(), &Port, sizeof Port)) return 0;
        return Port;
    }

    // A client in the near side, connected ('r' seen).
    bool StartClient(TChild& Client, const std::string& Host, uint16_t Port, std::vector<TRound> Rounds) {
        return Client.Start(FNetwork.NamespacePath(true), [=](int Control) {
            ClientBody(Control, Host, Port, Rounds);
        }) && Client.Receive() == 'r';
    }

    // Runs Body on a thread in the near side, where the collector must live.
    void InNear(const std::function<void()>& Body) {
        ASSERT_TRUE(FNetwork.RunIn(true, Body)) << "cannot enter the test's network namespace";
    }

    TNetworkPair FNetwork;
    TChild FServer;
};

TEST_F(StandInCaptureTest, TellsTwoProcessesApartToTheByteAndMarksAClosedConnection) {
    const uint16_t Port = StartServer(false, "::");
    ASSERT_NE(Port, 0);
    // The IPv6 ends share one /64, which alone would not count; ranges elsewhere make every pair count.
    CustomRangeSet().Parse("10.0.0.0/8", false);
    InNear([&] {
        ASSERT_TRUE(StandInCaptureAvailable());
        TSockDiagCollector Collector;
        Collector.Poll();
        TChild First, Second;
        // IPv4 and IPv6, sizes that span many segments and odd ones that end mid-segment.
        ASSERT_TRUE(StartClient(First, TNetworkPair::FarIPv4, Port, {{100000, 30000}, {1001, 8}}));
        ASSERT_TRUE(StartClient(Second, TNetworkPair::FarIPv6, Port, {{7777, 250001}}));
        Collector.Poll();
        EXPECT_EQ(Collector.LookupStats().SocketsMatched, 2u);
        ASSERT_TRUE(First.Ask('g', 'd'));
        ASSERT_TRUE(Second.Ask('g', 'd'));
        const TOwnerLookupStats Before = Collector.LookupStats();
        Collector.Poll();
        // Known sockets only: nothing under /proc was read.
        EXPECT_EQ(Collector.LookupStats().ProcessListings, Before.ProcessListings);
        EXPECT_EQ(Collector.LookupStats().FdFoldersRead, Before.FdFoldersRead);

        TSeen A = Seen(First.Pid()), B = Seen(Second.Pid());
        ASSERT_TRUE(A.Found && B.Found);
        EXPECT_EQ(A.Connections, 1u);
        EXPECT_EQ(A.Out, 100000u);
        EXPECT_EQ(A.In, 30000u);
        EXPECT_EQ(B.Out, 7777u);
        EXPECT_EQ(B.In, 250001u);
        EXPECT_EQ(A.Path, OwnExecutable());
        EXPECT_EQ(A.Description, A.Path.substr(A.Path.rfind('/') + 1));
        EXPECT_EQ(TableSize(), 2u);  // the server's side lives in the other namespace

        ASSERT_TRUE(First.Ask('g', 'd'));
        ASSERT_TRUE(First.Ask('c', 'x'));
        // The close completes once the server has answered with its own close.
        for (int Attempt = 0; Attempt < 100 && !Seen(First.Pid()).Closed; ++Attempt) {
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
            Collector.Poll();
        }
        // The kernel's final counts of a freed socket may come a moment after it left the dump.
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        Collector.Poll();
        A = Seen(First.Pid());
        B = Seen(Second.Pid());
        EXPECT_TRUE(A.Closed);
        EXPECT_FALSE(B.Closed);
        // Neither the last round's bytes nor the closing handshake are lost or counted twice.
        EXPECT_EQ(A.Out, 101001u);
        EXPECT_EQ(A.In, 30008u);
        EXPECT_EQ(B.Out, 7777u);
        EXPECT_EQ(B.In, 250001u);
    });
}

TEST_F(StandInCaptureTest, CountsOnlyTrafficAfterTheFirstPollAndAfterTheTableWasCleared) {
    const uint16_t Port = StartServer(false, "::");
    ASSERT_NE(Port, 0);
    InNear([&] {
        TChild Client;
        ASSERT_TRUE(StartClient(Client, TNetworkPair::FarIPv4, Port, {{5000, 6000}, {700, 800}, {90, 100}}));
        // Traffic from before the collector existed (an earlier run may have counted it).
        ASSERT_TRUE(Client.Ask('g', 'd'));
        TSockDiagCollector Collector;
        Collector.Poll();
        // Looked up though old, and counted from here on.
        ASSERT_TRUE(Client.Ask('g', 'd'));
        Collector.Poll();
        TSeen Seen1 = Seen(Client.Pid());
        EXPECT_EQ(Seen1.Out, 700u);
        EXPECT_EQ(Seen1.In, 800u);
        // A reset of the counters empties the table while the socket lives on.
        ProcessTrack().Clear();
        ASSERT_TRUE(Client.Ask('g', 'd'));
        Collector.Poll();
        TSeen Seen2 = Seen(Client.Pid());
        EXPECT_EQ(Seen2.Out, 90u);
        EXPECT_EQ(Seen2.In, 100u);
    });
}

// Which connections are Internet traffic. The server listens in the near side too for loopback cases,
// so both ends of those connections are in the dump.
TEST_F(StandInCaptureTest, AppliesTheLanRuleToEachNewConnection) {
    struct TCase {
        const char* Ranges;
        bool ServerNear;
        const char* Host;
        bool ClientCounted;
    };
    const TCase Cases[] = {
        {"", true, "127.0.0.1", false},                     // loopback: never global
        {"", true, "::1", false},                           //
        {"", false, "2001:db8::2", false},                  // global ends of one /64
        {"", false, "192.0.2.2", true},                     // global ends
        {"192.0.2.0/24", false, "192.0.2.2", false},        // both ends inside the ranges
        {"10.0.0.0/8", true, "127.0.0.1", true},            // with ranges set, loopback counts
        {"192.0.2.2-192.0.2.2", false, "192.0.2.2", true},  // only the far end inside
    };
    for (const TCase& Case : Cases) {
        SCOPED_TRACE(std::string(Case.Ranges) + " " + Case.Host);
        CustomRangeSet().Parse(Case.Ranges, false);
        ProcessTrack().Clear();
        FServer.Stop();
        const uint16_t Port = StartServer(Case.ServerNear, Case.ServerNear ? Case.Host : "::");
        ASSERT_NE(Port, 0);
        InNear([&] {
            TSockDiagCollector Collector;
            Collector.Poll();
            TChild Client;
            ASSERT_TRUE(StartClient(Client, Case.Host, Port, {{300, 400}}));
            ASSERT_TRUE(Client.Ask('g', 'd'));
            Collector.Poll();
            const TSeen Result = Seen(Client.Pid());
            EXPECT_EQ(Result.Found, Case.ClientCounted);
            if (Case.ClientCounted) {
                EXPECT_EQ(Result.Out, 300u);
                EXPECT_EQ(Result.In, 400u);
            } else {
                EXPECT_EQ(TableSize(), 0u);
            }
        });
    }
}

}  // namespace
}  // namespace kovalix
