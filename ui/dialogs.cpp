/*
 * Shows the system's message box, file dialogs and colour dialog, and a small input form, each
 * owned by the active form when there is one. A message dialog goes to an installed handler if
 * set; otherwise the type and button set become message box flags and the answer becomes a modal
 * result. The file dialog turns a bar-separated filter into the list of null-separated strings the
 * system wants, retries once with no starting name if that name is refused, and throws on failures
 * other than a cancel. Custom colours live in one static array shared by every colour dialog.
 */
#include "ui/dialogs.h"

#include <commdlg.h>

#include <algorithm>
#include <vector>

#include "base/exception.h"
#include "base/utf.h"
#include "ui/application.h"
#include "ui/button.h"
#include "ui/edit.h"
#include "ui/label.h"

namespace kovalix::ui {

namespace {

// Made on first call and empty until SetMessageDlgHandler installs one; while empty, MessageDlg
// shows the system box.
TMessageDlgHandler& MessageDlgHandler() {
    static TMessageDlgHandler Handler;
    return Handler;
}

// The window a dialog belongs to: the active form, else none (the dialog then comes to the front and
// blocks the application's windows itself).
HWND DialogOwner() {
    TForm* Active = Screen().ActiveForm();
    // A form without a handle counts as no owner, the same as no active form.
    return Active && Active->HandleAllocated() ? Active->Handle() : nullptr;
}

// One button set the system box supports, its flag, and its results in button order; Order decides
// whether a default result needs the second- or third-button flag.
struct TButtonSet {
    TMsgDlgButtons Buttons;
    UINT Flag;
    TModalResult Order[3];
};
// Matched exactly: mbYes | mbNo | mbCancel finds only the fourth row, and mbYes | mbCancel finds
// none.
constexpr TButtonSet ButtonSets[] = {
    {mbOK, MB_OK, {mrOk}},
    {mbOK | mbCancel, MB_OKCANCEL, {mrOk, mrCancel}},
    {mbYes | mbNo, MB_YESNO, {mrYes, mrNo}},
    {mbYes | mbNo | mbCancel, MB_YESNOCANCEL, {mrYes, mrNo, mrCancel}},
    {mbRetry | mbCancel, MB_RETRYCANCEL, {mrRetry, mrCancel}},
    {mbAbort | mbRetry | mbIgnore, MB_ABORTRETRYIGNORE, {mrAbort, mrRetry, mrIgnore}},
};

// ---- the input query's form ---------------------------------------------------------------------

class TInputQueryForm : public TForm {
public:
    // Lays out a wrapped prompt, an edit and OK and Cancel buttons in design units, then places
    // the form over its owner or on the screen.
    TInputQueryForm(const std::string& Caption, const std::string& Prompt, const std::string& Value, bool Password)
        : TForm(nullptr) {
        SetCaption(Caption);
        SetBorderStyle(TBorderStyle::Dialog);
        SetBorderIcons(biSystemMenu);
        auto* Label = new TLabel(this);
        Label->Name = "lblPrompt";
        Label->ShowAccelChar = false;
        Label->SetWordWrap(true);
        Label->SetCaption(Prompt);
        FEdit = new TEdit(this);
        FEdit->Name = "edValue";
        FEdit->SetAutoSize(false);
        FEdit->SetText(Value);
        if (Password) FEdit->SetPasswordChar(L'\x25CF');
        auto* Ok = new TButton(this);
        Ok->Name = "btnOk";
        Ok->SetCaption("OK");
        // InputQuery accepts only mrOk, so this is the one button that keeps the edited text.
        Ok->ModalResult = mrOk;
        Ok->SetDefault(true);
        auto* Cancel = new TButton(this);
        Cancel->Name = "btnCancel";
        Cancel->SetCaption("Cancel");
        Cancel->ModalResult = mrCancel;
        Cancel->SetCancel(true);

        // Design units: a 12 margin, the prompt wrapped to the width, the edit, then the buttons.
        constexpr int Margin = 12, Width = 340, ButtonWidth = 75, ButtonHeight = 25, EditHeight = 23;
        // Height 0 first so PreferredSizeDip measures the prompt wrapped to the 316-wide column
        // (340 minus two margins); the second call sets that height.
        Label->SetBoundsDip(Margin, Margin, Width - 2 * Margin, 0);
        const int PromptHeight = Label->PreferredSizeDip().Height;
        Label->SetBoundsDip(Margin, Margin, Width - 2 * Margin, PromptHeight);
        // With a 15-high prompt: edit at 31, buttons at 31 + 23 + 16 = 70, client height 70 + 25 +
        // 12 = 107. Cancel sits at x 253 and OK at 172, ending 6 before Cancel.
        const int EditTop = Margin + PromptHeight + 4;
        FEdit->SetBoundsDip(Margin, EditTop, Width - 2 * Margin, EditHeight);
        const int ButtonTop = EditTop + EditHeight + 16;
        Cancel->SetBoundsDip(Width - Margin - ButtonWidth, ButtonTop, ButtonWidth, ButtonHeight);
        Ok->SetBoundsDip(Width - Margin - 2 * ButtonWidth - 6, ButtonTop, ButtonWidth, ButtonHeight);
        SetClientSizeDip(Width, ButtonTop + ButtonHeight + Margin);

        ActiveControl = FEdit;
        if (HWND Owner = DialogOwner()) {
            SetPopupParent(Owner);
            Position = TPosition::OwnerFormCenter;
        } else {
            Position = TPosition::ScreenCenter;
        }
        // Selecting the starting value on show lets the user type over it at once.
        OnShow = [this](TObject*) { FEdit->SelectAll(); };
    }

