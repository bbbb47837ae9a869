#include "tests/app/program_forms.h"

#include <any>
#include <cmath>
#include <memory>

#include "base/clock.h"
#include "core/db.h"
#include "core/formatter.h"
#include "core/lang.h"
#include "core/net/monitoring.h"
#include "core/net/net_selection.h"
#include "core/net/ping.h"
#include "core/net/process_track.h"
#include "core/net/process_usage_source.h"
#include "core/services/auto_reports.h"
#include "core/services/online_update.h"
#include "core/services/quota.h"
#include "core/services/speed_test_auto.h"
#include "core/services/uptime.h"
#include "core/settings.h"
#include "shell/about.h"
#include "shell/adapter_list.h"
#include "shell/form_prep.h"
#include "shell/graph.h"
#include "shell/pass_prompt.h"
#include "shell/process_properties.h"
#include "shell/processes.h"
#include "shell/timed_message.h"
#include "shell/tray_popup.h"
#include "shell/welcome.h"
#include "test_util.h"
#include "tests/core/net/fake_net_config.h"
#include "tests/core/net/idle_device.h"
#include "tests/core/net/process_track_seed.h"
#include "tests/shell/program_globals.h"
#include "tests/windows/netstat_fixture.h"
#include "ui/application.h"
#include "ui/button.h"
#include "ui/combo_box.h"
#include "ui/dialogs.h"
#include "ui/edit.h"
#include "ui/page_control.h"
#include "ui/radio_group.h"
#include "ui_win/ui_test_util.h"
#include "windows/adapters.h"
#include "windows/auto_reports_edit.h"
#include "windows/downtime.h"
#include "windows/email_settings.h"
#include "windows/hidden_settings.h"
#include "windows/net_selection.h"
#include "windows/netstat.h"
#include "windows/question_dialog.h"
#include "windows/quota.h"
#include "windows/quota_modify.h"
#include "windows/reset_init.h"
#include "windows/router_select.h"
#include "windows/sched_speed_test.h"
#include "windows/settings.h"
#include "windows/snmp_settings.h"
#include "windows/speed_test.h"
#include "windows/update_found.h"
#include "windows/uptime.h"
#include "windows/usage_report.h"

