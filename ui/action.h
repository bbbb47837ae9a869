#pragma once

#include <windows.h>

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "ui/component.h"
#include "ui/window.h"

// Actions: one command with its caption, hint, image, shortcut and state, shared by every control that
// shows it (menu items, buttons, check boxes, tool buttons). An action list belongs to a form; its
// actions' OnUpdate run whenever the message queue goes idle while that form shows (modal loops too),
// and its shortcuts fire while that form (or, for a global list, any form) has the focus.
//
// Events follow ui/component.h: OnExecute runs the command, OnUpdate refreshes Enabled/Checked/...
namespace kovalix::ui {

class TAction;
class TActionList;
class TForm;

// A key with modifiers in 16 bits: the virtual-key code in the low byte, modifier flags above.
using TShortCut = std::uint16_t;
enum : TShortCut { scNone = 0, scMeta = 0x1000, scShift = 0x2000, scCtrl = 0x4000, scAlt = 0x8000 };

TShortCut MakeShortCut(WORD Key, TShiftState Shift);
void ShortCutToKey(TShortCut ShortCut, WORD& Key, TShiftState& Shift);
// "Ctrl+Shift+F5", "Num +", "Left"; empty for a key that has no name (a bare modifier, 0, unknown).
std::string ShortCutToText(TShortCut ShortCut);
// The reverse, case-insensitive, accepting the long names too ("Delete", "Escape", "Page Up"); 0 when
// the text names no key.
TShortCut TextToShortCut(std::string_view Text);

// Which properties of an action changed (what a link has to copy).
using TActionChanges = unsigned;
enum : TActionChanges {
    acCaption = 1,
    acHint = 2,
    acEnabled = 4,
    acChecked = 8,
    acVisible = 16,
    acImageIndex = 32,
    acShortCut = 64,
    acGroupIndex = 128,
    acAutoCheck = 256,
    acAll = 511
};

// A control's tie to an action. The control keeps one as a member: SetAction copies every property
// once (OnChange with acAll), later changes arrive as they happen. Either side may die first: the
// link's destructor leaves the action, the action's destructor detaches its links (OnChange is not
// called then; Action() turns null and OnActionFreed runs).
class TActionLink {
public:
    TActionLink() = default;
    TActionLink(const TActionLink&) = delete;
    TActionLink& operator=(const TActionLink&) = delete;
    virtual ~TActionLink();

    TAction* Action() const { return FAction; }
    void SetAction(TAction* Value);
    // Runs the action (see TAction::Execute); false when unlinked or nothing ran.
    bool Execute();

    std::function<void(TAction& Action, TActionChanges What)> OnChange;
    std::function<void()> OnActionFreed;

protected:
    virtual void Changed(TAction& Action, TActionChanges What);
    virtual void Freed();

private:
    friend class TAction;
    TAction* FAction = nullptr;
};

class TAction : public TComponent {
public:
    // An action owned by a list joins it; any other owner leaves it alone until SetActionList.
    explicit TAction(TComponent* Owner);
    ~TAction() override;

    TActionList* ActionList() const { return FActionList; }
    void SetActionList(TActionList* Value);

    const std::string& Caption() const { return FCaption; }
    void SetCaption(const std::string& Value);
    const std::string& Hint() const { return FHint; }
    void SetHint(const std::string& Value);
    bool Enabled() const { return FEnabled; }
    void SetEnabled(bool Value);
    // Checking an action with a GroupIndex above 0 unchecks the others of its list with that index.
    bool Checked() const { return FChecked; }
    void SetChecked(bool Value);
    bool Visible() const { return FVisible; }
    void SetVisible(bool Value);
    int GroupIndex() const { return FGroupIndex; }
    void SetGroupIndex(int Value);
    // Execute flips Checked (or checks a grouped action) before OnExecute, so the handler sees the new state.
    bool AutoCheck() const { return FAutoCheck; }
    void SetAutoCheck(bool Value);
    TShortCut ShortCut() const { return FShortCut; }
    void SetShortCut(TShortCut Value);
    int ImageIndex() const { return FImageIndex; }
    void SetImageIndex(int Value);
    std::string Category;

    TNotify OnExecute;
    TNotify OnUpdate;

    // Updates, then, when enabled, applies AutoCheck and runs OnExecute. True when a handler ran.
    bool Execute();
    // Runs OnUpdate; true when there is one.
    bool Update();

    const std::vector<TActionLink*>& Links() const { return FLinks; }

private:
    friend class TActionLink;
    friend class TActionList;
    bool ExecuteUpdated();
    // Tells the links; a link removed during the round is skipped, one added is not told.
    void Changed(TActionChanges What);

    TActionList* FActionList = nullptr;
    std::string FCaption;
    std::string FHint;
    bool FEnabled = true;
    bool FChecked = false;
    bool FVisible = true;
    int FGroupIndex = 0;
    bool FAutoCheck = false;
    TShortCut FShortCut = scNone;
    int FImageIndex = -1;
    std::vector<TActionLink*> FLinks;
};

class TActionList : public TComponent {
public:
    // Owner is the form, or a control or frame inside it: the list's form is the first window up the
    // ownership chain (through its ParentForm).
    explicit TActionList(TComponent* Owner);
    ~TActionList() override;

    const std::vector<TAction*>& Actions() const { return FActions; }
    TAction* Find(const std::string& ActionName) const;
    // The form whose visibility drives idle updates and whose focus enables the shortcuts; null for a
    // list outside any form (its updates then run on every idle pass).
    TForm* Form() const;

    // Shortcuts fire while any form of the application has the focus (outside other forms' modal loops).
    bool Global = false;
    // Suspended: no idle updates and no shortcuts.
    bool Enabled = true;

    // Runs every action's OnUpdate; true when at least one ran.
    bool UpdateActions();
    // Executes the visible, enabled action with this shortcut; false (key not consumed) when none, or
    // when it is disabled after its update.
    bool ExecuteShortCut(WORD Key, TShiftState Shift);

private:
    friend class TAction;
    void IdleUpdate();

    std::vector<TAction*> FActions;
};

}  // namespace kovalix::ui
