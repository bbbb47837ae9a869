#pragma once

#include <cstddef>
#include <exception>
#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "core/os_util.h"
#include "shell/main_loop.h"
#include "shell/taskbar_element.h"
#include "shell/tray_icon.h"
#include "shell/tray_popup_rules.h"
#include "ui/form.h"

namespace kovalix {

namespace ui {
class TAction;
class TActionList;
class TMenuItem;
class TPopupMenu;
class TTimer;
}  // namespace ui

class TOnlineUpdate;
class TTrayGraph;
class TfmWelcome;
struct TAutoReport;

struct TMainViewArgs {
    // The shell's notification-icon call for the tray icon; empty: the shell's own (tests record).
    TShellNotifyIcon ShellNotifyIcon;
    // Hides the legacy version's desk band, True when it was shown; empty: the shell's tray desk band.
    std::function<bool()> HideLegacyDeskBand;
    // The legacy version's database; empty: the one in the program's data folder.
    std::string LegacyFileName;
    // Opens an address in the default browser; empty: the shell's own (tests record).
    std::function<bool(const std::string& Url)> ShellOpen;
    // The update check's view of the running program's version (called on its thread) and its
    // new-version dialog; empty: the version resource and the modal dialog.
    std::function<std::string()> ReadProgramVersion;
    std::function<void(const std::string& LocalVersion, const std::string& RemoteVersion)> ShowUpdateFound;
    // The taskbar meter's view of the system; empty members: the system's own.
    TTaskbarElementArgs TaskbarArgs;
    // Called once, as soon as the tray icon shows (on a first run, where it would show): before the
    // settings are read, the first sample and the Welcome window. Work the icon does not need waits
    // for it here (the program starts COM on this thread and the translations' parse). Empty: nothing.
    std::function<void()> AfterIconShown;
};

// The program's hidden main window: its creation is the start-up sequence (usage database, sources,
// settings, first run, monitoring), its one-second timer drives the tick, its destruction is the
// shut-down sequence (the last usage flush, then the sources). Never shown; UI thread only.
//
// Creation throws only when the arbiter cannot be made; every other start-up step reports its own
// failure through the application's exception handler and start-up goes on, so monitoring always
// starts, the icon always shows and the timer always runs.
class TfmMainView : public ui::TForm, private TMainLoopHost {
public:
    explicit TfmMainView(ui::TComponent* Owner, TMainViewArgs Args = {});
    ~TfmMainView() override;

    // Pushes the saved settings into the running program; the settings dialog calls it after saving.
    void ApplySettings();
    // The timer's event: one tick of the main loop.
    void tmReadTimer(TObject* Sender);

    // The tray icon's click: what the TrayClick setting asks for.
    void TrayIconClick();
    // Closes the graph windows of the active sources when any source has one open, else opens one
    // for every active source (the graph hot key, tray click 6).
    void ToggleGraphs();
    // The menu items above pmiGraphSeparator: the active sources, ticked when their graph window is
    // open, the last one first; one disabled "Not Configured" when none is active.
    void UpdateAdapterMenu();
    // Opens the graph windows that the ADAPTER rows pin, for the active sources that have none.
    void RestorePinnedGraphs();
    // The notification handler's "show graphs": a graph window for every active source.
    void NotifyShowGraph();

    // ---- The tray menu's actions, the hover popup, hot keys and notification reactions (main_menu.cpp)
    // The pointer rests on the tray icon / has left it (with the hover popup on).
    void TrayPopupOpen();
    void TrayPopupClose();
    // Makes the named loaded language current, ticks its item, re-translates and, once monitoring has
    // started, saves the settings; an unknown name changes nothing. The Welcome window's choice too.
    void ChooseLanguage(const std::string& Name);
    // Sets every text of the open forms again in the current language (what this form owns: the
    // tray menu and its actions).
    void RetranslateForms();
    // Takes GraphHotkey and UsageHotkey (0 releases a key); a change registers anew.
    void RegisterHotKeys();
    // A grabber's combination is held by another program: a timed message names it.
    void HotKeyConflict(TObject* Sender);
    // Help: the online manual (the ManualUrl setting, else the built-in address) in the default browser.
    void OpenManual();
    // "Check Updates": a check that tells its result whatever it is (a failed request excepted).
    void CheckUpdates();
    // Settings...: behind the application password, one at a time. While the dialog exists both hot
    // keys are released (a combination pressed in its hot-key fields must not fire), and they are taken
    // again when it goes.
    void OpenSettings();
    // The notification handler's "show a message" and the e-mail sender's failure: timed messages.
    void NotifyShowMessage(const std::string& Text);
    void EmailFailed(const std::string& Error);
    // A scheduled report that stopped being delivered (the first failure of its streak): a timed
    // message naming the report and the error.
    void AutoReportFailed(const TAutoReport& Report, const std::string& Error);
    // The notification handler's "shut down": a 60-second warning that the user may cancel, then
    // ShutdownSystem.
    void ScheduleShutdown();

    // Shows the tray click popup of a kind (0 rate, 1 session, 2 today, 3 week, 4 month, 5
    // applications) with its title; empty: no popup (the hover popup stays off).
    std::function<void(int Kind, const std::string& Title)> OnShowPopup;
    // The applications popup's list: the busiest applications first, with their current rates.
    std::function<std::vector<TApplicationRate>()> ApplicationRates;

    ui::TActionList& MainActions() const { return *FActions; }
    THotKeyGrabber* GraphHotKeyGrabber() const { return FGraphHotKey.get(); }
    THotKeyGrabber* UsageHotKeyGrabber() const { return FUsageHotKey.get(); }

