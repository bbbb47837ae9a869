/*
 * Tests TTreeModel through TTestTree, a subclass whose hooks read texts from its own Rows. The
 * hooks log frees, expansions and checks to Log, and count change and focus reports. Node data is
 * a 1-based index into Rows cast to a pointer, so the same node shows new text when Rows is
 * replaced. The std::function members let each test supply its own initialisation, child count,
 * comparison and collapse veto. The tests cover which nodes are rows, iteration, lazy
 * initialisation, deletion, insertion, sorting, selection, check boxes, incremental search and
 * natural text order.
 */
#include "ui/tree_model.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <stdexcept>
#include <string>
#include <vector>

namespace kovalix::ui {
namespace {

// A tree whose node data is a row of texts owned by the test; the hooks are logged.
class TTestTree : public TTreeModel {
public:
    // Clearing here runs the frees while Rows and Log still exist and while virtual calls still
    // reach this class's DoFreeNode; during the base destructor, virtual calls reach only the
    // base's versions.
    ~TTestTree() override { Clear(); }

    // The stored value is one more than the index because data 0 stands for no row.
    std::vector<std::vector<std::string>> Rows;  // node data = index + 1 into Rows
    std::vector<std::string> Log;
    std::function<void(TVirtualNode*, TNodeInitStates&)> Init;
    std::function<unsigned(TVirtualNode*)> InitChildren;
    std::function<int(TVirtualNode*, TVirtualNode*, int)> Compare;
    std::function<bool(TVirtualNode*)> Collapsing;
    bool RefuseChecks = false;
    int Changes = 0;
    // LastChange starts at a value that is neither nullptr nor a node, so a report of nullptr can
    // be told apart from no report at all.
    TVirtualNode* LastChange = reinterpret_cast<TVirtualNode*>(1);
    int FocusChanges = 0;

