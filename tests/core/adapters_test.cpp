/*
 * Tests TAdapterItem, which turns a source's 32-bit byte and packet counters into per-second
 * samples in its Download and Upload histories and into Pending and Session totals for each
 * direction. Each reading passed to AddCounters is compared with the one before. CounterDiff, the
 * packet counters, the link speed, the clock set with SetClock, failed readings, ResumeFromSleep
 * and AllowFreshCounters decide whether a fall is a wrap, a restart or a gap to bridge. Remote
 * kinds get a TRemoteDevice from a factory when activated. UpdateFromDevice samples that device
 * and renames the row through a TAdapterNameStore when the device's text changes. The tests
 * install their own clock, factory and store and clear them afterwards.
 */
#include "core/net/adapters.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "base/clock.h"
#include "core/lang.h"

namespace kovalix {
namespace {

using namespace std::chrono_literals;

TEST(CounterDiffTest, WrapsOnlyFromTheUpperHalfToBelowTheMiddle) {
    struct Case {
        uint32_t Old, New, Diff;
    };
    // A rise or equal value gives the plain difference. A fall counts as a wrap only when the old
    // value is at least 0x80000000 and the new one at most 0x7FFFFFFE; the wrap is then 2^32 minus
    // old plus new, for example 296 + 500 = 796. Any other fall is a restart and gives 0.
    const Case Cases[] = {
        {100, 250, 150},
        {100, 100, 0},
        {4294967000u, 500, 796},                  // wrapped
        {0xFFFFFFFFu, 0, 1},                      // wrapped by one
        {0x80000000u, 0, 0x80000000u},            // lowest old value that may wrap
        {3000000000u, 2147483646u, 3442450942u},  // highest new value that may wrap
        {3000000000u, 2147483647u, 0},            // new value too high: a restart
        {2000000000u, 1000, 0},                   // old value in the lower half: a restart
        {0x7FFFFFFFu, 5, 0},
    };
    for (const Case& C : Cases) EXPECT_EQ(CounterDiff(C.Old, C.New), C.Diff) << C.Old << " -> " << C.New;
}

// One reading, fed alike to both directions, with the sample it must push.
struct TReading {
    uint32_t Octets, Packets;
    uint64_t Pushed;  // expected sample for this second
};

// Feeds one direction's readings; the other direction gets the same readings, so both are checked.
void ExpectSamples(const std::vector<TReading>& Readings) {
    auto Item = std::make_unique<TAdapterItem>();
    uint64_t Total = 0;
    for (const TReading& R : Readings) {
        Item->AddCounters(R.Octets, R.Octets, R.Packets, R.Packets);
        Total += R.Pushed;
    }
    const int32_t N = static_cast<int32_t>(Readings.size());
    ASSERT_EQ(Item->Download.Count, N);
    ASSERT_EQ(Item->Upload.Count, N);
    for (int32_t I = 0; I < N; ++I) {
        const uint64_t Expected = Readings[static_cast<std::size_t>(N - 1 - I)].Pushed;
        EXPECT_EQ(Item->Download.GetItem(static_cast<uint32_t>(I)), Expected) << "seconds ago " << I;
        EXPECT_EQ(Item->Upload.GetItem(static_cast<uint32_t>(I)), Expected) << "seconds ago " << I;
    }
    // No saving happens in between, so the pending and session totals both equal the sum of the
    // pushed samples.
    EXPECT_EQ(Item->PendingIn, Total);
    EXPECT_EQ(Item->SessionIn, Total);
    EXPECT_EQ(Item->PendingOut, Total);
    EXPECT_EQ(Item->SessionOut, Total);
}

TEST(AdapterItemTest, CountersBecomePerSecondSamples) {
    SCOPED_TRACE("steady traffic; the first reading is the base");
    // The first reading only sets the base and pushes 0. After it, 1000 to 1500 pushes 500 and
    // 1500 to 4000 pushes 2500.
    ExpectSamples({{1000, 1, 0}, {1500, 2, 500}, {4000, 3, 2500}, {4000, 3, 0}});
}

TEST(AdapterItemTest, APacketCounterThatFellMakesThatSecondCountNothing) {
    // Packets falling from 20 to 5 mark a restart, so that second books 0 although the bytes rose
    // by 500. The next second counts from the new base: 2000 to 2600 gives 600.
    ExpectSamples({{1000, 10, 0}, {1500, 20, 500}, {2000, 5, 0}, {2600, 6, 600}});
    SCOPED_TRACE("a 32-bit packet wrap counts as a fall too");
    ExpectSamples({{1000, 0xFFFFFFFFu, 0}, {1500, 3, 0}, {1800, 4, 300}});
    SCOPED_TRACE("zero packets with bytes that rose: an agent that does not know its packets yet");
    ExpectSamples({{1000, 10, 0}, {1500, 0, 500}, {1700, 0, 200}, {2000, 12, 300}});
    SCOPED_TRACE("zero packets and bytes that fell: a restart");
    ExpectSamples({{1000, 10, 0}, {200, 0, 0}, {300, 1, 100}});
}

TEST(AdapterItemTest, ByteCounterWrapAndRestartFollowTheDifferenceRule) {
    // 4294967000 to 500 is a wrap worth 796. 2000000000 lies in the lower half, so the fall to
    // 1000 is a restart. 2147483647 is too high a new value to follow a wrap.
    ExpectSamples({{4294967000u, 1, 0}, {500, 2, 796}});
    ExpectSamples({{2000000000u, 1, 0}, {1000, 2, 0}, {1100, 3, 100}});
    ExpectSamples({{3000000000u, 1, 0}, {2147483647u, 2, 0}});
}

// A clock that the readings move on by one second each.
class TSecondsClock : public TClock {
public:
    uint64_t Ms = 1000000;
    // Now and TickCountMs move together from Ms, on top of a fixed day serial, so both clock
    // readings agree.
    TDateTime Now() const override { return 45000 + static_cast<double>(Ms) / MSecsPerDay; }
    uint64_t TickCountMs() const override { return Ms; }
};

// One second of a source: the traffic that really crossed it, and what the reading gave.
struct TSecond {
    uint64_t Traffic;  // bytes that passed in this second (both directions alike)
    enum { Read, Failed, Restarted } How = Read;
    uint64_t Speed = 0;  // link speed the reading reports (bits/s)
};

struct TReadingCase {
    const char* Name;
    uint32_t StartOctets;  // the counter before the first second (the packet counter starts at 1000)
    std::vector<TSecond> Seconds;
    uint64_t Counted;     // bytes the item must book in all
    bool Resume = false;  // the item is told of a sleep right after its first reading
};

// Count identical seconds with the same traffic and outcome, and link speed 0.
std::vector<TSecond> Steady(int Count, uint64_t Traffic, decltype(TSecond::How) How = TSecond::Read) {
    return std::vector<TSecond>(static_cast<std::size_t>(Count), TSecond{Traffic, How});
}

std::vector<TSecond> Join(std::initializer_list<std::vector<TSecond>> Parts) {
    std::vector<TSecond> All;
    for (const auto& Part : Parts) All.insert(All.end(), Part.begin(), Part.end());
    return All;
}

// Feeds a source second by second and checks what the item booked: the exact total, and no second of
// either history holding more than the traffic that really passed in it.
TEST(AdapterItemTest, ReadingsFailuresRestartsAndWrapsAreCountedExactly) {
    TSecondsClock Clock;
    SetClock(&Clock);
    // The item reads the clock installed by SetClock. The guard clears it with SetClock(nullptr)
    // even when an assertion returns early.
    struct TRestore {
        ~TRestore() { SetClock(nullptr); }
    } Restore;
    // The bridging limit falls between the two failure rows. After 29 failures the next reading
    // books the 30 seconds since the last good one. After 31 it is only a base, so the 2 reads
    // before and 2 of the 3 after count 4000 in all. A restart seen only after failures loses the
    // failed seconds: 1400 before plus 700 after gives 2100. At 900 Mbit/s, 112500000 bytes carry
    // 4200000000 past 2^32, yet that fits a 1 Gbit/s link and is counted.
    const TReadingCase Cases[] = {
        {"a fresh source at 0 counts its first traffic", 0, Join({Steady(1, 0), Steady(5, 1200)}), 6000},
        {"one failed read is bridged", 5000,
         Join({Steady(1, 0), Steady(3, 1000), Steady(1, 1000, TSecond::Failed), Steady(3, 1000)}), 7000},
        {"29 failed reads are bridged", 5000, Join({Steady(1, 0), Steady(29, 1000, TSecond::Failed), Steady(2, 1000)}),
         31000},
        {"31 failed reads: the next reading is only a base", 5000,
         Join({Steady(1, 0), Steady(2, 1000), Steady(31, 1000, TSecond::Failed), Steady(3, 1000)}), 4000},
        {"after a sleep any gap is bridged", 5000,
         Join({Steady(1, 0), Steady(45, 1000, TSecond::Failed), Steady(1, 1000)}), 46000, true},
        {"a restart (packets fell) counts nothing in its second", 5000,
         Join({Steady(1, 0), Steady(2, 700), Steady(1, 700, TSecond::Restarted), Steady(2, 700)}), 2800},
        {"a failure, then a restart seen at the next reading", 5000,
         Join({Steady(1, 0), Steady(2, 700), Steady(3, 700, TSecond::Failed), Steady(1, 700, TSecond::Restarted),
               Steady(1, 700)}),
         2100},
        {"the byte counter wraps", 4294960000u, Join({Steady(1, 0), Steady(4, 3000)}), 12000},
        {"a wrap across a failed read", 4294964000u,
         Join({Steady(1, 0), Steady(1, 3000), Steady(1, 3000, TSecond::Failed), Steady(1, 3000)}), 9000},
        {"a real wrap at 900 Mbit/s on a 1 Gbit/s link", 4200000000u,
         Join({Steady(1, 0, TSecond::Read),
               {TSecond{112500000, TSecond::Read, 1000000000}},
               {TSecond{112500000, TSecond::Read, 1000000000}}}),
         225000000},
    };
    for (const TReadingCase& C : Cases) {
        SCOPED_TRACE(C.Name);
        auto Item = std::make_unique<TAdapterItem>();
        uint64_t Octets = C.StartOctets;  // the source's own (64-bit) counter
        uint32_t Packets = 1000;
        for (const TSecond& S : C.Seconds) {
            // The clock and both counters advance every second, failed ones included, so the next
            // good reading carries the whole gap. A restart replaces the counters with that
            // second's traffic and 3 packets, which is below the previous packet count.
            Clock.Ms += 1000;
            Octets += S.Traffic;
            Packets += 3;
            if (S.How == TSecond::Restarted) {  // the counters start again from what this second carried
                Octets = S.Traffic;
                Packets = 3;
            }
            TCounterReading R;
            // The source's 64-bit total is cut to 32 bits, which is how the wrap rows cross 2^32.
            R.InOctets = R.OutOctets = static_cast<uint32_t>(Octets);
            R.InPackets = R.OutPackets = Packets;
            R.InSpeed = R.OutSpeed = S.Speed;
            // A failed reading still carries counters but is marked not valid.
            R.Valid = S.How != TSecond::Failed;
            Item->AddCounters(R);
            // ResumeFromSleep comes right after the first reading, so the long run of failures
            // that follows is bridged.
            if (C.Resume && &S == &C.Seconds.front()) Item->ResumeFromSleep();
        }
        EXPECT_EQ(Item->SessionIn, C.Counted);
        EXPECT_EQ(Item->PendingOut, C.Counted);
        const int32_t N = static_cast<int32_t>(C.Seconds.size());
        ASSERT_EQ(Item->Download.Count, N);
        uint64_t InHistory = 0;
        for (int32_t I = 0; I < N; ++I) {
            const uint64_t Real = C.Seconds[static_cast<std::size_t>(N - 1 - I)].Traffic;
            // Bridged traffic is spread over the failed seconds. No second may hold more than
            // really passed in it, and the history must add up to the booked total.
            EXPECT_LE(Item->Download.GetItem(static_cast<uint32_t>(I)), Real) << "seconds ago " << I;
            EXPECT_EQ(Item->Upload.GetItem(static_cast<uint32_t>(I)), Item->Download.GetItem(static_cast<uint32_t>(I)));
            InHistory += Item->Download.GetItem(static_cast<uint32_t>(I));
        }
        EXPECT_EQ(InHistory, C.Counted);
    }
}

TEST(AdapterItemTest, AWrapIsBelievedOnlyWhenTheLinkCouldCarryIt) {
    TSecondsClock Clock;
    SetClock(&Clock);
    struct TRestore {
        ~TRestore() { SetClock(nullptr); }
    } Restore;
    struct Case {
        const char* Name;
        uint32_t Old, New;
        uint64_t Speed;  // bits per second; 0 unknown
        int Seconds;     // between the two readings
        uint64_t Counted;
    };
    // A wrap is believed only when its bytes fit the seconds between readings at the link speed
    // plus 25%; speed 0 is taken as 1 Gbit/s, which allows 156,250,000 bytes a second. A fall from
    // 3000000000 to 100 implies 1,294,967,396 bytes, too much for 1 s but within the 1,562,500,000
    // that 10 s allow. In the margin rows 4294967295 - 156249999 to 0 is exactly 156,250,000
    // bytes, and one byte more is a restart.
    const Case Cases[] = {
        {"a restart from high up on a 100 Mbit/s source", 3000000000u, 100, 100000000, 1, 0},
        {"the same with the speed unknown (1 Gbit/s)", 3000000000u, 100, 0, 1, 0},
        {"the same after a 10 s gap with nothing failing: 1.29 GB fit 10 s at 1 Gbit/s", 3000000000u, 100, 0, 10,
         1294967396},
        {"a small wrap on a slow link", 4294967000u, 500, 1000000, 1, 796},
        {"within the margin: 156,250,000 bytes in a second at 1 Gbit/s", 4294967295u - 156249999u, 0, 1000000000, 1,
         156250000},
        {"just past the margin", 4294967295u - 156250000u, 0, 1000000000, 1, 0},
    };
    for (const Case& C : Cases) {
        SCOPED_TRACE(C.Name);
        TAdapterItem Item;
        TCounterReading R;  // no packet counters: a restart shows only in the bytes
        R.InOctets = R.OutOctets = C.Old;
        R.InSpeed = R.OutSpeed = C.Speed;
        Item.AddCounters(R);
        // The clock moves by the whole gap, so the speed bound covers every second of it.
        Clock.Ms += 1000u * static_cast<uint64_t>(C.Seconds);
        R.InOctets = R.OutOctets = C.New;
        Item.AddCounters(R);
        EXPECT_EQ(Item.SessionIn, C.Counted);
        EXPECT_EQ(Item.SessionOut, C.Counted);
    }
}

// Counters that began after the table before (a source made, or made again, since then) hold only
// this run's traffic: where a reading would be only a base, they count in full, up to what the link
// could have carried since that table.
TEST(AdapterItemTest, FreshCountersCountInFullWhereTheyWouldBeABase) {
    TSecondsClock Clock;
    SetClock(&Clock);
    struct TRestore {
        ~TRestore() { SetClock(nullptr); }
    } Restore;
    struct TStep {
        enum { Read, Fail, Fresh, Reset } What;
        // Read: both directions alike. Fresh: Octets is how many seconds before the next step the table
        // before was read.
        uint32_t Octets = 0, Packets = 0;
        uint64_t Speed = 0;
    };
    const auto Read = [](uint32_t Octets, uint32_t Packets, uint64_t Speed = 0) {
        return TStep{TStep::Read, Octets, Packets, Speed};
    };
    const TStep Fail{TStep::Fail}, Fresh{TStep::Fresh, 1}, Reset{TStep::Reset};
    const auto Fails = [&](int Count) { return std::vector<TStep>(static_cast<std::size_t>(Count), Fail); };
    const auto Steps = [](std::initializer_list<std::vector<TStep>> Parts) {
        std::vector<TStep> All;
        for (const auto& Part : Parts) All.insert(All.end(), Part.begin(), Part.end());
        return All;
    };
    const uint64_t TenMbit = 10000000;  // 1,562,500 bytes a second with the margin
    // A fresh reading is counted in full only if it fits the link since the table before, with 1
    // Gbit/s assumed when the speed is unknown. At 10 Mbit/s, 3,000,000 bytes exceed the 1,562,500
    // of one second but fit the 3,125,000 of two. Restarted counters count in full after a short
    // gap, 1000 + 20000, but after 45 s only a fall is believed fresh; a rise is a base. A packet
    // count near the top that falls may have wrapped, so it proves no restart. Reset withdraws the
    // allowance, and it is used only once.
    struct Case {
        const char* Name;
        std::vector<TStep> Steps;
        uint64_t Counted;
    } Cases[] = {
        {"a new source read at 700 KB", {Fresh, Read(700000, 500), Read(710000, 510)}, 710000},
        {"a new source read at zero", {Fresh, Read(0, 0), Read(5000, 4)}, 5000},
        {"more than 1 s at 10 Mbit/s allows: a base", {Fresh, Read(3000000, 2000, TenMbit), Read(3001000, 2001)}, 1000},
        {"the same 2 s after the table before", {{TStep::Fresh, 2}, Read(3000000, 2000, TenMbit)}, 3000000},
        {"a failed first reading: the next good one, bounded from the first moment",
         {{TStep::Fresh, 2}, Fail, Fresh, Read(3000000, 2000, TenMbit)},
         3000000},
        {"counters that restarted", {Read(5000000, 4000), Read(5001000, 4001), Fresh, Read(20000, 15)}, 21000},
        {"back after a gap with restarted counters",
         Steps({{Read(5000000, 4000), Read(5001000, 4001)}, Fails(2), {Fresh, Read(20000, 15)}}), 21000},
        {"back after a 45 s gap with restarted counters",
         Steps({{Read(5000000, 4000)}, Fails(45), {Fresh, Read(20000, 15)}}), 20000},
        {"back after a 45 s gap with counters that rose: a base",
         Steps({{Read(5000000, 4000)}, Fails(45), {Fresh, Read(5020000, 4015)}}), 0},
        {"back after a short gap with counters that went on: the difference",
         Steps({{Read(5000000, 4000)}, Fails(1), {Fresh, Read(5020000, 4015)}}), 20000},
        {"a packet counter that may have wrapped is no restart", {Read(1000, 0xFFFFFFF0u), Fresh, Read(1500, 3)}, 0},
        {"reset after it was allowed: a base", {Fresh, Reset, Read(700000, 500)}, 0},
        {"allowed once: a later restart counts nothing", {Fresh, Read(700000, 500), Read(100, 1)}, 700000},
    };
    for (const Case& C : Cases) {
        SCOPED_TRACE(C.Name);
        auto Item = std::make_unique<TAdapterItem>();
        for (const TStep& S : C.Steps) {
            if (S.What == TStep::Fresh) {
                // The tick given is that of the table before: the next step's time, Clock.Ms +
                // 1000, minus Octets seconds.
                Item->AllowFreshCounters(Clock.Ms + 1000u - 1000u * S.Octets);
                continue;
            }
            // Reset uses up a second of clock like a reading but books nothing.
            Clock.Ms += 1000;
            if (S.What == TStep::Reset) {
                Item->Reset();
                continue;
            }
            TCounterReading R;
            R.InOctets = R.OutOctets = S.Octets;
            R.InPackets = R.OutPackets = S.Packets;
            R.InSpeed = R.OutSpeed = S.Speed;
            R.Valid = S.What == TStep::Read;
            Item->AddCounters(R);
        }
        EXPECT_EQ(Item->SessionIn, C.Counted);
        EXPECT_EQ(Item->PendingOut, C.Counted);
    }
}

TEST(AdapterItemTest, DirectionsAreCountedIndependently) {
    TAdapterItem Item;
    // Each direction keeps its own base and restart check. Upload falls from 200 to 0 with packets
    // 1 to 0, so its second books 0 while download books 50. Upload then counts 0 to 230 in full,
    // and download reaches 70.
    Item.AddCounters(100, 200, 1, 1);
    Item.AddCounters(150, 0, 2, 0);  // the upload counters restarted
    Item.AddCounters(170, 230, 3, 2);
    EXPECT_EQ(Item.SessionIn, 70u);
    EXPECT_EQ(Item.SessionOut, 230u);
    EXPECT_EQ(Item.Upload.Count, 3);
    EXPECT_EQ(Item.Upload.GetItem(1), 0u);
}

// A polling device that polls nothing: the test sets its counters, its text and its failure.
class TFakeDevice : public TRemoteDevice {
public:
    // Alive counts the live fakes of every test, so TearDown can check that each one was
    // destroyed.
    static inline std::atomic<int> Alive{0};
    // When set, each configuration text that SetConfig accepts is recorded, in order.
    static inline std::vector<std::string>* ConfigsSet = nullptr;
    std::string Config;
    bool RejectConfig = false;
    std::atomic<int> Resets{0};

