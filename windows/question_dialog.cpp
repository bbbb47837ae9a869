#include "windows/question_dialog.h"

#include <windows.h>

#include <algorithm>

#include "ui/application.h"
#include "ui/button.h"
#include "ui/label.h"
#include "ui/panel.h"

namespace kovalix {

namespace {

constexpr int MarginDip = 12, IconDip = 32, TextWidthDip = 320, ButtonWidthDip = 75, ButtonHeightDip = 25,
              ButtonGapDip = 6;

const wchar_t* KindIcon(TQuestionKind Kind) {
    switch (Kind) {
        case TQuestionKind::Warning:
            return IDI_WARNING;
        case TQuestionKind::Error:
            return IDI_ERROR;
        case TQuestionKind::Shield:
            return IDI_SHIELD;
        case TQuestionKind::Confirmation:
            return IDI_QUESTION;
        case TQuestionKind::Information:
            break;
    }
    return IDI_INFORMATION;
}

// The system box's buttons: the ids and texts in its order.
struct TMessageButton {
    ui::TMsgDlgButtons Flag;
    int Id;
    const char* Text;
    ui::TModalResult Result;
};
constexpr TMessageButton MessageButtons[] = {
    {ui::mbAbort, IDABORT, "&Abort", ui::mrAbort},
    {ui::mbRetry, IDRETRY, "&Retry", ui::mrRetry},
    {ui::mbIgnore, IDIGNORE, "&Ignore", ui::mrIgnore},
    {ui::mbYes, IDYES, "&Yes", ui::mrYes},
    {ui::mbNo, IDNO, "&No", ui::mrNo},
    {ui::mbOK, IDOK, "OK", ui::mrOk},
    {ui::mbCancel, IDCANCEL, "Cancel", ui::mrCancel},
};

}  // namespace

TfmQuestion::TfmQuestion(const TQuestion& Question) : ui::TForm(nullptr) {
    Name = "fmQuestion";
    SetCaption(Question.Caption);
    SetBorderStyle(ui::TBorderStyle::Dialog);
    SetBorderIcons(ui::biSystemMenu);
    Position = ui::TPosition::ScreenCenter;
    const int M = MarginDip;

    imKind = new ui::TImage(this);
    imKind->Name = "imKind";
    imKind->SetBoundsDip(M, M, IconDip, IconDip);
    if (HICON Icon = LoadIconW(nullptr, KindIcon(Question.Kind))) imKind->SetIcon(Icon);

    lbMessage = new ui::TLabel(this);
    lbMessage->Name = "lbMessage";
    lbMessage->ShowAccelChar = false;
    lbMessage->SetWordWrap(true);
    lbMessage->SetCaption(Question.Message);
    const int TextLeft = M + IconDip + M;
    lbMessage->SetBoundsDip(TextLeft, M, TextWidthDip, 0);
    const int TextHeight = std::max(IconDip, lbMessage->PreferredSizeDip().Height);
    lbMessage->SetBoundsDip(TextLeft, M, TextWidthDip, TextHeight);

    const int Count = static_cast<int>(Question.Buttons.size());
    const int Width = TextLeft + TextWidthDip + M;
    const int ButtonTop = M + TextHeight + 2 * M;
    int Left = Width - M - Count * ButtonWidthDip - (Count - 1) * ButtonGapDip;
    const bool AnyDefault = std::any_of(Question.Buttons.begin(), Question.Buttons.end(),
                                        [](const TQuestionButton& B) { return B.Default; });
    for (int I = 0; I < Count; ++I) {
        const TQuestionButton& B = Question.Buttons[static_cast<std::size_t>(I)];
        auto* Button = new ui::TButton(this);
        Button->Name = "btnAnswer" + std::to_string(I + 1);
        Button->SetCaption(B.Text);
        Button->ModalResult = B.Result;
        Button->SetBoundsDip(Left, ButtonTop, ButtonWidthDip, ButtonHeightDip);
        if (B.Default || (!AnyDefault && I == 0)) {
            Button->SetDefault(true);
            ActiveControl = Button;
        }
        if (B.Result == IDCANCEL + QuestionResultBase) Button->SetCancel(true);
        Buttons.push_back(Button);
        Left += ButtonWidthDip + ButtonGapDip;
    }
    SetClientSizeDip(Width, ButtonTop + ButtonHeightDip + M);
}

TTaskDialog TaskDialogFromMessage(const ui::TMessageDlgArgs& Args) {
    TTaskDialog D;
    D.WindowTitle = Args.Caption.empty() ? ui::Application().Title : Args.Caption;
    D.Content = Args.Text;
    switch (Args.Type) {
        case ui::TMsgDlgType::Warning:
            D.Icon = TTaskIcon::Warning;
            break;
        case ui::TMsgDlgType::Error:
            D.Icon = TTaskIcon::Error;
            break;
        case ui::TMsgDlgType::Information:
            D.Icon = TTaskIcon::Information;
            break;
        case ui::TMsgDlgType::Confirmation:
            D.Icon = TTaskIcon::Question;
            break;
        case ui::TMsgDlgType::Custom:
            break;
    }
    const ui::TMsgDlgButtons Buttons = Args.Buttons ? Args.Buttons : ui::mbOK;
    for (const TMessageButton& B : MessageButtons) {
        if (!(Buttons & B.Flag)) continue;
        D.Buttons.push_back({B.Id, B.Text});
        if (B.Result == Args.DefaultButton) D.DefaultId = B.Id;
    }
    if (D.DefaultId == 0 && !D.Buttons.empty()) D.DefaultId = D.Buttons.front().Id;
    return D;
}

ui::TModalResult QuestionMessageDlg(const ui::TMessageDlgArgs& Args) {
    TfmQuestion Form(QuestionFromTaskDialog(TaskDialogFromMessage(Args)));
    const ui::TModalResult Chosen = Form.ShowModal();
    // Closed without a button: as the system box closed with Esc.
    if (Chosen < QuestionResultBase) return ui::mrCancel;
    return ui::ModalResultFromMessageBox(TaskDialogResult(Chosen));
}

}  // namespace kovalix
