#pragma once

#include <cstdint>

#include "shell/base_dialog.h"

namespace kovalix {

namespace ui {
class TComboBox;
class TLabel;
class TLabeledEdit;
}  // namespace ui

// "Setup Quota": the quota's period kind, flat or on/off-peak hours, the traffic that counts, the unit
// and the one or two allowances. The quota window fills it, shows it modally and reads it back on OK;
// the dialog itself writes nothing. The rules of its fields are in windows/quota_rules.h.
class TfmQuotaModify : public TfmBaseDialog {
public:
    explicit TfmQuotaModify(ui::TComponent* Owner);

    // Each setter selects the value's item; a value outside its list changes nothing. Setting the
    // hours also shows one allowance field or both.
    void SetQuotaKind(uint8_t Value);
    void SetQuotaHours(uint8_t Value);
    void SetQuotaTraffic(uint8_t Value);
    void SetQuotaUnit(uint8_t Value);
    void SetOnPeakAllowance(uint32_t Value);
    void SetOffPeakAllowance(uint32_t Value);
    // The selected items (none reads 0) and the allowances' numbers (QuotaAllowanceValue).
    uint8_t QuotaKind();
    uint8_t QuotaHours();
    uint8_t QuotaTraffic();
    uint8_t QuotaUnit();
    uint32_t OnPeakAllowance();
    uint32_t OffPeakAllowance();

    // OK with a shown allowance that is no whole number says so and keeps the dialog open.
    void Validate(bool& Valid) override;

    ui::TLabel *lbQuotaKind, *lbHours, *lbQuotaTraffic, *lbQuotaUnit;
    ui::TComboBox *cmbQuotaKind, *cmbQuotaHours, *cmbQuotaTraffic, *cmbAllowanceUnit;
    ui::TLabeledEdit *leOnPeakAllowance, *leOffPeakAllowance;

private:
    // One allowance field ("Allowance") for a flat rate, both ("Peak allowance") for on/off-peak; the
    // hidden field keeps its text.
    void UpdateAllowanceFields();
};

}  // namespace kovalix
