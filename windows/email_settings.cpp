#include "windows/email_settings.h"

#include <memory>

#include "core/lang.h"
#include "core/services/email.h"
#include "shell/helpers.h"
#include "ui/action.h"
#include "ui/application.h"
#include "ui/button.h"
#include "ui/combo_box.h"
#include "ui/edit.h"
#include "ui/label.h"

namespace kovalix {

namespace {

ui::TLabeledEdit* LabelledEdit(ui::TForm* Form, const char* Name, const char* Caption, int Left, int Top) {
    auto* Edit = new ui::TLabeledEdit(Form);
    Edit->Name = Name;
    Edit->EditLabel()->SetCaption(Caption);
    Edit->SetBoundsDip(Left, Top, 225, 23);
    return Edit;
}

}  // namespace

TfmEmailSettings::TfmEmailSettings(ui::TComponent* Owner) : TfmBaseDialog(Owner) {
    Name = "fmEmailSettings";
    SetCaption("E-mail Settings");
    // Without the mail service there is nothing automatic to choose: the check box is hidden and what
    // stands below it moves up into its band.
    const bool Offered = Settings().MailServiceOffered();
    const int Up = Offered ? 0 : 32;
    SetClientSizeDip(505, 362 - Up);

    leSmtpAddr = LabelledEdit(this, "leSmtpAddr", "E-mail address", 15, 33);
    leSmtpAddr->SetWidth(475);
    cbSmtpAuto = new ui::TCheckBox(this);
    cbSmtpAuto->Name = "cbSmtpAuto";
    cbSmtpAuto->SetCaption("Use automatic settings");
    cbSmtpAuto->SetBoundsDip(15, 70, 475, 21);
    cbSmtpAuto->OnChange = [this](TObject*) { EnableDisableItems(); };
    cbSmtpAuto->SetVisible(Offered);
    leSmtpHost = LabelledEdit(this, "leSmtpHost", "SMTP server", 15, 120 - Up);
    leSmtpHost->SetWidth(475);
    leSmtpUser = LabelledEdit(this, "leSmtpUser", "User Name", 15, 175 - Up);
    leSmtpPass = LabelledEdit(this, "leSmtpPass", "Password", 245, 175 - Up);
    leSmtpPass->SetPasswordChar(L'*');
    lbConnType = new ui::TLabel(this);
    lbConnType->Name = "lbConnType";
    lbConnType->SetCaption("Connection");
    lbConnType->SetBoundsDip(15, 212 - Up, 330, 18);
    cmbSmtpConn = new ui::TComboBox(this);
    cmbSmtpConn->Name = "cmbSmtpConn";
    cmbSmtpConn->SetStyle(ui::TComboStyle::DropDownList);
    for (const char* Item : {"Regular", "Secure to regular port (STARTTLS)", "Secure to dedicated port (TLS)"})
        cmbSmtpConn->AddItem(Item);
    cmbSmtpConn->SetItemIndex(0);
    cmbSmtpConn->SetBoundsDip(15, 230 - Up, 330, 23);

    alMain = new ui::TActionList(this);
    acTest = new ui::TAction(alMain);
    acTest->SetCaption("Test");
    acTest->OnUpdate = [this](TObject*) { acTestUpdate(); };
    acTest->OnExecute = [this](TObject*) { acTestExecute(); };
    ui::TButton* Test = AddButton(Translate("Test"));
    Test->Name = "btTest";
    Test->SetAction(acTest);
}

bool TfmEmailSettings::Execute(std::string& Address) {
    auto Dialog = std::make_unique<TfmEmailSettings>(nullptr);
    Dialog->LoadFrom(Address);
    if (Dialog->ShowModal() != ui::mrOk) return false;
    Address = Dialog->leSmtpAddr->Text();
    Dialog->StoreSmtpValues();
    Settings().Save();
    return true;
}

void TfmEmailSettings::LoadFrom(const std::string& Address) {
    const TSettings& S = Settings();
    leSmtpAddr->SetText(Address);
    leSmtpHost->SetText(S.SmtpHost);
    leSmtpUser->SetText(S.SmtpUser);
    leSmtpPass->SetText(S.SmtpPass);
    cbSmtpAuto->SetChecked(S.SmtpAuto && S.MailServiceOffered());
    if (S.SmtpConn <= 2) cmbSmtpConn->SetItemIndex(S.SmtpConn);
    EnableDisableItems();
}

bool TfmEmailSettings::AutoTicked() { return cbSmtpAuto->Visible() && cbSmtpAuto->Checked(); }

void TfmEmailSettings::StoreSmtpValues() {
    TSettings& S = Settings();
    S.SmtpHost = leSmtpHost->Text();
    S.SmtpUser = leSmtpUser->Text();
    S.SmtpPass = leSmtpPass->Text();
    const int Conn = cmbSmtpConn->ItemIndex();
    S.SmtpConn = static_cast<uint8_t>(Conn >= 0 && Conn <= 2 ? Conn : 0);
    // A box that is not offered keeps the stored choice (it counts only once a service exists).
    if (cbSmtpAuto->Visible()) S.SmtpAuto = cbSmtpAuto->Checked();
}

TEmailSettings TfmEmailSettings::DialogEmailSettings() {
    TEmailSettings Result = Settings().GetEmailSettings();
    Result.SmtpAuto = AutoTicked();
    Result.Port = 0;
    Result.Host.clear();
    Result.SetServer(leSmtpHost->Text());
    Result.User = leSmtpUser->Text();
    Result.Password = leSmtpPass->Text();
    const int Conn = cmbSmtpConn->ItemIndex();
    Result.Conn = static_cast<uint8_t>(Conn >= 0 && Conn <= 2 ? Conn : 0);
    return Result;
}

void TfmEmailSettings::EnableDisableItems() {
    const bool Manual = !AutoTicked();
    leSmtpHost->SetEnabled(Manual);
    leSmtpUser->SetEnabled(Manual);
    leSmtpPass->SetEnabled(Manual);
    lbConnType->SetEnabled(Manual);
    cmbSmtpConn->SetEnabled(Manual);
}

void TfmEmailSettings::acTestUpdate() {
    acTest->SetEnabled((AutoTicked() || !leSmtpHost->Text().empty()) &&
                       leSmtpAddr->Text().find('@') != std::string::npos);
}

void TfmEmailSettings::acTestExecute() {
    TEmailMessage Message;
    Message.Body = Message.Subject = Translate("Test message from Kovalix");
    Message.Recipients = leSmtpAddr->Text();
    std::string Error;
    bool Sent = false;
    {
        // The send blocks this thread until the server answers or times out.
        ui::TCursorScope Wait;
        Sent = EmailSender().Send(DialogEmailSettings(), Message, Error);
    }
    if (Sent)
        ShowInfoBox(Translate("E-mail sent successfully"));
    else
        ShowErrorBox(Translate("E-mail sending failed") + "\r\n\r\n" + Error);
}

void TfmEmailSettings::Validate(bool& Valid) {
    // A disabled (automatic) server is skipped by CheckRequired: then only the address is required.
    Valid = CheckRequired({leSmtpHost, leSmtpAddr});
}

}  // namespace kovalix
