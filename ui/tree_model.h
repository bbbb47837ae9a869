#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

// The portable half of the virtual tree: nodes and their view state (expanded, filtered, checked,
// selected, focused), the array of visible rows, sorting, selection ranges and keyboard navigation.
// No window is involved, so the native tests reach all of it; TVirtualTree (ui/virtual_tree.h) adds
// the window, the header and the painting on top.
//
// The tree holds view state only. Cell texts, images and comparisons come from the owner through the
// protected Do... hooks (TVirtualTree turns them into OnXxx events). A node carries one pointer-sized
// value for the owner; the tree never frees what it points to (OnFreeNode is the owner's chance).
//
// Trap: the hooks may call back into the tree. A hook must not delete the node it was called for, nor
// that node's parent; every other change is allowed and is picked up on the next rows rebuild.
namespace kovalix::ui {

// Column indexes count from 0 in creation order; a tree without columns shows one implicit column 0.
inline constexpr int NoColumn = -1;

// Text types passed to the get-text hook: the tree asks for ttNormal, what a cell shows. Owners define
// more (1 is reserved; export texts, say, from 2 on) and ask for them through CellText.
inline constexpr int ttNormal = 0;

enum class TCheckType : std::uint8_t { None, CheckBox };
enum class TCheckState : std::uint8_t { Unchecked, Checked, Mixed };
enum class TSortDirection : std::uint8_t { Ascending, Descending };
enum class TAttachMode : std::uint8_t { Before, After, FirstChild, LastChild };
enum class TNavigationKey : std::uint8_t { Up, Down, PageUp, PageDown, Home, End, Left, Right };

// What the init-node hook may decide for a node before it is first shown or read; it sees the
// node's current states (the defaults for a new node, the present ones for a re-initialised node).
struct TNodeInitStates {
    bool HasChildren = false;
    bool Expanded = false;
    bool Filtered = false;
    TCheckType CheckType = TCheckType::None;
    TCheckState CheckState = TCheckState::Unchecked;
};

// A node handle. Only the tree reads or writes a node; owners pass handles back to the tree.
class TVirtualNode {
public:
    TVirtualNode(const TVirtualNode&) = delete;
    TVirtualNode& operator=(const TVirtualNode&) = delete;

private:
    friend class TTreeModel;
    friend class TNodePool;
    TVirtualNode() = default;

    TVirtualNode* FParent = nullptr;  // the hidden root for top-level nodes
    std::vector<TVirtualNode*> FChildren;
    void* FData = nullptr;
    std::uint32_t FIndex = 0;  // among its siblings
    std::int32_t FRow = -1;    // the row it had at the last rows rebuild (checked against the rows array)
    std::uint16_t FLevel = 0;  // 0 for top-level nodes
    bool FInitialized = false;
    bool FChildrenInitialized = false;
    bool FHasChildren = false;
    bool FExpanded = false;
    bool FFiltered = false;
    bool FSelected = false;
    bool FDeleting = false;
    TCheckType FCheckType = TCheckType::None;
    TCheckState FCheckState = TCheckState::Unchecked;
};

// Natural order of two cell texts, used when the owner has no compare of its own: both empty are equal,
// an empty text sorts first, runs of digits compare as numbers, letters without regard to case
// (ASCII, Latin-1, Greek and Cyrillic capitals fold). Negative, 0 or positive.
int CompareCellText(std::string_view A, std::string_view B);
// Whether Text starts with Prefix, folding case as CompareCellText does.
bool StartsWithFolded(std::string_view Text, std::string_view Prefix);
// Whether Text contains Part anywhere, folding case the same way; an empty Part is in every text.
bool ContainsFolded(std::string_view Text, std::string_view Part);

class TTreeModel {
public:
    TTreeModel();
    TTreeModel(const TTreeModel&) = delete;
    TTreeModel& operator=(const TTreeModel&) = delete;
    // Frees the nodes without calling DoFreeNode: a derived class calls Clear() in its own destructor
    // so that its free-node handler sees every node.
    virtual ~TTreeModel();