    // Read after ShowModal returns, while the form and its edit still exist on InputQuery's stack.
    std::string Text() { return FEdit->Text(); }

private:
    TEdit* FEdit;
};

}  // namespace

// ---- message boxes ------------------------------------------------------------------------------

UINT MessageBoxFlags(TMsgDlgType Type, TMsgDlgButtons Buttons, TModalResult DefaultButton) {
    // No buttons means OK alone.
    if (Buttons == 0) Buttons = mbOK;
    const TButtonSet* Set = nullptr;
    for (const TButtonSet& S : ButtonSets)
        if (S.Buttons == Buttons) Set = &S;
    // A set with no row, such as Yes with Cancel, cannot be shown by the system box.
    if (!Set) throw Exception("A message box cannot show this set of buttons");
    UINT Flags = Set->Flag;
    switch (Type) {
        case TMsgDlgType::Warning:
            Flags |= MB_ICONWARNING;
            break;
        case TMsgDlgType::Error:
            Flags |= MB_ICONERROR;
            break;
        case TMsgDlgType::Information:
            Flags |= MB_ICONINFORMATION;
            break;
        case TMsgDlgType::Confirmation:
            Flags |= MB_ICONQUESTION;
            break;
        case TMsgDlgType::Custom:
            break;
    }
    // A default that is not among the buttons leaves the first one default.
    if (DefaultButton == Set->Order[1] && DefaultButton != mrNone) Flags |= MB_DEFBUTTON2;
    if (DefaultButton == Set->Order[2] && DefaultButton != mrNone) Flags |= MB_DEFBUTTON3;
    return Flags;
}

// Try-again and continue fold into retry and ignore; any other answer becomes mrNone.
TModalResult ModalResultFromMessageBox(int Answer) {
    switch (Answer) {
        case IDOK:
            return mrOk;
        case IDCANCEL:
            return mrCancel;
        case IDABORT:
            return mrAbort;
        case IDRETRY:
        case IDTRYAGAIN:
            return mrRetry;
        case IDIGNORE:
        case IDCONTINUE:
            return mrIgnore;
        case IDYES:
            return mrYes;
        case IDNO:
            return mrNo;
        case IDCLOSE:
            return mrClose;
        default:
            return mrNone;
    }
}

// An empty handler brings back the system box.
void SetMessageDlgHandler(TMessageDlgHandler Handler) { MessageDlgHandler() = std::move(Handler); }

TModalResult MessageDlg(const TMessageDlgArgs& Args) {
    // The handler gets the arguments untouched, so button sets the system box rejects do not throw
    // here.
    if (const TMessageDlgHandler& Handler = MessageDlgHandler()) return Handler(Args);
    const UINT Flags = MessageBoxFlags(Args.Type, Args.Buttons, Args.DefaultButton);
    // An empty caption falls back to the application's title.
    const std::string& Caption = Args.Caption.empty() ? Application().Title : Args.Caption;
    HWND Owner = DialogOwner();
    TModalWindowLock Lock(Owner);
    // With an owner the box is application-modal; without one it is task-modal, blocking the
    // thread's top-level windows, and comes to the foreground.
    const int Answer = MessageBoxW(Owner, Utf8ToWide(Args.Text).c_str(), Utf8ToWide(Caption).c_str(),
                                   Flags | (Owner ? MB_APPLMODAL : MB_TASKMODAL | MB_SETFOREGROUND));
    // MessageBoxW returns 0 only on failure, with the reason in GetLastError.
    if (Answer == 0) throw Exception("Cannot show a message box (error " + std::to_string(GetLastError()) + ")");
    return ModalResultFromMessageBox(Answer);
}

TModalResult MessageDlg(const std::string& Text, TMsgDlgType Type, TMsgDlgButtons Buttons, TModalResult DefaultButton,
                        const std::string& Caption) {
    return MessageDlg(TMessageDlgArgs{Text, Caption, Type, Buttons, DefaultButton});
}

// ---- input query --------------------------------------------------------------------------------

bool InputQuery(const std::string& Caption, const std::string& Prompt, std::string& Value, bool Password) {
    // Value changes only when the user confirms with OK.
    TInputQueryForm Form(Caption, Prompt, Value, Password);
    if (Form.ShowModal() != mrOk) return false;
    Value = Form.Text();
    return true;
}

// ---- file dialogs -------------------------------------------------------------------------------

std::wstring FileDialogFilter(const std::string& Filter) {
    // An empty filter becomes an empty string, which Execute passes as no filter at all.
    if (Filter.empty()) return {};
    std::vector<std::string> Parts;
    size_t Start = 0;
    // Splits on every bar and keeps empty pieces: "Text|*.txt|All|" gives "Text", "*.txt", "All",
    // "".
    for (;;) {
        const size_t Bar = Filter.find('|', Start);
        Parts.push_back(Filter.substr(Start, Bar == std::string::npos ? std::string::npos : Bar - Start));
        if (Bar == std::string::npos) break;
        Start = Bar + 1;
    }
    std::wstring Result;
    // Pieces pair as description and pattern; a missing or empty pattern is "*.*" and an empty
    // description shows the pattern, so the example becomes "Text", "*.txt", "All", "*.*", each
    // null-terminated.
    for (size_t I = 0; I < Parts.size(); I += 2) {
        const std::string Pattern = I + 1 < Parts.size() && !Parts[I + 1].empty() ? Parts[I + 1] : "*.*";
        const std::string Description = Parts[I].empty() ? Pattern : Parts[I];
        Result += Utf8ToWide(Description);
        Result += L'\0';
        Result += Utf8ToWide(Pattern);
        Result += L'\0';
    }
    // The extra null ends the list, which the system reads as two nulls in a row.
    Result += L'\0';
    return Result;
}

std::wstring FileDialogDefaultExt(const std::string& DefaultExt) {
    // Strips one leading star, then one dot: "*.txt" and ".txt" both give "txt", the form the
    // system expects.
    std::string_view E = DefaultExt;
    if (!E.empty() && E.front() == '*') E.remove_prefix(1);
    if (!E.empty() && E.front() == '.') E.remove_prefix(1);
    return Utf8ToWide(E);
}

TOpenDialog::TOpenDialog(TComponent* Owner) : TOpenDialog(Owner, false) {}

// An open dialog needs an existing file and path; a save dialog needs an existing path and asks
// before overwriting.
TOpenDialog::TOpenDialog(TComponent* Owner, bool Save)
    : TComponent(Owner),
      Options(Save ? ofOverwritePrompt | ofPathMustExist : ofFileMustExist | ofPathMustExist),
      FSave(Save) {}

TSaveDialog::TSaveDialog(TComponent* Owner) : TOpenDialog(Owner, true) {}

bool TOpenDialog::Execute() {
    const std::wstring FilterW = FileDialogFilter(Filter);
    const std::wstring DefExt = FileDialogDefaultExt(DefaultExt);
    const std::wstring Dir = Utf8ToWide(InitialDir);
    const std::wstring TitleW = Utf8ToWide(Title);
    std::vector<wchar_t> Buffer(32768, L'\0');
    const std::wstring Start = Utf8ToWide(FileName);
    // The starting name is cut short if needed so the buffer keeps a terminating null.
    std::copy_n(Start.begin(), std::min(Start.size(), Buffer.size() - 1), Buffer.begin());

    HWND Owner = DialogOwner();
    OPENFILENAMEW Ofn{};
    Ofn.lStructSize = sizeof(Ofn);
    Ofn.hwndOwner = Owner;
    Ofn.lpstrFilter = FilterW.empty() ? nullptr : FilterW.c_str();
    // The filter index counts from 1; anything lower is sent as 1.
    Ofn.nFilterIndex = static_cast<DWORD>(std::max(FilterIndex, 1));
    Ofn.lpstrFile = Buffer.data();
    Ofn.nMaxFile = static_cast<DWORD>(Buffer.size());
    Ofn.lpstrInitialDir = Dir.empty() ? nullptr : Dir.c_str();
    Ofn.lpstrTitle = TitleW.empty() ? nullptr : TitleW.c_str();
    Ofn.lpstrDefExt = DefExt.empty() ? nullptr : DefExt.c_str();
    // Never let the dialog move the process's current directory: relative paths elsewhere would follow it.
    Ofn.Flags = OFN_EXPLORER | OFN_ENABLESIZING | OFN_HIDEREADONLY | OFN_NOCHANGEDIR;
    if (Options & ofOverwritePrompt) Ofn.Flags |= OFN_OVERWRITEPROMPT;
    if (Options & ofFileMustExist) Ofn.Flags |= OFN_FILEMUSTEXIST;
    if (Options & ofPathMustExist) Ofn.Flags |= OFN_PATHMUSTEXIST;
    if (Options & ofNoReadOnlyReturn) Ofn.Flags |= OFN_NOREADONLYRETURN;
    if (Options & ofCreatePrompt) Ofn.Flags |= OFN_CREATEPROMPT;

    TModalWindowLock Lock(Owner);
    // The retry reuses the same structure, so only the cleared buffer differs.
    const auto Run = [&] { return FSave ? GetSaveFileNameW(&Ofn) : GetOpenFileNameW(&Ofn); };
    BOOL Ok = Run();
    // A cancel also returns false, but with extended error 0; that case returns false below
    // instead of throwing.
    DWORD Error = Ok ? 0 : CommDlgExtendedError();
    // Retrying is only worth it when there was a starting name to drop.
    if (Error == FNERR_INVALIDFILENAME && Buffer[0]) {
        // A starting name the dialog refuses: open it empty rather than not at all.
        std::fill(Buffer.begin(), Buffer.end(), L'\0');
        Ok = Run();
        Error = Ok ? 0 : CommDlgExtendedError();
    }
    if (!Ok) {
        if (Error != 0) throw Exception("Cannot show the file dialog (error " + std::to_string(Error) + ")");
        return false;
    }
    FileName = WideToUtf8(Buffer.data());
    // Written back so the next Execute opens on the filter the user last picked.
    FilterIndex = static_cast<int>(Ofn.nFilterIndex);
    return true;
}

// ---- colour dialog ------------------------------------------------------------------------------

TColorDialog::TColorDialog(TComponent* Owner) : TComponent(Owner) {}

// One array for the whole process, starting all white and kept between dialogs.
std::array<TColor, 16>& TColorDialog::CustomColors() {
    static std::array<TColor, 16> Colors = [] {
        std::array<TColor, 16> C;
        C.fill(MakeColor(255, 255, 255));
        return C;
    }();
    return Colors;
}

bool TColorDialog::Execute() {
    // Copied into a COLORREF array because the dialog edits the custom colours in place.
    std::array<COLORREF, 16> Custom;
    std::copy(CustomColors().begin(), CustomColors().end(), Custom.begin());
    HWND Owner = DialogOwner();
    CHOOSECOLORW Cc{};
    Cc.lStructSize = sizeof(Cc);
    Cc.hwndOwner = Owner;
    Cc.rgbResult = ResolveColor(Color, 0);
    Cc.lpCustColors = Custom.data();
    // CC_RGBINIT makes the dialog open on the current Color.
    Cc.Flags = CC_RGBINIT | CC_ANYCOLOR | (FullOpen ? CC_FULLOPEN : 0);
    TModalWindowLock Lock(Owner);
    const BOOL Ok = ChooseColorW(&Cc);
    // The user may edit the custom colours and still cancel: keep them either way.
    std::copy(Custom.begin(), Custom.end(), CustomColors().begin());
    if (!Ok) {
        if (const DWORD Error = CommDlgExtendedError())
            throw Exception("Cannot show the colour dialog (error " + std::to_string(Error) + ")");
        return false;
    }
    // Keeps only the low 24 bits, the red, green and blue bytes of the chosen COLORREF.
    Color = Cc.rgbResult & 0xFFFFFF;
    return true;
}

}  // namespace kovalix::ui
