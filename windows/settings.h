#pragma once

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "core/guid.h"
#include "shell/base_dialog.h"
#include "windows/settings_rules.h"

namespace kovalix {

namespace ui {
class TAction;
class TActionList;
class TButton;
class TCheckBox;
class TColorButton;
class TComboBox;
class TFileNameEdit;
class TGroupBox;
class TLabel;
class TLabeledEdit;
class TListBox;
class TPageControl;
class TPanel;
class TRadioButton;
class TRadioGroup;
class TSpinEdit;
class TTabSheet;
class TTrackBar;
class TVirtualNode;
}  // namespace ui

class THistogram;
class THotKey;
class THourDisplay;
class TLazVirtualStringTree;
struct TAutoReport;
struct TSettingsValues;

// What the settings dialog reaches outside the windows layer, installed by the program at start-up
// (tests install their own). An empty one leaves its control disabled or hidden.
struct TSettingsJoins {
    // The main form's ApplySettings: hot keys, tray icon, menus, peak-hour cache, LAN ranges, the
    // connectivity monitor, LAN sharing, the taskbar meter and the update check.
    std::function<void()> ApplySettings;
    // The adapters dialog, modal; true when it was confirmed. Enables "Settings..." on the Main tab.
    std::function<bool()> ShowAdapters;
    // The network selection dialog on a selection (0 or 1); true with the new one when confirmed, the
    // known networks then saved by it. Enables "Networks".
    std::function<bool(uint8_t& NetSelection)> ShowNetworks;
    // Whether dark mode can be switched, and transparency in the taskbar is offered (Windows 10 on).
    std::function<bool()> DarkModeSupported;
    std::function<bool()> TransparencySupported;
    // Whether the program runs elevated (a program to run on a notification is then not offered).
    std::function<bool()> Elevated;
    // Whether per-application monitoring is possible here.
    std::function<bool()> ProcessAvailable;
    // Whether the logon start entry exists, and its switch (both at once, not on OK).
    std::function<bool()> GetAutoStart;
    std::function<void(bool)> SetAutoStart;
};
TSettingsJoins& SettingsJoins();

// "Settings": every user setting on six tabs (Main, Advanced, Graph, Graph Colours, Notifications,
// Reports). It loads every control from the settings when made; OK and Apply write them back, save,
// and apply them to the running program (ApplyControls). One at a time, modeless, freed when closed;
// the tray menu opens it behind the application password. UI thread only.
class TfmSettings : public TfmBaseDialog {
public:
    explicit TfmSettings(ui::TComponent* Owner);
    ~TfmSettings() override;

    // The controls into the settings object, the sources switched, HOUR saved, graph windows applied.
    void ApplyControls();
    // Apply and OK: the controls taken as ApplyControls takes them, and HOUR, the sources and CONFIG
    // written in one transaction; then the program's ApplySettings. A failure stores nothing and
    // raises: the settings and sources go back to what is stored, the dialog keeps what was typed.
    void ApplyAndSave();
    void UpdateEnabledStates();
    void UpdatePreview();
    void FillSourceList();
    // The graph-look controls into Target.
    void GraphParamsToSettings(TSettingsValues& Target);

    // The reports tab's actions (also the buttons' and the tree's).
    void AddReport();
    void UpdateReport();
    void DeleteReport();
    void TestReport();
    // The report of the focused row, or nullptr.
    TAutoReport* SelectedReport();
    void ResetGraphPositions();
    void ShowHiddenSettings();

