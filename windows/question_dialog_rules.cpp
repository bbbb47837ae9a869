#include "windows/question_dialog_rules.h"

namespace kovalix {

TQuestion QuestionFromTaskDialog(const TTaskDialog& Dialog) {
    TQuestion Q;
    Q.Caption = Dialog.WindowTitle;
    Q.Message = Dialog.Content;
    switch (Dialog.Icon) {
        case TTaskIcon::Warning:
            Q.Kind = TQuestionKind::Warning;
            break;
        case TTaskIcon::Error:
            Q.Kind = TQuestionKind::Error;
            break;
        case TTaskIcon::Shield:
            Q.Kind = TQuestionKind::Shield;
            break;
        case TTaskIcon::Question:
            Q.Kind = TQuestionKind::Confirmation;
            break;
        default:
            Q.Kind = TQuestionKind::Information;
            break;
    }
    for (const TTaskButton& B : Dialog.Buttons)
        Q.Buttons.push_back({B.Text, B.Id + QuestionResultBase, B.Id == Dialog.DefaultId});
    return Q;
}

int TaskDialogResult(int QuestionResult) {
    return QuestionResult > QuestionResultBase - 1 ? QuestionResult - QuestionResultBase : QuestionResult;
}

}  // namespace kovalix
