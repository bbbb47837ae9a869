#pragma once

#include <cstdint>
#include <functional>
#include <string>

#include "base/datetime.h"
#include "ui/form.h"

namespace kovalix {

namespace ui {
class TButton;
class TComboBox;
class TGroupBox;
class TLabel;
class TRadioButton;
class TTimer;
}  // namespace ui

// Called when a timed window closes, for any reason, while the window still exists (its fields, such
// as the shutdown warning's Cancelled, can be read); the window frees itself after the current message.
using TTimedClosedEvent = std::function<void(TObject* Sender, ui::TCloseAction Action)>;

// Background notices: a small stay-on-top window in the middle of the screen that counts down and
// closes itself, so an unattended computer is not left with a pile of boxes. At most one window of a
// class is open; a notice for a class that has one open (the class itself or one derived from it) is
// dropped, not queued. Modeless, freed when closed. UI thread only.
class TfmTimedMessage : public ui::TForm {
public:
    explicit TfmTimedMessage(ui::TComponent* Owner);

    // Shows Text for Seconds in a new window, or drops it (nullptr) while one of this class is open.
    static TfmTimedMessage* ShowTimed(int Seconds, const std::string& Text, TTimedClosedEvent OnClosed = {});

    int32_t Remaining = 0;  // seconds left
    TTimedClosedEvent OnClosed;

    ui::TLabel* lbInfo;
    ui::TLabel* lbCountDown;
    ui::TTimer* tmCountdown;

    // One second less; at 0 the window closes. The timer calls it, and showing calls it once.
    void CountdownStep();

protected:
    // Whether an open (not yet closing) window of class T or of one derived from it exists.
    template <class T>
    static bool IsShowing();
    // Shows a new T (made with Owner nullptr and Args) unless one IsShowing; nullptr when dropped.
    template <class T, class... TArgs>
    static T* Start(int Seconds, const std::string& Text, TTimedClosedEvent OnClosed, TArgs&&... Args);
    // Runs as the window closes, before OnClosed.
    virtual void Closing() {}

private:
    bool FClosing = false;
};

// The quota's reminder: the user may postpone the next one by time or by a higher use.
struct TQuotaReminderArgs {
    double UsedPercent = 0;  // of the allowance, as the reminder is shown
    // The current quota period's last day, read when the reminder closes.
    std::function<TDateTime()> GetPeriodLast;
};

class TfmTimedMessagePostpone : public TfmTimedMessage {
public:
    TfmTimedMessagePostpone(ui::TComponent* Owner, TQuotaReminderArgs Args);

    static TfmTimedMessagePostpone* ShowTimed(int Seconds, const std::string& Text, TQuotaReminderArgs Args,
                                              TTimedClosedEvent OnClosed = {});

    ui::TGroupBox* RemindMeGroupBox;
    ui::TRadioButton* rbRemindTime;
    ui::TComboBox* cmbRemindTime;
    ui::TRadioButton* rbRemindSize;
    ui::TComboBox* cmbRemindSize;  // each item's Value is its percentage

protected:
    // Stores the choice as it stands (closing by the countdown included) and saves the settings.
    void Closing() override;

private:
    TQuotaReminderArgs FArgs;
};

class TQuota;

// The minute's quota reminder: when Quota's test says it is due, the postponable reminder for 60 s with
// the used percentage; its "Never in this period" reads the period of a copy of Quota when it closes.
// The text points at the tray menu's "Quota" entry only when QuotaMenuShown (QuotaReminderText).
// nullptr when not due, or dropped because a timed window is open.
TfmTimedMessagePostpone* ShowQuotaReminder(const TQuota& Quota, bool QuotaMenuShown);

// The warning before the program shuts the computer down; the close event reads Cancelled. Closing
// by the countdown or the window's close button leaves it false: the shutdown goes ahead.
class TfmTimedMessageShutdown : public TfmTimedMessage {
public:
    explicit TfmTimedMessageShutdown(ui::TComponent* Owner);

    static TfmTimedMessageShutdown* ShowTimed(int Seconds, const std::string& Text, TTimedClosedEvent OnClosed = {});

    ui::TButton* btCancel;
    bool Cancelled = false;
};

}  // namespace kovalix
