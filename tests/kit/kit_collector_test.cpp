// The filter-driver kit's collector against the test kit (nfapi.dll beside this program, built from
// nfapi_stub.cpp): the test opens and closes connections for chosen process ids, advances their
// counters and reads what the collector put into the per-application table.
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <cstdio>
#include <cstring>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "base/optional_proc_windows.h"
#include "base/utf.h"
#include "core/net/nfapi_windows.h"
#include "core/net/process_capture.h"
#include "core/net/process_collector_windows.h"
#include "core/net/process_track.h"
#include "tests/kit/kit_control.h"

namespace kovalix {
namespace {

using namespace kit;

// Process ids no process of the wine prefix has.
constexpr uint32_t PidA = 4000001, PidB = 4000003, PidC = 4000005;

struct TKit {
    HMODULE Module = nullptr;
    TKitReset Reset = nullptr;
    TKitSetInt SetDriverType = nullptr, SetInitStatus = nullptr, SetDeleteRulesStatus = nullptr;
    TKitSetProcessPath SetProcessPath = nullptr;
    TKitOpenTcp OpenTcp = nullptr;
    TKitOpenUdp OpenUdp = nullptr;
    TKitClose Close = nullptr;
    TKitAddTraffic AddTraffic = nullptr;
    TKitRefuseFlow RefuseFlow = nullptr;
    TKitGetCounts GetCounts = nullptr;
    TKitStartStorm StartStorm = nullptr;
    TKitWaitStorm WaitStorm = nullptr;

    TKitCounts Counts() const {
        TKitCounts Result{};
        GetCounts(&Result);
        return Result;
    }
};

// The test kit as the binding loaded it.
const TKit& Kit() {
    static const TKit Instance = [] {
        TKit K;
        NfApi();
        K.Module = GetModuleHandleW(L"nfapi.dll");
        OptionalProc(K.Module, "kit_Reset", K.Reset);
        OptionalProc(K.Module, "kit_SetDriverType", K.SetDriverType);
        OptionalProc(K.Module, "kit_SetInitStatus", K.SetInitStatus);
        OptionalProc(K.Module, "kit_SetDeleteRulesStatus", K.SetDeleteRulesStatus);
        OptionalProc(K.Module, "kit_SetProcessPath", K.SetProcessPath);
        OptionalProc(K.Module, "kit_OpenTcp", K.OpenTcp);
        OptionalProc(K.Module, "kit_OpenUdp", K.OpenUdp);
        OptionalProc(K.Module, "kit_Close", K.Close);
        OptionalProc(K.Module, "kit_AddTraffic", K.AddTraffic);
        OptionalProc(K.Module, "kit_RefuseFlow", K.RefuseFlow);
        OptionalProc(K.Module, "kit_GetCounts", K.GetCounts);
        OptionalProc(K.Module, "kit_StartStorm", K.StartStorm);
        OptionalProc(K.Module, "kit_WaitStorm", K.WaitStorm);
        return K;
    }();
    return Instance;
}

std::wstring ModulePath(HMODULE Module) {
    std::wstring Path(32768, L'\0');
    Path.resize(GetModuleFileNameW(Module, Path.data(), static_cast<DWORD>(Path.size())));
    return Path;
}

std::wstring FolderOf(const std::wstring& Path) { return Path.substr(0, Path.find_last_of(L"\\/") + 1); }

bool SameText(const std::string& A, const std::string& B) {
    return A.size() == B.size() && std::equal(A.begin(), A.end(), B.begin(), [](char X, char Y) {
               return std::tolower(static_cast<unsigned char>(X)) == std::tolower(static_cast<unsigned char>(Y));
           });
}

// A socket address from text ("192.0.2.1" or "2001:db8::1"); family 99 when the text is "other".
TNfSockAddr SockAddr(const std::string& Text, uint16_t Port) {
    TNfSockAddr Addr{};
    Addr.Port = static_cast<uint16_t>(Port >> 8 | (Port & 0xFF) << 8);
    TIPAddr IP;
    if (Text == "other" || !TIPAddr::TryParse(Text, IP)) {
        Addr.Family = 99;
    } else if (IP.AddrType == atIPv4) {
        Addr.Family = 2;
        std::memcpy(Addr.Data, &IP.IPv4, 4);
    } else {
        Addr.Family = 23;
        std::memcpy(Addr.Data + 4, IP.IPv6.data(), 16);
    }
    return Addr;
}

TNfTcpConnInfo TcpInfo(uint32_t Pid, const std::string& Local, const std::string& Remote, uint16_t LocalPort = 50000,
                       uint16_t RemotePort = 443) {
    TNfTcpConnInfo Info{};
    Info.ProcessId = Pid;
    Info.Direction = 1;
    Info.LocalAddress = SockAddr(Local, LocalPort);
    Info.RemoteAddress = SockAddr(Remote, RemotePort);
    Info.AddressFamily = Info.LocalAddress.Family;
    return Info;
}

TNfUdpConnInfo UdpInfo(uint32_t Pid, const std::string& Local, uint16_t LocalPort = 53000) {
    TNfUdpConnInfo Info{};
    Info.ProcessId = Pid;
    Info.LocalAddress = SockAddr(Local, LocalPort);
    Info.AddressFamily = Info.LocalAddress.Family;
    return Info;
}

struct TProcessView {
    bool Found = false;
    std::string Path, Description;
    uint64_t In = 0, Out = 0;
    std::size_t Connections = 0;
};

TProcessView ViewProcess(uint32_t Pid) {
    TProcessView View;
    ProcessTrack().Lock();
    const auto& Processes = ProcessTrack().Processes();
    if (const auto Found = Processes.find(Pid); Found != Processes.end()) {
        View.Found = true;
        View.Path = Found->second->Path;
        View.Description = Found->second->Description;
        Found->second->GetByteTotals(View.In, View.Out);
        View.Connections = Found->second->Connections.size();
    }
    ProcessTrack().Unlock();
    return View;
}

std::size_t ProcessCount() {
    ProcessTrack().Lock();
    const std::size_t Count = ProcessTrack().Processes().size();
    ProcessTrack().Unlock();
    return Count;
}

class KitCollector : public testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(NfApiAvailable());
        ASSERT_TRUE(Kit().Reset && Kit().StartStorm && Kit().GetCounts) << "the control exports are missing";
        Kit().Reset();
        for (const uint32_t Pid : {PidA, PidB, PidC})
            Kit().SetProcessPath(Pid, (L"C:\\Apps\\app" + std::to_wstring(Pid) + L".exe").c_str());
        ProcessTrack().Clear();
    }
    void TearDown() override {
        Kit().WaitStorm();
        ProcessTrack().Clear();
    }
};

