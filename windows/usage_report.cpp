#include "windows/usage_report.h"

#include <windows.h>

#include <cmath>
#include <functional>
#include <utility>
#include <vector>

#include "base/datetime.h"
#include "base/format.h"
#include "base/utf.h"
#include "core/db.h"
#include "core/formatter.h"
#include "core/lang.h"
#include "core/net/process_track.h"
#include "core/os_util.h"
#include "core/settings.h"
#include "shell/adapter_list.h"
#include "shell/common_tree.h"
#include "shell/helpers.h"
#include "shell/pass_prompt.h"
#include "shell/single_form.h"
#include "ui/application.h"
#include "ui/combo_box.h"
#include "ui/date_picker.h"
#include "ui/label.h"
#include "ui/menus.h"
#include "ui/page_control.h"
#include "ui/panel.h"
#include "ui/timer.h"
#include "ui/tool_bar.h"
#include "windows/reset_init.h"
#include "windows/usage_frame.h"

namespace kovalix {

namespace {

// The pane modes stored in GeneralLeftPane and GeneralRightPane.
enum : uint8_t { pmToday, pmThisWeek, pmThisMonth, pmThisYear, pmLastHours, pmSince, pmSession, pmCount };

// Indexes of the period combo boxes: the first five are GetPeriodRange's kinds.
constexpr int CustomPeriodIndex = 5;

// Item as one of Group's radio items: its click checks it, then OnClick runs.
void MakeRadioItem(ui::TMenuItem* Item, int Group, const std::function<void(ui::TMenuItem*)>& OnClick) {
    Item->RadioItem = true;
    Item->AutoCheck = true;
    Item->GroupIndex = Group;
    Item->OnClick = [Item, OnClick](TObject*) { OnClick(Item); };
}

// The pane mode's name, translated.
std::string PaneName(uint8_t Mode) {
    std::string Text;
    switch (Mode) {
        case pmThisWeek:
            Text = Translate("This Week");
            break;
        case pmThisMonth:
            Text = Translate("This Month");
            break;
        case pmThisYear:
            Text = Translate("This Year");
            break;
        case pmLastHours:
            Text = Format(Translate("Last %d hours"), {Settings().SlidingWindowHours});
            break;
        case pmSince:
            Text = Translate("Since");
            break;
        case pmSession:
            Text = Translate("Current session");
            break;
        default:
            Text = Translate("Today");
            break;
    }
    return Text;
}

// A pane's title: its name with the arrow of the menu it opens.
std::string PaneTitle(uint8_t Mode) { return PaneName(Mode) + " \u25BC"; }

// The first and last day of GetPeriodRange's Kind around today; Kind outside 0..4 gives today.
void PeriodAroundToday(int Kind, TDateTime& First, TDateTime& Last) {
    std::string Caption;
    if (Kind >= 0 && Kind <= 4) {
        Settings().GetPeriodRange(Kind, Caption, First, Last, 0);
    } else {
        First = Last = std::floor(Now());
    }
}

// The first Count characters (code points) of Text: a chart label never ends in half a character.
std::string FirstCharacters(const std::string& Text, std::size_t Count) {
    std::size_t Pos = 0;
    for (std::size_t I = 0; I < Count && Pos < Text.size(); ++I) DecodeUtf8(Text, Pos);
    return Text.substr(0, Pos);
}

std::string DayCaption(TDateTime Day) { return Formatter().FormatDate(Day, true); }

// Clear, the rows Add makes, EndUpdate: the tree's update ends also when a query raises.
template <class TFrame, class TAdd>
void Refill(TFrame* Frame, TAdd&& Add) {
    Frame->Clear();
    try {
        Add();
    } catch (...) {
        Frame->EndUpdate();
        throw;
    }
    Frame->EndUpdate();
}

// Rows of First..Last: the period is the rows' range, their own amounts the totals.
TUsageTotals RangeTotals(TDateTime First, TDateTime Last, uint64_t In, uint64_t Out) {
    TUsageTotals Totals;
    Totals.RangeStart = First;
    Totals.RangeEnd = Last;
    Totals.DataIn = In;
    Totals.DataOut = Out;
    return Totals;
}

}  // namespace

TfmUsageReport* ShowUsageReport() { return ShowSingleForm<TfmUsageReport>(false); }

TfmUsageReport::TfmUsageReport(ui::TComponent* Owner) : ui::TForm(Owner) {
    Name = "fmUsageReport";
    SetCaption("Usage Report for %s");
    SetClientSizeDip(693, 490);
    Position = ui::TPosition::ScreenCenter;
    Constraints.MinWidth = 520;
    Constraints.MinHeight = 360;

    auto* Actions = new ui::TActionList(this);
    const auto MakeAction = [Actions](const char* Name, const std::string& Caption) {
        auto* A = new ui::TAction(Actions);
        A->Name = Name;
        A->SetCaption(Caption);
        return A;
    };
    acShowChart = MakeAction("acShowChart", "Show Chart");
    acShowChart->SetAutoCheck(true);
    acShowChart->OnExecute = [this](TObject*) { ApplyChartVisibility(); };
    acShowChart->OnUpdate = [this](TObject*) { acShowChart->SetEnabled(pcMain->ActivePage() != tsGeneral); };
    acAllHours = MakeAction("acAllHours", "All Hours");
    acOnPeak = MakeAction("acOnPeak", "Peak Hours");
    acOffPeak = MakeAction("acOffPeak", "Off-peak Hours");
    for (ui::TAction* A : {acAllHours, acOnPeak, acOffPeak}) {
        A->SetGroupIndex(1);
        A->OnExecute = [this, A](TObject*) { HourExecute(A); };
    }
    acAllHours->SetChecked(true);
    acReset = MakeAction("acReset", "Reset");
    acReset->SetHint("Reset usage data");
    acReset->OnExecute = [this](TObject*) { acResetExecute(); };
    acReset->OnUpdate = [this](TObject*) { acReset->SetEnabled(pcMain->ActivePage() != tsComputer); };
    acBackup = MakeAction("acBackup", "Backup");
    acBackup->OnExecute = [this](TObject*) { acBackupExecute(); };
    acRestore = MakeAction("acRestore", "Restore");
    acRestore->OnExecute = [this](TObject*) { acRestoreExecute(); };
    acExport = MakeAction("acExport", "Export");

    BuildMenus();

    tbMain = new ui::TToolBar(this);
    tbMain->Name = "tbMain";
    tbMain->SetAlign(ui::TAlign::Top);
    tbMain->SetShowCaptions(true);
    tbMain->SetList(true);
    const auto MakeButton = [this](const char* Name) {
        auto* B = new ui::TToolButton(tbMain);
        B->Name = Name;
        return B;
    };
    tbDisplay = MakeButton("tbDisplay");
    tbDisplay->SetCaption("Display");
    tbDisplay->SetStyle(ui::TToolButtonStyle::WholeDropDown);
    tbDisplay->SetDropdownMenu(pmDisplay);
    tbUsers = MakeButton("tbUsers");
    tbUsers->SetCaption("Users");
    tbUsers->SetStyle(ui::TToolButtonStyle::WholeDropDown);
    tbUsers->SetDropdownMenu(pmUsers);
    tbReset = MakeButton("tbReset");
    tbReset->SetAction(acReset);
    tbBackup = MakeButton("tbBackup");
    tbBackup->SetAction(acBackup);
    tbRestore = MakeButton("tbRestore");
    tbRestore->SetAction(acRestore);
    tbExport = MakeButton("tbExport");
    tbExport->SetAction(acExport);

    pcMain = new ui::TPageControl(this);
    pcMain->Name = "pcMain";
    pcMain->SetAlign(ui::TAlign::Client);
    const auto MakeSheet = [this](const char* Name, const char* Caption) {
        auto* Sheet = new ui::TTabSheet(pcMain);
        Sheet->Name = Name;
        Sheet->SetCaption(Caption);
        return Sheet;
    };
    tsGeneral = MakeSheet("tsGeneral", "General");
    tsPerDay = MakeSheet("tsPerDay", "Per Day");
    tsPerWeek = MakeSheet("tsPerWeek", "Per Week");
    tsPerMonth = MakeSheet("tsPerMonth", "Per Month");
    tsPerYear = MakeSheet("tsPerYear", "Per Year");
    tsCustom = MakeSheet("tsCustom", "Custom");
    tsProcess = MakeSheet("tsProcess", "Applications");
    tsComputer = MakeSheet("tsComputer", "Computers");
    pcMain->OnChange = [this](TObject*) { pcMainChange(); };

    BuildGeneralTab();
    const auto MakeGeneralFrame = [](ui::TTabSheet* Sheet, const char* Name) {
        auto* Frame = new TfmGeneralUsageFrame(Sheet);
        Frame->Name = Name;
        Frame->SetAlign(ui::TAlign::Client);
        return Frame;
    };
    fmPerDay = MakeGeneralFrame(tsPerDay, "fmPerDay");
    fmPerWeek = MakeGeneralFrame(tsPerWeek, "fmPerWeek");
    fmPerMonth = MakeGeneralFrame(tsPerMonth, "fmPerMonth");
    fmPerYear = MakeGeneralFrame(tsPerYear, "fmPerYear");

    DatePanel(tsCustom, nullptr, &deCustomDateLo, &deCustomDateHi);
    fmCustom = MakeGeneralFrame(tsCustom, "fmCustom");
    for (ui::TDateTimePicker* Edit : {deCustomDateLo, deCustomDateHi})
        Edit->OnChange = [this](TObject*) {
            if (FShownOnce) FillCustom();
        };

    DatePanel(tsProcess, &cmbProcessPeriod, &deProcessDateLo, &deProcessDateHi);
    for (const char* Period : {"Today", "Yesterday", "This Week", "This Month", "This Year", "Custom"})
        cmbProcessPeriod->AddItem(Period);
    cmbProcessPeriod->SetItemIndex(0);
    deProcessDateLo->SetEnabled(false);
    deProcessDateHi->SetEnabled(false);
    cmbProcessPeriod->OnChange = [this](TObject*) {
        ApplyProcessPeriod();
        if (FShownOnce) FillProcesses();
    };
    for (ui::TDateTimePicker* Edit : {deProcessDateLo, deProcessDateHi})
        Edit->OnChange = [this](TObject*) {
            if (FShownOnce && !FSettingProcessDates) FillProcesses();
        };
    fmProcess = new TfmProcessUsageFrame(tsProcess);
    fmProcess->Name = "fmProcess";
    fmProcess->SetAlign(ui::TAlign::Client);

    DatePanel(tsComputer, &cmbComputerPeriod, nullptr, nullptr);
    for (const char* Period : {"Today", "Yesterday", "This Week", "This Month", "This Year"})
        cmbComputerPeriod->AddItem(Period);
    cmbComputerPeriod->SetItemIndex(0);
    cmbComputerPeriod->OnChange = [this](TObject*) { FillComputers(); };
    fmComputer = new TfmComputerUsageFrame(tsComputer);
    fmComputer->Name = "fmComputer";
    fmComputer->SetAlign(ui::TAlign::Client);

    tmGeneral = new ui::TTimer(this);
    tmGeneral->Name = "tmGeneral";
    tmGeneral->SetInterval(2000);
    tmGeneral->OnTimer = [this](TObject*) {
        if (pcMain->ActivePage() != tsGeneral) return;
        // A file another program holds: this refresh gives way and the next one tries again. The minute
        // flush reports the failing streak once; a box every two seconds would stop the user instead.
        try {
            RefreshReport();
        } catch (const ESQLiteException& E) {
            if (!E.Busy()) throw;
        }
    };

    OnClose = [this](TObject*, ui::TCloseAction& Action) { FormClose(Action); };
    OnShow = [this](TObject*) { FShownOnce = true; };
    FormCreate();
}

// ---- Building ------------------------------------------------------------------------------------------------------

void TfmUsageReport::BuildGeneralTab() {
    tsGeneral->Padding = {20, 20, 20, 20};
    const auto MakeLabel = [this](const char* Name, int Left, int Top, int Width, const std::string& Caption) {
        auto* L = new ui::TLabel(tsGeneral);
        L->Name = Name;
        L->ShowAccelChar = false;
        L->SetAutoSize(false);
        L->SetBoundsDip(Left, Top, Width, 22);
        L->SetCaption(Caption);
        return L;
    };
    // Row captions on the left, the two panes' figures in two columns.
    constexpr int CaptionWidth = 140, PaneLeft = 160, PaneWidth = 230, RightLeft = PaneLeft + PaneWidth + 20;
    ui::TControlFont Bold;
    Bold.Bold = true;
    MakeLabel("lbSent", 0, 70, CaptionWidth, "Sent");
    MakeLabel("lbReceived", 0, 100, CaptionWidth, "Received");
    MakeLabel("lbTotal", 0, 130, CaptionWidth, "Total")->SetFont(Bold);

    lbLeftPane = MakeLabel("lbLeftPane", PaneLeft, 10, PaneWidth, "Today");
    lbLeftPaneSub = MakeLabel("lbLeftPaneSub", PaneLeft, 34, PaneWidth, "");
    lbLeftSentValue = MakeLabel("lbLeftSentValue", PaneLeft, 70, PaneWidth, "");
    lbLeftRecvValue = MakeLabel("lbLeftRecvValue", PaneLeft, 100, PaneWidth, "");
    lbLeftTotalValue = MakeLabel("lbLeftTotalValue", PaneLeft, 130, PaneWidth, "");
    lbRightPane = MakeLabel("lbRightPane", RightLeft, 10, PaneWidth, "Since");
    lbRightPaneSub = MakeLabel("lbRightPaneSub", RightLeft, 34, PaneWidth, "");
    lbRightSentValue = MakeLabel("lbRightSentValue", RightLeft, 70, PaneWidth, "");
    lbRightRecvValue = MakeLabel("lbRightRecvValue", RightLeft, 100, PaneWidth, "");
    lbRightTotalValue = MakeLabel("lbRightTotalValue", RightLeft, 130, PaneWidth, "");
    for (ui::TLabel* Title : {lbLeftPane, lbRightPane}) {
        Title->SetFont(Bold);
        Title->SetCursor(ui::TCursor::HandPoint);
        Title->OnClick = [this, Title](TObject*) { PaneModeLabelClick(Title); };
    }
    for (ui::TLabel* Total : {lbLeftTotalValue, lbRightTotalValue}) Total->SetFont(Bold);
}

// A top panel on Sheet with a period combo box when Period is given and "Date From" and "Date To" when
// Lo and Hi are; FormCreate sets the dates.
void TfmUsageReport::DatePanel(ui::TTabSheet* Sheet, ui::TComboBox** Period, ui::TDateTimePicker** Lo,
                               ui::TDateTimePicker** Hi) {
    auto* Panel = new ui::TPanel(Sheet);
    Panel->SetAlign(ui::TAlign::Top);
    Panel->SetHeight(36);
    Panel->SetBevelOuter(ui::TBevelCut::None);
    int Left = 8;
    if (Period) {
        *Period = new ui::TComboBox(Panel);
        (*Period)->SetStyle(ui::TComboStyle::DropDownList);
        (*Period)->SetBoundsDip(Left, 7, 130, 23);
        Left += 146;
    }
    if (!Lo || !Hi) return;
    const auto MakeEdit = [Panel, &Left](const char* Caption) {
        auto* Label = new ui::TLabel(Panel);
        Label->SetCaption(Caption);
        Label->SetBoundsDip(Left, 10, 70, 18);
        Left += 74;
        auto* Edit = new ui::TDateTimePicker(Panel);
        Edit->SetBoundsDip(Left, 7, 120, 23);
        Left += 136;
        return Edit;
    };
    *Lo = MakeEdit("Date From");
    *Hi = MakeEdit("Date To");
}

void TfmUsageReport::BuildMenus() {
    pmDisplay = new ui::TPopupMenu(this);
    pmDisplay->Name = "pmDisplay";
    ui::TMenuItem* ShowChart = pmDisplay->Items()->Add("");
    ShowChart->Name = "pmiShowChart";
    ShowChart->SetAction(acShowChart);
    pmDisplay->Items()->Add("-");
    for (auto [Name, Action] :
         {std::pair{"pmiAllHours", acAllHours}, std::pair{"pmiOnPeak", acOnPeak}, std::pair{"pmiOffPeak", acOffPeak}}) {
        ui::TMenuItem* Item = pmDisplay->Items()->Add("");
        Item->Name = Name;
        Item->SetAction(Action);
        Item->RadioItem = true;
    }
    pmDisplay->Items()->Add("-");
    pmiAllAdapters = pmDisplay->Items()->Add("All Connections");
    pmiAllAdapters->Name = "pmiAllAdapters";

    pmUsers = new ui::TPopupMenu(this);
    pmUsers->Name = "pmUsers";
    pmiAllUsers = pmUsers->Items()->Add("All Users Combined");
    pmiAllUsers->Name = "pmiAllUsers";

    pmPaneType = new ui::TPopupMenu(this);
    pmPaneType->Name = "pmPaneType";
    const auto MakeItem = [this](const char* Name, const char* Caption, uint8_t Mode) {
        ui::TMenuItem* Item = pmPaneType->Items()->Add(Caption);
        Item->Name = Name;
        Item->RadioItem = true;
        Item->GroupIndex = 1;
        Item->Data = reinterpret_cast<void*>(static_cast<uintptr_t>(Mode) + 1);
        Item->OnClick = [this, Item](TObject*) { PaneTypeMenuItemClick(Item); };
        return Item;
    };
    pmiToday = MakeItem("pmiToday", "Today", pmToday);
    pmiThisWeek = MakeItem("pmiThisWeek", "This Week", pmThisWeek);
    pmiThisMonth = MakeItem("pmiThisMonth", "This Month", pmThisMonth);
    pmiThisYear = MakeItem("pmiThisYear", "This Year", pmThisYear);
    pmPaneType->Items()->Add("-")->Name = "pmiBreak";
    pmiLastHours = MakeItem("pmiLastHours", "Last %d hours", pmLastHours);
    pmiSession = MakeItem("pmiSession", "Current session", pmSession);
    pmiSince = MakeItem("pmiSince", "Since", pmSince);
}

// The sources: every active one but the applications source, in list order.
void TfmUsageReport::BuildAdapterMenu() {
    const auto Click = [this](ui::TMenuItem* Item) { AdapterClick(Item); };
    MakeRadioItem(pmiAllAdapters, 2, Click);
    pmiAllAdapters->SetChecked(true);
    AdapterFilter.clear();
    AdapterCaption = pmiAllAdapters->Caption();
    for (TAdapterItemEx* Item : AdapterList()) {
        if (!Item->Active() || Item->Kind == akProcess) continue;
        ui::TMenuItem* MenuItem = pmDisplay->Items()->Add(ui::EscapeAccelerators(Item->GetDisplayName()));
        MakeRadioItem(MenuItem, 2, Click);
        MenuItem->Data = Item;
    }
}

void TfmUsageReport::BuildUserMenu() {
    const auto Click = [this](ui::TMenuItem* Item) { UserClick(Item); };
    MakeRadioItem(pmiAllUsers, 1, Click);
    pmiAllUsers->SetChecked(true);
    UserFilter.clear();
    UserCaption = Translate("All Users Combined");
    // The raw names live beside the items: a caption doubles every "&".
    for (const std::string& Name : UsageDB().GetUserNames()) {
        ui::TMenuItem* MenuItem = pmUsers->Items()->Add(ui::EscapeAccelerators(Name));
        MakeRadioItem(MenuItem, 1, Click);
        MenuItem->Hint = Name;
    }
}

void TfmUsageReport::FormCreate() {
    TSettings& S = Settings();
    // 1. Pane titles.
    UpdatePaneTitles();
    pmiLastHours->SetCaption(Format(Translate("Last %d hours"), {S.SlidingWindowHours}));
    // 2. The frames, each with its first column's title and this window's filter.
    const TUsageFilterProvider Provider = [this](THourStatus& Status, std::string& User, std::string& Adapter) {
        GetFilter(Status, User, Adapter);
    };
    for (auto [Frame, Title] : {std::pair<TfmGeneralUsageFrame*, const char*>{fmPerDay, "Date"},
                                {fmPerWeek, "Week"},
                                {fmPerMonth, "Month"},
                                {fmPerYear, "Year"},
                                {fmCustom, "Custom"}}) {
        Frame->Init(Translate(Title), Provider);
        Frame->OnShowProcesses = [this](TDateTime First, TDateTime Last) { ShowProcesses(First, Last); };
    }
    fmProcess->Init(Translate("Application"), Provider);
    fmComputer->Init(Translate("Computer"), Provider);
    // 3. Settings into controls.
    acShowChart->SetChecked(S.ShowUsageChart);
    ApplyChartVisibility();
    const TDateTime Today = std::floor(Now());
    deCustomDateLo->SetDate(S.CustomDateFrom > 0 ? S.CustomDateFrom : Today);
    deCustomDateHi->SetDate(S.CustomDateTo > 0 ? S.CustomDateTo : Today);
    SetProcessDates(Today, Today);
    const auto Colored = [](ui::TLabel* Label, TColor Color) {
        ui::TControlFont Font = Label->Font();
        Font.Color = Color;
        Label->SetFont(Font);
    };
    for (ui::TLabel* L : {lbLeftRecvValue, lbRightRecvValue}) Colored(L, S.RecvColor);
    for (ui::TLabel* L : {lbLeftSentValue, lbRightSentValue}) Colored(L, S.SendColor);
    for (ui::TLabel* L : {lbLeftTotalValue, lbRightTotalValue}) Colored(L, BlendColors(S.RecvColor, S.SendColor, 50));
    tsProcess->SetTabVisible(S.TrackMode == 1);
    tsComputer->SetTabVisible(S.EnablePeerSync);
    // 4. The menus of sources and users.
    BuildAdapterMenu();
    BuildUserMenu();
    // 5.
    RefreshReport();
    // Export serves the tab the window opens on, not only the tabs changed to.
    UpdateExportAction();
}

// ---- Handlers ------------------------------------------------------------------------------------------------------

void TfmUsageReport::FormClose(ui::TCloseAction& Action) {
    Action = ui::TCloseAction::Free;
    TSettings& S = Settings();
    S.ShowUsageChart = acShowChart->Checked();
    S.CustomDateFrom = deCustomDateLo->Date();
    S.CustomDateTo = deCustomDateHi->Date();
    S.Save();
}

void TfmUsageReport::pcMainChange() {
    RefreshReport();
    UpdateExportAction();
    const bool Filters = pcMain->ActivePage() != tsComputer;
    tbUsers->SetEnabled(Filters);
    tbDisplay->SetEnabled(Filters);
}

void TfmUsageReport::HourExecute(ui::TAction* Sender) {
    Sender->SetChecked(true);
    RefreshReport();
}

void TfmUsageReport::UserClick(ui::TMenuItem* Item) {
    if (Item == pmiAllUsers) {
        UserFilter.clear();
        UserCaption = Translate("All Users Combined");
    } else {
        UserFilter = UserCaption = Item->Hint;
    }
    RefreshReport();
}

void TfmUsageReport::AdapterClick(ui::TMenuItem* Item) {
    auto* Source = static_cast<TAdapterItemEx*>(Item->Data);
    if (Item == pmiAllAdapters || !Source || AdapterList().IndexOf(Source) < 0) {
        AdapterFilter.clear();
        AdapterCaption = pmiAllAdapters->Caption();
    } else {
        AdapterFilter = Source->Name;
        AdapterCaption = Source->GetDisplayName();
    }
    RefreshReport();
}

void TfmUsageReport::PaneModeLabelClick(ui::TLabel* Title) {
    const uint8_t Mode = Title == lbLeftPane ? Settings().GeneralLeftPane : Settings().GeneralRightPane;
    for (ui::TMenuItem* Item : pmPaneType->Items()->Items())
        if (Item->Data == reinterpret_cast<void*>(static_cast<uintptr_t>(Mode) + 1)) Item->SetChecked(true);
    pmPaneType->SetPopupComponent(Title);
    const ui::TRect R = Title->BoundsPx();
    POINT At{R.Left, R.Bottom};
    MapWindowPoints(Title->Parent()->Handle(), nullptr, &At, 1);
    pmPaneType->Popup(At.x, At.y);
}

void TfmUsageReport::PaneTypeMenuItemClick(ui::TMenuItem* Item) {
    const uintptr_t Data = reinterpret_cast<uintptr_t>(Item->Data);
    const uint8_t Mode = Data >= 1 && Data <= pmCount ? static_cast<uint8_t>(Data - 1) : 0;
    TSettings& S = Settings();
    if (pmPaneType->PopupComponent() == lbLeftPane)
        S.GeneralLeftPane = Mode;
    else if (pmPaneType->PopupComponent() == lbRightPane)
        S.GeneralRightPane = Mode;
    S.Save();
    UpdatePaneTitles();
    RefreshReport();
}

void TfmUsageReport::UpdatePaneTitles() {
    lbLeftPane->SetCaption(PaneTitle(Settings().GeneralLeftPane));
    lbRightPane->SetCaption(PaneTitle(Settings().GeneralRightPane));
}

void TfmUsageReport::GetFilter(THourStatus& Status, std::string& User, std::string& Adapter) const {
    Status = acOnPeak->Checked() ? hsOnPeakHour : acOffPeak->Checked() ? hsOffPeakHour : hsIgnoreHour;
    User = UserFilter;
    Adapter = AdapterFilter;
}

void TfmUsageReport::ShowProcesses(TDateTime First, TDateTime Last) {
    SetProcessDates(First, Last);
    cmbProcessPeriod->SetItemIndex(CustomPeriodIndex);
    pcMain->SetActivePage(tsProcess);
    UpdateExportAction();
    ApplyProcessPeriod();
    FillProcesses();
}

// A date edit tells of a change made by code too: without the flag each of the two dates would fill the
// table once more (the first time over a range half old, half new) before the caller's own fill.
void TfmUsageReport::SetProcessDates(TDateTime First, TDateTime Last) {
    FSettingProcessDates = true;
    deProcessDateLo->SetDate(First);
    deProcessDateHi->SetDate(Last);
    FSettingProcessDates = false;
}

void TfmUsageReport::ApplyProcessPeriod() {
    const int Index = cmbProcessPeriod->ItemIndex();
    const bool Custom = Index == CustomPeriodIndex;
    if (!Custom) {
        TDateTime First = 0, Last = 0;
        PeriodAroundToday(Index, First, Last);
        SetProcessDates(First, Last);
    }
    deProcessDateLo->SetEnabled(Custom);
    deProcessDateHi->SetEnabled(Custom);
}

void TfmUsageReport::ApplyChartVisibility() {
    const bool Visible = acShowChart->Checked();
    for (TfmUsageFrame* Frame : std::initializer_list<TfmUsageFrame*>{fmPerDay, fmPerWeek, fmPerMonth, fmPerYear,
                                                                      fmCustom, fmProcess, fmComputer}) {
        Frame->Splitter->SetVisible(Visible);
        Frame->BottomPanel->SetVisible(Visible);
    }
}

TfmUsageFrame* TfmUsageReport::ActiveFrame() const {
    const ui::TTabSheet* Page = pcMain->ActivePage();
    if (Page == tsPerDay) return fmPerDay;
    if (Page == tsPerWeek) return fmPerWeek;
    if (Page == tsPerMonth) return fmPerMonth;
    if (Page == tsPerYear) return fmPerYear;
    if (Page == tsCustom) return fmCustom;
    if (Page == tsProcess) return fmProcess;
    if (Page == tsComputer) return fmComputer;
    return nullptr;
}

// Export saves the active frame's list; on "General", which has no list, the two panes' figures.
void TfmUsageReport::UpdateExportAction() {
    TfmUsageFrame* Frame = ActiveFrame();
    if (!Frame) {
        acExport->OnExecute = [this](TObject*) { ExportGeneral(); };
        acExport->OnUpdate = [this](TObject*) { acExport->SetEnabled(true); };
        return;
    }
    TLazVirtualStringTree* Tree = Frame->stUsage;
    acExport->OnExecute = [Tree](TObject*) { Tree->SaveToFileClick(); };
    acExport->OnUpdate = [this, Tree](TObject*) { acExport->SetEnabled(Tree->RowCount() > 0); };
}

// The figures the panes show now (the timer refreshes them every 2 s), as a list export would write them.
void TfmUsageReport::ExportGeneral() {
    std::string FileName;
    if (!ExecuteListExportDialog(FileName)) return;
    TListExport Export = GeneralTabExport(FGeneralPanes, ExportFormatForFileName(FileName));
    Export.Caption = Caption();
    WriteListExport(Export, FileName);
}

// ---- Reset, backup, restore ----------------------------------------------------------------------------------------

void TfmUsageReport::acResetExecute() {
    TfmPassPrompt::CheckPassword();
    uint64_t BytesIn = 0, BytesOut = 0;
    {
        const std::unique_ptr<TfmResetInit> Dialog = std::make_unique<TfmResetInit>(UserCaption);
        if (Dialog->ShowModal() != ui::mrOk) return;
        BytesIn = Dialog->BytesIn();
        BytesOut = Dialog->BytesOut();
    }
    TAdapterListEx& List = AdapterList();
    List.ResetCounters();
    {
        const auto Lock = UsageDB().Guard();
        UsageDB().DeleteUsage(UserFilter);
        if (BytesIn != 0 || BytesOut != 0) {
            // Only the first active source starts from the amounts. The applications source's hours are
            // the sums of its applications, so there the amounts also go under the program's own entry
            // of the per-application table (its lock taken inside the database's, in that order).
            for (TAdapterItemEx* Item : List)
                if (Item->Active()) {
                    Item->SetUnsavedTraffic(BytesIn, BytesOut);
                    if (Item->Kind == akProcess) ProcessTrack().AddOwnTraffic(BytesIn, BytesOut);
                    break;
                }
        }
    }
    // RefreshReport writes the pending usage (the starting amounts among it) before it reads.
    RefreshReport();
}

void TfmUsageReport::acBackupExecute() {
    TfmPassPrompt::CheckPassword();
    std::string FileName;
    if (!ExecuteFileDialog(FileName, "DB3|*.DB3", ".DB3", true)) return;
    const auto Lock = UsageDB().Guard();
    UsageDB().BackupTo(FileName, true);
}

void TfmUsageReport::acRestoreExecute() {
    TfmPassPrompt::CheckPassword();
    std::string FileName;
    if (!ExecuteFileDialog(FileName, "DB3|*.DB3", ".DB3", false)) return;
    // Held while the message shows: nothing reads the restored file before the restart.
    const auto Lock = UsageDB().Guard();
    UsageDB().RestoreFrom(FileName);
    ShowInfoBox(Translate("Please restart the app for changes to take effect"));
}

// ---- Filling -------------------------------------------------------------------------------------------------------

void TfmUsageReport::RefreshReport() {
    AdapterList().SaveToDB();
    std::string Title = Translate("Usage Report for") + " " + UserCaption;
    if (!AdapterFilter.empty()) Title += " [" + AdapterCaption + "]";
    SetCaption(Title);
    const ui::TTabSheet* Page = pcMain->ActivePage();
    if (Page == tsGeneral)
        FillGeneral();
    else if (Page == tsPerDay)
        FillPerDay();
    else if (Page == tsPerWeek)
        FillPeriods(fmPerWeek, 2);
    else if (Page == tsPerMonth)
        FillPeriods(fmPerMonth, 3);
    else if (Page == tsPerYear)
        FillPeriods(fmPerYear, 4);
    else if (Page == tsCustom)
        FillCustom();
    else if (Page == tsProcess)
        FillProcesses();
    else if (Page == tsComputer)
        FillComputers();
}

void TfmUsageReport::FillGeneral() {
    FGeneralPanes = {
        FillPane(Settings().GeneralLeftPane, lbLeftPaneSub, lbLeftSentValue, lbLeftRecvValue, lbLeftTotalValue),
        FillPane(Settings().GeneralRightPane, lbRightPaneSub, lbRightSentValue, lbRightRecvValue, lbRightTotalValue)};
}

TUsagePane TfmUsageReport::FillPane(uint8_t Mode, ui::TLabel* Sub, ui::TLabel* Sent, ui::TLabel* Received,
                                    ui::TLabel* Total) {
    const auto [Status, User, Adapter] = Filter();
    std::string Caption;
    TUsageTotals Totals;
    TKovalixDB& DB = UsageDB();
    switch (Mode) {
        case pmThisWeek:
            DB.GetWeekUsage(Totals, Caption, Status, User, Adapter);
            break;
        case pmThisMonth:
            DB.GetMonthUsage(Totals, Caption, Status, User, Adapter);
            break;
        case pmThisYear:
            DB.GetYearUsage(Totals, Caption, Status, User, Adapter);
            break;
        case pmLastHours:
            DB.GetRecentUsage(Totals, Status, User, Adapter);
            break;
        case pmSince:
            DB.GetAllTimeUsage(Totals, Caption, Status, User, Adapter);
            break;
        case pmSession:
            Totals = AdapterList().GetSessionTraffic();
            break;
        default:
            DB.GetTodayUsage(Totals, Caption, Status, User, Adapter);
            break;
    }
    const TFormatter& F = Formatter();
    Received->SetCaption(F.FormatSize(Totals.DataIn, "\u25BC"));
    Sent->SetCaption(F.FormatSize(Totals.DataOut, "\u25B2"));
    Total->SetCaption(F.FormatSize(Totals.DataIn + Totals.DataOut));
    Sub->SetCaption(Caption);
    return {PaneName(Mode), Caption, Totals.DataIn, Totals.DataOut};
}

TfmUsageReport::TFilter TfmUsageReport::Filter() const {
    TFilter F;
    GetFilter(F.Status, F.User, F.Adapter);
    return F;
}

// Every recorded day of First..Last from one grouped statement, not one statement per day.
void TfmUsageReport::FillDays(TfmGeneralUsageFrame* Frame, TDateTime First, TDateTime Last) {
    const TFilter F = Filter();
    Refill(Frame, [&] {
        for (const TUsageTotals& Day : UsageDB().GetDailyUsage(First, Last, F.Status, F.User, F.Adapter))
            Frame->AddRow(DayCaption(Day.FirstTime), FormatDateTime("dd mmm", Day.FirstTime), Day);
    });
}

void TfmUsageReport::FillPerDay() { FillDays(fmPerDay, 0, std::floor(Now())); }

void TfmUsageReport::FillCustom() {
    FillDays(fmCustom, std::floor(deCustomDateLo->Date()), std::floor(deCustomDateHi->Date()));
}

void TfmUsageReport::FillPeriods(TfmGeneralUsageFrame* Frame, int Kind) {
    const TFilter F = Filter();
    Refill(Frame, [&] {
        for (const TUsageTotals& Period : UsageDB().GetPeriodUsageList(Kind, F.Status, F.User, F.Adapter)) {
            const TDateTime First = Period.RangeStart, Last = Period.RangeEnd;
            const std::string Range =
                FormatDateTime("mmm dd, yyyy", First) + " - " + FormatDateTime("mmm dd, yyyy", Last);
            std::string Caption, Label;
            if (Kind == 2) {
                Caption = Range;
                Label = FormatDateTime("dd mmm", First);
            } else if (Kind == 3) {
                const TDateParts A = DecodeDate(First), B = DecodeDate(Last);
                const bool WholeMonth =
                    A.Day == 1 && A.Year == B.Year && A.Month == B.Month && B.Day == DaysInMonth(B.Year, B.Month);
                Caption = WholeMonth ? FormatDateTime("mmm yyyy", First) : Range;
                Label = FormatDateTime("mmm yyyy", First);
            } else {
                Caption = Label = std::to_string(DecodeDate(First).Year);
            }
            Frame->AddRow(Caption, Label, Period);
        }
    });
}

void TfmUsageReport::FillProcesses() {
    const TFilter F = Filter();
    const TDateTime Lo = std::floor(deProcessDateLo->Date()), Hi = std::floor(deProcessDateHi->Date());
    Refill(fmProcess, [&] {
        for (const TProcessUsageItem& Row : UsageDB().GetProcessUsage(Lo, Hi, F.Status, F.User, F.Adapter)) {
            auto Data = std::make_unique<TProcessData>(Row.FileDesc, Row.FileName, Row.FileDesc, Row.Excluded, true);
            fmProcess->AddDataRow(std::move(Data), FirstCharacters(Row.FileDesc, 6),
                                  RangeTotals(Lo, Hi, Row.DataIn, Row.DataOut));
        }
    });
}

// The user, source and hour filters do not apply to the computers.
void TfmUsageReport::FillComputers() {
    TDateTime Lo = 0, Hi = 0;
    PeriodAroundToday(cmbComputerPeriod->ItemIndex(), Lo, Hi);
    Refill(fmComputer, [&] {
        TUsageTotals Local;
        UsageDB().GetUsageTotals(Local, Lo, Hi, hsIgnoreHour);
        const std::string ThisComputer = Translate("This Computer");
        fmComputer->AddRow(ThisComputer, ThisComputer, Local);
        for (const TPeerUsageItem& Peer : UsageDB().GetPeerUsage(Lo, Hi)) {
            const bool Blank = Peer.Name.find(' ') != std::string::npos;
            fmComputer->AddRow(Peer.Name, Blank ? Peer.Name : FirstCharacters(Peer.Name, 5),
                               RangeTotals(Lo, Hi, Peer.DataIn, Peer.DataOut));
        }
    });
}

}  // namespace kovalix
