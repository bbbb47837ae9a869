// The SNMP client against a real agent: snmpd started by the test in a network namespace of its own,
// with a community and SNMPv3 users for every security level. Its interface table is the namespace's
// real interfaces, so counters can be checked against the kernel's.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/types.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "core/net/snmp.h"
#include "test_paths.h"
#include "test_util.h"
#include "tests/core/net/netns.h"
#include "tests/core/net/snmpd_accounts.h"

namespace kovalix {
namespace {

// Fixture that shares one network pair and one snmpd across all its tests. SetUpTestSuite either
// starts everything or leaves a SkipReason, and SetUp turns that reason into a skip for every
// test.
class SnmpAgentTest : public ::testing::Test {
protected:
    // The network pair is allocated before any check, so TearDownTestSuite always has something to
    // delete. snmpd is then started in the far namespace, bound to the far address on port 161,
    // and polled from the near side until it answers.
    static void SetUpTestSuite() {
        Network = new test::TNetworkPair;
        // std::system returns nonzero when the shell's command -v finds nothing, so a missing
        // snmpd becomes a skip rather than a failure.
        if (std::system("command -v snmpd >/dev/null 2>&1") != 0) {
            SkipReason = "snmpd is not installed (tools/install-deps installs it)";
            return;
        }
        // Create returns an empty string on success and otherwise the reason, which is kept as the
        // skip reason.
        SkipReason = Network->Create();
        if (!SkipReason.empty()) return;
        // Dir is allocated only once the namespaces exist, so TearDownTestSuite takes a non-null
        // Dir as the sign that snmpd may be running and a pid file may exist.
        Dir = new test::TTempDir;
        test::WriteFile(Dir->Path("snmpd.conf"), test::SnmpdConfig);
        // The trailing & backgrounds snmpd in the shell, so std::system returns as soon as it is
        // launched. Its config, log, pid file and persistent state all live in the temporary
        // directory.
        const std::string Command = "SNMP_PERSISTENT_DIR=" + Dir->Path("state") + " MIBS= ip netns exec " +
                                    Network->FarNamespace() + " snmpd -f -Lf " + Dir->Path("snmpd.log") + " -C -c " +
                                    Dir->Path("snmpd.conf") + " -p " + Dir->Path("snmpd.pid") +
                                    " udp:" + test::TNetworkPair::FarIPv4 + ":161 >/dev/null 2>&1 &";
        // A nonzero status here means only that the shell failed. An snmpd that dies after launch
        // shows up later, as the polling below running out.
        if (std::system(Command.c_str()) != 0) {
            SkipReason = "snmpd did not start";
            return;
        }
        // Ready when it answers; it creates its users at start-up, which takes a moment (a minute and more
        // on a busy machine).
        for (int Attempt = 0; Attempt < 240; ++Attempt) {
            // Each attempt polls with SnmpdAccounts[1] and a 500 ms time-out, so 240 attempts wait
            // about 240 × 500 ms = 120 s when nothing ever answers.
            TCommInfo Comm = MakeComm(test::SnmpdAccounts[1]);
            Comm.TimeoutMs = 500;
            std::vector<std::string> Info;
            // The read must run on the near side, where the far address is reachable. The first
            // success returns with SkipReason still empty.
            if (InNear([&] { return GetSNMPSystemInfo(Comm, Info); })) return;
        }
        // The agent's log is attached so the skip shows why snmpd never answered.
        SkipReason = "snmpd does not answer: " + test::ReadFile(Dir->Path("snmpd.log"));
    }

    // Stops snmpd by the pid it wrote, then polls for up to 50 × 20 ms = 1 s until it is gone,
    // before the network pair and the temporary directory are deleted.
    static void TearDownTestSuite() {
        if (Dir) {
            const std::string Pid = test::ReadFile(Dir->Path("snmpd.pid"));
            // atoi gives 0 for an empty pid file, and that skips the kill.
            if (const int Id = std::atoi(Pid.c_str()); Id > 0) {
                kill(Id, SIGTERM);
                // Signal 0 delivers nothing; kill only reports whether the process still exists.
                for (int Attempt = 0; Attempt < 50 && kill(Id, 0) == 0; ++Attempt)
                    std::this_thread::sleep_for(std::chrono::milliseconds(20));
            }
        }
        // The pointers are reset to null, so a later suite set-up starts from the same state as
        // the first.
        delete Network;
        delete Dir;
        Network = nullptr;
        Dir = nullptr;
    }