    TFakeDevice() { ++Alive; }
    ~TFakeDevice() override {
        Shutdown();
        --Alive;
    }
    void SetConfig(const std::string& Text) override {
        if (RejectConfig) throw Exception("invalid configuration");
        Config = Text;
        if (ConfigsSet) ConfigsSet->push_back(Text);
    }
    std::string GetConfig() override { return Config; }
    // The call is counted and passed on to the base, which the test below expects to leave InBytes
    // at 0.
    void ResetCounters() override {
        ++Resets;
        TRemoteDevice::ResetCounters();
    }
    void Set(uint32_t InB, uint32_t OutB, uint32_t InP, uint32_t OutP) {
        SetByteCounters(InB, OutB);
        SetPacketCounters(InP, OutP);
    }
    // The flag as the polling thread keeps it: polls fail from now on, or succeed.
    void Fail(bool Value) {
        FailPolls = Value;
        SetFailed(Value);
    }
    using TRemoteDevice::SetLinkSpeeds;
    std::atomic<bool> FailPolls{false};

protected:
    void Poll() override {
        if (FailPolls) throw Exception("timed out");
    }
};

class TFakeNameStore : public TAdapterNameStore {
public:
    std::vector<std::string> Taken;  // names of other rows
    // Each rename attempt is recorded before it can fail, so the tests count attempts whether or
    // not they succeeded.
    std::vector<std::pair<std::string, std::string>> Calls;
    bool Broken = false;

