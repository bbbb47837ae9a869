/*
 * Converts between the settings dialog's controls and stored setting values without any window.
 * Fixed tables map a list index to a value and back. Action check boxes are packed into a bit set.
 * The enabled state of each control is derived from plain flags. The monitored-sources list is
 * filled from the adapter list and later written back to it by name.
 */
#include "windows/settings_rules.h"

#include <algorithm>

#include "core/net/adapters.h"
#include "shell/adapter_list.h"

namespace kovalix {

namespace {

// Item i stands for value VolumeUnits[i], so index 1 gives 5 and value 1 gives index 2.
constexpr uint8_t VolumeUnits[] = {0, 5, 1, 2, 3, 4};
// Value 10 sits at index 5, so values 5 to 9 move to indices 6 to 10.
constexpr uint8_t TrayClicks[TrayClickItemCount] = {0, 1, 2, 3, 4, 10, 5, 6, 7, 8, 9};
constexpr uint8_t NotifyHoursValues[] = {2, 0, 1};

// Returns the first position holding Value, or -1 when none does. For example, TrayClicks with
// value 10 gives 5.
template <size_t N>
int IndexOf(const uint8_t (&Values)[N], uint8_t Value) {
    const auto It = std::find(std::begin(Values), std::end(Values), Value);
    return It == std::end(Values) ? -1 : static_cast<int>(It - std::begin(Values));
}

// A negative index (-1 when nothing is selected) or one at or past N returns Kept unchanged.
template <size_t N>
uint8_t ValueOf(const uint8_t (&Values)[N], int Index, uint8_t Kept) {
    return Index >= 0 && Index < static_cast<int>(N) ? Values[Index] : Kept;
}

}  // namespace

int VolumeUnitIndex(uint8_t VolumeUnit) { return IndexOf(VolumeUnits, VolumeUnit); }
uint8_t VolumeUnitOfIndex(int Index, uint8_t Kept) { return ValueOf(VolumeUnits, Index, Kept); }
int TrayClickIndex(uint8_t TrayClick) { return IndexOf(TrayClicks, TrayClick); }
uint8_t TrayClickOfIndex(int Index, uint8_t Kept) { return ValueOf(TrayClicks, Index, Kept); }
int NotifyHoursIndex(uint8_t NotifyHours) { return IndexOf(NotifyHoursValues, NotifyHours); }
uint8_t NotifyHoursOfIndex(int Index, uint8_t Kept) { return ValueOf(NotifyHoursValues, Index, Kept); }

std::vector<std::string> MonthStartItems(bool English) {
    std::vector<std::string> Items;
    for (int Day = 1; Day <= 31; ++Day) {
        std::string Item = std::to_string(Day);
        if (English) {
            // The last digit picks the suffix: 22 gives "nd" and 31 gives "st", while 11 to 13
            // fall to "th".
            const int Last = Day % 10;
            // 11, 12 and 13 are "th" like every other teen.
            const bool Teen = Day >= 11 && Day <= 13;
            Item += Teen ? "th" : Last == 1 ? "st" : Last == 2 ? "nd" : Last == 3 ? "rd" : "th";
        }
        Items.push_back(Item);
    }
    return Items;
}

uint8_t NotifyActionBits(const TNotifyActionChecks& C) {
    // Message and Shutdown checked give 1 | 4 = 5.
    return static_cast<uint8_t>((C.Email ? 16 : 0) | (C.Graph ? 8 : 0) | (C.Message ? 1 : 0) | (C.Run ? 2 : 0) |
                                (C.Shutdown ? 4 : 0));
}

TNotifyActionChecks NotifyActionChecksOf(uint8_t Bits) {
    // Bits above 16 are ignored, so 5 gives Message and Shutdown only.
    return {(Bits & 1) != 0, (Bits & 2) != 0, (Bits & 4) != 0, (Bits & 8) != 0, (Bits & 16) != 0};
}

std::array<const char*, 3> RateUnitNames(uint8_t DisplayUnit) {
    // Any DisplayUnit other than 1 gives the byte units.
    if (DisplayUnit == 1) return {"kbit", "Mbit", "Gbit"};
    return {"KB", "MB", "GB"};
}

TSettingsEnabledStates SettingsEnabledStates(const TSettingsStateInputs& In) {
    TSettingsEnabledStates S;
    S.MaxRate = S.FixedRateUnit = In.FixedScale;
    const bool N = In.NotificationsOn;
    S.NotifyGroups = N;
    // An elevated program would start the file elevated: running a program is not offered then.
    S.RunCheck = N && !In.Elevated;
    // The file box also needs the run check box ticked.
    S.RunFile = N && In.RunChecked && !In.Elevated;
    S.EmailButton = N && In.EmailChecked;
    S.ShutdownList = N && In.ShutdownChecked;
    S.ModeProcess = In.ProcessAvailable;
    S.DarkMode = In.DarkModeSupported;
    S.Transparent = In.TransparencySupported;
    return S;
}

std::vector<TSourceEntry> MonitoredSources(const TAdapterListEx& List) {
    std::vector<TSourceEntry> Result;
    for (const TAdapterItemEx* Item : List)
        if (Item->Active() && Item->Kind != akProcess) Result.push_back({Item->Name, Item->GetDisplayName()});
    return Result;
}

void ApplyMonitoredSources(TAdapterListEx& List, const std::vector<TSourceEntry>& Listed, uint8_t TrackMode) {
    const auto IsListed = [&](const TAdapterItemEx* Item) {
        return std::any_of(Listed.begin(), Listed.end(), [&](const TSourceEntry& E) { return E.Name == Item->Name; });
    };
    // Application mode ignores Listed entirely.
    if (TrackMode == 1) {
        for (TAdapterItemEx* Item : List) Item->SetActive(Item->Kind == akProcess);
        return;
    }
    // Every unlisted source is switched off in a first pass, before any listed one is switched on.
    // Names in Listed that match no item are skipped.
    for (TAdapterItemEx* Item : List)
        if (!IsListed(Item)) Item->SetActive(false);
    for (TAdapterItemEx* Item : List)
        if (IsListed(Item)) Item->SetActive(true);
}

}  // namespace kovalix
