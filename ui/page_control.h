#pragma once

#include <functional>
#include <vector>

#include "ui/window.h"

// A tab control whose pages are containers: each TTabSheet is a child window filling the page area
// inside the tab frame, and only the active one shows. A page whose tab is hidden (TabVisible false)
// keeps its place and stays usable: code can still make it the active page, and then no tab is
// selected. Ctrl+Tab and Ctrl+Shift+Tab (and Ctrl+PageDown/PageUp) move between the visible tabs while
// the focus is inside the control.
//
// Events: OnChanging (which may refuse) and OnChange when the user changes the page (click, keys);
// setting ActivePage or ActivePageIndex from code fires nothing.
namespace kovalix::ui {

class TPageControl;

class TTabSheet : public TControl {
public:
    // The page is appended to PageControl's pages; the first page becomes the active one.
    explicit TTabSheet(TPageControl* PageControl);
    ~TTabSheet() override;

    TPageControl* PageControl() const { return FPageControl; }
    bool TabVisible() const { return FTabVisible; }
    void SetTabVisible(bool Value);
    // Position among all pages (hidden tabs included).
    int PageIndex() const;
    void SetPageIndex(int Value);
    // Position of its tab among the visible tabs; -1 when its tab is hidden.
    int TabIndex() const;

protected:
    TCreateArgs CreateArgs() override;
    void InitializeHandle() override;
    LRESULT WndProc(UINT Msg, WPARAM W, LPARAM L) override;
    void CaptionChanged() override;

private:
    friend class TPageControl;
    void ApplyThemeColor();

    TPageControl* FPageControl;
    bool FTabVisible = true;
    TColor FThemeColor = clDefault;  // the colour taken from the theme's page (while Color is it)
};

class TPageControl : public TControl {
public:
    explicit TPageControl(TWindow* Parent);
    ~TPageControl() override;

    int PageCount() const { return static_cast<int>(FPages.size()); }
    TTabSheet* Pages(int Index) const;
    TTabSheet* ActivePage() const { return FActivePage; }
    void SetActivePage(TTabSheet* Page);
    // Index among all pages; -1 when there is none.
    int ActivePageIndex() const;
    void SetActivePageIndex(int Index);

    // The page of the next (or previous) visible tab after Current, wrapping; nullptr when no tab shows.
    TTabSheet* FindNextPage(TTabSheet* Current, bool GoForward) const;
    // Moves to that page as the user would; false when there is none or OnChanging refused.
    bool SelectNextPage(bool GoForward);

    // Visible tabs and the page each shows.
    int TabCount() const;
    TTabSheet* PageOfTab(int TabIndex) const;
    // The tab under a client point (pixels); -1 when none.
    int IndexOfTabAt(TPoint PosPx);
    // Where the pages sit, in client pixels: inside the tab frame.
    TRect DisplayRectPx();

    std::function<void(TObject* Sender, bool& AllowChange)> OnChanging;
    TNotify OnChange;

protected:
    TCreateArgs CreateArgs() override;
    void InitializeHandle() override;
    bool HandleNotify(NMHDR* Header, LRESULT& Result) override;
    TRect ChildAreaPx() override { return DisplayRectPx(); }
    void FontChanged() override;

private:
    friend class TTabSheet;
    void AddPage(TTabSheet* Page);
    void RemovePage(TTabSheet* Page);
    void MovePage(TTabSheet* Page, int NewIndex);
    void RebuildTabs();
    // Shows Page and hides the others; moves the focus off a page that goes.
    void ShowPage(TTabSheet* Page);
    // As the user: OnChanging, the switch, the focus into the new page, OnChange.
    bool ChangePageByUser(TTabSheet* Page);
    void TabVisibilityChanged(TTabSheet* Page);
    // The first page with a visible tab from Index on, else the nearest one before it; nullptr when none.
    TTabSheet* TabPageNear(int Index) const;

    std::vector<TTabSheet*> FPages;
    TTabSheet* FActivePage = nullptr;
    bool FRebuilding = false;
    bool FDestroying = false;
};

}  // namespace kovalix::ui
