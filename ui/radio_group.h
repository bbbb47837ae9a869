#pragma once

#include <functional>
#include <string>
#include <vector>

#include "ui/button.h"
#include "ui/panel.h"

// Group boxes holding one radio button (TRadioGroup) or check box (TCheckGroup) per item, laid out in
// Columns inside the frame: items run down the first column, then the next, spread evenly over the
// height.
//
// Events (ui/component.h): user clicks only. TRadioGroup: OnSelectionChanged when the user selected
// another item, then OnClick; setting ItemIndex from code fires nothing. TCheckGroup: OnItemClick with
// the item's index after the user toggled it; setting Checked from code fires nothing.
namespace kovalix::ui {

class TCustomButtonGroup : public TGroupBox {
public:
    explicit TCustomButtonGroup(TWindow* Parent);

    const std::vector<std::string>& Items() const { return FItems; }
    // Replaces the items; a radio group keeps its index when it is still valid, a check group the
    // states of the items that remain.
    void SetItems(const std::vector<std::string>& Value);
    void AddItem(const std::string& Text);
    // Renames one item in place (translation), keeping its state.
    void SetItem(int Index, const std::string& Text);
    void ClearItems() { SetItems({}); }
    int Count() const { return static_cast<int>(FItems.size()); }
    int Columns() const { return FColumns; }
    void SetColumns(int Value);
    bool ItemEnabled(int Index) const;
    void SetItemEnabled(int Index, bool Value);

    void SetEnabled(bool Value) override;
    TSize PreferredSizeDip() override;

protected:
    // The control that shows item Index (created by the subclass, owned by the group).
    virtual TControl* CreateButton(int Index) = 0;
    TControl* Button(int Index) const { return FButtons[static_cast<size_t>(Index)]; }
    void LayoutChildren(TSize AreaPx, const TPadding& PaddingPx, std::span<TLayoutItem> Items) override;

private:
    void Rebuild(size_t Keep);

    std::vector<std::string> FItems;
    std::vector<TControl*> FButtons;
    std::vector<bool> FItemEnabled;
    int FColumns = 1;
};

class TRadioGroup : public TCustomButtonGroup {
public:
    explicit TRadioGroup(TWindow* Parent);

    // -1: no item selected.
    int ItemIndex() const;
    void SetItemIndex(int Value);
    TRadioButton* Buttons(int Index) const { return static_cast<TRadioButton*>(Button(Index)); }

    TNotify OnSelectionChanged;

protected:
    TControl* CreateButton(int Index) override;

private:
    bool FSetting = false;
};

class TCheckGroup : public TCustomButtonGroup {
public:
    explicit TCheckGroup(TWindow* Parent);

    bool Checked(int Index) const;
    void SetChecked(int Index, bool Value);
    TCheckBox* Buttons(int Index) const { return static_cast<TCheckBox*>(Button(Index)); }

    std::function<void(TObject* Sender, int Index)> OnItemClick;

protected:
    TControl* CreateButton(int Index) override;
};

}  // namespace kovalix::ui
