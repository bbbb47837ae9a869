#include "shell/main_loop.h"

#include <algorithm>
#include <cstddef>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string_view>

#include "base/clock.h"
#include "base/exception.h"
#include "base/utf.h"
#include "core/os_util.h"

namespace kovalix {

namespace {

// The newest one-second sample; a second above 4 GiB is taken as 4 GiB, not wrapped.
uint32_t NewestSample(const TRateHistory& History) {
    if (History.Count <= 0) return 0;
    return static_cast<uint32_t>(std::min<uint64_t>(History.GetItem(0), UINT32_MAX));
}

}  // namespace

// ---- The tick ------------------------------------------------------------------------------------------------------

template <class TStep>
void TMainLoop::Guarded(TTickStep Step, TStep&& Run) {
    bool& Failing = FFailing[static_cast<size_t>(Step)];
    try {
        Run();
        Failing = false;
    } catch (...) {
        // A broken data file or database would otherwise open a box every second: once per failing
        // streak is enough, and the other steps of the tick still run.
        if (!Failing) {
            Failing = true;
            FHost.ReportError(std::current_exception());
        }
    }
}

void TMainLoop::Tick(const TSettingsValues& Values) {
    ++FTick;
    if (IsMonitoringActive(Values)) {
        ResumeMonitoring(Values);
        Guarded(TTickStep::Sample, [this] { FHost.SampleSources(); });
        // A failed sample leaves the last second's totals in place: they must not be counted twice.
        if (!FFailing[static_cast<size_t>(TTickStep::Sample)])
            Guarded(TTickStep::Notify, [this] {
                FHost.CheckNotifications(NewestSample(FHost.TotalDown()), NewestSample(FHost.TotalUp()));
            });
        if (FTick % TrafficLogPeriod(Values.Hidden.GraphDataPeriod) == 0)
            Guarded(TTickStep::TrafficLog, [this, &Values] { WriteTrafficLog(Values); });
        if (FTick % 60 == 0) {
            Guarded(TTickStep::Flush, [this] { FHost.FlushUsage(); });
            Guarded(TTickStep::QuotaNotice, [this] { FHost.CheckQuotaNotice(); });
            // Not in the tick that makes this copy active: its list is read again below first, or the
            // last runs of the copy that recorded until now would be repeated.
            if (LastActive) Guarded(TTickStep::Reports, [this] { FHost.CheckAutoReports(); });
        }
        Guarded(TTickStep::TrayGraph, [this] { FHost.UpdateTrayGraph(); });
        if (Values.EnableAutoSpeedTest && ScheduledSpeedTestDue(FTick, Values.AutoSpeedTestMinutes))
            Guarded(TTickStep::SpeedTest, [this] { FHost.StartScheduledSpeedTest(); });
    } else {
        PauseMonitoring();
    }

    const bool Failed = FHost.SourceFailed();
    const bool Active = FHost.IsActiveInstance();
    const bool Activated = Active && !LastActive;
    if (Failed != LastSourceFailed || Active != LastActive) {
        LastSourceFailed = Failed;
        LastActive = Active;
        Guarded(TTickStep::TrayIcon, [this] { FHost.UpdateTrayIcon(); });
    }
    if (Activated) Guarded(TTickStep::Activated, [this] { FHost.InstanceActivated(); });
    // The open windows tick while monitoring is paused too.
    Guarded(TTickStep::GraphWindows, [this] { FHost.TickGraphWindows(); });
    Guarded(TTickStep::TaskbarMeter, [this] { FHost.TickTaskbarMeter(); });
    Guarded(TTickStep::TrayPopups, [this] { FHost.TickTrayPopups(); });
}

bool TMainLoop::IsMonitoringActive(const TSettingsValues& Values) {
    if (Values.NetSelection == 1) {
        // A test that fails (its store of a new gateway) counts as no enabled network for this tick:
        // the change it made stays in memory, so the next tick answers without storing.
        bool Enabled = false;
        Guarded(TTickStep::NetSelection, [this, &Enabled] { Enabled = FHost.IsCurrentNetworkEnabled(); });
        if (!Enabled) return false;
    }
    return FHost.IsActiveInstance();
}

void TMainLoop::PauseMonitoring() {
    if (FPaused) return;
    FPaused = true;
    Guarded(TTickStep::TrayIcon, [this] { FHost.UpdateTrayIcon(); });
    Guarded(TTickStep::Uptime, [this] { FHost.SetUptimeActive(false); });
    Guarded(TTickStep::PeerSync, [this] { FHost.SetPeerSyncActive(false); });
    // Kept as designed: the bytes counted since the last flush are dropped, so a paused copy of the
    // program never books traffic that the active copy records too.
    Guarded(TTickStep::Pause, [this] { FHost.ResetActiveSources(); });
}

void TMainLoop::ResumeMonitoring(const TSettingsValues& Values) {
    if (!FPaused) return;
    FPaused = false;
    Guarded(TTickStep::TrayIcon, [this] { FHost.UpdateTrayIcon(); });
    Guarded(TTickStep::Uptime, [this, &Values] { FHost.SetUptimeActive(Values.EnableUptime); });
    Guarded(TTickStep::PeerSync, [this, &Values] { FHost.SetPeerSyncActive(Values.EnablePeerSync); });
}

// ---- The traffic data file -----------------------------------------------------------------------------------------

uint32_t TMainLoop::TrafficLogPeriod(int32_t GraphDataPeriod) {
    // A divisor: a damaged CONFIG row must not make it 0.
    return static_cast<uint32_t>(std::clamp<int32_t>(GraphDataPeriod, 1, 3600));
}

bool TMainLoop::ScheduledSpeedTestDue(uint32_t Tick, int32_t Minutes) {
    const uint32_t Period = static_cast<uint32_t>(std::clamp<int32_t>(Minutes, 5, 1440)) * 60;
    return (Tick - 1) % Period == 0;
}

uint64_t SumNewest(const TRateHistory& History, uint32_t Samples) {
    const uint32_t Count = std::min<uint32_t>(Samples, static_cast<uint32_t>(std::max(History.Count, 0)));
    uint64_t Sum = 0;
    for (uint32_t I = 0; I < Count; ++I) Sum += History.GetItem(I);
    return Sum;
}

std::string TMainLoop::TrafficLogLine(TDateTime Moment, uint64_t Received, uint64_t Sent, const TFormatSettings& Format,
                                      const std::string& ListSeparator) {
    return FormatDateTime(Format.ShortDateFormat, Moment, Format) + ListSeparator +
           FormatDateTime(Format.LongTimeFormat, Moment, Format) + ListSeparator + std::to_string(Received) +
           ListSeparator + std::to_string(Sent) + "\r\n";
}

void TMainLoop::WriteTrafficLog(const TSettingsValues& Values) {
    if (Values.Hidden.GraphDataFile.empty()) return;
    const std::string Path = OSUtilInstance().ExpandEnvironment(Values.Hidden.GraphDataFile);
    const uint32_t Period = TrafficLogPeriod(Values.Hidden.GraphDataPeriod);
    const std::string Line = TrafficLogLine(Now(), SumNewest(FHost.TotalDown(), Period),
                                            SumNewest(FHost.TotalUp(), Period), FormatSettings(), Locale.ListSeparator);
    const std::string Bytes = Locale.Encode ? Locale.Encode(Line) : Line;
    // Opened and closed for every line, so the user can read, move or delete the file in between.
    std::ofstream Out(Utf8Path(Path), std::ios::binary | std::ios::app);
    if (!Out) throw Exception("Cannot open the traffic data file \"" + Path + "\"");
    Out.write(Bytes.data(), static_cast<std::streamsize>(Bytes.size()));
    Out.close();
    if (!Out) throw Exception("Cannot write the traffic data file \"" + Path + "\"");
}

}  // namespace kovalix