TEST_F(KitCollector, LoadsTheKitFromTheProgramsFolderAndInstallsOneFlowControlRule) {
    EXPECT_TRUE(
        SameText(WideToUtf8(ModulePath(Kit().Module)), WideToUtf8(FolderOf(ModulePath(nullptr))) + "nfapi.dll"));
    {
        const auto Collector = CreateKitCollector();
        const TKitCounts Counts = Kit().Counts();
        EXPECT_STREQ(Counts.DriverName, "Kovalix");
        // Entries 1, 2, 4, 5, 10 and 12 of the table; the other ten are null.
        EXPECT_EQ(Counts.HandlerMask, (1u << 0) | (1u << 1) | (1u << 3) | (1u << 4) | (1u << 9) | (1u << 11));
        EXPECT_EQ(Counts.AddRuleCalls, 1);
        EXPECT_EQ(Counts.RuleAfterDelete, 1);
        EXPECT_EQ(Counts.LastToHead, 0);
        uint8_t Expected[83] = {};
        Expected[80] = 2;  // 512, little-endian, at offset 79
        EXPECT_EQ(std::memcmp(Counts.LastRule, Expected, sizeof(Expected)), 0);
        EXPECT_EQ(Counts.FreeCalls, 0);
    }
    const TKitCounts Counts = Kit().Counts();
    EXPECT_EQ(Counts.DeleteRulesCalls, 2);  // before the rule, and at the end
    EXPECT_EQ(Counts.InitCalls, 1);
    EXPECT_EQ(Counts.FreeCalls, 1);
}

