#pragma once

#include <optional>
#include <string>

#include "shell/modal_buttons_frame.h"
#include "shell/pass_prompt.h"
#include "ui/button.h"
#include "ui/edit.h"
#include "ui_win/ui_test_util.h"

namespace kovalix::test {

// Answers the next password prompt from inside its modal loop: types Text and presses OK, or presses
// Cancel without a text. Each call answers one prompt; queue several for several prompts in a row.
// Label, when given, receives the prompt's label.
inline void AnswerPasswordPrompt(std::optional<std::string> Text, std::string* Label = nullptr) {
    ui::QueueUntil([Text, Label] {
        for (ui::TForm* Form : ui::Screen().Forms()) {
            auto* Prompt = dynamic_cast<TfmPassPrompt*>(Form);
            if (!Prompt || !Prompt->Modal() || !Prompt->Visible() || Prompt->ModalResult() != ui::mrNone) continue;
            if (Label) *Label = Prompt->lePassword->EditLabel()->Caption();
            if (Text) {
                Prompt->lePassword->SetText(*Text);
                Prompt->fmModalControls->btOK->Click();
            } else {
                Prompt->fmModalControls->btCancel->Click();
            }
            return true;
        }
        return false;
    });
}

}  // namespace kovalix::test
