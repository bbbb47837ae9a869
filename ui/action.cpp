/*
 * Converts keys and shortcut values to and from text, and implements actions, the links that
 * mirror them in controls, and action lists that run shortcuts and refresh actions. Every list
 * registers itself in a process-wide registry, and the first list constructed installs one
 * application shortcut hook for all of them. The hook offers a key to the lists of the form that
 * received it, then to global lists elsewhere. Actions tell their links about property changes
 * through Changed. Links, actions and lists keep each other's pointer vectors in step from both
 * sides, and destructors detach before they notify, since handlers may free objects.
 */
#include "ui/action.h"

#include <algorithm>
#include <cctype>

#include "base/utf.h"
#include "ui/application.h"
#include "ui/form.h"

namespace kovalix::ui {

namespace {

// ---- shortcut names -----------------------------------------------------------------------------

struct TKeyName {
    WORD Key;
    const char* Name;
};

// The first name of a key is the one shown; later ones are accepted when parsing.
constexpr TKeyName KeyNames[] = {
    {VK_BACK, "BkSp"},      {VK_BACK, "Backspace"},  {VK_TAB, "Tab"},        {VK_RETURN, "Enter"},
    {VK_RETURN, "Return"},  {VK_ESCAPE, "Esc"},      {VK_ESCAPE, "Escape"},  {VK_SPACE, "Space"},
    {VK_PRIOR, "PgUp"},     {VK_PRIOR, "Page Up"},   {VK_PRIOR, "PageUp"},   {VK_NEXT, "PgDn"},
    {VK_NEXT, "Page Down"}, {VK_NEXT, "PageDown"},   {VK_END, "End"},        {VK_HOME, "Home"},
    {VK_LEFT, "Left"},      {VK_UP, "Up"},           {VK_RIGHT, "Right"},    {VK_DOWN, "Down"},
    {VK_INSERT, "Ins"},     {VK_INSERT, "Insert"},   {VK_DELETE, "Del"},     {VK_DELETE, "Delete"},
    {VK_PAUSE, "Pause"},    {VK_SNAPSHOT, "PrtScr"}, {VK_SNAPSHOT, "Print"}, {VK_APPS, "Menu"},
    {VK_MULTIPLY, "Num *"}, {VK_ADD, "Num +"},       {VK_SUBTRACT, "Num -"}, {VK_DECIMAL, "Num ."},
    {VK_DIVIDE, "Num /"},
};

struct TModifierName {
    TShortCut Flag;
    const char* Name;
};
// Shown in this order; "Meta" is accepted for the Windows key.
constexpr TModifierName ModifierNames[] = {{scMeta, "Win+"}, {scCtrl, "Ctrl+"}, {scAlt, "Alt+"}, {scShift, "Shift+"}};

// Keys that never make a shortcut alone, lock keys included: KeyText gives nothing for them and
// the hook passes them by.
bool IsModifierKey(WORD Key) {
    switch (Key) {
        case VK_SHIFT:
        case VK_CONTROL:
        case VK_MENU:
        case VK_LSHIFT:
        case VK_RSHIFT:
        case VK_LCONTROL:
        case VK_RCONTROL:
        case VK_LMENU:
        case VK_RMENU:
        case VK_LWIN:
        case VK_RWIN:
        case VK_CAPITAL:
        case VK_NUMLOCK:
        case VK_SCROLL:
            return true;
        default:
            return false;
    }
}

// Letters and digits use their own codes as text, F-keys and numpad digits are numbered (VK_F5
// gives "F5", VK_NUMPAD3 gives "Num 3"), and the table's first entry for a key wins.
std::string KeyText(WORD Key) {
    if (Key == 0 || IsModifierKey(Key)) return {};
    if ((Key >= 'A' && Key <= 'Z') || (Key >= '0' && Key <= '9')) return std::string(1, static_cast<char>(Key));
    if (Key >= VK_F1 && Key <= VK_F24) return "F" + std::to_string(Key - VK_F1 + 1);
    if (Key >= VK_NUMPAD0 && Key <= VK_NUMPAD9) return "Num " + std::to_string(Key - VK_NUMPAD0);
    for (const TKeyName& K : KeyNames)
        if (K.Key == Key) return K.Name;
    // Punctuation keys: the character they type on the current keyboard layout.
    const UINT Char = MapVirtualKeyW(Key, MAPVK_VK_TO_CHAR) & 0x7FFFFFFF;
    // Zero (no mapping), control characters and space give no text.
    if (Char > 0x20) return WideToUtf8(std::wstring(1, static_cast<wchar_t>(Char)));
    return {};
}

// Case-insensitive byte comparison; strings of different length never match.
bool SameText(std::string_view A, std::string_view B) {
    return A.size() == B.size() && std::equal(A.begin(), A.end(), B.begin(), [](char X, char Y) {
               return std::tolower(static_cast<unsigned char>(X)) == std::tolower(static_cast<unsigned char>(Y));
           });
}

bool StartsWithText(std::string_view Text, std::string_view Prefix) {
    return Text.size() >= Prefix.size() && SameText(Text.substr(0, Prefix.size()), Prefix);
}

// The inverse of KeyText: a text is accepted only if it names a key the way KeyText does or by a
// table alias; anything else gives 0.
WORD KeyFromText(std::string_view Text) {
    if (Text.empty()) return 0;
    if (Text.size() == 1) {
        const char C = static_cast<char>(std::toupper(static_cast<unsigned char>(Text[0])));
        if ((C >= 'A' && C <= 'Z') || (C >= '0' && C <= '9')) return static_cast<WORD>(C);
    }
    for (const TKeyName& K : KeyNames)
        if (SameText(Text, K.Name)) return K.Key;
    // A lone "F" is already taken as a letter above, so this sees "F1".."F24"; "F25", "F0" or "Fx"
    // give 0.
    if ((Text[0] == 'F' || Text[0] == 'f') && Text.size() <= 3) {
        int N = 0;
        for (char C : Text.substr(1)) {
            if (C < '0' || C > '9') return 0;
            N = N * 10 + (C - '0');
        }
        return N >= 1 && N <= 24 ? static_cast<WORD>(VK_F1 + N - 1) : 0;
    }
    // Only "Num " plus one digit; "Num *" and the other numpad operators come from the table.
    if (StartsWithText(Text, "Num ") && Text.size() == 5 && Text[4] >= '0' && Text[4] <= '9')
        return static_cast<WORD>(VK_NUMPAD0 + (Text[4] - '0'));
    const std::wstring W = Utf8ToWide(Text);
    if (W.size() == 1) {
        const SHORT Scan = VkKeyScanW(W[0]);
        // The shift byte of the scan result is ignored, and the round trip through KeyText rejects
        // shifted characters: on a US layout "!" maps to the 1 key, whose text is "1".
        if (Scan != -1 && (Scan & 0xFF) != 0 && KeyText(static_cast<WORD>(Scan & 0xFF)) == std::string(Text))
            return static_cast<WORD>(Scan & 0xFF);
    }
    return 0;
}

// ---- the lists' registry and the shortcut hook -------------------------------------------------

std::vector<TActionList*>& Lists() {
    static std::vector<TActionList*> All;
    return All;
}

// Whether the focused control keeps this key rather than let a shortcut take it: a control that wants
// every key (a hot-key field), or an edit for a key without Ctrl or Alt (typing "A" into a search box
// must not fire the "A" shortcut), function keys and Esc excepted.
bool FocusKeepsKey(WORD Key, TShiftState Shift) {
    // Asks the focused window with WM_GETDLGCODE, passing a synthetic WM_KEYDOWN; DLGC_HASSETSEL
    // marks edit controls.
    HWND Focus = GetFocus();
    if (!Focus) return false;
    MSG Msg{Focus, WM_KEYDOWN, Key, 0, 0, {0, 0}};
    const LRESULT Code = SendMessageW(Focus, WM_GETDLGCODE, Key, reinterpret_cast<LPARAM>(&Msg));
    if (Code & DLGC_WANTALLKEYS) return true;
    // With Ctrl or Alt held, an edit gives the key up, so combinations like Ctrl+F still reach
    // shortcuts.
    if (!(Code & DLGC_HASSETSEL) || (Shift & (ssCtrl | ssAlt))) return false;
    return !(Key >= VK_F1 && Key <= VK_F24) && Key != VK_ESCAPE;
}

// Returns true when some list consumed the key, which ends its handling.
bool ShortCutHook(TForm* Form, WORD Key, TShiftState Shift) {
    if (IsModifierKey(Key) || FocusKeepsKey(Key, Shift)) return false;
    // The form's own lists first, then the global ones; a copy, as a handler may free lists.
    const std::vector<TActionList*> Snapshot = Lists();
    // Weak references let a list freed by an earlier handler be skipped instead of used.
    std::vector<TWeakRef<TActionList>> Refs;
    for (TActionList* L : Snapshot) Refs.emplace_back(L);
    for (int Pass = 0; Pass < 2; ++Pass) {
        for (const TWeakRef<TActionList>& Ref : Refs) {
            TActionList* List = Ref.Get();
            if (!List || !List->Enabled) continue;
            TForm* ListForm = List->Form();
            const bool Own = ListForm == Form;
            // Pass 0 tries every enabled list of this form; pass 1 tries only global lists that
            // belong to another form or to none.
            if (Pass == 0 ? !Own : (Own || !List->Global)) continue;
            // A global list of another form stays quiet while a modal form has the keyboard.
            if (Pass == 1 && Application().ModalLevel() > 0 && Form && Form->Modal()) continue;
            // A list that matches only a hidden or disabled action returns false, so a later list
            // with the same shortcut still gets its turn.
            if (List->ExecuteShortCut(Key, Shift)) return true;
        }
    }
    return false;
}

void InstallShortCutHook() {
    // One hook per process, however many lists are created.
    static bool Installed = false;
    if (Installed) return;
    Installed = true;
    Application().AddShortCutHook(&ShortCutHook);
}

}  // namespace

// The key code sits in the low byte, modifier flags above it: Ctrl+S gives 'S' | scCtrl.
// TShiftState has no Windows-key flag here, so scMeta is never set.
TShortCut MakeShortCut(WORD Key, TShiftState Shift) {
    TShortCut S = static_cast<TShortCut>(Key & 0xFF);
    if (Shift & ssShift) S |= scShift;
    if (Shift & ssCtrl) S |= scCtrl;
    if (Shift & ssAlt) S |= scAlt;
    return S;
}

// The inverse of MakeShortCut; scMeta has no shift state to map to and is dropped.
void ShortCutToKey(TShortCut ShortCut, WORD& Key, TShiftState& Shift) {
    Key = ShortCut & 0xFF;
    Shift = 0;
    if (ShortCut & scShift) Shift |= ssShift;
    if (ShortCut & scCtrl) Shift |= ssCtrl;
    if (ShortCut & scAlt) Shift |= ssAlt;
}

// Modifiers follow ModifierNames order, so Ctrl+Shift+F5 gives "Ctrl+Shift+F5"; a key without a
// name gives an empty string, modifiers and all.
std::string ShortCutToText(TShortCut ShortCut) {
    const std::string Key = KeyText(ShortCut & 0xFF);
    if (Key.empty()) return {};
    std::string Result;
    for (const TModifierName& M : ModifierNames)
        if (ShortCut & M.Flag) Result += M.Name;
    return Result + Key;
}

// Modifiers are matched without regard to case, in any order, and repeats are allowed; the loop
// stops once one character is left, so that character is always read as the key.
TShortCut TextToShortCut(std::string_view Text) {
    while (!Text.empty() && Text.front() == ' ') Text.remove_prefix(1);
    while (!Text.empty() && Text.back() == ' ') Text.remove_suffix(1);
    TShortCut Flags = 0;
    // Strip modifiers from the front; the rest is one key name ("Ctrl++" ends with the key "+").
    for (bool Found = true; Found && Text.size() > 1;) {
        Found = false;
        for (const TModifierName& M : ModifierNames) {
            if (StartsWithText(Text, M.Name)) {
                Flags |= M.Flag;
                Text.remove_prefix(std::string_view(M.Name).size());
                Found = true;
            }
        }
        if (StartsWithText(Text, "Meta+")) {
            Flags |= scMeta;
            Text.remove_prefix(5);
            Found = true;
        }
    }
    const WORD Key = KeyFromText(Text);
    // An unknown key name gives scNone and discards any modifiers found.
    return Key ? static_cast<TShortCut>(Flags | Key) : TShortCut{scNone};
}

// ---- TActionLink --------------------------------------------------------------------------------

TActionLink::~TActionLink() { SetAction(nullptr); }

// Keeps the action's FLinks in step with this link's pointer; on attach, acAll lets the link take
// every property at once.
void TActionLink::SetAction(TAction* Value) {
    if (FAction == Value) return;
    if (FAction) {
        auto& Links = FAction->FLinks;
        Links.erase(std::remove(Links.begin(), Links.end(), this), Links.end());
    }
    FAction = Value;
    if (FAction) {
        FAction->FLinks.push_back(this);
        Changed(*FAction, acAll);
    }
}

// False when no action is attached.
bool TActionLink::Execute() { return FAction && FAction->Execute(); }

void TActionLink::Changed(TAction& Action, TActionChanges What) {
    if (OnChange) OnChange(Action, What);
}

void TActionLink::Freed() {
    if (OnActionFreed) OnActionFreed();
}

// ---- TAction ------------------------------------------------------------------------------------

TAction::TAction(TComponent* Owner) : TComponent(Owner) {
    // An action created with a list as owner joins that list.
    if (auto* List = dynamic_cast<TActionList*>(Owner)) SetActionList(List);
}

TAction::~TAction() {
    SetActionList(nullptr);
    // Detach first, then tell: a Freed handler may touch other links.
    std::vector<TActionLink*> Links;
    Links.swap(FLinks);
    // Nulling each link's pointer first keeps a link destroyed or reassigned during Freed from
    // editing this dying action's vector; an exception from Freed goes to the application, so
    // every link is still told.
    for (TActionLink* L : Links) L->FAction = nullptr;
    for (TActionLink* L : Links) {
        try {
            L->Freed();
        } catch (...) {
            Application().HandleException(std::current_exception());
        }
    }
}

// Keeps both sides in step: the old list forgets this action and the new list records it.
void TAction::SetActionList(TActionList* Value) {
    if (FActionList == Value) return;
    if (FActionList) {
        auto& List = FActionList->FActions;
        List.erase(std::remove(List.begin(), List.end(), this), List.end());
    }
    FActionList = Value;
    if (FActionList) FActionList->FActions.push_back(this);
}

void TAction::Changed(TActionChanges What) {
    // Iterates a copy and skips links removed by an earlier handler, since a handler may detach or
    // destroy other links.
    const std::vector<TActionLink*> Snapshot = FLinks;
    for (TActionLink* L : Snapshot) {
        if (std::find(FLinks.begin(), FLinks.end(), L) == FLinks.end()) continue;
        L->Changed(*this, What);
    }
}

void TAction::SetCaption(const std::string& Value) {
    if (FCaption == Value) return;
    FCaption = Value;
    Changed(acCaption);
}

void TAction::SetHint(const std::string& Value) {
    if (FHint == Value) return;
    FHint = Value;
    Changed(acHint);
}

void TAction::SetEnabled(bool Value) {
    if (FEnabled == Value) return;
    FEnabled = Value;
    Changed(acEnabled);
}

// In a group (index above 0), checking one unchecks the others. Members come from the action list
// or, without one, from the owner's actions. Others are cleared through FChecked, so they do not
// recurse into group logic, and then notified: with A and B in group 1 and B checked, checking A
// unchecks and notifies B, then A.
void TAction::SetChecked(bool Value) {
    if (FChecked == Value) return;
    FChecked = Value;
    if (Value && FGroupIndex > 0) {
        std::vector<TAction*> Group;
        if (FActionList) {
            Group = FActionList->FActions;
        } else if (Owner()) {
            for (TComponent* C : Owner()->Components())
                if (auto* A = dynamic_cast<TAction*>(C)) Group.push_back(A);
        }
        for (TAction* A : Group)
            if (A != this && A->FGroupIndex == FGroupIndex && A->FChecked) {
                A->FChecked = false;
                A->Changed(acChecked);
            }
    }
    Changed(acChecked);
}

void TAction::SetVisible(bool Value) {
    if (FVisible == Value) return;
    FVisible = Value;
    Changed(acVisible);
}

void TAction::SetGroupIndex(int Value) {
    if (FGroupIndex == Value) return;
    FGroupIndex = Value;
    Changed(acGroupIndex);
    // Joining a group where another is checked keeps that one.
    if (FChecked && Value > 0) {
        // Clearing FChecked lets SetChecked(true) pass its early return and run the group logic,
        // which unchecks any other checked member of the new group.
        FChecked = false;
        SetChecked(true);
    }
}

void TAction::SetAutoCheck(bool Value) {
    if (FAutoCheck == Value) return;
    FAutoCheck = Value;
    Changed(acAutoCheck);
}

void TAction::SetShortCut(TShortCut Value) {
    if (FShortCut == Value) return;
    FShortCut = Value;
    Changed(acShortCut);
}

void TAction::SetImageIndex(int Value) {
    if (FImageIndex == Value) return;
    FImageIndex = Value;
    Changed(acImageIndex);
}

bool TAction::Execute() {
    // OnUpdate may free the action; the weak reference then makes Execute return false without
    // touching it.
    TWeakRef<TAction> Self(this);
    Update();
    return Self && ExecuteUpdated();
}

bool TAction::ExecuteUpdated() {
    if (!FEnabled) return false;
    // A group member is always checked on execute, radio-style; otherwise the check toggles. A
    // disabled action returns before this.
    if (FAutoCheck) SetChecked(FGroupIndex > 0 ? true : !FChecked);
    // The check state may already have changed when false is returned here for a missing handler.
    if (!OnExecute) return false;
    const TNotify Handler = OnExecute;  // the handler may reassign OnExecute or free the action
    Handler(this);
    return true;
}

// Returns whether an update handler ran, which UpdateActions reports upward.
bool TAction::Update() {
    if (!OnUpdate) return false;
    const TNotify Handler = OnUpdate;
    Handler(this);
    return true;
}

// ---- TActionList --------------------------------------------------------------------------------

TActionList::TActionList(TComponent* Owner) : TComponent(Owner) {
    // The idle handler is keyed by this list and removed in the destructor before the list goes
    // away.
    InstallShortCutHook();
    Lists().push_back(this);
    Application().AddIdleHandler(this, [this] { IdleUpdate(); });
}

TActionList::~TActionList() {
    Application().RemoveIdleHandlers(this);
    auto& All = Lists();
    All.erase(std::remove(All.begin(), All.end(), this), All.end());
    // Actions owned elsewhere outlive the list: let them go.
    const std::vector<TAction*> Actions = FActions;
    for (TAction* A : Actions) A->SetActionList(nullptr);
}

TAction* TActionList::Find(const std::string& ActionName) const {
    for (TAction* A : FActions)
        if (A->Name == ActionName) return A;
    return nullptr;
}

TForm* TActionList::Form() const {
    // The first window up the owner chain supplies the form; a list with no window among its
    // owners has none, and IdleUpdate then always refreshes it.
    for (TComponent* C = Owner(); C; C = C->Owner())
        if (auto* W = dynamic_cast<TWindow*>(C)) return W->ParentForm();
    return nullptr;
}

bool TActionList::UpdateActions() {
    // Handlers may free actions (or this list): walk weak references over a copy.
    std::vector<TWeakRef<TAction>> Refs;
    Refs.reserve(FActions.size());
    for (TAction* A : FActions) Refs.emplace_back(A);
    bool Any = false;
    for (const TWeakRef<TAction>& Ref : Refs)
        if (TAction* A = Ref.Get()) Any = A->Update() || Any;
    return Any;
}

void TActionList::IdleUpdate() {
    if (!Enabled) return;
    // Hidden forms are refreshed when something shows their actions (a popup menu updates its items).
    TForm* F = Form();
    // Lists of a hidden or not yet created form are skipped; formless lists still update.
    if (F && !(F->HandleAllocated() && IsWindowVisible(F->Handle()))) return;
    UpdateActions();
}

bool TActionList::ExecuteShortCut(WORD Key, TShiftState Shift) {
    const TShortCut Wanted = MakeShortCut(Key, Shift);
    // The first action with a matching shortcut decides: if it vanished, is hidden or is disabled
    // after Update, the key is not consumed and later actions with that shortcut are not tried.
    for (TAction* A : std::vector<TAction*>(FActions)) {
        if (A->ShortCut() != Wanted) continue;
        TWeakRef<TAction> Ref(A);
        A->Update();
        if (!Ref || !A->Visible() || !A->Enabled()) return false;
        // ExecuteUpdated avoids a second Update; true is returned even when the action has no
        // handler.
        A->ExecuteUpdated();
        return true;
    }
    return false;
}

}  // namespace kovalix::ui
