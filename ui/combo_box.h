#pragma once

#include <functional>
#include <string>

#include "ui/component.h"
#include "ui/list_items.h"
#include "ui/window.h"

// The system combo box: a drop-down list, or an edit with a drop-down list. Items carry an object
// pointer and an integer each; a sorted combo keeps them with their text. With Images (or an
// OnDrawItem handler) the list is owner-drawn: an image before each item's text at the window's DPI.
//
// Events: OnSelect and OnChange when the user picks an item (in that order), OnChange when the user
// edits the text or when code sets Text to something new; setting ItemIndex from code fires nothing.
// OnDrawItem replaces the drawing of every item; it may call DrawItemDefault for the ones it leaves alone.
// The list is owner-drawn when the window is made with Images, OnDrawItem or OwnerDraw set; setting
// Images or OwnerDraw later remakes the window.
namespace kovalix::ui {

class TImageList;

enum class TComboStyle : unsigned char { DropDown, DropDownList };

using TOwnerDrawState = unsigned;
enum : TOwnerDrawState { odSelected = 1, odFocused = 2, odDisabled = 4, odComboEdit = 8 };

using TDrawItemEvent =
    std::function<void(TObject* Sender, int Index, HDC Dc, const TRect& RectPx, TOwnerDrawState State)>;

class TComboBox : public TControl, private TListItemsHost {
public:
    explicit TComboBox(TWindow* Parent);
    ~TComboBox() override;

    TComboStyle Style() const { return FStyle; }
    void SetStyle(TComboStyle Value);

    TListItems& Items() { return FItems; }
    int AddItem(const std::string& Text, void* Object = nullptr) { return FItems.Add(Text, Object); }
    void Clear();
    int IndexOf(const std::string& Text) const { return FItems.IndexOf(Text); }
    bool Sorted() const { return FItems.Sorted(); }
    void SetSorted(bool Value) { FItems.SetSorted(Value); }

    // -1 when nothing is selected (an edited text that matches no item included). A drop-down list
    // keeps it in the object, so reading it usually sends no message: the window is asked again only
    // after something may have moved its selection (a notification, or a message from anywhere).
    int ItemIndex();
    void SetItemIndex(int Value);
    // The edit's text, or the selected item's. A drop-down list takes a text by selecting the item
    // that has it (ignoring case), or nothing.
    std::string Text();
    void SetText(const std::string& Value);

    // Items shown in the open list before it scrolls.
    int DropDownCount() const { return FDropDownCount; }
    void SetDropDownCount(int Value);
    bool DroppedDown();
    void SetDroppedDown(bool Value);

    TImageList* Images() const { return FImages.Get(); }
    void SetImages(TImageList* Value);
    // Owner-drawn even without images (for OnDrawItem).
    bool OwnerDraw() const { return FOwnerDraw; }
    void SetOwnerDraw(bool Value);
    // Height of an item at 96 dpi; 0 = from the font and the images.
    int ItemHeightDip() const { return FItemHeightDip; }
    void SetItemHeightDip(int Value);

    // The standard look of an owner-drawn item: selection colours, image, text.
    void DrawItemDefault(int Index, HDC Dc, const TRect& RectPx, TOwnerDrawState State);

    TSize PreferredSizeDip() override;

    TNotify OnChange, OnSelect, OnDropDown, OnCloseUp;
    TDrawItemEvent OnDrawItem;

protected:
    TCreateArgs CreateArgs() override;
    void InitializeHandle() override;
    void HandleDestroying() override;
    bool HandleCommand(WORD NotifyCode, LRESULT& Result) override;
    bool HandleDrawItem(DRAWITEMSTRUCT* Item) override;
    bool HandleMeasureItem(MEASUREITEMSTRUCT* Item) override;
    LRESULT WndProc(UINT Msg, WPARAM W, LPARAM L) override;
    void FontMetricsChanged() override { ApplyItemHeights(); }

private:
    void ItemInserted(int Index) override;
    void ItemDeleted(int Index) override;
    void ItemChanged(int Index) override;
    void ItemsReset(const std::vector<int>& NewIndexOfOld) override;
    void ItemsUpdating(bool Updating) override;

    bool IsOwnerDrawn() const { return FOwnerDraw || FImages.Get() != nullptr || OnDrawItem != nullptr; }
    int ItemHeightPx();
    void ApplyItemHeights();
    void LoadItems();
    void ImagesChanged();

    TListItems FItems{*this};
    TComboStyle FStyle = TComboStyle::DropDownList;
    int FItemIndex = -1;
    std::string FText;  // the edit's text while there is no handle
    int FDropDownCount = 16;
    TWeakRef<TImageList> FImages;
    bool FOwnerDraw = false;
    bool FHandleOwnerDrawn = false;  // what the current handle was made with
    int FItemHeightDip = 0;
    bool FInSelChange = false;
    bool FSettingText = false;  // our own text changes are not the user's edits
    bool FIndexStale = false;   // the window's selection may differ from FItemIndex
};

}  // namespace kovalix::ui
