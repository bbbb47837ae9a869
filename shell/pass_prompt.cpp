/*
 * Password dialog: a centred form with the logo painted in a top strip above a masked edit. Prompt
 * shows one modal instance and hands back its text only on OK. SetPassword asks twice and stores
 * and saves the password only when both entries match. CheckPassword does nothing without a stored
 * password; otherwise it throws EAbort on cancel or on a wrong entry, so the caller's action
 * stops.
 */
#include "shell/pass_prompt.h"

#include <cstddef>
#include <memory>
#include <string_view>

#include "base/exception.h"
#include "core/lang.h"
#include "core/settings.h"
#include "shell/embedded_art.h"
#include "shell/helpers.h"
#include "ui/edit.h"
#include "ui/panel.h"
#include "ui/svg.h"

namespace kovalix {

namespace {

// Parsed from the embedded SVG on the first call and then shared by every dialog.
const ui::TSvgImage& Logo() {
    static const std::unique_ptr<ui::TSvgImage> Image =
        ui::TSvgImage::Parse(std::string_view(reinterpret_cast<const char*>(MainIconSvgData), MainIconSvgSize));
    return *Image;
}

}  // namespace

TfmPassPrompt::TfmPassPrompt(ui::TComponent* Owner) : TfmBaseDialog(Owner) {
    Name = "fmPassPrompt";
    SetCaption("Password input");
    Position = ui::TPosition::ScreenCenter;
    SetClientSizeDip(320, 210);

    pbPassword = new ui::TPaintBox(this);
    pbPassword->Name = "pbPassword";
    pbPassword->SetAlign(ui::TAlign::Top);
    pbPassword->SetHeight(48);
    pbPassword->OnPaint = [](TObject*, ui::TCanvas& Canvas, ui::TSize SizePx) {
        // The logo as a square of the box's height, centred.
        const float Side = static_cast<float>(SizePx.Height);
        const float Left = (static_cast<float>(SizePx.Width) - Side) / 2;
        Logo().Render(Canvas, ui::TRectF{Left, 0, Left + Side, Side});
    };

    lePassword = new ui::TLabeledEdit(this);
    lePassword->Name = "lePassword";
    lePassword->SetPasswordChar(L'*');
    lePassword->SetBoundsDip(15, 100, 290, 23);
    lePassword->EditLabel()->SetCaption("Please enter the password");
    ActiveControl = lePassword;
}

bool TfmPassPrompt::Prompt(const std::string& Label, std::string& Text) {
    // A fresh form for each call, destroyed on return, so nothing typed outlives the prompt.
    TfmPassPrompt Form(nullptr);
    Form.lePassword->EditLabel()->SetCaption(Label);
    if (Form.ShowModal() != ui::mrOk) return false;
    Text = Form.lePassword->Text();
    return true;
}

void TfmPassPrompt::SetPassword() {
    std::string First, Second;
    // Cancelling either prompt leaves the stored password as it was.
    if (!Prompt(Translate("Enter a password to set"), First)) return;
    if (!Prompt(Translate("Confirm the password"), Second)) return;
    if (First != Second) {
        ShowErrorBox(Translate("The passwords do not match!"));
        return;
    }
    Settings().SetUserPassword(First);
    Settings().Save();
    // Two empty entries match and are stored and saved, but no notice is shown for them.
    if (!First.empty())
        ShowInfoBox(Translate("You have password-protected the application. This password will be required to "
                              "access the settings, reset usage data and quit the application."));
}

void TfmPassPrompt::CheckPassword() {
    if (!Settings().HasUserPassword()) return;
    std::string Typed;
    // Cancelling throws as well, so closing the prompt blocks the action just as a wrong password
    // does.
    if (!Prompt(Translate("Please enter the password"), Typed)) throw EAbort();
    if (!Settings().CheckUserPassword(Typed)) {
        ShowErrorBox(Translate("The password is incorrect"));
        throw EAbort();
    }
}

}  // namespace kovalix
