// The taskbar layout tracker on a fake backend: ready once whatever the first pass does, nothing queued
// while the layout stays, a retry after a failed pass or listing, and its queued calls dropped when it
// is freed.
#include "shell/taskbar_automation.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "base/main_queue.h"

namespace kovalix {
namespace {

using namespace std::chrono_literals;

// A Windows 11 taskbar with centred icons: Start, an application, ..., an application, then the tray.
TTaskbarRead CentredLayout(int32_t LastAppRight) {
    // The gaps follow from these rectangles: the left one runs from 10 pixels in up to Start's
    // left edge (800), and the right one from the last application's right edge up to the tray's
    // left edge (1700).
    TTaskbarRead R;
    R.TaskbarRect = {0, 1032, 1920, 1080};
    R.TrayRect = {1700, 1032, 1920, 1080};
    R.Buttons = {TTaskbarButton{TButtonKind::bkStart, {800, 1032, 840, 1080}},
                 TTaskbarButton{TButtonKind::bkApp, {840, 1032, 880, 1080}},
                 TTaskbarButton{TButtonKind::bkApp, {880, 1032, 920, 1080}},
                 TTaskbarButton{TButtonKind::bkApp, {920, 1032, LastAppRight, 1080}}};
    return R;
}

// What the fake does on each call, in order; the last step repeats.
struct TScript {
    bool Supported = true;
    // Makes Open raise; with it the tracker never reaches a pass.
    bool OpenFails = false;
    std::vector<int> Listings = {1};  // 1 found, 0 none yet, -1 raises (a window went while listed)
    std::vector<int> Reads = {1};     // 1 the layout, 0 no frame, -1 raises
    // Called with the zero-based pass index, so a test can change the layout from a given pass on.
    std::function<TTaskbarRead(int Pass)> Layout = [](int) { return CentredLayout(960); };
    // Written by the fake on the tracker's thread and read on the test's thread, hence atomic.
    std::atomic<int> ListingCount{0}, PassCount{0};
    std::atomic<bool> Closed{false};
    // Read under Lock because FindTaskbar writes Monitor from the tracker's thread.
    std::string LastMonitor() {
        const std::lock_guard Guard(Lock);
        return Monitor;
    }
    std::mutex Lock;
    std::string Monitor;  // under Lock: the last one a pass asked for
};

class TFakeBackend : public TAutomationBackend {
public:
    explicit TFakeBackend(TScript& Script) : S(Script) {}
    bool Supported() override { return S.Supported; }
    void Open() override {
        if (S.OpenFails) throw Exception("Creating UI Automation failed (0x80040154)");
    }
    void Close() noexcept override { S.Closed = true; }
    bool RefreshTaskbars() override {
        // The post-increment makes the first listing use step 0.
        const int Step = Pick(S.Listings, S.ListingCount++);
        if (Step < 0) throw Exception("Reading a window failed (1400)");
        return Step > 0;
    }
    TTaskbarTarget FindTaskbar(const std::string& Monitor) override {
        const std::lock_guard Guard(S.Lock);
        S.Monitor = Monitor;
        // Every monitor finds the same target; the asked name is only recorded.
        return {42, true};
    }
    bool Read(const TTaskbarTarget&, TTaskbarRead& Out) override {
        const int Pass = S.PassCount++;
        const int Step = Pick(S.Reads, Pass);
        if (Step < 0) throw Exception("locating buttons failed");
        Out = S.Layout(Pass);
        return Step > 0;
    }

private:
    // The index is clamped to the last step, so that step repeats: with Reads {-1, -1, 0, 1}, pass
    // 5 picks index 3 and reads the layout. Steps must not be empty.
    static int Pick(const std::vector<int>& Steps, int Index) {
        return Steps[std::min<std::size_t>(static_cast<std::size_t>(Index), Steps.size() - 1)];
    }
    TScript& S;
};

// Polls every 2 ms for up to 5 s, then checks once more, so a condition met just at the deadline
// still counts.
bool WaitUntil(const std::function<bool()>& Condition) {
    for (const auto Deadline = std::chrono::steady_clock::now() + 5s; std::chrono::steady_clock::now() < Deadline;
         std::this_thread::sleep_for(2ms))
        if (Condition()) return true;
    return Condition();
}

class TaskbarAutomationTest : public ::testing::Test {
protected:
    std::unique_ptr<TAutomation> Make() {
        // The ready and layout-change callbacks only count, so the tests can see how often each
        // was queued and run.
        auto Tracker = std::make_unique<TAutomation>(
            std::make_unique<TFakeBackend>(Script), [this] { ++ReadyCalls; }, "\\\\.\\DISPLAY1", 1);
        Tracker->OnLayoutChange = [this] { ++ChangeCalls; };
        return Tracker;
    }
    // Runs whatever a test left queued, so none of it reaches the next test.
    void TearDown() override { MainQueue().Drain(); }

