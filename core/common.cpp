/*
 * Gives the usage record its time label, a listener list that stays consistent while handlers
 * change it, and the base of the worker threads. TListenerList counts nested Notify passes: during
 * a pass Remove only blanks a slot, and the outermost pass erases the blanks. TWaitableThread
 * signals its wake event on Terminate, so Sleep returns false at once.
 */
#include "core/common.h"

#include <algorithm>

#include "base/clock.h"

namespace kovalix {

std::string TUsageTotals::TimeRangeText() const {
    return FormatDateTime("t", FirstTime) + " - " + FormatDateTime("t", LastTime);
}

void TListenerList::Add(const TNotifyEvent& Handler) { FItems.push_back(Handler); }

bool TListenerList::Contains(const TNotifyEvent& Handler) const {
    // An empty handler is never reported as contained.
    return Handler && std::find(FItems.begin(), FItems.end(), Handler) != FItems.end();
}

void TListenerList::Remove(const TNotifyEvent& Handler) {
    const auto It = std::find(FItems.begin(), FItems.end(), Handler);
    if (It == FItems.end()) return;
    // Erasing during a pass would shift later handlers under the index loop and skip one.
    if (FNotifyDepth > 0)
        *It = TNotifyEvent();  // compacted when the outermost pass ends
    else
        FItems.erase(It);
}

void TListenerList::Notify(TObject* Sender) {
    ++FNotifyDepth;
    // Index-based and bounded by the count at entry: handlers may grow the vector meanwhile.
    const std::size_t Count = FItems.size();
    try {
        for (std::size_t I = 0; I < Count; ++I) {
            // A copy, so a handler that removes itself and blanks its slot keeps running.
            const TNotifyEvent Handler = FItems[I];
            if (Handler) Handler(Sender);
        }
    } catch (...) {
        // The depth goes back down before rethrowing, so later Removes erase directly; slots
        // blanked in this pass stay until an outermost pass ends normally.
        --FNotifyDepth;
        throw;
    }
    // Only the outermost pass compacts: a nested Notify from a handler leaves blanks, because the
    // outer loop still indexes them.
    if (--FNotifyDepth == 0) FItems.erase(std::remove(FItems.begin(), FItems.end(), TNotifyEvent()), FItems.end());
}

// Blanked slots waiting for compaction are not counted.
std::size_t TListenerList::Count() const {
    return static_cast<std::size_t>(
        std::count_if(FItems.begin(), FItems.end(), [](const TNotifyEvent& E) { return static_cast<bool>(E); }));
}

TWaitableThread::TWaitableThread() : TThread(DefaultStackSize) {}

TWaitableThread::~TWaitableThread() { Shutdown(); }

void TWaitableThread::TerminatedSet() { FWakeEvent.SetEvent(); }

void TWaitableThread::Execute() {
    try {
        Run();
    } catch (...) {
        // A failing worker ends quietly; owners that care keep a failure flag inside Run.
    }
}

bool TWaitableThread::Sleep(uint32_t TimeoutMs) {
    // A signalled event gives false even without Terminate, and so does a time-out reached after
    // termination.
    return WaitForEvent(FWakeEvent, TimeoutMs) == TWaitResult::wrTimeout && !Terminated();
}

}  // namespace kovalix
