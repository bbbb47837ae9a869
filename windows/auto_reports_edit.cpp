#include "windows/auto_reports_edit.h"

#include <string>
#include <vector>

#include "core/lang.h"
#include "core/os_util.h"
#include "core/services/auto_reports.h"
#include "shell/helpers.h"
#include "ui/button.h"
#include "ui/combo_box.h"
#include "ui/edit.h"
#include "ui/label.h"
#include "ui/radio_group.h"
#include "windows/auto_reports_edit_rules.h"
#include "windows/email_settings.h"

namespace kovalix {

namespace {

constexpr int ContentCount = 5;

ui::TComboBox* LabelledList(ui::TForm* Form, ui::TLabel*& Label, const char* LabelName, const char* Caption,
                            const char* Name, int Left, int Top, const std::vector<const char*>& Items) {
    Label = new ui::TLabel(Form);
    Label->Name = LabelName;
    Label->SetCaption(Caption);
    Label->SetBoundsDip(Left, Top, 210, 18);
    auto* List = new ui::TComboBox(Form);
    List->Name = Name;
    List->SetStyle(ui::TComboStyle::DropDownList);
    for (const char* Item : Items) List->AddItem(Item);
    List->SetItemIndex(0);
    List->SetBoundsDip(Left, Top + 18, 210, 23);
    return List;
}

void SelectWithin(ui::TComboBox* List, int Value, int Max) {
    if (Value >= 0 && Value <= Max) List->SetItemIndex(Value);
}

uint8_t IndexWithin(ui::TComboBox* List, int Max, uint8_t Kept) {
    const int Index = List->ItemIndex();
    return Index >= 0 && Index <= Max ? static_cast<uint8_t>(Index) : Kept;
}

}  // namespace

TfmAutoReportsEdit::TfmAutoReportsEdit(ui::TComponent* Owner) : TfmBaseDialog(Owner) {
    Name = "fmAutoReportsEdit";
    SetCaption("Add/Edit");
    SetClientSizeDip(480, 420);

    cmbReportType = LabelledList(this, lbReportType, "lbReportType", "Type", "cmbReportType", 15, 15,
                                 {"E-mail", "File", "HTTP POST"});
    cmbReportType->OnChange = [this](TObject*) { UpdateControls(); };
    leReportTarget = new ui::TLabeledEdit(this);
    leReportTarget->Name = "leReportTarget";
    leReportTarget->EditLabel()->SetCaption("E-mail");
    leReportTarget->SetBoundsDip(15, 93, 415, 23);
    sbBrowse = new ui::TButton(this);
    sbBrowse->Name = "sbBrowse";
    sbBrowse->SetCaption("...");
    sbBrowse->SetBoundsDip(435, 92, 30, 25);
    sbBrowse->OnClick = [this](TObject*) { sbBrowseClick(); };
    cmbReportFormat = LabelledList(this, lbReportFormat, "lbReportFormat", "Format", "cmbReportFormat", 15, 130,
                                   {"HTML", "CSV", "TXT", "XML", "JSON"});
    cmbReportFrequency = LabelledList(this, lbReportFrequency, "lbReportFrequency", "Frequency", "cmbReportFrequency",
                                      255, 130, {"Daily", "Weekly", "Monthly"});
    cgContent = new ui::TCheckGroup(this);
    cgContent->Name = "cgContent";
    cgContent->SetCaption("Content");
    cgContent->SetColumns(2);
    cgContent->SetItems({"Usage Data", "Application Data", "Speed Test Data", "Uptime Data", "Downtime Data"});
    cgContent->SetBoundsDip(15, 190, 450, 110);
    btEmailSettings = new ui::TButton(this);
    btEmailSettings->Name = "btEmailSettings";
    btEmailSettings->SetCaption("E-mail Settings");
    btEmailSettings->SetBoundsDip(15, 312, 200, 25);
    btEmailSettings->OnClick = [this](TObject*) { btEmailSettingsClick(); };
    UpdateControls();
}

void TfmAutoReportsEdit::LoadFrom(const TAutoReport& Report) {
    SelectWithin(cmbReportType, Report.Output, 2);
    leReportTarget->SetText(Report.Target);
    SelectWithin(cmbReportFrequency, Report.Period, 2);
    SelectWithin(cmbReportFormat, Report.Format, 4);
    for (int I = 0; I < ContentCount; ++I) cgContent->SetChecked(I, (Report.Content >> I) & 1);
    UpdateControls();
}

void TfmAutoReportsEdit::SaveTo(TAutoReport& Report) {
    Report.Output = IndexWithin(cmbReportType, 2, Report.Output);
    Report.Target = leReportTarget->Text();
    Report.Period = IndexWithin(cmbReportFrequency, 2, Report.Period);
    Report.Format = static_cast<TAutoReportFormat>(IndexWithin(cmbReportFormat, 4, Report.Format));
    uint8_t Content = 0;
    for (int I = 0; I < ContentCount; ++I)
        if (cgContent->Checked(I)) Content |= static_cast<uint8_t>(1u << I);
    Report.Content = Content;
}

void TfmAutoReportsEdit::UpdateControls() {
    const int Type = cmbReportType->ItemIndex();
    btEmailSettings->SetEnabled(Type == roEmail);
    sbBrowse->SetEnabled(Type == roFile);
    leReportTarget->EditLabel()->SetCaption(cmbReportType->Text());
    const std::string Profile = OSUtilInstance().ExpandEnvironment("%USERPROFILE%");
    leReportTarget->SetTextHint(ReportTargetHint(Type, Profile, cmbReportFormat->Text()));
}

void TfmAutoReportsEdit::Validate(bool& Valid) {
    if (!CheckRequired({leReportTarget})) {
        Valid = false;
        return;
    }
    for (int I = 0; I < ContentCount; ++I)
        if (cgContent->Checked(I)) return;
    ShowInfoBox(FormatTranslated("%s must be specified", {cgContent->Caption()}));
    Valid = false;
}

void TfmAutoReportsEdit::sbBrowseClick() {
    std::string FileName = leReportTarget->Text();
    if (!ExecuteFileDialog(FileName, Translate("Plain text|*.txt|CSV|*.csv|HTML|*.htm|XML|*.xml|JSON|*.json"), ".txt",
                           true))
        return;
    leReportTarget->SetText(FileName);
    cmbReportFormat->SetItemIndex(ReportFormatOfFileName(FileName, cmbReportFormat->ItemIndex()));
}

void TfmAutoReportsEdit::btEmailSettingsClick() {
    std::string Address = leReportTarget->Text();
    if (TfmEmailSettings::Execute(Address)) leReportTarget->SetText(Address);
}

}  // namespace kovalix