    // State for the program's own checks and tests.
    TTrayIcon& TrayIcon() const { return *FTrayIcon; }
    ui::TTimer& ReadTimer() const { return *FTimer; }
    ui::TPopupMenu& MainMenu() const { return *FMenu; }
    const TMainLoop& Loop() const { return FLoop; }
    TOnlineUpdate& OnlineUpdate() const { return *FOnlineUpdate; }
    bool Started() const { return FStarted; }
    // The first run's Welcome window while it is open.
    TfmWelcome* Welcome() const { return FWelcome; }
    // The taskbar meter while TaskBar is on (made after the settings are applied).
    TTaskbarElement* TaskbarElement() const { return FTaskbarElement.get(); }

private:
    void FormCreate();
    bool IsFirstRun();
    void StartFirstRun();
    void HandOverLegacyDeskBand();
    void ShowWelcome();
    void WelcomeClosed(TfmWelcome& Window);
    void ImportLegacyData();
    void StartMonitoring();
    void ApplicationException(const std::string& Message);
    // An adapter item of the tray menu: its source's graph window closes, or opens.
    void AdapterMenuClick(ui::TMenuItem* Item);
    // A graph window opened or closed.
    void GraphChanged(TObject* Sender);
    void WritePendingNow();
    void Resume();
    // The tray menu pmMain with its actions alMain, and the language submenu.
    void CreateMainMenu();
    void BuildLanguageMenu();
    void LanguageMenuClick(ui::TMenuItem* Item);
    void OpenLanguageFile();
    void CreateHotKeys();
    // The settings dialog's ties to the program (windows/settings.h).
    void InstallSettingsJoins();
    void FreeHotKeys();
    // Shows the tray popup of a kind (0-5) with its title through OnShowPopup; nothing when that is empty.
    void ShowPopup(int Kind);
    // OnShowPopup's own: a new tray click popup of Kind beside the taskbar.
    void OpenTrayPopup(int Kind, const std::string& Title);
    // The shutdown warning closed uncancelled: the system's shutdown program starts.
    void ShutdownSystem();
    // Points the notification handler's actions at this form, or clears them.
    void HookNotifications(bool On);
    // The actions' states that follow the settings and the graph windows.
    void UpdateActionStates();
    void CreateOnlineUpdate();
    // Makes or frees the taskbar meter by TaskBar and hands it the settings (posted by ApplySettings).
    void UpdateTaskbarElement();
    // The meter is set up: its position submenu and, with more than one taskbar, one item per display.
    void TaskbarMonitorsChanged();
    // The display of the taskbar list's item Index carries the meter from now on.
    void MonitorMenuClick(std::size_t Index);
    // A check reached the server while automatic checking is on: its day is stored.
    void UpdateChecked(TObject* Sender);
    // Runs one start-up step; a failure is reported and start-up goes on.
    template <class TStep>
    void Optional(TStep&& Run);
    // Hands an error to the application's handler after the current message (never inside a tick).
    void ReportLater(std::exception_ptr Error);

    // TMainLoopHost
    bool IsActiveInstance() override;
    bool SourceFailed() override;
    bool IsCurrentNetworkEnabled() override;
    void SampleSources() override;
    void FlushUsage() override;
    void CheckQuotaNotice() override;
    void ResetActiveSources() override;
    const TRateHistory& TotalDown() override;
    const TRateHistory& TotalUp() override;
    void UpdateTrayIcon() override;
    void UpdateTrayGraph() override;
    void TickGraphWindows() override;
    void TickTaskbarMeter() override;
    void TickTrayPopups() override;
    void CheckNotifications(uint32_t Downloaded, uint32_t Uploaded) override;
    void ReportError(std::exception_ptr Error) noexcept override;
    void CheckAutoReports() override;
    void InstanceActivated() override;
    void SetUptimeActive(bool On) override;
    void SetPeerSyncActive(bool On) override;
    void StartScheduledSpeedTest() override;

    TMainViewArgs FArgs;
    TTrayIcon* FTrayIcon = nullptr;  // owned as a component
    ui::TPopupMenu* FMenu = nullptr;
    ui::TMenuItem* FGraphSeparator = nullptr;
    ui::TActionList* FActions = nullptr;
    ui::TAction* FExit = nullptr;
    ui::TAction* FUsageReport = nullptr;
    ui::TAction* FClickThrough = nullptr;
    ui::TAction* FDisplayTaskBar = nullptr;
    ui::TMenuItem* FLanguageItem = nullptr;
    // Every action and fixed menu item with its English caption, for re-translation.
    std::vector<std::pair<ui::TAction*, std::string>> FActionTexts;
    std::vector<std::pair<ui::TMenuItem*, std::string>> FItemTexts;
    std::unique_ptr<THotKeyGrabber> FGraphHotKey, FUsageHotKey;
    bool FHotKeysReleased = false;  // the settings dialog is open
    ui::TTimer* FTimer = nullptr;
    std::unique_ptr<TTrayGraph> FTrayGraph;
    std::unique_ptr<TOnlineUpdate> FOnlineUpdate;
    std::unique_ptr<TTaskbarElement> FTaskbarElement;
    ui::TMenuItem* FSpeedWidgetPosition = nullptr;
    bool FMonitorItemsBuilt = false;
    TfmWelcome* FWelcome = nullptr;  // frees itself when closed
    TMainLoop FLoop;
    bool FStarted = false;
    bool FHandlerInstalled = false;
    bool FReloadAutoReports = false;
};

}  // namespace kovalix