    // ---- Structure. Parent nullptr means the top level. ----
    TVirtualNode* AddChild(TVirtualNode* Parent, void* Data = nullptr);
    TVirtualNode* InsertNode(TVirtualNode* Target, TAttachMode Mode, void* Data = nullptr);
    void DeleteNode(TVirtualNode* Node);
    // Deletes the children; the expand button stays unless ResetHasChildren (lazy trees delete the
    // children of a collapsing node and create them again on the next expansion).
    void DeleteChildren(TVirtualNode* Node, bool ResetHasChildren = false);
    void Clear();
    // Top-level nodes created empty; DoInitNode fills them on first use. Shrinking deletes from the end.
    unsigned RootNodeCount() const;
    void SetRootNodeCount(unsigned Count);
    // Direct children that exist now (lazy children appear on the first expansion).
    unsigned ChildCount(const TVirtualNode* Node) const;
    void SetChildCount(TVirtualNode* Node, unsigned Count);
    // Marks nodes for a new DoInitNode on their next use (and the tree for a re-sort when AutoSort).
    // nullptr: every node. Selection, expansion and checks stay unless the hook changes them.
    void ReinitNode(TVirtualNode* Node, bool Recursive);
    // Every node, whether its parent is expanded or not; lazy children that were never created do not count.
    unsigned TotalCount() const { return FTotalCount; }

    void* NodeData(const TVirtualNode* Node) const { return Node ? Node->FData : nullptr; }
    void SetNodeData(TVirtualNode* Node, void* Data);
    template <class T>
    T* NodeObject(const TVirtualNode* Node) const {
        return static_cast<T*>(NodeData(Node));
    }

    TVirtualNode* NodeParent(const TVirtualNode* Node) const;  // nullptr for top-level nodes
    unsigned NodeIndex(const TVirtualNode* Node) const { return Node ? Node->FIndex : 0; }
    unsigned NodeLevel(const TVirtualNode* Node) const { return Node ? Node->FLevel : 0; }
    bool HasChildren(const TVirtualNode* Node) const;
    void SetHasChildren(TVirtualNode* Node, bool Value);

    // ---- Iteration in tree order. Every node returned has been initialised. ----
    TVirtualNode* GetFirst();  // first top-level node
    TVirtualNode* GetLast();   // last node of the whole tree in tree order
    TVirtualNode* GetNext(TVirtualNode* Node);
    TVirtualNode* GetPrevious(TVirtualNode* Node);
    TVirtualNode* GetFirstChild(TVirtualNode* Node);  // nullptr = first top-level node
    TVirtualNode* GetLastChild(TVirtualNode* Node);
    TVirtualNode* GetNextSibling(TVirtualNode* Node);
    TVirtualNode* GetPreviousSibling(TVirtualNode* Node);
    // Nodes that take a row, in row order.
    TVirtualNode* GetFirstVisible();
    TVirtualNode* GetLastVisible();
    TVirtualNode* GetNextVisible(TVirtualNode* Node);
    TVirtualNode* GetPreviousVisible(TVirtualNode* Node);
    TVirtualNode* GetFirstSelected();
    TVirtualNode* GetNextSelected(TVirtualNode* Node);
    std::vector<TVirtualNode*> SelectedNodes();  // tree order

    // ---- Rows: the visible nodes in display order; geometry is arithmetic on these indexes. ----
    int RowCount();
    TVirtualNode* RowNode(int Row);   // nullptr outside 0..RowCount-1
    int NodeRow(TVirtualNode* Node);  // -1 when the node takes no row
    unsigned VisibleCount() { return static_cast<unsigned>(RowCount()); }

    // ---- States ----
    bool Expanded(const TVirtualNode* Node) const { return Node && Node->FExpanded; }
    // Asks DoExpanding/DoCollapsing, creates lazy children (DoInitChildren) and reports
    // DoExpanded/DoCollapsed. A node that turns out to have no children loses its button instead.
    void SetExpanded(TVirtualNode* Node, bool Value);
    void ToggleNode(TVirtualNode* Node) { SetExpanded(Node, !Expanded(Node)); }
    void FullExpand(TVirtualNode* Node = nullptr);
    void FullCollapse(TVirtualNode* Node = nullptr);
    // A filtered node takes no row, nor do its descendants; it and they leave the selection.
    bool IsFiltered(const TVirtualNode* Node) const { return Node && Node->FFiltered; }
    void SetFiltered(TVirtualNode* Node, bool Value);
    // Takes a row: neither it nor an ancestor filtered, every ancestor expanded.
    bool IsVisible(const TVirtualNode* Node) const;

