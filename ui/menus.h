#pragma once

#include <windows.h>

#include <functional>
#include <string>
#include <vector>

#include "ui/action.h"
#include "ui/canvas.h"
#include "ui/component.h"
#include "ui/window.h"

// Popup menus drawn by the toolkit: images beside captions, check and radio marks, a bold default item
// and the shortcut column, measured for the DPI of the monitor the menu opens on. Items form a tree
// that may be rebuilt at any time; the Win32 menu is made afresh for every popup, so changes need no
// bookkeeping. A chosen item's click runs after the menu has closed.
//
// Events follow ui/component.h. TMenuItem::OnClick runs for a click (or, when empty, the item's
// action runs); TPopupMenu::OnPopup runs before the menu appears, after its items' actions updated.
namespace kovalix::ui {

class TMenuItem;
class TPopupMenu;

// Where menu images come from (an image list implements it): premultiplied pixels rendered for a DPI.
class TImageSource {
public:
    virtual ~TImageSource() = default;
    virtual TSize ImageSizePx(int Dpi) = 0;
    // The image at Index, grey and faded when !Enabled; nullptr when there is none. Valid until the
    // source changes (menus draw it at once).
    virtual const TBitmap32* Image(int Index, int Dpi, bool Enabled) = 0;
};

class TMenuItem : public TComponent {
public:
    // Owner frees the item (a form, the menu, or the parent item; Add(Caption) uses the parent item).
    // An item leaves its parent item when it dies and frees its sub-items whoever owns them.
    explicit TMenuItem(TComponent* Owner);
    ~TMenuItem() override;

    // ---- the tree
    TMenuItem* Parent() const { return FParent; }
    int Count() const { return static_cast<int>(FItems.size()); }
    TMenuItem* Item(int Index) const { return FItems.at(static_cast<size_t>(Index)); }
    const std::vector<TMenuItem*>& Items() const { return FItems; }
    int IndexOf(const TMenuItem* Child) const;
    int MenuIndex() const { return FParent ? FParent->IndexOf(this) : -1; }
    // Moves Child here (out of another parent if it had one).
    void Add(TMenuItem* Child);
    void Insert(int Index, TMenuItem* Child);
    // Takes Child out without freeing it.
    void Remove(TMenuItem* Child);
    // Frees the sub-item at Index / all sub-items.
    void Delete(int Index);
    void Clear();
    // A new sub-item owned by this item, appended (or at Index).
    TMenuItem* Add(const std::string& Caption, TNotify OnClick = {});
    TMenuItem* Insert(int Index, const std::string& Caption, TNotify OnClick = {});
    // The sub-item whose caption matches, ignoring '&' and case; null when none.
    TMenuItem* Find(const std::string& Caption) const;
    TPopupMenu* Menu() const;  // the menu this item's tree hangs from

    // ---- what it shows
    // "&Open" underlines O; "-" is a separator; text after a tab replaces the shortcut column.
    const std::string& Caption() const { return FCaption; }
    void SetCaption(const std::string& Value) { FCaption = Value; }
    bool IsLine() const { return FCaption == "-"; }
    std::string Hint;
    bool Checked() const { return FChecked; }
    // Checking a radio item unchecks the radio items beside it with the same GroupIndex.
    void SetChecked(bool Value);
    bool RadioItem = false;
    int GroupIndex = 0;
    // A click flips Checked (a radio item: checks it) before OnClick; not for items linked to an action.
    bool AutoCheck = false;
    bool Enabled = true;
    bool Visible = true;
    bool Default = false;  // drawn bold; the item a double-click on a tray icon would choose
    int ImageIndex = -1;
    TShortCut ShortCut = scNone;  // shown in the shortcut column
    void* Data = nullptr;         // the object the item stands for (the caller's)

    TAction* Action() const { return FLink.Action(); }
    // Copies the action's caption, hint, state, image, shortcut and group now and whenever they change.
    void SetAction(TAction* Value) { FLink.SetAction(Value); }

    TNotify OnClick;
    // What a user's click does: AutoCheck, then OnClick or the action. Nothing for a disabled item.
    void Click();

    // The Win32 command id of this item (unique among live items).
    UINT Command() const { return FCommand; }

private:
    friend class TPopupMenu;
    void ActionChanged(TAction& A, TActionChanges What);

    TMenuItem* FParent = nullptr;
    std::vector<TMenuItem*> FItems;
    std::string FCaption;
    bool FChecked = false;
    UINT FCommand = 0;
    TPopupMenu* FRootOf = nullptr;  // set on the menu's root item
    TActionLink FLink;
};

enum class TPopupAlignment : unsigned char { Left, Right, Centre };

class TPopupMenu : public TComponent {
public:
    explicit TPopupMenu(TComponent* Owner);
    ~TPopupMenu() override;

    TMenuItem* Items() const { return FItems; }
    TImageSource* Images = nullptr;
    // Where the menu goes relative to the point: its left edge, right edge or centre there.
    TPopupAlignment Alignment = TPopupAlignment::Left;
    bool BottomAlign = false;  // the menu's bottom edge at the point (a tray at the bottom)
    // Shown by a control's right click / context key when it names this menu as its PopupMenu.
    bool AutoPopup = true;

    // The component that opened the menu last (a control's context menu sets itself); weak.
    TComponent* PopupComponent() const { return FPopupComponent.Get(); }
    void SetPopupComponent(TComponent* Value) { FPopupComponent = TWeakRef<TComponent>(Value); }

    // Shows the menu at a screen point and returns once it has closed and the chosen item's click ran.
    // Keeps out of ExcludePx when given (the button or label it drops from). With no visible form to
    // own it (a tray menu), it follows the tray ritual: our own hidden window comes to the foreground
    // first and gets a WM_NULL after, so the menu closes when the user clicks elsewhere. The menu may be
    // freed by its click or OnClose; nothing touches it afterwards. Does nothing while another popup is
    // open.
    void Popup(TPoint ScreenPosPx, const TRect* ExcludePx = nullptr);
    void Popup(int X, int Y) { Popup(TPoint{X, Y}); }
    // Ends the menu that is open (from a timer or a closing form).
    static void CloseActive();
    bool IsOpen() const { return FOpen; }

    // Runs the OnUpdate of every item's action (done by Popup before OnPopup).
    void UpdateItems();

    // The DPI the items were last measured for (of the monitor the menu opened on).
    int Dpi() const { return FDpi; }

    TNotify OnPopup;
    TNotify OnClose;

private:
    friend class TMenuItem;
    TMenuItem* FItems;
    TWeakRef<TComponent> FPopupComponent;
    int FDpi = DefaultDpi;
    bool FOpen = false;
};

// The owner-draw measure of one item at a DPI: the width (without the submenu arrow the system adds)
// and the height in pixels.
TSize MeasureMenuItemPx(const TMenuItem& Item, int Dpi);

// Called with every popup menu's Win32 menu just before it opens (its submenus filled): a look of the
// program's own (a dark mode) sets its background here. UI thread; nullptr removes it.
using TMenuOpeningHook = void (*)(HMENU Menu);
void SetMenuOpeningHook(TMenuOpeningHook Hook);

}  // namespace kovalix::ui
