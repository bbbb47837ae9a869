#pragma once

#include "ui/action.h"
#include "ui/form.h"
#include "ui/window.h"

// Push buttons, check boxes and radio buttons over the system's BUTTON class.
//
// Events (ui/component.h): OnClick when the user presses the control (mouse, Space, Enter on a push
// button, Enter/Esc on the form's default/cancel button) or Click() is called. Check boxes and radio
// buttons fire OnChange whenever their state changes: by the user (then before OnClick), or by code
// (then alone, never OnClick). Setting the state it already has fires nothing.
namespace kovalix::ui {

class TButton : public TControl {
public:
    explicit TButton(TWindow* Parent);
    ~TButton() override;

    // Enter presses the default button and Esc the cancel button wherever the focus is in the form;
    // setting either registers the button with its form (and takes the role from another button).
    bool Default() const { return FDefault; }
    void SetDefault(bool Value);
    bool Cancel() const { return FCancel; }
    void SetCancel(bool Value);
    // Given to the form before OnClick runs, so a handler can keep a modal form open with mrNone.
    TModalResult ModalResult = mrNone;
    // Presses the button as the user would: the modal result, then OnClick (or, without one, the action).
    void Click() { DoClick(); }
    // The action's caption, hint, enabled state and visibility show on the button, as they change.
    TAction* Action() const { return FActionLink.Action(); }
    void SetAction(TAction* Value) { FActionLink.SetAction(Value); }

    TSize PreferredSizeDip() override;

protected:
    TCreateArgs CreateArgs() override;
    LRESULT WndProc(UINT Msg, WPARAM W, LPARAM L) override;
    bool HandleCommand(WORD NotifyCode, LRESULT& Result) override;
    void DoClick() override;

private:
    void ApplyDefaultStyle();

    bool FDefault = false;
    bool FCancel = false;
    TActionLink FActionLink;
};

enum class TCheckBoxState : unsigned char { Unchecked, Checked, Grayed };

class TCheckBox : public TControl {
public:
    explicit TCheckBox(TWindow* Parent);

    bool Checked() { return State() == TCheckBoxState::Checked; }
    void SetChecked(bool Value) { SetState(Value ? TCheckBoxState::Checked : TCheckBoxState::Unchecked); }
    TCheckBoxState State();
    void SetState(TCheckBoxState Value);
    // Clicks cycle through the grayed state too.
    bool AllowGrayed() const { return FAllowGrayed; }
    void SetAllowGrayed(bool Value);

    TNotify OnChange;

    TSize PreferredSizeDip() override;

protected:
    TCreateArgs CreateArgs() override;
    void InitializeHandle() override;
    bool HandleCommand(WORD NotifyCode, LRESULT& Result) override;

private:
    // Puts FState into the live window.
    void ShowState();
    TCheckBoxState FState = TCheckBoxState::Unchecked;
    bool FAllowGrayed = false;
};

// Radio buttons are exclusive among the radio buttons of one parent: checking one (by the user or by
// code) unchecks the others, each of which fires its OnChange. Only the checked one (or the first when
// none is) is a tab stop, so Tab enters the group at its selection and the arrow keys move within it.
class TRadioButton : public TControl {
public:
    explicit TRadioButton(TWindow* Parent);

    bool Checked();
    void SetChecked(bool Value);

    TNotify OnChange;

    TSize PreferredSizeDip() override;

protected:
    TCreateArgs CreateArgs() override;
    void InitializeHandle() override;
    bool HandleCommand(WORD NotifyCode, LRESULT& Result) override;

private:
    // Stores a new state, tells the handle and fires OnChange; false when nothing changed.
    bool ChangeChecked(bool Value);
    // Unchecks the other radio buttons of the parent and moves the group's tab stop.
    void UncheckSiblings();
    void UpdateGroupTabStops();

    bool FChecked = false;
};

}  // namespace kovalix::ui