    ui::TPageControl* pcMain;
    ui::TTabSheet *tsMain, *tsAdvanced, *tsGraph, *tsGraphColors, *tsNotifications, *tsReports;
    // Main.
    ui::TCheckBox *cbDarkMode, *cbAutoStart, *cbAutoCheck;
    ui::TLabel *lbVolumeUnit, *lbDisplayFormat, *lbTrayClick, *lbTrayHover, *lbGraphHotkey, *lbUsageHotkey;
    ui::TComboBox *cmbVolumeUnit, *cmbDisplayFormat, *cmbTrayClick, *cmbTrayHover;
    THotKey *GraphHotKeyEdit, *UsageHotKeyEdit;
    ui::TRadioButton *rbModeAdapter, *rbModeProcess;
    ui::TListBox* lbMonIfs;
    ui::TButton *btManageAdapters, *btManageNetworks;
    // Advanced.
    ui::TGroupBox* gbHours;
    THourDisplay* HourGrid;
    ui::TLabel *lbWeekStarts, *lbMonthStarts;
    ui::TComboBox *cmbWeekStarts, *cmbMonthStarts;
    ui::TCheckBox* cbEnablePeerSync;
    // Graph.
    ui::TCheckBox *cbAlwaysOnTop, *cbGraphTitleBar, *cbEnableOpacity, *cbDisplayAnibars, *cbLeftToRight, *cbLogScale,
        *cbMinuteTicks, *cbFixedScale;
    ui::TSpinEdit *seGraphOpacity, *seFontSize;
    ui::TRadioGroup *rgDisplayOrder, *rgDisplayUnit, *rgGraphType;
    ui::TComboBox *cmbGraphIconKind, *cmbFixedRateUnit, *cmbFontName;
    ui::TLabeledEdit* leMaxRate;
    ui::TButton* btResetGraph;
    ui::TPanel* pnSampleGraph;
    THistogram* Preview;
    // Graph Colours.
    ui::TComboBox* cmbColorScheme;
    ui::TColorButton *cbColorBack, *cbColorRecv, *cbColorSend, *cbColorText, *cbColorGrad;
    ui::TCheckBox *cbEnableGradient, *cbEnableBackImage, *cbTransparent;
    ui::TFileNameEdit* feBackImage;
    ui::TTrackBar* tbLineSize;
    // Notifications.
    ui::TCheckBox* cbEnableNotifications;
    ui::TGroupBox *gbNotifyCondition, *gbNotifyActions;
    ui::TComboBox *cmbNotifyCondition, *cmbNotifyComparison, *cmbNotifyUnit, *cmbNotifyTimeUnit, *cmbNotifyTraffic,
        *cmbNotifyShutdown;
    ui::TSpinEdit *seNotifyValue, *seNotifyTimeValue;
    ui::TCheckBox *cbNotifyMessage, *cbNotifyExecFile, *cbNotifyShutdown, *cbNotifyGraph, *cbNotifyEmail;
    ui::TFileNameEdit* feNotifyExecFile;
    ui::TButton* btNotifyEmail;
    // Reports.
    TLazVirtualStringTree* stAutoReports;
    ui::TButton *btAddReport, *btUpdateReport, *btDeleteReport, *btTestReport;
    // The button row.
    ui::TButton *btApply, *btPassword, *btHelp;
    ui::TActionList* alMain;
    ui::TAction *acHiddenSettings, *acManageAdapters, *acManageNetworks, *acAddReport, *acUpdateReport, *acDeleteReport,
        *acTestReport;

private:
    // ApplyControls up to the graph windows; true when Dark mode changed (the restart message).
    bool TakeControls();
    void ApplyToGraphWindows();
    void CreateMainTab();
    void CreateAdvancedTab();
    void CreateGraphTab();
    void CreateColoursTab();
    void CreateNotificationsTab();
    void CreateReportsTab();
    void LoadControls();
    void ModeChange();
    void RateUnitChanged();
    void ColorSchemeChanged();
    void UpdateEmailCaption();
    void RefreshReports();
    // The report a row of the list stands for, or nullptr (gone from the list since).
    TAutoReport* ReportOf(ui::TVirtualNode* Node);
    void NotifyEmailClick();

    std::vector<TSourceEntry> FSources;  // what lbMonIfs lists, by name
    // The reports' IDs the list's rows carry, one per row (RefreshReports).
    std::vector<std::unique_ptr<TGuid>> FReportIds;
    std::string FSmtpAddr;
    bool FPreviewReady = false;
    bool FLoading = true;
};

}  // namespace kovalix