TEST_F(KitCollector, FailedDriverStartRaisesAndStillEndsAnOpenSession) {
    struct TCase {
        int32_t InitStatus, DriverType;
        const char* Message;
        int32_t FreeCalls;  // nf_free only after nf_init succeeded
    };
    for (const TCase& Case : {TCase{5, 2, "Driver error: 5", 0}, TCase{-3, 2, "Driver error: -3", 0},
                              TCase{0, 1, "Unexpected driver type", 1}}) {
        SCOPED_TRACE(Case.Message);
        Kit().Reset();
        Kit().SetInitStatus(Case.InitStatus);
        Kit().SetDriverType(Case.DriverType);
        try {
            CreateKitCollector();
            ADD_FAILURE() << "no error raised";
        } catch (const EDriverError& Error) {
            EXPECT_EQ(Error.Message(), Case.Message);
        }
        const TKitCounts Counts = Kit().Counts();
        EXPECT_EQ(Counts.InitCalls, 1);
        EXPECT_EQ(Counts.FreeCalls, Case.FreeCalls);
        EXPECT_EQ(Counts.AddRuleCalls, 0);
    }
}

TEST_F(KitCollector, CountsChosenBytesPerProcessExactly) {
    const auto Collector = CreateKitCollector();
    const TNfTcpConnInfo A1 = TcpInfo(PidA, "192.168.1.10", "198.51.100.7", 50001);
    ASSERT_EQ(Kit().OpenTcp(1, &A1), 0);
    ASSERT_EQ(Kit().OpenTcp(1, &A1), 0);  // reported twice: one connection, one counter
    const TNfTcpConnInfo A2 = TcpInfo(PidA, "192.168.1.10", "203.0.113.9", 50002);
    ASSERT_EQ(Kit().OpenTcp(2, &A2), 0);
    const TNfUdpConnInfo B3 = UdpInfo(PidB, "0.0.0.0", 5353);
    ASSERT_EQ(Kit().OpenUdp(3, &B3), 0);
    const TNfTcpConnInfo B4 = TcpInfo(PidB, "2001:db8:1:1::5", "2001:db8:9:9::1");
    ASSERT_EQ(Kit().OpenTcp(4, &B4), 0);

    struct TStep {
        uint64_t Id, In, Out;
    };
    // Rounds of traffic, each followed by two polls (the second finds nothing new).
    const std::vector<std::vector<TStep>> Rounds = {
        {{1, 1000, 100}, {2, 20, 3000}, {3, 555, 0}, {4, 7, 7}},
        {{1, 1, 1}, {3, 0, 4444}},
        {},
        {{2, 123456789012, 5}},
    };
    for (const auto& Round : Rounds) {
        for (const TStep& Step : Round) Kit().AddTraffic(Step.Id, Step.In, Step.Out);
        Collector->Poll();
        Collector->Poll();
    }
    struct TExpected {
        uint32_t Pid;
        uint64_t In, Out;
        std::size_t Connections;
    };
    for (const TExpected& Expected : {TExpected{PidA, 1000 + 20 + 1 + 123456789012, 100 + 3000 + 1 + 5, 2},
                                      TExpected{PidB, 555 + 7, 4444 + 7, 2}}) {
        const TProcessView View = ViewProcess(Expected.Pid);
        ASSERT_TRUE(View.Found) << Expected.Pid;
        EXPECT_EQ(View.In, Expected.In) << Expected.Pid;
        EXPECT_EQ(View.Out, Expected.Out) << Expected.Pid;
        EXPECT_EQ(View.Connections, Expected.Connections) << Expected.Pid;
        EXPECT_EQ(View.Path, "C:\\Apps\\app" + std::to_string(Expected.Pid) + ".exe");
        EXPECT_EQ(View.Description, "app" + std::to_string(Expected.Pid) + ".exe");  // no file: its name
    }
    EXPECT_EQ(ProcessCount(), 2u);
    const TKitCounts Counts = Kit().Counts();
    EXPECT_EQ(Counts.AddFlowCtlCalls, 4);
    EXPECT_EQ(Counts.NonZeroLimits, 0);
    EXPECT_EQ(Counts.DeadHandleReads, 0);
}

