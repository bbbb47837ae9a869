#pragma once

#include <string>

#include "core/settings.h"
#include "shell/base_dialog.h"

namespace kovalix {

namespace ui {
class TAction;
class TActionList;
class TCheckBox;
class TComboBox;
class TLabel;
class TLabeledEdit;
}  // namespace ui

// "E-mail Settings": the recipient address (the caller's), the automatic mail service or an SMTP
// server with its account and connection security, and a Test that sends with the values as they stand
// in the dialog. OK stores the SMTP values in the settings and saves them; the address goes back to the
// caller. "Use automatic settings" is shown only while the mail service is offered. UI thread only.
class TfmEmailSettings : public TfmBaseDialog {
public:
    explicit TfmEmailSettings(ui::TComponent* Owner);

    // Shows the dialog on Address; on OK Address takes the typed one, the SMTP values are saved and the
    // result is true. Cancel changes nothing.
    static bool Execute(std::string& Address);

    // The dialog filled from the settings and Address (Execute's step 2).
    void LoadFrom(const std::string& Address);
    // The values typed, as the e-mail sender takes them (not the stored ones).
    TEmailSettings DialogEmailSettings();
    // The SMTP values into the settings object (not saved).
    void StoreSmtpValues();

    void Validate(bool& Valid) override;

    ui::TCheckBox* cbSmtpAuto;
    ui::TLabeledEdit *leSmtpHost, *leSmtpAddr, *leSmtpUser, *leSmtpPass;
    ui::TLabel* lbConnType;
    ui::TComboBox* cmbSmtpConn;
    ui::TActionList* alMain;
    ui::TAction* acTest;

private:
    bool AutoTicked();
    void EnableDisableItems();
    void acTestUpdate();
    void acTestExecute();
};

}  // namespace kovalix
