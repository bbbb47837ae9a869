/*
 * Builds and runs the modeless settings dialog. The constructor creates six tabs of controls
 * through small factory helpers and wires their handlers to the preview, the enabled states and
 * the report actions. LoadControls then fills every control from Settings() while FLoading is set,
 * so handlers with side effects stay quiet. The graph preview is fed a copy of the settings
 * overlaid with the graph controls, so nothing reaches Settings() before OK or Apply. ApplyAndSave
 * copies all controls into Settings() inside one database transaction, and on an error it restores
 * the previous values and adapter states before rethrowing.
 */
#include "windows/settings.h"

#include <algorithm>
#include <exception>
#include <initializer_list>
#include <memory>
#include <utility>
#include <vector>

#include "base/clock.h"
#include "core/db.h"
#include "core/lang.h"
#include "core/os_util.h"
#include "core/services/auto_reports.h"
#include "core/settings.h"
#include "shell/adapter_list.h"
#include "shell/common_tree.h"
#include "shell/graph.h"
#include "shell/helpers.h"
#include "shell/histogram.h"
#include "shell/histogram_view.h"
#include "shell/modal_buttons_frame.h"
#include "shell/pass_prompt.h"
#include "ui/action.h"
#include "ui/application.h"
#include "ui/button.h"
#include "ui/colour_button.h"
#include "ui/combo_box.h"
#include "ui/edit.h"
#include "ui/label.h"
#include "ui/list_box.h"
#include "ui/page_control.h"
#include "ui/panel.h"
#include "ui/radio_group.h"
#include "ui/track_bar.h"
#include "windows/auto_reports_edit.h"
#include "windows/email_settings.h"
#include "windows/hidden_settings.h"
#include "windows/hot_key.h"
#include "windows/hour_display.h"
#include "windows/quota_rules.h"

