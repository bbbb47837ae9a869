#pragma once

#include <cstdint>

#include "base/datetime.h"
#include "base/thread.h"

namespace kovalix {

// The one source of the current time. Tests install their own clock to move time; everything that
// needs "now" (SQL included, which binds it instead of asking SQLite) goes through these calls.
class TClock {
public:
    virtual ~TClock() = default;
    // Local wall-clock time.
    virtual TDateTime Now() const = 0;
    // Milliseconds on a monotonic clock with an arbitrary origin.
    virtual uint64_t TickCountMs() const = 0;
    // Waits until Event is signalled or TimeoutMs of this clock's time passed. The system clock waits for
    // real; a test clock may let its own time pass instead, so a worker's pacing can be checked without
    // waiting.
    virtual TWaitResult WaitForEvent(TEvent& Event, uint32_t TimeoutMs) const { return Event.WaitFor(TimeoutMs); }
};

TDateTime Now();
uint64_t TickCountMs();
// The timed waits of the looping workers, through the current clock.
TWaitResult WaitForEvent(TEvent& Event, uint32_t TimeoutMs);

// Installs a clock (nullptr restores the system clock). Not thread-safe: call before worker threads
// run, as tests do in their set-up. The clock is not owned.
void SetClock(const TClock* Clock);

}  // namespace kovalix
