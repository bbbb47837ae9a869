// The main form's user-facing side: the tray menu with its actions and language submenu, the tray
// icon's hover popup, the two global hot keys and the reactions to notification actions.
#include <any>
#include <string>
#include <tuple>
#include <utility>

#include "app/main_form.h"
#include "base/clock.h"
#include "base/format.h"
#include "base/main_queue.h"
#include "core/autostart_windows.h"
#include "core/db.h"
#include "core/formatter.h"
#include "core/lang.h"
#include "core/net/process_track.h"
#include "core/os_util.h"
#include "core/services/auto_reports.h"
#include "core/services/online_update.h"
#include "core/settings.h"
#include "shell/about.h"
#include "shell/adapter_list.h"
#include "shell/dark_mode.h"
#include "shell/form_prep.h"
#include "shell/graph.h"
#include "shell/helpers.h"
#include "shell/image_strip.h"
#include "shell/multimon_tray.h"
#include "shell/pass_prompt.h"
#include "shell/single_form.h"
#include "shell/system_shutdown.h"
#include "shell/taskbar_element.h"
#include "shell/timed_message.h"
#include "shell/tray_popup.h"
#include "ui/action.h"
#include "ui/application.h"
#include "ui/image_list.h"
#include "ui/menus.h"
#include "windows/adapters.h"
#include "windows/net_selection.h"
#include "windows/netstat.h"
#include "windows/quota.h"
#include "windows/settings.h"
#include "windows/speed_test.h"
#include "windows/uptime.h"
#include "windows/usage_report.h"

