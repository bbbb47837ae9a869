#include "ui/edit.h"

#include <algorithm>
#include <charconv>
#include <climits>
#include <memory>
#include <vector>

#include "base/main_queue.h"
#include "base/utf.h"
#include "ui/button.h"
#include "ui/dialogs.h"

namespace kovalix::ui {

namespace {

// A whole number with optional sign and surrounding blanks, as someone types it; false otherwise.
bool ParseWhole(const std::string& Text, int& Value) {
    size_t B = Text.find_first_not_of(" \t");
    size_t E = Text.find_last_not_of(" \t");
    if (B == std::string::npos) return false;
    const char* First = Text.data() + B;
    const char* Last = Text.data() + E + 1;
    if (*First == '+') ++First;
    long long V = 0;
    auto [Ptr, Ec] = std::from_chars(First, Last, V);
    if (Ec == std::errc::result_out_of_range) {
        V = (First < Last && *First == '-') ? LLONG_MIN : LLONG_MAX;
        Ptr = Last;
    } else if (Ec != std::errc()) {
        return false;
    }
    if (Ptr != Last) return false;
    Value = static_cast<int>(std::clamp<long long>(V, INT_MIN, INT_MAX));
    return true;
}

}  // namespace

// ---- TEdit --------------------------------------------------------------------------------------

TEdit::TEdit(TWindow* Parent) : TControl(Parent) {
    SetBoundsDip(0, 0, 121, 23);
    SetTabStop(true);
    SetAutoSize(true);
}

TCreateArgs TEdit::CreateArgs() {
    TCreateArgs Args;
    Args.ClassName = WC_EDITW;
    Args.ExStyle |= WS_EX_CLIENTEDGE;
    Args.Style |= ES_AUTOHSCROLL;
    if (FAlignment == TAlignment::Center) Args.Style |= ES_CENTER;
    if (FAlignment == TAlignment::RightJustify) Args.Style |= ES_RIGHT;
    if (FReadOnly) Args.Style |= ES_READONLY;
    if (FPasswordChar) Args.Style |= ES_PASSWORD;
    if (FNumbersOnly) Args.Style |= ES_NUMBER;
    return Args;
}

void TEdit::InitializeHandle() {
    TControl::InitializeHandle();
    FTextStale = true;  // what the window made of the caption
    SendMessageW(FHandle, EM_SETLIMITTEXT, FMaxLength, 0);
    if (FPasswordChar) SendMessageW(FHandle, EM_SETPASSWORDCHAR, FPasswordChar, 0);
    if (!FTextHint.empty())
        SendMessageW(FHandle, EM_SETCUEBANNER, FALSE, reinterpret_cast<LPARAM>(Utf8ToWide(FTextHint).c_str()));
}

void TEdit::HandleDestroying() {
    FCaption = Text();
    TControl::HandleDestroying();
}

namespace {

// Messages after which the edit's text may differ. EN_CHANGE follows each real change of a
// single-line edit and takes the text at once; this list is the net for a change it does not
// report (a message from another program to a window whose parent does not pass EN_CHANGE on).
bool MayEditText(UINT Msg) {
    switch (Msg) {
        case WM_SETTEXT:
        case WM_CHAR:
        case WM_KEYDOWN:
        case WM_PASTE:
        case WM_CUT:
        case WM_CLEAR:
        case WM_UNDO:
        case EM_UNDO:
        case EM_REPLACESEL:
        case WM_IME_CHAR:
        case WM_IME_COMPOSITION:
        case WM_CONTEXTMENU:
            return true;
        default:
            return false;
    }
}

}  // namespace

LRESULT TEdit::WndProc(UINT Msg, WPARAM W, LPARAM L) {
    // Marked before the system handles it: an EN_CHANGE on the way takes the text and clears the mark.
    if (MayEditText(Msg)) FTextStale = true;
    if (Msg == WM_PRINTCLIENT || Msg == WM_ERASEBKGND) {
        // A themed child (the browse button) has us paint its background into its own DC; the edit
        // leaves its text clip in that DC, which would hide everything the child draws afterwards.
        HDC Dc = reinterpret_cast<HDC>(W);
        const int Saved = SaveDC(Dc);
        const LRESULT R = TControl::WndProc(Msg, W, L);
        RestoreDC(Dc, Saved);
        return R;
    }
    return TControl::WndProc(Msg, W, L);
}

std::string TEdit::Text() {
    if (FTextStale && HandleAllocated()) {
        FCaption = WindowText(FHandle);
        FTextStale = false;
    }
    return FCaption;
}

void TEdit::SetText(const std::string& Value) {
    if (Value == Text()) return;
    FCaption = Value;
    if (!HandleAllocated()) {
        Changed();
        return;
    }
    // A single-line edit reports EN_CHANGE for WM_SETTEXT; make sure OnChange runs exactly once if a
    // system version does not.
    FChangeSeen = false;
    SetWindowTextW(FHandle, Utf8ToWide(Value).c_str());
    if (!FChangeSeen) Changed();
}

bool TEdit::HandleCommand(WORD NotifyCode, LRESULT& Result) {
    if (NotifyCode != EN_CHANGE) return false;
    FChangeSeen = true;
    FCaption = WindowText(FHandle);
    FTextStale = false;
    Changed();
    Result = 0;
    return true;
}

void TEdit::Changed() {
    if (OnChange) OnChange(this);
}

void TEdit::SetStyleBit(DWORD Bit, bool On) {
    if (!HandleAllocated()) return;
    const LONG_PTR Style = GetWindowLongPtrW(FHandle, GWL_STYLE);
    SetWindowLongPtrW(FHandle, GWL_STYLE, On ? (Style | Bit) : (Style & ~static_cast<LONG_PTR>(Bit)));
    Invalidate();
}

void TEdit::SetMaxLength(int Value) {
    FMaxLength = std::max(0, Value);
    if (HandleAllocated()) SendMessageW(FHandle, EM_SETLIMITTEXT, FMaxLength, 0);
}

void TEdit::SetReadOnly(bool Value) {
    FReadOnly = Value;
    if (HandleAllocated()) SendMessageW(FHandle, EM_SETREADONLY, Value, 0);
}

void TEdit::SetPasswordChar(wchar_t Value) {
    FPasswordChar = Value;
    if (!HandleAllocated()) return;
    SendMessageW(FHandle, EM_SETPASSWORDCHAR, Value, 0);
    Invalidate();
}

void TEdit::SetNumbersOnly(bool Value) {
    FNumbersOnly = Value;
    SetStyleBit(ES_NUMBER, Value);
}

void TEdit::SetTextHint(const std::string& Value) {
    FTextHint = Value;
    if (HandleAllocated())
        SendMessageW(FHandle, EM_SETCUEBANNER, FALSE, reinterpret_cast<LPARAM>(Utf8ToWide(Value).c_str()));
}

void TEdit::SetAlignment(TAlignment Value) {
    FAlignment = Value;
    if (!HandleAllocated()) return;
    const LONG_PTR Style = GetWindowLongPtrW(FHandle, GWL_STYLE) & ~static_cast<LONG_PTR>(ES_CENTER | ES_RIGHT);
    const LONG_PTR Bits = Value == TAlignment::Center         ? ES_CENTER
                          : Value == TAlignment::RightJustify ? ES_RIGHT
                                                              : ES_LEFT;
    SetWindowLongPtrW(FHandle, GWL_STYLE, Style | Bits);
    Invalidate();
}

void TEdit::SelectAll() {
    if (HandleAllocated()) SendMessageW(FHandle, EM_SETSEL, 0, -1);
}

TSize TEdit::PreferredSizeDip() { return {Width(), TextExtentDip("Wg").Height + 8}; }

// ---- TLabeledEdit -------------------------------------------------------------------------------

// The label of a labelled edit: when its caption (and so its size) changes, the edit places it again.
class TBoundLabel : public TLabel {
public:
    TBoundLabel(TWindow* Parent, TLabeledEdit* Edit) : TLabel(Parent), FEdit(Edit) {}

protected:
    void Resized() override {
        TLabel::Resized();
        if (TLabeledEdit* Edit = FEdit.Get()) Edit->PlaceLabel();
    }

private:
    TWeakRef<TLabeledEdit> FEdit;
};

TLabeledEdit::TLabeledEdit(TWindow* Parent) : TEdit(Parent) {
    FLabel = TWeakRef<TLabel>(new TBoundLabel(Parent, this));
    PlaceLabel();
}

TLabeledEdit::~TLabeledEdit() {
    // The parent owns the label; when the parent dies it goes first (it is newer), else it goes with us.
    delete FLabel.Get();
}

void TLabeledEdit::SetLabelPosition(TLabelPosition Value) {
    FLabelPosition = Value;
    PlaceLabel();
}

void TLabeledEdit::SetLabelSpacing(int Dip) {
    FLabelSpacing = Dip;
    PlaceLabel();
}

void TLabeledEdit::SetVisible(bool Value) {
    TEdit::SetVisible(Value);
    if (TLabel* L = FLabel.Get()) L->SetVisible(Value);
}

void TLabeledEdit::SetEnabled(bool Value) {
    TEdit::SetEnabled(Value);
    if (TLabel* L = FLabel.Get()) L->SetEnabled(Value);
}

void TLabeledEdit::InitializeHandle() {
    TEdit::InitializeHandle();
    PlaceLabel();
}

void TLabeledEdit::PlaceLabel() {
    TLabel* L = FLabel.Get();
    if (!L) return;
    const TRect E = BoundsDip();
    const TSize S = L->AutoSize() ? L->PreferredSizeDip() : L->BoundsDip().Size();
    TRect R;
    if (FLabelPosition == TLabelPosition::Above)
        R = {E.Left, E.Top - FLabelSpacing - S.Height, E.Left + S.Width, E.Top - FLabelSpacing};
    else
        R = {E.Left - FLabelSpacing - S.Width, E.Top + (E.Height() - S.Height) / 2, E.Left - FLabelSpacing,
             E.Top + (E.Height() - S.Height) / 2 + S.Height};
    // Anchored like the edit, so that the parent's arrangement moves both together.
    const TAnchors A = Anchors();
    const TAnchor H = A.Has(TAnchor::Left) || !A.Has(TAnchor::Right) ? TAnchor::Left : TAnchor::Right;
    const TAnchor V = A.Has(TAnchor::Top) || !A.Has(TAnchor::Bottom) ? TAnchor::Top : TAnchor::Bottom;
    if (L->Anchors() != (H | V)) L->SetAnchors(H | V);
    if (L->BoundsDip() != R) L->SetBoundsDip(R);
    // The edit directly after its label in z-order: the label's "&" mnemonic focuses the window that
    // follows it.
    if (HandleAllocated() && L->HandleAllocated() && GetWindow(L->Handle(), GW_HWNDNEXT) != Handle())
        SetWindowPos(Handle(), L->Handle(), 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE | SWP_NOACTIVATE);
}

LRESULT TLabeledEdit::WndProc(UINT Msg, WPARAM W, LPARAM L) {
    if (Msg == WM_WINDOWPOSCHANGED) {
        // Inside the parent's deferred arrangement the label's own entry would undo a move made now:
        // place it once the arrangement is over.
        const auto* Pos = reinterpret_cast<const WINDOWPOS*>(L);
        if ((Pos->flags & (SWP_NOMOVE | SWP_NOSIZE)) != (SWP_NOMOVE | SWP_NOSIZE))
            MainQueue().Queue(this, [this] { PlaceLabel(); });
    }
    return TEdit::WndProc(Msg, W, L);
}

// ---- TFileNameEdit ------------------------------------------------------------------------------

TFileNameEdit::TFileNameEdit(TWindow* Parent) : TEdit(Parent) {
    FButton = new TButton(this);
    FButton->SetCaption("...");
    FButton->SetTabStop(false);
    FButton->SetWidth(22);
    FButton->SetAlign(TAlign::Right);
    FButton->OnClick = [this](TObject*) { Execute(); };
}

TCreateArgs TFileNameEdit::CreateArgs() {
    TCreateArgs Args = TEdit::CreateArgs();
    Args.Style |= WS_CLIPCHILDREN;  // the button sits inside the edit's border
    return Args;
}

void TFileNameEdit::Resized() {
    TEdit::Resized();
    if (HandleAllocated())
        SendMessageW(FHandle, EM_SETMARGINS, EC_RIGHTMARGIN, MAKELPARAM(0, FButton->BoundsPx().Width() + 2));
}

void TFileNameEdit::SetEnabled(bool Value) {
    TEdit::SetEnabled(Value);
    FButton->SetEnabled(Value);
}

LRESULT TFileNameEdit::WndProc(UINT Msg, WPARAM W, LPARAM L) {
    if (Msg == WM_SYSKEYDOWN && W == VK_DOWN) {  // Alt+Down, as a combo box opens its list
        Execute();
        return 0;
    }
    return TEdit::WndProc(Msg, W, L);
}

bool TFileNameEdit::Execute() {
    std::unique_ptr<TOpenDialog> Dialog = DialogKind == TFileDialogKind::Open ? std::make_unique<TOpenDialog>(nullptr)
                                                                              : std::make_unique<TSaveDialog>(nullptr);
    Dialog->Filter = Filter;
    Dialog->DefaultExt = DefaultExt;
    Dialog->Title = DialogTitle;
    Dialog->InitialDir = InitialDir;  // the dialog prefers the folder of a FileName that has one
    Dialog->FileName = Text();
    Dialog->Options = ofPathMustExist | (DialogKind == TFileDialogKind::Open ? ofFileMustExist : ofOverwritePrompt);
    if (!Dialog->Execute()) return false;
    SetText(Dialog->FileName);
    return true;
}

// ---- TUpDown ------------------------------------------------------------------------------------

TUpDown::TUpDown(TWindow* Parent) : TControl(Parent) { SetBoundsDip(0, 0, 17, 23); }

TCreateArgs TUpDown::CreateArgs() {
    TCreateArgs Args;
    Args.ClassName = UPDOWN_CLASSW;
    // We write the associate's text ourselves (no UDS_SETBUDDYINT): no thousands separators, and one
    // place for clamping, wrapping and the increment.
    Args.Style |= UDS_ARROWKEYS | UDS_NOTHOUSANDS | UDS_HOTTRACK;
    return Args;
}

void TUpDown::InitializeHandle() {
    TControl::InitializeHandle();
    // The class starts with the range reversed (100..0), which would turn the arrows around.
    SendMessageW(FHandle, UDM_SETRANGE32, FMin, FMax);
    SendMessageW(FHandle, UDM_SETPOS32, 0, FPosition);
    ApplyAccel();
    AttachBuddy();
}

void TUpDown::ApplyAccel() {
    // Steps in units of Increment (see HandleNotify): one at first, then 5 and 20 while held.
    UDACCEL Accel[3] = {{0, 1}, {2, 5}, {5, 20}};
    if (HandleAllocated()) SendMessageW(FHandle, UDM_SETACCEL, 3, reinterpret_cast<LPARAM>(Accel));
}

void TUpDown::AttachBuddy() {
    if (!HandleAllocated()) return;
    TEdit* A = FAssociate.Get();
    // The buddy gets the Up/Down keys and the wheel; the system only subclasses it, never moves it.
    SendMessageW(FHandle, UDM_SETBUDDY, A ? reinterpret_cast<WPARAM>(A->Handle()) : 0, 0);
}

void TUpDown::SetAssociate(TEdit* Value) {
    FAssociate = TWeakRef<TEdit>(Value);
    AttachBuddy();
}

int TUpDown::Clamp(int Value) const { return std::max(FMin, std::min(Value, FMax)); }

void TUpDown::SetRange(int MinValue, int MaxValue) {
    FMin = MinValue;
    FMax = std::max(MinValue, MaxValue);
    if (HandleAllocated()) SendMessageW(FHandle, UDM_SETRANGE32, FMin, FMax);
    FPosition = Clamp(FPosition);
}

void TUpDown::SetIncrement(int Value) { FIncrement = std::max(1, Value); }

int TUpDown::Position() {
    if (TEdit* A = FAssociate.Get()) {
        int V = 0;
        if (ParseWhole(A->Text(), V)) FPosition = Clamp(V);
    }
    return FPosition;
}

void TUpDown::SetPosition(int Value) {
    Value = Clamp(Value);
    const int Old = Position();
    FPosition = Value;
    if (HandleAllocated()) SendMessageW(FHandle, UDM_SETPOS32, 0, Value);
    if (TEdit* A = FAssociate.Get()) A->SetText(std::to_string(Value));
    if (Value != Old && OnChange) OnChange(this);
}

bool TUpDown::HandleNotify(NMHDR* Header, LRESULT& Result) {
    if (Header->code != UDN_DELTAPOS) return false;
    const auto* Info = reinterpret_cast<const NMUPDOWN*>(Header);
    long long Next = static_cast<long long>(Position()) + static_cast<long long>(Info->iDelta) * FIncrement;
    if (FWrap && Next > FMax) Next = FMin;
    if (FWrap && Next < FMin) Next = FMax;
    SetPosition(static_cast<int>(std::clamp<long long>(Next, FMin, FMax)));
    Result = 1;  // done here: the control keeps its own position out of it
    return true;
}

bool TUpDown::HandleScroll(UINT, WORD, LRESULT& Result) {
    Result = 0;  // every step also arrives as a scroll message; UDN_DELTAPOS did the work
    return true;
}

// ---- TSpinEdit ----------------------------------------------------------------------------------

TSpinEdit::TSpinEdit(TWindow* Parent) : TEdit(Parent) {
    FUpDown = new TUpDown(this);
    FUpDown->SetAlign(TAlign::Right);
    FUpDown->SetAssociate(this);
    SetText("0");
    RangeChanged();
}

TCreateArgs TSpinEdit::CreateArgs() {
    TCreateArgs Args = TEdit::CreateArgs();
    Args.Style |= WS_CLIPCHILDREN;  // the arrows sit inside the edit's border
    return Args;
}

void TSpinEdit::SetMinValue(int Value) {
    FUpDown->SetRange(Value, std::max(Value, MaxValue()));
    RangeChanged();
}

void TSpinEdit::SetMaxValue(int Value) {
    FUpDown->SetRange(std::min(Value, MinValue()), Value);
    RangeChanged();
}

void TSpinEdit::RangeChanged() {
    SetNumbersOnly(MinValue() >= 0);  // a minus sign must stay typable when negatives are allowed
    SetValue(Value());
}

void TSpinEdit::SetEnabled(bool Value) {
    TEdit::SetEnabled(Value);
    FUpDown->SetEnabled(Value);
}

void TSpinEdit::Resized() {
    TEdit::Resized();
    if (HandleAllocated())
        SendMessageW(FHandle, EM_SETMARGINS, EC_RIGHTMARGIN, MAKELPARAM(0, FUpDown->BoundsPx().Width() + 1));
}

void TSpinEdit::Changed() {
    FUpDown->Position();  // remembers the last whole number typed, for when the text stops being one
    TEdit::Changed();
}

LRESULT TSpinEdit::WndProc(UINT Msg, WPARAM W, LPARAM L) {
    const LRESULT R = TEdit::WndProc(Msg, W, L);
    if (Msg == WM_KILLFOCUS && HandleAllocated()) SetValue(Value());  // write the clamped value back
    return R;
}

}  // namespace kovalix::ui
