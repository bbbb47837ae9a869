// The question dialog under wine: a message box's buttons in the system's order with its default and
// Cancel, and the pressed button's modal result through the message-box handler.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "ui/button.h"
#include "ui/dialogs.h"
#include "ui/label.h"
#include "ui_win/ui_test_util.h"
#include "windows/question_dialog.h"

namespace kovalix {
namespace {

// Collects each button's caption in the form's button order, so a whole row of buttons can be
// compared with one vector.
std::vector<std::string> Captions(const TfmQuestion& Form) {
    std::vector<std::string> Texts;
    for (ui::TButton* B : Form.Buttons) Texts.push_back(B->Caption());
    return Texts;
}

TEST(QuestionDialogTest, AMessageBoxsButtonsComeInTheSystemsOrderWithItsDefault) {
    const ui::TMessageDlgArgs Args{"Reset the usage?", "Kovalix", ui::TMsgDlgType::Confirmation, ui::mbYesNoCancel,
                                   ui::mrNo};
    // The message goes through the task-dialog form and then the question form, so this checks the
    // whole path a message box takes.
    TfmQuestion Form(QuestionFromTaskDialog(TaskDialogFromMessage(Args)));
    Form.HandleNeeded();
    EXPECT_EQ(Form.Caption(), "Kovalix");
    EXPECT_EQ(Form.lbMessage->Caption(), "Reset the usage?");
    // The buttons of mbYesNoCancel come in Yes, No, Cancel order, with the dialog's own captions.
    EXPECT_EQ(Captions(Form), (std::vector<std::string>{"&Yes", "&No", "Cancel"}));
    EXPECT_FALSE(Form.Buttons[0]->Default());
    // The message's default result is mrNo, so the second button, not the first, is the default.
    EXPECT_TRUE(Form.Buttons[1]->Default());
    EXPECT_TRUE(Form.Buttons[2]->Cancel());
    // Left to right, inside the form.
    EXPECT_LT(Form.Buttons[0]->BoundsDip().Right, Form.Buttons[1]->BoundsDip().Left);
    EXPECT_LE(Form.Buttons[2]->BoundsDip().Right, Form.ClientSizeDip().Width);

    const TfmQuestion Retry(QuestionFromTaskDialog(
        TaskDialogFromMessage({"Again?", "", ui::TMsgDlgType::Error, ui::mbAbort | ui::mbRetry | ui::mbIgnore})));
    EXPECT_EQ(Captions(Retry), (std::vector<std::string>{"&Abort", "&Retry", "&Ignore"}));
    EXPECT_TRUE(Retry.Buttons[0]->Default()) << "none named: the first";
}

TEST(QuestionDialogTest, ThePressedButtonGivesItsModalResult) {
    struct TCase {
        ui::TMsgDlgButtons Buttons;
        int Press;  // index of the button pressed; -1 closes the dialog
        ui::TModalResult Expected;
    };
    const TCase Cases[] = {
        {ui::mbYesNo, 0, ui::mrYes},
        {ui::mbYesNo, 1, ui::mrNo},
        {ui::mbOKCancel, 1, ui::mrCancel},
        {ui::mbOK, 0, ui::mrOk},
        {ui::mbRetry | ui::mbCancel, 0, ui::mrRetry},
        {ui::mbYesNo, -1, ui::mrCancel},
    };
    for (const TCase& C : Cases) {
        // The callback returns false while no question form is visible, and true once it has
        // pressed a button or closed the form.
        ui::QueueUntil([Press = C.Press] {
            TfmQuestion* Form = nullptr;
            // If more than one question form is visible, the last one in the screen's list is
            // used.
            for (ui::TForm* F : ui::Screen().Forms())
                if (auto* Q = dynamic_cast<TfmQuestion*>(F); Q && Q->Visible()) Form = Q;
            if (!Form) return false;
            if (Press < 0)
                Form->Close();
            else
                Form->Buttons[static_cast<std::size_t>(Press)]->Click();
            return true;
        });
        // QuestionMessageDlg returns only after the queued callback acts on its form. Closing
        // without a button (Press -1) gives mrCancel.
        EXPECT_EQ(QuestionMessageDlg({"Sure?", "", ui::TMsgDlgType::Warning, C.Buttons}), C.Expected) << C.Press;
    }
}

}  // namespace
}  // namespace kovalix
