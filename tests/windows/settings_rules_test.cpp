// The settings dialog's rules without a window: list values, month starts, notification bits, enabled
// states and the monitored sources.
#include "windows/settings_rules.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "core/net/adapters.h"
#include "shell/adapter_list.h"
#include "tests/core/net/idle_device.h"

namespace kovalix {
namespace {

// List positions differ from stored values, so each mapping is checked both ways. The "OfIndex"
// functions take the stored value as their second argument and return it when the index is out of
// range, as with -1 for no selection.
TEST(SettingsRulesTest, ListsMapToTheirSettingsBothWays) {
    // Volume[I] is the stored unit for list position I. For example, position 1 holds stored 5,
    // and VolumeUnitIndex(5) must give 1 back.
    const uint8_t Volume[] = {0, 5, 1, 2, 3, 4};
    for (int I = 0; I < 6; ++I) {
        // The fallback 99 never comes back here, because every position from 0 to 5 is valid.
        EXPECT_EQ(VolumeUnitOfIndex(I, 99), Volume[I]);
        EXPECT_EQ(VolumeUnitIndex(Volume[I]), I);
    }
    EXPECT_EQ(TrayClickIndex(10), 5) << "Applications is the sixth entry";
    // Stored tray values are not in list order: 10 sits at position 5, while 5 and 9 shift down to
    // 6 and 10. Stored 11 has no entry, so its index is -1.
    EXPECT_EQ(TrayClickIndex(5), 6);
    EXPECT_EQ(TrayClickIndex(9), 10);
    EXPECT_EQ(TrayClickOfIndex(5, 99), 10);
    EXPECT_EQ(TrayClickIndex(11), -1);
    // For notify hours, stored 2 is the first entry and stored 0 the second.
    EXPECT_EQ(NotifyHoursIndex(2), 0);
    EXPECT_EQ(NotifyHoursIndex(0), 1);
    EXPECT_EQ(NotifyHoursOfIndex(2, 99), 1);
    // No selection keeps the stored value.
    EXPECT_EQ(VolumeUnitOfIndex(-1, 3), 3);
    // Position 11 is past the end of the tray list, so the stored 7 is kept.
    EXPECT_EQ(TrayClickOfIndex(11, 7), 7);
    EXPECT_EQ(NotifyHoursOfIndex(-1, 0), 0);
}

// The cases cover the teens because 11, 12 and 13 take "th" although they end in 1, 2 and 3,
// unlike 21st, 22nd and 23rd.
TEST(SettingsRulesTest, MonthStartsCarryOrdinalSuffixesInEnglishOnly) {
    const std::vector<std::string> English = MonthStartItems(true);
    // The list has one item per day, 1 to 31.
    ASSERT_EQ(English.size(), 31u);
    const std::pair<int, const char*> Cases[] = {{1, "1st"},   {2, "2nd"},   {3, "3rd"},   {4, "4th"},
                                                 {11, "11th"}, {12, "12th"}, {13, "13th"}, {21, "21st"},
                                                 {22, "22nd"}, {23, "23rd"}, {30, "30th"}, {31, "31st"}};
    // Days count from 1 and items from 0, hence Day - 1.
    for (const auto& [Day, Text] : Cases) EXPECT_EQ(English[Day - 1], Text);
    // Without suffixes, item 20 is the plain number of day 21.
    EXPECT_EQ(MonthStartItems(false)[20], "21");
}

TEST(SettingsRulesTest, NotifyActionBitsAreMessageOneAndGraphEight) {
    // Message and Graph each get a single flag on top of the default, whose bits give 0 as the
    // loop below shows. All sets every field in order, giving 1+2+4+8+16 = 31.
    TNotifyActionChecks Message, Graph, All{true, true, true, true, true};
    Message.Message = true;
    Graph.Graph = true;
    EXPECT_EQ(NotifyActionBits(Message), 1);
    EXPECT_EQ(NotifyActionBits(Graph), 8);
    EXPECT_EQ(NotifyActionBits(All), 31);
    // Every 5-bit value goes to checks and back unchanged, so no two actions share a bit and none
    // is dropped.
    for (uint8_t Bits = 0; Bits < 32; ++Bits) EXPECT_EQ(NotifyActionBits(NotifyActionChecksOf(Bits)), Bits);
    EXPECT_TRUE(NotifyActionChecksOf(2).Run);
    EXPECT_TRUE(NotifyActionChecksOf(4).Shutdown);
    EXPECT_TRUE(NotifyActionChecksOf(16).Email);
    // The argument chooses the list: 1 gives the bit units, with "kbit" first, and 0 gives the
    // byte units, with "GB" at position 2.
    EXPECT_EQ(std::string(RateUnitNames(1)[0]), "kbit");
    EXPECT_EQ(std::string(RateUnitNames(0)[2]), "GB");
}

// Designated initializers leave unnamed fields false, so each Out lists only the states its case
// turns on. Any extra true state fails the comparison.
TEST(SettingsRulesTest, EnabledStatesFollowTheirSwitches) {
    struct TCase {
        const char* What;
        TSettingsStateInputs In;
        TSettingsEnabledStates Out;
    } Cases[] = {
        {"all off", {}, {}},
        {"fixed scale", {.FixedScale = true}, {.MaxRate = true, .FixedRateUnit = true}},
        {"notifications off: their checks do nothing",
         {.RunChecked = true, .ShutdownChecked = true, .EmailChecked = true},
         {}},
        {"notifications on", {.NotificationsOn = true}, {.NotifyGroups = true, .RunCheck = true}},
        {"run checked",
         {.NotificationsOn = true, .RunChecked = true},
         {.NotifyGroups = true, .RunCheck = true, .RunFile = true}},
        {"run checked but elevated",
         {.NotificationsOn = true, .RunChecked = true, .Elevated = true},
         {.NotifyGroups = true}},
        {"e-mail and shutdown",
         {.NotificationsOn = true, .ShutdownChecked = true, .EmailChecked = true},
         {.NotifyGroups = true, .RunCheck = true, .EmailButton = true, .ShutdownList = true}},
        {"platform switches",
         {.ProcessAvailable = true, .DarkModeSupported = true, .TransparencySupported = true},
         {.ModeProcess = true, .DarkMode = true, .Transparent = true}},
    };
    // The What text names the failing case. Note the rules these cases pin down: with
    // notifications off their checks enable nothing, and an elevated process disables both the Run
    // check and its file field.
    for (const TCase& C : Cases) EXPECT_EQ(SettingsEnabledStates(C.In), C.Out) << C.What;
}

TEST(SettingsRulesTest, TheSourceListAppliesByNameSoARemovedSourceIsNeverTouched) {
    // Each item gets an idle device from the factory, so no real adapter is opened. The factory is
    // reset to null at the end of the test.
    TAdapterItem::SetDeviceFactory([](uint8_t) { return std::make_unique<test::TIdleDevice>(); });
    TAdapterListEx List;
    for (const auto& [Name, Kind, Active] : {std::tuple{"{LAN}", akLocal, true},
                                             {"{WLAN}", akLocal, false},
                                             {"{VPN}", akLocal, true},
                                             {ProcessAdapterName, akProcess, false}}) {
        auto Item = std::make_unique<TAdapterItemEx>();
        Item->Name = Name;
        Item->Description = Name;
        Item->Kind = Kind;
        Item->SetActive(Active);
        List.Add(std::move(Item));
    }
    // Only active sources of adapter kind are listed, in list order. WLAN is off and the
    // applications source is excluded, which leaves LAN and VPN.
    const std::vector<TSourceEntry> Listed = MonitoredSources(List);
    ASSERT_EQ(Listed.size(), 2u);
    EXPECT_EQ(Listed[0].Name, "{LAN}");
    EXPECT_EQ(Listed[1].Name, "{VPN}");
    // The adapters dialog removes {VPN} and is cancelled; the list still names it when OK applies.
    List.Delete(2);
    // In mode 0 the sources are matched by name: LAN is named and comes on, and WLAN is not named
    // and stays off. The listed VPN matches nothing and is skipped, rather than landing on
    // whatever now sits at its old position.
    ApplyMonitoredSources(List, Listed, 0);
    ASSERT_EQ(List.Count(), 3u);
    EXPECT_TRUE(List[0]->Active());
    EXPECT_FALSE(List[1]->Active());
    EXPECT_FALSE(List[2]->Active()) << "the applications source is off in adapter mode";
    // Application mode: only the applications source, whatever the list names.
    ApplyMonitoredSources(List, Listed, 1);
    EXPECT_FALSE(List[0]->Active());
    EXPECT_TRUE(List[2]->Active());
    // The items are freed before the device factory is cleared, the reverse of setup.
    List.Clear();
    TAdapterItem::SetDeviceFactory(nullptr);
}

}  // namespace
}  // namespace kovalix
