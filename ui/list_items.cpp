/*
 * Keeps the items of a list control in a vector and reports every change to the host control
 * through one TListItemsHost callback, always with the indexes after the change. Each indexed
 * accessor and setter checks its index first and throws Exception when it is out of range. A
 * sorted list finds each new item's place by binary search over Compare, and SetSorted reorders
 * existing items with a stable sort, then hands the host a map from old to new positions.
 * BeginUpdate and EndUpdate nest through a counter, and only the outermost pair reaches the host;
 * the batch operations pair them even when an Add throws.
 */
#include "ui/list_items.h"

#include <windows.h>

#include <algorithm>
#include <numeric>

#include "base/exception.h"
#include "base/utf.h"

namespace kovalix::ui {

int TListItems::Compare(std::string_view A, std::string_view B) {
    const std::wstring WA = Utf8ToWide(A);
    const std::wstring WB = Utf8ToWide(B);
    const int R = CompareStringW(LOCALE_USER_DEFAULT, NORM_IGNORECASE, WA.c_str(), static_cast<int>(WA.size()),
                                 WB.c_str(), static_cast<int>(WB.size()));
    if (R == 0) return WA.compare(WB);  // the locale refused: fall back to code units
    // CompareStringW returns 1, 2 or 3 for less, equal and greater (CSTR_EQUAL is 2), so
    // subtracting CSTR_EQUAL gives -1, 0 or 1.
    return R - CSTR_EQUAL;
}

void TListItems::CheckIndex(int Index) const {
    if (Index < 0 || Index >= Count()) throw Exception("List index out of bounds (" + std::to_string(Index) + ")");
}

const TListItem& TListItems::Item(int Index) const {
    CheckIndex(Index);
    return FItems[static_cast<size_t>(Index)];
}

void TListItems::SetString(int Index, const std::string& Text) {
    CheckIndex(Index);
    // Writing the same text again returns before ItemChanged, so the host does no work for a
    // change nobody can see.
    if (FItems[static_cast<size_t>(Index)].Text == Text) return;
    FItems[static_cast<size_t>(Index)].Text = Text;
    FHost.ItemChanged(Index);
}

void TListItems::SetObject(int Index, void* Object) {
    CheckIndex(Index);
    // Object and Value are stored without any host callback; only text, image and check changes
    // reach ItemChanged.
    FItems[static_cast<size_t>(Index)].Object = Object;
}

void TListItems::SetValue(int Index, std::intptr_t Value) {
    CheckIndex(Index);
    FItems[static_cast<size_t>(Index)].Value = Value;
}

void TListItems::SetImageIndex(int Index, int ImageIndex) {
    CheckIndex(Index);
    if (FItems[static_cast<size_t>(Index)].ImageIndex == ImageIndex) return;
    FItems[static_cast<size_t>(Index)].ImageIndex = ImageIndex;
    FHost.ItemChanged(Index);
}

void TListItems::SetChecked(int Index, bool Checked) {
    CheckIndex(Index);
    if (FItems[static_cast<size_t>(Index)].Checked == Checked) return;
    FItems[static_cast<size_t>(Index)].Checked = Checked;
    FHost.ItemChanged(Index);
}

// After the last item that does not sort above Text: equal texts keep the order they were added in.
int TListItems::SortedInsertIndex(std::string_view Text) const {
    // Upper-bound search: for texts "a","b","b","c" and Text "b", Mid=2 gives "b"<="b" so Lo=3,
    // then Mid=3 gives "c">"b" so Hi=3, returning 3 after both equal items.
    int Lo = 0, Hi = Count();
    while (Lo < Hi) {
        const int Mid = (Lo + Hi) / 2;
        if (Compare(FItems[static_cast<size_t>(Mid)].Text, Text) <= 0)
            Lo = Mid + 1;
        else
            Hi = Mid;
    }
    return Lo;
}

int TListItems::Add(const std::string& Text, void* Object) {
    TListItem Item;
    Item.Text = Text;
    Item.Object = Object;
    return Add(std::move(Item));
}

int TListItems::Add(TListItem Item) {
    const int Index = FSorted ? SortedInsertIndex(Item.Text) : Count();
    FItems.insert(FItems.begin() + Index, std::move(Item));
    FHost.ItemInserted(Index);
    return Index;
}

void TListItems::AddStrings(const std::vector<std::string>& Texts) {
    BeginUpdate();
    // A throwing Add must still reach EndUpdate, or the counter stays raised and the host never
    // leaves the updating state.
    try {
        for (const std::string& T : Texts) Add(T);
    } catch (...) {
        EndUpdate();
        throw;
    }
    EndUpdate();
}

void TListItems::Insert(int Index, TListItem Item) {
    if (FSorted) throw Exception("Operation not allowed on a sorted list");
    // Index may equal Count, which appends; anything beyond that throws.
    if (Index < 0 || Index > Count()) throw Exception("List index out of bounds (" + std::to_string(Index) + ")");
    FItems.insert(FItems.begin() + Index, std::move(Item));
    FHost.ItemInserted(Index);
}

void TListItems::Delete(int Index) {
    CheckIndex(Index);
    FItems.erase(FItems.begin() + Index);
    FHost.ItemDeleted(Index);
}

void TListItems::Clear() {
    // Clearing an empty list sends no ItemsReset.
    if (FItems.empty()) return;
    FItems.clear();
    FHost.ItemsReset({});
}

void TListItems::Assign(const std::vector<std::string>& Texts) {
    BeginUpdate();
    try {
        // Clear runs inside the update, so the host sees the reset and every insert while
        // repainting is held.
        Clear();
        for (const std::string& T : Texts) Add(T);
    } catch (...) {
        EndUpdate();
        throw;
    }
    EndUpdate();
}

int TListItems::IndexOf(std::string_view Text) const {
    // Linear scan even when sorted; Compare makes the match case-insensitive, and the first of
    // several equal texts is returned.
    for (int I = 0; I < Count(); ++I)
        if (Compare(FItems[static_cast<size_t>(I)].Text, Text) == 0) return I;
    return -1;
}

int TListItems::IndexOfObject(const void* Object) const {
    for (int I = 0; I < Count(); ++I)
        if (FItems[static_cast<size_t>(I)].Object == Object) return I;
    return -1;
}

void TListItems::SetSorted(bool Value) {
    // Turning sorting off keeps the current order; only turning it on with two or more items
    // reorders.
    FSorted = Value;
    if (!Value || FItems.size() < 2) return;
    // Order lists old indexes in their new order; stable_sort keeps items with equal text in their
    // present relative order.
    std::vector<int> Order(FItems.size());
    std::iota(Order.begin(), Order.end(), 0);
    std::stable_sort(Order.begin(), Order.end(), [this](int A, int B) {
        return Compare(FItems[static_cast<size_t>(A)].Text, FItems[static_cast<size_t>(B)].Text) < 0;
    });
    bool Moved = false;
    std::vector<int> NewIndexOfOld(FItems.size());
    std::vector<TListItem> Sorted;
    Sorted.reserve(FItems.size());
    for (size_t New = 0; New < Order.size(); ++New) {
        // For texts "b","a": Order is {1,0}, so NewIndexOfOld becomes {1,0} and Moved is true.
        Moved |= Order[New] != static_cast<int>(New);
        NewIndexOfOld[static_cast<size_t>(Order[New])] = static_cast<int>(New);
        Sorted.push_back(std::move(FItems[static_cast<size_t>(Order[New])]));
    }
    FItems = std::move(Sorted);
    // An already-sorted list sends nothing, so the host is not reset for a no-op.
    if (Moved) FHost.ItemsReset(NewIndexOfOld);
}

void TListItems::BeginUpdate() {
    // Post-increment: the host hears ItemsUpdating(true) only on the step from 0 to 1.
    if (FUpdateCount++ == 0) FHost.ItemsUpdating(true);
}

void TListItems::EndUpdate() {
    // An EndUpdate without a matching BeginUpdate is ignored instead of driving the counter
    // negative.
    if (FUpdateCount > 0 && --FUpdateCount == 0) FHost.ItemsUpdating(false);
}

}  // namespace kovalix::ui