// The TCP rule decides which connections are Internet traffic; UDP sockets all count. Addresses and
// ports reach the table in host order.
TEST_F(KitCollector, OpensOnlyConnectionsTheLanRuleCounts) {
    struct TCase {
        bool Tcp;
        std::string Local, Remote;
        bool Tracked;
        std::string LocalText;  // as stored; empty: as given
    };
    const std::vector<TCase> Cases = {
        {true, "192.168.1.10", "192.168.1.20", false, ""},
        {true, "192.168.1.10", "198.51.100.7", true, ""},
        {true, "2001:db8:1:1::5", "2001:db8:1:1::9", false, ""},  // one /64
        {true, "fd00::1", "2001:db8:1:2::9", true, ""},
        {true, "192.168.1.10", "other", false, ""},
        {false, "127.0.0.1", "", true, ""},
        {false, "other", "", true, "0.0.0.0"},
    };
    const auto Collector = CreateKitCollector();
    uint64_t Id = 100;
    for (const TCase& Case : Cases) {
        SCOPED_TRACE(Case.Local + " " + Case.Remote);
        ++Id;
        if (Case.Tcp) {
            const TNfTcpConnInfo Info = TcpInfo(PidA, Case.Local, Case.Remote, 50123, 8443);
            ASSERT_EQ(Kit().OpenTcp(Id, &Info), 0);
        } else {
            const TNfUdpConnInfo Info = UdpInfo(PidA, Case.Local, 5353);
            ASSERT_EQ(Kit().OpenUdp(Id, &Info), 0);
        }
        ProcessTrack().Lock();
        const TConnectionItem* const Connection = ProcessTrack().FindConnection(PidA, Id);
        EXPECT_EQ(Connection != nullptr, Case.Tracked);
        if (Connection) {
            const TConnectionEndpoints& E = Connection->Endpoints;
            EXPECT_EQ(E.Protocol, Case.Tcp ? cpTcp : cpUdp);
            EXPECT_EQ(E.LocalAddr.ToString(), Case.LocalText.empty() ? Case.Local : Case.LocalText);
            EXPECT_EQ(E.LocalPort, !Case.LocalText.empty() ? 0 : Case.Tcp ? 50123 : 5353);
            EXPECT_EQ(E.RemoteAddr.ToString(), Case.Tcp ? Case.Remote : "0.0.0.0");
            EXPECT_EQ(E.RemotePort, Case.Tcp ? 8443 : 0);
        }
        ProcessTrack().Unlock();
    }
    // A counter only for what is tracked.
    EXPECT_EQ(Kit().Counts().AddFlowCtlCalls, 4);
}

// A connection the kit would not attach a counter to is counted once, from the kit's own totals, when
// it closes; every closed connection is marked so.
TEST_F(KitCollector, RefusedFlowHandleIsCountedOnceAtClose) {
    const auto Collector = CreateKitCollector();
    for (const bool Tcp : {true, false}) {
        SCOPED_TRACE(Tcp ? "TCP" : "UDP");
        ProcessTrack().Clear();
        const uint64_t Refused = Tcp ? 7 : 17, Counted = Refused + 1;
        Kit().RefuseFlow(Refused);
        if (Tcp) {
            const TNfTcpConnInfo Info = TcpInfo(PidA, "10.0.0.5", "198.51.100.7");
            ASSERT_EQ(Kit().OpenTcp(Refused, &Info), 0);
            const TNfTcpConnInfo Other = TcpInfo(PidA, "10.0.0.5", "198.51.100.8");
            ASSERT_EQ(Kit().OpenTcp(Counted, &Other), 0);
        } else {
            const TNfUdpConnInfo Info = UdpInfo(PidA, "10.0.0.5");
            ASSERT_EQ(Kit().OpenUdp(Refused, &Info), 0);
            const TNfUdpConnInfo Other = UdpInfo(PidA, "10.0.0.5", 53001);
            ASSERT_EQ(Kit().OpenUdp(Counted, &Other), 0);
        }
        Kit().AddTraffic(Refused, 700, 300);
        Kit().AddTraffic(Counted, 40, 50);
        Collector->Poll();
        EXPECT_EQ(ViewProcess(PidA).In, 40u);  // nothing of the refused one yet
        Kit().AddTraffic(Counted, 4, 5);       // the last bytes before the close: counted by the close itself
        ASSERT_EQ(Kit().Close(Refused), 0);
        ASSERT_EQ(Kit().Close(Counted), 0);
        EXPECT_EQ(ViewProcess(PidA).In, 744u);
        Collector->Poll();
        ASSERT_EQ(Kit().Close(Refused), 0);  // a second close counts nothing more
        Collector->Poll();
        const TProcessView View = ViewProcess(PidA);
        EXPECT_EQ(View.In, 744u);
        EXPECT_EQ(View.Out, 355u);
        ProcessTrack().Lock();
        for (const uint64_t Id : {Refused, Counted}) {
            const TConnectionItem* const Connection = ProcessTrack().FindConnection(PidA, Id);
            EXPECT_TRUE(Connection && Connection->Closed) << Id;
        }
        ProcessTrack().Unlock();
    }
    EXPECT_EQ(Kit().Counts().DeadHandleReads, 0);
}