    void RenameAdapter(const std::string& OldName, const std::string& NewName) override {
        Calls.emplace_back(OldName, NewName);
        // Broken raises a generic error. A new name listed in Taken raises EAdapterNameTaken
        // instead.
        if (Broken) throw Exception("SQLITE_BUSY: database is locked");
        for (const std::string& T : Taken)
            if (T == NewName) throw EAdapterNameTaken("SQLITE_CONSTRAINT: UNIQUE constraint failed: ADAPTER.NAME");
    }
};

class RemoteAdapterItemTest : public ::testing::Test {
protected:
    int FactoryCalls = 0;
    bool RejectConfig = false;
    TFakeNameStore Store;
    std::vector<std::string> Configs;

    void SetUp() override {
        TFakeDevice::ConfigsSet = &Configs;
        // The factory counts every call, makes a TFakeDevice for kinds from akSNMP to akProcess
        // and nothing for other kinds. Each device takes RejectConfig as it stands at that moment.
        TAdapterItem::SetDeviceFactory([this](uint8_t Kind) -> std::unique_ptr<TRemoteDevice> {
            ++FactoryCalls;
            if (Kind < akSNMP || Kind > akProcess) return nullptr;
            auto Device = std::make_unique<TFakeDevice>();
            Device->RejectConfig = RejectConfig;
            return Device;
        });
        TAdapterItem::SetNameStore(&Store);
    }
    void TearDown() override {
        TAdapterItem::SetDeviceFactory(nullptr);
        TAdapterItem::SetNameStore(nullptr);
        TFakeDevice::ConfigsSet = nullptr;
        // Every device made during the test must be gone by now.
        EXPECT_EQ(TFakeDevice::Alive, 0);
    }

