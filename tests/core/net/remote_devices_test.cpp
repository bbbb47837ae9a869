#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "base/clock.h"
#include "core/db.h"
#include "core/net/adapters.h"
#include "core/net/fake_http.h"
#include "core/net/monitoring.h"
#include "core/net/snmp_fake_agent.h"
#include "core/net/upnp_fixture.h"
#include "platform/crypto.h"
#include "test_util.h"

namespace kovalix {
namespace {

using namespace std::chrono_literals;

// Polls on the test's thread, one second at a time.
template <class TDevice>
class TSteppedDevice : public TDevice {
public:
    using TDevice::Poll;
    using TDevice::TDevice;
};

// Sealing needs a machine key of the test's own.
class TMachineKeyScope {
public:
    TMachineKeyScope() : FSaved(MachineKeyFile()) { SetMachineKeyFile(FDir.Path("machine.key")); }
    ~TMachineKeyScope() { SetMachineKeyFile(FSaved); }

private:
    test::TTempDir FDir;
    std::string FSaved;
};

bool WaitFor(const std::function<bool()>& Condition) {
    for (const auto Deadline = std::chrono::steady_clock::now() + 5s; std::chrono::steady_clock::now() < Deadline;
         std::this_thread::sleep_for(10ms))
        if (Condition()) return true;
    return Condition();
}

// ---- Pacing --------------------------------------------------------------------------------------------------------

// Time that passes only as the script says: a poll moves it on by its length, and the loop's wait lets
// its time-out pass on this clock at once (unless a stop was asked for). Each step is logged.
class TScriptClock : public TClock {
public:
    TDateTime Now() const override { return 46000.5; }
    uint64_t TickCountMs() const override { return FTicks; }
    TWaitResult WaitForEvent(TEvent& Event, uint32_t TimeoutMs) const override {
        if (Event.WaitFor(0) == TWaitResult::wrSignaled) return TWaitResult::wrSignaled;
        Log.push_back("wait " + std::to_string(TimeoutMs));
        FTicks += TimeoutMs;
        return TWaitResult::wrTimeout;
    }
    void Pass(uint64_t Ms) const { FTicks += Ms; }

