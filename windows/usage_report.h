#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "core/common.h"
#include "ui/action.h"
#include "ui/form.h"
#include "windows/usage_report_rules.h"

namespace kovalix {

namespace ui {
class TComboBox;
class TDateTimePicker;
class TLabel;
class TMenuItem;
class TPageControl;
class TPopupMenu;
class TTabSheet;
class TTimer;
class TToolBar;
class TToolButton;
}  // namespace ui

class TfmUsageFrame;
class TfmGeneralUsageFrame;
class TfmProcessUsageFrame;
class TfmComputerUsageFrame;

// The window in which the user looks at recorded usage: two summary panes on "General", tables with a
// bar chart per day, week, month, year, custom range, application and computer, filtered by user,
// source and peak or off-peak hours; it also resets the usage, backs the database up and restores it.
// One at a time (ShowUsageReport); it frees itself when closed. UI thread only.
class TfmUsageReport : public ui::TForm {
public:
    explicit TfmUsageReport(ui::TComponent* Owner);

    // Reads what the active tab shows again, after the adapter list wrote its pending usage.
    void RefreshReport();
    // The filter of every frame: the hour status of the three hour actions, the user and the source.
    void GetFilter(THourStatus& Status, std::string& User, std::string& Adapter) const;
    // The "Applications" row action of the period tables: the applications of First..Last.
    void ShowProcesses(TDateTime First, TDateTime Last);

    ui::TToolBar* tbMain;
    ui::TToolButton *tbDisplay, *tbUsers, *tbReset, *tbBackup, *tbRestore, *tbExport;
    ui::TPageControl* pcMain;
    ui::TTabSheet *tsGeneral, *tsPerDay, *tsPerWeek, *tsPerMonth, *tsPerYear, *tsCustom, *tsProcess, *tsComputer;
    ui::TLabel *lbLeftPane, *lbLeftPaneSub, *lbLeftSentValue, *lbLeftRecvValue, *lbLeftTotalValue;
    ui::TLabel *lbRightPane, *lbRightPaneSub, *lbRightSentValue, *lbRightRecvValue, *lbRightTotalValue;
    TfmGeneralUsageFrame *fmPerDay, *fmPerWeek, *fmPerMonth, *fmPerYear, *fmCustom;
    TfmProcessUsageFrame* fmProcess;
    TfmComputerUsageFrame* fmComputer;
    ui::TDateTimePicker *deCustomDateLo, *deCustomDateHi, *deProcessDateLo, *deProcessDateHi;
    ui::TComboBox *cmbProcessPeriod, *cmbComputerPeriod;
    ui::TPopupMenu *pmDisplay, *pmUsers, *pmPaneType;
    ui::TMenuItem *pmiAllAdapters, *pmiAllUsers;
    ui::TMenuItem *pmiToday, *pmiThisWeek, *pmiThisMonth, *pmiThisYear, *pmiLastHours, *pmiSession, *pmiSince;
    ui::TAction *acShowChart, *acAllHours, *acOnPeak, *acOffPeak, *acReset, *acBackup, *acRestore, *acExport;
    ui::TTimer* tmGeneral;

    std::string UserFilter, UserCaption, AdapterFilter, AdapterCaption;

private:
    void FormCreate();
    void FormClose(ui::TCloseAction& Action);
    void pcMainChange();
    void HourExecute(ui::TAction* Sender);
    void acResetExecute();
    void acBackupExecute();
    void acRestoreExecute();
    void UserClick(ui::TMenuItem* Item);
    void AdapterClick(ui::TMenuItem* Item);
    void PaneModeLabelClick(ui::TLabel* Title);
    void PaneTypeMenuItemClick(ui::TMenuItem* Item);

    void BuildGeneralTab();
    void DatePanel(ui::TTabSheet* Sheet, ui::TComboBox** Period, ui::TDateTimePicker** Lo, ui::TDateTimePicker** Hi);
    void BuildMenus();
    void BuildAdapterMenu();
    void BuildUserMenu();
    void UpdatePaneTitles();
    void ApplyChartVisibility();
    void UpdateExportAction();
    void ApplyProcessPeriod();
    void SetProcessDates(TDateTime First, TDateTime Last);
    TfmUsageFrame* ActiveFrame() const;

    void FillGeneral();
    TUsagePane FillPane(uint8_t Mode, ui::TLabel* Sub, ui::TLabel* Sent, ui::TLabel* Received, ui::TLabel* Total);
    // Export on "General": the panes' figures into a file the user names.
    void ExportGeneral();
    struct TFilter {
        THourStatus Status = hsIgnoreHour;
        std::string User, Adapter;
    };
    TFilter Filter() const;
    void FillDays(TfmGeneralUsageFrame* Frame, TDateTime First, TDateTime Last);
    void FillPerDay();
    void FillPeriods(TfmGeneralUsageFrame* Frame, int Kind);
    void FillCustom();
    void FillProcesses();
    void FillComputers();

    std::vector<TUsagePane> FGeneralPanes;  // what the General tab's two panes show, left first
    bool FShownOnce = false;
    bool FSettingProcessDates = false;
};

// Opens the usage report, or brings the open one to the front.
TfmUsageReport* ShowUsageReport();

}  // namespace kovalix
