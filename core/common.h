#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "base/datetime.h"
#include "base/events.h"
#include "base/thread.h"

namespace kovalix {

// Class of an hour in the weekly peak-hour grid; stored in table HOUR as "P", "N" and "I".
enum THourStatus : uint8_t {
    hsOnPeakHour = 0,   // as a query filter: only on-peak hours
    hsOffPeakHour = 1,  // only off-peak hours
    hsIgnoreHour = 2,   // every hour that is counted (status not "I")
};

// One row of the per-application usage list.
struct TProcessUsageItem {
    uint64_t DataIn = 0;
    uint64_t DataOut = 0;
    std::string FileName;  // full path of the executable
    std::string FileDesc;  // the executable's description; the list groups by it
    bool Excluded = false;
};

// The record every usage query fills. The asked-for end comes before the start, as stored results
// and callers expect; keep the field order.
struct TUsageTotals {
    TDateTime FirstTime = 0;  // first day (or time) holding data in the span; 0 when none
    TDateTime LastTime = 0;
    TDateTime RangeEnd = 0;  // bounds the query was asked for
    TDateTime RangeStart = 0;
    uint64_t DataIn = 0;
    uint64_t DataOut = 0;

    uint64_t Total() const { return DataIn + DataOut; }  // wraps at 2^64
    void Add(uint64_t In, uint64_t Out) {
        DataIn += In;
        DataOut += Out;
    }
    // Adds the other record's byte counts; the four time fields stay as they are.
    void AddTotals(const TUsageTotals& Other) { Add(Other.DataIn, Other.DataOut); }
    // "<first> - <last>" in the locale's short time format: the label of per-hour rows.
    std::string TimeRangeText() const;
};

// Notify callbacks that a service calls on the UI thread, in the order they were added.
// A handler may add or remove handlers while the list notifies: a removed handler is not called
// any more in that pass, an added one is called from the next pass on.
class TListenerList {
public:
    void Add(const TNotifyEvent& Handler);
    void Remove(const TNotifyEvent& Handler);
    void Notify(TObject* Sender);
    std::size_t Count() const;
    bool Contains(const TNotifyEvent& Handler) const;

private:
    std::vector<TNotifyEvent> FItems;
    int FNotifyDepth = 0;
};

// Base of the looping worker threads. Run sleeps only by waiting on the wake event with a time-out:
// a time-out means go on, anything else means return now. Terminate signals the event, so stopping a
// worker never waits longer than one pass of its own work.
//
// Construct, configure, then Start(). A derived class whose Run reads its own members calls Shutdown()
// first thing in its destructor; the base destructors run too late for that.
// An exception that leaves Run ends the thread silently; the object stays valid and destroyable.
// (Hardware faults such as access violations are not C++ exceptions and are not caught.)
class TWaitableThread : public TThread {
public:
    TWaitableThread();
    ~TWaitableThread() override;

protected:
    void TerminatedSet() override;
    void Execute() override;
    virtual void Run() = 0;

    // Waits on the wake event (through the clock, so tests can pace it); true when the time-out passed (go
    // on), false when the thread must stop.
    bool Sleep(uint32_t TimeoutMs);
    TEvent& WakeEvent() { return FWakeEvent; }

private:
    TEvent FWakeEvent{false, false};
};

}  // namespace kovalix
