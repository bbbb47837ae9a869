/*
 * Builds and runs the download and upload graph window of one adapter: a histogram, an
 * applications list in TrackMode 1, an optional bar panel, a tool bar and a popup menu, all driven
 * by one action list. The owner calls Tick, which pulls history through OnGetHistory and feeds
 * whichever view is checked. Bounds and state (font scale, pinned, locked, dock) are stored under
 * the adapter's name in the usage database. FormShow loads them on the first show, and closing or
 * freeing writes them back. Docking registers the window as a shell application bar and keeps its
 * reserved strip in step through the shell's callback and display changes.
 */
#include "shell/graph.h"

#include <windowsx.h>
// Its control macros would rename the list tree's members of the same names.
#undef GetNextSibling
#undef GetFirstChild

#include <exception>
#include <memory>

#include "base/exception.h"
#include "base/main_queue.h"
#include "core/db.h"
#include "core/lang.h"
#include "core/settings.h"
#include "shell/anibars.h"
#include "shell/histogram.h"
#include "shell/image_strip.h"
#include "shell/process_lookup.h"
#include "shell/process_properties.h"
#include "shell/processes.h"
#include "shell/svg_renderer.h"
#include "ui/action.h"
#include "ui/application.h"
#include "ui/image_list.h"
#include "ui/menus.h"
#include "ui/svg.h"
#include "ui/timer.h"
#include "ui/tool_bar.h"

