#pragma once

#include <string>

#include "shell/base_dialog.h"

namespace kovalix {

namespace ui {
class TLabeledEdit;
class TPaintBox;
}  // namespace ui

// The application password: a small modal prompt, and the class operations that set the password and
// check it. The password guards the user interface only (settings, usage resets, quota, Exit); it is
// kept as a salted hash in UserPass (TSettings::SetUserPassword). UI thread only.
class TfmPassPrompt : public TfmBaseDialog {
public:
    explicit TfmPassPrompt(ui::TComponent* Owner);

    // Asks with Label; true on OK with the typed text in Text, false on Cancel (Text unchanged).
    static bool Prompt(const std::string& Label, std::string& Text);
    // Asks for a new password twice and stores its hash; two empty entries remove the protection.
    static void SetPassword();
    // Returns when no password is set or the right one is typed. Cancel, or a wrong password (after
    // an error box), throws EAbort: the calling action ends without a further message.
    static void CheckPassword();

    ui::TPaintBox* pbPassword;
    ui::TLabeledEdit* lePassword;
};

}  // namespace kovalix