namespace kovalix {

namespace {

// The windows the menu opens once each, with their openers; an entry without an opener stays out of
// the menu.
struct TWindowAction {
    const char* Name;
    const char* Caption;  // the English text, translated on display
    int ImageIndex;
    void (*Open)(TfmMainView& Form);
};

const TWindowAction WindowActions[] = {
    {"acSpeedTest", "Speed Meter", 3, [](TfmMainView&) { ShowSpeedTest(); }},
    {"acUsageReport", "Usage Report", 2, [](TfmMainView&) { ShowUsageReport(); }},
    {"acQuota", "Quota...", 4, [](TfmMainView&) { ShowQuota(); }},
    {"acSettings", "Settings...", 0, [](TfmMainView& Form) { Form.OpenSettings(); }},  // with the application password
    {"acConnectionMonitor", "Connection Monitor", -1, [](TfmMainView&) { ShowUptime(); }},
    {"acNetstat", "Netstat", -1, [](TfmMainView&) { ShowNetStat(); }},
    {"acHelp", "Help", -1, [](TfmMainView& Form) { Form.OpenManual(); }},
    {"acAbout", "About Kovalix", -1, [](TfmMainView&) { TfmAbout::ShowSingle(); }},
    {"acCheckUpdates", "Check Updates", -1, [](TfmMainView& Form) { Form.CheckUpdates(); }},
};

// The MAIN_MENU strip: 0 settings, 1 graph (the sources' items), 2 usage report, 3 speed meter, 4 quota.
constexpr int MainMenuImageCount = 5;

// pmMain below the source items, top to bottom: item name and action name, "-" for a separator; the
// two submenus are filled apart.
struct TMenuEntry {
    const char* Item;
    const char* Action;
};
const TMenuEntry MenuEntries[] = {
    {"pmiSpeedTest", "acSpeedTest"},
    {"pmiUsageReport", "acUsageReport"},
    {"pmiQuota", "acQuota"},
    {"pmiSettings", "acSettings"},
    {"pmiSeparator2", "-"},
    {"pmiClickThroughMode", "acClickThroughMode"},
    {"pmiDisplayMenuBar", "acDisplayMenuBar"},
    {"pmiDisplayTaskbar", "acDisplayTaskBar"},
    {"pmiSpeedWidgetPosition", nullptr},
    {"pmiSeparator4", "-"},
    {"pmiConnectionMonitor", "acConnectionMonitor"},
    {"pmiNetStat", "acNetstat"},
    {"pmiSeparator", "-"},
    {"pmiHelp", "acHelp"},
    {"pmiKovalix", nullptr},
    {"pmiExit", "acExit"},
};

std::string PeriodCaption(int Range) {
    std::string Caption;
    TDateTime First = 0, Last = 0;
    Settings().GetPeriodRange(Range, Caption, First, Last);
    return Caption;
}

}  // namespace

void TfmMainView::CreateMainMenu() {
    FActions = new ui::TActionList(this);
    FActions->Name = "alMain";
    auto NewAction = [this](const char* Name, const char* Caption, int ImageIndex = -1) {
        auto* Action = new ui::TAction(FActions);
        Action->Name = Name;
        Action->SetImageIndex(ImageIndex);
        FActionTexts.emplace_back(Action, Caption);
        return Action;
    };
    for (const TWindowAction& Entry : WindowActions) {
        ui::TAction* Action = NewAction(Entry.Name, Entry.Caption, Entry.ImageIndex);
        Action->SetVisible(Entry.Open != nullptr);
        if (Entry.Open) Action->OnExecute = [this, Open = Entry.Open](TObject*) { Open(*this); };
    }
    FUsageReport = FActions->Find("acUsageReport");

    FClickThrough = NewAction("acClickThroughMode", "Click-Through Mode");
    FClickThrough->SetAutoCheck(true);
    FClickThrough->OnExecute = [this](TObject*) {
        Settings().ClickThrough = FClickThrough->Checked();
        Settings().Save();
        for (ui::TForm* Form : ui::Screen().Forms())
            if (auto* Graph = dynamic_cast<TfmGraph*>(Form)) Graph->ApplySettings();
    };
    FClickThrough->OnUpdate = [this](TObject*) {
        FClickThrough->SetEnabled(AdapterList().HasGraphs());
        FClickThrough->SetVisible(Settings().EnableOpacity);
    };
    // The menu bar exists only on another platform.
    ui::TAction* MenuBar = NewAction("acDisplayMenuBar", "Display Speed in Menu Bar");
    MenuBar->SetEnabled(false);
    MenuBar->SetVisible(false);
    FDisplayTaskBar = NewAction("acDisplayTaskBar", "Display Speed in Taskbar");
    FDisplayTaskBar->SetAutoCheck(true);
    FDisplayTaskBar->OnExecute = [this](TObject*) {
        Settings().TaskBar = FDisplayTaskBar->Checked();
        Settings().Save();
        ApplySettings();
    };
    // The meter's side, while it can choose one (the Windows 11 placement).
    for (const auto& [Name, Caption, Anchor] :
         {std::tuple{"acTaskbarAnchorLeft", "On Left", 1}, std::tuple{"acTaskbarAnchorRight", "On Right", 2}}) {
        ui::TAction* Action = NewAction(Name, Caption);
        Action->SetGroupIndex(1);
        Action->SetVisible(false);
        Action->OnExecute = [this, Action, Anchor = Anchor](TObject*) {
            Action->SetChecked(true);
            Settings().TaskAnchor = static_cast<uint8_t>(Anchor);
            Settings().Save();
            MainQueue().Queue(this, [this] { UpdateTaskbarElement(); });
        };
        Action->OnUpdate = [this, Action, Anchor = Anchor](TObject*) {
            const TTaskbarElement* Meter = FTaskbarElement.get();
            Action->SetVisible(FDisplayTaskBar->Checked() && Meter && Meter->UsesAutomation());
            Action->SetEnabled(Meter && (Anchor == 1 ? Meter->CanAnchorLeft() : Meter->CanAnchorRight()));
        };
    }
    FExit = NewAction("acExit", "Exit");
    // A wrong or cancelled password ends the action silently (EAbort) and the program goes on.
    FExit->OnExecute = [this](TObject*) {
        TfmPassPrompt::CheckPassword();
        Close();
    };

    FMenu = new ui::TPopupMenu(this);
    FMenu->Name = "pmMain";
    auto* Images = new ui::TImageList(this, 16, 16);
    Images->Name = "ilMain";
    AddSvgStripImages(*Images, "MAIN_MENU", MainMenuImageCount);
    FMenu->Images = Images;
    ui::TMenuItem* Root = FMenu->Items();
    // The active sources' items go above this line (UpdateAdapterMenu).
    FGraphSeparator = Root->Add("-");
    FGraphSeparator->Name = "pmiGraphSeparator";
    auto AddItem = [this](ui::TMenuItem* Parent, const char* Name, const char* Action) {
        ui::TMenuItem* Item = Parent->Add(Action && std::string(Action) == "-" ? "-" : "");
        Item->Name = Name;
        if (Action && std::string(Action) != "-") Item->SetAction(FActions->Find(Action));
        return Item;
    };
    for (const TMenuEntry& Entry : MenuEntries) {
        ui::TMenuItem* Item = AddItem(Root, Entry.Item, Entry.Action);
        if (std::string(Entry.Item) == "pmiSpeedWidgetPosition") {
            FSpeedWidgetPosition = Item;
            FItemTexts.emplace_back(Item, "Speed Widget Position");
            Item->Visible = false;  // shown while the meter can choose its side
            AddItem(Item, "pmiTaskbarAnchorRight", "acTaskbarAnchorRight")->RadioItem = true;
            AddItem(Item, "pmiTaskbarAnchorLeft", "acTaskbarAnchorLeft")->RadioItem = true;
            AddItem(Item, "pmiSeparator5", "-");
        } else if (std::string(Entry.Item) == "pmiKovalix") {
            Item->SetCaption(ProductCaption);
            AddItem(Item, "pmiAbout", "acAbout");
            AddItem(Item, "pmiCheckUpdates", "acCheckUpdates");
            AddItem(Item, "pmiSeparator3", "-");
            FLanguageItem = AddItem(Item, "pmiLanguage", nullptr);
            FItemTexts.emplace_back(FLanguageItem, "Language");
        }
    }
    FTrayIcon->PopupMenu = FMenu;
}

void TfmMainView::BuildLanguageMenu() {
    FLanguageItem->Clear();
    const std::string Current = Language().CurrentName();
    for (const std::string& Name : Language().GetLanguageNames()) {
        // A name with "&" would underline a letter.
        ui::TMenuItem* Item = FLanguageItem->Add(
            Name, [this](TObject* Sender) { LanguageMenuClick(static_cast<ui::TMenuItem*>(Sender)); });
        Item->RadioItem = true;
        Item->GroupIndex = 1;
        Item->Hint = Name;  // the language's own name, whatever the caption shows
        Item->SetChecked(Name == Current);
    }
    FLanguageItem->Add("-");
    ui::TMenuItem* Open = FLanguageItem->Add("", [this](TObject*) { OpenLanguageFile(); });
    Open->Name = "pmiOpenLanguageFile";
    Open->SetCaption(Translate("Open File..."));
}

void TfmMainView::LanguageMenuClick(ui::TMenuItem* Item) { ChooseLanguage(Item->Hint); }

void TfmMainView::ChooseLanguage(const std::string& Name) {
    ui::TMenuItem* Chosen = nullptr;
    for (ui::TMenuItem* Item : FLanguageItem->Items())
        if (Item->RadioItem && Item->Hint == Name) Chosen = Item;
    if (!Chosen) return;
    Language().SetLanguage(Name);
    Chosen->SetChecked(true);
    RetranslateForms();
    if (FStarted) Settings().Save();  // stores CurrLang
}

void TfmMainView::OpenLanguageFile() {
    std::string FileName;
    if (!ExecuteFileDialog(FileName, "Languages|*.ini", "ini", false)) return;
    // A file without exactly one section throws after the built-in set came back: the menu follows
    // what is loaded either way.
    try {
        Language().LoadFromFile(FileName);
    } catch (...) {
        BuildLanguageMenu();
        RetranslateForms();
        throw;
    }
    BuildLanguageMenu();
    RetranslateForms();
}

void TfmMainView::RetranslateForms() {
    for (const auto& [Action, English] : FActionTexts) Action->SetCaption(Translate(English));
    for (const auto& [Item, English] : FItemTexts) Item->SetCaption(Translate(English));
    for (ui::TMenuItem* Item : FLanguageItem->Items())
        if (Item->Name == "pmiOpenLanguageFile") Item->SetCaption(Translate("Open File..."));
    UpdateAdapterMenu();          // "Not Configured"
    TranslateJoinedTexts(*this);  // the update checker's boxes and dialog
    // Other open windows keep their texts until they are made again: each is translated as it first shows.
}

void TfmMainView::UpdateActionStates() {
    const TSettings& Values = Settings();
    FClickThrough->SetChecked(Values.ClickThrough);
    FClickThrough->Update();
    FDisplayTaskBar->SetChecked(Values.TaskBar);
    FActions->Find("acTaskbarAnchorLeft")->SetChecked(Values.TaskAnchor == 1);
    FActions->Find("acTaskbarAnchorRight")->SetChecked(Values.TaskAnchor == 2);
    // Without a popup to show, the shell's own tip stays.
    FTrayIcon->SetHoverPopup(Values.TrayHover != 0 && OnShowPopup);
}

// ---- The tray icon's click and hover popups ------------------------------------------------------------------------

void TfmMainView::ShowPopup(int Kind) {
    // Kinds 0-5: rate, session, today, week, month, applications (only in applications mode).
    if (!OnShowPopup || Kind < 0 || Kind > 5) return;
    if (Kind == 5 && Settings().TrackMode != 1) return;
    static constexpr int PeriodRanges[] = {0, 2, 3};
    const std::string Title = Kind == 0   ? Translate("Current transfer rate")
                              : Kind == 1 ? Translate("Session traffic")
                              : Kind == 5 ? Translate("Applications")
                                          : PeriodCaption(PeriodRanges[Kind - 2]);
    OnShowPopup(Kind, Title);
}

namespace {

// The first open tray click popup, if any.
TfmTrayClickPopup* OpenTrayClickPopup() {
    for (TfmTrayClickPopup* Popup : TfmTrayClickPopup::Live())
        if (Popup->Visible()) return Popup;
    return nullptr;
}

}  // namespace

void TfmMainView::OpenTrayPopup(int Kind, const std::string& Title) {
    auto* Popup = new TfmTrayClickPopup();
    Popup->Info->Title = Title;
    Popup->Info->SetLineCount(PopupLineCount(Kind));
    Popup->Info->OnPrepare = [this, Kind]() -> std::any {
        if (Kind != 5) return GatherPopupFigures(Kind, PopupSourcesOf(AdapterList()), UsageDB(), Now());
        TPopupFigures Figures;
        if (ApplicationRates) Figures.Applications = ApplicationRates();
        return Figures;
    };
    Popup->Info->OnGetLine = [Kind](const std::any& Context, int Index, TPopupLine& Line) {
        FillPopupLine(Kind, Index, std::any_cast<const TPopupFigures&>(Context), Settings(), Formatter(), Line);
    };
    try {
        Popup->Popup();
    } catch (...) {
        delete Popup;
        throw;
    }
}

void TfmMainView::TrayIconClick() {
    // A click while a popup is open only closes it.
    if (TfmTrayClickPopup* Open = OpenTrayClickPopup()) {
        Open->Close();
        return;
    }
    switch (const uint8_t Click = Settings().TrayClick) {
        case 5:
            FUsageReport->Execute();
            break;
        case 6:
            ToggleGraphs();
            break;
        case 7:
            FActions->Find("acQuota")->Execute();
            break;
        case 8:
            FActions->Find("acNetstat")->Execute();
            break;
        case 9:
            FActions->Find("acConnectionMonitor")->Execute();
            break;
        case 10:
            ShowPopup(5);
            break;
        default:
            ShowPopup(Click);  // 0-4; anything else shows nothing
            break;
    }
}

void TfmMainView::TrayPopupOpen() {
    // TrayHover 1-6 show the popups 0-5; 0 and anything else nothing.
    const uint8_t Hover = Settings().TrayHover;
    if (Hover >= 1) ShowPopup(Hover - 1);
}

void TfmMainView::TrayPopupClose() {
    if (TfmTrayClickPopup* Open = OpenTrayClickPopup()) Open->Close();
}

// ---- The taskbar meter's position and display --------------------------------------------------------------------

void TfmMainView::TaskbarMonitorsChanged() {
    if (!FTaskbarElement) return;
    FSpeedWidgetPosition->Visible = FTaskbarElement->UsesAutomation();
    if (!FSpeedWidgetPosition->Visible || FMonitorItemsBuilt) return;
    TMultimonTray& Tray = MultimonTray();
    Tray.LockShared();
    std::vector<std::string> Monitors;
    for (std::size_t I = 0; I < Tray.Count(); ++I) Monitors.push_back(Tray.Item(I).Monitor);
    Tray.UnlockShared();
    if (Monitors.size() < 2) return;
    FMonitorItemsBuilt = true;
    for (std::size_t I = 0; I < Monitors.size(); ++I) {
        ui::TMenuItem* Item = FSpeedWidgetPosition->Add(Format(Translate("Display %u"), {static_cast<uint64_t>(I + 1)}),
                                                        [this, I](TObject*) { MonitorMenuClick(I); });
        Item->RadioItem = true;
        Item->GroupIndex = 2;
        Item->AutoCheck = true;
        Item->SetChecked(Monitors[I] == Settings().TaskMonitor);
    }
}

void TfmMainView::MonitorMenuClick(std::size_t Index) {
    TMultimonTray& Tray = MultimonTray();
    Tray.LockShared();
    const std::string Monitor = Index < Tray.Count() ? Tray.Item(Index).Monitor : std::string();
    Tray.UnlockShared();
    if (Monitor.empty()) return;
    Settings().TaskMonitor = Monitor;
    if (!FTaskbarElement) return;
    FTaskbarElement->RequestReattach();
    Settings().Save();
}

// ---- Hot keys ------------------------------------------------------------------------------------------------------

void TfmMainView::CreateHotKeys() {
    // An error inside a hot key's handler reaches the error box, not the grabber's window procedure.
    SetHotKeyErrorHandler([](std::exception_ptr Error) { ui::Application().HandleException(Error); });
    FGraphHotKey = CreateHotKeyGrabber();
    FGraphHotKey->OnHotKey =
        TNotifyEvent([](void* Self, TObject*) { static_cast<TfmMainView*>(Self)->ToggleGraphs(); }, this);
    FGraphHotKey->OnConflict = TNotifyEvent::Of<&TfmMainView::HotKeyConflict>(this);
    FUsageHotKey = CreateHotKeyGrabber();
    FUsageHotKey->OnHotKey =
        TNotifyEvent([](void* Self, TObject*) { static_cast<TfmMainView*>(Self)->FUsageReport->Execute(); }, this);
    FUsageHotKey->OnConflict = TNotifyEvent::Of<&TfmMainView::HotKeyConflict>(this);
}

void TfmMainView::FreeHotKeys() {
    FGraphHotKey.reset();
    FUsageHotKey.reset();
    SetHotKeyErrorHandler(nullptr);
}

void TfmMainView::RegisterHotKeys() {
    if (!THotKeyGrabber::Supported() || FHotKeysReleased) return;
    // Only a change registers again: an unchanged key that another program holds is told of once.
    const TSettings& Values = Settings();
    if (FGraphHotKey && FGraphHotKey->ShortCut() != Values.GraphHotkey) FGraphHotKey->SetShortCut(Values.GraphHotkey);
    if (FUsageHotKey && FUsageHotKey->ShortCut() != Values.UsageHotkey) FUsageHotKey->SetShortCut(Values.UsageHotkey);
}

void TfmMainView::OpenSettings() {
    for (ui::TForm* Form : ui::Screen().Forms())
        if (dynamic_cast<TfmSettings*>(Form)) {
            ShowSingleForm<TfmSettings>(false);
            return;
        }
    TfmPassPrompt::CheckPassword();
    // Released before the dialog exists, taken again as it goes (also when it could not open). A key
    // that cannot be released or taken is shown; the dialog opens all the same.
    const auto Release = [this](bool Value) noexcept {
        FHotKeysReleased = Value;
        try {
            if (!Value) {
                RegisterHotKeys();
                return;
            }
            if (FGraphHotKey) FGraphHotKey->SetShortCut(0);
            if (FUsageHotKey) FUsageHotKey->SetShortCut(0);
        } catch (...) {
            ui::Application().HandleException(std::current_exception());
        }
    };
    Release(true);
    TfmSettings* Dialog = nullptr;
    try {
        Dialog = ShowSingleForm<TfmSettings>(false);
    } catch (...) {
        Release(false);
        throw;
    }
    ui::TWeakRef<TfmMainView> Self(this);
    Dialog->OnDestroy = [Self, Release](TObject*) {
        if (Self) Release(false);
    };
}

void TfmMainView::InstallSettingsJoins() {
    TSettingsJoins& Joins = SettingsJoins();
    Joins.ApplySettings = [this] { ApplySettings(); };
    Joins.Elevated = [] { return OSUtilInstance().IsAdmin(); };
    Joins.ProcessAvailable = [] { return TProcessCollector::IsAvailable(); };
    Joins.GetAutoStart = [] { return AutoStart().GetEnabled(); };
    Joins.SetAutoStart = [](bool Value) { AutoStart().SetEnabled(Value); };
    // The Main tab's "Settings...": the adapters dialog; the settings dialog refills its sources after it.
    Joins.ShowAdapters = [] { return TfmAdapters::Execute(); };
    // "Networks": the network selection dialog stores the choice and the known networks and applies them.
    Joins.ShowNetworks = [this](uint8_t& Selection) {
        if (!ExecuteNetSelection([this] { ApplySettings(); })) return false;
        Selection = Settings().NetSelection;
        return true;
    };
    // "Dark mode" is offered where the system has what it needs.
    Joins.DarkModeSupported = [] { return TDarkMode::IsSupported(); };
    // The meter's own background can be left out where layered children compose it.
    Joins.TransparencySupported = [] { return OSUtilInstance().IsWindows10OrLater(); };
}

void TfmMainView::HotKeyConflict(TObject* Sender) {
    const auto* Grabber = static_cast<const THotKeyGrabber*>(Sender);
    TfmTimedMessage::ShowTimed(
        60, Format(Translate("This hotkey is already in use: [%s]"), {ui::ShortCutToText(Grabber->ShortCut())}));
}

void TfmMainView::OpenManual() {
    const std::string Address = Settings().ManualAddress();
    if (FArgs.ShellOpen)
        FArgs.ShellOpen(Address);
    else
        OSUtilInstance().ShellOpen(Address);
}

// ---- Notification reactions ----------------------------------------------------------------------------------------

void TfmMainView::NotifyShowMessage(const std::string& Text) { TfmTimedMessage::ShowTimed(60, Text); }

void TfmMainView::EmailFailed(const std::string& Error) {
    TfmTimedMessage::ShowTimed(60, Translate("E-mail sending failed") + "\r\n\r\n" + Error);
}

void TfmMainView::AutoReportFailed(const TAutoReport& Report, const std::string& Error) {
    TfmTimedMessage::ShowTimed(
        60, Translate("Error running this report") + "\r\n\r\n" + AutoReportName(Report) + "\r\n" + Error);
}

void TfmMainView::ScheduleShutdown() {
    TfmTimedMessageShutdown::ShowTimed(
        60, Translate("Warning: Your system will be shut down shortly according to the configured settings."),
        [this](TObject* Sender, ui::TCloseAction) {
            // The warning is still alive here; the main form outlives it (it is closed only below).
            if (static_cast<TfmTimedMessageShutdown*>(Sender)->Cancelled) return;
            // Runs after the warning's close (the queue shows its errors): an error box inside the
            // close would stop it there.
            MainQueue().Queue(this, [this] { ShutdownSystem(); });
        });
}

void TfmMainView::ShutdownSystem() {
    const uint8_t Action = Settings().NotifyShutdown;
    if (StartSystemShutdown(Action) && ShutdownEndsProgram(Action)) Close();
}

}  // namespace kovalix