namespace kovalix {

namespace {

// Number of pictures cut from the GRAPH_TOOLBAR strip. The im* values below index into those
// pictures, so both must change together.
constexpr int ToolbarImageCount = 10;
enum : int {
    imAutoOpen = 0,
    imAutoOpenOn = 1,
    imFontPlus = 2,
    imFontMinus = 3,
    imBackward = 4,
    imForward = 5,
    imGraph = 6,
    imApplications = 7,
    imUnlocked = 8,
    imLocked = 9
};

// When the monitor's information cannot be read, this falls back to the primary screen's size at
// origin 0,0.
ui::TRect MonitorRect(HMONITOR Monitor) {
    MONITORINFO Info{};
    Info.cbSize = sizeof(Info);
    if (!GetMonitorInfoW(Monitor, &Info)) return {0, 0, GetSystemMetrics(SM_CXSCREEN), GetSystemMetrics(SM_CYSCREEN)};
    return {Info.rcMonitor.left, Info.rcMonitor.top, Info.rcMonitor.right, Info.rcMonitor.bottom};
}

// Turns the graph's edge zone into the WM_NCHITTEST code that makes the system size the window
// from that edge. None gives HTNOWHERE, so the caller keeps its default answer.
LRESULT EdgeHitCode(TGraphEdge Edge) {
    switch (Edge) {
        case TGraphEdge::TopLeft:
            return HTTOPLEFT;
        case TGraphEdge::TopRight:
            return HTTOPRIGHT;
        case TGraphEdge::BottomLeft:
            return HTBOTTOMLEFT;
        case TGraphEdge::BottomRight:
            return HTBOTTOMRIGHT;
        case TGraphEdge::Left:
            return HTLEFT;
        case TGraphEdge::Right:
            return HTRIGHT;
        case TGraphEdge::Top:
            return HTTOP;
        case TGraphEdge::Bottom:
            return HTBOTTOM;
        case TGraphEdge::None:
            break;
    }
    return HTNOWHERE;
}

}  // namespace

// ---- Creation ------------------------------------------------------------------------------------------------------

TfmGraph::TfmGraph(const std::string& AdapterName, const TGraphMenuActions& MenuActions)
    : ui::TForm(nullptr), FAdapterName(AdapterName) {
    Name = "fmGraph";
    SetBorderStyle(ui::TBorderStyle::SizeToolWin);
    // Owned by the application's hidden window, so a borderless graph window gets no taskbar button
    // either. Set before the window exists: changing it later would make a new window.
    SetShowInTaskBar(ui::TShowInTaskBar::Never);
    ScreenSnap = true;
    // TrackMode is read only here. The applications list is created only below, so a later change
    // of the setting neither adds nor removes it for this window.
    FTrackMode = Settings().TrackMode;
    // Order matters here. The tool bar, the applications list and the menu find actions by name in
    // FActions, and CreateMenu sets the histogram's and the tool bar's popup menu, so both must
    // exist by then.
    CreateActions();
    CreateToolBar();
    FHistogram = new THistogram(this);
    FHistogram->Name = "Histogram";
    FHistogram->SetAlign(ui::TAlign::Client);
    FHistogram->OnMouseDown = [this](TObject*, ui::TMouseButton Button, ui::TShiftState, ui::TPoint) {
        FormMouseDown(Button);
    };
    if (FTrackMode == 1) CreateProcesses();
    CreateMenu(MenuActions);
    // On each tick, tmDelaySaveTimer writes the floating bounds when they differ from the last
    // saved ones, so moves are stored without waiting for the close.
    FDelaySave = new ui::TTimer(this);
    FDelaySave->Name = "tmDelaySave";
    FDelaySave->SetInterval(1000);
    FDelaySave->OnTimer = [this](TObject*) { tmDelaySaveTimer(); };
    OnBeforeShow = [this](TObject*) { FormShow(); };
    OnClose = [this](TObject*, ui::TCloseAction& Action) { FormClose(Action); };
    OnMouseDown = [this](TObject*, ui::TMouseButton Button, ui::TShiftState, ui::TPoint) { FormMouseDown(Button); };
    // A resolution change moves the bar's monitor edges; the shell tells of other bars' changes itself.
    OnDisplayChange = [this](TObject*, ui::TDisplayChange What) {
        if (What == ui::TDisplayChange::Displays && !Floating()) PlaceAppBar(FDockMode);
    };
    // Applies the current FFontScale. The stored one arrives through LoadState in FormShow.
    FHistogram->SetFontScale(FFontScale);
    // Sets colours, border, opacity, the bar panel and the tool bar. It runs again whenever the
    // toolbar action flips its setting.
    ApplySettings();
}

void TfmGraph::CreateActions() {
    FActions = new ui::TActionList(this);
    FActions->Name = "alGraphControl";
    // Each action's hint is its caption. A Key of 0 gives no shortcut, and every shortcut is a
    // plain key without Shift, Ctrl or Alt.
    const auto Add = [this](const char* ActionName, const std::string& Caption, int Image, WORD Key) {
        auto* A = new ui::TAction(FActions);
        A->Name = ActionName;
        A->SetCaption(Caption);
        A->SetHint(Caption);
        A->SetImageIndex(Image);
        if (Key) A->SetShortCut(ui::MakeShortCut(Key, 0));
        return A;
    };
    const auto GraphShown = [this] { return FHistogram->Visible(); };
    const auto EnableWhenGraph = [GraphShown](TObject* Sender) {
        static_cast<ui::TAction*>(Sender)->SetEnabled(GraphShown());
    };
    const auto EnableWhenGraphUnlocked = [this, GraphShown](TObject* Sender) {
        static_cast<ui::TAction*>(Sender)->SetEnabled(GraphShown() && !Locked());
    };
    const auto EnableWhenAlpha = [this](TObject* Sender) {
        static_cast<ui::TAction*>(Sender)->SetEnabled(AlphaBlend());
    };
    const auto EnabledWhenWindowsUnlocked = [this](TObject* Sender) {
        static_cast<ui::TAction*>(Sender)->SetEnabled(!Locked());
    };

    ui::TAction* A = Add("acBackward", "Go back", imBackward, VK_LEFT);
    // The arrow keys scroll the histogram by 60 per press. They are disabled while the
    // applications list hides the graph.
    A->OnExecute = [this](TObject*) { FHistogram->GoBackward(60); };
    A->OnUpdate = EnableWhenGraph;
    A = Add("acForward", "Go forward", imForward, VK_RIGHT);
    A->OnExecute = [this](TObject*) { FHistogram->GoForward(60); };
    A->OnUpdate = EnableWhenGraph;

    A = Add("acFontPlus", "Increase font size", imFontPlus, VK_ADD);
    A->OnExecute = [this](TObject*) {
        // Font changes are stored at once. ApplyFontScale clamps the value, so repeated presses
        // stop at the limit.
        ApplyFontScale(GraphFontScaleUp(FFontScale));
        SaveState();
    };
    A->OnUpdate = EnableWhenGraphUnlocked;
    A = Add("acFontMinus", "Decrease font size", imFontMinus, VK_SUBTRACT);
    A->OnExecute = [this](TObject*) {
        ApplyFontScale(GraphFontScaleDown(FFontScale));
        SaveState();
    };
    A->OnUpdate = EnableWhenGraphUnlocked;
    A = Add("acFontReset", "", -1, VK_MULTIPLY);
    A->OnExecute = [this](TObject*) {
        // Keypad * goes back to scale 1.0 and stores it.
        ApplyFontScale(1.0);
        SaveState();
    };
    A->OnUpdate = EnableWhenGraphUnlocked;

    A = Add("acAlphaPlus", "", -1, VK_UP);
    // Up and down change the opacity only while alpha blending is on, and SetAlphaBlend(true, ...)
    // keeps it on.
    A->OnExecute = [this](TObject*) { SetAlphaBlend(true, GraphAlphaUp(AlphaBlendValue())); };
    A->OnUpdate = EnableWhenAlpha;
    A = Add("acAlphaMinus", "", -1, VK_DOWN);
    A->OnExecute = [this](TObject*) { SetAlphaBlend(true, GraphAlphaDown(AlphaBlendValue())); };
    A->OnUpdate = EnableWhenAlpha;

    // The graph and the applications list: offered in application mode (TrackMode 1) only.
    const auto ModeActionEnabled = [this](TObject* Sender) {
        // The action is hidden as well as disabled, so the mode buttons do not show on the tool
        // bar outside application mode.
        auto* Action = static_cast<ui::TAction*>(Sender);
        Action->SetEnabled(FTrackMode == 1);
        Action->SetVisible(FTrackMode == 1);
    };
    FModeGraph = Add("acModeGraph", "Graph", imGraph, 'G');
    // Group 1 makes Graph and Applications exclusive checks, and Graph starts checked.
    FModeGraph->SetGroupIndex(1);
    FModeGraph->SetChecked(true);
    FModeGraph->OnExecute = [this](TObject*) {
        FModeGraph->SetChecked(true);
        ShowCheckedView();
    };
    FModeGraph->OnUpdate = ModeActionEnabled;
    FModeProcess = Add("acModeProcess", "Applications", imApplications, 'A');
    FModeProcess->SetGroupIndex(1);
    FModeProcess->OnExecute = [this](TObject*) {
        FModeProcess->SetChecked(true);
        ShowCheckedView();
        if (FProcesses) FProcesses->Refresh();  // rows at once, not a second later
    };
    FModeProcess->OnUpdate = ModeActionEnabled;
    // Called once now so that both buttons are already hidden or shown correctly before the first
    // update cycle.
    ModeActionEnabled(FModeGraph);
    ModeActionEnabled(FModeProcess);

    FAutoOpen = Add("acAutoOpen", "Open at Startup", imAutoOpen, 0);
    FAutoOpen->SetAutoCheck(true);
    // SaveState stores Pinned, which is read from this action's check.
    FAutoOpen->OnExecute = [this](TObject*) { SaveState(); };
    FAutoOpen->OnUpdate = [this](TObject*) {
        FAutoOpen->SetImageIndex(FAutoOpen->Checked() ? imAutoOpenOn : imAutoOpen);
    };

    // The dock actions share group 2, so only one dock item is checked. Each one calls SetDock
    // first and checks itself only if SetDock did not throw.
    const auto Dock = [this, Add, EnabledWhenWindowsUnlocked](const char* ActionName, const char* Caption,
                                                              uint8_t Mode) {
        ui::TAction* D = Add(ActionName, Caption, -1, 0);
        D->Category = "Docking";
        D->SetGroupIndex(2);
        D->OnExecute = [this, D, Mode](TObject*) {
            SetDock(Mode);
            D->SetChecked(true);
        };
        D->OnUpdate = EnabledWhenWindowsUnlocked;
        return D;
    };
    FDockAbove = Dock("acDockAbove", "Dock at Top of Screen", gdTop);
    FDockBelow = Dock("acDockBelow", "Dock at Bottom of Screen", gdBottom);
    FDockFloat = Dock("acDockFloat", "Floating On Desktop", gdFloating);
    // Floating is checked at creation. LoadState later checks the action of the stored mode.
    FDockFloat->SetChecked(true);

    A = Add("acClose", "Close", -1, 0);
    A->OnExecute = [this](TObject*) { Close(); };
    // Shown only on a borderless window, which has no title bar with a close button.
    A->OnUpdate = [this](TObject* Sender) {
        static_cast<ui::TAction*>(Sender)->SetVisible(BorderStyle() == ui::TBorderStyle::None);
    };

    FToolbarAction = Add("acToolbar", "Toolbar", -1, 0);
    FToolbarAction->SetAutoCheck(true);
    FToolbarAction->OnExecute = [this](TObject*) {
        // The stored setting is toggled rather than the check. ApplySettings then sets the check
        // from the setting, so the two cannot drift apart.
        Settings().GraphToolbar = !Settings().GraphToolbar;
        Settings().Save();
        ApplySettings();
    };
    // Enabled in every state, even while the graph is hidden.
    FToolbarAction->OnUpdate = [](TObject* Sender) { static_cast<ui::TAction*>(Sender)->SetEnabled(true); };

    FLockMode = Add("acLockMode", "Lock window position", imUnlocked, 0);
    FLockMode->SetAutoCheck(true);
    // Locking stores the state and either strips Move and Size from the system menu or restores
    // them.
    FLockMode->OnExecute = [this](TObject*) {
        SaveState();
        UpdateSystemMenu();
    };
    FLockMode->OnUpdate = [this](TObject*) { FLockMode->SetImageIndex(FLockMode->Checked() ? imLocked : imUnlocked); };

    A = Add("acClear", "Clear", -1, 0);
    A->OnExecute = [this](TObject*) { Clear(); };
    // Clearing applies to the graph, so it is offered only while the graph view is checked.
    A->OnUpdate = [this](TObject* Sender) { static_cast<ui::TAction*>(Sender)->SetEnabled(FModeGraph->Checked()); };

    // The applications list's lookups, with a selected row of the list.
    const auto EnabledWhenSelected = [this](TObject* Sender) {
        // Requires the list view to be checked, the list to exist and a row to be selected.
        static_cast<ui::TAction*>(Sender)->SetEnabled(FModeProcess->Checked() && FProcesses &&
                                                      FProcesses->SelectedItem());
    };
    A = Add("acOpenLocation", "Open File Location", -1, 0);
    A->OnExecute = [this](TObject*) {
        if (const TProcessRateItem* Item = FProcesses ? FProcesses->SelectedItem() : nullptr)
            ProcessLookup().OpenFileLocation(Item->FileName);
    };
    A->OnUpdate = EnabledWhenSelected;
    A = Add("acSearchWeb", "Search Web", -1, 0);
    A->OnExecute = [this](TObject*) {
        if (const TProcessRateItem* Item = FProcesses ? FProcesses->SelectedItem() : nullptr)
            ProcessLookup().SearchWeb(Item->Description);
    };
    A->OnUpdate = EnabledWhenSelected;
    A = Add("acProperties", "Properties", -1, 0);
    A->OnExecute = [this](TObject*) { ShowProperties(); };
    A->OnUpdate = EnabledWhenSelected;
}

void TfmGraph::CreateProcesses() {
    FProcesses = new TProcesses(this);
    FProcesses->Name = "Processes";
    FProcesses->SetAlign(ui::TAlign::Client);
    FProcesses->SetVisible(false);
    // The client width is split 2:1:1. At 400 DIP the columns get 200, 100 and 100.
    const int Width = ClientSizeDip().Width;
    FProcesses->AddColumn("Application", Width / 2);
    FProcesses->AddColumn("Download", Width / 4);
    FProcesses->AddColumn("Upload", Width / 4);
    FProcessLookup = new ui::TPopupMenu(this);
    FProcessLookup->Name = "pmProcessLookup";
    // One popup item is made per lookup action. The item name drops the action's two-letter
    // prefix, so "acSearchWeb" gives "pmiSearchWeb".
    for (const char* ActionName : {"acOpenLocation", "acSearchWeb", "acProperties"}) {
        ui::TMenuItem* Item = FProcessLookup->Items()->Add("");
        Item->Name = std::string("pmi") + (ActionName + 2);
        Item->SetAction(FActions->Find(ActionName));
    }
    FProcesses->PopupMenu = FProcessLookup;
    FProcesses->SetTreeOptions(tfCopy | tfMultiSelect | tfHeader);
    FProcesses->SetColor(Settings().BackColor);
    ui::TControlFont Font = FProcesses->Font();
    Font.Color = Settings().TextColor;
    FProcesses->SetFont(Font);
}

// The checked view shows, the other hides (application mode only).
void TfmGraph::ShowCheckedView() {
    // Without the list (not application mode), the histogram's visibility is left as it is.
    if (!FProcesses) return;
    const bool List = FModeProcess->Checked();
    FProcesses->SetVisible(List);
    FHistogram->SetVisible(!List);
}

// The selected application's process ids, file and description, in a window of their own.
void TfmGraph::ShowProperties() {
    const TProcessRateItem* Item = FProcesses ? FProcesses->SelectedItem() : nullptr;
    if (!Item) return;
    // Created with this window as owner. Each call opens a new properties window.
    auto* Form = new TfmProcessProperties(this);
    Form->AddProperty(Translate("Process ID"), Item->PIDText());
    Form->AddProperty(Translate("Application"), Item->FileName);
    Form->AddProperty(Translate("Description"), Item->Description);
    Form->Show();
}

void TfmGraph::CreateToolBar() {
    FImages = new ui::TImageList(this, 16, 16);
    FImages->Name = "ilToolbar";
    // Fills the image list that the im* indices refer to.
    AddSvgStripImages(*FImages, "GRAPH_TOOLBAR", ToolbarImageCount);
    FToolBar = new ui::TToolBar(this);
    FToolBar->Name = "tbGraph";
    FToolBar->SetImages(FImages);
    FToolBar->SetWrapable(false);
    const std::pair<const char*, const char*> Buttons[] = {
        {"tbAutoOpen", "acAutoOpen"},     {"tbFontIncrease", "acFontPlus"}, {"tbFontDecrease", "acFontMinus"},
        {"tbNavigateLeft", "acBackward"}, {"tbNavigateRight", "acForward"}, {"tbChart", "acModeGraph"},
        {"tbProcess", "acModeProcess"},   {"tbLockMode", "acLockMode"},
    };
    for (const auto& [ButtonName, ActionName] : Buttons) {
        auto* Button = new ui::TToolButton(FToolBar);
        Button->Name = ButtonName;
        Button->SetAction(FActions->Find(ActionName));
    }
    // The empty part of the bar drags the window like the graph does.
    FToolBar->OnMouseDown = [this](TObject*, ui::TMouseButton Button, ui::TShiftState, ui::TPoint) {
        FormMouseDown(Button);
    };
}

void TfmGraph::CreateMenu(const TGraphMenuActions& MenuActions) {
    FMenu = new ui::TPopupMenu(this);
    FMenu->Name = "pmMain";
    // Not the tool bar's strip: the items with pictures are the main form's actions.
    FMenu->Images = MenuActions.Images;
    ui::TMenuItem* Root = FMenu->Items();
    const auto Item = [Root](const char* ItemName, ui::TAction* Action) {
        ui::TMenuItem* M = Root->Add("");
        M->Name = ItemName;
        M->SetAction(Action);
        return M;
    };
    Item("pmiClose", FActions->Find("acClose"));
    Item("mmiClear", FActions->Find("acClear"));
    Item("pmiToolbar", FToolbarAction);
    Root->Add("-");
    // The main form's actions are optional. A missing one gets no item, and a group with none of
    // them gets no separator.
    if (MenuActions.SpeedTest || MenuActions.UsageReport || MenuActions.Quota || MenuActions.Settings) {
        if (MenuActions.SpeedTest) Item("pmiSpeedTest", MenuActions.SpeedTest);
        if (MenuActions.UsageReport) Item("pmiUsageReport", MenuActions.UsageReport);
        if (MenuActions.Quota) Item("pmiQuota", MenuActions.Quota);
        if (MenuActions.Settings) Item("pmiSettings", MenuActions.Settings);
        Root->Add("-");
    }
    Item("pmiDockAbove", FDockAbove);
    Item("pmiDockBelow", FDockBelow);
    Item("pmiDockFloat", FDockFloat);
    if (MenuActions.ConnectionMonitor || MenuActions.Netstat) {
        Root->Add("-");
        if (MenuActions.ConnectionMonitor) Item("pmiConnectionMonitor", MenuActions.ConnectionMonitor);
        if (MenuActions.Netstat) Item("pmiNetStat", MenuActions.Netstat);
    }
    if (MenuActions.Exit) {
        Root->Add("-");
        Item("pmiExit", MenuActions.Exit);
    }
    // A right click on the graph or the tool bar opens the window's menu too.
    PopupMenu = FMenu;
    FHistogram->PopupMenu = FMenu;
    FToolBar->PopupMenu = FMenu;
}

// The timer is stopped first so that no tick saves during destruction. The application bar is
// removed so that the shell releases the strip it reserved.
TfmGraph::~TfmGraph() {
    FDelaySave->SetEnabled(false);
    RemoveAppBar();
    // The owner freed the window (the graphs toggled off, the source switched off, the program
    // ending): a move made since the last delayed save is kept too.
    if (!FClosed) {
        try {
            // Errors are dropped here because a destructor must not throw. Bounds are written only
            // for a shown, floating window that moved since the last save.
            if (FShown && Floating() && BoundsPx() != FSavedBounds) SaveGeometry();
        } catch (...) {}
    }
    TellDestroyed();  // ignored by an owner that is freeing the window itself
}

// The owner hears once that the window went, whichever of closing and freeing comes first.
void TfmGraph::TellDestroyed() {
    if (!OnDestroyed) return;
    // OnDestroyed is moved out and cleared before the call, so a close or free that re-enters
    // during the callback finds nothing to call.
    const auto Told = std::move(OnDestroyed);
    OnDestroyed = nullptr;
    Told();
}

// ---- Showing, ticking, settings ------------------------------------------------------------------------------------

void TfmGraph::Show() { ui::TForm::SetVisible(true); }

void TfmGraph::BringToFront() { ui::TForm::SetVisible(true); }

// The first show, before the window appears: where it was, what it was set to, and its data.
void TfmGraph::FormShow() {
    // Runs once. Later shows keep the current geometry and state.
    if (FShown) return;
    // Bounds are loaded while FShown is still false, so the timer and the destructor cannot store
    // bounds that were never the user's.
    LoadGeometry();
    FShown = true;  // from here on the bounds are the user's, worth keeping
    LoadState();
    UpdateSystemMenu();
    // Fills the views at once instead of waiting for the owner's next tick.
    Tick();
    ApplyFontScale(FFontScale);
}

void TfmGraph::Tick() {
    // No data source, either not set yet or cleared by FormClose: there is nothing to draw.
    if (!OnGetHistory) return;
    OnGetHistory(FDown, FUp);
    if (FModeGraph->Checked())
        FHistogram->SetData(FDown, FUp);
    else if (FModeProcess->Checked() && FProcesses)
        FProcesses->Refresh();
    if (FBarPanel) {
        const TSettings& S = Settings();
        // The bars get the fixed scale in bytes when FixedScale is set, and 0 otherwise.
        const TBarFeed Feed = AnimatedBarFeed(FDown, FUp, S.FixedScale ? S.FixedScaleInBytes() : 0, MeanSamples());
        // Maxima first: a value is measured against the maximum of its own second.
        FBarPanel->SetDownloadMax(Feed.DownloadMax);
        FBarPanel->SetUploadMax(Feed.UploadMax);
        FBarPanel->SetDownloadValue(Feed.Download);
        FBarPanel->SetUploadValue(Feed.Upload);
    }
}

void TfmGraph::ApplySettings() {
    const TSettings& S = Settings();
    ShowCheckedView();
    // With a gradient, the form takes the gradient colour; otherwise it takes the plain
    // background.
    SetColor(S.EnableGradient ? S.GradientColor : S.BackColor);
    FHistogram->ApplySettings(S);
    // The border depends on docking as well as on the title bar setting.
    SetBorderStyle(WantedBorderStyle());
    SetFormStyle(S.AlwaysOnTop ? ui::TFormStyle::StayOnTop : ui::TFormStyle::Normal);
    SetAlphaBlend(S.EnableOpacity, GraphOpacityToAlpha(S.GraphOpacity));
    if (FProcesses) {
        // DisplayOrder 0 puts Download before Upload.
        FProcesses->SetColumnPosition(pcDownload, S.DisplayOrder == 1 ? 2 : 1);
        // DisplayOrder 1 gives Upload position 1 and Download position 2. Any other value keeps
        // the order of 0.
        FProcesses->SetColumnPosition(pcUpload, S.DisplayOrder == 1 ? 1 : 2);
        ui::TControlFont Font = FProcesses->Font();
        // The word "default" in the setting is sent as an empty family, which leaves the list's
        // own family.
        Font.Family = S.FontName == "default" ? std::string() : S.FontName;
        Font.SizePt = S.FontSize;
        FProcesses->SetFont(Font);
        FProcesses->SetHeaderFont(Font);
    }
    if (S.DisplayAnibars) {
        // Created on first need. Later calls only recolour it.
        if (!FBarPanel) {
            FBarPanel = new TBarPanel(this);
            FBarPanel->Name = "BarPanel";
            // A strip 30 wide at the right edge, beside the client-aligned histogram.
            FBarPanel->SetWidth(30);
            FBarPanel->SetAlign(ui::TAlign::Right);
            FBarPanel->CreateBars();
        }
        FBarPanel->SetEnableGradient(S.EnableGradient);
        FBarPanel->SetRecvColor(S.RecvColor);
        FBarPanel->SetSendColor(S.SendColor);
        FBarPanel->SetBackColor(S.BackColor);
        FBarPanel->SetGradientColor(S.GradientColor);
    } else if (FBarPanel) {
        delete FBarPanel;
        FBarPanel = nullptr;
        Realign();  // the histogram takes the strip back
    }
    FToolBar->SetVisible(S.GraphToolbar);
    FToolbarAction->SetChecked(S.GraphToolbar);
    // Click-through also requires opacity to be on, so an opaque window is never click-through.
    SetClickThrough(S.ClickThrough && S.EnableOpacity);
    UpdateSystemMenu();
}

// A docked window has no title bar whatever the setting says: the bar's edge is the screen's.
ui::TBorderStyle TfmGraph::WantedBorderStyle() const {
    return Settings().GraphTitleBar && Floating() ? ui::TBorderStyle::SizeToolWin : ui::TBorderStyle::None;
}

void TfmGraph::ApplyFontScale(double Scale) {
    // Clamped, so a stepped or stored value beyond the range lands on its limit.
    FFontScale = ClampGraphFontScale(Scale);
    FHistogram->SetFontScale(FFontScale);
}

bool TfmGraph::Locked() const { return FLockMode->Checked(); }

bool TfmGraph::Pinned() const { return FAutoOpen->Checked(); }

ui::TAction& TfmGraph::Action(const std::string& ActionName) const {
    ui::TAction* A = FActions->Find(ActionName);
    // Throws for an unknown name rather than answering null, so callers can use the reference
    // directly.
    if (!A) throw Exception("The graph window has no action " + ActionName);
    return *A;
}

// ---- Closing -------------------------------------------------------------------------------------------------------

// The window goes even when its state cannot be written (a database held by another program): the
// error is shown after the window has closed.
void TfmGraph::FormClose(ui::TCloseAction& Action) {
    std::exception_ptr Error;
    try {
        // A window that never showed loaded nothing, so nothing is written over the stored values.
        if (FShown) {
            SaveGeometry();
            SaveState();
        }
    } catch (...) {
        Error = std::current_exception();
    }
    // The window is freed after closing. FClosed tells the destructor that the save has already
    // been done.
    Action = ui::TCloseAction::Free;
    FClosed = true;
    FDelaySave->SetEnabled(false);
    // The data source is dropped so that no Tick reaches the window while it is being freed.
    OnGetHistory = nullptr;
    TellDestroyed();
    // Queued with a null window rather than this one, because this window is freed before the
    // error is shown.
    if (Error) MainQueue().Queue(nullptr, [Error] { ui::Application().HandleException(Error); });
}

void TfmGraph::Clear() {
    // The adapter list is synced with the system and saved first. Then only the first item whose
    // name matches this window's adapter is reset, and the histogram is emptied.
    TAdapterListEx& List = AdapterList();
    List.SyncSystemAdapters();
    List.SaveToDB();
    for (TAdapterItemEx* Item : List)
        if (Item->Name == FAdapterName) {
            Item->Reset();
            break;
        }
    FHistogram->Clear();
}

// ---- Moving, sizing, locking ---------------------------------------------------------------------------------------

void TfmGraph::FormMouseDown(ui::TMouseButton Button) {
    // Only a left press on a floating, unlocked window starts a move.
    if (Button != ui::TMouseButton::Left || !Floating() || Locked()) return;
    // The window follows the mouse as if its title bar had been grabbed.
    ReleaseCapture();
    // SC_MOVE combined with HTCAPTION starts the system's mouse-driven move, as if the caption had
    // been dragged.
    PostMessageW(Handle(), WM_SYSCOMMAND, SC_MOVE | HTCAPTION, 0);
}

LRESULT TfmGraph::FrameHitTest(ui::TPoint ScreenPx) {
    // Only a borderless, unlocked window with a handle is sized from its edges. A framed window
    // has the system's own sizing border.
    if (!HandleAllocated() || Locked() || BorderStyle() != ui::TBorderStyle::None) return HTNOWHERE;
    POINT P{ScreenPx.X, ScreenPx.Y};
    // The point arrives in screen pixels, and GraphEdgeAt wants client pixels.
    ScreenToClient(Handle(), &P);
    return EdgeHitCode(GraphEdgeAt({P.x, P.y}, ClientSizePx(), EdgeMarginPx()));
}

void TfmGraph::UpdateSystemMenu() {
    if (!HandleAllocated()) return;
    if (Locked()) {
        // FALSE gives the window's own editable copy of the system menu. TRUE below throws that
        // copy away, which brings Move and Size back.
        HMENU Menu = GetSystemMenu(Handle(), FALSE);
        if (!Menu) return;
        DeleteMenu(Menu, SC_SIZE, MF_BYCOMMAND);
        DeleteMenu(Menu, SC_MOVE, MF_BYCOMMAND);
    } else {
        GetSystemMenu(Handle(), TRUE);  // back to the system's own
    }
}

LRESULT TfmGraph::WndProc(UINT Msg, WPARAM W, LPARAM L) {
    switch (Msg) {
        case WM_NCHITTEST: {
            // The default answer is computed first. A locked window turns every hit except the
            // close button into client area, so neither the title bar nor the frame moves or sizes
            // it.
            const LRESULT Default = ui::TForm::WndProc(Msg, W, L);
            // Locked: nothing moves or sizes the window; its close button still closes it.
            if (Locked()) return Default == HTCLOSE ? Default : HTCLIENT;
            // Hits outside the client keep the system's codes. Inside the client, the margin near
            // each edge of a borderless window becomes a sizing zone.
            if (Default != HTCLIENT) return Default;
            const LRESULT Edge = FrameHitTest({GET_X_LPARAM(L), GET_Y_LPARAM(L)});
            return Edge != HTNOWHERE ? Edge : Default;
        }
        case WM_EXITSIZEMOVE:
            // A docked bar sized at its edge reserves its new height.
            if (!Floating()) PlaceAppBar(FDockMode);
            break;
        case AppBarCallback:
            // The shell reports position changes, such as other bars', with ABN_POSCHANGED, and a
            // docked bar then asks for its place again. The message is answered with 0, without
            // default handling.
            if (W == ABN_POSCHANGED && !Floating()) PlaceAppBar(FDockMode);
            return 0;
        case WM_DESTROY:
            // Unregistered while the handle still exists. RemoveAppBar does nothing when the
            // destructor calls it again.
            RemoveAppBar();
            break;
        default:
            break;
    }
    return ui::TForm::WndProc(Msg, W, L);
}

// ---- Geometry and state --------------------------------------------------------------------------------------------

void TfmGraph::LoadGeometry() {
    // With no stored place, G keeps its default values and goes through the same validity test as
    // a stored place.
    TGraphGeometry G;
    if (TStoredGraphPlace Place; UsageDB().GetGraphPlace(FAdapterName, Place))
        G = {Place.Left, Place.Top, Place.Width, Place.Height};
    // Stored bounds are tested against the virtual screen, the rectangle spanning all monitors.
    const ui::TRect Virtual =
        ui::TRect::FromPointSize({GetSystemMetrics(SM_XVIRTUALSCREEN), GetSystemMetrics(SM_YVIRTUALSCREEN)},
                                 {GetSystemMetrics(SM_CXVIRTUALSCREEN), GetSystemMetrics(SM_CYVIRTUALSCREEN)});
    const ui::TRect Bounds = GraphGeometryValid(G, Virtual)
                                 ? ui::TRect{G.Left, G.Top, G.Left + G.Width, G.Top + G.Height}
                                 : DefaultGraphBounds(MonitorRect(MonitorFromPoint({0, 0}, MONITOR_DEFAULTTOPRIMARY)));
    SetBoundsPx(Bounds);
    // FSavedBounds mirrors what the database holds, so the timer writes only after a real move.
    FSavedBounds = Bounds;
}

void TfmGraph::SaveGeometry() {
    if (!Floating()) return;  // docking never overwrites the floating geometry
    const ui::TRect Bounds = BoundsPx();
    UsageDB().SetGraphPlace(FAdapterName, {Bounds.Left, Bounds.Top, Bounds.Width(), Bounds.Height()});
    FSavedBounds = Bounds;
}

void TfmGraph::tmDelaySaveTimer() {
    // No save before the first show, while docked, without a handle or while minimised: the bounds
    // then are not the floating place.
    if (!FShown || !Floating() || !HandleAllocated() || IsIconic(Handle())) return;
    if (BoundsPx() != FSavedBounds) SaveGeometry();
}

void TfmGraph::LoadState() {
    TStoredGraphState State;
    if (!UsageDB().GetGraphState(FAdapterName, State)) return;
    // The stored scale is clamped too, so an out-of-range value in the database is pulled to the
    // limit.
    FFontScale = ClampGraphFontScale(State.FontScale);
    FAutoOpen->SetChecked(State.Pinned);
    FLockMode->SetChecked(State.Locked);
    const int32_t Dock = State.Dock;
    // After the window has shown. Straight to SetDock, not through the dock actions: those are
    // disabled while the window is locked, and a locked docked window must come back docked.
    uint8_t Mode = gdFloating;
    // Any stored dock value other than top or bottom means floating.
    if (Dock == gdTop || Dock == gdBottom) Mode = static_cast<uint8_t>(Dock);
    // The matching dock action is checked only after SetDock returns. If SetDock throws, the check
    // stays on floating.
    MainQueue().Queue(static_cast<ui::TWindow*>(this), [this, Mode] {
        SetDock(Mode);
        (Mode == gdTop ? FDockAbove : Mode == gdBottom ? FDockBelow : FDockFloat)->SetChecked(true);
    });
}

// Writes FDockMode as it is now, so SetDock sets FDockMode before calling this.
void TfmGraph::SaveState() { UsageDB().SetGraphState(FAdapterName, {FFontScale, Pinned(), Locked(), FDockMode}); }

// ---- Docking -------------------------------------------------------------------------------------------------------

void TfmGraph::SetDock(uint8_t Mode) {
    // Any unknown mode counts as floating.
    if (Mode != gdTop && Mode != gdBottom) Mode = gdFloating;
    if (Mode == gdFloating) {
        // Already floating: there is nothing to do and nothing to write.
        if (Floating()) return;
        // If the shell refuses the removal, the caller gets the error and the window stays docked.
        // The registration is dropped only after a removal that succeeded.
        if (FAppBarRegistered && !SHAppBarMessage(ABM_REMOVE, &FAppBar))
            throw Exception("The graph window cannot be undocked: the shell refused to remove its application bar.");
        FAppBarRegistered = false;
        FDockMode = gdFloating;
        SetBorderStyle(WantedBorderStyle());
        UpdateSystemMenu();
        // Undocking goes back to the stored floating place, which was saved on the way into
        // docking.
        LoadGeometry();
        SaveState();
        return;
    }
    if (Floating()) {
        // A move made within the last second is part of the floating geometry that undocking restores.
        if (FShown && BoundsPx() != FSavedBounds) SaveGeometry();
        // Registers first, then places the bar. A failed placement unregisters again and rethrows,
        // leaving FDockMode floating.
        RegisterAppBar();
        try {
            PlaceAppBar(Mode);
        } catch (...) {
            RemoveAppBar();
            throw;
        }
        FDockMode = Mode;
        SetBorderStyle(WantedBorderStyle());
        UpdateSystemMenu();
        SaveState();
        return;
    }
    // Already docked: the bar moves to the new edge, or is placed again at the same one.
    PlaceAppBar(Mode);
    // Placed again at the same edge: nothing to write.
    if (Mode == FDockMode) return;
    FDockMode = Mode;
    SaveState();
}

void TfmGraph::RegisterAppBar() {
    FAppBar = {};
    FAppBar.cbSize = sizeof(APPBARDATA);  // 48 bytes on x86-64, 36 on i686
    FAppBar.hWnd = Handle();
    // The shell sends its notifications to this window as AppBarCallback, which WndProc handles.
    FAppBar.uCallbackMessage = AppBarCallback;
    AppBarCall(ABM_NEW, "docked");
    FAppBarRegistered = true;
}

void TfmGraph::PlaceAppBar(uint8_t Mode) {
    const ui::TRect Monitor = MonitorRect(MonitorFromWindow(Handle(), MONITOR_DEFAULTTONEAREST));
    // Asks for the window's current height on the monitor the window is on.
    const int Height = BoundsPx().Height();
    const ui::TRect Asked = GraphDockRequest(Mode, Monitor, Height);
    FAppBar.uEdge = Mode == gdTop ? ABE_TOP : ABE_BOTTOM;
    FAppBar.rc = {Asked.Left, Asked.Top, Asked.Right, Asked.Bottom};
    // With ABM_QUERYPOS the shell may change the proposed rectangle around the taskbar and other
    // bars. GraphDockAdjusted derives the final rectangle from the shell's answer and Height, and
    // ABM_SETPOS reserves it.
    AppBarCall(ABM_QUERYPOS, "docked");
    const ui::TRect Placed =
        GraphDockAdjusted(Mode, {FAppBar.rc.left, FAppBar.rc.top, FAppBar.rc.right, FAppBar.rc.bottom}, Height);
    FAppBar.rc = {Placed.Left, Placed.Top, Placed.Right, Placed.Bottom};
    AppBarCall(ABM_SETPOS, "docked");
    // After the current message (the shell's notification, the menu's click); not when the window was
    // undocked or moved to the other edge meanwhile.
    MainQueue().Queue(static_cast<ui::TWindow*>(this), [this, Mode, Placed] {
        if (FDockMode == Mode) SetBoundsPx(Placed);
    });
}

void TfmGraph::RemoveAppBar() noexcept {
    // The flag is cleared before the call, so a second call (WM_DESTROY, then the destructor) does
    // nothing. The shell's answer is not checked, so nothing is thrown here.
    if (!FAppBarRegistered) return;
    FAppBarRegistered = false;
    SHAppBarMessage(ABM_REMOVE, &FAppBar);
}

// The shell sets no last error for these calls: the message is ours.
void TfmGraph::AppBarCall(DWORD Message, const char* What) {
    // A zero answer counts as refusal. What completes the message, so "docked" gives "cannot be
    // docked".
    if (!SHAppBarMessage(Message, &FAppBar))
        throw Exception(std::string("The graph window cannot be ") + What + ": the shell refused its application bar.");
}

}  // namespace kovalix