// Paths past MAX_PATH are read with a larger buffer; only what no buffer holds is not tracked.
TEST_F(KitCollector, TracksImagePathsOfEveryLength) {
    const auto Collector = CreateKitCollector();
    uint32_t Pid = PidC;
    uint64_t Id = 300;
    for (const std::size_t Length : {20, 259, 260, 261, 300, 32766, 32767}) {
        SCOPED_TRACE(Length);
        std::wstring Path = L"C:\\Apps\\";
        Path += std::wstring(Length - Path.size() - 4, L'p') + L".exe";
        ASSERT_EQ(Path.size(), Length);
        Pid += 2;
        ++Id;
        Kit().SetProcessPath(Pid, Path.c_str());
        const TNfTcpConnInfo Info = TcpInfo(Pid, "192.168.1.10", "198.51.100.7");
        ASSERT_EQ(Kit().OpenTcp(Id, &Info), 0);
        const TProcessView View = ViewProcess(Pid);
        // 32,767 characters and the terminating zero fit no buffer.
        ASSERT_EQ(View.Found, Length < 32767);
        if (View.Found) {
            EXPECT_EQ(View.Path, WideToUtf8(Path));
            EXPECT_EQ(View.Description, WideToUtf8(Path.substr(8)));
        }
    }
}

// The kit's path first, the system's when the kit has none; the version resource's description in its
// first translation, else the file name.
TEST_F(KitCollector, DescribesProcessesFromTheirImage) {
    const std::wstring KitPath = ModulePath(Kit().Module);
    const std::wstring OwnPath = ModulePath(nullptr);
    Kit().SetProcessPath(PidA, KitPath.c_str());
    Kit().SetProcessPath(PidB, L"C:\\Apps\\missing.exe");
    Kit().SetProcessPath(PidC, nullptr);
    struct TCase {
        uint32_t Pid;
        bool Tracked;
        std::string Path, Description;
    };
    const std::wstring OwnName = OwnPath.substr(OwnPath.find_last_of(L'\\') + 1);
    const std::vector<TCase> Cases = {
        {PidA, true, WideToUtf8(KitPath), "Kovalix test kit"},
        {PidB, true, "C:\\Apps\\missing.exe", "missing.exe"},
        {GetCurrentProcessId(), true, WideToUtf8(OwnPath), WideToUtf8(OwnName)},
        {PidC, false, "", ""},
    };
    const auto Collector = CreateKitCollector();
    uint64_t Id = 400;
    for (const TCase& Case : Cases) {
        SCOPED_TRACE(Case.Pid);
        const TNfTcpConnInfo Info = TcpInfo(Case.Pid, "192.168.1.10", "198.51.100.7");
        ASSERT_EQ(Kit().OpenTcp(++Id, &Info), 0);
        const TProcessView View = ViewProcess(Case.Pid);
        ASSERT_EQ(View.Found, Case.Tracked);
        if (!View.Found) continue;
        EXPECT_TRUE(SameText(View.Path, Case.Path)) << View.Path;
        EXPECT_TRUE(SameText(View.Description, Case.Description)) << View.Description;
    }
    std::string Text;
    EXPECT_FALSE(GetFileDescription("C:\\Apps\\missing.exe", Text));
}

