#pragma once

#include <array>
#include <cstdint>
#include <exception>
#include <functional>
#include <string>

#include "base/datetime.h"
#include "core/rate_history.h"
#include "core/settings.h"
#include "ui/canvas.h"

// The main form's one-second tick, without the form: which step runs at which tick, pausing and
// resuming, the traffic data file, and when the tray icon must be redrawn. The main form is the host;
// native tests bring a fake one. Main thread only.
namespace kovalix {

// What the tick asks of the program. The two queries do not throw; every other call may, and the
// loop guards each one on its own.
class TMainLoopHost {
public:
    virtual ~TMainLoopHost() = default;
    // The arbiter's Active: this copy of the program is the one that samples and records.
    virtual bool IsActiveInstance() = 0;
    // The adapter list's SourceFailed after its last sampling.
    virtual bool SourceFailed() = 0;
    // One sample of every source, totals rebuilt (SyncSystemAdapters).
    virtual void SampleSources() = 0;
    // The minute's usage flush (SaveToDB).
    virtual void FlushUsage() = 0;
    // The minute's quota reminder, right after the flush so the last minute counts: shown when due.
    virtual void CheckQuotaNotice() = 0;
    // Pause: every active source drops what it counted since the last flush and starts afresh; the
    // next sample takes the adapters as they are then for its base (PauseSampling).
    virtual void ResetActiveSources() = 0;
    // The total histories of the active sources, for the traffic data file.
    virtual const TRateHistory& TotalDown() = 0;
    virtual const TRateHistory& TotalUp() = 0;
    virtual void UpdateTrayIcon() = 0;
    virtual void UpdateTrayGraph() = 0;
    // The per-second update of the open windows that show live data, also while monitoring is paused:
    // the graph windows, then the taskbar meter, then the tray click popups (refreshed, closed at their
    // eleventh tick). Each is a step of its own, so one that keeps failing holds back none of the others;
    // a window that fails lets the rest of its kind tick, and the first error is raised after them.
    virtual void TickGraphWindows() = 0;
    virtual void TickTaskbarMeter() = 0;
    virtual void TickTrayPopups() = 0;
    // The notification rule's check with the newest one-second totals of the active sources.
    virtual void CheckNotifications(uint32_t Downloaded, uint32_t Uploaded) {
        (void)Downloaded;
        (void)Uploaded;
    }
    // A step failed for the first time since it last succeeded. Must not throw.
    virtual void ReportError(std::exception_ptr Error) noexcept = 0;
    // The minute's due check of the scheduled reports.
    virtual void CheckAutoReports() {}
    // This copy has just become the machine's active instance: what another copy changed while it
    // recorded (the scheduled reports' last runs) is read again.
    virtual void InstanceActivated() {}
    // The connectivity monitor on or off (TUptime::SetActive).
    virtual void SetUptimeActive(bool On) = 0;
    // LAN usage sharing on or off (TPeerSync::SetActive).
    virtual void SetPeerSyncActive(bool On) { (void)On; }
    // The scheduled speed test is due (StartScheduledSpeedTest).
    virtual void StartScheduledSpeedTest() {}
    // Under NetSelection 1: a current gateway is a network the user enabled (the known networks' test,
    // which also stores gateways it meets for the first time). May throw when that store fails.
    virtual bool IsCurrentNetworkEnabled() { return true; }
};

// The steps of a tick, each with its own error-once state.
enum class TTickStep : uint8_t {
    Sample,
    TrafficLog,
    Flush,
    QuotaNotice,
    TrayGraph,
    Pause,
    TrayIcon,
    GraphWindows,
    TaskbarMeter,
    TrayPopups,
    Reports,
    Activated,
    Notify,
    Uptime,
    PeerSync,
    SpeedTest,
    NetSelection,
    Count
};

// How a line of the traffic data file is written: the system's list separator and its character set.
struct TTrafficLogLocale {
    std::string ListSeparator = ",";
    // UTF-8 to the system's character set; empty: the text is written as it is.
    std::function<std::string(const std::string& Utf8)> Encode;
};

class TMainLoop {
public:
    explicit TMainLoop(TMainLoopHost& Host) : FHost(Host) {}
    TMainLoop(const TMainLoop&) = delete;
    TMainLoop& operator=(const TMainLoop&) = delete;

    // Call once when the main form is created: LastActive starts as the arbiter says then.
    void Start(bool ActiveInstance) { LastActive = ActiveInstance; }

    // tmReadTimer: one timer event. Reads the settings it needs from Values at each call.
    void Tick(const TSettingsValues& Values);

    // The tick's state (read by the main form to draw the tray icon).
    uint32_t TickCount() const { return FTick; }
    bool Paused() const { return FPaused; }
    bool LastActive = false;        // the arbiter's Active as last shown in the tray icon
    bool LastSourceFailed = false;  // the adapter list's SourceFailed as last shown

    // Sampling and recording are allowed: the network rule and this being the active instance.
    bool IsMonitoringActive(const TSettingsValues& Values);
    // Each does nothing when already in that state.
    void PauseMonitoring();
    void ResumeMonitoring(const TSettingsValues& Values);
    // Appends one line to the advanced setting's traffic data file (nothing when it is empty). Throws
    // Exception when the file cannot be opened or written.
    void WriteTrafficLog(const TSettingsValues& Values);

    TTrafficLogLocale Locale;

    // GraphDataPeriod as a divisor: 1..3600 seconds, whatever the stored value says.
    static uint32_t TrafficLogPeriod(int32_t GraphDataPeriod);
    // The scheduled speed test falls on the first event and then every Minutes x 60 events after it;
    // Minutes is taken within 5..1440.
    static bool ScheduledSpeedTestDue(uint32_t Tick, int32_t Minutes);
    // One line of the traffic data file, in UTF-8: date, time, received and sent bytes, CR LF.
    static std::string TrafficLogLine(TDateTime Moment, uint64_t Received, uint64_t Sent, const TFormatSettings& Format,
                                      const std::string& ListSeparator);

private:
    // Runs one step; reports its error only when the step had not been failing already.
    template <class TStep>
    void Guarded(TTickStep Step, TStep&& Run);

    TMainLoopHost& FHost;
    uint32_t FTick = 0;
    bool FPaused = false;
    std::array<bool, static_cast<size_t>(TTickStep::Count)> FFailing{};
};

// The newest min(Samples, Count) samples of History added up.
uint64_t SumNewest(const TRateHistory& History, uint32_t Samples);

}  // namespace kovalix
