#include "shell/main_loop.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <map>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "base/clock.h"
#include "base/exception.h"
#include "test_util.h"

namespace kovalix {
namespace {

class TFixedClock : public TClock {
public:
    TDateTime Moment = EncodeDate(2025, 3, 4) + EncodeTime(13, 2, 3, 0);
    TDateTime Now() const override { return Moment; }
    uint64_t TickCountMs() const override { return static_cast<uint64_t>(std::llround(Moment * MSecsPerDay)); }
};

// Stands in for the main form: records every call with the tick it came in, and throws from the
// steps named in Failing.
class TFakeHost : public TMainLoopHost {
public:
    const TMainLoop* Loop = nullptr;
    bool Active = true;
    bool Failed = false;
    std::set<std::string> Failing;
    std::multimap<uint32_t, std::string> Calls;
    std::vector<std::string> Reports;
    std::vector<std::pair<uint32_t, bool>> UptimeSwitches;  // tick, on
    std::vector<std::pair<uint32_t, bool>> PeerSyncSwitches;
    TRateHistory Down, Up;

    bool IsActiveInstance() override { return Active; }
    bool SourceFailed() override { return Failed; }
    // Each sample brings Tick x 100 bytes down and Tick x 10 up.
    void SampleSources() override {
        Call("sample");
        Down.Push(Loop->TickCount() * 100ull);
        Up.Push(Loop->TickCount() * 10ull);
    }
    void FlushUsage() override { Call("flush"); }
    void CheckAutoReports() override { Call("reports"); }
    void InstanceActivated() override { Call("activated"); }
    void CheckQuotaNotice() override { Call("quota"); }
    void ResetActiveSources() override {
        Call("reset");
        Down.Clear();
        Up.Clear();
    }
    const TRateHistory& TotalDown() override { return Down; }
    const TRateHistory& TotalUp() override { return Up; }
    void UpdateTrayIcon() override { Call("icon"); }
    void UpdateTrayGraph() override { Call("graph"); }
    void TickGraphWindows() override { Call("graph windows"); }
    void TickTaskbarMeter() override { Call("meter"); }
    void TickTrayPopups() override { Call("popups"); }
    // The rule's check: the tick it came in with its two amounts; "notify" in Failing makes it throw.
    void CheckNotifications(uint32_t Downloaded, uint32_t Uploaded) override {
        Checks.push_back({Loop->TickCount(), Downloaded, Uploaded});
        if (Failing.count("notify")) throw Exception("notify failed");
    }
    struct TCheck {
        uint32_t Tick, Down, Up;
        bool operator==(const TCheck&) const = default;
    };
    std::vector<TCheck> Checks;
    void SetUptimeActive(bool On) override { UptimeSwitches.emplace_back(Loop->TickCount(), On); }
    void SetPeerSyncActive(bool On) override { PeerSyncSwitches.emplace_back(Loop->TickCount(), On); }
    void StartScheduledSpeedTest() override { Call("speedtest"); }
    bool NetworkEnabled = true;
    bool IsCurrentNetworkEnabled() override {
        Call("network");
        return NetworkEnabled;
    }
    void ReportError(std::exception_ptr Error) noexcept override {
        try {
            std::rethrow_exception(Error);
        } catch (const std::exception& E) {
            Reports.push_back(E.what());
        }
    }

    std::vector<std::string> At(uint32_t Tick) const {
        std::vector<std::string> Out;
        for (auto [It, End] = Calls.equal_range(Tick); It != End; ++It) Out.push_back(It->second);
        return Out;
    }
    std::vector<uint32_t> TicksOf(const std::string& Name) const {
        std::vector<uint32_t> Out;
        for (const auto& [Tick, What] : Calls)
            if (What == Name) Out.push_back(Tick);
        return Out;
    }
    size_t Count(const std::string& Name) const { return TicksOf(Name).size(); }

private:
    void Call(const std::string& Name) {
        Calls.emplace(Loop->TickCount(), Name);
        if (Failing.count(Name)) throw Exception(Name + " failed");
    }
};

class MainLoopTest : public testing::Test {
protected:
    void SetUp() override {
        SetClock(&Clock);
        Host.Loop = &Loop;
        Loop.Start(true);
        Loop.Locale.ListSeparator = ";";
        Values.Hidden.GraphDataPeriod = 1;
    }
    void TearDown() override { SetClock(nullptr); }

    void Run(uint32_t Ticks) {
        for (uint32_t I = 0; I < Ticks; ++I) Loop.Tick(Values);
    }