    // Written by the polling thread only, read once it has ended.
    mutable std::vector<std::string> Log;

private:
    mutable uint64_t FTicks = 5000;
};

// Polls that take the scripted times (a negative one raises after its time); stops itself after the last.
class TScriptedDevice : public TRemoteDevice {
public:
    TScriptedDevice(const TScriptClock& Clock, std::vector<int> PollMs) : FClock(Clock), FPollMs(std::move(PollMs)) {}
    ~TScriptedDevice() override { Shutdown(); }
    void SetConfig(const std::string&) override {}
    std::string GetConfig() override { return {}; }

protected:
    void Poll() override {
        FClock.Log.push_back("poll at " + std::to_string(FClock.TickCountMs()));
        if (FNext == FPollMs.size()) {
            Terminate();
            return;
        }
        const int Ms = FPollMs[FNext++];
        FClock.Pass(static_cast<uint64_t>(Ms < 0 ? -Ms : Ms));
        if (Ms < 0) throw Exception("the source did not answer");
    }

private:
    const TScriptClock& FClock;
    const std::vector<int> FPollMs;
    std::size_t FNext = 0;
};

TEST(RemoteDevicePacingTest, APollIsFollowedByTheRestOfItsSecondOrAtOnceWhenItTookASecond) {
    TScriptClock Clock;
    SetClock(&Clock);
    struct TRestore {
        ~TRestore() { SetClock(nullptr); }
    } Restore;
    {
        TScriptedDevice Device(Clock, {1500, 200, 999, 1000, -300, -1200});
        Device.Start();
        Device.WaitFor();
    }
    EXPECT_EQ(Clock.Log, (std::vector<std::string>{"poll at 5000",              // 1,500 ms: the next at once
                                                   "poll at 6500", "wait 800",  // 200 ms
                                                   "poll at 7500", "wait 1",    // 999 ms
                                                   "poll at 8500",              // exactly a second
                                                   "poll at 9500", "wait 700",  // a failed poll is paced alike
                                                   "poll at 10500", "poll at 11700"}));
}

// ---- SNMP ----------------------------------------------------------------------------------------------------------

snmp::TVarBind Cell(int Column, int Index, uint8_t Type, uint64_t Number, const std::string& Text = {}) {
    snmp::TVarBind Bind;
    snmp::ParseOid("1.3.6.1.2.1.2.2.1." + std::to_string(Column) + "." + std::to_string(Index), Bind.Oid);
    Bind.Type = Type;
    Bind.Unsigned = Number;
    Bind.Integer = static_cast<int64_t>(Number);
    Bind.Octets = Text;
    return Bind;
}

class SnmpDeviceTest : public ::testing::Test {
protected:
    void SetUp() override {
        if (!Agent.Opened()) GTEST_SKIP() << "no loopback UDP socket";
        Agent.EditMib([](test::TFakeAgent::TMib& Mib) {
            snmp::TVarBind After;
            snmp::ParseOid("1.3.6.1.2.1.4.1.0", After.Oid);
            After.Type = snmp::tagInteger;
            Mib[After.Oid] = After;
        });
        SetInterface(1, "lo", 100);
        SetInterface(2, "wan \xff", 1000);
    }
    // ifDescr, up, and the six counters from Base + 1 (in octets, in unicast, in non-unicast, out
    // octets, out unicast, out non-unicast).
    void SetInterface(int Index, const std::string& Name, uint32_t Base) {
        Agent.EditMib([&](test::TFakeAgent::TMib& Mib) {
            const snmp::TVarBind Binds[] = {Cell(2, Index, snmp::tagOctetString, 0, Name),
                                            Cell(8, Index, snmp::tagInteger, 1)};
            for (const snmp::TVarBind& Bind : Binds) Mib[Bind.Oid] = Bind;
            const int Columns[] = {10, 11, 12, 16, 17, 18};
            for (int I = 0; I < 6; ++I) {
                const snmp::TVarBind Bind = Cell(Columns[I], Index, snmp::tagCounter32, Base + 1 + I);
                Mib[Bind.Oid] = Bind;
            }
        });
    }
    std::string Config(const std::string& WanIfName) {
        TSNMPConfig Config;
        Config.WanIfName = WanIfName;
        Config.Comm.Host = "127.0.0.1";
        Config.Comm.Version = 2;
        Config.Comm.Community = "public";
        return Config.SaveToJSON();
    }

