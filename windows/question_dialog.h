#pragma once

#include <vector>

#include "ui/dialogs.h"
#include "ui/form.h"
#include "windows/question_dialog_rules.h"

namespace kovalix {

namespace ui {
class TButton;
class TImage;
class TLabel;
}  // namespace ui

// The question dialog of our own: a form drawn by the toolkit (dark under dark mode, where the system's
// message box stays light): the kind's icon, the message, one button per answer, right-aligned. Its
// modal result is the chosen button's result; mrCancel when closed without one. UI thread only.
class TfmQuestion : public ui::TForm {
public:
    explicit TfmQuestion(const TQuestion& Question);

    ui::TImage* imKind;
    ui::TLabel* lbMessage;
    std::vector<ui::TButton*> Buttons;
};

// The question for a message box: what the system box would show, its buttons in the system's order.
TTaskDialog TaskDialogFromMessage(const ui::TMessageDlgArgs& Args);
// A message box through the question dialog, for ui::SetMessageDlgHandler: the modal result of the
// pressed button, as the system box gives it.
ui::TModalResult QuestionMessageDlg(const ui::TMessageDlgArgs& Args);

}  // namespace kovalix
