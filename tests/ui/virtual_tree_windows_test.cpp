/*
 * Tests the virtual tree control against real windows by sending synthetic mouse and key messages
 * straight to its window handle. The fixture owns a form with a client-aligned tree and a table of
 * row texts, and stores each node's one-based row index as its node data. Its OnGetText handler
 * turns that index back into texts, so every assertion about displayed text goes through the
 * tree's own text path. The replaced global operator new counts allocations only while a flag is
 * set, so a test can show that repainting allocates nothing.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <new>
#include <string>
#include <vector>

#include "ui/form.h"
#include "ui/image_list.h"
#include "ui/virtual_tree.h"
#include "ui_win/ui_test_util.h"

// Counts the program's own allocations while a test asks it to (system DLLs use their own heaps).
namespace {
// Raised only around a measured section; relaxed ordering is enough because only the count
// matters.
std::atomic<bool> GCountAllocations{false};
std::atomic<long> GAllocations{0};
// Out of line, so the compiler does not pair an inlined free with operator new and warn.
[[gnu::noinline]] void Release(void* P) noexcept { std::free(P); }
}  // namespace

// Replaces the allocator for the whole test binary; the other forms of new route here so one
// counter sees them all. A zero-byte request becomes one byte, so a null result from malloc always
// means real failure and throws.
void* operator new(std::size_t Size) {
    if (GCountAllocations.load(std::memory_order_relaxed)) GAllocations.fetch_add(1, std::memory_order_relaxed);
    if (void* P = std::malloc(Size ? Size : 1)) return P;
    throw std::bad_alloc();
}
// Array allocations go through the scalar form so they are counted too.
void* operator new[](std::size_t Size) { return operator new(Size); }
// Every delete form ends in free, matching the malloc above; the sized variants ignore the size.
void operator delete(void* P) noexcept { Release(P); }
void operator delete[](void* P) noexcept { Release(P); }
void operator delete(void* P, std::size_t) noexcept { Release(P); }
void operator delete[](void* P, std::size_t) noexcept { Release(P); }

namespace kovalix::ui {
namespace {

using TTexts = std::vector<std::string>;

// A form with a tree whose node data indexes rows of texts owned by the fixture.
struct TTreeFixture {
    TForm Form{nullptr};
    TVirtualTree* Tree;
    // Node data N refers to Rows[N - 1], so node data 0 means the node is bound to no row.
    std::vector<TTexts> Rows;
    // Counts every OnGetText call; tests reset it just before the part they measure.
    int TextRequests = 0;
    // Holds only text types other than ttNormal, so an empty vector shows that painting asked for
    // normal text alone.
    std::vector<int> RequestedTypes;

    TTreeFixture() {
        Form.SetClientSizeDip(420, 320);
        Tree = new TVirtualTree(&Form);
        Tree->SetAlign(TAlign::Client);
        // Unbound or out-of-range nodes, and columns the row lacks, leave Text as the tree passed
        // it. Example: node data 4 and column 1 give Rows[3][1], and text type 3 prefixes "raw:"
        // so a test can see a custom type reach the handler.
        Tree->OnGetText = [this](TObject*, TVirtualNode* Node, int Column, int TextType, std::string& Text) {
            ++TextRequests;
            if (TextType != ttNormal) RequestedTypes.push_back(TextType);
            const auto Index = reinterpret_cast<size_t>(Tree->NodeData(Node));
            if (Index == 0 || Index > Rows.size()) return;
            const TTexts& Row = Rows[Index - 1];
            if (Column >= 0 && Column < static_cast<int>(Row.size())) Text = Row[static_cast<size_t>(Column)];
            if (TextType == 3) Text = "raw:" + Text;
        };
    }
    // The row is appended first so its one-based index equals the new size. Nodes hold indices
    // rather than pointers, so Rows may reallocate as it grows.
    TVirtualNode* Add(TTexts Texts, TVirtualNode* Parent = nullptr) {
        Rows.push_back(std::move(Texts));
        return Tree->AddChild(Parent, reinterpret_cast<void*>(Rows.size()));
    }
    // Update after Show makes layout and painting finish before tests hit-test or read rows.
    void Show() {
        Form.Show();
        Tree->Update();
    }
    HWND Handle() { return Tree->Handle(); }
    // Asks the tree rather than Rows, so the answer reflects whatever the tree passes to
    // OnGetText.
    std::string Text(TVirtualNode* Node, int Column = 0) {
        std::string S;
        Tree->CellText(Node, Column, ttNormal, S);
        return S;
    }
    // Texts in display order, so sorting, filtering and expansion are visible.
    TTexts RowTexts(int Column = 0) {
        TTexts Result;
        for (int R = 0; R < Tree->RowCount(); ++R) Result.push_back(Text(Tree->RowNode(R), Column));
        return Result;
    }
    TTexts SelectedTexts() {
        TTexts Result;
        for (TVirtualNode* N : Tree->SelectedNodes()) Result.push_back(Text(N));
        return Result;
    }
    // The first point of a node's cell (at mid-height) that hit-tests as Part.
    TPoint PartPoint(TVirtualNode* Node, int Column, THitPart Part) {
        const TRect Cell = Tree->GetDisplayRect(Node, Column);
        const int Y = (Cell.Top + Cell.Bottom) / 2;
        for (int X = std::max(0, Cell.Left); X < Cell.Right; ++X)
            if (Tree->HitTest({X, Y}).Part == Part) return {X, Y};
        ADD_FAILURE() << "no such part in the cell";
        return {};
    }
    TPoint HeaderPoint(int X) { return {X, Tree->HeaderHeightPx() / 2}; }
    // Coordinates are client pixels packed into lParam; SendMessageW returns only after the tree
    // has handled the message.
    void Mouse(UINT Msg, TPoint P, WPARAM Keys = 0) { SendMessageW(Handle(), Msg, Keys, MAKELPARAM(P.X, P.Y)); }
    // The down message carries MK_LBUTTON plus any modifiers; the up message carries only the
    // modifiers, since the button is released.
    void Click(TPoint P, WPARAM Keys = 0) {
        Mouse(WM_LBUTTONDOWN, P, MK_LBUTTON | Keys);
        Mouse(WM_LBUTTONUP, P, Keys);
    }
    // Windows reports a double click as down, up, WM_LBUTTONDBLCLK in place of the second down,
    // then up; this reproduces that order.
    void DblClick(TPoint P) {
        Click(P);
        Mouse(WM_LBUTTONDBLCLK, P, MK_LBUTTON);
        Mouse(WM_LBUTTONUP, P);
    }
    // A move halfway along, then one at the target, lets the tree see the drag in progress before
    // the release.
    void Drag(TPoint From, TPoint To) {
        Mouse(WM_LBUTTONDOWN, From, MK_LBUTTON);
        Mouse(WM_MOUSEMOVE, {(From.X + To.X) / 2, From.Y}, MK_LBUTTON);
        Mouse(WM_MOUSEMOVE, To, MK_LBUTTON);
        Mouse(WM_LBUTTONUP, To);
    }
    void Key(WORD Vk) {
        SendMessageW(Handle(), WM_KEYDOWN, Vk, 1);
        if (Vk == VK_SPACE) SendMessageW(Handle(), WM_CHAR, L' ', 1);  // as TranslateMessage adds
        // lParam 0xC0000001 sets the previous-state and transition bits, as a real key release
        // has.
        SendMessageW(Handle(), WM_KEYUP, Vk, 0xC0000001);
    }
    void Type(const wchar_t* Text) {
        // Only WM_CHAR is sent, which is what incremental search by typing reads.
        for (; *Text; ++Text) SendMessageW(Handle(), WM_CHAR, *Text, 1);
    }
};

// A visible header whose clicks sort; every other option keeps its default.
TVirtualTreeOptions ListOptions() {
    TVirtualTreeOptions O;
    O.HeaderVisible = true;
    O.HeaderClickSorts = true;
    return O;
}

TEST(VirtualTreeTest, CellTextsAreAskedOnlyForRowsOnScreenAndCustomTextTypesPassThrough) {
    TTreeFixture F;
    F.Tree->AddColumn("Name", 120);
    F.Tree->AddColumn("Bytes", 80, THorzAlign::Right);
    F.Tree->SetOptions(ListOptions());
    for (int I = 0; I < 5000; ++I) F.Add({"row " + std::to_string(I), std::to_string(I * 1000)});
    F.Show();
    // Reset after Show so only the explicit Repaint is counted.
    F.TextRequests = 0;
    F.Tree->Repaint();
    const int Page = F.Tree->PageRows();
    EXPECT_GT(F.TextRequests, 0);
    // At most one partial row beyond a page, times two columns: with 15 page rows, at most 32
    // requests for 5000 rows.
    EXPECT_LE(F.TextRequests, (Page + 1) * 2);
    EXPECT_TRUE(F.RequestedTypes.empty());

    std::string Raw;
    // Row 3 has texts "row 3" and "3000"; column 1 with type 3 yields "raw:3000".
    F.Tree->CellText(F.Tree->RowNode(3), 1, 3, Raw);
    EXPECT_EQ(Raw, "raw:3000");
    EXPECT_EQ(F.RequestedTypes, (std::vector<int>{3}));
    // A tree without columns asks for column 0.
    TTreeFixture Plain;
    std::vector<int> Columns;
    // Replaces the fixture's handler to record only the column index.
    Plain.Tree->OnGetText = [&](TObject*, TVirtualNode*, int Column, int, std::string& Text) {
        Columns.push_back(Column);
        Text = "x";
    };
    Plain.Add({"x"});
    Plain.Show();
    Plain.Tree->Repaint();
    ASSERT_FALSE(Columns.empty());
    EXPECT_EQ(Columns.front(), 0);
}

TEST(VirtualTreeTest, HeaderClicksSortStablyToggleTheDirectionAndCanBeTakenOver) {
    TTreeFixture F;
    F.Tree->AddColumn("Name", 100);
    F.Tree->AddColumn("Key", 100);
    F.Tree->SetOptions(ListOptions());
    for (const auto& [Name, Key] : std::vector<std::pair<std::string, std::string>>{
             {"n1", "b"}, {"n2", "a"}, {"n3", "b"}, {"n4", "10"}, {"n5", "a"}, {"n6", "9"}})
        F.Add({Name, Key});
    F.Show();
    const TPoint KeyHeader = F.HeaderPoint(150);
    F.Click(KeyHeader);
    // Keys 9 and 10 order as numbers, then text; equal keys keep insertion order (n2 before n5, n1
    // before n3), so the sort is stable.
    EXPECT_EQ(F.RowTexts(), (TTexts{"n6", "n4", "n2", "n5", "n1", "n3"}));
    EXPECT_EQ(F.Tree->SortColumn(), 1);
    F.Click(KeyHeader);
    // A second click on the same column reverses the direction, yet equal keys still keep their
    // insertion order.
    EXPECT_EQ(F.RowTexts(), (TTexts{"n1", "n3", "n2", "n5", "n4", "n6"}));
    EXPECT_EQ(F.Tree->SortDirection(), TSortDirection::Descending);

    // The owner's compare, and a handler that keeps the click for itself.
    F.Tree->OnCompareNodes = [&](TObject*, TVirtualNode* A, TVirtualNode* B, int, int& Result) {
        // The negated comparison makes a sort on Name come out descending even though the click
        // itself sorts ascending.
        Result = -F.Text(A).compare(F.Text(B));
    };
    F.Click(F.HeaderPoint(50));
    EXPECT_EQ(F.RowTexts(), (TTexts{"n6", "n5", "n4", "n3", "n2", "n1"}));
    int Clicked = -1;
    // Setting Handled keeps the click from sorting: the sort column stays 0 and the row order is
    // unchanged.
    F.Tree->OnHeaderClick = [&](TObject*, int Column, TShiftState, bool& Handled) {
        Clicked = Column;
        Handled = true;
    };
    F.Click(KeyHeader);
    EXPECT_EQ(Clicked, 1);
    EXPECT_EQ(F.Tree->SortColumn(), 0);
    EXPECT_EQ(F.RowTexts().front(), "n6");
}

TEST(VirtualTreeTest, AutoSortKeepsTheUsersOrderAcrossARefill) {
    TTreeFixture F;
    F.Tree->AddColumn("Name", 100);
    F.Tree->SetOptions(ListOptions());
    F.Tree->SetAutoSort(true);
    // Binds each node to its own index plus one as it is initialized, so rebinding after a refill
    // maps nodes to the new rows.
    F.Tree->OnInitNode = [&](TObject*, TVirtualNode*, TVirtualNode* Node, TNodeInitStates&) {
        F.Tree->SetNodeData(Node, reinterpret_cast<void*>(static_cast<size_t>(F.Tree->NodeIndex(Node)) + 1));
    };
    F.Rows = {{"c"}, {"a"}, {"b"}};
    F.Tree->SetRootNodeCount(3);
    F.Show();
    F.Click(F.HeaderPoint(50));
    EXPECT_EQ(F.RowTexts(), (TTexts{"a", "b", "c"}));
    F.Rows = {{"z"}, {"x"}, {"y"}, {"w"}};  // the refill: new data, nodes bound again by index
    F.Tree->BeginUpdate();
    F.Tree->SetRootNodeCount(4);
    // Reinitializes from the root, recursively, inside one update; auto-sort then reapplies the
    // ascending Name order to the new texts.
    F.Tree->ReinitNode(nullptr, true);
    F.Tree->EndUpdate();
    EXPECT_EQ(F.RowTexts(), (TTexts{"w", "x", "y", "z"}));
}

TEST(VirtualTreeTest, ColumnsHideMoveResizeAndFitTheirWidestText) {
    TTreeFixture F;
    F.Tree->AddColumn("Name", 100);
    F.Tree->AddColumn("Size", 60);
    F.Tree->AddColumn("Date", 80);
    F.Tree->SetOptions(ListOptions());
    TVirtualNode* Long = F.Add({"a rather long name that does not fit", "1", "today"});
    F.Add({"short", "22", "yesterday"});
    F.Show();
    const int Name = F.Tree->ColumnWidthPx(0);

    F.Tree->SetColumnVisible(1, false);
    // A point just right of the Name column falls in Date because the hidden Size column takes no
    // width.
    EXPECT_EQ(F.Tree->HitTest({Name + 5, F.Tree->GetDisplayRect(Long, 0).Top + 2}).Column, 2);
    F.Tree->SetColumnVisible(1, true);

    std::vector<std::pair<int, int>> Moves;
    F.Tree->OnColumnMoved = [&](TObject*, int Column, int Old) { Moves.push_back({Column, Old}); };
    F.Drag(F.HeaderPoint(Name + 70), F.HeaderPoint(5));  // Date before Name
    EXPECT_EQ(F.Tree->ColumnPosition(2), 0);
    EXPECT_EQ(F.Tree->ColumnPosition(0), 1);
    // One move reported, as pairs of column and old position: column 2, which was at position 2.
    EXPECT_EQ(Moves, (std::vector<std::pair<int, int>>{{2, 2}}));
    EXPECT_EQ(F.SelectedTexts(), TTexts{});  // a header drag selects nothing
    // Restores the original order so the Name divider is again at Name pixels for the resize
    // below.
    F.Tree->SetColumnPosition(2, 2);

    std::vector<int> Resized;
    F.Tree->OnColumnResize = [&](TObject*, int Column) { Resized.push_back(Column); };
    // The drag starts one pixel left of the Name divider and moves 30 pixels, so the width grows
    // by exactly 30.
    F.Drag(F.HeaderPoint(Name - 1), F.HeaderPoint(Name + 29));
    EXPECT_EQ(F.Tree->ColumnWidthPx(0), Name + 30);
    EXPECT_EQ(Resized, (std::vector<int>{0}));

    // A double click on the divider fits the column: the widest text just fits, nothing is cut.
    const int Divider = F.Tree->ColumnWidthPx(0);
    F.DblClick(F.HeaderPoint(Divider));
    const TRect Cell = F.Tree->GetDisplayRect(Long, 0);
    const TRect Label = F.Tree->GetDisplayRect(Long, 0, true);
    EXPECT_GT(F.Tree->ColumnWidthPx(0), Name + 30);
    // The fitted width leaves exactly the margin between the widest label's right edge and the
    // cell's right edge.
    EXPECT_EQ(Label.Right, Cell.Right - F.Tree->Metrics().MarginPx);
    EXPECT_EQ(Resized, (std::vector<int>{0, 0}));
    EXPECT_EQ(F.Tree->SortColumn(), NoColumn);  // the double click was no header click

    // The stored state brings widths, order and visibility back.
    const TTreeHeaderState State = F.Tree->HeaderState();
    F.Tree->SetColumnWidthDip(0, 50);
    F.Tree->SetColumnPosition(1, 0);
    F.Tree->SetColumnVisible(2, false);
    F.Tree->SetHeaderState(State);
    // Restoring the stored state undoes all three changes, so the read-back state compares equal.
    EXPECT_EQ(F.Tree->HeaderState(), State);

    // A column that takes the spare width ends the columns at the right edge, before and after a resize.
    F.Tree->SetAutoSizeColumn(1);
    F.Tree->Update();
    EXPECT_EQ(F.Tree->Columns().TotalWidth(), F.Tree->ClientSizePx().Width);
    RECT Outer;
    GetWindowRect(F.Form.Handle(), &Outer);
    // Widens the form by 40 pixels; the auto-size column must take up the extra width too.
    SetWindowPos(F.Form.Handle(), nullptr, 0, 0, Outer.right - Outer.left + 40, Outer.bottom - Outer.top,
                 SWP_NOMOVE | SWP_NOZORDER);
    EXPECT_EQ(F.Tree->Columns().TotalWidth(), F.Tree->ClientSizePx().Width);
}

TEST(VirtualTreeTest, NodesExpandByTheirButtonAndByTheArrowKeys) {
    TTreeFixture F;
    TVirtualTreeOptions O;
    // ShowRoot gives root nodes an expand button.
    O.ShowRoot = true;
    F.Tree->SetOptions(O);
    TVirtualNode* Parent = F.Add({"parent"});
    F.Add({"after"});
    // The parent claims children it does not have yet; OnInitChildren creates them when it is
    // first expanded and reports how many exist.
    F.Tree->SetHasChildren(Parent, true);
    int Created = 0;
    F.Tree->OnInitChildren = [&](TObject*, TVirtualNode* Node, unsigned& Count) {
        ++Created;
        F.Add({"child a"}, Node);
        F.Add({"child b"}, Node);
        Count = F.Tree->ChildCount(Node);
    };
    F.Show();
    const TPoint Button = F.PartPoint(Parent, 0, THitPart::Button);
    F.Click(Button);
    EXPECT_TRUE(F.Tree->Expanded(Parent));
    EXPECT_EQ(F.RowTexts(), (TTexts{"parent", "child a", "child b", "after"}));
    // Clicking the button expands without selecting.
    EXPECT_EQ(F.Tree->SelectedCount(), 0u);  // the button does not select
    F.Click(Button);
    EXPECT_FALSE(F.Tree->Expanded(Parent));

    // Selecting the label focuses the parent, so the arrow keys below act on it.
    F.Click(F.PartPoint(Parent, 0, THitPart::Label));
    F.Key(VK_RIGHT);
    EXPECT_TRUE(F.Tree->Expanded(Parent));
    F.Key(VK_RIGHT);
    EXPECT_EQ(F.Text(F.Tree->FocusedNode()), "child a");
    F.Key(VK_LEFT);
    EXPECT_EQ(F.Tree->FocusedNode(), Parent);
    F.Key(VK_LEFT);
    EXPECT_FALSE(F.Tree->Expanded(Parent));
    // Collapsing and expanding again reuses the children: they were created once.
    EXPECT_EQ(Created, 1);
}

TEST(VirtualTreeTest, CheckBoxesToggleByClickAndSpaceWithoutCountingAsADoubleClick) {
    TTreeFixture F;
    TVirtualTreeOptions O;
    O.CheckBoxes = true;
    F.Tree->SetOptions(O);
    // Every node becomes a check box node when it is initialized.
    F.Tree->OnInitNode = [](TObject*, TVirtualNode*, TVirtualNode*, TNodeInitStates& S) {
        S.CheckType = TCheckType::CheckBox;
    };
    TVirtualNode* A = F.Add({"alpha"});
    TVirtualNode* B = F.Add({"beta"});
    TVirtualNode* C = F.Add({"gamma"});
    int Checked = 0, NodeDblClicks = 0, DblClicks = 0;
    F.Tree->OnChecked = [&](TObject*, TVirtualNode*) { ++Checked; };
    F.Tree->OnNodeDblClick = [&](TObject*, const THitInfo&) { ++NodeDblClicks; };
    F.Tree->OnDblClick = [&](TObject*) { ++DblClicks; };
    F.Show();

    F.Click(F.PartPoint(A, 0, THitPart::CheckBox));
    EXPECT_EQ(F.Tree->CheckState(A), TCheckState::Checked);
    F.DblClick(F.PartPoint(B, 0, THitPart::CheckBox));  // two clicks on the box: two toggles
    EXPECT_EQ(F.Tree->CheckState(B), TCheckState::Unchecked);
    // One toggle for A and two for B make three OnChecked calls.
    EXPECT_EQ(Checked, 3);
    EXPECT_EQ(NodeDblClicks, 0);
    EXPECT_EQ(DblClicks, 0);

    // Clicking the label focuses C so Space toggles its box.
    F.Click(F.PartPoint(C, 0, THitPart::Label));
    F.Key(VK_SPACE);
    EXPECT_EQ(F.Tree->CheckState(C), TCheckState::Checked);
    F.Key(VK_SPACE);
    EXPECT_EQ(F.Tree->CheckState(C), TCheckState::Unchecked);
    F.DblClick(F.PartPoint(C, 0, THitPart::Label));
    EXPECT_EQ(NodeDblClicks, 1);
    EXPECT_EQ(F.Tree->CheckState(C), TCheckState::Unchecked);
    // The double click on the label fires OnNodeDblClick but toggles nothing, so the count stays
    // at five.
    EXPECT_EQ(Checked, 5);
}

TEST(VirtualTreeTest, ShiftAndCtrlExtendTheSelectionWithMouseAndKeys) {
    TTreeFixture F;
    TVirtualTreeOptions O;
    O.MultiSelect = true;
    F.Tree->SetOptions(O);
    std::vector<TVirtualNode*> N;
    for (int I = 0; I < 8; ++I) N.push_back(F.Add({"r" + std::to_string(I)}));
    int Changes = 0;
    F.Tree->OnChange = [&](TObject*, TVirtualNode*) { ++Changes; };
    F.Show();
    const auto At = [&](int I) { return F.PartPoint(N[static_cast<size_t>(I)], 0, THitPart::Label); };

    F.Click(At(1));
    F.Click(At(4), MK_SHIFT);
    EXPECT_EQ(F.SelectedTexts(), (TTexts{"r1", "r2", "r3", "r4"}));
    F.Click(At(2), MK_CONTROL);
    // Ctrl-click toggles r2 out of the selection and makes it the focused node and the new anchor.
    EXPECT_EQ(F.SelectedTexts(), (TTexts{"r1", "r3", "r4"}));
    EXPECT_EQ(F.Tree->FocusedNode(), N[2]);
    {
        THeldKeys Shift{VK_SHIFT};
        F.Key(VK_DOWN);
        F.Key(VK_DOWN);
    }
    // Shift+Down twice from the anchor r2 selects r2 to r4 and drops r1.
    EXPECT_EQ(F.SelectedTexts(), (TTexts{"r2", "r3", "r4"}));  // from the anchor r2
    {
        THeldKeys Ctrl{VK_CONTROL};
        F.Key('A');
    }
    EXPECT_EQ(F.Tree->SelectedCount(), 8u);
    // One change each for the click, shift-click, ctrl-click, two shifted Downs and Ctrl+A.
    EXPECT_EQ(Changes, 6);
    // A right click on a selected node keeps the selection (for its context menu).
    F.Mouse(WM_RBUTTONDOWN, At(6), MK_RBUTTON);
    EXPECT_EQ(F.Tree->SelectedCount(), 8u);
    // Eight rows end well above the bottom of the client area, so this point hits no node.
    F.Click({At(6).X, F.Tree->ClientSizePx().Height - 2});  // below the last row: clears
    EXPECT_EQ(F.Tree->SelectedCount(), 0u);
}

TEST(VirtualTreeTest, FilteredNodesTakeNoRowAndAreSkippedByKeysAndTyping) {
    TTreeFixture F;
    std::vector<TVirtualNode*> N;
    for (const char* S : {"one", "two", "three", "four", "five", "six"}) N.push_back(F.Add({S}));
    F.Tree->SetFiltered(N[2], true);
    F.Tree->SetFiltered(N[3], true);
    F.Show();
    F.Click(F.PartPoint(N[1], 0, THitPart::Label));
    F.Key(VK_DOWN);
    // Down from "two" skips the two filtered nodes and lands on "five".
    EXPECT_EQ(F.Tree->FocusedNode(), N[4]);
    const TRect Third = F.Tree->GetDisplayRect(N[4], 0);
    // "five" is the third visible row, so its top is below the header and two rows.
    EXPECT_EQ(Third.Top, F.Tree->HeaderHeightPx() + 2 * F.Tree->RowHeightPx());
    EXPECT_EQ(F.Tree->HitTest({5, Third.Top + 1}).Node, N[4]);
    // From "two", the next name starting with t is "three", which is filtered, so the search wraps
    // back to "two".
    F.Type(L"t");  // "three" is filtered: "two" comes round again
    EXPECT_EQ(F.Tree->FocusedNode(), N[1]);
    EXPECT_EQ(F.SelectedTexts(), (TTexts{"two"}));
}

TEST(VirtualTreeTest, TheWheelAndTheScrollBarMoveTheRows) {
    TTreeFixture F;
    for (int I = 0; I < 300; ++I) F.Add({"row " + std::to_string(I)});
    F.Show();
    UINT Lines = 3;
    // The expected scroll follows the user's wheel setting; WHEEL_PAGESCROLL means a page per
    // notch.
    SystemParametersInfoW(SPI_GETWHEELSCROLLLINES, 0, &Lines, 0);
    POINT Screen{10, 40};
    // WM_MOUSEWHEEL carries screen coordinates, hence the conversion.
    ClientToScreen(F.Handle(), &Screen);
    // A negative delta turns the wheel towards the user and scrolls down.
    SendMessageW(F.Handle(), WM_MOUSEWHEEL, MAKEWPARAM(0, static_cast<WORD>(-WHEEL_DELTA)),
                 MAKELPARAM(Screen.x, Screen.y));
    const int Expected = Lines == WHEEL_PAGESCROLL ? F.Tree->PageRows() : static_cast<int>(Lines);
    EXPECT_EQ(F.Tree->TopRow(), Expected);
    EXPECT_EQ(GetScrollPos(F.Handle(), SB_VERT), Expected);
    // Half notches from a fine wheel add up.
    SendMessageW(F.Handle(), WM_MOUSEWHEEL, MAKEWPARAM(0, WHEEL_DELTA / 2), MAKELPARAM(Screen.x, Screen.y));
    // Half a notch moves nothing yet; the second half completes the notch and scrolls back to the
    // top.
    EXPECT_EQ(F.Tree->TopRow(), Expected);
    SendMessageW(F.Handle(), WM_MOUSEWHEEL, MAKEWPARAM(0, WHEEL_DELTA / 2), MAKELPARAM(Screen.x, Screen.y));
    EXPECT_EQ(F.Tree->TopRow(), 0);
    SendMessageW(F.Handle(), WM_VSCROLL, SB_PAGEDOWN, 0);
    EXPECT_EQ(F.Tree->TopRow(), F.Tree->PageRows());
    SendMessageW(F.Handle(), WM_VSCROLL, SB_BOTTOM, 0);
    // At the bottom the last page of rows is shown, so the top row is 300 minus a page.
    EXPECT_EQ(F.Tree->TopRow(), 300 - F.Tree->PageRows());
    EXPECT_EQ(F.Tree->TopNode(), F.Tree->RowNode(300 - F.Tree->PageRows()));
}

TEST(VirtualTreeTest, AHundredThousandRowsLoadAndRepaintQuicklyWithoutAllocating) {
    TTreeFixture F;
    F.Tree->AddColumn("Name", 120);
    F.Tree->AddColumn("Address", 120);
    F.Tree->AddColumn("Bytes", 80, THorzAlign::Right);
    TVirtualTreeOptions O = ListOptions();
    O.MultiSelect = true;
    F.Tree->SetOptions(O);
    TImageList Images(nullptr);
    Images.Add([](TBitmap32& B) { B.FillRect({2, 2, B.Width() - 2, B.Height() - 2}, TColorA{0, 120, 215, 255}); });
    F.Tree->SetImages(&Images);
    F.Tree->OnGetImageIndex = [](TObject*, TVirtualNode*, TImageKind, int Column, int& Index, TImageList*&) {
        if (Column == 0) Index = 0;
    };
    F.Rows.reserve(100000);
    for (int I = 0; I < 100000; ++I)
        F.Rows.push_back({"process " + std::to_string(I),
                          "10.0." + std::to_string(I / 256 % 256) + "." + std::to_string(I % 256),
                          std::to_string(I * 37)});
    F.Tree->OnInitNode = [&](TObject*, TVirtualNode*, TVirtualNode* Node, TNodeInitStates&) {
        F.Tree->SetNodeData(Node, reinterpret_cast<void*>(static_cast<size_t>(F.Tree->NodeIndex(Node)) + 1));
    };
    const auto Start = std::chrono::steady_clock::now();
    // Only the count is set; each node gets its data from OnInitNode when first initialized.
    F.Tree->SetRootNodeCount(100000);
    F.Show();
    const auto Loaded = std::chrono::steady_clock::now();
    EXPECT_LT(std::chrono::duration_cast<std::chrono::milliseconds>(Loaded - Start).count(), 3000);
    SCROLLINFO Si{};
    Si.cbSize = sizeof(Si);
    Si.fMask = SIF_RANGE;
    GetScrollInfo(F.Handle(), SB_VERT, &Si);
    // The scroll range has one unit per row: 0 to 99999.
    EXPECT_EQ(Si.nMax, 99999);

    F.Key(VK_END);
    EXPECT_EQ(F.Text(F.Tree->FocusedNode()), "process 99999");
    EXPECT_EQ(F.Tree->TopRow(), 100000 - F.Tree->PageRows());
    {
        THeldKeys Shift{VK_SHIFT};
        F.Key(VK_PRIOR);
    }
    // The first repaint after the selection change is left out of the count so only the reused
    // buffers of later repaints are measured.
    F.Tree->Repaint();  // warms the reused buffers
    F.TextRequests = 0;
    GAllocations = 0;
    GCountAllocations = true;
    const auto Before = std::chrono::steady_clock::now();
    for (int I = 0; I < 10; ++I) F.Tree->Repaint();
    const auto After = std::chrono::steady_clock::now();
    GCountAllocations = false;
    EXPECT_EQ(GAllocations.load(), 0);
    // At most a page plus one partial row, times three columns, for each of the ten repaints.
    EXPECT_LE(F.TextRequests, 10 * (F.Tree->PageRows() + 1) * 3);
    EXPECT_LT(std::chrono::duration_cast<std::chrono::milliseconds>(After - Before).count() / 10, 100);

    // Nor does a column dragged over the header, whose drop mark is painted with the rows.
    const TPoint DragTo = F.HeaderPoint(10);
    // A point in the Address header; moving it to the left edge starts a column drag that stays
    // open while painting is counted.
    F.Mouse(WM_LBUTTONDOWN, F.HeaderPoint(F.Tree->ColumnWidthPx(0) + 60), MK_LBUTTON);
    F.Mouse(WM_MOUSEMOVE, DragTo, MK_LBUTTON);
    F.Tree->Repaint();
    GAllocations = 0;
    GCountAllocations = true;
    F.Tree->Repaint();
    GCountAllocations = false;
    EXPECT_EQ(GAllocations.load(), 0);
    F.Mouse(WM_LBUTTONUP, DragTo);
    // Releasing the drag places column 1 first.
    EXPECT_EQ(F.Tree->ColumnPosition(1), 0);
}

}  // namespace
}  // namespace kovalix::ui

namespace kovalix::ui {
namespace {

// The header band as the screen shows it, read back from the window.
std::vector<std::uint32_t> HeaderPixels(TVirtualTree& Tree) {
    // Repaints first so the window shows the current header before it is copied.
    Tree.Repaint();
    const int W = Tree.ClientSizePx().Width, H = Tree.HeaderHeightPx();
    std::vector<std::uint32_t> Pixels(static_cast<size_t>(W) * static_cast<size_t>(H));
    HDC Window = GetDC(Tree.Handle());
    HDC Mem = CreateCompatibleDC(Window);
    BITMAPINFO Info{};
    // A negative height makes the section top-down, so row 0 of Pixels is the top of the header.
    Info.bmiHeader = {sizeof(BITMAPINFOHEADER), W, -H, 1, 32, BI_RGB, 0, 0, 0, 0, 0};
    void* Bits = nullptr;
    HBITMAP Bitmap = CreateDIBSection(Mem, &Info, DIB_RGB_COLORS, &Bits, nullptr, 0);
    HGDIOBJ Old = SelectObject(Mem, Bitmap);
    BitBlt(Mem, 0, 0, W, H, Window, 0, 0, SRCCOPY);
    // GDI may batch the copy; flushing ensures Bits holds the pixels before they are read.
    GdiFlush();
    std::memcpy(Pixels.data(), Bits, Pixels.size() * sizeof(std::uint32_t));
    SelectObject(Mem, Old);
    DeleteObject(Bitmap);
    DeleteDC(Mem);
    ReleaseDC(Tree.Handle(), Window);
    return Pixels;
}

// The header is copied from a cache while it stays the same; every change it shows must reach the
// screen: a caption, the sort arrow, a width.
TEST(VirtualTreeTest, TheCachedHeaderShowsEveryChangeLikeAFreshTree) {
    const auto Build = [](TTreeFixture& F, const char* Caption, int SortColumn, int WidthDip) {
        F.Tree->AddColumn(Caption, WidthDip);
        F.Tree->AddColumn("Bytes", 80, THorzAlign::Right);
        F.Tree->SetOptions(ListOptions());
        F.Rows = {{"a", "1"}, {"b", "2"}};
        F.Tree->SetRootNodeCount(2);
        F.Show();
        if (SortColumn != NoColumn) F.Tree->SortTree(SortColumn, TSortDirection::Descending);
    };
    // A hot column under the cursor would be drawn differently from the fresh tree.
    SetCursorPos(0, 0);  // no header column hot under the mouse
    // Each fresh tree is read and gone before the changed one is read, so neither hides the other.
    const auto FreshHeader = [&](const char* Caption, int SortColumn, int WidthDip) {
        TTreeFixture Fresh;
        Build(Fresh, Caption, SortColumn, WidthDip);
        return HeaderPixels(*Fresh.Tree);
    };
    TTreeFixture Changed;
    Build(Changed, "Name", NoColumn, 120);
    const auto First = HeaderPixels(*Changed.Tree);
    // A second read with nothing changed must come from the cache unchanged.
    EXPECT_EQ(HeaderPixels(*Changed.Tree), First);  // from the cache, unchanged

    Changed.Tree->SetColumnText(0, "Application");
    auto Expected = FreshHeader("Application", NoColumn, 120);
    const auto Now = HeaderPixels(*Changed.Tree);
    EXPECT_NE(Now, First);
    EXPECT_EQ(Now, Expected);

    Changed.Tree->SortTree(1, TSortDirection::Descending);
    // Two changes at once, so one repaint must show both the sort arrow and the new width.
    Changed.Tree->SetColumnWidthDip(0, 150);
    Expected = FreshHeader("Application", 1, 150);
    EXPECT_EQ(HeaderPixels(*Changed.Tree), Expected);
}

}  // namespace
}  // namespace kovalix::ui
