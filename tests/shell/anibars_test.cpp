// The animated bars without a window: the mover's glides step by step and on a fast clock, the feed
// from the histories, and the panel's pixels.
#include <gtest/gtest.h>

#include <chrono>
#include <thread>
#include <vector>

#include "base/clock.h"
#include "base/main_queue.h"
#include "shell/anibars_rules.h"
#include "shell/anibars_view.h"

namespace kovalix {
namespace {

class AnimatedBarsTest : public ::testing::Test {
protected:
    void SetUp() override { MainQueue().Drain(); }

    std::unique_ptr<TProgressBarMover> NewMover() {
        auto Mover = std::make_unique<TProgressBarMover>();
        Mover->OnStep = [this](TProgressBarMover*, int64_t Value) { Shown.push_back(Value); };
        return Mover;
    }
    // Steps by hand (the mover's own queued steps are never drained here).
    void StepTimes(TProgressBarMover& Mover, int Count) {
        for (int I = 0; I < Count; ++I) Mover.Step();
    }

    std::vector<int64_t> Shown;
};

TEST_F(AnimatedBarsTest, AGlideShowsFifthsOfTheWayThenTheTargetAndThenStops) {
    auto Mover = NewMover();
    Mover->SetTarget(100);
    StepTimes(*Mover, 7);
    EXPECT_EQ(Shown, (std::vector<int64_t>{20, 40, 60, 80, 100}));
    // The same value again: no step redraws.
    Mover->SetTarget(100);
    StepTimes(*Mover, 5);
    EXPECT_EQ(Shown.size(), 5u);
    // Downwards, the phase going on from the never-reset counter.
    Mover->SetTarget(50);
    StepTimes(*Mover, 5);
    EXPECT_EQ(Shown, (std::vector<int64_t>{20, 40, 60, 80, 100, 90, 80, 70, 60, 50}));
    EXPECT_EQ(Mover->Counter(), 10);
}

TEST_F(AnimatedBarsTest, ANewTargetMidGlideStartsFromThePreviousTargetNotFromTheScreen) {
    auto Mover = NewMover();
    Mover->SetTarget(100);
    StepTimes(*Mover, 2);
    Mover->SetTarget(200);
    StepTimes(*Mover, 3);
    EXPECT_EQ(Shown, (std::vector<int64_t>{20, 40, 160, 180, 200}));
}

TEST_F(AnimatedBarsTest, TheSameTargetGivenAgainMidGlideStillReachesIt) {
    auto Mover = NewMover();
    Mover->SetTarget(100);
    StepTimes(*Mover, 2);
    Mover->SetTarget(100);
    StepTimes(*Mover, 3);
    Mover->SetTarget(0);
    Mover->SetTarget(0);
    StepTimes(*Mover, 3);
    EXPECT_EQ(Shown, (std::vector<int64_t>{20, 40, 100, 0}));
}

// Each timed wait of the workers ends after a millisecond, as if its period had passed.
class TFastClock : public TClock {
public:
    TDateTime Now() const override { return 0; }
    uint64_t TickCountMs() const override { return 0; }
    TWaitResult WaitForEvent(TEvent& Event, uint32_t) const override {
        return Event.WaitFor(1) == TWaitResult::wrSignaled ? TWaitResult::wrSignaled : TWaitResult::wrTimeout;
    }
};

TEST_F(AnimatedBarsTest, TheWorkerQueuesStepsAndAFreedMoversQueuedStepsNeverRun) {
    TFastClock Clock;
    SetClock(&Clock);
    {
        auto Mover = NewMover();
        Mover->SetTarget(100);
        // Drained until the glide ends: a loaded machine may give the worker less than any fixed wait.
        int Drained = 0;
        for (const auto Until = std::chrono::steady_clock::now() + std::chrono::seconds(20);
             (Shown.empty() || Shown.back() != 100) && std::chrono::steady_clock::now() < Until;) {
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
            Drained += MainQueue().Drain();
        }
        EXPECT_GE(Drained, 5);  // four fifths of the way, then the target
        ASSERT_FALSE(Shown.empty());
        EXPECT_EQ(Shown.back(), 100);
    }
    auto Mover = NewMover();
    Mover->SetTarget(500);
    std::this_thread::sleep_for(std::chrono::milliseconds(50));  // steps pile up; nobody drains
    Mover.reset();
    SetClock(nullptr);
    Shown.clear();
    EXPECT_EQ(MainQueue().Drain(), 0);
    EXPECT_TRUE(Shown.empty());
}

TEST(AnimatedBarFeedTest, MaximaAreTheFixedScaleOrEachHistorysRecentPeakAndValuesTheNewestSamples) {
    TRateHistory Down, Up;
    for (uint64_t V : {900, 10, 50, 30}) Down.Push(V);  // newest last: 30, 50, 10, 900
    for (uint64_t V : {5, 7}) Up.Push(V);
    TExportedHistory D{}, U{};
    Down.Export(D);
    Up.Export(U);
    EXPECT_EQ(AnimatedBarFeed(D, U, 0, 3), (TBarFeed{50, 7, 30, 7}));
    EXPECT_EQ(AnimatedBarFeed(D, U, 0, 10), (TBarFeed{900, 7, 30, 7}));
    EXPECT_EQ(AnimatedBarFeed(D, U, 0, 0), (TBarFeed{30, 7, 30, 7}));
    EXPECT_EQ(AnimatedBarFeed(D, U, 4000, 3), (TBarFeed{4000, 4000, 30, 7}));
}

TEST(AnimatedBarPaintTest, BarsFillFromTheBottomWithinTheirMaximumOverTheBackground) {
    const struct {
        uint64_t Value, Max;
        int Height;
    } Heights[] = {{0, 0, 0}, {50, 0, 0}, {50, 100, 50}, {1, 3, 33}, {2, 3, 67}, {250, 100, 100}};
    for (const auto& Case : Heights)
        EXPECT_EQ(AnimatedBarHeightPx(Case.Value, Case.Max, 100), Case.Height) << Case.Value << "/" << Case.Max;

    const TColor Back = ui::MakeColor(0, 0, 0), Top = ui::MakeColor(0, 0, 255), Recv = ui::MakeColor(0, 255, 0),
                 Send = ui::MakeColor(255, 0, 0);
    ui::TBitmap32 Panel(30, 100);
    PaintBarPanel(Panel, {Back, Top, false, Recv, Send}, {50, 100}, {300, 100});
    const auto At = [&](int X, int Y) { return ui::TBitmap32::Unpremultiply(Panel.Pixel(X, Y)); };
    const ui::TColorA Black{0, 0, 0, 255}, Green{0, 255, 0, 255}, Red{255, 0, 0, 255};
    // Download: 13 wide at the left edge, half full; upload: 13 wide at the right edge, full.
    EXPECT_EQ(At(0, 99), Green);
    EXPECT_EQ(At(12, 50), Green);
    EXPECT_EQ(At(12, 49), Black);
    EXPECT_EQ(At(13, 99), Black);
    EXPECT_EQ(At(16, 99), Black);
    EXPECT_EQ(At(17, 0), Red);
    EXPECT_EQ(At(29, 99), Red);

    PaintBarPanel(Panel, {Back, Top, true, Recv, Send}, {0, 0}, {0, 100});
    EXPECT_EQ(At(20, 0), (ui::TColorA{0, 0, 255, 255}));
    EXPECT_EQ(At(20, 99), Black);
    EXPECT_EQ(At(0, 99), Black);  // Max 0: an empty bar
}

}  // namespace
}  // namespace kovalix