    // Every test of the fixture skips with the single reason found at suite set-up.
    void SetUp() override {
        if (!SkipReason.empty()) GTEST_SKIP() << SkipReason;
    }

    // The agent's answers come within milliseconds on a quiet machine; on a busy one a read must not
    // time out before snmpd was even scheduled, and a time-out that is itself checked needs a margin
    // that load cannot reach.
    static constexpr uint32_t TimeoutMs = 5000;

    // Host and time-out override whatever SnmpdComm set for the account; everything else comes
    // from the account.
    static TCommInfo MakeComm(const test::TSnmpdAccount& Account) {
        TCommInfo Comm = test::SnmpdComm(Account);
        Comm.Host = test::TNetworkPair::FarIPv4;
        Comm.TimeoutMs = TimeoutMs;
        return Comm;
    }

    // Runs a read on a thread inside the test's side of the network.
    template <typename TBody>
    static bool InNear(TBody Body) {
        // Body's result is kept here, because the lambda handed to RunIn stores it instead of
        // returning it.
        bool Result = false;
        Network->RunIn(true, [&] { Result = Body(); });
        return Result;
    }

    // Reads one statistics file of the far link from inside the far namespace through ip netns
    // exec. strtoull gives 0 when the command cannot start or prints nothing.
    static uint64_t KernelCounter(const std::string& Name) {
        const std::string Path = "/sys/class/net/" + Network->FarLink() + "/statistics/" + Name;
        std::string Text;
        if (FILE* Pipe = popen(("ip netns exec " + Network->FarNamespace() + " cat " + Path).c_str(), "r")) {
            char Buffer[64];
            while (std::fgets(Buffer, sizeof Buffer, Pipe)) Text += Buffer;
            pclose(Pipe);
        }
        return std::strtoull(Text.c_str(), nullptr, 10);
    }

