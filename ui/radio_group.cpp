/*
 * Group boxes that show one child control per item. A subclass supplies each control through
 * CreateButton. FItems, FButtons and FItemEnabled stay the same length, indexed by item, and
 * buttons are laid out down each column in turn. A radio group reads its selection from its
 * buttons' checked states; a check group forwards each button's click with its index. Changes to
 * items or columns end with Realign and AdjustSize.
 */
#include "ui/radio_group.h"

#include <algorithm>

namespace kovalix::ui {

// ---- TCustomButtonGroup -------------------------------------------------------------------------

TCustomButtonGroup::TCustomButtonGroup(TWindow* Parent) : TGroupBox(Parent) {}

void TCustomButtonGroup::SetItems(const std::vector<std::string>& Value) {
    // Paired with EnableAlign below, and Realign and AdjustSize then run once for the whole
    // change.
    DisableAlign();
    // Buttons are only ever added or removed at the end, so a button's index never changes.
    while (FButtons.size() > Value.size()) {
        // The group owns its buttons. Removing only from the end leaves the surviving buttons and
        // their states untouched.
        delete FButtons.back();
        FButtons.pop_back();
    }
    for (size_t I = 0; I < Value.size(); ++I) {
        if (I == FButtons.size()) FButtons.push_back(CreateButton(static_cast<int>(I)));
        FButtons[I]->SetCaption(Value[I]);
    }
    FItems = Value;
    // Surviving items keep their flags; new items start enabled.
    FItemEnabled.resize(FItems.size(), true);
    // A button is enabled only when both the group and its item are.
    for (size_t I = 0; I < FButtons.size(); ++I) FButtons[I]->SetEnabled(Enabled() && FItemEnabled[I]);
    EnableAlign();
    Realign();
    AdjustSize();
}

void TCustomButtonGroup::AddItem(const std::string& Text) {
    std::vector<std::string> Items = FItems;
    Items.push_back(Text);
    SetItems(Items);
}

void TCustomButtonGroup::SetItem(int Index, const std::string& Text) {
    // Out-of-range indexes are ignored here and in the other indexed setters.
    if (Index < 0 || Index >= Count()) return;
    FItems[static_cast<size_t>(Index)] = Text;
    FButtons[static_cast<size_t>(Index)]->SetCaption(Text);
    Realign();
    AdjustSize();
}

void TCustomButtonGroup::SetColumns(int Value) {
    // At least 1, so column counts never divide by zero.
    FColumns = std::max(1, Value);
    Realign();
    AdjustSize();
}

bool TCustomButtonGroup::ItemEnabled(int Index) const {
    return Index >= 0 && Index < Count() && FItemEnabled[static_cast<size_t>(Index)];
}

void TCustomButtonGroup::SetItemEnabled(int Index, bool Value) {
    if (Index < 0 || Index >= Count()) return;
    FItemEnabled[static_cast<size_t>(Index)] = Value;
    // The item flag is stored even while the group is disabled, so SetEnabled(true) restores it.
    FButtons[static_cast<size_t>(Index)]->SetEnabled(Value && Enabled());
}

void TCustomButtonGroup::SetEnabled(bool Value) {
    TGroupBox::SetEnabled(Value);
    for (size_t I = 0; I < FButtons.size(); ++I) FButtons[I]->SetEnabled(Value && FItemEnabled[I]);
}

TSize TCustomButtonGroup::PreferredSizeDip() {
    const TPadding F = FrameDip();
    const int CaptionWidth = CaptionWidthDip();
    // With no buttons: the caption's width or the current width, and the frame height plus 8.
    if (FButtons.empty()) return {std::max(BoundsDip().Width(), CaptionWidth), F.Top + F.Bottom + 8};
    TSize Cell;
    for (TControl* B : FButtons) {
        const TSize S = B->PreferredSizeDip();
        Cell = {std::max(Cell.Width, S.Width), std::max(Cell.Height, S.Height)};
    }
    const int N = static_cast<int>(FButtons.size());
    // More columns than items is cut down: FColumns 4 with 2 items gives 2 columns. With 5 items
    // and 2 columns there are 3 rows.
    const int Cols = std::min(FColumns, N);
    const int Rows = (N + Cols - 1) / Cols;
    const int Width = Cols * (Cell.Width + 6) + F.Left + F.Right + Padding.Left + Padding.Right;
    const int Height = Rows * (Cell.Height + 4) + F.Top + F.Bottom + Padding.Top + Padding.Bottom;
    return {std::max(Width, CaptionWidth), Height};
}

void TCustomButtonGroup::LayoutChildren(TSize AreaPx, const TPadding& PaddingPx, std::span<TLayoutItem> Items) {
    // The base lays out every child first; the buttons' entries are then overwritten.
    TGroupBox::LayoutChildren(AreaPx, PaddingPx, Items);  // anything else put into the group
    if (FButtons.empty()) return;
    const int N = static_cast<int>(FButtons.size());
    const int Cols = std::min(FColumns, N);
    const int Rows = (N + Cols - 1) / Cols;
    const int InnerWidth = std::max(0, AreaPx.Width - PaddingPx.Left - PaddingPx.Right);
    const int InnerHeight = std::max(0, AreaPx.Height - PaddingPx.Top - PaddingPx.Bottom);
    const int ColWidth = InnerWidth / Cols;
    const int Margin = Scale(4);
    const auto& Children = Controls();
    for (int I = 0; I < N; ++I) {
        // A button's position in Controls() gives its entry in Items. A button not found there is
        // skipped.
        const auto It = std::find(Children.begin(), Children.end(), FButtons[static_cast<size_t>(I)]);
        if (It == Children.end()) continue;
        TLayoutItem& Item = Items[static_cast<size_t>(It - Children.begin())];
        // Filled down columns: with 5 items in 3 rows, item 3 is column 1, row 0.
        const int Col = I / Rows, Row = I % Rows;
        const int Height = Item.AutoSize ? Item.PreferredSize.Height : Item.Bounds.Height();
        // Rows share the height evenly; each button sits in the middle of its row.
        const int RowTop = PaddingPx.Top + InnerHeight * Row / Rows;
        const int RowBottom = PaddingPx.Top + InnerHeight * (Row + 1) / Rows;
        const int Top = RowTop + (RowBottom - RowTop - Height) / 2;
        const int Left = PaddingPx.Left + Col * ColWidth + Margin;
        // The right edge keeps half a margin. The max stops a narrow column from giving negative
        // width.
        Item.Bounds = {Left, Top, std::max(Left, PaddingPx.Left + (Col + 1) * ColWidth - Margin / 2), Top + Height};
    }
}

// ---- TRadioGroup --------------------------------------------------------------------------------

TRadioGroup::TRadioGroup(TWindow* Parent) : TCustomButtonGroup(Parent) {}

TControl* TRadioGroup::CreateButton(int) {
    auto* Radio = new TRadioButton(this);
    Radio->OnChange = [this](TObject* Sender) {
        // Only the button becoming checked reports, so one selection fires once. FSetting silences
        // changes made by SetItemIndex.
        if (!FSetting && static_cast<TRadioButton*>(Sender)->Checked() && OnSelectionChanged) OnSelectionChanged(this);
    };
    Radio->OnClick = [this](TObject*) {
        if (OnClick) OnClick(this);
    };
    return Radio;
}

int TRadioGroup::ItemIndex() const {
    for (int I = 0; I < Count(); ++I)
        if (Buttons(I)->Checked()) return I;
    return -1;
}

void TRadioGroup::SetItemIndex(int Value) {
    FSetting = true;
    if (Value >= 0 && Value < Count()) {
        Buttons(Value)->SetChecked(true);
    } else {
        // Any out-of-range value, -1 included, unchecks every button.
        for (int I = 0; I < Count(); ++I) Buttons(I)->SetChecked(false);
    }
    FSetting = false;
}

// ---- TCheckGroup --------------------------------------------------------------------------------

TCheckGroup::TCheckGroup(TWindow* Parent) : TCustomButtonGroup(Parent) {}

TControl* TCheckGroup::CreateButton(int Index) {
    auto* Check = new TCheckBox(this);
    // Index is captured by value; it stays right because buttons are only added or removed at the
    // end.
    Check->OnClick = [this, Index](TObject*) {
        if (OnItemClick) OnItemClick(this, Index);
    };
    return Check;
}

bool TCheckGroup::Checked(int Index) const { return Index >= 0 && Index < Count() && Buttons(Index)->Checked(); }

void TCheckGroup::SetChecked(int Index, bool Value) {
    if (Index >= 0 && Index < Count()) Buttons(Index)->SetChecked(Value);
}

}  // namespace kovalix::ui