    TMachineKeyScope Key;
    test::TFakeAgent Agent;
};

TEST_F(SnmpDeviceTest, ReadsTheNamedInterfaceAndKeepsItsTextAsSet) {
    TSteppedDevice<TSNMPDevice> Device(Agent.Port());
    const std::string Text = Config("wan \xff");
    Device.SetConfig(Text);
    EXPECT_EQ(Device.GetConfig(), Text);
    EXPECT_EQ(Device.ToString(), "127.0.0.1 wan \xff");
    Device.Poll();
    EXPECT_EQ(Device.InBytes(), 1001u);
    EXPECT_EQ(Device.OutBytes(), 1004u);
    EXPECT_EQ(Device.InPackets(), 1002u + 1003u);
    EXPECT_EQ(Device.OutPackets(), 1005u + 1006u);
    SetInterface(2, "wan \xff", 5000);
    Device.Poll();
    EXPECT_EQ(Device.InBytes(), 5001u);
    EXPECT_EQ(Device.GetConfig(), Text);
}

TEST_F(SnmpDeviceTest, AReadThatFailsWithoutRaisingKeepsTheCountersAndTheSourceUnfailed) {
    TSteppedDevice<TSNMPDevice> Device(Agent.Port());
    Device.SetConfig(Config("wan \xff"));
    Device.Poll();
    ASSERT_EQ(Device.InBytes(), 1001u);
    // The interface is renamed on the router: the read reports failure, nothing raises.
    SetInterface(2, "wan2", 9000);
    EXPECT_NO_THROW(Device.Poll());
    EXPECT_EQ(Device.InBytes(), 1001u);
    EXPECT_EQ(Device.OutPackets(), 1005u + 1006u);
}

TEST_F(SnmpDeviceTest, AnOldClearTextComesBackSealedAndAnInvalidOneRaises) {
    TSNMPDevice Device(Agent.Port());
    const std::string Old = R"({"wanifname":"wan","target":"127.0.0.1","version":2,"community":"public"})";
    Device.SetConfig(Old);
    const std::string New = Device.GetConfig();
    EXPECT_EQ(New.find("public"), std::string::npos) << New;
    EXPECT_EQ(Device.GetConfig(), New);  // rewritten once, not every second
    EXPECT_THROW(Device.SetConfig(R"({"version":"two"})"), EConfigError);
    EXPECT_EQ(Device.GetConfig(), New);
}

// ---- UPnP ----------------------------------------------------------------------------------------------------------

std::string CountersAnswer(const std::string& BytesSent, const std::string& BytesReceived) {
    return "<s:Envelope xmlns:s=\"http://schemas.xmlsoap.org/soap/envelope/\"><s:Body><u:R xmlns:u=\"urn:x\">"
           "<NewTotalBytesSent>" +
           BytesSent + "</NewTotalBytesSent><NewTotalBytesReceived>" + BytesReceived +
           "</NewTotalBytesReceived><NewTotalPacketsSent>30</NewTotalPacketsSent>"
           "<NewTotalPacketsReceived>40</NewTotalPacketsReceived>"
           "<NewLayer1UpstreamMaxBitRate>20000000</NewLayer1UpstreamMaxBitRate>"
           "<NewLayer1DownstreamMaxBitRate>100000000</NewLayer1DownstreamMaxBitRate></u:R></s:Body></s:Envelope>";
}

class UPnPDeviceTest : public ::testing::Test {
protected:
    void SetUp() override {
        Port = Server.Start();
        ASSERT_NE(Port, 0);
    }
    // A described gateway whose counter service lives in the device Udn.
    void AddGateway(const std::string& Usn, const std::string& Udn, const std::string& FriendlyName) {
        auto List = std::make_unique<TUPnPServiceList>("http://127.0.0.1:" + std::to_string(Port) + "/desc.xml");
        TUPnPServiceItem Item;
        Item.ServiceId = "urn:upnp-org:serviceId:WANCommonIFC1";
        Item.ControlURL = "http://127.0.0.1:" + std::to_string(Port) + "/ctl/CmnIfCfg";
        Item.FriendlyName = FriendlyName;
        List->Items[Udn] = Item;
        const TUPnPDiscovery::TUPnPServiceRoot::TGuard Guard(Root);
        Root.Lists[Usn] = std::move(List);
    }
    TSteppedDevice<TUPnPDevice> MakeDevice() {
        return TSteppedDevice<TUPnPDevice>([this]() -> auto& { return Root; });
    }