// Kit threads open, count and close connections while the Applications thread polls; every byte
// arrives once, counters or no counters.
TEST_F(KitCollector, CallbacksOnSeveralThreadsWhilePollsRun) {
    const uint32_t Pids[] = {PidA, PidB, PidC};
    TKitStorm Plan{};
    Plan.ThreadCount = 8;
    Plan.ConnectionsPerThread = 60;
    Plan.Steps = 25;
    Plan.FirstId = 10000;
    Plan.Pids = Pids;
    Plan.PidCount = 3;
    Plan.InPerStep = 11;
    Plan.OutPerStep = 3;
    Plan.RefuseEvery = 7;
    std::map<uint32_t, uint64_t> Connections;
    for (uint32_t K = 0; K < Plan.ThreadCount * Plan.ConnectionsPerThread; ++K) ++Connections[Pids[K % 3]];

    {
        const auto Collector = CreateKitCollector();
        std::atomic<bool> Done{false};
        std::atomic<int> Polls{0};
        std::thread Poller([&] {
            do {
                Collector->Poll();
                ++Polls;
            } while (!Done.load());
        });
        ASSERT_EQ(Kit().StartStorm(&Plan), 0);
        Kit().WaitStorm();
        Done = true;
        Poller.join();
        Collector->Poll();
        EXPECT_GT(Polls.load(), 0);
        for (const uint32_t Pid : Pids) {
            const TProcessView View = ViewProcess(Pid);
            EXPECT_EQ(View.Connections, Connections[Pid]) << Pid;
            EXPECT_EQ(View.In, Connections[Pid] * Plan.Steps * Plan.InPerStep) << Pid;
            EXPECT_EQ(View.Out, Connections[Pid] * Plan.Steps * Plan.OutPerStep) << Pid;
        }
    }
    const TKitCounts Counts = Kit().Counts();
    EXPECT_EQ(Counts.AddFlowCtlCalls, static_cast<int32_t>(Plan.ThreadCount * Plan.ConnectionsPerThread));
    EXPECT_EQ(Counts.LiveHandles, 0);
    EXPECT_EQ(Counts.BadDeletes, 0);
    EXPECT_EQ(Counts.DeadHandleReads, 0);
}

// The end of the collector removes the rule, releases every flow handle (attached or refused) and
// ends the session, whatever removing the rule answered; the kit's late callbacks find nothing.
TEST_F(KitCollector, DestructorReleasesEveryFlowHandleAndNeverThrows) {
    {
        const auto Collector = CreateKitCollector();
        Kit().RefuseFlow(3);
        for (const uint64_t Id : {1, 2, 3}) {
            const TNfTcpConnInfo Info = TcpInfo(Id == 1 ? PidA : PidB, "192.168.1.10", "198.51.100.7");
            ASSERT_EQ(Kit().OpenTcp(Id, &Info), 0);
        }
        const TNfUdpConnInfo Udp = UdpInfo(PidC, "0.0.0.0");
        ASSERT_EQ(Kit().OpenUdp(4, &Udp), 0);
        ASSERT_EQ(Kit().Close(2), 0);
        EXPECT_EQ(Kit().Counts().LiveHandles, 4);
        Kit().SetDeleteRulesStatus(9);
    }
    TKitCounts Counts = Kit().Counts();
    EXPECT_EQ(Counts.LiveHandles, 0);
    EXPECT_EQ(Counts.DeleteFlowCtlCalls, 4);
    EXPECT_EQ(Counts.BadDeletes, 0);
    EXPECT_EQ(Counts.DeleteRulesCalls, 2);
    EXPECT_EQ(Counts.FreeCalls, 1);
    EXPECT_EQ(ProcessCount(), 0u);
    const TNfTcpConnInfo Late = TcpInfo(PidA, "192.168.1.10", "198.51.100.7");
    EXPECT_NE(Kit().OpenTcp(5, &Late), 0);  // the session has ended: no callback left to call
    EXPECT_EQ(ProcessCount(), 0u);
}

// Started from its own folder with the current folder and PATH at the kit's, the probe program must
// not find the kit; without the kit its collector does nothing.
TEST(KitLibrary, IsNeverLoadedFromTheCurrentFolderOrPath) {
    const std::wstring KitFolder = FolderOf(ModulePath(nullptr));
    const std::wstring ProbeFolder = KitFolder + L"..\\kit_probe\\";
    const std::wstring Probe = ProbeFolder + L"kit_probe.exe";
    ASSERT_NE(GetFileAttributesW(Probe.c_str()), INVALID_FILE_ATTRIBUTES);
    ASSERT_NE(GetFileAttributesW((KitFolder + L"nfapi.dll").c_str()), INVALID_FILE_ATTRIBUTES);
    ASSERT_EQ(GetFileAttributesW((ProbeFolder + L"nfapi.dll").c_str()), INVALID_FILE_ATTRIBUTES);

    wchar_t OldPath[32768];
    const DWORD OldLength = GetEnvironmentVariableW(L"PATH", OldPath, 32768);
    SetEnvironmentVariableW(L"PATH", (KitFolder + L";" + std::wstring(OldPath, OldLength)).c_str());
    for (const std::wstring& Current : {KitFolder, ProbeFolder}) {
        SCOPED_TRACE(WideToUtf8(Current));
        STARTUPINFOW Startup{};
        Startup.cb = sizeof(Startup);
        PROCESS_INFORMATION Info{};
        std::wstring CommandLine = L"\"" + Probe + L"\"";
        ASSERT_TRUE(CreateProcessW(Probe.c_str(), CommandLine.data(), nullptr, nullptr, FALSE, 0, nullptr,
                                   Current.c_str(), &Startup, &Info));
        ASSERT_EQ(WaitForSingleObject(Info.hProcess, 60000), WAIT_OBJECT_0);
        DWORD ExitCode = 99;
        GetExitCodeProcess(Info.hProcess, &ExitCode);
        CloseHandle(Info.hThread);
        CloseHandle(Info.hProcess);
        EXPECT_EQ(ExitCode, 0u) << "1: the kit was loaded; 2: the collector raised; 3: it filled the table";
    }
    SetEnvironmentVariableW(L"PATH", std::wstring(OldPath, OldLength).c_str());
}