    TFixedClock Clock;
    TFakeHost Host;
    TMainLoop Loop{Host};
    TSettingsValues Values;
    test::TTempDir Dir;
};

TEST_F(MainLoopTest, EachStepRunsOnItsOwnScheduleInTheTicksOrder) {
    Values.Hidden.GraphDataPeriod = 30;
    Values.Hidden.GraphDataFile = Dir.Path("traffic.txt");
    Run(120);

    EXPECT_EQ(Host.Count("sample"), 120u);
    EXPECT_EQ(Host.Count("graph"), 120u);
    EXPECT_EQ(Host.TicksOf("flush"), (std::vector<uint32_t>{60, 120}));
    EXPECT_EQ(Host.TicksOf("quota"), (std::vector<uint32_t>{60, 120}));
    EXPECT_EQ(Host.Count("popups"), 120u);
    // The quota reminder right after the flush, so the minute just written counts; then the reports.
    EXPECT_EQ(Host.At(60), (std::vector<std::string>{"sample", "flush", "quota", "reports", "graph", "graph windows",
                                                     "meter", "popups"}));
    EXPECT_EQ(Host.At(61), (std::vector<std::string>{"sample", "graph", "graph windows", "meter", "popups"}));
    // Ticks 30, 60, 90 and 120 each wrote one line.
    const std::string Log = test::ReadFile(Dir.Path("traffic.txt"));
    EXPECT_EQ(std::count(Log.begin(), Log.end(), '\n'), 4);
    EXPECT_TRUE(Host.Reports.empty());
}

TEST_F(MainLoopTest, AFailingStepIsReportedOncePerStreakAndTheOtherStepsStillRun) {
    Host.Failing = {"sample", "flush", "meter"};
    Run(150);
    // A failed flush still leaves the quota reminder its minute.
    Host.Failing = {"sample"};  // the flush at 180 succeeds
    Run(60);
    Host.Failing = {"sample", "flush"};
    Run(60);

    EXPECT_EQ(Host.TicksOf("flush"), (std::vector<uint32_t>{60, 120, 180, 240}));
    EXPECT_EQ(Host.TicksOf("quota"), (std::vector<uint32_t>{60, 120, 180, 240}));
    EXPECT_EQ(Host.Count("graph"), 270u);
    EXPECT_EQ(Host.Count("graph windows"), 270u);
    EXPECT_EQ(Host.Count("popups"), 270u) << "the tray popups tick after a failing meter";
    EXPECT_EQ(Host.At(60), (std::vector<std::string>{"sample", "flush", "quota", "reports", "graph", "graph windows",
                                                     "meter", "popups"}));
    // Sampling failed all along: once. The flush failed at 60 and 120, succeeded at 180, failed at 240.
    // The meter failed until 150: once.
    EXPECT_EQ(Host.Reports,
              (std::vector<std::string>{"sample failed", "meter failed", "flush failed", "flush failed"}));
}

// A data file that cannot be written stops neither the usage flush nor anything else, and is reported once.
TEST_F(MainLoopTest, AnUnwritableTrafficDataFileLeavesTheFlushRunningAndIsReportedOnce) {
    const std::string Folder = Dir.Path("a folder");
    std::filesystem::create_directory(test::Utf8Path(Folder));
    Values.Hidden.GraphDataFile = Folder;
    Values.Hidden.GraphDataPeriod = 1;
    Run(120);

    EXPECT_EQ(Host.TicksOf("flush"), (std::vector<uint32_t>{60, 120}));
    EXPECT_EQ(Host.Count("sample"), 120u);
    ASSERT_EQ(Host.Reports.size(), 1u);
    EXPECT_NE(Host.Reports[0].find(Folder), std::string::npos) << Host.Reports[0];
}

TEST_F(MainLoopTest, TrafficDataLinesHoldDateTimeAndTheBytesOfTheirPeriod) {
    struct TRestore {
        TFormatSettings Saved = FormatSettings();
        ~TRestore() { FormatSettings() = Saved; }
    } Restore;
    FormatSettings().DateSeparator = '.';
    FormatSettings().ShortDateFormat = "dd/mm/yyyy";
    FormatSettings().LongTimeFormat = "hh:nn:ss";
    Values.Hidden.GraphDataPeriod = 2;
    Values.Hidden.GraphDataFile = Dir.Path("traffic.txt");
    Run(4);

    // Ticks 1+2 brought 300 down and 30 up, ticks 3+4 700 and 70.
    EXPECT_EQ(test::ReadFile(Dir.Path("traffic.txt")), "04.03.2025;13:02:03;300;30\r\n04.03.2025;13:02:03;700;70\r\n");

    // The line goes through the system's character set; with no file name nothing is written.
    Loop.Locale.Encode = [](const std::string& Line) { return "[" + Line.substr(0, 2) + "]"; };
    Run(2);
    Values.Hidden.GraphDataFile.clear();
    Run(2);
    EXPECT_EQ(test::ReadFile(Dir.Path("traffic.txt")).substr(56), "[04]");
}

TEST_F(MainLoopTest, PausingDropsTheUnsavedCountsAndSkipsEverythingButTheTrayIconAndTheWindows) {
    Run(57);
    Host.Active = false;  // another session's copy took over at tick 58
    Run(4);
    Host.Active = true;
    Run(2);

    // Pause, then the state change; the windows tick after everything else, paused or not.
    EXPECT_EQ(Host.At(58), (std::vector<std::string>{"icon", "reset", "icon", "graph windows", "meter", "popups"}));
    EXPECT_EQ(Host.At(59), (std::vector<std::string>{"graph windows", "meter", "popups"}));
    EXPECT_EQ(Host.At(60), (std::vector<std::string>{"graph windows", "meter",
                                                     "popups"}));  // no flush, no quota reminder while paused
    EXPECT_EQ(Host.At(62), (std::vector<std::string>{"icon", "sample", "graph", "icon", "activated", "graph windows",
                                                     "meter", "popups"}));
    EXPECT_EQ(Host.Count("reset"), 1u);
    EXPECT_FALSE(Loop.Paused());
    // Counting started afresh: ticks 62 and 63 are the only samples since the reset.
    EXPECT_EQ(Host.Down.Count, 2);
    Run(58);
    EXPECT_EQ(Host.TicksOf("flush"), (std::vector<uint32_t>{120}));
    EXPECT_EQ(Host.TicksOf("quota"), (std::vector<uint32_t>{120}));
}

// A copy that becomes active in a minute's tick reads its scheduled reports again before it checks
// them: that minute's check is left out, the next one runs on the list read again.
TEST_F(MainLoopTest, TheScheduledReportsAreReadAgainBeforeTheFirstCheckOfANewlyActiveCopy) {
    Loop.Start(false);
    Host.Active = false;
    Run(59);
    Host.Active = true;
    Run(61);

    EXPECT_EQ(Host.At(60), (std::vector<std::string>{"icon", "sample", "flush", "quota", "graph", "icon", "activated",
                                                     "graph windows", "meter", "popups"}));
    EXPECT_EQ(Host.TicksOf("activated"), (std::vector<uint32_t>{60}));
    EXPECT_EQ(Host.TicksOf("reports"), (std::vector<uint32_t>{120}));
    // Losing the active state and getting it back reads the list again.
    Host.Active = false;
    Run(1);
    Host.Active = true;
    Run(1);
    EXPECT_EQ(Host.TicksOf("activated"), (std::vector<uint32_t>{60, 122}));
}

// Applying the settings switched them on; pausing stops them, resuming sets each as its setting says then.
TEST_F(MainLoopTest, TheConnectivityMonitorAndSharingStopWhileMonitoringIsPausedAndFollowTheirSettingsOnResume) {
    Values.EnableUptime = true;
    Values.EnablePeerSync = true;
    Run(3);
    Host.Active = false;
    Run(2);  // paused at 4
    Host.Active = true;
    Run(1);  // resumed at 6
    Values.EnableUptime = false;
    Values.EnablePeerSync = false;
    Host.Active = false;
    Run(1);
    Host.Active = true;
    Run(1);
    const std::vector<std::pair<uint32_t, bool>> Expected{{4, false}, {6, true}, {7, false}, {8, false}};
    EXPECT_EQ(Host.UptimeSwitches, Expected);
    EXPECT_EQ(Host.PeerSyncSwitches, Expected);
}

TEST_F(MainLoopTest, UnderNetSelectionOneMonitoringPausesOffTheEnabledNetworksAndWhenTheirTestFails) {
    Run(2);
    EXPECT_EQ(Host.Count("network"), 0u);  // every network counts: never asked
    Values.NetSelection = 1;
    Run(1);
    Host.NetworkEnabled = false;  // moved to a network the user did not enable
    Run(2);
    Host.NetworkEnabled = true;
    Run(1);
    Host.Failing = {"network"};  // its store failed twice
    Run(2);
    Host.Failing.clear();
    Run(1);

    EXPECT_EQ(Host.TicksOf("network"), (std::vector<uint32_t>{3, 4, 5, 6, 7, 8, 9}));
    EXPECT_EQ(Host.TicksOf("sample"), (std::vector<uint32_t>{1, 2, 3, 6, 9}));
    EXPECT_EQ(Host.TicksOf("reset"), (std::vector<uint32_t>{4, 7}));
    EXPECT_EQ(Host.Reports, (std::vector<std::string>{"network failed"}));
}

TEST_F(MainLoopTest, TheTrayIconIsRedrawnOnlyWhenASourceFailureOrTheActiveStateChanges) {
    Run(2);
    Host.Failed = true;
    Run(3);
    Host.Failed = false;
    Run(1);

    EXPECT_EQ(Host.TicksOf("icon"), (std::vector<uint32_t>{3, 6}));
    EXPECT_FALSE(Loop.LastSourceFailed);
    EXPECT_TRUE(Loop.LastActive);
}

// The rule sees each active tick's newest sample, after sampling; a paused tick and a tick whose
// sampling failed (its newest sample is the last tick's) check nothing.
TEST_F(MainLoopTest, TheNotificationRuleGetsEachActiveTicksNewestSample) {
    using C = TFakeHost::TCheck;
    Run(2);
    Host.Active = false;
    Run(1);
    Host.Active = true;
    Host.Failing = {"sample"};
    Run(1);
    Host.Failing = {"notify"};
    Run(2);
    EXPECT_EQ(Host.Checks, (std::vector<C>{{1, 100, 10}, {2, 200, 20}, {5, 500, 50}, {6, 600, 60}}));
    EXPECT_EQ(Host.Reports, (std::vector<std::string>{"sample failed", "notify failed"}));
    EXPECT_EQ(Host.Count("popups"), 6u) << "a failing check ends nothing else";
}

TEST_F(MainLoopTest, DivisorsAreTakenWithinTheirRanges) {
    for (const auto& [Stored, Period] :
         std::vector<std::pair<int32_t, uint32_t>>{{0, 1}, {-7, 1}, {1, 1}, {60, 60}, {3600, 3600}, {100000, 3600}})
        EXPECT_EQ(TMainLoop::TrafficLogPeriod(Stored), Period) << Stored;

    struct TCase {
        uint32_t Tick;
        int32_t Minutes;
        bool Due;
    };
    for (const TCase& C : std::vector<TCase>{{1, 60, true},
                                             {2, 60, false},
                                             {3600, 60, false},
                                             {3601, 60, true},
                                             {7201, 60, true},
                                             {301, 0, true},
                                             {300, 0, false},
                                             {86401, 99999, true},
                                             {3601, 99999, false}})
        EXPECT_EQ(TMainLoop::ScheduledSpeedTestDue(C.Tick, C.Minutes), C.Due) << C.Tick << " " << C.Minutes;

    // A stored period of 0 writes every second instead of dividing by zero.
    Values.Hidden.GraphDataPeriod = 0;
    Values.Hidden.GraphDataFile = Dir.Path("traffic.txt");
    Run(3);
    const std::string Log = test::ReadFile(Dir.Path("traffic.txt"));
    EXPECT_EQ(std::count(Log.begin(), Log.end(), '\n'), 3);
}

TEST(MainLoopSums, TheNewestSamplesUpToTheHistorysCount) {
    TRateHistory History;
    for (uint64_t V : {1, 2, 4}) History.Push(V);
    EXPECT_EQ(SumNewest(History, 2), 6u);  // 4 and 2, the newest
    EXPECT_EQ(SumNewest(History, 60), 7u);
    EXPECT_EQ(SumNewest(TRateHistory{}, 60), 0u);
}
TEST_F(MainLoopTest, TheScheduledSpeedTestStartsWhenOnAndActiveOnTheFirstTickAndEachPeriod) {
    struct TCase {
        const char* Name;
        bool Enabled, Active;
        int32_t Minutes;
        std::vector<uint32_t> Ticks;
    } const Cases[] = {
        {"on, every 5 minutes", true, true, 5, {1, 301, 601}},
        {"off", false, true, 5, {}},
        {"another copy records", true, false, 5, {}},
        {"every hour", true, true, 60, {1}},
    };
    for (const TCase& Case : Cases) {
        TFakeHost Fresh;
        TMainLoop Own{Fresh};
        Fresh.Loop = &Own;
        Own.Start(true);
        Fresh.Active = Case.Active;
        Values.EnableAutoSpeedTest = Case.Enabled;
        Values.AutoSpeedTestMinutes = Case.Minutes;
        for (int I = 0; I < 700; ++I) Own.Tick(Values);
        EXPECT_EQ(Fresh.TicksOf("speedtest"), Case.Ticks) << Case.Name;
    }
    // A failing start is told once, and the other steps of the tick still run.
    Host.Failing = {"speedtest"};
    Values.EnableAutoSpeedTest = true;
    Values.AutoSpeedTestMinutes = 5;
    Run(302);
    EXPECT_EQ(Host.Reports, (std::vector<std::string>{"speedtest failed"}));
    EXPECT_EQ(Host.Count("popups"), 302u);
}

}  // namespace
}  // namespace kovalix
