#include "app/main_form.h"

#include <exception>
#include <memory>
#include <utility>
#include <vector>

#include "base/exception.h"
#include "base/main_queue.h"
#include "base/utf.h"
#include "core/db.h"
#include "core/lang.h"
#include "core/legacy.h"
#include "core/legacy_windows.h"
#include "core/multi_sync.h"
#include "core/net/adapters.h"
#include "core/net/custom_ranges.h"
#include "core/net/monitoring.h"
#include "core/net/net_selection.h"
#include "core/net/own_process.h"
#include "core/services/auto_reports.h"
#include "core/services/notifications.h"
#include "core/services/online_update.h"
#include "core/services/peer_sync.h"
#include "core/services/quota.h"
#include "core/services/speed_test_auto.h"
#include "core/services/uptime.h"
#include "core/settings.h"
#include "shell/about.h"
#include "shell/adapter_list.h"
#include "shell/dark_mode.h"
#include "shell/form_prep.h"
#include "shell/graph.h"
#include "shell/helpers.h"
#include "shell/multimon_tray.h"
#include "shell/pass_prompt.h"
#include "shell/processes_rules.h"
#include "shell/taskbar_element.h"
#include "shell/timed_message.h"
#include "shell/tray_graph.h"
#include "shell/tray_icon_view.h"
#include "shell/tray_popup.h"
#include "shell/welcome.h"
#include "ui/action.h"
#include "ui/application.h"
#include "ui/menus.h"
#include "ui/timer.h"
#include "windows/adapters.h"
#include "windows/question_dialog.h"
#include "windows/settings.h"
#include "windows/update_found.h"
#include "windows/usage_report.h"