// The scripted mode: a program that loads the kit by itself sees the processes and rates of a script
// file the test names, and a rewritten file changes the rates.
TEST_F(KitCollector, TheScriptFileNamedInTheEnvironmentPlaysItsProcessesAtTheirRates) {
    wchar_t Folder[MAX_PATH];
    GetTempPathW(MAX_PATH, Folder);
    const std::wstring Script = std::wstring(Folder) + L"kovalix-kit-script-" + std::to_wstring(GetCurrentProcessId());
    const auto Write = [&](const char* Text) {
        FILE* File = _wfopen(Script.c_str(), L"wb");
        ASSERT_NE(File, nullptr);
        std::fputs(Text, File);
        std::fclose(File);
    };
    // How many times the kit has read the script so far.
    const auto Reads = [&] {
        FILE* File = _wfopen((Script + L".reads").c_str(), L"rb");
        unsigned long long Count = 0;
        if (File) {
            if (std::fscanf(File, "%llu", &Count) != 1) Count = 0;
            std::fclose(File);
        }
        return Count;
    };
    // Polls the collector until the kit has read the script twice more: at least once after the call.
    const auto PollAfterTwoReads = [&](const auto& Collector) {
        const unsigned long long Target = Reads() + 2;
        const auto Until = GetTickCount64() + 120000;
        while (Reads() < Target && GetTickCount64() < Until) {
            Sleep(20);
            Collector->Poll();
        }
        Collector->Poll();
    };
    Write("# pid in out path\n"
          "4000001 40000 8000 C:\\Apps\\Browser Ünïcode\\browser.exe\n"
          "4000003 20000 0 C:\\Apps\\Browser Ünïcode\\browser.exe\n");
    SetEnvironmentVariableW(L"KOVALIX_KIT_SCRIPT", Script.c_str());
    {
        const auto Collector = CreateKitCollector();
        const auto Until = GetTickCount() + 120000;
        while (ViewProcess(PidB).In < 20000 && GetTickCount() < Until) {
            Sleep(50);
            Collector->Poll();
        }
        const TProcessView A = ViewProcess(PidA), B = ViewProcess(PidB);
        EXPECT_EQ(A.Path, "C:\\Apps\\Browser Ünïcode\\browser.exe");
        EXPECT_EQ(B.Path, A.Path);
        EXPECT_EQ(A.Connections, 1u);
        // Whole quarters of each rate, the two in step.
        EXPECT_GE(A.In, 40000u);
        EXPECT_EQ(A.In % 10000, 0u);
        EXPECT_EQ(A.Out * 5, A.In);
        EXPECT_EQ(B.Out, 0u);

        Write("4000001 0 0 C:\\Apps\\Browser Ünïcode\\browser.exe\n");
        PollAfterTwoReads(Collector);
        const uint64_t Quiet = ViewProcess(PidA).In;
        PollAfterTwoReads(Collector);
        EXPECT_EQ(ViewProcess(PidA).In, Quiet);
    }
    SetEnvironmentVariableW(L"KOVALIX_KIT_SCRIPT", nullptr);
    DeleteFileW(Script.c_str());
    DeleteFileW((Script + L".reads").c_str());
    EXPECT_EQ(Kit().Counts().FreeCalls, 1);
}

}  // namespace
}  // namespace kovalix