    TCheckType CheckType(const TVirtualNode* Node) const { return Node ? Node->FCheckType : TCheckType::None; }
    void SetCheckType(TVirtualNode* Node, TCheckType Value);
    TCheckState CheckState(const TVirtualNode* Node) const { return Node ? Node->FCheckState : TCheckState::Unchecked; }
    // Asks DoChecking and reports DoChecked, from code as from the user.
    void SetCheckState(TVirtualNode* Node, TCheckState Value);
    // The user's toggle: checked becomes unchecked, unchecked and mixed become checked.
    void ToggleCheck(TVirtualNode* Node);

    // ---- Selection and focus. Changes from code report nothing; user actions report DoChange. ----
    bool MultiSelect() const { return FMultiSelect; }
    void SetMultiSelect(bool Value);
    bool Selected(const TVirtualNode* Node) const { return Node && Node->FSelected; }
    void SetSelected(TVirtualNode* Node, bool Value);
    unsigned SelectedCount() const { return FSelectedCount; }
    void ClearSelection();
    void SelectAll();  // every node that takes a row (one, the focused, without multi-select)
    TVirtualNode* FocusedNode() const { return FFocused; }
    void SetFocusedNode(TVirtualNode* Node);

    // A click on Node (nullptr: on no node) with Shift and Ctrl as held: plain selects it alone, Ctrl
    // toggles it, Shift selects the range from the anchor, Ctrl+Shift adds that range.
    void ClickSelect(TVirtualNode* Node, bool Shift, bool Ctrl);
    // Arrow keys, pages (PageRows rows), Home/End, and Left/Right for collapse/parent and expand/child.
    // Shift extends the selection from the anchor, Ctrl moves the focus alone (with multi-select).
    void Navigate(TNavigationKey Key, bool Shift, bool Ctrl, int PageRows);
    // Type-to-find: Ch is added to the search text unless more than TimeoutMs passed since the last key;
    // the first row from the focus on (from the next row when the same letter is repeated) whose text
    // in Column starts with the search text is focused and selected. Returns it, or nullptr.
    TVirtualNode* IncrementalSearch(char32_t Ch, std::uint64_t NowMs, int Column);
    // Whether a search text is still being typed (a space then continues it instead of checking).
    bool IncrementalSearchActive(std::uint64_t NowMs) const;
    unsigned IncrementalSearchTimeoutMs = 1000;

    // ---- Sorting: stable, ties keep their order; every level whose children exist. ----
    // Sets the sort state (NoColumn clears it) and sorts.
    void SortTree(int Column, TSortDirection Direction);
    // Sorts Node's children only (nullptr: the top level), with the current sort state.
    void Sort(TVirtualNode* Node, int Column, TSortDirection Direction);
    // Sorts again by the sort state, after the owner's data changed.
    void Resort();
    int SortColumn() const { return FSortColumn; }
    TSortDirection SortDirection() const { return FSortDirection; }
    // While set (and a sort column is set), nodes added or re-initialised are sorted into place before
    // the next rows rebuild, so lists that are refilled keep the user's order.
    bool AutoSort() const { return FAutoSort; }
    void SetAutoSort(bool Value);
    // How two normal cell texts compare when sorting by text (CompareCellText unless set; never null).
    using TTextCompare = int (*)(std::string_view A, std::string_view B);
    TTextCompare TextCompare() const { return FTextCompare; }
    void SetTextCompare(TTextCompare Value) { FTextCompare = Value ? Value : CompareCellText; }

    // The owner's text of a cell; Buffer is reused by the caller to avoid allocating.
    void CellText(TVirtualNode* Node, int Column, int TextType, std::string& Buffer);

    // Changes between these are collected: one structure change (and pending sort) at the end.
    void BeginUpdate();
    void EndUpdate();
    bool Updating() const { return FUpdateCount > 0; }

protected:
    // ---- Hooks for the owner (TVirtualTree forwards them to its events). ----
    virtual void DoInitNode(TVirtualNode* Parent, TVirtualNode* Node, TNodeInitStates& States);
    virtual void DoInitChildren(TVirtualNode* Node, unsigned& ChildCount);
    virtual void DoFreeNode(TVirtualNode* Node);
    virtual void DoGetText(TVirtualNode* Node, int Column, int TextType, std::string& Text);
    // Whether sorting by Column compares normal texts (true) or asks DoCompareNodes (false).
    virtual bool CompareByText(int Column);
    virtual int DoCompareNodes(TVirtualNode* A, TVirtualNode* B, int Column);
    virtual bool DoExpanding(TVirtualNode* Node);
    virtual bool DoCollapsing(TVirtualNode* Node);
    virtual void DoExpanded(TVirtualNode* Node);
    virtual void DoCollapsed(TVirtualNode* Node);
    virtual bool DoChecking(TVirtualNode* Node, TCheckState& NewState);
    virtual void DoChecked(TVirtualNode* Node);
    // The selection changed by a user action; Node is the one node that changed, or nullptr for several.
    virtual void DoChange(TVirtualNode* Node);
    virtual void DoFocusChanged(TVirtualNode* Node);