    // Suite-wide state: it is created in SetUpTestSuite, released in TearDownTestSuite, and read
    // by every test.
    static test::TNetworkPair* Network;
    static test::TTempDir* Dir;
    static std::string SkipReason;
};

// SkipReason starts empty, which means no skip.
test::TNetworkPair* SnmpAgentTest::Network = nullptr;
test::TTempDir* SnmpAgentTest::Dir = nullptr;
std::string SnmpAgentTest::SkipReason;

// Loops over every account in SnmpdAccounts, so each version and security level reads the same
// agent. SCOPED_TRACE names the account in any failure.
TEST_F(SnmpAgentTest, EveryVersionAndLevelReadsInterfacesIdentityAndCounters) {
    for (const test::TSnmpdAccount& Account : test::SnmpdAccounts) {
        SCOPED_TRACE(Account.Name);
        TCommInfo Comm = MakeComm(Account);
        std::vector<std::string> List, Info;
        ASSERT_TRUE(InNear([&] { return GetSNMPInterfaces(Comm, List); })) << Comm.LastError;
        // The far namespace has only loopback and its end of the pair, so exactly these two names
        // are expected, in table order.
        EXPECT_EQ(List, (std::vector<std::string>{"lo", Network->FarLink()}));
        ASSERT_TRUE(InNear([&] { return GetSNMPSystemInfo(Comm, Info); })) << Comm.LastError;
        // Four texts are expected. Entries 0, 2 and 3 are compared with fixed values; entry 1 is
        // left unchecked.
        ASSERT_EQ(Info.size(), 4u);
        EXPECT_EQ(Info[0], "testrouter");
        EXPECT_EQ(Info[2], "admin@example.test");
        EXPECT_EQ(Info[3], "attic");
        uint32_t InBytes = 0, OutBytes = 0, InPackets = 0, OutPackets = 0;
        // The first read walks to the row and the second goes through the cached row. RowCached
        // must hold after both.
        for (int Read = 0; Read < 2; ++Read) {
            ASSERT_TRUE(InNear([&] {
                return GetSNMPCounters(Comm, Network->FarLink(), InBytes, OutBytes, InPackets, OutPackets);
            })) << Comm.LastError;
            EXPECT_TRUE(Comm.RowCached);
            // The readiness polling and the earlier reads have already crossed the far link, so
            // both byte counters are above zero.
            EXPECT_GT(InBytes, 0u);
            EXPECT_GT(OutBytes, 0u);
        }
        // The last arc of RowOIDs[0] is the cached interface index, and RowOIDs[1] must be column
        // 10 of that same index. For example, a RowOIDs[0] ending in .3 requires
        // 1.3.6.1.2.1.2.2.1.10.3.
        EXPECT_EQ(Comm.RowOIDs[1], "1.3.6.1.2.1.2.2.1.10." + Comm.RowOIDs[0].substr(Comm.RowOIDs[0].rfind('.') + 1));
    }
}

// Brackets one agent reading between two kernel readings. Because the counters only grow, each
// value from the agent must lie between Before and After.
TEST_F(SnmpAgentTest, CountersAreTheNamespacesKernelCounters) {
    TCommInfo Comm = MakeComm(test::SnmpdAccounts[8]);
    uint32_t Got[4] = {};
    const char* Names[4] = {"rx_bytes", "tx_bytes", "rx_packets", "tx_packets"};
    uint64_t Before[4], After[4];
    for (int I = 0; I < 4; ++I) Before[I] = KernelCounter(Names[I]);
    // The agent caches its interface table for a few seconds: read once it has expired.
    std::this_thread::sleep_for(std::chrono::milliseconds(3200));
    ASSERT_TRUE(InNear([&] { return GetSNMPCounters(Comm, Network->FarLink(), Got[0], Got[1], Got[2], Got[3]); }))
        << Comm.LastError;
    for (int I = 0; I < 4; ++I) After[I] = KernelCounter(Names[I]);
    for (int I = 0; I < 4; ++I) {
        // Kernel counters are 64-bit; they are cut to 32 bits here to match the agent's 32-bit
        // counters.
        EXPECT_GE(Got[I], static_cast<uint32_t>(Before[I])) << Names[I];
        EXPECT_LE(Got[I], static_cast<uint32_t>(After[I])) << Names[I];
    }
}

// Each case spoils one setting of a working account. The read must fail within two time-outs, and
// LastError must contain the case's text.
TEST_F(SnmpAgentTest, WrongSettingsFailWithinOneTimeOutWithAClearError) {
    struct TCase {
        const char* What;
        int AccountIndex;
        std::string TCommInfo::*Field;
        const char* Value;
        uint16_t Port;
        const char* Error;
    };
    const TCase Cases[] = {
        {"wrong community", 1, &TCommInfo::Community, "wrong", 161, "wrong community"},
        {"wrong authentication password", 4, &TCommInfo::AuthPassword, "wrongpassword", 161,
         "wrong authentication password"},
        {"unknown user", 4, &TCommInfo::UserName, "nobody", 161, "does not know user \"nobody\""},
        {"wrong privacy password", 8, &TCommInfo::PrivPassword, "wrongprivacy", 161, "no answer"},
        {"silent agent", 8, &TCommInfo::Community, "marlin", 1161, "no answer from 192.0.2.2 within 5000 ms"},
    };
    for (const TCase& Case : Cases) {
        // The silent-agent case changes only the port, to 1161 where nothing listens; its expected
        // error names the far address and the fixture's 5000 ms.
        TCommInfo Comm = MakeComm(test::SnmpdAccounts[Case.AccountIndex]);
        Comm.*Case.Field = Case.Value;
        Comm.Port = Case.Port;
        std::vector<std::string> Info;
        const auto Start = std::chrono::steady_clock::now();
        EXPECT_FALSE(InNear([&] { return GetSNMPSystemInfo(Comm, Info); })) << Case.What;
        // The bound is twice the time-out: one full wait fits under it, a second wait does not.
        EXPECT_LT(std::chrono::steady_clock::now() - Start, std::chrono::milliseconds(2 * Comm.TimeoutMs)) << Case.What;
        EXPECT_NE(Comm.LastError.find(Case.Error), std::string::npos) << Case.What << ": " << Comm.LastError;
    }
}

// A correct read with each of two v3 accounts fills Comm.Usm first. Then the boots, and after that
// the time, are pushed out of the agent's time window.
TEST_F(SnmpAgentTest, AWrongEngineTimeFailsOnceAndTheNextReadResynchronises) {
    for (const int AccountIndex : {4, 8}) {
        TCommInfo Comm = MakeComm(test::SnmpdAccounts[AccountIndex]);
        std::vector<std::string> Info;
        ASSERT_TRUE(InNear([&] { return GetSNMPSystemInfo(Comm, Info); })) << Comm.LastError;
        for (const bool Boots : {true, false}) {
            if (Boots)
                Comm.Usm.EngineBoots += 1;
            else
                Comm.Usm.EngineTime += 1000;
            // Each spoiled read must fail with a time-window error.
            EXPECT_FALSE(InNear([&] { return GetSNMPSystemInfo(Comm, Info); }));
            EXPECT_NE(Comm.LastError.find("time window"), std::string::npos) << Comm.LastError;
            // The read right after the failure must succeed with no help from the test, so the
            // failing read has to leave Comm.Usm in a state the agent accepts.
            EXPECT_TRUE(InNear([&] { return GetSNMPSystemInfo(Comm, Info); })) << Comm.LastError;
        }
    }
}

// The Windows build's client under wine (Winsock) against snmpd on loopback. Needs the win64 tests built
// in build/win64 of this source tree; skipped otherwise.
TEST(SnmpWineTest, TheWindowsBuildReadsSnmpdOnLoopback) {
    // KOVALIX_TEST_DATA_DIR is taken to lie two levels below the source root.
    const std::string Root = std::string(KOVALIX_TEST_DATA_DIR) + "/../..";
    const std::string Exe = Root + "/build/win64/tests/kovalix_tests.exe";
    // One shell test checks the executable, wine and snmpd together; if any is missing, the test
    // skips.
    if (std::system(("test -f " + Exe + " && command -v wine >/dev/null && command -v snmpd >/dev/null").c_str()) != 0)
        GTEST_SKIP() << "needs wine, snmpd and " << Exe;
    test::TTempDir Dir;
    test::WriteFile(Dir.Path("snmpd.conf"), test::SnmpdConfig);
    // The port comes from the pid and lies in 30000..49999, so test processes running at once
    // rarely collide. For example, pid 123456 gives 30000 + 3456 = 33456.
    const int Port = 30000 + getpid() % 20000;
    const std::string Start = "SNMP_PERSISTENT_DIR=" + Dir.Path("state") + " MIBS= snmpd -f -Lf " +
                              Dir.Path("snmpd.log") + " -C -c " + Dir.Path("snmpd.conf") + " -p " +
                              Dir.Path("snmpd.pid") + " udp:127.0.0.1:" + std::to_string(Port) + " >/dev/null 2>&1 &";
    // Here snmpd runs on loopback in the current namespace; no network pair is needed.
    ASSERT_EQ(std::system(Start.c_str()), 0);
    // Ready when the native client gets an answer.
    bool Ready = false;
    // Up to 240 polls with a 500 ms time-out, using v2c and TCommInfo's default community, until
    // the native client gets an answer.
    for (int Attempt = 0; Attempt < 240 && !Ready; ++Attempt) {
        TCommInfo Comm;
        Comm.Host = "127.0.0.1";
        Comm.Port = static_cast<uint16_t>(Port);
        Comm.Version = 2;
        Comm.TimeoutMs = 500;
        std::vector<std::string> Info;
        Ready = GetSNMPSystemInfo(Comm, Info);
    }
    int Status = -1;
    if (Ready)
        // The wine program runs its one test whole: this process's shard of the suite is not its own.
        Status = std::system(
            ("env -u GTEST_SHARD_INDEX -u GTEST_TOTAL_SHARDS KOVALIX_SNMP_TEST_PORT=" + std::to_string(Port) +
             " KOVALIX_WINE_TEMPLATE=" + Root + "/build/win64/wine-template " + Root + "/tools/wine-run " + Exe +
             " --gtest_filter=SnmpLiveAgentTest.* > " + Dir.Path("wine.log") + " 2>&1")
                .c_str());
    // snmpd is stopped before any assertion, so a failed assertion cannot leave it running.
    if (const int Id = std::atoi(test::ReadFile(Dir.Path("snmpd.pid")).c_str()); Id > 0) kill(Id, SIGTERM);
    ASSERT_TRUE(Ready) << test::ReadFile(Dir.Path("snmpd.log"));
    const std::string Log = test::ReadFile(Dir.Path("wine.log"));
    EXPECT_EQ(Status, 0) << Log;
    // The wine run must both exit with 0 and report exactly one passed test. A run whose only test
    // skipped (for example, because the port variable did not reach it) therefore does not count
    // as passing.
    EXPECT_NE(Log.find("[  PASSED  ] 1 test"), std::string::npos) << Log;
}

}  // namespace
}  // namespace kovalix