namespace kovalix {

namespace {

// The user's list separator ("," or ";" mostly), in UTF-8.
std::string SystemListSeparator() {
    wchar_t Buffer[8] = {};
    if (GetLocaleInfoEx(LOCALE_NAME_USER_DEFAULT, LOCALE_SLIST, Buffer, 8) <= 1) return ",";
    return WideToUtf8(Buffer);
}

// The traffic data file is read by the user's tools, which expect the system's ANSI code page.
std::string ToAnsi(const std::string& Utf8) {
    const std::wstring Wide = Utf8ToWide(Utf8);
    if (Wide.empty()) return {};
    const int Size =
        WideCharToMultiByte(CP_ACP, 0, Wide.data(), static_cast<int>(Wide.size()), nullptr, 0, nullptr, nullptr);
    if (Size <= 0) return Utf8;
    std::string Out(static_cast<size_t>(Size), '\0');
    WideCharToMultiByte(CP_ACP, 0, Wide.data(), static_cast<int>(Wide.size()), Out.data(), Size, nullptr, nullptr);
    return Out;
}

}  // namespace

TfmMainView::TfmMainView(ui::TComponent* Owner, TMainViewArgs Args)
    : ui::TForm(Owner), FArgs(std::move(Args)), FLoop(*this) {
    Name = "fmMainView";
    SetShowInTaskBar(ui::TShowInTaskBar::Never);
    FTimer = new ui::TTimer(this);
    FTimer->SetEnabled(false);  // until monitoring has started
    FTimer->SetInterval(1000);
    FTimer->OnTimer = [this](TObject* Sender) { tmReadTimer(Sender); };
    FLoop.Locale.ListSeparator = SystemListSeparator();
    FLoop.Locale.Encode = &ToAnsi;
    try {
        FormCreate();
    } catch (...) {
        // A failed creation runs no destructor of ours: the handlers must not outlive the form.
        if (FHandlerInstalled) ui::Application().OnException = nullptr;
        FreeHotKeys();
        SettingsJoins() = {};
        AdapterList().OnDatabaseOpened = nullptr;
        AdapterList().SetOnGraphChanged(TNotifyEvent());
        TfmAdapters::SetOnSourceDeleted(nullptr);
        TAdapterItemEx::SetGraphFactory(nullptr);
        TAdapterItem::SetNameStore(nullptr);
        TAdapterItem::SetDeviceFactory(nullptr);
        HookNotifications(false);
        AutoReports().OnRunFailed = nullptr;
        MainQueue().RemoveQueuedEvents(this);
        throw;
    }
}

// The start-up sequence. Only the tray icon's window and the arbiter are vital: without them there is
// nothing to show or nobody to decide who records, and their errors leave the constructor.
//
// The icon shows as soon as the stored sources tell whether this is a first run: the steps after it
// set up what the message loop (which waits for this constructor) and monitoring use. No top-level
// window comes before the icon: the first one costs a program about 15 ms under wine.
void TfmMainView::FormCreate() {
    // 1. The tray icon, hidden until monitoring starts. Its hover-popup events join with the tray
    //    click popup; the full tray menu replaces this one.
    FTrayIcon = new TTrayIcon(this);
    FTrayIcon->OnClick = [this](TObject*) { TrayIconClick(); };
    if (FArgs.ShellNotifyIcon) FTrayIcon->ShellNotifyIcon = FArgs.ShellNotifyIcon;
    FTrayIcon->OnEndSession = [this](TObject*) { WritePendingNow(); };
    FTrayIcon->OnSuspend = [this](TObject*) { WritePendingNow(); };
    FTrayIcon->OnResume = [this](TObject*) { Resume(); };
    FTrayIcon->OnPopupOpen = [this](TObject*) { TrayPopupOpen(); };
    FTrayIcon->OnPopupClose = [this](TObject*) { TrayPopupClose(); };
    OnShowPopup = [this](int Kind, const std::string& Title) { OpenTrayPopup(Kind, Title); };
    // The popup goes beside the taskbar that carries the meter, when the list knows it.
    TfmTrayClickPopup::MonitorTaskbar = [](ui::TRect& Taskbar, ui::TRect& Monitor) {
        FindMonitorTaskbar(Settings().TaskMonitor, Taskbar, Monitor);
    };
    // The busiest applications: a fresh per-application rate list, largest first, named as the graph
    // window's applications view names them (the description, else the file's name).
    ApplicationRates = [] {
        TProcessTrackRates Table(ProcessTrack());
        TProcessRateList List;
        List.Refresh(Table);
        std::vector<TApplicationRate> Rates;
        for (std::size_t I = 0; I < List.Count(); ++I) {
            const TProcessRateItem& Item = List[I];
            std::string Name = Item.Description;
            if (Name.empty()) Name = Item.FileName.substr(Item.FileName.find_last_of("\\/") + 1);
            Rates.push_back({std::move(Name), Item.In, Item.Out});
        }
        return Rates;
    };

    // 2. The arbiter: its first use starts the wait for the machine-wide lock.
    FLoop.Start(MultiSync().Active());

    // 3. From here on every error is shown by the error box.
    ui::Application().OnException = [this](const std::string& Message) { ApplicationException(Message); };
    FHandlerInstalled = true;

    // 4. The adapter list. A graph window opening or closing re-ticks the tray menu's source items and
    //    updates the click-through action (enabled only while a graph window is open). The items make
    //    their graph windows through this factory.
    AdapterList().SetOnGraphChanged(TNotifyEvent::Of<&TfmMainView::GraphChanged>(this));
    // A source deleted in the adapters dialog leaves the tray menu at once.
    TfmAdapters::SetOnSourceDeleted([this] { UpdateAdapterMenu(); });
    TAdapterItemEx::SetGraphFactory([this](TGraphWindowArgs Args) -> std::unique_ptr<TGraphWindow> {
        TGraphMenuActions MenuActions;
        MenuActions.Images = FMenu->Images;
        MenuActions.UsageReport = FUsageReport;
        MenuActions.Exit = FExit;
        MenuActions.Quota = FActions->Find("acQuota");
        MenuActions.ConnectionMonitor = FActions->Find("acConnectionMonitor");
        MenuActions.Netstat = FActions->Find("acNetstat");
        MenuActions.Settings = FActions->Find("acSettings");
        MenuActions.SpeedTest = FActions->Find("acSpeedTest");
        auto Window = std::make_unique<TfmGraph>(Args.AdapterName, MenuActions);
        Window->SetCaption(Args.Caption);
        Window->OnGetHistory = std::move(Args.GetHistory);
        Window->OnDestroyed = std::move(Args.OnDestroyed);
        return Window;
    });
    AdapterList().OnSourceError = [this](const std::string& Message) {
        ReportLater(std::make_exception_ptr(Exception(Message)));
    };

    // 5. The first database access opens or creates the usage database (or falls back to memory,
    //    which the user hears about), reading the known networks of network selection.
    //    The notice may come from any thread (a damaged file found by its check or by a statement).
    SetUsageDBNotice([](const std::string& Message) {
        MainQueue().Queue(nullptr, [Message] { TfmTimedMessage::ShowTimed(60, Message); });
    });
    Optional([] { UsageDB(); });
    Optional([] { NetSelectionDict().LoadFromDB(); });
    // Routers and gateways keep their ADAPTER row's name in step with what their devices learn.
    TAdapterItem::SetNameStore(&UsageDBNameStore());
    // Stored routers, gateways and the Applications source start polling as they load.
    TAdapterItem::SetDeviceFactory(&CreateRemoteDevice);
    // A file busy at start-up is taken at a later minute's flush: then the stored settings apply.
    AdapterList().OnDatabaseOpened = [this] {
        // Read before the next tick's test stores what it meets: a network the user enabled must not
        // be written back as a new, disabled one.
        NetSelectionDict().LoadFromDB();
        Settings().Load();
        ApplySettings();
    };

    // 6. The stored sources (remote ones start polling), which tell whether this is a first run. A
    //    normal start shows the icon now; a first run shows it once the Welcome window has closed.
    Optional([] { AdapterList().LoadFromDB(); });
    const bool FirstRun = IsFirstRun();
    if (!FirstRun) FTrayIcon->SetVisible(true);
    // What the icon does not need starts here: on a first run before the Welcome window reads the
    // adapters, on a normal start before the settings choose the language and the first sample.
    if (FArgs.AfterIconShown) Optional([this] { FArgs.AfterIconShown(); });

    // 7. A window of its own (never shown) lets the system and other tools close the program politely.
    HandleNeeded();

    // 8. The tray menu and the taskbar actions' initial visibility.
    CreateMainMenu();
    for (const char* Name : {"acDisplayMenuBar", "acDisplayTaskBar", "acTaskbarAnchorLeft", "acTaskbarAnchorRight"})
        FActions->Find(Name)->Update();

    // 9. Every form is widened and translated just before it is first shown.
    InstallFormPreparation();

    // 10. The tray-icon graph.
    FTrayGraph = std::make_unique<TTrayGraph>();

    // 11. The two global hot keys; without them the program goes on.
    Optional([this] { CreateHotKeys(); });

    // 12. The online update checker: its addresses and automatic check follow the settings
    //     (ApplySettings), its texts the language (RetranslateForms).
    CreateOnlineUpdate();

    // 13. The settings. The taskbar meter's default size follows the screen's resolution.
    Settings().Links.ScreenDpiX = [] { return ui::Screen().PixelsPerInch(false); };
    Settings().Links.ScreenDpiY = [] { return ui::Screen().PixelsPerInch(true); };
    // The quota keys live in the quota object: the store fills it on load and reads it on save.
    Settings().Links.SetQuota = [](const TQuotaSettings& Values) { Quota().SetValues(Values); };
    Settings().Links.GetQuota = [] { return Quota().Values(); };
    Optional([] { Settings().Load(); });

    // 14. Dark mode, before any other window exists (those made before keep their look). Message boxes
    //     then come from the question dialog: the system's box would stay light.
    if (Settings().DarkMode) {
        Optional([] { TDarkMode::Apply(); });
        if (TDarkMode::Applied()) ui::SetMessageDlgHandler(&QuestionMessageDlg);
    }

    // What the settings dialog reaches above the windows layer.
    InstallSettingsJoins();

    // 15. Where the legacy version's desk band was showing the speeds, the taskbar meter takes over:
    //     after the creation (and the icon), as asking the shell for the band costs a COM class lookup
    //     that finds nothing on most systems.
    MainQueue().Queue(this, [this] { Optional([this] { HandOverLegacyDeskBand(); }); });

    // 16. The scheduled reports, before any window can open. A report that stops being delivered is
    //     told of once per failing streak.
    Optional([] { AutoReports().LoadFromDB(); });
    AutoReports().OnRunFailed = [this](const TAutoReport& Report, const std::string& Error) {
        AutoReportFailed(Report, Error);
    };

    // 17. The language submenu, and the menu in the stored language.
    BuildLanguageMenu();
    RetranslateForms();

    // 18.
    if (FirstRun)
        StartFirstRun();
    else
        StartMonitoring();
}

TfmMainView::~TfmMainView() {
    // The shut-down sequence; nothing here may throw.
    FTimer->SetEnabled(false);
    FTrayIcon->OnEndSession = nullptr;
    FTrayIcon->OnSuspend = nullptr;
    FTrayIcon->OnResume = nullptr;
    // The taskbar meter first: its layout thread reads the taskbar list and the settings.
    FTaskbarElement.reset();
    FTrayGraph.reset();
    // The traffic of the last, incomplete minute. The message loop is over, so the box (if any) shows now.
    try {
        AdapterList().SaveToDB();
    } catch (...) {
        ui::Application().HandleException(std::current_exception());
    }
    // The graph windows close quietly with their items; every polling thread stops before its
    // source goes.
    AdapterList().SetOnGraphChanged(TNotifyEvent());
    TfmAdapters::SetOnSourceDeleted(nullptr);
    AdapterList().Clear();
    TAdapterItemEx::SetGraphFactory(nullptr);
    AdapterList().OnSourceError = nullptr;
    AdapterList().OnDatabaseOpened = nullptr;
    TAdapterItem::SetNameStore(nullptr);
    TAdapterItem::SetDeviceFactory(nullptr);
    // The hot keys go; a check still running is cancelled and its end dropped.
    FreeHotKeys();
    JoinFormTexts(*this, nullptr);
    FOnlineUpdate.reset();
    SettingsJoins() = {};
    // The handler and the report list outlive the form, and a notification e-mail or a report run may
    // still end after this.
    HookNotifications(false);
    AutoReports().OnRunFailed = nullptr;
    // A Welcome window still open (the program ended during the first run) must not call back.
    if (FWelcome) {
        FWelcome->OnClosed = nullptr;
        delete FWelcome;
    }
    MainQueue().RemoveQueuedEvents(this);
    if (FHandlerInstalled) ui::Application().OnException = nullptr;
}

template <class TStep>
void TfmMainView::Optional(TStep&& Run) {
    try {
        Run();
    } catch (...) {
        ReportLater(std::current_exception());
    }
}

// Shown after the current message: a box opened inside a tick or inside the start-up would hold up
// the rest of it (and the icon) until the user closed it.
void TfmMainView::ReportLater(std::exception_ptr Error) {
    MainQueue().Queue(this, [Error] { ui::Application().HandleException(Error); });
}

void TfmMainView::HandOverLegacyDeskBand() {
    const bool Hidden = FArgs.HideLegacyDeskBand ? FArgs.HideLegacyDeskBand() : TLegacyDeskBand::Hide();
    if (!Hidden) return;
    Settings().TaskBar = true;
    Settings().Save();
    // Monitoring started with the stored settings: the changed one applies as a change from the
    // settings would.
    if (FStarted) ApplySettings();
}

bool TfmMainView::IsFirstRun() {
    // Only the program's own file can make a first run. One busy at start-up is waited for: its sources
    // and settings join once it can be opened, and meanwhile the adapters are counted as they appear.
    // One that cannot be used (a newer version's, one that can only be read, a damaged one) holds the
    // user's data all the same: the program counts on in memory, and the notice that says so is the
    // only window to read.
    return !AdapterList().HasKind(akLocal) && UsageDBOnFile();
}

void TfmMainView::StartFirstRun() {
    // First run: the present local adapters join (those with a default gateway active) and are
    // stored, and so is every default setting. Kept as designed: without a gateway adapter nothing is
    // stored, and the next start is a first run again.
    Optional([] { AdapterList().SyncSystemAdapters(); });
    Optional([] { AdapterList().SaveToDB(); });
    Optional([] { Settings().Save(); });
    // After the form's creation has finished; monitoring starts when the window closes.
    MainQueue().Queue(this, [this] { ShowWelcome(); });
}

void TfmMainView::ShowWelcome() {
    try {
        auto* Window = new TfmWelcome(nullptr);
        FWelcome = Window;
        Window->OnClosed = [this](TfmWelcome& Closed) { WelcomeClosed(Closed); };
        Window->Show();
    } catch (...) {
        // Without the window the first run still ends in monitoring, on the defaults.
        if (FWelcome) {
            FWelcome->OnClosed = nullptr;
            delete FWelcome;
            FWelcome = nullptr;
        }
        ReportLater(std::current_exception());
        StartMonitoring();
    }
}

// The choices of the first run; the window frees itself once this returns.
void TfmMainView::WelcomeClosed(TfmWelcome& Window) {
    FWelcome = nullptr;
    // 1. The chosen language, as the tray menu's language choice makes it.
    if (const std::string Name = Window.ChosenLanguage(); !Name.empty()) Optional([&] { ChooseLanguage(Name); });
    // 2-4. The tracking mode (nothing chosen leaves it); applications show their list on hover.
    TSettings& Values = Settings();
    if (const int Mode = Window.ChosenMode(); Mode == 0 || Mode == 1) Values.TrackMode = static_cast<uint8_t>(Mode);
    if (Values.TrackMode == 1) Values.TrayHover = 6;
    Optional([&] { Values.Save(); });
    // 5. Applications mode records the Applications source alone.
    if (Values.TrackMode == 1) {
        for (TAdapterItemEx* Item : AdapterList()) Optional([Item] { Item->SetActive(Item->Kind == akProcess); });
        Optional([] { AdapterList().SaveToDB(); });
    }
    // 6. Kept as designed: a failed import is shown and monitoring starts all the same.
    Optional([this] { ImportLegacyData(); });
    StartMonitoring();
}

void TfmMainView::ImportLegacyData() {
    TLegacyData Importer(UsageDB(), FArgs.LegacyFileName);
    if (Importer.Import()) Settings().Load();
}

void TfmMainView::StartMonitoring() {
    FTrayIcon->SetVisible(true);
    Optional([this] { ApplySettings(); });
    // Also when ApplySettings failed before its own drawing; a picture drawn again changes nothing.
    Optional([this] { UpdateTrayIcon(); });
    Optional([] { AdapterList().SyncSystemAdapters(); });  // the first sample
    HookNotifications(true);
    FTimer->SetEnabled(true);
    FStarted = true;
}

void TfmMainView::ApplySettings() {
    // A key held elsewhere is told of; any other failure is shown and the rest still applies.
    Optional([this] { RegisterHotKeys(); });
    UpdateAdapterMenu();
    // A window that cannot open (its state unreadable) is shown as an error; the rest still applies.
    Optional([this] { RestorePinnedGraphs(); });
    {
        // A changed peak-hour grid applies at once.
        TKovalixDB& DB = UsageDB();
        const auto Lock = DB.Guard();
        DB.ResetHourStatusCache();
    }
    // The taskbar meter after the current message (the settings dialog has closed by then). The
    // actions that show settings, and the hover popup (the tray icon's, by UpdateActionStates).
    MainQueue().Queue(this, [this] { UpdateTaskbarElement(); });
    UpdateActionStates();
    // The custom LAN ranges. A text that does not parse is shown and the rest still applies, the
    // live ranges unchanged (ending here would leave the timer and the monitor unstarted).
    Optional([] { CustomRangeSet().Parse(Settings().Hidden.CustomRanges, false); });
    // A changed rule starts from zero.
    NotifyHandler().Accumulator.Reset();
    // The connectivity monitor runs only while this copy samples and records.
    Optional([this] { Uptime().SetActive(Settings().EnableUptime && FLoop.IsMonitoringActive(Settings())); });
    // LAN usage sharing too.
    Optional([this] { PeerSync().SetActive(Settings().EnablePeerSync && FLoop.IsMonitoringActive(Settings())); });
    // The update check: the stored state and addresses, then the automatic check when it is due.
    FOnlineUpdate->AutoCheckOn = Settings().EnableUpdateAutoCheck;
    FOnlineUpdate->LastCheck = Settings().UpdateLastAutoCheck;
    FOnlineUpdate->VersionUrl = Settings().UpdateVersionAddress();
    FOnlineUpdate->DownloadUrl = Settings().UpdateDownloadAddress();
    Optional([this] { FOnlineUpdate->AutoCheck(); });
    UpdateTrayIcon();
}

void TfmMainView::CreateOnlineUpdate() {
    FOnlineUpdate = std::make_unique<TOnlineUpdate>(BuiltInUpdateVersionUrl, BuiltInUpdateDownloadUrl);
    // Read on the check's thread: the path is taken here, on the UI thread.
    if (FArgs.ReadProgramVersion)
        FOnlineUpdate->ReadLocalVersion = FArgs.ReadProgramVersion;
    else
        FOnlineUpdate->ReadLocalVersion = [Path = OwnProcess().Path] {
            return ReadProgramVersion(Path).ProductVersion;
        };
    FOnlineUpdate->ShowInformation = &ShowInfoBox;
    FOnlineUpdate->ShowError = &ShowErrorBox;
    if (FArgs.ShowUpdateFound)
        FOnlineUpdate->ShowUpdateDialog = [Show = FArgs.ShowUpdateFound](const TOnlineUpdate&, const std::string& Local,
                                                                         const std::string& Remote) {
            Show(Local, Remote);
        };
    else
        FOnlineUpdate->ShowUpdateDialog = &ShowUpdateFound;
    FOnlineUpdate->OnChecked = TNotifyEvent::Of<&TfmMainView::UpdateChecked>(this);
    // Its boxes' and dialog's texts are translated with the main form.
    JoinFormTexts(*this, [this] { FOnlineUpdate->Retranslate(); });
}

void TfmMainView::UpdateChecked(TObject*) {
    Settings().UpdateLastAutoCheck = FOnlineUpdate->LastCheck;
    Optional([] { Settings().Save(); });
}

void TfmMainView::CheckUpdates() { FOnlineUpdate->Check(false); }

void TfmMainView::UpdateTaskbarElement() {
    const bool On = Settings().TaskBar;
    if (On && !FTaskbarElement) {
        FTaskbarElement = std::make_unique<TTaskbarElement>([this] { TaskbarMonitorsChanged(); }, FArgs.TaskbarArgs);
        FTaskbarElement->OnTrayClick = [this] { TrayIconClick(); };
        FTaskbarElement->OnMenu = [this](ui::TPoint At) {
            // The tray ritual on our own top-level window: the menu closes at a click elsewhere only
            // with it in the foreground, and a second right click needs the WM_NULL after it.
            HWND Own = Handle();
            SetForegroundWindow(Own);
            FMenu->Popup(At);
            PostMessageW(Own, WM_NULL, 0, 0);
        };
        FTaskbarElement->OnPopupOpen = [this] { TrayPopupOpen(); };
        FTaskbarElement->OnPopupClose = [this] { TrayPopupClose(); };
    } else if (!On && FTaskbarElement) {
        FTaskbarElement.reset();
        FSpeedWidgetPosition->Visible = false;
    }
    if (!FTaskbarElement) return;
    FTaskbarElement->ApplyFormSettings();
    FTaskbarElement->UpdateLayout();
}

void TfmMainView::tmReadTimer(TObject*) { FLoop.Tick(Settings()); }

// ---- The tray click, the graph windows and the source items of the menu --------------------------------------------

void TfmMainView::ToggleGraphs() {
    if (!AdapterList().HasGraphs()) {
        NotifyShowGraph();
        return;
    }
    for (TAdapterItemEx* Item : AdapterList())
        if (Item->Active()) Item->CloseGraph();
}

void TfmMainView::UpdateAdapterMenu() {
    ui::TMenuItem* Root = FMenu->Items();
    for (int I = Root->IndexOf(FGraphSeparator) - 1; I >= 0; --I) Root->Delete(I);
    bool Any = false;
    for (TAdapterItemEx* Item : AdapterList()) {
        if (!Item->Active()) continue;
        ui::TMenuItem* M = Root->Insert(0, ui::EscapeAccelerators(Item->GetDisplayName()), [this](TObject* Sender) {
            AdapterMenuClick(static_cast<ui::TMenuItem*>(Sender));
        });
        M->SetChecked(Item->HasGraph());
        M->ImageIndex = 1;
        M->Data = Item;
        Any = true;
    }
    if (!Any) Root->Insert(0, Translate("Not Configured"))->Enabled = false;
}

void TfmMainView::AdapterMenuClick(ui::TMenuItem* MenuItem) {
    auto* Item = static_cast<TAdapterItemEx*>(MenuItem->Data);
    if (AdapterList().IndexOf(Item) < 0) return;  // removed since the menu was built
    if (Item->HasGraph())
        Item->CloseGraph();
    else
        Item->ShowGraph();
}

void TfmMainView::GraphChanged(TObject*) {
    UpdateAdapterMenu();
    FClickThrough->Update();  // enabled only while a graph window is open
}

void TfmMainView::RestorePinnedGraphs() {
    std::vector<TAdapterItemEx*> Pinned;
    for (TAdapterItemEx* Item : AdapterList())
        if (TStoredGraphState State; UsageDB().GetGraphState(Item->Name, State) && State.Pinned) Pinned.push_back(Item);
    for (TAdapterItemEx* Item : Pinned)
        if (Item->Active() && !Item->HasGraph()) Item->ShowGraph();
}

void TfmMainView::HookNotifications(bool On) {
    TNotifyHandler& Handler = NotifyHandler();
    if (!On) {
        Handler.OnShowGraph = nullptr;
        Handler.OnShowMessage = nullptr;
        Handler.OnEmailFailed = nullptr;
        Handler.OnShutdown = nullptr;
        return;
    }
    Handler.OnShowGraph = [this] { NotifyShowGraph(); };
    Handler.OnShowMessage = [this](const std::string& Text) { NotifyShowMessage(Text); };
    Handler.OnEmailFailed = [this](const std::string& Error) { EmailFailed(Error); };
    Handler.OnShutdown = [this] { ScheduleShutdown(); };
}

void TfmMainView::NotifyShowGraph() {
    for (TAdapterItemEx* Item : AdapterList())
        if (Item->Active() && !Item->HasGraph()) Item->ShowGraph();
}

// The program's error box.
void TfmMainView::ApplicationException(const std::string& Message) { ShowErrorBox(Message); }

// The session ends, or the computer is about to sleep: the process may be ended as soon as the message
// returns, or not run again for hours (the battery may run out), so the pending minute is written now.
// Nothing can be shown any more; a failed write keeps the bytes pending for the next flush.
void TfmMainView::WritePendingNow() {
    try {
        AdapterList().SaveToDB();
    } catch (...) {}
}

// Awake again: the sources' next readings bridge the sleep unless their counters restarted meanwhile.
void TfmMainView::Resume() { AdapterList().ResumeAfterSleep(); }

// ---- The tick's host -----------------------------------------------------------------------------------------------

bool TfmMainView::IsActiveInstance() { return MultiSync().Active(); }

bool TfmMainView::SourceFailed() { return AdapterList().SourceFailed; }

bool TfmMainView::IsCurrentNetworkEnabled() { return NetSelectionDict().IsCurrentNetworkEnabled(); }

void TfmMainView::SampleSources() { AdapterList().SyncSystemAdapters(); }

void TfmMainView::FlushUsage() { AdapterList().SaveToDB(); }

void TfmMainView::CheckAutoReports() {
    // A list that could not be read again when this copy became active is read before it is checked.
    if (FReloadAutoReports) {
        AutoReports().LoadFromDB();
        FReloadAutoReports = false;
    }
    AutoReports().CheckAll(Settings().Snapshot());
}

void TfmMainView::InstanceActivated() {
    // The copy that recorded until now may have delivered reports since this one loaded its list. A read
    // that fails leaves the flag set, so the next minute's check reads the list before it runs anything.
    FReloadAutoReports = true;
    AutoReports().LoadFromDB();
    FReloadAutoReports = false;
}
// Until the user postpones it, the reminder is asked again every minute; an open one drops the new one.
// Its text sends the user to the tray menu's Quota entry while the menu shows that entry.
void TfmMainView::CheckQuotaNotice() { ShowQuotaReminder(Quota(), FActions->Find("acQuota")->Visible()); }

void TfmMainView::ResetActiveSources() { AdapterList().PauseSampling(); }

void TfmMainView::CheckNotifications(uint32_t Downloaded, uint32_t Uploaded) {
    NotifyHandler().Check(Downloaded, Uploaded);
}

const TRateHistory& TfmMainView::TotalDown() { return AdapterList().TotalDown; }

const TRateHistory& TfmMainView::TotalUp() { return AdapterList().TotalUp; }

void TfmMainView::UpdateTrayIcon() {
    uint8_t Kind = Settings().GraphIconKind;
    const bool Monitoring = !FLoop.Paused() && FLoop.LastActive;
    if (Kind > 2) {
        // The tray graph draws these styles every tick, but only while this copy monitors. A copy that
        // does not (a second one beside the recording copy, or one on a network not chosen) would show
        // no picture at all, or a graph frozen at its last tick: it shows the greyed icon instead.
        if (Monitoring) return;
        Kind = 0;
    }
    const bool Greyed = !Monitoring || FLoop.LastSourceFailed;
    FTrayIcon->SetIcon(TrayIconImage(Kind, FTrayIcon->GetIconSize(), Greyed, FLoop.LastSourceFailed));
}

void TfmMainView::UpdateTrayGraph() {
    const TSettings& Values = Settings();
    if (Values.GraphIconKind < tgScrolling || Values.GraphIconKind > tgBarsNarrow) return;
    const ui::TSize Size = FTrayIcon->GetIconSize();
    if (FTrayGraph->Size() != Size) FTrayGraph->SetSize(Size.Width, Size.Height);
    // Exported straight into the graph's own copies: two 28 KB blocks a second, no more.
    FTrayGraph->Draw(AdapterList().TotalDown, AdapterList().TotalUp, Values);
    FTrayIcon->SetIcon(*FTrayGraph);
}

void TfmMainView::TickGraphWindows() { AdapterList().TickGraphs(); }

void TfmMainView::TickTaskbarMeter() {
    if (FTaskbarElement) FTaskbarElement->Tick();
}

void TfmMainView::TickTrayPopups() {
    // A popup closing at its eleventh tick leaves the list: walk a copy.
    const std::vector<TfmTrayClickPopup*> Popups = TfmTrayClickPopup::Live();
    std::exception_ptr First;
    for (TfmTrayClickPopup* Popup : Popups) {
        try {
            Popup->Tick();
        } catch (...) {
            if (!First) First = std::current_exception();
        }
    }
    if (First) std::rethrow_exception(First);
}

void TfmMainView::SetUptimeActive(bool On) { Uptime().SetActive(On); }

void TfmMainView::SetPeerSyncActive(bool On) { PeerSync().SetActive(On); }
void TfmMainView::StartScheduledSpeedTest() { kovalix::StartScheduledSpeedTest(); }

void TfmMainView::ReportError(std::exception_ptr Error) noexcept {
    try {
        ReportLater(Error);
    } catch (...) {
        // Out of memory while queueing: the error is lost, the tick goes on.
    }
}

}  // namespace kovalix