    // ---- Display hooks: the view repaints. ----
    // Rows were added, removed, hidden or reordered (never called inside BeginUpdate/EndUpdate).
    virtual void StructureChanged() {}
    // One node's look changed (selection, check, focus, button, data).
    virtual void NodeChanged(TVirtualNode* Node) { (void)Node; }

    // Initialises Node when it was not; safe on nullptr.
    void InitNode(TVirtualNode* Node);
    // The anchor of Shift ranges.
    TVirtualNode* SelectionAnchor() const { return FAnchor; }
    // The node's row as of the last rows rebuild, without rebuilding: -1 when it has none or the rows
    // are out of date (a view then repaints everything anyway).
    int KnownRow(const TVirtualNode* Node) const;
    bool RowsCurrent() const { return !FRowsDirty; }

    // A user action in progress (click, key): selection changes are counted and reported once by
    // Finish, with the focus change. Nested scopes hand their counts to the outer one. A scope left
    // by an exception reports nothing.
    class TUserChange {
    public:
        explicit TUserChange(TTreeModel& Model);
        TUserChange(const TUserChange&) = delete;
        TUserChange& operator=(const TUserChange&) = delete;
        ~TUserChange();
        void Finish();

    private:
        TTreeModel& FModel;
        TVirtualNode* FFocusBefore;
        int FOuterChanged;
        TVirtualNode* FOuterLast;
        bool FFinished = false;
    };

private:
    TVirtualNode* NewNode(TVirtualNode* Parent, void* Data);
    void FreeSubtree(TVirtualNode* Node, bool CallHook);
    void Unlink(TVirtualNode* Node);
    void Renumber(TVirtualNode* Parent, size_t From);
    void InitChildren(TVirtualNode* Node);
    void MarkStructure();
    void MarkSortPending(TVirtualNode* Parent);
    void EnsureRows();
    void BuildRows();
    void SortChildren(TVirtualNode* Parent, int Column, TSortDirection Direction);
    void SortLevels(TVirtualNode* Parent, int Column, TSortDirection Direction);
    void SetSelectedInternal(TVirtualNode* Node, bool Value);
    void NoteUserChange(TVirtualNode* Node);
    void DeselectSubtree(TVirtualNode* Node, bool IncludeSelf);
    void SelectRange(int FromRow, int ToRow, bool Keep);
    void MoveFocusTo(TVirtualNode* Node, bool Shift, bool Ctrl);
    void SetFocusInternal(TVirtualNode* Node);
    void LosingNode(TVirtualNode* Node);
    TVirtualNode* LastDescendant(TVirtualNode* Node);

    std::unique_ptr<class TNodePool> FPool;
    TVirtualNode* FRoot;  // hidden; its children are the top level
    unsigned FTotalCount = 0;
    std::vector<TVirtualNode*> FRows;
    bool FRowsDirty = false;
    bool FBuildingRows = false;
    bool FStructurePending = false;
    bool FSortPending = false;
    int FUpdateCount = 0;
    unsigned FSelectedCount = 0;
    TVirtualNode* FFocused = nullptr;
    TVirtualNode* FAnchor = nullptr;
    bool FMultiSelect = false;
    bool FAutoSort = false;
    TTextCompare FTextCompare = CompareCellText;
    int FSortColumn = NoColumn;
    TSortDirection FSortDirection = TSortDirection::Ascending;
    // The user actions in progress (nested TUserChange scopes) and what they changed so far.
    int FUserDepth = 0;
    int FUserChanged = 0;
    TVirtualNode* FUserLast = nullptr;
    std::string FSearchText;
    std::uint64_t FSearchLastMs = 0;
    std::string FTextA, FTextB;  // reused by comparisons and searches
};

}  // namespace kovalix::ui