namespace kovalix {

// A function-local static, created on first call, so every caller reads and fills the same set of
// hooks.
TSettingsJoins& SettingsJoins() {
    static TSettingsJoins Joins;
    return Joins;
}

namespace {

// An empty hook counts as false, so a missing platform check reads as unsupported instead of
// throwing std::bad_function_call.
bool Ask(const std::function<bool()>& Join) { return Join && Join(); }

ui::TTabSheet* NewTab(ui::TPageControl* Pages, const char* Name, const char* Caption) {
    auto* Tab = new ui::TTabSheet(Pages);
    Tab->Name = Name;
    Tab->SetCaption(Caption);
    return Tab;
}

// Each factory names the control and places it in DIPs with Parent as owner; nothing here deletes
// it, and callers keep only the raw pointer.
ui::TLabel* NewLabel(ui::TWindow* Parent, const char* Name, const char* Caption, int Left, int Top, int Width = 220) {
    auto* Label = new ui::TLabel(Parent);
    Label->Name = Name;
    Label->SetCaption(Caption);
    Label->SetBoundsDip(Left, Top, Width, 18);
    return Label;
}

// Pick-only lists; the item order is what the index helpers and TakeIndex map to stored setting
// values.
ui::TComboBox* NewList(ui::TWindow* Parent, const char* Name, int Left, int Top, int Width,
                       const std::vector<std::string>& Items) {
    auto* List = new ui::TComboBox(Parent);
    List->Name = Name;
    List->SetStyle(ui::TComboStyle::DropDownList);
    for (const std::string& Item : Items) List->AddItem(Item);
    List->SetBoundsDip(Left, Top, Width, 23);
    return List;
}

ui::TCheckBox* NewCheck(ui::TWindow* Parent, const char* Name, const char* Caption, int Left, int Top,
                        int Width = 330) {
    auto* Box = new ui::TCheckBox(Parent);
    Box->Name = Name;
    Box->SetCaption(Caption);
    Box->SetBoundsDip(Left, Top, Width, 21);
    return Box;
}

ui::TSpinEdit* NewSpin(ui::TWindow* Parent, const char* Name, int Left, int Top, int Min, int Max, int Step = 1) {
    auto* Spin = new ui::TSpinEdit(Parent);
    Spin->Name = Name;
    Spin->SetMinValue(Min);
    Spin->SetMaxValue(Max);
    Spin->SetIncrement(Step);
    Spin->SetBoundsDip(Left, Top, 80, 23);
    return Spin;
}

ui::TRadioGroup* NewRadios(ui::TWindow* Parent, const char* Name, const char* Caption, int Left, int Top, int Width,
                           int Height, const std::vector<std::string>& Items) {
    auto* Group = new ui::TRadioGroup(Parent);
    Group->Name = Name;
    Group->SetCaption(Caption);
    Group->SetItems(Items);
    Group->SetBoundsDip(Left, Top, Width, Height);
    return Group;
}

ui::TColorButton* NewColour(ui::TWindow* Parent, const char* Name, const char* Caption, int Left, int Top) {
    auto* Button = new ui::TColorButton(Parent);
    Button->Name = Name;
    Button->SetCaption(Caption);
    Button->SetBoundsDip(Left, Top, 160, 27);
    return Button;
}

ui::TButton* NewButton(ui::TWindow* Parent, const char* Name, const char* Caption, int Left, int Top, int Width = 120) {
    auto* Button = new ui::TButton(Parent);
    Button->Name = Name;
    Button->SetCaption(Caption);
    Button->SetBoundsDip(Left, Top, Width, 25);
    return Button;
}

// Out-of-range stored values, such as -1 from a day setting of 0 or 7 in a six-item list, leave
// the selection unchanged instead of failing.
void Select(ui::TComboBox* List, int Index) {
    if (Index >= 0 && Index < List->Items().Count()) List->SetItemIndex(Index);
}

// No selection (-1) leaves the field untouched; otherwise the position is cast straight to the
// field's type, so the item order must match the setting's numbering.
template <class T>
void TakeIndex(ui::TComboBox* List, T& Field) {
    const int Index = List->ItemIndex();
    if (Index >= 0) Field = static_cast<T>(Index);
}

// The per-second rate list: "Automatic", then the three units of the byte or bit scale.
void FillRateUnits(ui::TComboBox* List, uint8_t DisplayUnit) {
    const std::array<const char*, 3> Units = RateUnitNames(DisplayUnit);
    // The first call, on an empty list, builds four items. Later calls only rewrite items 1 to 3,
    // so "Automatic" stays at index 0 and the count stays 4.
    if (List->Items().Count() != 4) {
        List->Items().Clear();
        List->AddItem(Translate("Automatic"));
        for (int I = 0; I < 3; ++I) List->AddItem("");
    }
    // Each unit becomes its translated name, a slash and the translated "s".
    for (int I = 0; I < 3; ++I) List->Items().SetString(I + 1, Translate(Units[I]) + "/" + Translate("s"));
}

}  // namespace

TfmSettings::TfmSettings(ui::TComponent* Owner) : TfmBaseDialog(Owner) {
    Name = "fmSettings";
    SetCaption("Settings");
    // 15 taller than the tabs' design: the room left above the button row comes off the tabs.
    SetClientSizeDip(740, 595);
    Position = ui::TPosition::ScreenCenter;
    // The form frees itself on close, so no caller may keep or delete the pointer afterwards.
    OnClose = [](TObject*, ui::TCloseAction& Action) { Action = ui::TCloseAction::Free; };
    // A double click on the form opens the hidden settings, like Ctrl+O below.
    OnDblClick = [this](TObject*) { ShowHiddenSettings(); };
    // The button row covers the form's bottom edge: a double click beside its buttons is one on the form.
    for (ui::TWindow* Row : std::initializer_list<ui::TWindow*>{fmModalControls, fmModalControls->fpFlowPanel})
        Row->OnDblClick = OnDblClick;

    alMain = new ui::TActionList(this);
    const auto NewAction = [this](const char* Name, const char* Caption) {
        auto* Action = new ui::TAction(alMain);
        Action->Name = Name;
        Action->SetCaption(Caption);
        return Action;
    };
    acHiddenSettings = NewAction("acHiddenSettings", "Hidden Settings");
    acHiddenSettings->SetShortCut(ui::scCtrl | 'O');
    acHiddenSettings->OnExecute = [this](TObject*) { ShowHiddenSettings(); };
    acManageAdapters = NewAction("acManageAdapters", "Settings...");
    // Re-run on every action update: the adapter settings need adapter mode and a ShowAdapters
    // hook.
    acManageAdapters->OnUpdate = [this](TObject*) {
        acManageAdapters->SetEnabled(rbModeAdapter->Checked() && SettingsJoins().ShowAdapters);
    };
    acManageAdapters->OnExecute = [this](TObject*) {
        // The list is refilled however the dialog closed: a source it removed before a Cancel must not
        // stay listed.
        struct TRefill {
            TfmSettings* Self;
            // The destructor runs even when ShowAdapters throws, so the list is refilled on every
            // way out.
            ~TRefill() { Self->FillSourceList(); }
        } Refill{this};
        if (SettingsJoins().ShowAdapters) SettingsJoins().ShowAdapters();
    };
    acManageNetworks = NewAction("acManageNetworks", "Networks");
    acManageNetworks->OnUpdate = [this](TObject*) { acManageNetworks->SetEnabled(bool(SettingsJoins().ShowNetworks)); };
    acManageNetworks->OnExecute = [](TObject*) {
        // The hook works on a copy; only when it reports success is the result stored, and any
        // value above 1 is stored as 0 (2 becomes 0).
        uint8_t Selection = Settings().NetSelection;
        if (SettingsJoins().ShowNetworks && SettingsJoins().ShowNetworks(Selection))
            Settings().NetSelection = Selection <= 1 ? Selection : 0;
    };
    acAddReport = NewAction("acAddReport", "Add");
    acAddReport->OnExecute = [this](TObject*) { AddReport(); };
    acUpdateReport = NewAction("acUpdateReport", "Update");
    acUpdateReport->OnExecute = [this](TObject*) { UpdateReport(); };
    acDeleteReport = NewAction("acDeleteReport", "Delete");
    acDeleteReport->OnExecute = [this](TObject*) { DeleteReport(); };
    acTestReport = NewAction("acTestReport", "Test");
    acTestReport->OnExecute = [this](TObject*) { TestReport(); };
    // These three need a focused report row; re-checked on each update, so deleting the last
    // report greys them out.
    for (ui::TAction* Action : {acUpdateReport, acDeleteReport, acTestReport})
        Action->OnUpdate = [this, Action](TObject*) { Action->SetEnabled(SelectedReport() != nullptr); };

    pcMain = new ui::TPageControl(this);
    pcMain->Name = "pcMain";
    pcMain->SetAlign(ui::TAlign::Client);
    pcMain->SetBorderSpacing({.Bottom = 15});  // the room the other dialogs leave above their buttons
    tsMain = NewTab(pcMain, "tsMain", "Main");
    tsAdvanced = NewTab(pcMain, "tsAdvanced", "Advanced");
    tsGraph = NewTab(pcMain, "tsGraph", "Graph");
    tsGraphColors = NewTab(pcMain, "tsGraphColors", "Graph Colours");
    tsNotifications = NewTab(pcMain, "tsNotifications", "Notifications");
    tsReports = NewTab(pcMain, "tsReports", "Reports");
    // Each builder fills its tab through the tab pointers created just above, so they must come
    // after the NewTab calls.
    CreateMainTab();
    CreateAdvancedTab();
    CreateGraphTab();
    CreateColoursTab();
    CreateNotificationsTab();
    CreateReportsTab();

    // Modeless: OK and Cancel close the dialog themselves; OK only once the settings are stored.
    fmModalControls->btOK->OnClick = [this](TObject*) {
        ApplyAndSave();
        // ApplyAndSave rethrows when the save fails, so Close is skipped and the dialog stays open
        // with the user's values.
        Close();
    };
    fmModalControls->btCancel->OnClick = [this](TObject*) { Close(); };
    btApply = AddButton(Translate("Apply"));
    btApply->Name = "btApply";
    btApply->OnClick = [this](TObject*) { ApplyAndSave(); };
    btPassword = AddButton(Translate("Password..."));
    btPassword->Name = "btPassword";
    // The password prompt acts on its own, apart from OK, Apply or Cancel.
    btPassword->OnClick = [](TObject*) { TfmPassPrompt::SetPassword(); };
    btHelp = AddButton(Translate("Help"));
    btHelp->Name = "btHelp";
    btHelp->OnClick = [](TObject*) { OSUtilInstance().ShellOpen(Settings().ManualAddress()); };

    // Last, once the controls of all six tabs exist: loading fills them all and runs handlers that
    // read several tabs.
    LoadControls();
}

TfmSettings::~TfmSettings() {
    // The rows point at the reports' IDs: they go before the IDs do.
    stAutoReports->Clear();
}

// ---- Building the tabs ---------------------------------------------------------------------------------------------

void TfmSettings::CreateMainTab() {
    ui::TWindow* P = tsMain;
    cbDarkMode = NewCheck(P, "cbDarkMode", "Dark mode", 15, 12);
    cbAutoStart = NewCheck(P, "cbAutoStart", "Start automatically", 15, 36);
    cbAutoStart->OnChange = [this](TObject*) {
        // FLoading keeps LoadControls, which sets this box from the hook, from calling
        // SetAutoStart back; a user change is applied at once, not on OK.
        if (!FLoading && SettingsJoins().SetAutoStart) SettingsJoins().SetAutoStart(cbAutoStart->Checked());
    };
    cbAutoCheck = NewCheck(P, "cbAutoCheck", "Check for updates automatically", 15, 60);
    lbVolumeUnit = NewLabel(P, "lbVolumeUnit", "Volume unit", 15, 95);
    // VolumeUnitIndex and VolumeUnitOfIndex map between these positions and the stored unit.
    cmbVolumeUnit = NewList(P, "cmbVolumeUnit", 15, 113, 220,
                            {"Automatic", "Terabyte", "Gigabyte", "Megabyte", "Kilobyte", "Byte"});
    lbDisplayFormat = NewLabel(P, "lbDisplayFormat", "Speed", 255, 95);
    // Left empty here: LoadControls and RateUnitChanged fill it with FillRateUnits, because its
    // texts depend on the byte or bit scale.
    cmbDisplayFormat = NewList(P, "cmbDisplayFormat", 255, 113, 220, {});
    lbTrayClick = NewLabel(P, "lbTrayClick", "On tray icon click display", 15, 145);
    // TrayClickIndex and TrayClickOfIndex map between these positions and the stored value.
    cmbTrayClick =
        NewList(P, "cmbTrayClick", 15, 163, 220,
                {"Current transfer rate", "Current session", "Today's usage", "This week's usage", "This month's usage",
                 "Applications", "Usage Report", "Usage graph", "Quota", "Netstat", "Connection Monitor"});
    lbTrayHover = NewLabel(P, "lbTrayHover", "On tray icon hover display", 255, 145);
    // Taken with TakeIndex, so a position is the stored value itself, 0 meaning Nothing.
    cmbTrayHover = NewList(P, "cmbTrayHover", 255, 163, 220,
                           {"Nothing", "Current transfer rate", "Current session", "Today's usage", "This week's usage",
                            "This month's usage", "Applications"});
    // The hot-key fields: 3 px below their labels, as wide and high as the lists above them.
    lbGraphHotkey = NewLabel(P, "lbGraphHotkey", "Graph hotkey", 15, 195);
    GraphHotKeyEdit = new THotKey(P);
    GraphHotKeyEdit->Name = "GraphHotKeyEdit";
    GraphHotKeyEdit->SetBoundsDip(15, 216, 220, 23);
    lbUsageHotkey = NewLabel(P, "lbUsageHotkey", "Usage hotkey", 255, 195);
    UsageHotKeyEdit = new THotKey(P);
    UsageHotKeyEdit->Name = "UsageHotKeyEdit";
    UsageHotKeyEdit->SetBoundsDip(255, 216, 220, 23);
    rbModeAdapter = new ui::TRadioButton(P);
    rbModeAdapter->Name = "rbModeAdapter";
    rbModeAdapter->SetCaption("Monitor a network adapter on this computer or a remote router.");
    rbModeAdapter->SetBoundsDip(15, 255, 675, 21);
    // Both radio buttons call ModeChange, which enables the source list only in adapter mode.
    rbModeAdapter->OnChange = [this](TObject*) { ModeChange(); };
    lbMonIfs = new ui::TListBox(P);
    lbMonIfs->Name = "lbMonIfs";
    lbMonIfs->SetBoundsDip(35, 280, 525, 95);
    btManageAdapters = NewButton(P, "btManageAdapters", "Settings...", 570, 280);
    // The action now gives the button its enabled state and its click.
    btManageAdapters->SetAction(acManageAdapters);
    btManageNetworks = NewButton(P, "btManageNetworks", "Networks", 570, 312);
    btManageNetworks->SetAction(acManageNetworks);
    rbModeProcess = new ui::TRadioButton(P);
    rbModeProcess->Name = "rbModeProcess";
    rbModeProcess->SetCaption("Monitor application Internet usage while excluding local network traffic.");
    rbModeProcess->SetBoundsDip(15, 385, 675, 21);
    rbModeProcess->OnChange = [this](TObject*) { ModeChange(); };
}

void TfmSettings::CreateAdvancedTab() {
    ui::TWindow* P = tsAdvanced;
    gbHours = new ui::TGroupBox(P);
    gbHours->Name = "gbHours";
    gbHours->SetCaption("Hours in 24-hr format");
    gbHours->SetBoundsDip(15, 10, 675, 260);
    gbHours->Padding = {10, 10, 10, 10};
    // The grid fills the group box inside its 10 px padding.
    HourGrid = new THourDisplay(gbHours);
    HourGrid->Name = "HourGrid";
    HourGrid->SetAlign(ui::TAlign::Client);
    lbWeekStarts = NewLabel(P, "lbWeekStarts", "Week starts on", 15, 285);
    cmbWeekStarts = NewList(P, "cmbWeekStarts", 15, 303, 220,
                            {"Monday", "Tuesday", "Wednesday", "Thursday", "Friday", "Saturday", "Sunday"});
    lbMonthStarts = NewLabel(P, "lbMonthStarts", "Month starts on", 255, 285);
    // Filled in LoadControls from MonthStartItems, whose texts depend on the language.
    cmbMonthStarts = NewList(P, "cmbMonthStarts", 255, 303, 220, {});
    cbEnablePeerSync = NewCheck(P, "cbEnablePeerSync",
                                "Synchronise usage data with other Kovalix instances on the network", 15, 345, 675);
}

void TfmSettings::CreateGraphTab() {
    ui::TWindow* P = tsGraph;
    // Only repaints the preview; nothing is stored before OK or Apply.
    const auto Changed = [this](TObject*) { UpdatePreview(); };
    cbAlwaysOnTop = NewCheck(P, "cbAlwaysOnTop", "Always on top", 15, 10, 220);
    cbGraphTitleBar = NewCheck(P, "cbGraphTitleBar", "Display window title bar", 15, 34, 220);
    cbEnableOpacity = NewCheck(P, "cbEnableOpacity", "Window opacity, %", 15, 58, 150);
    // Opacity from 10 to 100 percent in steps of 10.
    seGraphOpacity = NewSpin(P, "seGraphOpacity", 170, 57, 10, 100, 10);
    cbDisplayAnibars = NewCheck(P, "cbDisplayAnibars", "Display animated usage bars on the graph", 15, 82, 330);
    rgDisplayOrder = NewRadios(P, "rgDisplayOrder", "Display order", 15, 112, 140, 70,
                               {"\xE2\x96\xBC : \xE2\x96\xB2", "\xE2\x96\xB2 : \xE2\x96\xBC"});
    rgDisplayUnit = NewRadios(P, "rgDisplayUnit", "Transfer rate unit", 160, 112, 205, 70, {"Bytes/s", "Bits/s"});
    rgGraphType =
        NewRadios(P, "rgGraphType", "Graph type", 15, 190, 330, 70, {"Histogram", "Polyline", "Numeric", "Columns"});
    rgGraphType->SetColumns(2);
    NewLabel(P, "lbGraphIconKind", "Tray icon", 15, 270);
    cmbGraphIconKind = NewList(P, "cmbGraphIconKind", 15, 288, 160,
                               {"Colourful icon", "Dark icon", "Light icon", "Histogram", "Thick bars", "Thin bars"});
    cbLeftToRight = NewCheck(P, "cbLeftToRight", "Left to right", 185, 270, 160);
    cbLogScale = NewCheck(P, "cbLogScale", "Logarithmic scale", 185, 294, 160);
    cbMinuteTicks = NewCheck(P, "cbMinuteTicks", "Minute ticks", 185, 318, 160);
    cbFixedScale = NewCheck(P, "cbFixedScale", "Fixed Y-axis scale", 15, 330, 160);
    // Turns the max-rate fields on or off and rescales the preview.
    cbFixedScale->OnChange = [this](TObject*) {
        UpdateEnabledStates();
        UpdatePreview();
    };
    leMaxRate = new ui::TLabeledEdit(P);
    leMaxRate->Name = "leMaxRate";
    leMaxRate->EditLabel()->SetCaption("Max rate");
    leMaxRate->SetBoundsDip(15, 375, 100, 23);
    cmbFixedRateUnit = NewList(P, "cmbFixedRateUnit", 125, 375, 80, {"KB", "MB", "kbit", "Mbit"});
    NewLabel(P, "lbFontName", "Font", 15, 410);
    cmbFontName = NewList(P, "cmbFontName", 15, 428, 220, {});
    NewLabel(P, "lbFontSize", "Size", 245, 410, 80);
    seFontSize = NewSpin(P, "seFontSize", 245, 428, 0, 100);
    btResetGraph = NewButton(P, "btResetGraph", "Reset Position", 15, 465, 150);
    btResetGraph->OnClick = [this](TObject*) { ResetGraphPositions(); };
    pnSampleGraph = new ui::TPanel(P);
    pnSampleGraph->Name = "pnSampleGraph";
    pnSampleGraph->SetBoundsDip(370, 10, 320, 250);
    Preview = new THistogram(pnSampleGraph);
    Preview->Name = "Preview";
    Preview->SetAlign(ui::TAlign::Client);
    Preview->SetDrawOutline(true);
    // Sample data is filled once here; UpdatePreview refills it only when the rate unit or the
    // fixed maximum changes.
    Preview->FillSampleData();
    for (ui::TCheckBox* Box : {cbLeftToRight, cbLogScale, cbMinuteTicks}) Box->OnChange = Changed;
    rgGraphType->OnSelectionChanged = Changed;
    rgDisplayOrder->OnSelectionChanged = Changed;
    // A rate unit change also relabels the speed list on the Main tab before repainting.
    rgDisplayUnit->OnSelectionChanged = [this](TObject*) { RateUnitChanged(); };
    leMaxRate->OnChange = Changed;
    cmbFixedRateUnit->OnChange = Changed;
    cmbFontName->OnChange = Changed;
    seFontSize->OnChange = Changed;
}

void TfmSettings::CreateColoursTab() {
    ui::TWindow* P = tsGraphColors;
    const auto Changed = [this](TObject*) { UpdatePreview(); };
    NewLabel(P, "lbColorScheme", "Colour scheme", 15, 10);
    cmbColorScheme = NewList(P, "cmbColorScheme", 15, 28, 220, {});
    // Choosing a scheme overwrites the four colour buttons and the gradient colour; each can still
    // be changed by hand afterwards.
    cmbColorScheme->OnChange = [this](TObject*) { ColorSchemeChanged(); };
    cbColorBack = NewColour(P, "cbColorBack", "Background", 15, 65);
    cbColorRecv = NewColour(P, "cbColorRecv", "Data in", 15, 97);
    cbColorSend = NewColour(P, "cbColorSend", "Data out", 15, 129);
    cbColorText = NewColour(P, "cbColorText", "Text", 15, 161);
    cbEnableGradient = NewCheck(P, "cbEnableGradient", "Gradient background", 15, 200, 170);
    // No caption: the button sits beside the gradient check box, which names it.
    cbColorGrad = NewColour(P, "cbColorGrad", "", 190, 197);
    cbEnableBackImage = NewCheck(P, "cbEnableBackImage", "Background image", 15, 235, 170);
    feBackImage = new ui::TFileNameEdit(P);
    feBackImage->Name = "feBackImage";
    feBackImage->Filter = Translate("Images") + "|*.bmp;*.png;*.jpg;*.jpeg";
    feBackImage->SetBoundsDip(15, 260, 330, 23);
    cbTransparent = NewCheck(P, "cbTransparent", "Transparent background in taskbar", 15, 295, 330);
    NewLabel(P, "lbLineSize", "Line step and size", 15, 330);
    tbLineSize = new ui::TTrackBar(P);
    tbLineSize->Name = "tbLineSize";
    // The same 1 to 10 range to which loading and storing clamp GraphLineStep.
    tbLineSize->SetRange(1, 10);
    tbLineSize->SetBoundsDip(15, 350, 330, 30);
    for (ui::TColorButton* Button : {cbColorBack, cbColorRecv, cbColorSend, cbColorText, cbColorGrad})
        Button->OnColorChanged = Changed;
    for (ui::TCheckBox* Box : {cbEnableGradient, cbEnableBackImage}) Box->OnChange = Changed;
    feBackImage->OnChange = Changed;
    tbLineSize->OnChange = Changed;
}

void TfmSettings::CreateNotificationsTab() {
    ui::TWindow* P = tsNotifications;
    // Every handler on this tab only recomputes which controls are enabled.
    const auto States = [this](TObject*) { UpdateEnabledStates(); };
    cbEnableNotifications = NewCheck(P, "cbEnableNotifications", "Enable notifications", 15, 10);
    cbEnableNotifications->OnChange = States;
    gbNotifyCondition = new ui::TGroupBox(P);
    gbNotifyCondition->Name = "gbNotifyCondition";
    gbNotifyCondition->SetCaption("Condition");
    gbNotifyCondition->SetBoundsDip(15, 40, 675, 150);
    ui::TWindow* C = gbNotifyCondition;
    cmbNotifyCondition = NewList(
        C, "cmbNotifyCondition", 10, 25, 250,
        {"\xE2\x96\xB2 Uploaded", "\xE2\x96\xBC Downloaded", "\xE2\x96\xBC Downloaded or \xE2\x96\xB2 Uploaded"});
    cmbNotifyComparison = NewList(C, "cmbNotifyComparison", 270, 25, 150, {"More than", "Less than"});
    NewLabel(C, "lbNotifySize", "Size", 10, 58, 100);
    // The range tops out at 1000000000; LoadControls clamps the stored unsigned value to it so the
    // int cast cannot turn negative.
    seNotifyValue = NewSpin(C, "seNotifyValue", 10, 76, 0, 1000000000);
    cmbNotifyUnit = NewList(C, "cmbNotifyUnit", 100, 76, 80, {"KB", "MB", "GB"});
    NewLabel(C, "lbNotifyTime", "Time period", 200, 58, 120);
    seNotifyTimeValue = NewSpin(C, "seNotifyTimeValue", 200, 76, 0, 1000000000);
    cmbNotifyTimeUnit = NewList(C, "cmbNotifyTimeUnit", 290, 76, 80, {"s", "min", "h"});
    NewLabel(C, "lbNotifyTraffic", "Traffic", 390, 58, 150);
    cmbNotifyTraffic = NewList(C, "cmbNotifyTraffic", 390, 76, 150, {"All traffic", "Peak", "Off-peak"});
    gbNotifyActions = new ui::TGroupBox(P);
    gbNotifyActions->Name = "gbNotifyActions";
    gbNotifyActions->SetCaption("Actions");
    gbNotifyActions->SetBoundsDip(15, 200, 675, 190);
    ui::TWindow* A = gbNotifyActions;
    cbNotifyMessage = NewCheck(A, "cbNotifyMessage", "Display message", 10, 25, 250);
    cbNotifyGraph = NewCheck(A, "cbNotifyGraph", "Bring up the graph", 10, 50, 250);
    cbNotifyExecFile = NewCheck(A, "cbNotifyExecFile", "Run", 10, 75, 120);
    feNotifyExecFile = new ui::TFileNameEdit(A);
    feNotifyExecFile->Name = "feNotifyExecFile";
    feNotifyExecFile->SetBoundsDip(140, 74, 400, 23);
    cbNotifyShutdown = NewCheck(A, "cbNotifyShutdown", "Shutdown the computer", 10, 105, 250);
    cmbNotifyShutdown =
        NewList(A, "cmbNotifyShutdown", 270, 104, 150, {"Power off", "Hibernate", "Stand by", "Restart"});
    cbNotifyEmail = NewCheck(A, "cbNotifyEmail", "Send email", 10, 135, 400);
    btNotifyEmail = NewButton(A, "btNotifyEmail", "E-mail Settings", 420, 133, 200);
    btNotifyEmail->OnClick = [this](TObject*) { NotifyEmailClick(); };
    // Each of these checks enables its own field, file edit, shutdown list or e-mail button,
    // through UpdateEnabledStates.
    for (ui::TCheckBox* Box : {cbNotifyExecFile, cbNotifyShutdown, cbNotifyEmail}) Box->OnChange = States;
}

void TfmSettings::CreateReportsTab() {
    ui::TWindow* P = tsReports;
    stAutoReports = new TLazVirtualStringTree(P);
    stAutoReports->Name = "stAutoReports";
    stAutoReports->SetBoundsDip(15, 10, 675, 420);
    stAutoReports->SetTreeOptions(tfSortable | tfCopy | tfHeader);
    for (const char* Column : {"Type", "Target", "Frequency", "Format", "Due"}) stAutoReports->AddColumn(Column, 120);
    // Rows need no setup: each row's data is its report ID pointer, given by AddChild.
    stAutoReports->OnInitNode = [](TObject*, ui::TVirtualNode*, ui::TVirtualNode*, ui::TNodeInitStates&) {};
    stAutoReports->OnGetText = [this](TObject*, ui::TVirtualNode* Node, int Column, int, std::string& Text) {
        const TAutoReport* Report = ReportOf(Node);
        // A row whose ID no longer finds a report shows empty cells.
        if (!Report) return;
        const TAutoReport& R = *Report;
        static const char* const Types[] = {"E-mail", "File", "HTTP POST"};
        static const char* const Periods[] = {"Daily", "Weekly", "Monthly"};
        static const char* const Formats[] = {"HTML", "CSV", "TXT", "XML", "JSON"};
        switch (Column) {
            case 0:
                // Out-of-range Output, Period or Format values show an empty cell rather than
                // reading past the arrays; Output 3, for example, shows nothing.
                Text = R.Output <= 2 ? Translate(Types[R.Output]) : std::string();
                break;
            case 1:
                Text = R.Target;
                break;
            case 2:
                Text = R.Period <= 2 ? Translate(Periods[R.Period]) : std::string();
                break;
            case 3:
                // Format names are shown untranslated.
                Text = R.Format <= 4 ? Formats[R.Format] : "";
                break;
            default:
                // Column 4 and beyond: the due date, computed from a settings snapshot and the
                // current time, so it moves as time passes.
                Text = FormatDateTime(FormatSettings().ShortDateFormat, R.GetDueDate(*Settings().Snapshot(), Now()));
                break;
        }
    };
    // The due dates by date: their text (day first in many languages) does not sort.
    stAutoReports->OnCompareNodes = [this](TObject*, ui::TVirtualNode* A, ui::TVirtualNode* B, int Column,
                                           int& Result) {
        if (Column == 4) {
            const TAutoReport *First = ReportOf(A), *Second = ReportOf(B);
            const auto Due = [](const TAutoReport* R) {
                // A row without a report sorts as date 0.
                return R ? R->GetDueDate(*Settings().Snapshot(), Now()) : TDateTime(0);
            };
            const TDateTime DueA = Due(First), DueB = Due(Second);
            Result = DueA < DueB ? -1 : DueA > DueB ? 1 : 0;
            return;
        }
        std::string TextA, TextB;
        // All other columns compare by the text the cells show, with the tree's own text
        // comparison.
        stAutoReports->CellText(A, Column, ui::ttNormal, TextA);
        stAutoReports->CellText(B, Column, ui::ttNormal, TextB);
        Result = stAutoReports->TextCompare()(TextA, TextB);
    };
    stAutoReports->OnNodeDblClick = [this](TObject*, const ui::THitInfo& Hit) {
        // A double click on empty space (no node) does nothing.
        if (Hit.Node) UpdateReport();
    };
    btAddReport = NewButton(P, "btAddReport", "Add", 15, 440, 100);
    btAddReport->SetAction(acAddReport);
    btUpdateReport = NewButton(P, "btUpdateReport", "Update", 125, 440, 100);
    btUpdateReport->SetAction(acUpdateReport);
    btDeleteReport = NewButton(P, "btDeleteReport", "Delete", 235, 440, 100);
    btDeleteReport->SetAction(acDeleteReport);
    btTestReport = NewButton(P, "btTestReport", "Test", 345, 440, 100);
    btTestReport->SetAction(acTestReport);
}

// ---- Loading -------------------------------------------------------------------------------------------------------

void TfmSettings::LoadControls() {
    const TSettings& S = Settings();
    // Held until the end so handlers fired by the setters below skip their side effects.
    FLoading = true;
    // "default" is always item 0, before the installed fonts.
    cmbFontName->AddItem("default");
    for (const std::string& Font : ui::Screen().Fonts()) cmbFontName->AddItem(Font);
    // Must come before the Select on cmbDisplayFormat below, or that list would still be empty.
    FillRateUnits(cmbDisplayFormat, S.DisplayUnit);
    for (const std::string& Item : MonthStartItems(Language().IsEnglish())) cmbMonthStarts->AddItem(Item);

    // Main.
    cbDarkMode->SetChecked(S.DarkMode);
    cbAutoCheck->SetChecked(S.EnableUpdateAutoCheck);
    Select(cmbVolumeUnit, VolumeUnitIndex(S.VolumeUnit));
    Select(cmbDisplayFormat, S.DisplayFormat);
    Select(cmbTrayClick, TrayClickIndex(S.TrayClick));
    Select(cmbTrayHover, S.TrayHover);
    GraphHotKeyEdit->SetHotKey(S.GraphHotkey);
    UsageHotKeyEdit->SetHotKey(S.UsageHotkey);
    rbModeAdapter->SetChecked(S.TrackMode == 0);
    rbModeProcess->SetChecked(S.TrackMode == 1);
    // Advanced.
    HourGrid->LoadHours();
    // Stored days are 1-based: WeekStartsOn 1 selects Monday at index 0, while 0 gives -1, which
    // Select ignores.
    Select(cmbWeekStarts, S.WeekStartsOn - 1);
    Select(cmbMonthStarts, S.MonthStartsOn - 1);
    cbEnablePeerSync->SetChecked(S.EnablePeerSync);
    // Graph.
    cbAlwaysOnTop->SetChecked(S.AlwaysOnTop);
    cbGraphTitleBar->SetChecked(S.GraphTitleBar);
    cbEnableOpacity->SetChecked(S.EnableOpacity);
    seGraphOpacity->SetValue(S.GraphOpacity);
    cbDisplayAnibars->SetChecked(S.DisplayAnibars);
    // Stored values beyond the radio items fall back to the first item.
    rgDisplayOrder->SetItemIndex(S.DisplayOrder <= 1 ? S.DisplayOrder : 0);
    rgDisplayUnit->SetItemIndex(S.DisplayUnit <= 1 ? S.DisplayUnit : 0);
    rgGraphType->SetItemIndex(S.LineType <= 3 ? S.LineType : 0);
    Select(cmbGraphIconKind, S.GraphIconKind);
    cbLeftToRight->SetChecked(S.LeftToRight);
    cbLogScale->SetChecked(S.LogScale);
    cbMinuteTicks->SetChecked(S.MinuteTicks);
    cbFixedScale->SetChecked(S.FixedScale);
    leMaxRate->SetText(std::to_string(S.FixedScaleValue));
    Select(cmbFixedRateUnit, S.FixedScaleUnit);
    Select(cmbFontName, std::max(0, cmbFontName->Items().IndexOf(S.FontName)));
    seFontSize->SetValue(S.FontSize);
    // Graph Colours.
    cbColorBack->SetButtonColor(S.BackColor);
    cbColorRecv->SetButtonColor(S.RecvColor);
    cbColorSend->SetButtonColor(S.SendColor);
    cbColorText->SetButtonColor(S.TextColor);
    cbEnableGradient->SetChecked(S.EnableGradient);
    cbColorGrad->SetButtonColor(S.GradientColor);
    cbEnableBackImage->SetChecked(S.EnableBackImage);
    feBackImage->SetFileName(S.BackImageFileName);
    cbTransparent->SetChecked(S.Transparent);
    // Clamped to the track bar's 1 to 10 range.
    tbLineSize->SetPosition(std::clamp(S.GraphLineStep, 1, 10));

    // After the radio buttons are set, so the source list's enabled state matches the loaded mode.
    ModeChange();
    FillSourceList();
    for (const TNamedColorScheme& Scheme : ColorSchemes()) cmbColorScheme->AddItem(Scheme.Name);
    // The first scheme is selected first; if no scheme below matches the stored name, it stays
    // selected.
    Select(cmbColorScheme, 0);
    for (int I = 0; I < cmbColorScheme->Items().Count(); ++I)
        if (FindColorScheme(cmbColorScheme->Items().Strings(I)) == FindColorScheme(S.ColorScheme)) {
            cmbColorScheme->SetItemIndex(I);
            break;
        }
    HourGrid->SetColour(0, S.OnPeakColor);
    HourGrid->SetColour(1, S.OffPeakColor);
    HourGrid->SetColour(2, S.IgnoreColor);
    // Set only now, after the graph and colour controls are loaded: the handlers fired by the
    // setters above returned early from UpdatePreview instead of painting half-loaded values.
    FPreviewReady = true;
    UpdatePreview();

    // Notifications.
    cbEnableNotifications->SetChecked(S.NotificationEnabled);
    Select(cmbNotifyCondition, S.NotifyCondition);
    Select(cmbNotifyComparison, S.NotifyComparison);
    // A stored 4000000000 becomes 1000000000, the spin's maximum, so the int cast cannot wrap.
    seNotifyValue->SetValue(static_cast<int>(std::min<uint32_t>(S.NotifySizeValue, 1000000000)));
    Select(cmbNotifyUnit, S.NotifySizeUnit);
    seNotifyTimeValue->SetValue(static_cast<int>(std::min<uint32_t>(S.NotifyTimeValue, 1000000000)));
    Select(cmbNotifyTimeUnit, S.NotifyTimeUnit);
    Select(cmbNotifyTraffic, NotifyHoursIndex(S.NotifyHours));
    // The action bits are split into five checks; TakeControls packs them back with
    // NotifyActionBits in the order Message, Run, Shutdown, Graph, Email.
    const TNotifyActionChecks Checks = NotifyActionChecksOf(S.NotifyActions);
    cbNotifyMessage->SetChecked(Checks.Message);
    cbNotifyExecFile->SetChecked(Checks.Run);
    cbNotifyShutdown->SetChecked(Checks.Shutdown);
    cbNotifyGraph->SetChecked(Checks.Graph);
    cbNotifyEmail->SetChecked(Checks.Email);
    feNotifyExecFile->SetFileName(S.NotifyExecFile);
    Select(cmbNotifyShutdown, S.NotifyShutdown);
    UpdateEmailCaption();
    RefreshReports();
    // After all notification checks are set, so the enabled states follow the loaded values.
    UpdateEnabledStates();
    // Auto start comes from the hook, not from the settings; without hooks the box is unchecked
    // and greyed out.
    cbAutoStart->SetChecked(Ask(SettingsJoins().GetAutoStart));
    cbAutoStart->SetEnabled(bool(SettingsJoins().SetAutoStart));
    // Without hot-key support the fields still get the stored keys but are greyed out.
    const bool HotKeys = THotKeyGrabber::Supported();
    for (ui::TWindow* Control :
         std::initializer_list<ui::TWindow*>{GraphHotKeyEdit, UsageHotKeyEdit, lbGraphHotkey, lbUsageHotkey})
        Control->SetEnabled(HotKeys);
    FLoading = false;
}

// ---- Handlers ------------------------------------------------------------------------------------------------------

void TfmSettings::ModeChange() { lbMonIfs->SetEnabled(rbModeAdapter->Checked()); }

void TfmSettings::FillSourceList() {
    // FSources is the dialog's working copy; the list box rows follow its order, and TakeControls
    // applies it by name.
    FSources = MonitoredSources(AdapterList());
    lbMonIfs->Items().Clear();
    for (const TSourceEntry& Entry : FSources) lbMonIfs->Items().Add(Entry.DisplayName);
}

void TfmSettings::RateUnitChanged() {
    // The speed list follows the unit, keeping its selection.
    const int Index = cmbDisplayFormat->ItemIndex();
    FillRateUnits(cmbDisplayFormat, static_cast<uint8_t>(std::max(0, rgDisplayUnit->ItemIndex())));
    cmbDisplayFormat->SetItemIndex(Index);
    UpdatePreview();
}

void TfmSettings::ColorSchemeChanged() {
    const int Index = cmbColorScheme->ItemIndex();
    // Nothing selected, or a position beyond the schemes: the colours stay as they are. The list
    // was filled from ColorSchemes in order, so a position maps to a scheme.
    if (Index < 0 || Index >= static_cast<int>(ColorSchemes().size())) return;
    const TColorScheme& Scheme = ColorSchemes()[static_cast<size_t>(Index)].Scheme;
    cbColorRecv->SetButtonColor(Scheme.RecvColor);
    cbColorSend->SetButtonColor(Scheme.SendColor);
    cbColorBack->SetButtonColor(Scheme.BackColor);
    cbColorText->SetButtonColor(Scheme.TextColor);
    // The gradient colour is derived from the scheme's background, not stored in it.
    cbColorGrad->SetButtonColor(GetGradientColor(Scheme.BackColor));
    UpdatePreview();
}

void TfmSettings::UpdateEmailCaption() {
    const std::string& Address = Settings().SmtpAddr;
    // With an address set, the caption gets an arrow and the address appended.
    cbNotifyEmail->SetCaption(Translate("Send email") + (Address.empty() ? "" : " \xE2\x86\x92 " + Address));
}

void TfmSettings::NotifyEmailClick() {
    std::string Address = Settings().SmtpAddr;
    // Cancelled: the address stays as it was.
    if (!TfmEmailSettings::Execute(Address)) return;
    // Written straight into Settings() before OK or Apply; a Cancel on the main dialog does not
    // take it back.
    Settings().SmtpAddr = Address;
    UpdateEmailCaption();
}

void TfmSettings::UpdateEnabledStates() {
    // The rules themselves are in SettingsEnabledStates; this gathers the check boxes and the
    // platform hooks, where an empty hook counts as false.
    TSettingsStateInputs In;
    In.FixedScale = cbFixedScale->Checked();
    In.NotificationsOn = cbEnableNotifications->Checked();
    In.RunChecked = cbNotifyExecFile->Checked();
    In.ShutdownChecked = cbNotifyShutdown->Checked();
    In.EmailChecked = cbNotifyEmail->Checked();
    In.ProcessAvailable = Ask(SettingsJoins().ProcessAvailable);
    In.Elevated = Ask(SettingsJoins().Elevated);
    In.DarkModeSupported = Ask(SettingsJoins().DarkModeSupported);
    In.TransparencySupported = Ask(SettingsJoins().TransparencySupported);
    const TSettingsEnabledStates S = SettingsEnabledStates(In);
    leMaxRate->SetEnabled(S.MaxRate);
    cmbFixedRateUnit->SetEnabled(S.FixedRateUnit);
    // Each child is set as well, not only the group box.
    for (ui::TGroupBox* Group : {gbNotifyCondition, gbNotifyActions}) {
        Group->SetEnabled(S.NotifyGroups);
        for (ui::TControl* Control : Group->Controls()) Control->SetEnabled(S.NotifyGroups);
    }
    // After the group loop, so these finer states override what the loop just set.
    cbNotifyExecFile->SetEnabled(S.RunCheck);
    feNotifyExecFile->SetEnabled(S.RunFile);
    btNotifyEmail->SetEnabled(S.EmailButton);
    cmbNotifyShutdown->SetEnabled(S.ShutdownList);
    rbModeProcess->SetEnabled(S.ModeProcess);
    cbDarkMode->SetEnabled(S.DarkMode);
    cbTransparent->SetEnabled(S.Transparent);
}

void TfmSettings::GraphParamsToSettings(TSettingsValues& T) {
    // No selection (-1) is stored as 0.
    T.LineType = static_cast<uint8_t>(std::max(0, rgGraphType->ItemIndex()));
    T.LeftToRight = cbLeftToRight->Checked();
    T.LogScale = cbLogScale->Checked();
    T.MinuteTicks = cbMinuteTicks->Checked();
    T.FixedScale = cbFixedScale->Checked();
    // As the quota editor's allowance (a negative number counts as 0), but unchecked: other text is 0.
    T.FixedScaleValue = QuotaAllowanceValue(leMaxRate->Text());
    TakeIndex(cmbFixedRateUnit, T.FixedScaleUnit);
    T.DisplayOrder = static_cast<uint8_t>(std::max(0, rgDisplayOrder->ItemIndex()));
    T.DisplayUnit = static_cast<uint8_t>(std::max(0, rgDisplayUnit->ItemIndex()));
    T.BackColor = cbColorBack->ButtonColor();
    T.RecvColor = cbColorRecv->ButtonColor();
    T.SendColor = cbColorSend->ButtonColor();
    T.TextColor = cbColorText->ButtonColor();
    // With no scheme selected the stored scheme name is kept.
    if (cmbColorScheme->ItemIndex() >= 0) T.ColorScheme = cmbColorScheme->Text();
    T.Transparent = cbTransparent->Checked();
    T.GradientColor = cbColorGrad->ButtonColor();
    T.EnableGradient = cbEnableGradient->Checked();
    T.EnableBackImage = cbEnableBackImage->Checked();
    T.BackImageFileName = feBackImage->FileName();
    // Clamped to the 1 to 10 range.
    T.GraphLineStep = std::clamp(tbLineSize->Position(), 1, 10);
    // A stored font that is not installed selects nothing: it is kept rather than lost.
    if (cmbFontName->ItemIndex() >= 0) T.FontName = cmbFontName->Text();
    T.FontSize = seFontSize->Value();
}

void TfmSettings::UpdatePreview() {
    if (!FPreviewReady) return;
    TSettingsValues Values = Settings();
    GraphParamsToSettings(Values);
    Values.Hidden.SmoothGraph = Settings().Hidden.SmoothGraph;
    Values.Hidden.MeanSamples = Settings().Hidden.MeanSamples;
    // Compared with what the preview shows before ApplySettings; the sample data is refilled only
    // when the unit or the fixed maximum changed, otherwise it stays.
    const bool Refill = Preview->View().DisplayUnit != Values.DisplayUnit ||
                        Preview->View().FixedScaleMax != Values.FixedScaleInDisplayUnits();
    Preview->ApplySettings(Values);
    if (Refill) Preview->FillSampleData();
}

void TfmSettings::ShowHiddenSettings() {
    {
        // The dialog is destroyed at the block's end, before the preview repaints with the hidden
        // graph values.
        auto Dialog = std::make_unique<TfmHiddenSettings>(this);
        Dialog->ShowModal();
    }
    UpdatePreview();
}

// ---- OK and Apply --------------------------------------------------------------------------------------------------

void TfmSettings::ApplyControls() {
    // Takes the controls into Settings() with neither a save nor a transaction, then shows the
    // restart note and updates the graph windows.
    const bool Restart = TakeControls();
    if (Restart) ShowInfoBox(Translate("Please restart the app for changes to take effect"));
    ApplyToGraphWindows();
}

bool TfmSettings::TakeControls() {
    TSettings& S = Settings();
    // 1. The peak hours.
    HourGrid->SaveHours();
    // 2. Dark mode takes a restart: the message waits until the settings are stored (no box while the
    // database is held).
    const bool Restart = cbDarkMode->Checked() != S.DarkMode;
    S.DarkMode = cbDarkMode->Checked();
    // 3.
    S.EnableUpdateAutoCheck = cbAutoCheck->Checked();
    // The current unit is passed along with the selected position.
    S.VolumeUnit = VolumeUnitOfIndex(cmbVolumeUnit->ItemIndex(), S.VolumeUnit);
    TakeIndex(cmbDisplayFormat, S.DisplayFormat);
    S.TrackMode = rbModeProcess->Checked() ? 1 : 0;
    S.TrayClick = TrayClickOfIndex(cmbTrayClick->ItemIndex(), S.TrayClick);
    TakeIndex(cmbTrayHover, S.TrayHover);
    // 4. The sources, by name.
    ApplyMonitoredSources(AdapterList(), FSources, S.TrackMode);
    // Inside the transaction when called from ApplyAndSave.
    AdapterList().SaveChangesToDB();
    // 5.
    S.IgnoreColor = HourGrid->Colour(2);
    S.OnPeakColor = HourGrid->Colour(0);
    S.OffPeakColor = HourGrid->Colour(1);
    // 6.
    if (cmbWeekStarts->ItemIndex() >= 0) S.WeekStartsOn = cmbWeekStarts->ItemIndex() + 1;
    if (cmbMonthStarts->ItemIndex() >= 0) S.MonthStartsOn = cmbMonthStarts->ItemIndex() + 1;
    S.EnablePeerSync = cbEnablePeerSync->Checked();
    // 7.
    GraphParamsToSettings(S);
    // 8.
    S.GraphHotkey = GraphHotKeyEdit->HotKey();
    S.UsageHotkey = UsageHotKeyEdit->HotKey();
    // 9.
    S.AlwaysOnTop = cbAlwaysOnTop->Checked();
    S.GraphTitleBar = cbGraphTitleBar->Checked();
    S.EnableOpacity = cbEnableOpacity->Checked();
    S.DisplayAnibars = cbDisplayAnibars->Checked();
    S.GraphOpacity = seGraphOpacity->Value();
    TakeIndex(cmbGraphIconKind, S.GraphIconKind);
    // 10.
    S.NotificationEnabled = cbEnableNotifications->Checked();
    TakeIndex(cmbNotifyCondition, S.NotifyCondition);
    TakeIndex(cmbNotifyComparison, S.NotifyComparison);
    // Negative spin values are stored as 0.
    S.NotifyTimeValue = static_cast<uint32_t>(std::max(0, seNotifyTimeValue->Value()));
    TakeIndex(cmbNotifyTimeUnit, S.NotifyTimeUnit);
    S.NotifySizeValue = static_cast<uint32_t>(std::max(0, seNotifyValue->Value()));
    TakeIndex(cmbNotifyUnit, S.NotifySizeUnit);
    S.NotifyHours = NotifyHoursOfIndex(cmbNotifyTraffic->ItemIndex(), S.NotifyHours);
    // The order must match NotifyActionChecksOf in LoadControls, or the checks would swap places
    // on the next load.
    S.NotifyActions =
        NotifyActionBits({cbNotifyMessage->Checked(), cbNotifyExecFile->Checked(), cbNotifyShutdown->Checked(),
                          cbNotifyGraph->Checked(), cbNotifyEmail->Checked()});
    S.NotifyExecFile = feNotifyExecFile->FileName();
    TakeIndex(cmbNotifyShutdown, S.NotifyShutdown);
    return Restart;
}

// Forms that are not graph windows are skipped by the dynamic_cast.
void TfmSettings::ApplyToGraphWindows() {
    // 11. Every open graph window.
    for (ui::TForm* Form : ui::Screen().Forms())
        if (auto* Graph = dynamic_cast<TfmGraph*>(Form)) Graph->ApplySettings();
}

void TfmSettings::ApplyAndSave() {
    // A file that was busy at start-up is taken first: its stored settings are read then, before the
    // dialog's values go over them, and the connection does not change inside the transaction.
    AdapterList().TakeWaitingFile();
    TSettings& S = Settings();
    // A full copy of the values taken before anything changes, for the rollback below.
    const TSettingsValues Before = S;
    std::vector<std::pair<TAdapterItemEx*, bool>> Active;
    // Each adapter's active state is recorded, since applying the sources can switch adapters on
    // or off.
    for (TAdapterItemEx* Item : AdapterList()) Active.emplace_back(Item, Item->Active());
    bool Restart = false;
    try {
        // Taking the controls and saving happen in one SaveTogether call, so their database writes
        // form one transaction.
        UsageDB().SaveTogether([&] {
            Restart = TakeControls();
            S.Save();
        });
    } catch (...) {
        // The running program goes on with what is stored, so a later save elsewhere (or the minute
        // flush's source rows) cannot store half of this Apply.
        static_cast<TSettingsValues&>(S) = Before;
        S.Publish();
        // Only adapters whose state differs are switched back.
        for (const auto& [Item, WasActive] : Active)
            if (Item->Active() != WasActive) Item->SetActive(WasActive);
        // Rethrown, so OK's handler skips Close and the dialog stays open.
        throw;
    }
    // The message waits until the transaction is over, as step 2 requires.
    if (Restart) ShowInfoBox(Translate("Please restart the app for changes to take effect"));
    ApplyToGraphWindows();
    // The outside hook runs last, after the graph windows have the new values.
    if (SettingsJoins().ApplySettings) SettingsJoins().ApplySettings();
}

void TfmSettings::ResetGraphPositions() {
    // Every graph is closed before the stored places are reset; only the graphs of active adapters
    // are shown again, at the reset places.
    for (TAdapterItemEx* Item : AdapterList()) Item->CloseGraph();
    UsageDB().ResetGraphPlaces();
    for (TAdapterItemEx* Item : AdapterList())
        if (Item->Active()) Item->ShowGraph();
}

// ---- Reports -------------------------------------------------------------------------------------------------------

void TfmSettings::RefreshReports() {
    // Every row anew, each carrying its report's ID: a row sorts with its report, and the list may
    // change order under it (a report added, deleted or run) without the row showing another.
    stAutoReports->Clear();
    FReportIds.clear();
    for (const TAutoReport& Report : AutoReports().Items) {
        // Each ID lives in its own heap object, so the raw pointer a row holds stays valid as
        // FReportIds grows.
        FReportIds.push_back(std::make_unique<TGuid>(Report.ID));
        stAutoReports->AddChild(nullptr, FReportIds.back().get());
    }
    // The new rows take the current sort column.
    stAutoReports->Resort();
}

TAutoReport* TfmSettings::ReportOf(ui::TVirtualNode* Node) {
    const TGuid* Id = stAutoReports->NodeObject<TGuid>(Node);
    // Null for a row without an ID or a report that is gone.
    return Id ? AutoReports().Find(*Id) : nullptr;
}

TAutoReport* TfmSettings::SelectedReport() { return ReportOf(stAutoReports->FocusedNode()); }

void TfmSettings::AddReport() {
    TAutoReport Report;
    // A new ID before editing; a Cancel discards the report, as nothing was stored yet.
    Report.ID = TGuid::Create();
    auto Editor = std::make_unique<TfmAutoReportsEdit>(this);
    Editor->LoadFrom(Report);
    if (Editor->ShowModal() != ui::mrOk) return;
    Editor->SaveTo(Report);
    // Appended, the whole list saved, then the rows rebuilt so the new report gets its row.
    AutoReports().Items.push_back(Report);
    AutoReports().SaveToDB();
    RefreshReports();
}

void TfmSettings::UpdateReport() {
    TAutoReport* Report = SelectedReport();
    if (!Report) return;
    // The ID is kept because the pointer may no longer be valid once the modal editor returns.
    const TGuid Id = Report->ID;
    auto Editor = std::make_unique<TfmAutoReportsEdit>(this);
    Editor->LoadFrom(*Report);
    if (Editor->ShowModal() != ui::mrOk) return;
    // The list may have changed while the editor was open (a run ended): find the report again.
    if (TAutoReport* Again = AutoReports().Find(Id)) Editor->SaveTo(*Again);
    AutoReports().SaveToDB();
    // The rows keep their IDs, so only a resort and a repaint are needed, not a rebuild.
    stAutoReports->Resort();
    stAutoReports->Invalidate();
}

void TfmSettings::DeleteReport() {
    TAutoReport* Report = SelectedReport();
    if (!Report) return;
    // The rows are rebuilt only when the database delete succeeded.
    if (AutoReports().DeleteFromDB(Report->ID)) RefreshReports();
}

void TfmSettings::TestReport() {
    TAutoReport* Report = SelectedReport();
    if (!Report) return;
    // A copy: the run works on its own report, so the list may change meanwhile.
    const TAutoReport Copy = *Report;
    std::string Error;
    {
        // The wait cursor covers only the run; it is restored before either message box shows.
        ui::TCursorScope Wait;
        try {
            AutoReports().TestRun(Copy, Settings().Snapshot());
        } catch (const std::exception& E) {
            Error = E.what();
            // An exception with an empty message still counts as a failure, since an empty Error
            // means success below; exceptions not derived from std::exception pass through.
            if (Error.empty()) Error = "?";
        }
    }
    if (Error.empty())
        ShowInfoBox(Translate("The report has been run"));
    else
        ShowErrorBox(Translate("Error running this report") + "\r\n\r\n" + Error);
}

}  // namespace kovalix
