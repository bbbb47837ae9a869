#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "base/datetime.h"
#include "base/object.h"
#include "core/common.h"
#include "core/net/net_util.h"

namespace kovalix {

class TKovalixDB;
class TPing;
class TReportWriter;
class TSQLiteDB;

// ---- Connectivity monitor ------------------------------------------------------------------------------------------

// The monitor's State.
enum TUptimeState : uint8_t { usUnknown = 0, usUp = 1, usDown = 2 };

// LastBestPing when no target answered.
inline constexpr int32_t NoPingReply = 2147483647;

// What the monitor pings and where it stores; each empty one takes the program's own. Tests point the
// targets at addresses of their own network and shorten the period.
struct TUptimeLinks {
    std::vector<TIPAddr> Targets;                        // ParseUptimeTargets(TargetsText())
    std::function<std::string()> TargetsText;            // the UptimeTargets setting, read at each switch-on
    std::function<std::unique_ptr<TPing>()> CreatePing;  // TPing::CreatePlatform
    std::function<bool()> IsActiveInstance;              // the single-active-instance arbiter
    std::function<TKovalixDB&()> Database;               // UsageDB()
    uint32_t PeriodMs = 10000;                           // from the start of one cycle to the next
    uint32_t TimeoutMs = 1000;                           // per echo
};

// The six public DNS resolvers the program pings: three over IPv4, then three over IPv6.
const std::vector<TIPAddr>& UptimeTargets();
// The UptimeTargets setting: IPv4 or IPv6 addresses separated by commas, blanks around each ignored;
// an empty (or blank) text gives the six resolvers. Any entry that is no address, an empty one
// included, throws Exception naming it: a mistyped setting must never send pings to the public
// resolvers instead of the hosts the user named.
std::vector<TIPAddr> ParseUptimeTargets(std::string_view Text);

// The worker: one cycle per period pings every target in order; a cycle with any reply stores its best
// round-trip time in the hour's UPTIME row, and the first cycle with a reply after one without any
// stores the outage in DOWNTIME. After each stored result the listeners hear of it on the UI thread.
//
// A database error skips that one store (the cycle, or the outage) and the monitor goes on. An outage
// still going on when the monitor is freed is not stored.
class TUptimeMonitor : public TWaitableThread, public TObject {
public:
    // Made suspended; Start() begins the cycles. Listeners belongs to the caller and outlives the monitor.
    TUptimeMonitor(TListenerList& Listeners, TUptimeLinks Links);
    // Stops the thread (a ping under way ends within its time-out), then drops the listener calls it
    // queued that have not run yet.
    ~TUptimeMonitor() override;

    // Written by the worker only; any thread may read them (single values, no lock).
    // Best round-trip time of the last cycle in ms; NoPingReply when no target answered.
    int32_t LastBestPing() const { return FLastBestPing.load(std::memory_order_relaxed); }
    TUptimeState State() const { return static_cast<TUptimeState>(FState.load(std::memory_order_acquire)); }
    // Local time at which State last changed (0 while unknown). Read State first.
    TDateTime StateSince() const { return FStateSince.load(std::memory_order_relaxed); }
    // The same moment on the monotonic clock (TickCountMs): how long the state has lasted, whatever
    // happened to the wall clock meanwhile.
    uint64_t StateSinceTickMs() const { return FStateSinceTick.load(std::memory_order_relaxed); }

protected:
    void Run() override;

private:
    bool IsActiveInstance() const;
    TKovalixDB& Database() const;
    void StoreCycle(TDateTime Moment, int64_t BestMs);
    void StoreOutage(TDateTime Started, int64_t DurationSeconds);
    void QueueNotify();

    TListenerList& FListeners;
    const TUptimeLinks FLinks;
    std::unique_ptr<TPing> FPing;
    std::atomic<int32_t> FLastBestPing{NoPingReply};
    std::atomic<uint8_t> FState{usUnknown};
    std::atomic<TDateTime> FStateSince{0};
    std::atomic<uint64_t> FStateSinceTick{0};
};

// The switch of the connectivity monitor and its listener list. UI thread only.
class TUptime {
public:
    explicit TUptime(TUptimeLinks Links = {});
    // Switches an active monitor off.
    ~TUptime();
    TUptime(const TUptime&) = delete;
    TUptime& operator=(const TUptime&) = delete;

    bool Active() const { return FActive; }
    // On: a new monitor starts (a fresh State, so its first cycle never stores an outage) with the
    // targets of the links, or else of the UptimeTargets setting as it reads now; a setting that does
    // not parse throws (ParseUptimeTargets) and the monitor stays off. Off: the monitor stops and is
    // freed, an outage under way unstored. The same value again changes nothing.
    void SetActive(bool On);
    // The links of the monitors switched on from now on (tests point them at their own ping).
    void SetLinks(TUptimeLinks Links) { FLinks = std::move(Links); }
    // The running worker while Active, else null.
    TUptimeMonitor* Monitor() const { return FMonitor.get(); }

    // Called in order, with the monitor as Sender, after each stored result.
    TListenerList Listeners;

private:
    TUptimeLinks FLinks;
    bool FActive = false;
    std::unique_ptr<TUptimeMonitor> FMonitor;
};

// The program's connectivity monitor, made on first use, inactive until the settings are applied.
TUptime& Uptime();
// Stops and frees it (program exit: before the arbiter and the usage database go).
void FreeUptime();

// ---- Exports -------------------------------------------------------------------------------------------------------

// Writes the rows of a statement that the caller has prepared and bound on DB, inside DB's lock, as one
// table's header and rows; the caller begins and ends the table and finalizes the statement.
class TBaseStatusExport {
public:
    // Translates the header's English texts; empty: the current language. A report run hands in its
    // own snapshot of the texts.
    using TTranslate = std::function<std::string(std::string_view English)>;

    explicit TBaseStatusExport(TSQLiteDB& DB, TTranslate Texts = {}) : FDB(DB), FTexts(std::move(Texts)) {}
    virtual ~TBaseStatusExport() = default;
    TBaseStatusExport(const TBaseStatusExport&) = delete;
    TBaseStatusExport& operator=(const TBaseStatusExport&) = delete;

    virtual void Export(TReportWriter& Writer) = 0;

protected:
    std::string T(const char* English) const;

    TSQLiteDB& FDB;
    const TTranslate FTexts;
};

// UPTIME rows: date, hour, best ping, average ping (ms; 0 for a row without samples).
class TUptimeDataExport : public TBaseStatusExport {
public:
    using TBaseStatusExport::TBaseStatusExport;
    void Export(TReportWriter& Writer) override;
};

// DOWNTIME rows: date, start time, duration (s).
class TDowntimeDataExport : public TBaseStatusExport {
public:
    using TBaseStatusExport::TBaseStatusExport;
    void Export(TReportWriter& Writer) override;
};

}  // namespace kovalix