    TVirtualNode* Add(TVirtualNode* Parent, std::vector<std::string> Texts) {
        Rows.push_back(std::move(Texts));
        // After the push, Rows.size() is the new row's index plus one, which is the data DoGetText
        // expects.
        return AddChild(Parent, reinterpret_cast<void*>(Rows.size()));
    }
    std::string Text(TVirtualNode* Node, int Column = 0) {
        std::string S;
        // S stays empty when DoGetText finds no row or column.
        CellText(Node, Column, ttNormal, S);
        return S;
    }
    // The first column's texts of the rows, top to bottom.
    std::vector<std::string> RowTexts() {
        std::vector<std::string> Result;
        // RowCount and RowNode cover only the rows shown, top to bottom.
        for (int R = 0; R < RowCount(); ++R) Result.push_back(Text(RowNode(R)));
        return Result;
    }
    std::vector<std::string> SelectedTexts() {
        std::vector<std::string> Result;
        for (TVirtualNode* N : SelectedNodes()) Result.push_back(Text(N));
        return Result;
    }
    TVirtualNode* Find(const std::string& S) {
        // GetFirst and GetNext walk every node, collapsed or not, so the first node in tree order
        // with that text is returned.
        for (TVirtualNode* N = GetFirst(); N; N = GetNext(N))
            if (Text(N) == S) return N;
        return nullptr;
    }

protected:
    void DoInitNode(TVirtualNode*, TVirtualNode* Node, TNodeInitStates& States) override {
        if (Init) Init(Node, States);
    }
    void DoInitChildren(TVirtualNode* Node, unsigned& Count) override {
        // Count keeps the value the model passed in when no hook is set.
        if (InitChildren) Count = InitChildren(Node);
    }
    void DoFreeNode(TVirtualNode* Node) override { Log.push_back("free " + Text(Node)); }
    void DoGetText(TVirtualNode* Node, int Column, int, std::string& Out) override {
        const auto Index = reinterpret_cast<size_t>(NodeData(Node));
        // Out is left untouched for data outside Rows or for a column the row lacks.
        if (Index == 0 || Index > Rows.size()) return;
        const auto& Row = Rows[Index - 1];
        if (Column >= 0 && Column < static_cast<int>(Row.size())) Out = Row[static_cast<size_t>(Column)];
    }
    // With a Compare hook, the model is told not to compare by text, so sorting goes through
    // DoCompareNodes and reaches the hook; without one, both defer to the base.
    bool CompareByText(int Column) override { return !Compare && TTreeModel::CompareByText(Column); }
    int DoCompareNodes(TVirtualNode* A, TVirtualNode* B, int Column) override {
        return Compare ? Compare(A, B, Column) : TTreeModel::DoCompareNodes(A, B, Column);
    }
    bool DoCollapsing(TVirtualNode* Node) override { return Collapsing ? Collapsing(Node) : true; }
    void DoExpanded(TVirtualNode* Node) override { Log.push_back("expanded " + Text(Node)); }
    void DoCollapsed(TVirtualNode* Node) override { Log.push_back("collapsed " + Text(Node)); }
    // Returning false refuses the change of check state.
    bool DoChecking(TVirtualNode*, TCheckState&) override { return !RefuseChecks; }
    void DoChecked(TVirtualNode* Node) override { Log.push_back("checked " + Text(Node)); }
    void DoChange(TVirtualNode* Node) override {
        ++Changes;
        // The node is nullptr when one report covers several nodes, as the range selection test
        // shows.
        LastChange = Node;
    }
    void DoFocusChanged(TVirtualNode*) override { ++FocusChanges; }
};

using TTexts = std::vector<std::string>;

// A: top-level A, B (children B1, B2; B2 has B2a), C.
struct TSmallTree : TTestTree {
    TVirtualNode *A, *B, *B1, *B2, *B2a, *C;
    TSmallTree() {
        A = Add(nullptr, {"A"});
        B = Add(nullptr, {"B"});
        B1 = Add(B, {"B1"});
        B2 = Add(B, {"B2"});
        B2a = Add(B2, {"B2a"});
        C = Add(nullptr, {"C"});
    }
};

TEST(TreeModelTest, RowsFollowExpansionAndFilteringAndNavigationSkipsHiddenNodes) {
    TSmallTree T;
    // TotalCount counts all six nodes, while collapsed children are not rows.
    EXPECT_EQ(T.TotalCount(), 6u);
    EXPECT_EQ(T.RowTexts(), (TTexts{"A", "B", "C"}));
    T.SetExpanded(T.B, true);
    T.SetExpanded(T.B2, true);
    EXPECT_EQ(T.RowTexts(), (TTexts{"A", "B", "B1", "B2", "B2a", "C"}));
    // Levels count from 0 at the top, and NodeIndex is the place among siblings.
    EXPECT_EQ(T.NodeLevel(T.B2a), 2u);
    EXPECT_EQ(T.NodeParent(T.B2a), T.B2);
    EXPECT_EQ(T.NodeParent(T.B), nullptr);
    EXPECT_EQ(T.NodeIndex(T.B2), 1u);

    T.SetFiltered(T.B1, true);
    EXPECT_EQ(T.RowTexts(), (TTexts{"A", "B", "B2", "B2a", "C"}));
    T.SetFiltered(T.B2, true);  // takes its child along
    EXPECT_EQ(T.RowTexts(), (TTexts{"A", "B", "C"}));
    // A node under a filtered parent is neither visible nor a row.
    EXPECT_FALSE(T.IsVisible(T.B2a));
    EXPECT_EQ(T.NodeRow(T.B2a), -1);

    // Down from A walks over B's hidden children straight to C... after B itself.
    T.SetFocusedNode(T.A);
    // The first Down reaches B; the second skips B's filtered children and lands on C.
    T.Navigate(TNavigationKey::Down, false, false, 10);
    T.Navigate(TNavigationKey::Down, false, false, 10);
    EXPECT_EQ(T.FocusedNode(), T.C);
    EXPECT_EQ(T.GetNextVisible(T.B), T.C);

    T.SetFiltered(T.B1, false);
    T.SetFiltered(T.B2, false);
    T.SetExpanded(T.B, false);
    EXPECT_EQ(T.RowTexts(), (TTexts{"A", "B", "C"}));
    T.SetExpanded(T.B, true);  // B2 stayed expanded underneath
    EXPECT_EQ(T.RowTexts(), (TTexts{"A", "B", "B1", "B2", "B2a", "C"}));
    // Only real changes are logged, and B2 was not expanded a second time.
    EXPECT_EQ(T.Log, (TTexts{"expanded B", "expanded B2", "collapsed B", "expanded B"}));
}

TEST(TreeModelTest, IterationVisitsEveryNodeInTreeOrderWhateverIsExpanded) {
    TSmallTree T;
    TTexts Forward, Backward;
    // GetNext descends into B although B is collapsed, and walking backwards must give the same
    // order reversed.
    for (TVirtualNode* N = T.GetFirst(); N; N = T.GetNext(N)) Forward.push_back(T.Text(N));
    for (TVirtualNode* N = T.GetLast(); N; N = T.GetPrevious(N)) Backward.push_back(T.Text(N));
    EXPECT_EQ(Forward, (TTexts{"A", "B", "B1", "B2", "B2a", "C"}));
    std::reverse(Backward.begin(), Backward.end());
    EXPECT_EQ(Backward, Forward);
    // A nullptr parent stands for the top level.
    EXPECT_EQ(T.GetLastChild(nullptr), T.C);
    EXPECT_EQ(T.GetFirstChild(T.B), T.B1);
    EXPECT_EQ(T.GetNextSibling(T.B1), T.B2);
    EXPECT_EQ(T.GetPreviousSibling(T.B1), nullptr);
}

TEST(TreeModelTest, LazyNodesAreInitialisedOnFirstUseAndLazyChildrenOnExpansion) {
    TTestTree T;
    T.Rows = {{"zero"}, {"one"}, {"two"}};
    int Inits = 0;
    T.Init = [&](TVirtualNode* Node, TNodeInitStates& S) {
        ++Inits;
        if (!T.NodeParent(Node)) {  // top level: data by index, every odd node has children
            T.SetNodeData(Node, reinterpret_cast<void*>(static_cast<size_t>(T.NodeIndex(Node) % 3 + 1)));
            S.HasChildren = T.NodeIndex(Node) % 2 == 1;
        } else {
            T.SetNodeData(Node, reinterpret_cast<void*>(size_t{1}));
        }
    };
    T.InitChildren = [](TVirtualNode*) { return 3u; };
    T.SetRootNodeCount(100000);
    EXPECT_EQ(Inits, 0);
    // No node is initialised by SetRootNodeCount; RowCount needs every node's state, so it
    // initialises all 100000.
    EXPECT_EQ(T.RowCount(), 100000);
    EXPECT_EQ(Inits, 100000);
    // Index 5 gives data 5 % 3 + 1 = 3, so the node reads Rows[2].
    EXPECT_EQ(T.Text(T.RowNode(5)), "two");

    TVirtualNode* Odd = T.RowNode(1);
    TVirtualNode* Even = T.RowNode(2);
    // Init sets HasChildren for odd indices, but no child exists until expansion.
    EXPECT_TRUE(T.HasChildren(Odd));
    EXPECT_FALSE(T.HasChildren(Even));
    EXPECT_EQ(T.ChildCount(Odd), 0u);
    T.SetExpanded(Even, true);  // nothing to expand
    EXPECT_FALSE(T.Expanded(Even));
    // Home focuses row 0 and Down focuses row 1, the odd node. Right on a collapsed node with
    // children expands it, and InitChildren creates 3 children whose data 1 reads "zero".
    T.Navigate(TNavigationKey::Home, false, false, 10);
    T.Navigate(TNavigationKey::Down, false, false, 10);
    T.Navigate(TNavigationKey::Right, false, false, 10);  // expands
    EXPECT_TRUE(T.Expanded(Odd));
    EXPECT_EQ(T.ChildCount(Odd), 3u);
    EXPECT_EQ(T.RowCount(), 100003);
    EXPECT_EQ(T.TotalCount(), 100003u);
    EXPECT_EQ(T.Text(T.RowNode(2)), "zero");
    T.Navigate(TNavigationKey::Right, false, false, 10);  // to the first child
    EXPECT_EQ(T.FocusedNode(), T.RowNode(2));
    T.Navigate(TNavigationKey::Left, false, false, 10);  // back to the parent
    EXPECT_EQ(T.FocusedNode(), Odd);
    T.Navigate(TNavigationKey::Left, false, false, 10);  // collapses
    EXPECT_FALSE(T.Expanded(Odd));
    EXPECT_EQ(T.RowCount(), 100000);

    // Re-initialising binds the data again without losing the expansion the hook keeps.
    T.Rows = {{"new0"}, {"new1"}, {"new2"}};
    Inits = 0;
    // Init runs again lazily: row 0 already reads the new Rows, and after RowCount it has run once
    // per top-level node, not for the collapsed children.
    T.ReinitNode(nullptr, false);
    EXPECT_EQ(T.Text(T.RowNode(0)), "new0");
    T.RowCount();
    EXPECT_EQ(Inits, 100000);
}

TEST(TreeModelTest, ChildrenDeletedWhileCollapsingComeBackOnTheNextExpansion) {
    TTestTree T;
    TVirtualNode* Frame = T.Add(nullptr, {"frame"});
    // The node claims children it does not have yet, so expansion calls InitChildren.
    T.SetHasChildren(Frame, true);
    int Created = 0;
    T.InitChildren = [&](TVirtualNode*) {
        ++Created;
        return 2u;
    };
    T.Collapsing = [&](TVirtualNode* Node) {
        T.DeleteChildren(Node);  // the button stays
        return true;
    };
    T.SetExpanded(Frame, true);
    EXPECT_EQ(T.RowCount(), 3);
    // The hook empties the node but HasChildren stays true, so the next expansion calls
    // InitChildren again and Created reaches 2.
    T.SetExpanded(Frame, false);
    EXPECT_EQ(T.ChildCount(Frame), 0u);
    EXPECT_TRUE(T.HasChildren(Frame));
    EXPECT_EQ(T.TotalCount(), 1u);
    T.SetExpanded(Frame, true);
    EXPECT_EQ(Created, 2);
    EXPECT_EQ(T.RowCount(), 3);
}

TEST(TreeModelTest, DeletingFreesChildrenFirstAndReleasesFocusAndSelection) {
    TSmallTree T;
    T.SetMultiSelect(true);
    T.SetExpanded(T.B, true);
    T.SetSelected(T.B1, true);
    T.SetSelected(T.A, true);
    T.SetFocusedNode(T.B2);
    T.Log.clear();
    // Children are freed before their parents, depth first. The deleted B1 leaves the selection
    // while A stays, the focus on B2 is released, and C becomes index 1.
    T.DeleteNode(T.B);
    EXPECT_EQ(T.Log, (TTexts{"free B1", "free B2a", "free B2", "free B"}));
    EXPECT_EQ(T.SelectedCount(), 1u);
    EXPECT_EQ(T.FocusedNode(), nullptr);
    EXPECT_EQ(T.TotalCount(), 2u);
    EXPECT_EQ(T.RowTexts(), (TTexts{"A", "C"}));
    EXPECT_EQ(T.NodeIndex(T.C), 1u);
    T.Log.clear();
    // Shrinking the top-level count frees nodes from the end.
    T.SetRootNodeCount(1);
    EXPECT_EQ(T.Log, (TTexts{"free C"}));
    T.Clear();
    EXPECT_EQ(T.TotalCount(), 0u);
    EXPECT_EQ(T.SelectedCount(), 0u);
    EXPECT_EQ(T.RowCount(), 0);
}

TEST(TreeModelTest, InsertNodePlacesNodesBesideAndInsideOthers) {
    TSmallTree T;
    T.Rows.push_back({"before B"});
    // Each data value is Rows.size() after the push, as in Add. Before and After insert beside a
    // sibling, and FirstChild of nullptr inserts at the start of the top level.
    T.InsertNode(T.B, TAttachMode::Before, reinterpret_cast<void*>(T.Rows.size()));
    T.Rows.push_back({"first"});
    T.InsertNode(nullptr, TAttachMode::FirstChild, reinterpret_cast<void*>(T.Rows.size()));
    T.Rows.push_back({"after C"});
    T.InsertNode(T.C, TAttachMode::After, reinterpret_cast<void*>(T.Rows.size()));
    EXPECT_EQ(T.RowTexts(), (TTexts{"first", "A", "before B", "B", "C", "after C"}));
    // Sibling indices follow the insertions: first, A, before B, B, C.
    EXPECT_EQ(T.NodeIndex(T.C), 4u);
}

TEST(TreeModelTest, SortingIsStableInBothDirectionsAndSortsEveryLevel) {
    TTestTree T;
    for (const auto& [Name, Key] : std::vector<std::pair<std::string, std::string>>{
             {"n1", "b"}, {"n2", "a"}, {"n3", "b"}, {"n4", ""}, {"n5", "a"}, {"n6", "item10"}, {"n7", "item9"}})
        T.Add(nullptr, {Name, Key});
    TVirtualNode* Parent = T.Find("n1");
    T.Add(Parent, {"c2", "z"});
    T.Add(Parent, {"c1", "y"});
    T.SetExpanded(Parent, true);
    // Column 1 sorts in CompareCellText order: the empty key first, then a, b, and item9 before
    // item10. Equal keys keep insertion order, n2 before n5 and n1 before n3, and n1's children
    // are sorted too.
    T.SortTree(1, TSortDirection::Ascending);
    EXPECT_EQ(T.RowTexts(), (TTexts{"n4", "n2", "n5", "n1", "c1", "c2", "n3", "n7", "n6"}));
    T.SortTree(1, TSortDirection::Descending);  // ties stay in insertion order, not reversed
    EXPECT_EQ(T.RowTexts(), (TTexts{"n6", "n7", "n1", "c2", "c1", "n3", "n2", "n5", "n4"}));
    EXPECT_EQ(T.SortColumn(), 1);
    // Sorting renumbers sibling indices.
    EXPECT_EQ(T.NodeIndex(T.Find("n6")), 0u);
}

TEST(TreeModelTest, AnInconsistentComparisonStillYieldsEveryNodeAndAThrowingOneChangesNothing) {
    TTestTree T;
    for (int I = 0; I < 500; ++I) T.Add(nullptr, {std::to_string(I)});
    std::mt19937 Random(7);
    // The seeded generator answers -1, 0 or 1 at random and so contradicts itself; the sort must
    // still keep all 500 nodes, each once.
    T.Compare = [&](TVirtualNode*, TVirtualNode*, int) { return static_cast<int>(Random() % 3) - 1; };
    T.SortTree(0, TSortDirection::Ascending);
    TTexts Sorted = T.RowTexts();
    std::sort(Sorted.begin(), Sorted.end());
    TTexts Expected;
    for (int I = 0; I < 500; ++I) Expected.push_back(std::to_string(I));
    std::sort(Expected.begin(), Expected.end());
    EXPECT_EQ(Sorted, Expected);

    const TTexts Before = T.RowTexts();
    int Calls = 0;
    // The hundredth comparison throws; the exception reaches the caller, and the rows keep their
    // order from before the sort began.
    T.Compare = [&](TVirtualNode*, TVirtualNode*, int) -> int {
        if (++Calls == 100) throw std::runtime_error("compare failed");
        return 1;
    };
    EXPECT_THROW(T.SortTree(0, TSortDirection::Descending), std::runtime_error);
    EXPECT_EQ(T.RowTexts(), Before);
}

TEST(TreeModelTest, AutoSortPutsNodesAddedOrReinitialisedIntoPlace) {
    TTestTree T;
    T.Add(nullptr, {"m"});
    T.Add(nullptr, {"c"});
    T.SortTree(0, TSortDirection::Ascending);
    // With auto sort on, nodes added later are placed by the last sort, column 0 ascending.
    T.SetAutoSort(true);
    T.Add(nullptr, {"a"});
    T.Add(nullptr, {"z"});
    EXPECT_EQ(T.RowTexts(), (TTexts{"a", "c", "m", "z"}));
    // A refill: the owner's data changes under the same nodes.
    T.Rows = {{"y"}, {"b"}, {"x"}, {"d"}};
    // The nodes now read y, b, x, d in order of their data, and reinitialising with true puts them
    // back in order.
    T.ReinitNode(nullptr, true);
    EXPECT_EQ(T.RowTexts(), (TTexts{"b", "d", "x", "y"}));
}

TEST(TreeModelTest, ClicksSelectAloneToggleWithCtrlAndExtendRangesWithShift) {
    TTestTree T;
    for (const char* S : {"r0", "r1", "r2", "r3", "r4", "r5"}) T.Add(nullptr, {S});
    T.SetMultiSelect(true);
    const auto Row = [&](int R) { return T.RowNode(R); };

    // The second argument is Shift and the third Ctrl. A plain click selects one node alone,
    // reports it, and makes it the anchor.
    T.ClickSelect(Row(1), false, false);
    EXPECT_EQ(T.SelectedTexts(), (TTexts{"r1"}));
    EXPECT_EQ(T.LastChange, Row(1));
    T.ClickSelect(Row(3), true, false);
    // Shift selects the range from the anchor r1 to r3.
    EXPECT_EQ(T.SelectedTexts(), (TTexts{"r1", "r2", "r3"}));
    EXPECT_EQ(T.LastChange, nullptr);    // several changed
    T.ClickSelect(Row(0), true, false);  // the anchor stays at r1
    // A second Shift click replaces the range rather than adding to it.
    EXPECT_EQ(T.SelectedTexts(), (TTexts{"r0", "r1"}));
    T.ClickSelect(Row(5), false, true);
    // Ctrl toggles r5 into the selection and moves the anchor there.
    EXPECT_EQ(T.SelectedTexts(), (TTexts{"r0", "r1", "r5"}));
    T.ClickSelect(Row(3), true, true);  // Ctrl+Shift adds the range from the new anchor r5
    EXPECT_EQ(T.SelectedTexts(), (TTexts{"r0", "r1", "r3", "r4", "r5"}));
    T.ClickSelect(Row(0), false, true);
    // Ctrl on the selected r0 takes it out, yet the focus moves to it.
    EXPECT_EQ(T.SelectedTexts(), (TTexts{"r1", "r3", "r4", "r5"}));
    EXPECT_EQ(T.FocusedNode(), Row(0));

    const int Changes = T.Changes;
    T.ClickSelect(Row(0), false, true);
    T.ClickSelect(Row(0), false, true);  // toggled twice: two reports
    EXPECT_EQ(T.Changes, Changes + 2);
    T.ClickSelect(nullptr, false, false);  // empty space clears
    EXPECT_EQ(T.SelectedCount(), 0u);

    // From code: no reports.
    const int Before = T.Changes;
    // Selection changed from code does not call DoChange.
    T.SetSelected(Row(2), true);
    T.ClearSelection();
    T.SelectAll();
    EXPECT_EQ(T.SelectedCount(), 6u);
    EXPECT_EQ(T.Changes, Before);
}

TEST(TreeModelTest, SingleSelectionKeepsOneNode) {
    TSmallTree T;
    T.ClickSelect(T.A, false, false);
    // In single selection, modifier keys still select only the clicked node.
    T.ClickSelect(T.C, true, true);
    EXPECT_EQ(T.SelectedTexts(), (TTexts{"C"}));
    T.SetSelected(T.B, true);
    // SetSelected replaces the one selected node.
    EXPECT_EQ(T.SelectedTexts(), (TTexts{"B"}));
    T.SetMultiSelect(true);
    T.SelectAll();
    T.SetFocusedNode(T.C);
    T.SetMultiSelect(false);  // the focused one stays
    EXPECT_EQ(T.SelectedTexts(), (TTexts{"C"}));
}

TEST(TreeModelTest, KeysMoveTheFocusAndShiftExtendsFromTheAnchor) {
    TTestTree T;
    for (int I = 0; I < 50; ++I) T.Add(nullptr, {"r" + std::to_string(I)});
    T.SetMultiSelect(true);
    const auto Focus = [&] { return T.NodeRow(T.FocusedNode()); };

    // The second and third arguments are Shift and Ctrl, and the last is the page size in rows.
    T.Navigate(TNavigationKey::Down, false, false, 10);  // no focus yet: the first row
    EXPECT_EQ(Focus(), 0);
    T.Navigate(TNavigationKey::PageDown, false, false, 10);
    EXPECT_EQ(Focus(), 10);
    T.Navigate(TNavigationKey::Down, true, false, 10);
    T.Navigate(TNavigationKey::Down, true, false, 10);
    // Shift moves the focus and selects from the anchor, r10, where the page jump left it.
    EXPECT_EQ(T.SelectedTexts(), (TTexts{"r10", "r11", "r12"}));
    T.Navigate(TNavigationKey::Up, true, false, 10);
    T.Navigate(TNavigationKey::Up, true, false, 10);
    T.Navigate(TNavigationKey::Up, true, false, 10);  // across the anchor
    // Three steps up from r12 reach r9, so the range runs from r9 to the anchor r10.
    EXPECT_EQ(T.SelectedTexts(), (TTexts{"r9", "r10"}));
    T.Navigate(TNavigationKey::Down, false, true, 10);  // Ctrl: focus only
    EXPECT_EQ(Focus(), 10);
    EXPECT_EQ(T.SelectedCount(), 2u);
    T.Navigate(TNavigationKey::End, false, false, 10);
    // A plain key selects the new focus alone.
    EXPECT_EQ(T.SelectedTexts(), (TTexts{"r49"}));
    T.Navigate(TNavigationKey::PageDown, false, false, 10);
    // PageDown stops at the last row.
    EXPECT_EQ(Focus(), 49);
    T.Navigate(TNavigationKey::PageUp, true, false, 10);
    // Shift+PageUp from r49 selects r39 to r49, eleven rows.
    EXPECT_EQ(T.SelectedCount(), 11u);
    T.Navigate(TNavigationKey::Home, false, false, 10);
    T.Navigate(TNavigationKey::Up, false, false, 10);
    // Up at the first row stays there.
    EXPECT_EQ(Focus(), 0);
    EXPECT_EQ(T.SelectedTexts(), (TTexts{"r0"}));
}

TEST(TreeModelTest, HidingNodesDropsThemFromTheSelectionAndMovesTheFocus) {
    TSmallTree T;
    T.SetMultiSelect(true);
    T.FullExpand();
    EXPECT_EQ(T.RowCount(), 6);
    T.ClickSelect(T.B1, false, false);
    T.ClickSelect(T.B2a, true, false);  // B1, B2, B2a
    T.ClickSelect(T.A, false, true);
    EXPECT_EQ(T.SelectedCount(), 4u);
    T.ClickSelect(T.B2a, false, true);  // toggled off, focus on B2a
    T.ClickSelect(T.B2a, false, true);  // and on again
    const int Changes = T.Changes;
    // Collapsing B drops its hidden descendants B1, B2 and B2a from the selection, and moves the
    // focus from B2a to B.
    T.SetExpanded(T.B, false);
    EXPECT_EQ(T.SelectedTexts(), (TTexts{"A"}));
    EXPECT_EQ(T.FocusedNode(), T.B);
    EXPECT_EQ(T.Changes, Changes);  // collapsing from code reports nothing

    T.SetExpanded(T.B, true);
    T.ClickSelect(T.B2a, false, false);
    // Filtering B2 hides the focused, selected B2a; the selection empties and the focus is
    // released, not moved.
    T.SetFiltered(T.B2, true);
    EXPECT_EQ(T.SelectedCount(), 0u);
    EXPECT_EQ(T.FocusedNode(), nullptr);
}

TEST(TreeModelTest, ChecksToggleFromTheUserAndCanBeRefused) {
    TSmallTree T;
    T.SetCheckType(T.A, TCheckType::CheckBox);
    // Each toggle flips between checked and unchecked, and a mixed state toggles to checked.
    T.ToggleCheck(T.A);
    EXPECT_EQ(T.CheckState(T.A), TCheckState::Checked);
    T.ToggleCheck(T.A);
    EXPECT_EQ(T.CheckState(T.A), TCheckState::Unchecked);
    T.SetCheckState(T.A, TCheckState::Mixed);
    T.ToggleCheck(T.A);
    EXPECT_EQ(T.CheckState(T.A), TCheckState::Checked);
    // SetCheckState reports as well, so three toggles and one set give four entries.
    EXPECT_EQ(T.Log, (TTexts{"checked A", "checked A", "checked A", "checked A"}));
    T.RefuseChecks = true;
    // The refusal in DoChecking leaves the state as it was.
    T.ToggleCheck(T.A);
    EXPECT_EQ(T.CheckState(T.A), TCheckState::Checked);
    T.ToggleCheck(T.C);  // no check box
    EXPECT_EQ(T.CheckState(T.C), TCheckState::Unchecked);
}

TEST(TreeModelTest, IncrementalSearchFindsPrefixesCyclesOnRepeatsAndForgetsAfterAPause) {
    TTestTree T;
    for (const char* S : {"alpha", "Bravo", "beta", "brown", "charlie", "Беларусь"}) T.Add(nullptr, {S});
    std::uint64_t Now = 1000;
    const auto Type = [&](const std::u32string& Keys) {
        TVirtualNode* Found = nullptr;
        for (char32_t K : Keys) {
            // The second argument is the time of the key press; the helper spaces keys 100 apart.
            Found = T.IncrementalSearch(K, Now, 0);
            Now += 100;
        }
        return Found ? T.Text(Found) : std::string("-");
    };
    EXPECT_EQ(Type(U"b"), "Bravo");
    // A key within the pause extends the prefix, matched without regard to case, and the focused
    // row is kept while it still fits.
    EXPECT_EQ(Type(U"r"), "Bravo");  // "br" still fits the focused row
    EXPECT_EQ(Type(U"o"), "brown");
    Now += 2000;
    EXPECT_EQ(Type(U"b"), "Bravo");  // a fresh letter starts after the focus, wrapping round
    EXPECT_EQ(Type(U"b"), "beta");   // "bb" cycles
    EXPECT_EQ(Type(U"b"), "brown");
    Now += 2000;
    // Case folding reaches Cyrillic letters.
    EXPECT_EQ(Type(U"бел"), "Беларусь");
    // A prefix that matches nothing returns nullptr and leaves the last found row selected.
    EXPECT_EQ(Type(U"x"), "-");
    EXPECT_EQ(T.SelectedTexts(), (TTexts{"Беларусь"}));
    // The search is active right after a key and has lapsed 5000 later.
    EXPECT_TRUE(T.IncrementalSearchActive(Now));
    EXPECT_FALSE(T.IncrementalSearchActive(Now + 5000));
}

TEST(TreeModelTest, CellTextsCompareInNaturalOrderWithoutRegardToCase) {
    struct TCase {
        const char* A;
        const char* B;
        int Expected;
    };
    // Empty text sorts first. Digit runs compare by value, so 9 < 10, and in 1.5 MB against 1.25
    // MB, 5 < 25. With equal values, more leading zeros sort later unless the text after decides,
    // as in x7a against x007b. Case is ignored for accented and Cyrillic letters too, while ä
    // sorts after b.
    const TCase Cases[] = {
        {"", "", 0},
        {"", "a", -1},
        {"a", "", 1},
        {"a", "B", -1},
        {"abc", "ABC", 0},
        {"item9", "item10", -1},
        {"10", "9", 1},
        {"x007", "x7", 1},
        {"x7a", "x007b", -1},
        {"a", "ab", -1},
        {"1.5 MB", "1.25 MB", -1},
        {"Éclair", "éclair", 0},
        {"Яблоко", "яблоко", 0},
        {"ä", "b", 1},
    };
    for (const TCase& C : Cases) {
        const int R = CompareCellText(C.A, C.B);
        // Only the sign counts, and swapping the arguments must flip it.
        EXPECT_EQ((R > 0) - (R < 0), C.Expected) << '"' << C.A << "\" vs \"" << C.B << '"';
        const int Back = CompareCellText(C.B, C.A);
        EXPECT_EQ((Back > 0) - (Back < 0), -C.Expected) << '"' << C.B << "\" vs \"" << C.A << '"';
    }
}

}  // namespace
}  // namespace kovalix::ui