    test::TFakeHttpServer Server;
    uint16_t Port = 0;
    TUPnPDiscovery::TUPnPServiceRoot Root;
};

TEST_F(UPnPDeviceTest, CountersAreTheGatewaysTotalsTruncatedTo32Bits) {
    AddGateway("uuid:other::urn:x", "uuid:other", "Other");
    AddGateway("uuid:root::urn:x", "uuid:wan", "Home");
    Server.Route("/ctl/CmnIfCfg", {"200 OK", CountersAnswer("4294967306", "7")});
    auto Device = MakeDevice();
    Device.SetConfig(R"({"udn":"uuid:wan","name":"Home"})");
    EXPECT_EQ(Device.ToString(), "Home");
    Device.Poll();
    EXPECT_EQ(Device.InBytes(), 7u);
    EXPECT_EQ(Device.OutBytes(), 10u);  // 2^32 + 10
    EXPECT_EQ(Device.InPackets(), 40u);
    EXPECT_EQ(Device.OutPackets(), 30u);
    EXPECT_EQ(Device.InLinkSpeed(), 100000000u);
    EXPECT_EQ(Device.OutLinkSpeed(), 20000000u);
    EXPECT_EQ(Device.GetConfig(), R"({"udn":"uuid:wan","name":"Home"})");
}

TEST_F(UPnPDeviceTest, AGatewayUnderANewUDNIsFoundByItsNameAndRenamesTheSource) {
    AddGateway("uuid:root::urn:x", "uuid:new", "Home");
    Server.Route("/ctl/CmnIfCfg", {"200 OK", CountersAnswer("1", "2")});
    auto Device = MakeDevice();
    Device.SetConfig(R"({"udn":"uuid:old","name":"Home"})");
    Device.Poll();
    EXPECT_EQ(Device.GetConfig(), R"({"udn":"uuid:new","name":"Home"})");
    EXPECT_EQ(Server.RequestCount(), 0u);  // the rebinding poll reads nothing
    EXPECT_EQ(Device.InBytes(), 0u);
    Device.Poll();
    EXPECT_EQ(Device.InBytes(), 2u);
}

TEST_F(UPnPDeviceTest, AnUndiscoveredGatewayIsNoErrorAndAFailingQueryRaises) {
    auto Device = MakeDevice();
    Device.SetConfig(R"({"udn":"uuid:wan","name":"Home"})");
    EXPECT_NO_THROW(Device.Poll());  // nothing discovered yet
    AddGateway("uuid:root::urn:x", "uuid:wan", "Home");
    Server.Route("/ctl/CmnIfCfg", {"200 OK", CountersAnswer("100", "200")});
    Device.Poll();
    ASSERT_EQ(Device.InBytes(), 200u);
    Server.Route("/ctl/CmnIfCfg", {"500 Internal Server Error", ""});
    EXPECT_THROW(Device.Poll(), EUPnPError);
    EXPECT_EQ(Device.InBytes(), 200u);  // the polling loop leaves them too, and raises the flag
    {
        const TUPnPDiscovery::TUPnPServiceRoot::TGuard Guard(Root);
        Root.Lists.clear();  // the gateway left the table
    }
    EXPECT_NO_THROW(Device.Poll());
    EXPECT_EQ(Device.InBytes(), 200u);
}

TEST_F(UPnPDeviceTest, TheConfigurationCanBeReadWhileThePollingThreadRebinds) {
    Server.Route("/ctl/CmnIfCfg", {"200 OK", CountersAnswer("1", "2")});
    TUPnPDevice Device([this]() -> auto& {
        // Every poll finds the gateway under another UDN: each one rebinds.
        static std::atomic<int> Round{0};
        const std::string Udn = "uuid:gw" + std::to_string(Round++ % 2);
        {
            const TUPnPDiscovery::TUPnPServiceRoot::TGuard Guard(Root);
            Root.Lists.clear();
        }
        AddGateway("uuid:root::urn:x", Udn, "Home");
        return Root;
    });
    Device.SetConfig(R"({"udn":"uuid:start","name":"Home"})");
    Device.Start();
    // Two rebinds (a second apart) while the main thread reads the text as fast as it can.
    bool SawSecond = false;
    for (const auto Deadline = std::chrono::steady_clock::now() + 5s;
         !SawSecond && std::chrono::steady_clock::now() < Deadline;) {
        const std::string Text = Device.GetConfig();
        SawSecond = Text == R"({"udn":"uuid:gw1","name":"Home"})";
        ASSERT_TRUE(SawSecond || Text == R"({"udn":"uuid:start","name":"Home"})" ||
                    Text == R"({"udn":"uuid:gw0","name":"Home"})")
            << Text;
    }
    EXPECT_TRUE(SawSecond);
    EXPECT_EQ(Server.RequestCount(), 0u);
}

// ---- Applications ---------------------------------------------------------------------------------------------------

// Plays one application with one connection whose absolute counts the test sets; announces the
// connection once, as the filter driver does.
class TFakeCollector : public TProcessCollector {
public:
    TFakeCollector(TProcessTrack& Track, std::atomic<uint64_t>& In, std::atomic<uint64_t>& Out)
        : FTrack(Track), FIn(In), FOut(Out) {}
    void Poll() override {
        FTrack.Lock();
        if (!FOpened) {
            FOpened = true;
            FTrack.OpenConnection(
                4242, 7, TConnectionEndpoints{},
                [](uint32_t, std::string& Path, std::string& Description) {
                    Path = "C:\\Apps\\browser.exe";
                    Description = "Browser";
                    return true;
                },
                [] { return std::unique_ptr<TFlowHolder>(); });
        }
        if (TConnectionItem* Connection = FTrack.FindConnection(4242, 7)) Connection->UpdateTotals(FIn, FOut);
        FTrack.Unlock();
    }

private:
    TProcessTrack& FTrack;
    std::atomic<uint64_t>& FIn;
    std::atomic<uint64_t>& FOut;
    bool FOpened = false;
};

class ProcessDeviceTest : public ::testing::Test {
protected:
    ProcessDeviceTest() : DB(TKovalixDB::OpenOrThrow(":memory:")) {}

