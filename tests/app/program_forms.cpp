#include "tests/app/program_forms.h"

#include <cmath>
#include <memory>

#include "base/clock.h"
#include "core/db.h"
#include "core/lang.h"
#include "core/net/monitoring.h"
#include "core/net/ping.h"
#include "core/services/auto_reports.h"
#include "core/services/quota.h"
#include "core/services/uptime.h"
#include "core/settings.h"
#include "shell/about.h"
#include "shell/adapter_list.h"
#include "shell/form_prep.h"
#include "shell/graph.h"
#include "shell/pass_prompt.h"
#include "shell/process_properties.h"
#include "shell/timed_message.h"
#include "shell/welcome.h"
#include "tests/core/net/idle_device.h"
#include "tests/shell/program_globals.h"
#include "ui/application.h"
#include "ui/combo_box.h"
#include "ui/dialogs.h"
#include "ui/page_control.h"
#include "windows/auto_reports_edit.h"
#include "windows/downtime.h"
#include "windows/email_settings.h"
#include "windows/hidden_settings.h"
#include "windows/quota.h"
#include "windows/quota_modify.h"
#include "windows/reset_init.h"
#include "windows/settings.h"
#include "windows/uptime.h"
#include "windows/usage_report.h"

namespace kovalix {

namespace {

ui::TForm* Shown(ui::TForm* Form) {
    Form->Show();
    return Form;
}

// The connection monitor's pings in the windows' pictures: every one answered in 14 ms, or none.
class TFixedPing : public TPing {
public:
    explicit TFixedPing(bool Replies) : FReplies(Replies) {}
    bool Ping(const TIPAddr&, uint32_t, uint32_t& RoundTripMs, uint32_t& Ttl) override {
        RoundTripMs = 14;
        Ttl = 64;
        return FReplies;
    }
    bool ResolveMAC(const TIPAddr&, THWAddr&) override { return false; }

private:
    bool FReplies;
};

// The editor as the quota window fills it: per month, all traffic, GB, 100 and 40.
TfmQuotaModify* QuotaEditor(uint8_t Hours) {
    auto* Form = new TfmQuotaModify(nullptr);
    Form->SetQuotaKind(2);
    Form->SetQuotaHours(Hours);
    Form->SetQuotaTraffic(0);
    Form->SetQuotaUnit(1);
    Form->SetOnPeakAllowance(100);
    Form->SetOffPeakAllowance(40);
    return Form;
}

enum class TMonitorState { Off, Starting, Online, Offline };

// The connection monitor's window over a monitor in State: off; still in its first cycle (this copy is
// not the active one yet, so it never pings); answered; unanswered.
ui::TForm* ShowMonitor(TMonitorState State) {
    FreeUptime();
    TUptimeLinks Links;
    TIPAddr Target;
    TIPAddr::TryParse("192.0.2.1", Target);
    Links.Targets = {Target};
    Links.CreatePing = [State] { return std::make_unique<TFixedPing>(State == TMonitorState::Online); };
    Links.IsActiveInstance = [State] { return State != TMonitorState::Starting; };
    Uptime().SetLinks(Links);
    Uptime().SetActive(State != TMonitorState::Off);
    return ShowUptime();
}

// A quota of this month with 60 GiB used at on-peak hours and 10 GiB off-peak: flat, 100 GB (60 %), or
// separate, 40 GB (150 %: the bar over its allowance) and 100 GB.
ui::TForm* ShowQuotaOf(bool Separate) {
    TQuotaSettings Q;
    Q.QuotaKind = 2;
    Q.QuotaUnit = 1;
    Q.QuotaHours = Separate ? 1 : 0;
    Q.OnPeakAllowance = Separate ? 40 : 100;
    Q.OffPeakAllowance = 100;
    Quota().SetValues(Q);
    return ShowQuota();
}

// The settings dialog showing one of its tabs.
ui::TForm* SettingsOnTab(int Tab) {
    auto* Form = new TfmSettings(nullptr);
    Form->pcMain->SetActivePageIndex(Tab);
    return Shown(Form);
}

}  // namespace

std::vector<TProgramForm> ProgramForms() {
    return {
        {"Welcome",
         [] {
             // The language the user picked there, so that showing it keeps the current one.
             auto* Form = new TfmWelcome(nullptr, {.ApplicationsAvailable = true, .UserLanguageId = {}});
             Form->cmbLang->SetItemIndex(Form->cmbLang->IndexOf(Language().CurrentName()));
             return Shown(Form);
         }},
        {"About", [] { return static_cast<ui::TForm*>(TfmAbout::ShowSingle()); }},
        {"usage report", [] { return static_cast<ui::TForm*>(ShowUsageReport()); }},
        {"reset dialog", [] { return Shown(new TfmResetInit("alice", 1)); }},
        {"password prompt", [] { return Shown(new TfmPassPrompt(nullptr)); }},
        {"timed message", [] { return static_cast<ui::TForm*>(TfmTimedMessage::ShowTimed(60, "notice")); }},
        {"quota reminder",
         [] {
             return static_cast<ui::TForm*>(TfmTimedMessagePostpone::ShowTimed(60, "notice", {50, {}}));
         }},
        {"shutdown warning", [] { return static_cast<ui::TForm*>(TfmTimedMessageShutdown::ShowTimed(60, "notice")); }},
        {"process properties",
         [] {
             // The rows the usage report's Applications tab gives it.
             auto* Form = new TfmProcessProperties(nullptr);
             Form->AddProperty(Translate("Application"), "C:\\Program Files\\Browser\\browser.exe");
             Form->AddProperty(Translate("Description"), "Browser");
             return Shown(Form);
         }},
        {"quota window", [] { return ShowQuotaOf(false); }},
        {"quota window on/off-peak", [] { return ShowQuotaOf(true); }},
        {"quota editor", [] { return Shown(QuotaEditor(0)); }},
        {"quota editor on/off-peak", [] { return Shown(QuotaEditor(1)); }},
        {"connection monitor", [] { return ShowMonitor(TMonitorState::Off); }},
        {"connection monitor starting", [] { return ShowMonitor(TMonitorState::Starting); }},
        {"connection monitor online", [] { return ShowMonitor(TMonitorState::Online); }},
        {"connection monitor offline", [] { return ShowMonitor(TMonitorState::Offline); }},
        {"downtime view", [] { return Shown(new TfmDowntime(nullptr, std::floor(Now()) - 1)); }},
        {"graph window",
         [] {
             auto* Form = new TfmGraph("{eth}");
             Form->SetCaption("Ethernet");
             return Shown(Form);
         }},
        {"settings", [] { return SettingsOnTab(0); }},
        {"settings advanced", [] { return SettingsOnTab(1); }},
        {"settings graph", [] { return SettingsOnTab(2); }},
        {"settings colours", [] { return SettingsOnTab(3); }},
        {"settings notifications", [] { return SettingsOnTab(4); }},
        {"settings reports", [] { return SettingsOnTab(5); }},
        {"advanced settings", [] { return Shown(new TfmHiddenSettings(nullptr)); }},
        {"e-mail settings",
         [] {
             auto* Form = new TfmEmailSettings(nullptr);
             Form->LoadFrom("someone@example.com");
             return Shown(Form);
         }},
        {"report editor",
         [] {
             auto* Form = new TfmAutoReportsEdit(nullptr);
             TAutoReport Report;
             Report.Output = roFile;
             Report.Content = 1 | 4;
             Form->LoadFrom(Report);
             return Shown(Form);
         }},
    };
}

namespace {

// Three days of the connection log before today: rated 5 (yesterday: every hour, about 12 ms, two short
// outages), 4 (30 ms, 45 s down) and 1 (180 ms, 700 s down); and this month's usage for the quota.
void SeedMonitorAndQuota(TKovalixDB& DB) {
    const TDateTime Today = std::floor(Now());
    const auto Day = [Today](int Back) { return "'" + FormatDateTime("yyyy-mm-dd", Today - Back) + "'"; };
    for (int Hour = 0; Hour < 24; ++Hour)
        DB.Exec("INSERT INTO UPTIME (DAY, HOUR, BEST_PING, PING_TOTAL, PING_COUNT) VALUES (" + Day(1) + ", " +
                std::to_string(Hour) + ", 7, " + std::to_string(360 * (8 + (Hour * 5) % 11)) + ", 360)");
    DB.Exec("INSERT INTO UPTIME (DAY, HOUR, BEST_PING, PING_TOTAL, PING_COUNT) VALUES (" + Day(2) +
            ", 10, 21, 3600, 120), (" + Day(3) + ", 10, 95, 21600, 120)");
    DB.Exec("INSERT INTO DOWNTIME (DAY, STARTED, DURATION) VALUES (" + Day(1) + ", '03:12:40', 12), (" + Day(1) +
            ", '17:48:05', 10), (" + Day(2) + ", '09:30:00', 45), (" + Day(3) + ", '11:02:10', 700)");
    // 60 GiB on-peak (noon) and 10 GiB off-peak (3 o'clock) on the month's first day.
    const TDateParts Parts = DecodeDate(Today);
    const std::string First = "'" + FormatDateTime("yyyy-mm-dd", EncodeDate(Parts.Year, Parts.Month, 1)) + "'";
    DB.Exec("INSERT INTO USAGE (ADAPTER_ID, USER_ID, DAY, HOUR, DATA_IN, DATA_OUT) VALUES (1, 1, " + First +
            ", 12, 64424509440, 0), (1, 1, " + First + ", 3, 10737418240, 0)");
}

}  // namespace

TProgramFormsEnvironment::TProgramFormsEnvironment() {
    ui::Application().Initialize();
    test::BeginProgramGlobals(FDir.Path("Kovalix.db3"), [](const ui::TMessageDlgArgs&) { return ui::mrOk; });
    // The stored sources' pollers: nothing counts while the windows are looked at.
    TAdapterItem::SetDeviceFactory([](uint8_t) { return std::make_unique<test::TIdleDevice>(); });
    {
        TKovalixDB& DB = UsageDB();
        const auto Lock = DB.Guard();
        DB.Exec("INSERT INTO ADAPTER (ID, NAME, KIND, DESC, ACTIVE) VALUES (1, '{eth}', 0, 'Ethernet', 1), "
                "(2, '{wifi}', 0, 'Wi-Fi', 1)");
        DB.Exec("INSERT INTO USER (ID, NAME) VALUES (1, 'alice'), (2, 'bob')");
        SeedMonitorAndQuota(DB);
    }
    Settings().Load();
    Settings().TrackMode = 1;  // the Applications tab shows too
    AdapterList().LoadFromDB();
    Language().LoadBuiltIn();
    InstallFormPreparation();
}

TProgramFormsEnvironment::~TProgramFormsEnvironment() {
    // The monitor stores into the usage database: it stops before the database goes.
    FreeUptime();
    FreeQuota();
    test::EndProgramGlobals();
    TAdapterItem::SetDeviceFactory(nullptr);
}

}  // namespace kovalix
