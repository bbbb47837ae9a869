#include "windows/quota_modify.h"

#include <string>
#include <vector>

#include "base/format.h"
#include "core/lang.h"
#include "core/settings.h"
#include "shell/helpers.h"
#include "ui/combo_box.h"
#include "ui/edit.h"
#include "ui/label.h"
#include "windows/quota_rules.h"

namespace kovalix {

namespace {

// Two columns of a label above its field: the left one and the right one, each this wide.
constexpr int ColumnLeft[] = {15, 219};
constexpr int ColumnWidth = 185;

ui::TComboBox* LabelledList(ui::TForm* Form, ui::TLabel*& Label, const char* LabelName, const char* Caption,
                            const char* Name, int Column, int Top, const std::vector<const char*>& Items) {
    Label = new ui::TLabel(Form);
    Label->Name = LabelName;
    Label->SetCaption(Caption);
    Label->SetBoundsDip(ColumnLeft[Column], Top, ColumnWidth, 18);
    auto* List = new ui::TComboBox(Form);
    List->Name = Name;
    List->SetStyle(ui::TComboStyle::DropDownList);
    for (const char* Item : Items) List->AddItem(Item);
    List->SetBoundsDip(ColumnLeft[Column], Top + 18, ColumnWidth, 23);
    return List;
}

ui::TLabeledEdit* AllowanceEdit(ui::TForm* Form, const char* Name, const char* Caption, int Column, int Top) {
    auto* Edit = new ui::TLabeledEdit(Form);
    Edit->Name = Name;
    ui::TLabel* Label = Edit->EditLabel();
    Label->SetCaption(Caption);
    // The column's width rather than the caption's: the caption changes with the hours and the language,
    // and a label sized to one measurement draws the last letter of some scripts cut off.
    const int Height = Label->PreferredSizeDip().Height;
    Label->SetAutoSize(false);
    Label->SetBoundsDip(0, 0, ColumnWidth, Height);
    Edit->SetBoundsDip(ColumnLeft[Column], Top + 18, ColumnWidth, 23);
    return Edit;
}

void Select(ui::TComboBox* List, uint8_t Value) {
    const int Index = QuotaListIndex(Value, List->Items().Count());
    if (Index >= 0) List->SetItemIndex(Index);
}

}  // namespace

TfmQuotaModify::TfmQuotaModify(ui::TComponent* Owner) : TfmBaseDialog(Owner) {
    Name = "fmQuotaModify";
    SetCaption("Setup Quota");
    SetClientSizeDip(419, 326);

    cmbQuotaKind = LabelledList(this, lbQuotaKind, "lbQuotaKind", "Quota type", "cmbQuotaKind", 0, 15,
                                {"Per Day", "Per Week", "Per Month", "Last %d hours"});
    cmbQuotaHours =
        LabelledList(this, lbHours, "lbHours", "Hours", "cmbQuotaHours", 1, 15, {"Flat rate", "On/Off-peak"});
    cmbQuotaTraffic = LabelledList(this, lbQuotaTraffic, "lbQuotaTraffic", "Traffic", "cmbQuotaTraffic", 0, 75,
                                   {"Total", "Downloads only", "Uploads only"});
    cmbAllowanceUnit =
        LabelledList(this, lbQuotaUnit, "lbQuotaUnit", "Volume unit", "cmbAllowanceUnit", 1, 75, {"MB", "GB", "TB"});
    leOnPeakAllowance = AllowanceEdit(this, "leOnPeakAllowance", "Peak allowance", 0, 135);
    leOffPeakAllowance = AllowanceEdit(this, "leOffPeakAllowance", "Off-peak allowance", 1, 135);
    cmbQuotaHours->OnChange = [this](TObject*) { UpdateAllowanceFields(); };

    // The fourth kind names the sliding window's hours: translated here, as the walk cannot fill it in.
    cmbQuotaKind->Items().SetString(3, QuotaKindItems(Settings().SlidingWindowHours)[3]);
}

void TfmQuotaModify::UpdateAllowanceFields() {
    const TAllowanceFields Fields = AllowanceFieldsFor(cmbQuotaHours->ItemIndex());
    if (!Fields.Known) return;
    leOffPeakAllowance->SetVisible(Fields.OffPeakVisible);
    leOnPeakAllowance->EditLabel()->SetCaption(Translate(Fields.OnPeakLabel));
}

void TfmQuotaModify::SetQuotaKind(uint8_t Value) { Select(cmbQuotaKind, Value); }

void TfmQuotaModify::SetQuotaHours(uint8_t Value) {
    Select(cmbQuotaHours, Value);
    UpdateAllowanceFields();
}

void TfmQuotaModify::SetQuotaTraffic(uint8_t Value) { Select(cmbQuotaTraffic, Value); }

void TfmQuotaModify::SetQuotaUnit(uint8_t Value) { Select(cmbAllowanceUnit, Value); }

void TfmQuotaModify::SetOnPeakAllowance(uint32_t Value) { leOnPeakAllowance->SetText(std::to_string(Value)); }

void TfmQuotaModify::SetOffPeakAllowance(uint32_t Value) { leOffPeakAllowance->SetText(std::to_string(Value)); }

uint8_t TfmQuotaModify::QuotaKind() { return QuotaListValue(cmbQuotaKind->ItemIndex()); }

uint8_t TfmQuotaModify::QuotaHours() { return cmbQuotaHours->ItemIndex() == 1 ? 1 : 0; }

uint8_t TfmQuotaModify::QuotaTraffic() { return QuotaListValue(cmbQuotaTraffic->ItemIndex()); }

uint8_t TfmQuotaModify::QuotaUnit() { return QuotaListValue(cmbAllowanceUnit->ItemIndex()); }

uint32_t TfmQuotaModify::OnPeakAllowance() { return QuotaAllowanceValue(leOnPeakAllowance->Text()); }

uint32_t TfmQuotaModify::OffPeakAllowance() { return QuotaAllowanceValue(leOffPeakAllowance->Text()); }

void TfmQuotaModify::Validate(bool& Valid) {
    TfmBaseDialog::Validate(Valid);
    if (!Valid) return;
    // The hidden field keeps its text for a switch back; it is not in use, so not checked.
    for (ui::TLabeledEdit* Field : {leOnPeakAllowance, leOffPeakAllowance}) {
        uint32_t Value;
        if (!Field->Visible() || ReadQuotaAllowance(Field->Text(), Value)) continue;
        ShowErrorBox(Format(Translate("%s must be a whole number"), {Field->EditLabel()->Caption()}));
        if (Field->HandleAllocated() && Field->CanFocus()) Field->SetFocus();
        Valid = false;
        return;
    }
}

}  // namespace kovalix
