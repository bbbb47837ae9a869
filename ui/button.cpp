/*
 * Implements push buttons, check boxes and radio buttons over the system BUTTON class, all in one
 * owner-driven scheme. Each control creates a non-automatic style, and the BN_CLICKED notification
 * reaches HandleCommand. HandleCommand first changes the stored state with SetState or SetChecked,
 * which fire OnChange, and then calls DoClick. A push button keeps its default and cancel roles in
 * step with its form's DefaultButton and CancelButton fields. Radio buttons scan their parent's
 * controls, both to uncheck siblings and to choose the single tab stop of the group.
 */
#include "ui/button.h"

#include <algorithm>

namespace kovalix::ui {

namespace {

// The check box and radio glyph at 96 dpi and the space between it and the caption.
constexpr int GlyphDip = 13;
// Both are device-independent pixels; PreferredSizeDip results are in the same units.
constexpr int GlyphGapDip = 6;

// With no caption the box is the glyph plus a 2-pixel margin on each side, which gives 17 x 17.
// Otherwise a 50 x 15 caption gives 13 + 6 + 50 + 2 = 71 wide and max(15, 13) + 2 = 17 high.
TSize CheckLikeSize(TSize Text, bool Empty) {
    if (Empty) return {GlyphDip + 4, GlyphDip + 4};
    return {GlyphDip + GlyphGapDip + Text.Width + 2, std::max(Text.Height, GlyphDip) + 2};
}

}  // namespace

// ---- TButton ------------------------------------------------------------------------------------

TButton::TButton(TWindow* Parent) : TControl(Parent) {
    SetBoundsDip(0, 0, 75, 25);
    SetTabStop(true);
    // Only the properties flagged in What are copied, so a change to the caption alone leaves the
    // enabled state and visibility as they are.
    FActionLink.OnChange = [this](TAction& A, TActionChanges What) {
        if (What & acCaption) SetCaption(A.Caption());
        if (What & acHint) SetHint(A.Hint());
        if (What & acEnabled) SetEnabled(A.Enabled());
        if (What & acVisible) SetVisible(A.Visible());
    };
}

TButton::~TButton() {
    // During the form's own destruction ParentForm() is null: nothing to unregister then.
    if (!FDefault && !FCancel) return;
    if (TForm* Form = ParentForm()) {
        if (Form->DefaultButton == this) Form->DefaultButton = nullptr;
        if (Form->CancelButton == this) Form->CancelButton = nullptr;
    }
}

TCreateArgs TButton::CreateArgs() {
    TCreateArgs Args;
    Args.ClassName = WC_BUTTONW;
    // Picks the style the window starts with. A later change of role goes through
    // ApplyDefaultStyle instead.
    Args.Style |= FDefault ? BS_DEFPUSHBUTTON : BS_PUSHBUTTON;
    return Args;
}

void TButton::ApplyDefaultStyle() {
    // Before the handle exists nothing is sent, and CreateArgs picks the right style when the
    // handle is made. The TRUE lParam asks the control to redraw.
    if (HandleAllocated()) SendMessageW(FHandle, BM_SETSTYLE, FDefault ? BS_DEFPUSHBUTTON : BS_PUSHBUTTON, TRUE);
}

void TButton::SetDefault(bool Value) {
    TForm* Form = ParentForm();
    if (Value) {
        if (Form) {
            // A form has at most one default button. The previous holder loses its flag and its
            // thick border before this button takes the role.
            if (auto* Old = dynamic_cast<TButton*>(Form->DefaultButton); Old && Old != this) {
                Old->FDefault = false;
                Old->ApplyDefaultStyle();
            }
            // Without a form only the flag changes, and the form's field is left untouched.
            Form->DefaultButton = this;
        }
    } else if (Form && Form->DefaultButton == this) {
        Form->DefaultButton = nullptr;
    }
    FDefault = Value;
    ApplyDefaultStyle();
}

void TButton::SetCancel(bool Value) {
    TForm* Form = ParentForm();
    if (Value) {
        if (Form) {
            // The cancel role has no visual style, so the old holder only loses its flag.
            if (auto* Old = dynamic_cast<TButton*>(Form->CancelButton); Old && Old != this) Old->FCancel = false;
            Form->CancelButton = this;
        }
    } else if (Form && Form->CancelButton == this) {
        Form->CancelButton = nullptr;
    }
    FCancel = Value;
}

TSize TButton::PreferredSizeDip() {
    const TSize Text = TextExtentDip(Caption());
    // Padding is 12 on each side and 5 above and below: a 40 x 15 caption gives 64 x 25, the
    // constructor's default height.
    return {Text.Width + 24, Text.Height + 10};
}

void TButton::DoClick() {
    // The form receives the result before any handler, so OnClick can still set mrNone on the form
    // and keep it open.
    if (ModalResult != mrNone)
        if (TForm* Form = ParentForm()) Form->SetModalResult(ModalResult);
    if (OnClick) {
        const TNotify Handler = OnClick;  // a handler may free the button
        Handler(this);
    } else {
        // The action runs only when no OnClick is set, never together with it.
        FActionLink.Execute();
    }
}

bool TButton::HandleCommand(WORD NotifyCode, LRESULT& Result) {
    // Other notifications return false, so the caller's own handling still applies to them.
    if (NotifyCode != BN_CLICKED) return false;
    DoClick();
    Result = 0;
    return true;
}

LRESULT TButton::WndProc(UINT Msg, WPARAM W, LPARAM L) {
    switch (Msg) {
        case WM_GETDLGCODE: {
            // Enter on a focused push button presses that button, not the form's default one.
            const LRESULT Code = TControl::WndProc(Msg, W, L);
            // The lParam is the MSG being considered and may be null. DLGC_WANTMESSAGE makes the
            // dialog manager deliver this Enter to the button instead of turning it into a press
            // of the default button.
            const MSG* Key = reinterpret_cast<const MSG*>(L);
            if (Key && Key->message == WM_KEYDOWN && Key->wParam == VK_RETURN) return Code | DLGC_WANTMESSAGE;
            return Code;
        }
        case WM_KEYDOWN:
            // Enter with Alt or Ctrl is left to the base procedure. BM_CLICK makes the control
            // send BN_CLICKED, so the press takes the same HandleCommand path as a mouse click.
            if (W == VK_RETURN && !(KeyboardShiftState() & (ssAlt | ssCtrl))) {
                SendMessageW(FHandle, BM_CLICK, 0, 0);
                return 0;
            }
            break;
        case WM_CHAR:
            if (W == '\r') return 0;  // the Enter above already pressed it
            break;
        default:
            break;
    }
    return TControl::WndProc(Msg, W, L);
}

// ---- TCheckBox ----------------------------------------------------------------------------------

TCheckBox::TCheckBox(TWindow* Parent) : TControl(Parent) {
    SetBoundsDip(0, 0, 97, 17);
    SetTabStop(true);
    SetAutoSize(true);
}

TCreateArgs TCheckBox::CreateArgs() {
    TCreateArgs Args;
    Args.ClassName = WC_BUTTONW;
    // Not an automatic style: the next state (with or without grayed) is ours to decide on a click.
    Args.Style |= BS_3STATE;
    return Args;
}

void TCheckBox::InitializeHandle() {
    // The state may have been set before the handle existed, so the new window receives it here.
    TControl::InitializeHandle();
    ShowState();
}

TCheckBoxState TCheckBox::State() { return FState; }

void TCheckBox::ShowState() {
    const WPARAM Check = FState == TCheckBoxState::Checked  ? BST_CHECKED
                         : FState == TCheckBoxState::Grayed ? BST_INDETERMINATE
                                                            : BST_UNCHECKED;
    SendMessageW(FHandle, BM_SETCHECK, Check, 0);
}

void TCheckBox::SetState(TCheckBoxState Value) {
    // Setting the current state returns before OnChange, as the header promises. Any other change
    // fires OnChange, whether it comes from code or from a click.
    if (FState == Value) return;
    FState = Value;
    if (HandleAllocated()) ShowState();
    if (OnChange) OnChange(this);
}

void TCheckBox::SetAllowGrayed(bool Value) { FAllowGrayed = Value; }

bool TCheckBox::HandleCommand(WORD NotifyCode, LRESULT& Result) {
    if (NotifyCode != BN_CLICKED) return false;
    // Unchecked -> checked -> (grayed ->) unchecked, as the system's automatic styles cycle.
    TCheckBoxState Next = TCheckBoxState::Unchecked;
    // The transitions are Unchecked to Checked, and Checked to Grayed only when AllowGrayed is
    // set. Every other case, Grayed or Checked without AllowGrayed, falls back to the Unchecked
    // default.
    if (FState == TCheckBoxState::Unchecked) Next = TCheckBoxState::Checked;
    if (FState == TCheckBoxState::Checked && FAllowGrayed) Next = TCheckBoxState::Grayed;
    // State is set before DoClick, so OnChange runs before OnClick.
    SetState(Next);
    DoClick();
    Result = 0;
    return true;
}

TSize TCheckBox::PreferredSizeDip() { return CheckLikeSize(TextExtentDip(Caption()), Caption().empty()); }

// ---- TRadioButton -------------------------------------------------------------------------------

TRadioButton::TRadioButton(TWindow* Parent) : TControl(Parent) {
    SetBoundsDip(0, 0, 113, 17);
    SetAutoSize(true);
    // There is no SetTabStop(true) here: the group scan decides which one radio button is a tab
    // stop, and it takes this new button into account.
    UpdateGroupTabStops();
}

TCreateArgs TRadioButton::CreateArgs() {
    TCreateArgs Args;
    Args.ClassName = WC_BUTTONW;
    // Not automatic: the system's own unchecking skips disabled and hidden siblings and tells nobody.
    Args.Style |= BS_RADIOBUTTON;
    return Args;
}

void TRadioButton::InitializeHandle() {
    TControl::InitializeHandle();
    SendMessageW(FHandle, BM_SETCHECK, FChecked ? BST_CHECKED : BST_UNCHECKED, 0);
}

bool TRadioButton::Checked() { return FChecked; }

// Only stores the value and updates the window. OnChange is left to the callers, so a group change
// can fire its events in a chosen order.
bool TRadioButton::ChangeChecked(bool Value) {
    if (FChecked == Value) return false;
    FChecked = Value;
    if (HandleAllocated()) SendMessageW(FHandle, BM_SETCHECK, Value ? BST_CHECKED : BST_UNCHECKED, 0);
    return true;
}

void TRadioButton::SetChecked(bool Value) {
    if (!ChangeChecked(Value)) return;
    // Siblings first, so that every OnChange sees at most one checked button.
    if (Value) UncheckSiblings();
    UpdateGroupTabStops();
    if (OnChange) OnChange(this);
}

void TRadioButton::UncheckSiblings() {
    const std::vector<TControl*> Siblings = Parent()->Controls();  // a handler may add or remove controls
    for (TControl* C : Siblings) {
        auto* Radio = dynamic_cast<TRadioButton*>(C);
        // Siblings that were already unchecked make ChangeChecked return false, so only buttons
        // that really changed fire OnChange.
        if (!Radio || Radio == this || !Radio->ChangeChecked(false)) continue;
        if (Radio->OnChange) Radio->OnChange(Radio);
    }
}

void TRadioButton::UpdateGroupTabStops() {
    std::vector<TRadioButton*> Group;
    TRadioButton* Checked = nullptr;
    for (TControl* C : Parent()->Controls())
        if (auto* Radio = dynamic_cast<TRadioButton*>(C)) {
            Group.push_back(Radio);
            // When several are checked, the first in control order wins. For A, B, C with B
            // checked, B is the only tab stop; with none checked, A is.
            if (Radio->FChecked && !Checked) Checked = Radio;
        }
    if (Group.empty()) return;
    if (!Checked) Checked = Group.front();
    for (TRadioButton* Radio : Group)
        if (Radio->TabStop() != (Radio == Checked)) Radio->SetTabStop(Radio == Checked);
}

bool TRadioButton::HandleCommand(WORD NotifyCode, LRESULT& Result) {
    if (NotifyCode != BN_CLICKED) return false;
    // Also arrives when Tab or an arrow key moves the focus onto an unchecked radio button.
    SetChecked(true);
    DoClick();
    Result = 0;
    return true;
}

TSize TRadioButton::PreferredSizeDip() { return CheckLikeSize(TextExtentDip(Caption()), Caption().empty()); }

}  // namespace kovalix::ui
