#pragma once

#include <windows.h>

#include "ui/component.h"

// A UI-thread timer: OnTimer every Interval milliseconds while Enabled, delivered through the message
// loop (modal loops included) from one shared message-only window.
//
// A tick never re-enters its own handler: while OnTimer runs (say it shows an error box, which pumps
// messages), further ticks of the same timer are dropped, not queued. The handler may change Interval,
// disable the timer or free it.
namespace kovalix::ui {

class TTimer : public TComponent {
public:
    explicit TTimer(TComponent* Owner);
    ~TTimer() override;

    unsigned Interval() const { return FIntervalMs; }
    // Restarts the count when running; 0 stops the ticks (Enabled stays as set).
    void SetInterval(unsigned Ms);
    bool Enabled() const { return FEnabled; }
    void SetEnabled(bool Value);

    TNotify OnTimer;

    // Whether OnTimer is running now.
    bool Running() const { return FRunning; }

private:
    friend struct TTimerWindow;
    void Apply();
    void Tick();

    unsigned FIntervalMs = 1000;
    bool FEnabled = true;
    bool FRunning = false;
    bool FStarted = false;
    UINT_PTR FId;
};

}  // namespace kovalix::ui
