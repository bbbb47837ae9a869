#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

// The items of the list controls (combo box, list box, check list box): text with an attached object
// pointer and an integer each, an image index and a check state, in the order the control shows them.
// The control mirrors every change into its window. A sorted list places each new item itself (the
// window's own sorting is never used), so the attached values always travel with their text.
namespace kovalix::ui {

struct TListItem {
    std::string Text;
    void* Object = nullptr;
    std::intptr_t Value = 0;
    int ImageIndex = -1;
    bool Checked = false;
};

// What a control does when its items change. Indexes are those after the change.
class TListItemsHost {
public:
    virtual void ItemInserted(int Index) = 0;
    virtual void ItemDeleted(int Index) = 0;
    // Text, image or check state of one item.
    virtual void ItemChanged(int Index) = 0;
    // Everything went (Clear) or moved (sorting): NewIndexOfOld maps each old index to its new one
    // (empty after Clear).
    virtual void ItemsReset(const std::vector<int>& NewIndexOfOld) = 0;
    // Between the outermost BeginUpdate and EndUpdate.
    virtual void ItemsUpdating(bool Updating) = 0;

protected:
    ~TListItemsHost() = default;
};

class TListItems {
public:
    explicit TListItems(TListItemsHost& Host) : FHost(Host) {}
    TListItems(const TListItems&) = delete;
    TListItems& operator=(const TListItems&) = delete;

    int Count() const { return static_cast<int>(FItems.size()); }
    bool Empty() const { return FItems.empty(); }
    // Index must be valid (0 <= Index < Count); the accessors throw Exception otherwise.
    const TListItem& Item(int Index) const;
    const std::string& Strings(int Index) const { return Item(Index).Text; }
    void* Objects(int Index) const { return Item(Index).Object; }
    template <class T>
    T* ObjectAs(int Index) const {
        return static_cast<T*>(Objects(Index));
    }
    std::intptr_t Values(int Index) const { return Item(Index).Value; }
    int ImageIndex(int Index) const { return Item(Index).ImageIndex; }
    bool Checked(int Index) const { return Item(Index).Checked; }

    // Rewrites an item in place; a sorted list keeps the item where it is (call SetSorted again to re-sort).
    void SetString(int Index, const std::string& Text);
    void SetObject(int Index, void* Object);
    void SetValue(int Index, std::intptr_t Value);
    void SetImageIndex(int Index, int ImageIndex);
    void SetChecked(int Index, bool Checked);

    // Appends (or, when sorted, inserts in order after equal texts) and returns the item's index.
    int Add(const std::string& Text, void* Object = nullptr);
    int Add(TListItem Item);
    void AddStrings(const std::vector<std::string>& Texts);
    // At a given place; not allowed in a sorted list (throws Exception).
    void Insert(int Index, TListItem Item);
    void Delete(int Index);
    void Clear();
    // Replaces every item by Texts, keeping nothing attached.
    void Assign(const std::vector<std::string>& Texts);

    // Exact text, ignoring case as the user reads it; -1 when absent.
    int IndexOf(std::string_view Text) const;
    int IndexOfObject(const void* Object) const;

    bool Sorted() const { return FSorted; }
    // Sorting is stable and ignores case, in the user's locale.
    void SetSorted(bool Value);

    // Holds the window's repainting while many items change.
    void BeginUpdate();
    void EndUpdate();
    bool Updating() const { return FUpdateCount > 0; }

    // Case-insensitive, locale-aware order of two texts (<0, 0, >0): the order of a sorted list.
    static int Compare(std::string_view A, std::string_view B);

private:
    void CheckIndex(int Index) const;
    int SortedInsertIndex(std::string_view Text) const;

    TListItemsHost& FHost;
    std::vector<TListItem> FItems;
    bool FSorted = false;
    int FUpdateCount = 0;
};

}  // namespace kovalix::ui
