#pragma once

#include <windows.h>

#include <array>
#include <functional>
#include <string>

#include "ui/component.h"
#include "ui/form.h"

// Message boxes, the input query and the system's file and colour dialogs. Every dialog is modal to
// the active form (or the whole application when none is active) and returns when it closed. Texts
// are UTF-8.
namespace kovalix::ui {

// ---- message boxes ------------------------------------------------------------------------------

enum class TMsgDlgType : unsigned char { Warning, Error, Information, Confirmation, Custom };
using TMsgDlgButtons = unsigned;
enum : TMsgDlgButtons { mbYes = 1, mbNo = 2, mbOK = 4, mbCancel = 8, mbAbort = 16, mbRetry = 32, mbIgnore = 64 };
constexpr TMsgDlgButtons mbYesNo = mbYes | mbNo;
constexpr TMsgDlgButtons mbYesNoCancel = mbYes | mbNo | mbCancel;
constexpr TMsgDlgButtons mbOKCancel = mbOK | mbCancel;

struct TMessageDlgArgs {
    std::string Text;
    std::string Caption;  // empty: Application().Title
    TMsgDlgType Type = TMsgDlgType::Information;
    TMsgDlgButtons Buttons = mbOK;
    TModalResult DefaultButton = mrNone;  // mrNone: the first button
};

// Shows a message box; the result is the pressed button's modal result (mrCancel when closed with
// Esc or the close box where Cancel is offered). A button set the system box cannot show raises.
TModalResult MessageDlg(const TMessageDlgArgs& Args);
TModalResult MessageDlg(const std::string& Text, TMsgDlgType Type, TMsgDlgButtons Buttons,
                        TModalResult DefaultButton = mrNone, const std::string& Caption = {});

// Replaces the system box for every MessageDlg (a dark-mode dialog of the program's own); empty
// restores it.
using TMessageDlgHandler = std::function<TModalResult(const TMessageDlgArgs& Args)>;
void SetMessageDlgHandler(TMessageDlgHandler Handler);

// The MB_* flags for a box (type, buttons, default button) and the modal result of its ID* answer.
// The set must be one the system box has: OK, OK+Cancel, Yes+No, Yes+No+Cancel, Retry+Cancel,
// Abort+Retry+Ignore; another raises.
UINT MessageBoxFlags(TMsgDlgType Type, TMsgDlgButtons Buttons, TModalResult DefaultButton);
TModalResult ModalResultFromMessageBox(int Answer);

// ---- input query --------------------------------------------------------------------------------

// A small modal form: Prompt above an edit that starts with Value, OK and Cancel. On OK, Value takes
// the text and the result is true. Password masks the typing.
bool InputQuery(const std::string& Caption, const std::string& Prompt, std::string& Value, bool Password = false);

// ---- file dialogs -------------------------------------------------------------------------------

using TOpenOptions = unsigned;
enum : TOpenOptions {
    ofOverwritePrompt = 1,  // save: ask before replacing a file
    ofFileMustExist = 2,    // open: only existing files
    ofPathMustExist = 4,
    ofNoReadOnlyReturn = 8,
    ofCreatePrompt = 16,
};

class TOpenDialog : public TComponent {
public:
    explicit TOpenDialog(TComponent* Owner);

    // "Text files|*.txt|All files|*.*": description and pattern pairs; a pattern may list several
    // masks separated by ';'.
    std::string Filter;
    int FilterIndex = 1;  // 1-based; read back after Execute
    // Appended when the user types a name without one; with or without its dot (".txt" or "txt").
    std::string DefaultExt;
    std::string InitialDir;
    std::string FileName;  // the starting name in, the chosen path out
    std::string Title;     // empty: the system's
    TOpenOptions Options;

    // True when the user chose a file; false on Cancel (and on a failure, which also raises).
    virtual bool Execute();

protected:
    TOpenDialog(TComponent* Owner, bool Save);

private:
    bool FSave;
};

class TSaveDialog : public TOpenDialog {
public:
    explicit TSaveDialog(TComponent* Owner);
};

// The filter in the system's form: pairs of NUL-terminated strings, a second NUL at the end. A
// description without a pattern gets "*.*".
std::wstring FileDialogFilter(const std::string& Filter);
// The default extension without its leading dot (the system wants "txt").
std::wstring FileDialogDefaultExt(const std::string& DefaultExt);

// ---- colour dialog ------------------------------------------------------------------------------

class TColorDialog : public TComponent {
public:
    explicit TColorDialog(TComponent* Owner);

    TColor Color = 0;       // initial colour in, chosen colour out (plain RGB; system colours resolved)
    bool FullOpen = false;  // show the custom-colour part at once
    bool Execute();

    // The sixteen custom colours, kept for the whole process so every colour button shares them.
    static std::array<TColor, 16>& CustomColors();
};

}  // namespace kovalix::ui
