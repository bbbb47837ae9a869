#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

// The settings dialog without a window: how its lists map to the settings' values, the month-start
// items, the notification actions' bits, the controls' enabled states, and the sources the monitored
// list switches on. The dialog (windows/settings.h) puts them on screen.
namespace kovalix {

class TAdapterListEx;

// A list index and the value it stands for; a value no item stands for gives -1 (nothing selected), an
// index outside the list leaves the value as it was (Kept).
int VolumeUnitIndex(uint8_t VolumeUnit);  // items: Automatic, TB, GB, MB, KB, Byte
uint8_t VolumeUnitOfIndex(int Index, uint8_t Kept);
int TrayClickIndex(uint8_t TrayClick);  // "Applications" (10) is the sixth item
uint8_t TrayClickOfIndex(int Index, uint8_t Kept);
int NotifyHoursIndex(uint8_t NotifyHours);  // items: All traffic (2), Peak (0), Off-peak (1)
uint8_t NotifyHoursOfIndex(int Index, uint8_t Kept);
inline constexpr int TrayClickItemCount = 11;

// "1st" ... "31st" in English, the bare numbers in any other language.
std::vector<std::string> MonthStartItems(bool English);

// NotifyActions bits by check box: message 1, run 2, shutdown 4, graph 8, e-mail 16.
struct TNotifyActionChecks {
    bool Message = false, Run = false, Shutdown = false, Graph = false, Email = false;
    bool operator==(const TNotifyActionChecks&) const = default;
};
uint8_t NotifyActionBits(const TNotifyActionChecks& Checks);
TNotifyActionChecks NotifyActionChecksOf(uint8_t Bits);

// The rate list's three units for a transfer rate unit (0 bytes, 1 bits), as English keys; the list
// shows each translated, then "/" and the translated "s", after "Automatic".
std::array<const char*, 3> RateUnitNames(uint8_t DisplayUnit);

// What decides which controls are enabled, and what they are.
struct TSettingsStateInputs {
    bool FixedScale = false;
    bool NotificationsOn = false;
    bool RunChecked = false, ShutdownChecked = false, EmailChecked = false;
    bool ProcessAvailable = false;  // the per-application collector exists here
    bool Elevated = false;          // the program runs with administrator rights
    bool DarkModeSupported = false;
    bool TransparencySupported = false;  // Windows 10 or later
};
struct TSettingsEnabledStates {
    bool MaxRate = false, FixedRateUnit = false;
    bool NotifyGroups = false;  // both groups and every control inside them
    bool RunCheck = false, RunFile = false;
    bool EmailButton = false, ShutdownList = false;
    bool ModeProcess = false, DarkMode = false, Transparent = false;
    bool operator==(const TSettingsEnabledStates&) const = default;
};
TSettingsEnabledStates SettingsEnabledStates(const TSettingsStateInputs& In);

// The names the monitored-sources list shows: every active source but the applications one, in list
// order. The list holds names, never the sources themselves, so a source the adapters dialog removed
// meanwhile is simply not found when the list is applied.
struct TSourceEntry {
    std::string Name;         // the source's key in the adapter list
    std::string DisplayName;  // what the list shows
};
std::vector<TSourceEntry> MonitoredSources(const TAdapterListEx& List);
// Switches the sources on or off as the dialog's OK says: in adapter mode (0) every source the list
// does not name goes off first, then every named one on; in application mode (1) exactly the
// applications source is on.
void ApplyMonitoredSources(TAdapterListEx& List, const std::vector<TSourceEntry>& Listed, uint8_t TrackMode);

}  // namespace kovalix
