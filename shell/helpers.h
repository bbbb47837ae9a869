#pragma once

#include <string>
#include <string_view>

// The program's message boxes and file dialog: modal, captioned with the product name, over the
// toolkit's message box (so a box of the program's own look replaces them all in one place). UI
// thread only.
namespace kovalix {

inline constexpr char ProductCaption[] = "Kovalix";

void ShowErrorBox(const std::string& Text);
void ShowInfoBox(const std::string& Text);
// True when OK (Yes) was chosen; closing the box counts as Cancel (No).
bool AskOkCancel(const std::string& Text);
bool AskYesNo(const std::string& Text);

// A save dialog that asks before replacing a file, or an open dialog that wants an existing file;
// Title and InitialDir are optional. On OK FileName takes the chosen path and the result is true.
bool ExecuteFileDialog(std::string& FileName, const std::string& Filter, const std::string& DefaultExt, bool Save,
                       const std::string& Title = {}, const std::string& InitialDir = {});

// The natural order with empty texts first: 0 when both are empty, -1 when only A is, 1 when only B is.
int SafeCompareLogical(std::string_view A, std::string_view B);

}  // namespace kovalix
