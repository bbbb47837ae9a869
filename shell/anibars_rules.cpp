/*
 * Holds the bars' logic without a window. A mover thread's Run loop queues one Step per period on
 * the main queue, where Step moves the shown value a fraction of the way from the previous target
 * to the current one and reports it through OnStep. AnimatedBarFeed turns the two rate histories
 * into the maxima and values the window passes on, and AnimatedBarHeightPx turns a value and its
 * maximum into filled pixels.
 */
#include "shell/anibars_rules.h"

#include <algorithm>
#include <cmath>

#include "base/main_queue.h"

namespace kovalix {

TProgressBarMover::TProgressBarMover() { Start(); }

TProgressBarMover::~TProgressBarMover() {
    Shutdown();
    // Steps it queued would run against a freed mover.
    MainQueue().RemoveQueuedEvents(this);
}

// The period is 1000 / 5 = 200 ms; the worker queues a Step without waiting for it, and keeps
// going while Sleep returns true.
void TProgressBarMover::Run() {
    while (Sleep(static_cast<uint32_t>(Duration / Steps))) MainQueue().Queue(this, [this] { Step(); });
}

void TProgressBarMover::SetTarget(int64_t Value) {
    // Previous takes the old target even mid-glide: gliding from 0 toward 100 with 40 shown, a new
    // target of 50 makes the next step (phase 3) show 100 + round(-50 x 3/5) = 70.
    FPrevious = FTarget;
    FTarget = Value;
}

void TProgressBarMover::Step() {
    if (FShown == FTarget || !OnStep) return;
    ++FCounter;
    // The glide ends at the next multiple of Steps: with Counter at 12, steps 13, 14 and 15 show
    // 3/5, 4/5 and then the target.
    const int32_t Phase = FCounter % Steps;
    if (Phase == 0) {
        FPrevious = FTarget;
        FShown = FTarget;
    } else {
        const double X = static_cast<double>(Phase) / Steps;
        // The difference keeps its sign, so falling glides work: from 100 to 50 at phase 1, 100 +
        // llround(-50 x 0.2) = 90.
        FShown = FPrevious + std::llround(static_cast<double>(FTarget - FPrevious) * X);
    }
    OnStep(this, FShown);
}

namespace {

uint64_t Newest(const TExportedHistory& History) { return History[0]; }

uint64_t Peak(const TExportedHistory& History, int32_t Samples) {
    // The sample count sits in the slot after the samples and is clamped to 0..RateHistorySize
    // before it bounds the scan.
    const int32_t Count =
        std::clamp(static_cast<int32_t>(static_cast<uint32_t>(History[RateHistorySize])), 0, RateHistorySize);
    if (Samples <= 0 || Count <= 0) return Newest(History);
    const int32_t M = std::min(Samples, Count);
    // Newest first: with Samples 3 and Count 10 this is the largest of History[0..2].
    return *std::max_element(History.begin(), History.begin() + M);
}

}  // namespace

TBarFeed AnimatedBarFeed(const TExportedHistory& Down, const TExportedHistory& Up, uint64_t FixedMaxBytes,
                         int32_t MeanSamples) {
    TBarFeed Feed;
    // A non-zero fixed scale is used for both bars; 0 means each maximum follows its own history.
    Feed.DownloadMax = FixedMaxBytes ? FixedMaxBytes : Peak(Down, MeanSamples);
    Feed.UploadMax = FixedMaxBytes ? FixedMaxBytes : Peak(Up, MeanSamples);
    Feed.Download = Newest(Down);
    Feed.Upload = Newest(Up);
    return Feed;
}

int AnimatedBarHeightPx(uint64_t Value, uint64_t Max, int ClientHeightPx) {
    if (Max == 0 || ClientHeightPx <= 0) return 0;
    // A value above Max is clamped: 150 of 100 on 40 pixels is 60, drawn as 40, while 25 of 100
    // gives 10.
    const double H = std::round(ClientHeightPx * (static_cast<double>(Value) / static_cast<double>(Max)));
    return static_cast<int>(std::clamp(H, 0.0, static_cast<double>(ClientHeightPx)));
}

}  // namespace kovalix
