// Every setting the store writes is reachable: each CONFIG key is named with the control of the settings
// dialog (or a dialog it opens) that edits it, with the one window or menu that owns it elsewhere, or
// with the reason nothing sets it. A key added to the store fails here until it is named.
#include <gtest/gtest.h>

#include <map>
#include <set>
#include <string>

#include "core/db.h"
#include "core/settings.h"

namespace kovalix {
namespace {

// The key-to-owner table is built once, on the first call, as a function-local static. Only its
// keys take part in the checks. The owner texts appear only in failure messages, so they can be
// reworded freely. Each key must match a CONFIG PARAM_NAME exactly, letter case included.
const std::map<std::string, std::string>& Owners() {
    // Entries are grouped by what writes them: the settings dialog, the dialogs it opens, other
    // windows and menus, and keys nothing edits. A key listed twice in this initializer list would
    // be kept once by std::map, with its first owner, so a duplicate goes unnoticed.
    static const std::map<std::string, std::string> Table = {
        // The settings dialog.
        {"DarkMode", "settings: cbDarkMode"},
        {"EnableUpdateAutoCheck", "settings: cbAutoCheck"},
        {"VolumeUnit", "settings: cmbVolumeUnit"},
        {"DisplayFormat", "settings: cmbDisplayFormat"},
        {"TrayClick", "settings: cmbTrayClick"},
        {"TrayHover", "settings: cmbTrayHover"},
        {"GraphHotkey", "settings: GraphHotKeyEdit"},
        {"UsageHotkey", "settings: UsageHotKeyEdit"},
        {"TrackMode", "settings: rbModeAdapter / rbModeProcess"},
        {"NetSelection", "settings: btManageNetworks (the network selection dialog)"},
        {"OnPeakColor", "settings: HourGrid legend"},
        {"OffPeakColor", "settings: HourGrid legend"},
        {"IgnoreColor", "settings: HourGrid legend"},
        {"WeekStartsOn", "settings: cmbWeekStarts"},
        {"MonthStartsOn", "settings: cmbMonthStarts"},
        {"EnablePeerSync", "settings: cbEnablePeerSync"},
        {"AlwaysOnTop", "settings: cbAlwaysOnTop"},
        {"GraphTitleBar", "settings: cbGraphTitleBar"},
        {"EnableOpacity", "settings: cbEnableOpacity"},
        {"GraphOpacity", "settings: seGraphOpacity"},
        {"DisplayAnibars", "settings: cbDisplayAnibars"},
        {"DisplayOrder", "settings: rgDisplayOrder"},
        {"DisplayUnit", "settings: rgDisplayUnit"},
        {"LineType", "settings: rgGraphType"},
        {"GraphIconKind", "settings: cmbGraphIconKind"},
        {"LeftToRight", "settings: cbLeftToRight"},
        {"LogScale", "settings: cbLogScale"},
        {"MinuteTicks", "settings: cbMinuteTicks"},
        {"FixedScale", "settings: cbFixedScale"},
        {"FixedScaleValue", "settings: leMaxRate"},
        {"FixedScaleUnit", "settings: cmbFixedRateUnit"},
        {"FontName", "settings: cmbFontName"},
        {"FontSize", "settings: seFontSize"},
        {"ColorScheme", "settings: cmbColorScheme"},
        {"BackColor", "settings: cbColorBack"},
        {"RecvColor", "settings: cbColorRecv"},
        {"SendColor", "settings: cbColorSend"},
        {"TextColor", "settings: cbColorText"},
        {"EnableGradient", "settings: cbEnableGradient"},
        {"GradientColor", "settings: cbColorGrad"},
        {"EnableBackImage", "settings: cbEnableBackImage"},
        {"BackImageFileName", "settings: feBackImage"},
        {"Transparent", "settings: cbTransparent"},
        {"GraphLineStep", "settings: tbLineSize"},
        {"NotificationEnabled", "settings: cbEnableNotifications"},
        {"NotifyCondition", "settings: cmbNotifyCondition"},
        {"NotifyComparison", "settings: cmbNotifyComparison"},
        {"NotifySizeValue", "settings: seNotifyValue"},
        {"NotifySizeUnit", "settings: cmbNotifyUnit"},
        {"NotifyTimeValue", "settings: seNotifyTimeValue"},
        {"NotifyTimeUnit", "settings: cmbNotifyTimeUnit"},
        {"NotifyHours", "settings: cmbNotifyTraffic"},
        {"NotifyActions",
         "settings: cbNotifyMessage, cbNotifyExecFile, cbNotifyShutdown, cbNotifyGraph, cbNotifyEmail"},
        {"NotifyExecFile", "settings: feNotifyExecFile"},
        {"NotifyShutdown", "settings: cmbNotifyShutdown"},
        {"UserPass", "settings: btPassword (the password prompt)"},
        // The e-mail settings dialog.
        {"SmtpAddr", "e-mail settings: leSmtpAddr (from btNotifyEmail)"},
        {"SmtpHost", "e-mail settings: leSmtpHost"},
        {"SmtpUser", "e-mail settings: leSmtpUser"},
        {"SmtpPass", "e-mail settings: leSmtpPass"},
        {"SmtpConn", "e-mail settings: cmbSmtpConn"},
        {"SmtpAuto", "e-mail settings: cbSmtpAuto"},
        // The advanced settings dialog.
        {"SmoothGraph", "advanced settings: Smooth graph"},
        {"MeanSamples", "advanced settings: Mean samples"},
        {"NumberOfDecimals", "advanced settings: Number of decimals"},
        {"ThousandSeparator", "advanced settings: Thousand separator"},
        {"GraphDataFile", "advanced settings: Graph data file"},
        {"GraphDataPeriod", "advanced settings: Graph data period"},
        {"CustomRanges", "advanced settings: Custom LAN ranges"},
        {"OriginAxis", "advanced settings: Y-axis at graph origin"},
        // Owned elsewhere.
        {"CurrLang", "tray menu: Language"},
        {"ClickThrough", "tray menu: Click-Through Mode"},
        {"TaskBar", "tray menu: Display Speed in Taskbar"},
        {"TaskMonitor", "taskbar meter: Display menu"},
        {"TaskAnchor", "tray menu: the meter's anchor"},
        {"TaskWidth", "taskbar meter: its drag"},
        {"TaskHeight", "taskbar meter: its drag"},
        {"GraphToolbar", "graph window: Toolbar"},
        {"ShowUsageChart", "usage report"},
        {"GeneralLeftPane", "usage report"},
        {"GeneralRightPane", "usage report"},
        {"CustomDateFrom", "usage report"},
        {"CustomDateTo", "usage report"},
        {"SlidingWindowHours", "quota window"},
        {"QuotaKind", "quota window"},
        {"QuotaHours", "quota window"},
        {"QuotaTraffic", "quota window"},
        {"QuotaUnit", "quota window"},
        {"QuotaOnPeakAllowance", "quota window"},
        {"QuotaOffPeakAllowance", "quota window"},
        {"QuotaNotifyEnabled", "quota window"},
        {"QuotaNotifyThreshold", "quota window"},
        {"QuotaReminderType", "quota reminder"},
        {"QuotaNextNotify", "quota reminder"},
        {"EnableUptime", "uptime window"},
        {"EnableAutoSpeedTest", "speed-test schedule"},
        {"AutoSpeedTestMinutes", "speed-test schedule"},
        {"UpdateLastAutoCheck", "update check"},
        // Nothing sets these.
        {"MenuBar", "none: the menu bar exists on another platform"},
        {"UseDock", "none: read by nothing"},
        {"GraphIconShow", "none: read by nothing"},
        {"VolumeMult", "none: no editor in the advanced settings"},
        {"MailServiceUrl", "none: an outside service's address"},
        {"MailServiceFrom", "none: an outside service's address"},
        {"ManualUrl", "none: an outside service's address"},
        {"UptimeTargets", "none: the hosts the monitor pings, outside addresses"},
        {"UpdateVersionUrl", "none: an outside service's address"},
        {"UpdateDownloadUrl", "none: an outside service's address"},
        {"SpeedTestUrl", "none: an outside service's address"},
        {"SpeedTestPingAddress", "none: the host the speed test pings, an outside address"},
        {"GeoDatabaseUrl", "none: an outside service's address"},
    };
    // A reference to the static is returned, so the loops in the test never copy the map.
    return Table;
}

// The check runs both ways. A key that Save writes but the table lacks fails, and a table entry
// that Save does not write fails. Renaming or dropping a key in the store therefore shows up here
// as well as adding one.
TEST(SettingsReachTest, EveryKeyTheStoreWritesIsNamedWithWhatSetsIt) {
    // An in-memory database starts with an empty CONFIG table, so every row the query finds
    // afterwards was written by Save.
    auto DB = TKovalixDB::OpenOrThrow(":memory:");
    TSettings S;
    // Load then Save on the fresh store writes whatever set of keys Save produces for a new
    // database. The test reads those rows back instead of relying on a list of its own.
    S.Load(*DB);
    S.Save(*DB);
    std::set<std::string> Written;
    {
        // The guard is held from Prepare through Finalize, so the whole statement runs under the
        // database's lock.
        const auto Lock = DB->Guard();
        DB->Prepare("SELECT PARAM_NAME FROM CONFIG");
        while (DB->Step()) Written.insert(DB->GetText(0));
        DB->Finalize();
    }
    // The floor keeps the loops below from passing vacuously if Save wrote nothing or the query
    // returned no rows.
    ASSERT_GT(Written.size(), 50u);
    // On a map, count returns 0 or 1. The message names the key that has no owner.
    for (const std::string& Key : Written) EXPECT_TRUE(Owners().count(Key)) << Key << " is set by nothing named here";
    // Structured bindings walk the map in key order. The owner text shows where an entry that is
    // not a key was expected to come from.
    for (const auto& [Key, Owner] : Owners()) EXPECT_TRUE(Written.count(Key)) << Key << " (" << Owner << ") is no key";
}

}  // namespace
}  // namespace kovalix
