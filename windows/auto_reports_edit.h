#pragma once

#include "shell/base_dialog.h"

namespace kovalix {

namespace ui {
class TButton;
class TCheckGroup;
class TComboBox;
class TLabel;
class TLabeledEdit;
}  // namespace ui

struct TAutoReport;

// "Add/Edit": one scheduled report's delivery type and target, format, frequency and contents. The
// settings dialog loads it from a report, shows it modally and on OK saves it back into the report
// (ID, Running and LastRun are not touched). The rules of its hints and the format a browsed file name
// picks are windows/auto_reports_edit_rules.h. UI thread only.
class TfmAutoReportsEdit : public TfmBaseDialog {
public:
    explicit TfmAutoReportsEdit(ui::TComponent* Owner);

    void LoadFrom(const TAutoReport& Report);
    void SaveTo(TAutoReport& Report);
    // The browse and e-mail buttons by type, the target's label and its hint.
    void UpdateControls();
    void Validate(bool& Valid) override;

    ui::TLabel *lbReportType, *lbReportFormat, *lbReportFrequency;
    ui::TComboBox *cmbReportType, *cmbReportFormat, *cmbReportFrequency;
    ui::TLabeledEdit* leReportTarget;
    ui::TButton *sbBrowse, *btEmailSettings;
    ui::TCheckGroup* cgContent;

private:
    void sbBrowseClick();
    void btEmailSettingsClick();
};

}  // namespace kovalix