namespace kovalix {

namespace {

ui::TForm* Shown(ui::TForm* Form) {
    Form->Show();
    return Form;
}

// The connections window over rows of this program, in per-application mode with the first two rows
// sending and receiving; with the generated database beside the program (flags), or in an empty
// folder (the download link).
ui::TForm* ShowConnections(bool WithDatabase) {
    static test::TTempDir Empty;
    test::UseNetStatFixture(nullptr, WithDatabase ? std::string() : Empty.Path(""));
    Settings().TrackMode = 1;
    ProcessTrack().Clear();
    uint64_t Id = 0;
    for (const TNetStatItem& Row : test::NetStatFixtureRows()) {
        const TProcessTableLock Guard(ProcessTrack());
        TConnectionItem* Connection = ProcessTrack().OpenConnection(
            Row.PID, ++Id, {Row.LocalAddr, Row.RemoteAddr, Row.LocalPort, Row.RemotePort, cpTcp},
            [&Row](uint32_t, std::string& Path, std::string& Description) {
                Path = Row.ModulePath;
                Description = Row.ModuleName;
                return true;
            },
            [] { return std::unique_ptr<TFlowHolder>(); });
        if (Id > 2) continue;
        for (int Second = 0; Second < 5; ++Second) {
            Connection->AddTraffic(Id == 1 ? 1500000 : 20000, Id == 1 ? 90000 : 700);
            uint64_t In = 0, Out = 0;
            Connection->TickRates(In, Out);
        }
    }
    return ShowNetStat();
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

// The speed-test window over a log of five tests, the newest made just now (bold), with a service that
// described the client (its description filled in here: nothing is asked on the network); idle, or in
// a test's Phase: pinging, or uploading 12 seconds in at about 15.6 Mbit/s.
ui::TForm* ShowSpeedTestWindow(uint8_t Phase) {
    FreeAutoSpeedTest();
    TSpeedTestLinks Links;
    Links.BaseUrl = "http://127.0.0.1:9";  // refused at once: the worker ends and leaves the fields alone
    SetAutoSpeedTestLinks(Links, {});
    TAutoSpeedTest& Service = AutoSpeedTest();
    ui::PumpUntil([&] { return Service.DescriptionFailed; }, 10000);
    Service.DescriptionFailed = false;
    Service.LastError.clear();
    Service.Colo = "FRA";
    Service.City = "Frankfurt am Main";
    Service.CountryCode = "DE";
    Service.ClientIp = "198.51.100.7";
    Service.IspName = "Example Carrier";
    Service.MetaReady = true;
    if (Phase != spIdle) {
        Service.Busy = true;
        Service.Phase = Phase;
        Service.CurrentRate = 1950000;
        Service.PhaseStartTick = TickCountMs() - 12000;
    }
    {
        TKovalixDB& DB = UsageDB();
        DB.ClearSpeedTests();
        const TDateTime Today = std::floor(Now());
        const TSpeedTestItem Rows[] = {
            {Today - 3 + 0.40, 18, 11800000, 2400000, 12400000, 2600000, "198.51.100.7", "Frankfurt am Main", ""},
            {Today - 2 + 0.55, 42, 6100000, 1700000, 7400000, 2100000, "198.51.100.7", "Frankfurt am Main", ""},
            {Today - 1 + 0.35, 95, 2400000, 500000, 3900000, 900000, "198.51.100.7", "Amsterdam", ""},
            {Today + 0.30, 24, 9800000, 1900000, 10900000, 2200000, "198.51.100.7", "Frankfurt am Main", ""},
            {Now() + 2.0 / 86400, 21, 4700000, 1850000, 4950000, 1990000, "198.51.100.7", "Frankfurt am Main", ""},
        };
        for (const TSpeedTestItem& Row : Rows) DB.StoreSpeedTest(Row);
    }
    return ShowSpeedTest();
}

// The speed-test window over an empty log with a service that cannot be reached: the panel says why.
ui::TForm* ShowSpeedTestWithoutService() {
    FreeAutoSpeedTest();
    TSpeedTestLinks Links;
    Links.BaseUrl = "http://127.0.0.1:9";  // refused at once
    SetAutoSpeedTestLinks(Links, {});
    ui::PumpUntil([] { return AutoSpeedTest().DescriptionFailed; }, 10000);
    UsageDB().ClearSpeedTests();
    return ShowSpeedTest();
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

// The router dialog over a router answering with two interfaces and one gateway found: nothing is asked
// on the network.
ui::TForm* ShowRouterSelect(bool UPnP) {
    static TUPnPDiscovery::TUPnPServiceRoot Gateways;
    if (Gateways.Lists.empty()) {
        auto List = std::make_unique<TUPnPServiceList>("http://192.168.1.1:5000/rootDesc.xml");
        List->Items["uuid:gateway"].FriendlyName = "Home gateway";
        List->Items["uuid:gateway"].ServiceId = "urn:upnp-org:serviceId:WANCommonIFC1";
        Gateways.Lists["usn:gateway"] = std::move(List);
    }
    TfmRouterSelect::SetLinks({[](TCommInfo&, std::vector<std::string>& Names) {
                                   Names = {"eth0", "ppp0"};
                                   return true;
                               },
                               []() -> TUPnPDiscovery::TUPnPServiceRoot& { return Gateways; }, 0});
    auto* Form = new TfmRouterSelect(nullptr);
    Form->leSNMPTarget->SetText("192.168.1.1");
    Form->LoadSNMPInterfaces();
    ui::PumpUntil([Form] { return !Form->Searching(); }, 10000);
    if (UPnP) Form->rbUPnP->SetChecked(true);
    return Shown(Form);
}

ui::TForm* ShowSnmpSettings(int32_t Version) {
    auto* Form = new TfmSnmpSettings(nullptr);
    TCommInfo Comm;
    Comm.Host = "192.168.1.1";
    Comm.Version = Version;
    Comm.UserName = "admin";
    Comm.AuthPassword = "password";
    Comm.SecurityLevel = 1;
    Form->LoadFromComm(Comm);
    return Shown(Form);
}

// A tray click popup of Kind over fixed figures: 1.5 MB/s down and 200 KB/s up, 3.2 GB and 450 MB, an
// hour and a quarter of session, two applications.
ui::TForm* ShowTrayPopup(int Kind) {
    static const char* const Titles[] = {"Current transfer rate", "Session traffic", nullptr, nullptr, nullptr,
                                         "Applications"};
    static constexpr int PeriodRanges[] = {0, 2, 3};
    std::string Title;
    if (Titles[Kind]) {
        Title = Translate(Titles[Kind]);
    } else {
        TDateTime First = 0, Last = 0;
        Settings().GetPeriodRange(PeriodRanges[Kind - 2], Title, First, Last);
    }
    auto* Popup = new TfmTrayClickPopup();
    Popup->Info->Title = Title;
    Popup->Info->SetLineCount(PopupLineCount(Kind));
    Popup->Info->OnPrepare = []() -> std::any {
        TPopupFigures Figures;
        Figures.DownRate = 1536 * 1024;
        Figures.UpRate = 200 * 1024;
        Figures.Totals.Add(3435973837u, 471859200u);
        Figures.SessionSeconds = 4500;
        Figures.Applications = {{"browser.exe", 1200 * 1024, 150 * 1024}, {"mail.exe", 12 * 1024, 3 * 1024}};
        return Figures;
    };
    Popup->Info->OnGetLine = [Kind](const std::any& Context, int Index, TPopupLine& Line) {
        FillPopupLine(Kind, Index, std::any_cast<const TPopupFigures&>(Context), Settings(), Formatter(), Line);
    };
    Popup->Popup();
    return Popup;
}

// A graph window with its animated bars over a minute of traffic (a wave of up to 2 MB/s down and
// 300 KB/s up), the panel's background plain or a blue gradient; the settings are put back once it
// exists.
ui::TForm* ShowGraphWithBars(bool Gradient) {
    TSettings& S = Settings();
    const bool WasBars = S.DisplayAnibars, WasGradient = S.EnableGradient;
    const TColor WasGradientColor = S.GradientColor;
    S.DisplayAnibars = true;
    S.EnableGradient = Gradient;
    if (Gradient) S.GradientColor = ui::MakeColor(32, 64, 160);  // unlike the background, so it shows
    auto* Form = new TfmGraph("{eth}");
    S.DisplayAnibars = WasBars;
    S.EnableGradient = WasGradient;
    S.GradientColor = WasGradientColor;
    Form->SetCaption("Ethernet");
    Form->OnGetHistory = [](TExportedHistory& Down, TExportedHistory& Up) {
        TRateHistory D, U;
        for (int I = 0; I < 60; ++I) {
            D.Push(static_cast<uint64_t>(1000000 + 1000000 * std::sin(I / 6.0)));
            U.Push(static_cast<uint64_t>(150000 + 150000 * std::cos(I / 5.0)));
        }
        D.Export(Down);
        U.Export(Up);
    };
    return Shown(Form);
}

// A graph window in application mode showing its applications: three programs of the system, one of
// them running twice, each with a second of traffic in the per-application table.
ui::TForm* ShowGraphApplications() {
    ProcessTrack().Clear();
    test::SeedApplications(ProcessTrack(),
                           {{1204, "C:\\windows\\notepad.exe", "Notepad", 812000, 24000},
                            {1388, "C:\\windows\\notepad.exe", "Notepad", 301000, 9000},
                            {2040, "C:\\windows\\regedit.exe", "Registry Editor", 45000, 180000},
                            {3112, "C:\\windows\\system32\\cmd.exe", "Windows Command Processor", 2200, 700}});
    auto* Form = new TfmGraph("{eth}");
    Form->SetCaption("Ethernet");
    Shown(Form);
    Form->Action("acModeProcess").Execute();
    return Form;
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
        {"SNMP settings v1", [] { return ShowSnmpSettings(1); }},
        {"SNMP settings v2", [] { return ShowSnmpSettings(2); }},
        {"SNMP settings v3", [] { return ShowSnmpSettings(3); }},
        {"router dialog SNMP", [] { return ShowRouterSelect(false); }},
        {"router dialog UPnP", [] { return ShowRouterSelect(true); }},
        {"adapters dialog", [] { return Shown(new TfmAdapters(nullptr)); }},
        {"update dialog",
         [] {
             TOnlineUpdate Update(BuiltInUpdateVersionUrl, BuiltInUpdateDownloadUrl);
             Update.Retranslate();
             return Shown(new TfmUpdateFound(Update, "25.7.0.0", "25.8.0.0"));
         }},
        {"rates popup", [] { return ShowTrayPopup(0); }},
        {"session popup", [] { return ShowTrayPopup(1); }},
        {"today popup", [] { return ShowTrayPopup(2); }},
        {"week popup", [] { return ShowTrayPopup(3); }},
        {"month popup", [] { return ShowTrayPopup(4); }},
        {"applications popup", [] { return ShowTrayPopup(5); }},
        {"speed test schedule", [] { return Shown(new TfmSchedSpeedTest(nullptr)); }},
        {"graph window with bars", [] { return ShowGraphWithBars(false); }},
        {"graph window with bars and gradient", [] { return ShowGraphWithBars(true); }},
        {"graph window applications", [] { return ShowGraphApplications(); }},
        {"network selection",
         [] {
             auto* Form = new TfmNetSelection(nullptr);
             Form->rgNetSelection->SetItemIndex(1);
             return Shown(Form);
         }},
        {"connections window", [] { return ShowConnections(true); }},
        {"connections window without database", [] { return ShowConnections(false); }},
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
        {"speed test", [] { return ShowSpeedTestWindow(spIdle); }},
        {"speed test pinging", [] { return ShowSpeedTestWindow(spPing); }},
        {"speed test uploading", [] { return ShowSpeedTestWindow(spUpload); }},
        {"speed test without service", [] { return ShowSpeedTestWithoutService(); }},
        {"question dialog",
         [] {
             return Shown(new TfmQuestion(QuestionFromTaskDialog(TaskDialogFromMessage(
                 {Translate("Clear all records?"), "", ui::TMsgDlgType::Confirmation, ui::mbOKCancel}))));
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
    // Three known networks, the computer on the first; its gateway resolves at the watcher's first pass.
    static test::TFakeNet Machine;
    Machine.SetAnswers(test::V4(192, 168, 1, 1), {{true, test::Mac(1)}});
    SetNetConfigLinks(Machine.Links());
    const TDateTime Today = std::floor(Now());
    NetSelectionDict().Add({"Home", test::Mac(1), true, Today});
    NetSelectionDict().Add({"", test::Mac(2), true, Today - 1});
    NetSelectionDict().Add({"Office", test::Mac(3), false, Today - 9});
    Settings().Load();
    Settings().TrackMode = 1;  // the Applications tab shows too
    AdapterList().LoadFromDB();
    Language().LoadBuiltIn();
    InstallFormPreparation();
}

TProgramFormsEnvironment::~TProgramFormsEnvironment() {
    // The monitor stores into the usage database: it stops before the database goes.
    FreeUptime();
    FreeAutoSpeedTest();
    SetAutoSpeedTestLinks({}, {});
    FreeQuota();
    FreeNetSelection();
    SetNetConfigLinks({});
    test::ResetNetStatLinks();
    ProcessTrack().Clear();
    test::EndProgramGlobals();
    TAdapterItem::SetDeviceFactory(nullptr);
    TfmRouterSelect::SetLinks({});
}

}  // namespace kovalix
