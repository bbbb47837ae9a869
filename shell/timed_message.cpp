#include "shell/timed_message.h"

#include <exception>
#include <utility>
#include <vector>

#include "base/clock.h"
#include "base/main_queue.h"
#include "core/lang.h"
#include "core/services/quota.h"
#include "core/settings.h"
#include "shell/helpers.h"
#include "shell/timed_message_rules.h"
#include "ui/application.h"
#include "ui/button.h"
#include "ui/combo_box.h"
#include "ui/label.h"
#include "ui/panel.h"
#include "ui/timer.h"

namespace kovalix {

// ---- TfmTimedMessage ----------------------------------------------------------------------------

TfmTimedMessage::TfmTimedMessage(ui::TComponent* Owner) : ui::TForm(Owner) {
    Name = "fmTimedMessage";
    SetCaption(std::string(ProductCaption) + " %s");
    SetBorderStyle(ui::TBorderStyle::Dialog);
    SetBorderIcons(ui::biSystemMenu);
    SetFormStyle(ui::TFormStyle::StayOnTop);
    Position = ui::TPosition::ScreenCenter;
    // It comes up by itself and is active until the user acts, a dialog opened from the tray meanwhile
    // among them; owned by the notice, that dialog would hide it and go when it times out.
    OwnsDialogs = false;
    SetClientSizeDip(400, 208);
    Padding = {15, 15, 15, 15};

    lbCountDown = new ui::TLabel(this);
    lbCountDown->Name = "lbCountDown";
    // Bottom-aligned controls stack upward by their bottom edge: the countdown stays lowest.
    lbCountDown->SetBoundsDip(0, 1000, 370, 15);
    lbCountDown->SetAlign(ui::TAlign::Bottom);
    lbCountDown->SetAlignment(ui::TAlignment::RightJustify);
    lbCountDown->SetCaption("...");

    lbInfo = new ui::TLabel(this);
    lbInfo->Name = "lbInfo";
    lbInfo->ShowAccelChar = false;
    lbInfo->SetWordWrap(true);
    lbInfo->SetAlignment(ui::TAlignment::Center);
    lbInfo->SetLayout(ui::TTextLayout::Center);
    lbInfo->SetAutoSize(false);
    lbInfo->SetAlign(ui::TAlign::Client);
    lbInfo->SetBorderSpacing({.Bottom = 10});

    tmCountdown = new ui::TTimer(this);
    tmCountdown->Name = "tmCountdown";
    tmCountdown->SetInterval(1000);
    tmCountdown->OnTimer = [this](TObject*) { CountdownStep(); };

    OnShow = [this](TObject*) {
        std::string Title = Caption();
        const size_t At = Title.find("%s");
        if (At != std::string::npos) Title.replace(At, 2, Translate("Notification"));
        SetCaption(Title);
        if (tmCountdown->Enabled()) CountdownStep();
    };
    OnClose = [this](TObject*, ui::TCloseAction& Action) {
        Action = ui::TCloseAction::Free;
        FClosing = true;
        tmCountdown->SetEnabled(false);
        Closing();
        // Called while the window still exists: a close event reads its fields (Cancelled).
        if (OnClosed) OnClosed(this, Action);
    };
}

void TfmTimedMessage::CountdownStep() {
    if (FClosing) return;
    --Remaining;
    lbCountDown->SetCaption(std::to_string(Remaining) + " " + Translate("s"));
    if (Remaining <= 0) Close();
}

template <class T>
bool TfmTimedMessage::IsShowing() {
    for (ui::TForm* Form : ui::Screen().Forms())
        if (auto* Timed = dynamic_cast<T*>(Form); Timed && !Timed->FClosing) return true;
    return false;
}

template <class T, class... TArgs>
T* TfmTimedMessage::Start(int Seconds, const std::string& Text, TTimedClosedEvent OnClosed, TArgs&&... Args) {
    if (IsShowing<T>()) return nullptr;
    T* Form = new T(nullptr, std::forward<TArgs>(Args)...);
    Form->Remaining = Seconds + 1;  // showing counts the first second at once
    Form->lbInfo->SetCaption(Text);
    Form->OnClosed = std::move(OnClosed);
    try {
        Form->Show();
    } catch (...) {
        Form->FClosing = true;
        Form->Release();
        throw;
    }
    return Form;
}

TfmTimedMessage* TfmTimedMessage::ShowTimed(int Seconds, const std::string& Text, TTimedClosedEvent OnClosed) {
    return Start<TfmTimedMessage>(Seconds, Text, std::move(OnClosed));
}

// ---- TfmTimedMessagePostpone --------------------------------------------------------------------

TfmTimedMessagePostpone::TfmTimedMessagePostpone(ui::TComponent* Owner, TQuotaReminderArgs Args)
    : TfmTimedMessage(Owner), FArgs(std::move(Args)) {
    Name = "fmTimedMessagePostpone";
    SetClientSizeDip(400, 354);
    lbInfo->SetAlign(ui::TAlign::Top);
    lbInfo->SetHeight(85);

    RemindMeGroupBox = new ui::TGroupBox(this);
    RemindMeGroupBox->Name = "RemindMeGroupBox";
    RemindMeGroupBox->SetAlign(ui::TAlign::Client);
    RemindMeGroupBox->SetBorderSpacing({.Bottom = 10});
    RemindMeGroupBox->Padding = {10, 6, 10, 6};

    rbRemindTime = new ui::TRadioButton(RemindMeGroupBox);
    rbRemindTime->Name = "rbRemindTime";
    rbRemindTime->SetCaption("Remind me again in");
    rbRemindTime->SetBoundsDip(10, 8, 330, 20);
    cmbRemindTime = new ui::TComboBox(RemindMeGroupBox);
    cmbRemindTime->Name = "cmbRemindTime";
    cmbRemindTime->SetBoundsDip(28, 32, 220, 23);
    for (const char* Entry : {"One hour", "One day", "Three days", "A week", "Never in this period"})
        cmbRemindTime->AddItem(Entry);
    cmbRemindTime->SetItemIndex(rtOneHour);

    rbRemindSize = new ui::TRadioButton(RemindMeGroupBox);
    rbRemindSize->Name = "rbRemindSize";
    rbRemindSize->SetCaption("Remind me again when I have used");
    rbRemindSize->SetBoundsDip(10, 72, 330, 20);
    cmbRemindSize = new ui::TComboBox(RemindMeGroupBox);
    cmbRemindSize->Name = "cmbRemindSize";
    cmbRemindSize->SetBoundsDip(28, 96, 120, 23);
    for (const int Percent : RemindSizeChoices(Settings().QuotaNotifyThreshold, FArgs.UsedPercent)) {
        const int Index = cmbRemindSize->AddItem(std::to_string(Percent) + "%");
        cmbRemindSize->Items().SetValue(Index, Percent);
    }

    cmbRemindTime->OnSelect = [this](TObject*) { rbRemindTime->SetChecked(true); };
    cmbRemindSize->OnSelect = [this](TObject*) { rbRemindSize->SetChecked(true); };

    if (cmbRemindSize->Items().Count() == 0) {
        // Used beyond every percentage: only a time can postpone the next reminder.
        rbRemindSize->SetEnabled(false);
        cmbRemindSize->SetEnabled(false);
        rbRemindTime->SetChecked(true);
    } else {
        cmbRemindSize->SetItemIndex(0);
        (Settings().QuotaReminderType == 1 ? rbRemindSize : rbRemindTime)->SetChecked(true);
    }
}

TfmTimedMessagePostpone* TfmTimedMessagePostpone::ShowTimed(int Seconds, const std::string& Text,
                                                            TQuotaReminderArgs Args, TTimedClosedEvent OnClosed) {
    return Start<TfmTimedMessagePostpone>(Seconds, Text, std::move(OnClosed), std::move(Args));
}

void TfmTimedMessagePostpone::Closing() {
    try {
        const TDateTime Last = FArgs.GetPeriodLast ? FArgs.GetPeriodLast() : 0;
        TReminderChoice Choice;
        Choice.BySize = rbRemindSize->Checked() && cmbRemindSize->ItemIndex() >= 0;
        if (!Choice.BySize && !rbRemindTime->Checked()) return;
        Choice.TimeEntry = cmbRemindTime->ItemIndex();
        if (Choice.BySize)
            Choice.SizePercent = static_cast<int>(cmbRemindSize->Items().Values(cmbRemindSize->ItemIndex()));
        ApplyReminderChoice(Settings(), Choice, Now(), Last);
        Settings().Save();
    } catch (...) {
        // Shown after the close: a box now would hold the closing window (and its close event) up.
        MainQueue().Queue(nullptr, [Error = std::current_exception()] { ui::Application().HandleException(Error); });
    }
}

TfmTimedMessagePostpone* ShowQuotaReminder(const TQuota& Quota, bool QuotaMenuShown) {
    TQuotaCheck Check;
    if (!Quota.CheckNotice(Check)) return nullptr;
    TQuotaReminderArgs Args;
    Args.UsedPercent = static_cast<double>(Check.UsedPercent());
    // A copy: the window may outlive the caller's object (program exit, tests).
    Args.GetPeriodLast = [Quota] {
        TDateTime First = 0, Last = 0;
        Quota.GetPeriod(First, Last);
        return Last;
    };
    return TfmTimedMessagePostpone::ShowTimed(60, QuotaReminderText(Check.Text, QuotaMenuShown), std::move(Args));
}

// ---- TfmTimedMessageShutdown --------------------------------------------------------------------

TfmTimedMessageShutdown::TfmTimedMessageShutdown(ui::TComponent* Owner) : TfmTimedMessage(Owner) {
    Name = "fmTimedMessageShutdown";
    btCancel = new ui::TButton(this);
    btCancel->Name = "btCancel";
    btCancel->SetCaption("Cancel Shutdown");
    btCancel->SetBoundsDip(0, 140, 160, 31);
    btCancel->SetAlign(ui::TAlign::Bottom);
    btCancel->SetBorderSpacing({.Left = 110, .Right = 110, .Bottom = 8});
    btCancel->OnClick = [this](TObject*) {
        Cancelled = true;
        Close();
    };
}

TfmTimedMessageShutdown* TfmTimedMessageShutdown::ShowTimed(int Seconds, const std::string& Text,
                                                            TTimedClosedEvent OnClosed) {
    return Start<TfmTimedMessageShutdown>(Seconds, Text, std::move(OnClosed));
}

}  // namespace kovalix