    // Name holds the configuration text that the device receives through SetConfig.
    static std::unique_ptr<TAdapterItem> MakeItem(uint8_t Kind, const std::string& Name) {
        auto Item = std::make_unique<TAdapterItem>();
        Item->Kind = Kind;
        Item->Name = Name;
        Item->Description = "Router";
        return Item;
    }
    static TFakeDevice& DeviceOf(TAdapterItem& Item) { return *static_cast<TFakeDevice*>(Item.Device()); }
};

TEST_F(RemoteAdapterItemTest, ActivatingTwiceMakesOneConfiguredRunningDevice) {
    auto Item = MakeItem(akSNMP, R"({"wanifname":"eth0","target":"192.0.2.1","version":2,"community":"x"})");
    Item->SetActive(true);
    // The second SetActive(true) makes no new device and sets no second configuration.
    Item->SetActive(true);
    EXPECT_EQ(FactoryCalls, 1);
    ASSERT_NE(Item->Device(), nullptr);
    EXPECT_TRUE(Item->Device()->Started());
    EXPECT_EQ(Configs, std::vector<std::string>{Item->Name});
    // Deactivating destroys the device.
    Item->SetActive(false);
    EXPECT_EQ(Item->Device(), nullptr);
    EXPECT_EQ(TFakeDevice::Alive, 0);
}

TEST_F(RemoteAdapterItemTest, LocalAdaptersNeverGetADevice) {
    auto Item = MakeItem(akLocal, "{0E8C2A2C-0000-0000-0000-000000000001}");
    // Local items switch Active without calling the factory, and GetDeviceStatus stays false for
    // them.
    Item->SetActive(true);
    EXPECT_TRUE(Item->Active());
    Item->SetActive(false);
    EXPECT_FALSE(Item->Active());
    EXPECT_EQ(FactoryCalls, 0);
    EXPECT_FALSE(Item->GetDeviceStatus());
}

TEST_F(RemoteAdapterItemTest, AnActivationThatFailsLeavesTheItemInactiveWithoutADevice) {
    RejectConfig = true;
    auto Item = MakeItem(akUPnP, "not json");
    // When SetConfig throws, SetActive passes the exception on and leaves the item inactive with
    // no device. UpdateFromDevice on that item then returns without throwing.
    EXPECT_THROW(Item->SetActive(true), Exception);
    EXPECT_FALSE(Item->Active());
    EXPECT_EQ(Item->Device(), nullptr);
    EXPECT_FALSE(Item->GetDeviceStatus());
    EXPECT_NO_THROW(Item->UpdateFromDevice());
}

TEST_F(RemoteAdapterItemTest, UpdateFromDeviceSamplesTheDeviceCountersAndStatus) {
    auto Item = MakeItem(akProcess, ProcessAdapterName);
    Item->SetActive(true);
    TFakeDevice& Device = DeviceOf(*Item);
    Device.Config = ProcessAdapterName;
    Device.Set(1000, 2000, 0, 0);
    // Zero packet counters are no restart signal, so the byte differences are booked as they are:
    // 300 in and 500 out. Config equals Name, so no rename is tried.
    Item->UpdateFromDevice();
    Device.Set(1300, 2500, 0, 0);
    Item->UpdateFromDevice();
    EXPECT_EQ(Item->Download.GetItem(0), 300u);
    EXPECT_EQ(Item->Upload.GetItem(0), 500u);
    EXPECT_FALSE(Item->GetDeviceStatus());
    EXPECT_TRUE(Store.Calls.empty());
}

// A failed poll is told by the device's flag; its counters are no reading then, whatever they hold.
TEST_F(RemoteAdapterItemTest, AFailedPollIsNoReadingAndTheNextGoodPollCountsTheGap) {
    auto Item = MakeItem(akSNMP, "{}");
    Item->SetActive(true);
    TFakeDevice& Device = DeviceOf(*Item);
    Device.Config = "{}";
    Device.SetLinkSpeeds(10000000, 10000000);  // 10 Mbit/s: at most 1,562,500 bytes a second
    // The first good poll is a base of 3000000000 in and 1000 out.
    Device.Set(3000000000u, 1000, 0, 0);
    Item->UpdateFromDevice();
    Device.Fail(true);
    Device.Set(0, 0, 0, 0);  // whatever a failed poll left there
    Item->UpdateFromDevice();
    // GetDeviceStatus is true while polls fail, and the zeros a failed poll left book nothing.
    EXPECT_TRUE(Item->GetDeviceStatus());
    EXPECT_EQ(Item->SessionIn + Item->SessionOut, 0u);
    Device.Set(3000001000u, 1500, 0, 0);
    Device.Fail(false);
    // Two seconds after the base, the good poll is 1000 in and 500 out above it, well within 10
    // Mbit/s, so both are counted and spread over the two seconds.
    Item->UpdateFromDevice();
    EXPECT_EQ(Item->SessionIn, 1000u);
    EXPECT_EQ(Item->SessionOut, 500u);
    EXPECT_EQ(Item->Download.GetItem(1), 500u);  // spread over the failed second

    SCOPED_TRACE("a restart from high up without packet counters is no wrap on a 10 Mbit/s link");
    // In falls from 3000001000 to 100, a wrap of about 1.29 GB against the 1,562,500 bytes a
    // second allowed, so it is a restart and books nothing. Out rises by 100 to 600 in all.
    Device.Set(100, 1600, 0, 0);
    Item->UpdateFromDevice();
    EXPECT_EQ(Item->SessionIn, 1000u);
    EXPECT_EQ(Item->SessionOut, 600u);
}

TEST_F(RemoteAdapterItemTest, ResetOfAnActiveSourceZeroesItsDeviceCountersWithoutAFalseJump) {
    auto Item = MakeItem(akSNMP, "{}");
    Item->SetActive(true);
    TFakeDevice& Device = DeviceOf(*Item);
    Device.Config = "{}";
    Device.Set(5000, 5000, 10, 10);
    Item->UpdateFromDevice();
    Device.Set(6000, 6000, 11, 11);
    Item->UpdateFromDevice();
    // SetUnsavedTraffic replaces the pending totals: the 1000 booked in becomes 7.
    Item->SetUnsavedTraffic(7, 8);
    EXPECT_EQ(Item->PendingIn, 7u);

    // Reset asks the device to zero its counters once and clears the item's totals, history and
    // stored packet counts. The router's low counters afterwards are therefore a base, not a fall.
    Item->Reset();
    EXPECT_EQ(Device.Resets, 1);
    EXPECT_EQ(Device.InBytes(), 0u);
    EXPECT_EQ(Item->PendingIn + Item->PendingOut + Item->SessionIn + Item->SessionOut, 0u);
    EXPECT_EQ(Item->Download.Count, 0);
    EXPECT_EQ(Item->LastInPackets, 0u);

    Device.Set(200, 300, 1, 1);  // the router's counters start afresh
    Item->UpdateFromDevice();
    Device.Set(250, 300, 2, 2);
    Item->UpdateFromDevice();
    // 200 to 250 books 50 in, and out stays at 300 and books 0.
    EXPECT_EQ(Item->SessionIn, 50u);
    EXPECT_EQ(Item->SessionOut, 0u);
    // ClearUnsaved zeroes the pending total after the traffic booked since the reset.
    Item->ClearUnsaved();
    EXPECT_EQ(Item->PendingIn, 0u);
}

// Until its first poll has stored counters a device holds zeros that are no reading: a gateway found
// seconds after the start, or a reset the poll has not followed yet, must not book the source's total.
TEST_F(RemoteAdapterItemTest, CountersADeviceHasNotReadYetAreNoBase) {
    auto Item = MakeItem(akUPnP, "{}");
    Item->SetActive(true);
    TFakeDevice& Device = DeviceOf(*Item);
    Device.Config = "{}";
    // HasReading stays false until a poll has stored counters. An update before then books nothing
    // and reports no failure.
    ASSERT_FALSE(Device.HasReading());
    Item->UpdateFromDevice();  // the gateway is not discovered yet
    EXPECT_FALSE(Item->GetDeviceStatus());
    Device.Set(4000000000u, 3000000000u, 900, 800);
    // The first stored counters are only a base, so the 4000000000 already on the gateway are not
    // booked.
    Item->UpdateFromDevice();
    Device.Set(4000000100u, 3000000040u, 901, 801);
    Item->UpdateFromDevice();
    EXPECT_EQ(Item->SessionIn, 100u);
    EXPECT_EQ(Item->SessionOut, 40u);

    Item->Reset();  // as each paused second does
    // Reset clears HasReading and zeroes the totals, so the update before the next poll is skipped
    // and 4000000500 becomes the new base. Only the next step is booked: 100 in and 10 out.
    EXPECT_FALSE(Device.HasReading());
    Item->UpdateFromDevice();  // before the next poll
    Device.Set(4000000500u, 3000000050u, 905, 802);
    Item->UpdateFromDevice();
    Device.Set(4000000600u, 3000000060u, 906, 803);
    Item->UpdateFromDevice();
    EXPECT_EQ(Item->SessionIn, 100u);
    EXPECT_EQ(Item->SessionOut, 10u);
}

TEST_F(RemoteAdapterItemTest, ANewDeviceTextRenamesTheRow) {
    auto Item = MakeItem(akUPnP, R"({"udn":"uuid:old","name":"Gateway"})");
    Item->SetActive(true);
    DeviceOf(*Item).Config = R"({"udn":"uuid:new","name":"Gateway"})";
    // GetConfig differs from Name, so UpdateFromDevice renames the row from the old text to the
    // new one and adopts it. The next update, with an unchanged text, makes no call.
    Item->UpdateFromDevice();
    ASSERT_EQ(Store.Calls.size(), 1u);
    EXPECT_EQ(Store.Calls[0].first, R"({"udn":"uuid:old","name":"Gateway"})");
    EXPECT_EQ(Item->Name, R"({"udn":"uuid:new","name":"Gateway"})");
    Item->UpdateFromDevice();
    EXPECT_EQ(Store.Calls.size(), 1u);
}

TEST_F(RemoteAdapterItemTest, ATextThatAnotherRowHoldsIsReportedOnceAndNotRetried) {
    auto Item = MakeItem(akUPnP, R"({"udn":"uuid:a","name":"A"})");
    auto Other = MakeItem(akLocal, "{LOCAL}");
    Item->SetActive(true);
    Other->SetActive(true);
    Store.Taken = {R"({"udn":"uuid:b","name":"B"})"};
    DeviceOf(*Item).Config = Store.Taken[0];

    int Errors = 0;
    // EAdapterNameTaken is thrown only on the first update. Later updates keep the old name
    // without calling the store again while the text stays the same, and the item still samples
    // each second.
    for (int Second = 0; Second < 5; ++Second) {
        try {
            Item->UpdateFromDevice();
        } catch (const EAdapterNameTaken&) {
            ++Errors;
        }
        // Other's counter rises by 10 each second, four steps after its base and 40 in all, so
        // another active item goes on counting.
        Other->AddCounters(1000 + 10 * static_cast<uint32_t>(Second), 1, 1, 1);
    }
    EXPECT_EQ(Errors, 1);
    EXPECT_EQ(Store.Calls.size(), 1u);
    EXPECT_EQ(Item->Name, R"({"udn":"uuid:a","name":"A"})");
    EXPECT_EQ(Item->Download.Count, 5);  // the source kept sampling
    EXPECT_EQ(Other->SessionIn, 40u);

    DeviceOf(*Item).Config = R"({"udn":"uuid:c","name":"C"})";  // a different text is tried
    EXPECT_NO_THROW(Item->UpdateFromDevice());
    EXPECT_EQ(Item->Name, R"({"udn":"uuid:c","name":"C"})");
}

TEST_F(RemoteAdapterItemTest, AnyOtherRenameFailureKeepsTheNameAndIsRetried) {
    auto Item = MakeItem(akUPnP, "old");
    Item->SetActive(true);
    DeviceOf(*Item).Config = "new";
    Store.Broken = true;
    // Any other store failure is thrown on every update and keeps the old name. The rename is
    // tried again and succeeds once the store works.
    EXPECT_THROW(Item->UpdateFromDevice(), Exception);
    EXPECT_THROW(Item->UpdateFromDevice(), Exception);
    EXPECT_EQ(Item->Name, "old");
    Store.Broken = false;
    Item->UpdateFromDevice();
    EXPECT_EQ(Item->Name, "new");
}

TEST_F(RemoteAdapterItemTest, DestroyingAnActiveItemStopsItsPollingThreadPromptly) {
    // Every timed wait lasts a hundred times as long: a destroy that waited out the device's second
    // would take minutes, a prompt one ends well inside the bound however busy the machine.
    struct TSlowWaits : TClock {
        TDateTime Now() const override { return EncodeDate(2026, 3, 4); }
        uint64_t TickCountMs() const override {
            return static_cast<uint64_t>(std::chrono::duration_cast<std::chrono::milliseconds>(
                                             std::chrono::steady_clock::now().time_since_epoch())
                                             .count());
        }
        TWaitResult WaitForEvent(TEvent& Event, uint32_t TimeoutMs) const override {
            // Timeouts of at least a hundredth of the maximum become an infinite wait, which also
            // keeps TimeoutMs * 100 from overflowing 32 bits.
            return Event.WaitFor(TimeoutMs >= 0xFFFFFFFFu / 100 ? 0xFFFFFFFFu : TimeoutMs * 100);
        }
    } Clock;
    SetClock(&Clock);
    struct TRestore {
        ~TRestore() { SetClock(nullptr); }
    } Restore;
    auto Item = MakeItem(akSNMP, "{}");
    Item->SetActive(true);
    std::this_thread::sleep_for(20ms);  // the device is waiting out its second
    const auto Start = std::chrono::steady_clock::now();
    Item.reset();
    // Under this clock a one-second device wait lasts 100 s, so ending within 20 s shows the
    // destroy did not wait it out.
    EXPECT_LT(std::chrono::steady_clock::now() - Start, 20s);
}

TEST(AdapterItemTest, DisplayNameOfTheApplicationsSourceFollowsTheLanguage) {
    struct TRestoreLanguage {
        ~TRestoreLanguage() {
            // The built-in English text is reloaded so the German entries parsed below do not
            // remain for later tests.
            Language().LoadBuiltIn();
            Language().SetLanguage("English");
        }
    } Restore;
    TAdapterItem Apps, Local;
    Apps.Kind = akProcess;
    Apps.Description = "stored";
    Local.Description = "Ethernet";
    // For akProcess items GetDisplayName translates a fixed name and ignores the stored
    // Description. A local item shows its Description untranslated, even though the language has
    // an entry for it.
    EXPECT_EQ(Apps.GetDisplayName(), "Applications");
    Language().Parse("[German]\r\nApplications = Anwendungen\r\nEthernet = Netzwerk\r\n");
    Language().SetLanguage("German");
    EXPECT_EQ(Apps.GetDisplayName(), "Anwendungen");
    EXPECT_EQ(Local.GetDisplayName(), "Ethernet");
}

TEST(AdapterItemTest, GetHistoryExportsBothDirections) {
    auto Item = std::make_unique<TAdapterItem>();
    Item->AddCounters(10, 10, 1, 1);
    Item->AddCounters(15, 19, 2, 2);
    auto Down = std::make_unique<TExportedHistory>();
    auto Up = std::make_unique<TExportedHistory>();
    // After two readings the newest sample is at index 0: 15 - 10 = 5 down and 19 - 10 = 9 up.
    // Entry 3600 holds (2 << 32) | 2 here.
    Item->GetHistory(*Down, *Up);
    EXPECT_EQ((*Down)[0], 5u);
    EXPECT_EQ((*Up)[0], 9u);
    EXPECT_EQ((*Down)[3600], (2ull << 32) | 2u);
}

}  // namespace
}  // namespace kovalix