    TProcessDeviceLinks Links() {
        TProcessDeviceLinks L;
        L.CreateCollector = [this]() -> std::unique_ptr<TProcessCollector> {
            ++CollectorsMade;
            if (DriverFails) throw EDriverError("nf_init failed: status 2");
            return std::make_unique<TFakeCollector>(Track, In, Out);
        };
        L.IsActiveInstance = [this] { return ActiveInstance.load(); };
        L.Database = [this]() -> TKovalixDB& { return *DB; };
        L.Track = &Track;
        return L;
    }
    void SetExcluded(bool Excluded) {
        const auto Lock = DB->Guard();
        DB->Exec(std::string("INSERT OR REPLACE INTO PROCESS (ID, FILE_NAME, FILE_DESC, EXCLUDED) VALUES "
                             "(1, 'C:\\Apps\\browser.exe', 'Browser', ") +
                 (Excluded ? "1" : "0") + ")");
    }
    uint64_t PendingIn() {
        std::vector<TProcessUsageRow> Rows;
        Track.Lock();
        Track.GetPendingUsage(Rows);
        Track.Unlock();
        return Rows.empty() ? 0 : Rows[0].BytesIn;
    }

    std::unique_ptr<TKovalixDB> DB;
    TProcessTrack Track;
    std::atomic<uint64_t> In{0}, Out{0};
    std::atomic<int> CollectorsMade{0};
    std::atomic<bool> DriverFails{false}, ActiveInstance{true};
};

TEST_F(ProcessDeviceTest, AResetDuringAnOpenConnectionKeepsCountingItsLaterTraffic) {
    TSteppedDevice<TProcessDevice> Device(Links());
    Device.SetConfig(ProcessAdapterName);
    EXPECT_EQ(Device.GetConfig(), ProcessAdapterName);
    Device.Poll();  // announces the connection at 0/0
    In = 1000;
    Out = 400;
    Device.Poll();
    EXPECT_EQ(Device.InBytes(), 1000u);
    EXPECT_EQ(Device.OutBytes(), 400u);
    ASSERT_EQ(PendingIn(), 1000u);

    Device.ResetCounters();
    EXPECT_EQ(Device.InBytes(), 0u);
    EXPECT_EQ(PendingIn(), 0u);  // those bytes are gone with the reset

    In = 1700;
    Out = 500;
    Device.Poll();
    EXPECT_EQ(PendingIn(), 700u);
    // The running sums go on: the item takes its first reading after a reset as a new base.
    EXPECT_EQ(Device.InBytes(), 1700u);
    EXPECT_EQ(Device.OutBytes(), 500u);
    EXPECT_EQ(CollectorsMade, 1);
}

TEST_F(ProcessDeviceTest, ExcludedApplicationsCountNothingWhileTheirMetersAdvance) {
    TSteppedDevice<TProcessDevice> Device(Links());
    Device.Poll();
    SetExcluded(true);
    In = 500;
    Device.Poll();
    EXPECT_EQ(Device.InBytes(), 0u);
    Track.Lock();
    const TConnectionItem* Connection = Track.FindConnection(4242, 7);
    ASSERT_NE(Connection, nullptr);
    EXPECT_EQ(Connection->InMeter.Slots[1], 500u);
    EXPECT_TRUE(Track.Processes().at(4242)->Excluded);
    Track.Unlock();
    // Read again each second: the exclusion ends as soon as the row says so.
    SetExcluded(false);
    In = 800;
    Device.Poll();
    EXPECT_EQ(Device.InBytes(), 300u);
}

TEST_F(ProcessDeviceTest, ADriverThatCannotStartLeavesTheSourceFailedAndTheProgramRunning) {
    DriverFails = true;
    {
        TSteppedDevice<TProcessDevice> Device(Links());
        EXPECT_EQ(CollectorsMade, 0);  // nothing is made before the first poll
        EXPECT_THROW(Device.Poll(), EDriverError);
        EXPECT_THROW(Device.Poll(), Exception);
        EXPECT_EQ(CollectorsMade, 1);  // not tried again by the same device
    }

    // Through the adapter item, as the program starts its stored Applications source.
    TAdapterItem::SetDeviceFactory([this](uint8_t) { return std::make_unique<TProcessDevice>(Links()); });
    {
        TAdapterItem Item;
        Item.Kind = akProcess;
        Item.Name = ProcessAdapterName;
        EXPECT_NO_THROW(Item.SetActive(true));
        EXPECT_TRUE(Item.Active());
        EXPECT_TRUE(WaitFor([&] { return Item.GetDeviceStatus(); }));
    }
    TAdapterItem::SetDeviceFactory(nullptr);
}

TEST_F(ProcessDeviceTest, AnInactiveInstanceMakesNoCollectorAndCountsNothing) {
    ActiveInstance = false;
    TSteppedDevice<TProcessDevice> Device(Links());
    Device.Poll();
    In = 900;
    Device.Poll();
    EXPECT_EQ(CollectorsMade, 0);
    EXPECT_EQ(Device.InBytes(), 0u);
    // Taking over later starts the collector then.
    ActiveInstance = true;
    Device.Poll();
    EXPECT_EQ(CollectorsMade, 1);
}

TEST_F(ProcessDeviceTest, TheDeviceClearsTheTableWhenMadeAndWhenFreed) {
    Track.AddOwnTraffic(10, 10);
    {
        TSteppedDevice<TProcessDevice> Device(Links());
        Track.Lock();
        EXPECT_TRUE(Track.Processes().empty());
        Track.Unlock();
        Device.Poll();
        Track.Lock();
        EXPECT_EQ(Track.Processes().size(), 1u);
        Track.Unlock();
    }
    Track.Lock();
    EXPECT_TRUE(Track.Processes().empty());
    Track.Unlock();
}

// ---- The program's factory
// ---------------------------------------------------------------------------------------------

TEST(RemoteDeviceFactoryTest, MakesTheDeviceOfEachRemoteKindAndNoneForOthers) {
    EXPECT_NE(dynamic_cast<TSNMPDevice*>(CreateRemoteDevice(akSNMP).get()), nullptr);
    EXPECT_NE(dynamic_cast<TUPnPDevice*>(CreateRemoteDevice(akUPnP).get()), nullptr);
    EXPECT_EQ(CreateRemoteDevice(akLocal), nullptr);
    EXPECT_EQ(CreateRemoteDevice(9), nullptr);
}

}  // namespace
}  // namespace kovalix
