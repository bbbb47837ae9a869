/*
 * Every message box goes through Box with the product caption, and the Ask functions compare the
 * modal result with one button. The file dialog is built as a save or open dialog, filled, run,
 * and read back. SafeCompareLogical orders empty texts itself and passes only pairs that are both
 * non-empty to CompareLogical.
 */
#include "shell/helpers.h"

#include <memory>

#include "core/natural_sort.h"
#include "ui/dialogs.h"

namespace kovalix {

namespace {

ui::TModalResult Box(const std::string& Text, ui::TMsgDlgType Type, ui::TMsgDlgButtons Buttons) {
    return ui::MessageDlg(Text, Type, Buttons, ui::mrNone, ProductCaption);
}

}  // namespace

void ShowErrorBox(const std::string& Text) { Box(Text, ui::TMsgDlgType::Error, ui::mbOK); }

void ShowInfoBox(const std::string& Text) { Box(Text, ui::TMsgDlgType::Information, ui::mbOK); }

bool AskOkCancel(const std::string& Text) {
    // Any other result, closing the box included, gives false.
    return Box(Text, ui::TMsgDlgType::Confirmation, ui::mbOKCancel) == ui::mrOk;
}

bool AskYesNo(const std::string& Text) { return Box(Text, ui::TMsgDlgType::Confirmation, ui::mbYesNo) == ui::mrYes; }

bool ExecuteFileDialog(std::string& FileName, const std::string& Filter, const std::string& DefaultExt, bool Save,
                       const std::string& Title, const std::string& InitialDir) {
    // Owned here, so it goes on every path, a failing dialog's exception included.
    std::unique_ptr<ui::TOpenDialog> Dialog;
    if (Save)
        Dialog = std::make_unique<ui::TSaveDialog>(nullptr);
    else
        Dialog = std::make_unique<ui::TOpenDialog>(nullptr);
    // The fields are set before Execute; on cancel the caller's FileName is left untouched.
    Dialog->FileName = FileName;
    Dialog->Filter = Filter;
    Dialog->DefaultExt = DefaultExt;
    Dialog->Title = Title;
    Dialog->InitialDir = InitialDir;
    if (!Dialog->Execute()) return false;
    FileName = Dialog->FileName;
    return true;
}

int SafeCompareLogical(std::string_view A, std::string_view B) {
    // Examples: ("", "a") gives -1, ("a", "") gives 1, and ("", "") gives 0.
    if (A.empty() || B.empty()) return A.empty() == B.empty() ? 0 : A.empty() ? -1 : 1;
    return CompareLogical(A, B);
}

}  // namespace kovalix
