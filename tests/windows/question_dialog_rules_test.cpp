// What the question dialog asks in place of a system task dialog: caption, message, kind by icon,
// buttons with results above the modal results, and the task dialog's answer back.
#include "windows/question_dialog_rules.h"

#include <gtest/gtest.h>

namespace kovalix {
namespace {

TEST(QuestionDialogRulesTest, ATaskDialogBecomesAQuestionWithItsButtonsAndKind) {
    TTaskDialog D;
    D.WindowTitle = "Kovalix";
    D.MainInstruction = "not shown";
    D.Content = "Delete the usage?";
    D.Icon = TTaskIcon::Shield;
    D.Buttons = {{6, "&Yes"}, {7, "&No"}};
    D.DefaultId = 7;
    const TQuestion Q = QuestionFromTaskDialog(D);
    EXPECT_EQ(Q.Caption, "Kovalix");
    EXPECT_EQ(Q.Message, "Delete the usage?");
    EXPECT_EQ(Q.Kind, TQuestionKind::Shield);
    ASSERT_EQ(Q.Buttons.size(), 2u);
    EXPECT_EQ(Q.Buttons[0], (TQuestionButton{"&Yes", 4102, false}));
    EXPECT_EQ(Q.Buttons[1], (TQuestionButton{"&No", 4103, true}));
    // The answer given back is the task button's id.
    EXPECT_EQ(TaskDialogResult(Q.Buttons[0].Result), 6);
    EXPECT_EQ(TaskDialogResult(Q.Buttons[1].Result), 7);
    EXPECT_EQ(TaskDialogResult(2), 2) << "a modal result below the base passes as it is";
    EXPECT_EQ(TaskDialogResult(4095), 4095);
    EXPECT_EQ(TaskDialogResult(4096), 0);

    const std::pair<TTaskIcon, TQuestionKind> Kinds[] = {
        {TTaskIcon::Warning, TQuestionKind::Warning},         {TTaskIcon::Error, TQuestionKind::Error},
        {TTaskIcon::Information, TQuestionKind::Information}, {TTaskIcon::Question, TQuestionKind::Confirmation},
        {TTaskIcon::Other, TQuestionKind::Information},       {TTaskIcon::None, TQuestionKind::Information},
    };
    for (const auto& [Icon, Kind] : Kinds) {
        D.Icon = Icon;
        EXPECT_EQ(QuestionFromTaskDialog(D).Kind, Kind) << static_cast<int>(Icon);
    }
}

}  // namespace
}  // namespace kovalix
