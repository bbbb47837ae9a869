#pragma once

#include <cstdint>
#include <functional>

#include "core/common.h"
#include "core/rate_history.h"

// The animated bars of the graph window without a window: the stepping thread that makes a bar glide
// to each new value, what the window feeds the bars each second, and a bar's height.
namespace kovalix {

// A glide to each new target in Steps steps of Duration / Steps ms. The worker only queues one Step
// per period on the UI thread (without waiting); everything else runs there. Freeing the mover drops
// the steps it queued that have not run yet.
class TProgressBarMover : public TWaitableThread {
public:
    using TStepEvent = std::function<void(TProgressBarMover* Sender, int64_t Value)>;

    // Starts at once.
    TProgressBarMover();
    // UI thread.
    ~TProgressBarMover() override;

    // UI thread: the next glide starts from the last target, not from the value on screen.
    void SetTarget(int64_t Value);
    // UI thread: one step. With five steps a glide shows 1/5, 2/5, 3/5, 4/5 of the way, then the
    // target, the phase following Counter, which is never reset. Nothing once the target is shown, or
    // without OnStep.
    void Step();

    const int32_t Duration = 1000;
    const int32_t Steps = 5;
    int64_t Previous() const { return FPrevious; }
    int64_t Target() const { return FTarget; }
    int32_t Counter() const { return FCounter; }
    TStepEvent OnStep;

protected:
    void Run() override;

private:
    int64_t FPrevious = 0, FTarget = 0;
    // What OnStep showed last. A step stops on it, not on Previous = Target: the same target given
    // again mid-glide makes Previous equal Target, and the bar would freeze part-way.
    int64_t FShown = 0;
    int32_t FCounter = 0;
};

// What the graph window gives the bars each second: maxima first, then values.
struct TBarFeed {
    uint64_t DownloadMax = 0, UploadMax = 0;
    uint64_t Download = 0, Upload = 0;
    bool operator==(const TBarFeed&) const = default;
};

// The maxima are FixedMaxBytes for both when it is not 0 (a fixed scale), else each history's peak of
// its newest min(MeanSamples, Count) samples (its newest sample when either is not positive); the
// values are the newest samples.
TBarFeed AnimatedBarFeed(const TExportedHistory& Down, const TExportedHistory& Up, uint64_t FixedMaxBytes,
                         int32_t MeanSamples);

// The filled height of a bar: none when Max is 0, else round(ClientHeight x Value / Max) within
// 0..ClientHeight.
int AnimatedBarHeightPx(uint64_t Value, uint64_t Max, int ClientHeightPx);

}  // namespace kovalix
