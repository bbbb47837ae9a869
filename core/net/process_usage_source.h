#pragma once

#include <vector>

#include "core/db.h"

namespace kovalix {

// The per-application table as the adapter list's minute flush needs it; the per-application model
// implements it. The flush reads a snapshot, writes it, and only after COMMIT succeeded takes the
// written bytes off and purges, so bytes counted while the transaction runs are kept and a failed
// flush loses nothing.
//
// Lock order: the usage database's lock is always taken first, then this one. Collector threads may
// add traffic between the snapshot and the subtraction; that is why it is a subtraction.
class TProcessUsageSource {
public:
    virtual ~TProcessUsageSource() = default;

    virtual void Lock() = 0;
    virtual void Unlock() = 0;

    // Lock held. Rows := one row per process of the table, in table order (cleared first; its
    // capacity is reused).
    virtual void GetPendingUsage(std::vector<TProcessUsageRow>& Rows) = 0;
    // Lock held, after the rows were committed. Takes each row's bytes off the pending counters of
    // the same process (same PID and path), never below zero; a process that is gone is skipped. Rows
    // the flush could not store (no path, no connection) are passed too: their bytes are dropped.
    virtual void SubtractFlushed(const std::vector<TProcessUsageRow>& Rows) = 0;
    // Lock held, after SubtractFlushed. Removes connections that the collector saw close, that have
    // been idle for a minute or more and that hold no pending bytes, then processes left without
    // connections. An open connection stays however long it is idle: the collector never announces it
    // again, so its later traffic would be lost. Pending bytes are never zeroed here.
    virtual void PurgeExpired() = 0;
};

// Holds a table's lock for a scope.
class TProcessTableLock {
public:
    explicit TProcessTableLock(TProcessUsageSource& Source) : FSource(Source) { FSource.Lock(); }
    ~TProcessTableLock() { FSource.Unlock(); }
    TProcessTableLock(const TProcessTableLock&) = delete;
    TProcessTableLock& operator=(const TProcessTableLock&) = delete;

private:
    TProcessUsageSource& FSource;
};

}  // namespace kovalix