    TScript Script;
    int ReadyCalls = 0, ChangeCalls = 0;
};

TEST_F(TaskbarAutomationTest, WithoutWindows11OrAutomationItIsReadyOnceAndNeverHasGaps) {
    // Both rounds share Script, so its flags and the counter are reset each time.
    for (const bool Supported : {false, true}) {
        Script.Supported = Supported;
        Script.OpenFails = true;
        Script.Closed = false;
        ReadyCalls = 0;
        auto Tracker = Make();
        ASSERT_TRUE(WaitUntil([&] { return Tracker->Finished(); }));
        MainQueue().Drain();
        EXPECT_EQ(ReadyCalls, 1) << Supported;
        EXPECT_FALSE(Tracker->Ready());
        EXPECT_EQ(Tracker->LeftGap(), TTaskbarGap{});
        EXPECT_EQ(Tracker->RightGap(), TTaskbarGap{});
        EXPECT_EQ(Script.PassCount, 0);
        EXPECT_EQ(Script.Closed.load(), Supported) << "what Open began is released on its thread";
    }
}

TEST_F(TaskbarAutomationTest, AStableLayoutIsReportedOnceAndItsGapsRead) {
    auto Tracker = Make();
    // Six passes over one layout: any pass that queued a change for an unchanged layout would
    // raise ChangeCalls above 1.
    ASSERT_TRUE(WaitUntil([&] { return Script.PassCount >= 6; }));
    MainQueue().Drain();
    EXPECT_EQ(ReadyCalls, 1);
    EXPECT_EQ(ChangeCalls, 1) << "passes over the same layout queue nothing";
    EXPECT_TRUE(Tracker->Ready());
    EXPECT_EQ(Script.LastMonitor(), "\\\\.\\DISPLAY1");
    EXPECT_EQ(Tracker->LeftGap(), (TTaskbarGap{10, 800}));
    EXPECT_EQ(Tracker->RightGap(), (TTaskbarGap{960, 1700}));
    EXPECT_TRUE(Tracker->IsLeftGapValid());
    EXPECT_TRUE(Tracker->IsRightGapValid());
}

TEST_F(TaskbarAutomationTest, AChangedLayoutIsReportedAgainButReadyOnlyOnce) {
    // Passes 0 to 2 end the last button at 960 and later ones at 1000: one real change after the
    // first layout, so two change calls.
    Script.Layout = [](int Pass) { return CentredLayout(Pass < 3 ? 960 : 1000); };
    auto Tracker = Make();
    ASSERT_TRUE(WaitUntil([&] { return Script.PassCount >= 6; }));
    MainQueue().Drain();
    EXPECT_EQ(ReadyCalls, 1);
    EXPECT_EQ(ChangeCalls, 2);
    EXPECT_EQ(Tracker->RightGap(), (TTaskbarGap{1000, 1700}));
}

TEST_F(TaskbarAutomationTest, AFailedFirstPassMakesItReadyUnreadyAndTheNextPassTriesAgain) {
    // Two raising passes, then a pass with no frame, then the layout from pass 3 on, which the
    // clamp repeats.
    Script.Reads = {-1, -1, 0, 1};
    auto Tracker = Make();
    ASSERT_TRUE(WaitUntil([&] { return Script.PassCount >= 2; }));
    MainQueue().Drain();
    EXPECT_EQ(ReadyCalls, 1) << "the owner hears of the first pass even when it failed";
    // Ready turns true only once a later pass reads a frame, and that brings no second ready call.
    ASSERT_TRUE(WaitUntil([&] { return Tracker->Ready(); }));
    ASSERT_TRUE(WaitUntil([&] { return Script.PassCount >= 6; }));
    MainQueue().Drain();
    EXPECT_EQ(ReadyCalls, 1);
    EXPECT_EQ(ChangeCalls, 1);
}

TEST_F(TaskbarAutomationTest, ATaskbarGoneWhileListedDoesNotEndTheWaitForTaskbars) {
    // Listings alternate between raising and finding none until the fifth finds a taskbar; a raise
    // must not end the waiting.
    Script.Listings = {-1, 0, -1, 0, 1};
    auto Tracker = Make();
    ASSERT_TRUE(WaitUntil([&] { return Tracker->Ready(); }));
    EXPECT_EQ(Script.ListingCount, 5) << "listed until a taskbar is known, then no more";
    // Still tracking: the raised listings did not finish it.
    EXPECT_FALSE(Tracker->Finished());
}

TEST_F(TaskbarAutomationTest, FreeingTheTrackerDropsItsQueuedCalls) {
    auto Tracker = Make();
    ASSERT_TRUE(WaitUntil([&] { return Tracker->Ready(); }));
    Tracker.reset();
    // Drain returns how many calls ran; the tracker's pending ready and change calls went with it.
    EXPECT_EQ(MainQueue().Drain(), 0);
    EXPECT_EQ(ReadyCalls, 0);
    EXPECT_EQ(ChangeCalls, 0);
}

TEST_F(TaskbarAutomationTest, TheMonitorChosenLaterIsReadByTheNextPasses) {
    auto Tracker = Make();
    ASSERT_TRUE(WaitUntil([&] { return Tracker->Ready(); }));
    Tracker->SetMonitor("\\\\.\\DISPLAY2");
    // Counted after SetMonitor; waiting for two more passes means at least one pass began wholly
    // after the change.
    const int After = Script.PassCount;
    ASSERT_TRUE(WaitUntil([&] { return Script.PassCount >= After + 2; }));
    Tracker.reset();
    EXPECT_EQ(Script.LastMonitor(), "\\\\.\\DISPLAY2");
}

}  // namespace
}  // namespace kovalix
