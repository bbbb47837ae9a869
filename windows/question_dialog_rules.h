#pragma once

#include <string>
#include <vector>

namespace kovalix {

// The question dialog dark mode shows in place of the system's task dialog and message box (whose
// frames the system draws light): what the system dialog would ask, as the dialog of our own asks it.

enum class TTaskIcon : unsigned char { None, Warning, Error, Information, Shield, Question, Other };
enum class TQuestionKind : unsigned char { Information, Warning, Error, Shield, Confirmation };

// A system dialog's button: its id (IDOK 1, IDCANCEL 2, IDABORT 3, IDRETRY 4, IDIGNORE 5, IDYES 6,
// IDNO 7, or a dialog's own) and text.
struct TTaskButton {
    int Id = 0;
    std::string Text;
};

struct TTaskDialog {
    std::string WindowTitle;
    std::string MainInstruction;  // not shown by the question dialog
    std::string Content;
    TTaskIcon Icon = TTaskIcon::None;
    std::vector<TTaskButton> Buttons;
    int DefaultId = 0;
};

struct TQuestionButton {
    std::string Text;
    int Result = 0;  // the task button's id + QuestionResultBase
    bool Default = false;
    bool operator==(const TQuestionButton&) const = default;
};

struct TQuestion {
    std::string Caption;
    std::string Message;
    TQuestionKind Kind = TQuestionKind::Information;
    std::vector<TQuestionButton> Buttons;
};

// The question dialog's results lie above the ids of modal results it also knows (OK, Cancel...).
inline constexpr int QuestionResultBase = 4096;

// The question for a task dialog: the window title as caption, the content as message; the kind by the
// icon (the question icon asks for a confirmation; none or another icon informs); one button per task
// button, the default one marked.
TQuestion QuestionFromTaskDialog(const TTaskDialog& Dialog);
// The task dialog's answer for the question dialog's result: less QuestionResultBase above 4095.
int TaskDialogResult(int QuestionResult);

}  // namespace kovalix
