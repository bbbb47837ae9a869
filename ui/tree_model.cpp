/*
 * Keeps a tree of nodes with lazy initialisation, a flat list of the rows currently shown,
 * selection, focus, check states and sorting, and compares cell texts for sorting and typed
 * search. Nodes live in pooled slots below a hidden root. Structural calls edit the child vectors
 * and mark the rows dirty; EnsureRows rebuilds FRows on demand, calling InitNode and InitChildren
 * on the way, so the owner's Do* hooks fill nodes only when they are reached. Structure
 * notifications go through MarkStructure and wait while an update is open or rows are being built.
 * Selection and focus changes made inside a TUserChange scope are counted and reported once, when
 * the outermost scope finishes.
 */
#include "ui/tree_model.h"

#include <algorithm>
#include <exception>
#include <new>
#include <utility>

#include "base/utf.h"

namespace kovalix::ui {

// ---- Text order -----------------------------------------------------------------------------------

namespace {

// Folds case for ASCII and a few fixed code point ranges by a constant offset, so 'A' (0x41)
// becomes 'a' (0x61). One code point inside two of the ranges is left out, and everything else
// comes back unchanged, so comparisons stay per code point with no locale.
char32_t FoldCase(char32_t C) {
    if (C < 0x80) return C >= 'A' && C <= 'Z' ? C + 32 : C;
    if (C >= 0xC0 && C <= 0xDE && C != 0xD7) return C + 32;
    if (C >= 0x391 && C <= 0x3A9 && C != 0x3A2) return C + 32;
    if (C >= 0x410 && C <= 0x42F) return C + 32;
    if (C >= 0x400 && C <= 0x40F) return C + 80;
    return C;
}

// Only ASCII digits start a number run; every other character compares as an ordinary code point.
bool IsDigit(char C) { return C >= '0' && C <= '9'; }

// Reduces a comparison result to -1, 0 or 1, the form CompareCellText returns.
int Sign(long long V) { return V < 0 ? -1 : V > 0 ? 1 : 0; }

// Stable merge sort that stays in bounds whatever the comparison answers (owners' comparisons need
// not be a strict weak order). Compare gives negative, 0 or positive.
template <class T, class TCompare>
void MergeSort(std::vector<T>& Items, TCompare Compare) {
    // Bottom-up passes of widths 1, 2, 4 and so on alternate between Items and Buffer; with N = 5
    // three passes merge runs of 1, 2 and 4, and the last one writes all five items.
    const size_t N = Items.size();
    if (N < 2) return;
    // Buffer is sized up front because the merges assign by index.
    std::vector<T> Buffer(N);
    std::vector<T>* From = &Items;
    std::vector<T>* To = &Buffer;
    for (size_t Width = 1; Width < N; Width *= 2) {
        for (size_t Lo = 0; Lo < N; Lo += 2 * Width) {
            const size_t Mid = std::min(Lo + Width, N);
            const size_t Hi = std::min(Lo + 2 * Width, N);
            // The right item is taken only when strictly smaller than the left one, so equal items
            // keep their order. Every index stays within [Lo, Hi) whatever Compare answers, which
            // keeps the sort in bounds.
            size_t L = Lo, R = Mid, Out = Lo;
            while (L < Mid && R < Hi) (*To)[Out++] = Compare((*From)[R], (*From)[L]) < 0 ? (*From)[R++] : (*From)[L++];
            while (L < Mid) (*To)[Out++] = (*From)[L++];
            while (R < Hi) (*To)[Out++] = (*From)[R++];
        }
        // The merged result becomes the source of the next pass.
        std::swap(From, To);
    }
    // After an odd number of passes the sorted data sits in Buffer, so it is swapped into Items.
    if (From != &Items) Items.swap(*From);
}

}  // namespace

// Orders texts naturally: runs of digits compare by value, other code points by folded case, and
// an empty text comes before any other. Example: "file2" comes before "file10", because after the
// equal "file" the digit runs have 1 and 2 significant digits.
int CompareCellText(std::string_view A, std::string_view B) {
    // Both empty compare equal; otherwise the empty one comes first.
    if (A.empty() || B.empty()) return A.empty() ? (B.empty() ? 0 : -1) : 1;
    size_t I = 0, J = 0;
    long long NotationTie = 0;  // equal numbers: the shorter notation first, decided last
    while (I < A.size() && J < B.size()) {
        if (IsDigit(A[I]) && IsDigit(B[J])) {
            // Each side's digit run is consumed to its end, so the loop resumes after both
            // numbers.
            const size_t StartA = I, StartB = J;
            while (I < A.size() && IsDigit(A[I])) ++I;
            while (J < B.size() && IsDigit(B[J])) ++J;
            // Leading zeros are skipped but the last digit of a run is kept, so "000" counts as
            // the single significant digit "0".
            size_t SigA = StartA, SigB = StartB;
            while (SigA + 1 < I && A[SigA] == '0') ++SigA;
            while (SigB + 1 < J && B[SigB] == '0') ++SigB;
            // With leading zeros gone, the longer run is the bigger number: 12 against 9 gives
            // lengths 2 and 1, so 1.
            if (I - SigA != J - SigB) return I - SigA < J - SigB ? -1 : 1;
            // At equal length, comparing the digit characters gives the numeric order.
            const int Digits = A.substr(SigA, I - SigA).compare(B.substr(SigB, J - SigB));
            if (Digits != 0) return Sign(Digits);
            // Only the first difference in notation counts: "x007y" against "x7y" records 3 - 1 =
            // 2, and if nothing else differs the result is 1, putting "x7y" first.
            if (NotationTie == 0) NotationTie = static_cast<long long>(I - StartA) - static_cast<long long>(J - StartB);
            continue;
        }
        const char32_t Ca = FoldCase(DecodeUtf8(A, I));
        const char32_t Cb = FoldCase(DecodeUtf8(B, J));
        if (Ca != Cb) return Ca < Cb ? -1 : 1;
    }
    // A text that starts with the whole of the other comes after it.
    if (I < A.size()) return 1;
    if (J < B.size()) return -1;
    return Sign(NotationTie);
}

// Compares code point by code point with folded case; an empty Prefix always matches, and a Text
// that runs out first does not.
bool StartsWithFolded(std::string_view Text, std::string_view Prefix) {
    size_t I = 0, J = 0;
    while (J < Prefix.size()) {
        if (I >= Text.size()) return false;
        if (FoldCase(DecodeUtf8(Text, I)) != FoldCase(DecodeUtf8(Prefix, J))) return false;
    }
    return true;
}

bool ContainsFolded(std::string_view Text, std::string_view Part) {
    if (Part.empty()) return true;
    // Tried at every code point's start; list cells are short, so the plain search is enough.
    for (size_t I = 0; I < Text.size();) {
        if (StartsWithFolded(Text.substr(I), Part)) return true;
        DecodeUtf8(Text, I);
    }
    return false;
}

// ---- Node storage ---------------------------------------------------------------------------------

// Nodes come from chunks of slots so that a hundred thousand of them cost a few allocations; freed
// slots are reused. Handles stay valid until their node is deleted.
class TNodePool {
public:
    TNodePool() = default;
    TNodePool(const TNodePool&) = delete;
    TNodePool& operator=(const TNodePool&) = delete;

    // Reuses the most recently freed slot first; otherwise takes the next slot of the newest
    // chunk, adding a chunk of ChunkSize slots when none exists or the last is full. The node is
    // then built in the slot by placement new.
    TVirtualNode* New() {
        void* Slot;
        if (!FFree.empty()) {
            Slot = FFree.back();
            FFree.pop_back();
        } else {
            if (FChunks.empty() || FUsed == ChunkSize) {
                FChunks.push_back(std::make_unique<TSlot[]>(ChunkSize));
                FUsed = 0;
            }
            Slot = &FChunks.back()[FUsed++];
        }
        return new (Slot) TVirtualNode();
    }
    // Runs the destructor but keeps the memory: the slot joins the free list for New to reuse.
    void Delete(TVirtualNode* Node) {
        Node->~TVirtualNode();
        FFree.push_back(Node);
    }
    // Every node must have been destroyed with Delete first.
    void Reset() {
        FChunks.clear();
        FFree.clear();
        FUsed = 0;
    }

private:
    static constexpr size_t ChunkSize = 1024;
    // Raw storage sized and aligned for one node, so allocating a chunk constructs no nodes.
    struct alignas(TVirtualNode) TSlot {
        unsigned char Bytes[sizeof(TVirtualNode)];
    };
    std::vector<std::unique_ptr<TSlot[]>> FChunks;
    size_t FUsed = 0;
    std::vector<void*> FFree;
};

// Opening a scope saves the outer scope's count and last node and the focus, then starts a fresh
// count; FUserDepth above zero tells NoteUserChange that a scope is open.
TTreeModel::TUserChange::TUserChange(TTreeModel& Model)
    : FModel(Model), FFocusBefore(Model.FFocused), FOuterChanged(Model.FUserChanged), FOuterLast(Model.FUserLast) {
    ++Model.FUserDepth;
    Model.FUserChanged = 0;
    Model.FUserLast = nullptr;
}

// A scope left without Finish, for example by an exception, restores the outer state, dropping
// this scope's changes unreported.
TTreeModel::TUserChange::~TUserChange() {
    if (FFinished) return;
    --FModel.FUserDepth;
    FModel.FUserChanged = FOuterChanged;
    FModel.FUserLast = FOuterLast;
}

// Reports what changed; the handlers may start further user actions.
void TTreeModel::TUserChange::Finish() {
    if (FFinished) return;
    FFinished = true;
    // Inner counts merge into the outer scope. Example: an inner scope notes one node and the
    // outer none, so the outer Finish sees Changed = 1 with that node and calls DoChange(node);
    // two noted nodes give DoChange(nullptr).
    const int Changed = FModel.FUserChanged;
    TVirtualNode* Last = FModel.FUserLast;
    --FModel.FUserDepth;
    FModel.FUserChanged = FOuterChanged + Changed;  // an outer scope reports these with its own
    FModel.FUserLast = Changed ? Last : FOuterLast;
    // Only the outermost scope reports.
    if (FModel.FUserDepth > 0) return;
    // Counters are cleared before the handlers run, so scopes the handlers open start from zero.
    FModel.FUserChanged = 0;
    FModel.FUserLast = nullptr;
    if (FModel.FFocused != FFocusBefore) FModel.DoFocusChanged(FModel.FFocused);
    if (Changed > 0) FModel.DoChange(Changed == 1 ? Last : nullptr);
}

// Changes outside any scope are not counted; FUserLast keeps the most recent node.
void TTreeModel::NoteUserChange(TVirtualNode* Node) {
    if (FUserDepth == 0) return;
    ++FUserChanged;
    FUserLast = Node;
}

// ---- Structure ------------------------------------------------------------------------------------

TTreeModel::TTreeModel() : FPool(std::make_unique<TNodePool>()) {
    // The root is a hidden node that is always initialised, has its children created and stays
    // expanded, so its children are the top-level rows and the ancestor walks in IsVisible and
    // DeselectSubtree stop at it.
    FRoot = FPool->New();
    FRoot->FInitialized = true;
    FRoot->FChildrenInitialized = true;
    FRoot->FExpanded = true;
}

TTreeModel::~TTreeModel() {
    // Destruction frees every node without calling DoFreeNode.
    for (TVirtualNode* Child : FRoot->FChildren) FreeSubtree(Child, false);
    FPool->Delete(FRoot);
}

// Top-level nodes get level 0 and each level below adds one; FIndex is left for the caller to set.
TVirtualNode* TTreeModel::NewNode(TVirtualNode* Parent, void* Data) {
    TVirtualNode* Node = FPool->New();
    Node->FParent = Parent;
    Node->FData = Data;
    Node->FLevel = Parent == FRoot ? 0 : static_cast<std::uint16_t>(Parent->FLevel + 1);
    ++FTotalCount;
    return Node;
}

TVirtualNode* TTreeModel::AddChild(TVirtualNode* Parent, void* Data) {
    return InsertNode(Parent, TAttachMode::LastChild, Data);
}

// Before or After with no Target go to the first or last top-level place. Otherwise At is the
// sibling position: After a target at index 2 inserts at 3.
TVirtualNode* TTreeModel::InsertNode(TVirtualNode* Target, TAttachMode Mode, void* Data) {
    TVirtualNode* Parent;
    size_t At;
    if (Mode == TAttachMode::Before || Mode == TAttachMode::After) {
        if (!Target) {
            const TAttachMode AtEnd = Mode == TAttachMode::Before ? TAttachMode::FirstChild : TAttachMode::LastChild;
            return InsertNode(nullptr, AtEnd, Data);
        }
        Parent = Target->FParent;
        At = Target->FIndex + (Mode == TAttachMode::After ? 1 : 0);
    } else {
        Parent = Target ? Target : FRoot;
        At = Mode == TAttachMode::FirstChild ? 0 : Parent->FChildren.size();
    }
    TVirtualNode* Node = NewNode(Parent, Data);
    Parent->FChildren.insert(Parent->FChildren.begin() + static_cast<std::ptrdiff_t>(At), Node);
    // Renumbering from At keeps every FIndex equal to its position, which Unlink, GetNext and the
    // sibling getters rely on.
    Renumber(Parent, At);
    if (Parent != FRoot) {
        // Children added by hand count as created: no lazy creation on the next expansion.
        const bool HadButton = Parent->FHasChildren;
        Parent->FHasChildren = true;
        Parent->FChildrenInitialized = true;
        // Only a parent that has just gained its button is reported.
        if (!HadButton) NodeChanged(Parent);
    }
    MarkSortPending(Parent);
    // The rows change only when the new node can show: at top level, or under an expanded parent
    // that has a row itself.
    if (Parent == FRoot || (Parent->FExpanded && IsVisible(Parent))) MarkStructure();
    return Node;
}

void TTreeModel::Renumber(TVirtualNode* Parent, size_t From) {
    auto& Children = Parent->FChildren;
    for (size_t I = From; I < Children.size(); ++I) Children[I]->FIndex = static_cast<std::uint32_t>(I);
}

// Focus, anchor and selection let go of a node and its descendants before they are deleted.
void TTreeModel::LosingNode(TVirtualNode* Node) {
    // Walks the node and all its descendants. FDeleting makes DeleteNode, SetChildCount, InitNode
    // and SetExpanded ignore these nodes from now on, and each deselection keeps FSelectedCount in
    // step and counts as a user change.
    std::vector<TVirtualNode*> Stack{Node};
    while (!Stack.empty()) {
        TVirtualNode* N = Stack.back();
        Stack.pop_back();
        N->FDeleting = true;
        if (N->FSelected) {
            N->FSelected = false;
            --FSelectedCount;
            NoteUserChange(N);
        }
        if (FFocused == N) FFocused = nullptr;
        if (FAnchor == N) FAnchor = nullptr;
        Stack.insert(Stack.end(), N->FChildren.begin(), N->FChildren.end());
    }
}

// Erases the node from its parent's vector at FIndex, then renumbers the later siblings to close
// the gap.
void TTreeModel::Unlink(TVirtualNode* Node) {
    TVirtualNode* Parent = Node->FParent;
    auto& Siblings = Parent->FChildren;
    Siblings.erase(Siblings.begin() + Node->FIndex);
    Renumber(Parent, Node->FIndex);
}

// Children first, as owners free them; a failing hook does not stop the others and is rethrown last.
void TTreeModel::FreeSubtree(TVirtualNode* Node, bool CallHook) {
    std::exception_ptr Error;
    // Post-order walk with a stack of (node, next child index): a node is freed only after all its
    // children.
    std::vector<std::pair<TVirtualNode*, size_t>> Stack{{Node, 0}};
    while (!Stack.empty()) {
        // The binding is taken afresh on each pass because push_back can move the stack's storage.
        auto& [N, Next] = Stack.back();
        if (Next < N->FChildren.size()) {
            TVirtualNode* Child = N->FChildren[Next++];
            Stack.push_back({Child, 0});
            continue;
        }
        TVirtualNode* Done = N;
        Stack.pop_back();
        // With CallHook each node goes to DoFreeNode before its slot is returned; the first
        // exception is kept and later ones are dropped.
        if (CallHook) {
            try {
                DoFreeNode(Done);
            } catch (...) {
                if (!Error) Error = std::current_exception();
            }
        }
        --FTotalCount;
        // The slot goes back to the pool, so the handle is invalid from here on.
        FPool->Delete(Done);
    }
    if (Error) std::rethrow_exception(Error);
}

void TTreeModel::DeleteNode(TVirtualNode* Node) {
    if (!Node || Node == FRoot || Node->FDeleting) return;
    // Whether the node had a row is read before LosingNode and Unlink, while it still hangs in the
    // tree.
    const bool HadRow = IsVisible(Node);
    TVirtualNode* Parent = Node->FParent;
    // Detached before freeing, so DoFreeNode no longer finds the node among its siblings, and a
    // nested DeleteNode on it returns at the FDeleting check.
    LosingNode(Node);
    Unlink(Node);
    // A parent that lost its last child also loses its button.
    if (Parent != FRoot && Parent->FChildren.empty() && Parent->FHasChildren) {
        Parent->FHasChildren = false;
        NodeChanged(Parent);
    }
    if (HadRow)
        MarkStructure();
    else
        FRowsDirty = true;
    // Freed last, so an exception from a hook leaves the tree already consistent.
    FreeSubtree(Node, true);
}

void TTreeModel::DeleteChildren(TVirtualNode* Node, bool ResetHasChildren) {
    // Null stands for the root, so a null Node empties the whole tree.
    TVirtualNode* Parent = Node ? Node : FRoot;
    if (Parent->FDeleting) return;
    std::vector<TVirtualNode*> Children;
    // Swapping the vector out empties the parent at once, before any hook runs.
    Children.swap(Parent->FChildren);
    for (TVirtualNode* Child : Children) LosingNode(Child);
    if (Parent != FRoot) {
        // Cleared so that the next expansion asks DoInitChildren again.
        Parent->FChildrenInitialized = false;
        if (ResetHasChildren) {
            Parent->FHasChildren = false;
            Parent->FExpanded = false;
        }
        NodeChanged(Parent);
    }
    MarkStructure();
    std::exception_ptr Error;
    // Every subtree is freed even if an earlier one fails; the first exception is rethrown after
    // all of them.
    for (TVirtualNode* Child : Children) {
        try {
            FreeSubtree(Child, true);
        } catch (...) {
            if (!Error) Error = std::current_exception();
        }
    }
    if (Error) std::rethrow_exception(Error);
}

void TTreeModel::Clear() {
    // Clearing also drops the typed search text.
    FSearchText.clear();
    DeleteChildren(nullptr);
}

unsigned TTreeModel::RootNodeCount() const { return static_cast<unsigned>(FRoot->FChildren.size()); }

void TTreeModel::SetRootNodeCount(unsigned Count) { SetChildCount(nullptr, Count); }

unsigned TTreeModel::ChildCount(const TVirtualNode* Node) const {
    return static_cast<unsigned>((Node ? Node : FRoot)->FChildren.size());
}

// Null means the root. Shrinking cuts nodes from the end and growing appends nodes with null data.
// Example: from 3 children to 1, the nodes at 1 and 2 are released and node 2 is freed first.
void TTreeModel::SetChildCount(TVirtualNode* Node, unsigned Count) {
    TVirtualNode* Parent = Node ? Node : FRoot;
    if (Parent->FDeleting) return;
    const size_t Old = Parent->FChildren.size();
    // Whether the parent's children have rows, which decides between a notification and a plain
    // dirty mark.
    const bool Shown = Parent == FRoot || (Parent->FExpanded && IsVisible(Parent));
    if (Count < Old) {
        std::vector<TVirtualNode*> Gone(Parent->FChildren.begin() + Count, Parent->FChildren.end());
        for (TVirtualNode* Child : Gone) LosingNode(Child);
        // The vector is cut before freeing, so the tree no longer holds the released nodes when
        // DoFreeNode runs.
        Parent->FChildren.resize(Count);
        if (Shown)
            MarkStructure();
        else
            FRowsDirty = true;
        std::exception_ptr Error;
        for (auto It = Gone.rbegin(); It != Gone.rend(); ++It) {
            try {
                FreeSubtree(*It, true);
            } catch (...) {
                if (!Error) Error = std::current_exception();
            }
        }
        if (Error) std::rethrow_exception(Error);
    } else if (Count > Old) {
        Parent->FChildren.reserve(Count);
        for (size_t I = Old; I < Count; ++I) {
            TVirtualNode* Child = NewNode(Parent, nullptr);
            // Appended at the end, so each index is set directly with no renumbering.
            Child->FIndex = static_cast<std::uint32_t>(I);
            Parent->FChildren.push_back(Child);
        }
        MarkSortPending(Parent);
        if (Shown)
            MarkStructure();
        else
            FRowsDirty = true;
    }
    // A non-root parent counts its children as created, and its button follows the count; reaching
    // zero also collapses it.
    if (Parent != FRoot) {
        Parent->FChildrenInitialized = true;
        if (Parent->FHasChildren != (Count > 0)) {
            Parent->FHasChildren = Count > 0;
            if (!Parent->FHasChildren) Parent->FExpanded = false;
            NodeChanged(Parent);
            if (IsVisible(Parent)) MarkStructure();
        }
    }
}

// Clears FInitialized so the next read calls DoInitNode again; the children themselves stay. On a
// node without Recursive only that node is reset; with a null Node the top-level nodes are;
// Recursive resets every descendant too.
void TTreeModel::ReinitNode(TVirtualNode* Node, bool Recursive) {
    TVirtualNode* Start = Node ? Node : FRoot;
    if (Start != FRoot) Start->FInitialized = false;
    if (Recursive || Start == FRoot) {
        std::vector<TVirtualNode*> Stack(Start->FChildren.begin(), Start->FChildren.end());
        while (!Stack.empty()) {
            TVirtualNode* N = Stack.back();
            Stack.pop_back();
            N->FInitialized = false;
            if (Recursive) Stack.insert(Stack.end(), N->FChildren.begin(), N->FChildren.end());
        }
    }
    // Texts may change after reinitialisation, so a sort is scheduled again when auto sort has a
    // column.
    MarkSortPending(Start == FRoot ? FRoot : Start->FParent);
    MarkStructure();
}

void TTreeModel::SetNodeData(TVirtualNode* Node, void* Data) {
    // The root and a null node carry no data.
    if (!Node || Node == FRoot) return;
    Node->FData = Data;
    NodeChanged(Node);
}

// The root is hidden, so top-level nodes report no parent.
TVirtualNode* TTreeModel::NodeParent(const TVirtualNode* Node) const {
    return Node && Node->FParent != FRoot ? Node->FParent : nullptr;
}

bool TTreeModel::HasChildren(const TVirtualNode* Node) const {
    // The flag or children already present give a button; children not yet created by
    // DoInitChildren count through the flag.
    return Node && (Node->FHasChildren || !Node->FChildren.empty());
}

void TTreeModel::SetHasChildren(TVirtualNode* Node, bool Value) {
    if (!Node || Node == FRoot || Node->FHasChildren == Value) return;
    Node->FHasChildren = Value;
    // Clearing the flag on a node with no children also collapses it, and resets
    // FChildrenInitialized so that setting the flag again later lets DoInitChildren run.
    if (!Value && Node->FChildren.empty()) {
        Node->FExpanded = false;
        Node->FChildrenInitialized = false;
    }
    NodeChanged(Node);
}

// ---- Initialisation -------------------------------------------------------------------------------

void TTreeModel::InitNode(TVirtualNode* Node) {
    // The root, initialised nodes and nodes being deleted are skipped.
    if (!Node || Node->FInitialized || Node == FRoot || Node->FDeleting) return;
    Node->FInitialized = true;  // first, so that the hook may read the node through the tree
    // The hook gets a copy of the current flags and may change them; the result is applied only
    // after it returns.
    TNodeInitStates States;
    States.HasChildren = Node->FHasChildren;
    States.Expanded = Node->FExpanded;
    States.Filtered = Node->FFiltered;
    States.CheckType = Node->FCheckType;
    States.CheckState = Node->FCheckState;
    DoInitNode(NodeParent(Node), Node, States);
    // The hook may have deleted the node, so nothing more is written to it.
    if (Node->FDeleting) return;
    // Existing children keep the button whatever the hook says, and a node without children cannot
    // stay expanded.
    const bool HasChildren = States.HasChildren || !Node->FChildren.empty();
    const bool RowsChange =
        HasChildren != Node->FHasChildren || States.Expanded != Node->FExpanded || States.Filtered != Node->FFiltered;
    Node->FHasChildren = HasChildren;
    Node->FExpanded = States.Expanded && HasChildren;
    // A node that becomes filtered leaves the selection with its subtree, and a focus or anchor
    // among them is dropped.
    if (States.Filtered && !Node->FFiltered) DeselectSubtree(Node, true);
    Node->FFiltered = States.Filtered;
    Node->FCheckType = States.CheckType;
    Node->FCheckState = States.CheckState;
    // The rows rebuild reads the flags after initialising each node; elsewhere the rows are stale.
    if (RowsChange && !FBuildingRows) MarkStructure();
}

// The flag is set before the hook, so a nested call during DoInitChildren does nothing, and a node
// without a button gets no children. Count goes in as the current number and comes back as the
// wanted one, applied through SetChildCount: from 0 to 5 creates five nodes with null data.
void TTreeModel::InitChildren(TVirtualNode* Node) {
    if (Node->FChildrenInitialized) return;
    Node->FChildrenInitialized = true;
    if (!Node->FHasChildren) return;
    unsigned Count = static_cast<unsigned>(Node->FChildren.size());
    const unsigned Before = Count;
    DoInitChildren(Node, Count);
    if (Node->FDeleting) return;
    if (Count != Before) SetChildCount(Node, Count);
}

// ---- Rows -----------------------------------------------------------------------------------------

void TTreeModel::MarkStructure() {
    // The rows are always marked; the notification waits while an update is open or rows are being
    // built, and is sent by EndUpdate or at the end of EnsureRows.
    FRowsDirty = true;
    if (FUpdateCount > 0 || FBuildingRows)
        FStructurePending = true;
    else
        StructureChanged();
}

void TTreeModel::MarkSortPending(TVirtualNode* Parent) {
    (void)Parent;
    // The sort itself happens at the next EnsureRows, over the whole tree, and only when auto sort
    // has a column.
    if (FAutoSort && FSortColumn != NoColumn) {
        FSortPending = true;
        FRowsDirty = true;
    }
}

// FBuildingRows stops a hook from starting a nested rebuild; calls made meanwhile read FRows as it
// stands.
void TTreeModel::EnsureRows() {
    if (!FRowsDirty || FBuildingRows) return;
    FBuildingRows = true;
    try {
        // A hook that changes the tree while the rows are built gets another pass, within reason.
        for (int Pass = 0; FRowsDirty && Pass < 4; ++Pass) {
            // Cleared before the pass, so a hook that dirties the rows during it causes another
            // pass; after four passes the rows may still be marked dirty, and the next call builds
            // again.
            FRowsDirty = false;
            if (FSortPending) {
                FSortPending = false;
                SortLevels(FRoot, FSortColumn, FSortDirection);
            }
            BuildRows();
        }
    } catch (...) {
        // The rows stay dirty, so the next call retries the build.
        FBuildingRows = false;
        FRowsDirty = true;
        throw;
    }
    FBuildingRows = false;
    // A notification deferred during the build is sent now, unless an update is still open, in
    // which case EndUpdate sends it.
    if (FStructurePending && FUpdateCount == 0) {
        FStructurePending = false;
        StructureChanged();
    }
}

// Pre-order walk of the nodes with rows: each node reached is initialised, filtered nodes are
// skipped with their subtrees, and expanded nodes have their children created and walked. Each
// row's index is cached in FRow.
void TTreeModel::BuildRows() {
    FRows.clear();
    // Reserves room for the top-level nodes only; the vector grows past that as needed.
    FRows.reserve(FRoot->FChildren.size());
    std::vector<std::pair<TVirtualNode*, size_t>> Stack{{FRoot, 0}};
    while (!Stack.empty()) {
        TVirtualNode* Parent = Stack.back().first;
        const size_t Next = Stack.back().second;
        if (Next >= Parent->FChildren.size()) {
            Stack.pop_back();
            continue;
        }
        Stack.back().second = Next + 1;
        TVirtualNode* Node = Parent->FChildren[Next];
        InitNode(Node);
        // A node deleted by a hook or filtered gets no row, and its children are not walked.
        if (Node->FDeleting || Node->FFiltered) continue;
        Node->FRow = static_cast<std::int32_t>(FRows.size());
        FRows.push_back(Node);
        if (!Node->FExpanded) continue;
        InitChildren(Node);
        // An expanded node whose children came out empty loses its expansion and its button.
        if (Node->FChildren.empty()) {
            Node->FExpanded = false;
            Node->FHasChildren = false;
            continue;
        }
        Stack.push_back({Node, 0});
    }
}

int TTreeModel::RowCount() {
    EnsureRows();
    return static_cast<int>(FRows.size());
}

TVirtualNode* TTreeModel::RowNode(int Row) {
    EnsureRows();
    return Row >= 0 && Row < static_cast<int>(FRows.size()) ? FRows[static_cast<size_t>(Row)] : nullptr;
}

// Reads the cached rows without rebuilding: -1 while they are stale. A node that lost its row may
// still hold an old FRow, hence the check that FRows holds this node at that index.
int TTreeModel::KnownRow(const TVirtualNode* Node) const {
    if (!Node || FRowsDirty) return -1;
    const int Row = Node->FRow;
    return Row >= 0 && Row < static_cast<int>(FRows.size()) && FRows[static_cast<size_t>(Row)] == Node ? Row : -1;
}

// Same check as KnownRow, but rebuilds first, so hooks may run.
int TTreeModel::NodeRow(TVirtualNode* Node) {
    if (!Node) return -1;
    EnsureRows();
    const int Row = Node->FRow;
    return Row >= 0 && Row < static_cast<int>(FRows.size()) && FRows[static_cast<size_t>(Row)] == Node ? Row : -1;
}

// Works from the flags, not FRows: a node has a row when it and all its ancestors are unfiltered
// and every ancestor is expanded.
bool TTreeModel::IsVisible(const TVirtualNode* Node) const {
    if (!Node || Node == FRoot || Node->FFiltered) return false;
    for (const TVirtualNode* P = Node->FParent; P != FRoot; P = P->FParent)
        if (!P->FExpanded || P->FFiltered) return false;
    return true;
}

void TTreeModel::BeginUpdate() { ++FUpdateCount; }

void TTreeModel::EndUpdate() {
    // An EndUpdate with no open update is ignored; only the last of nested ones sends the deferred
    // notification.
    if (FUpdateCount == 0 || --FUpdateCount > 0) return;
    if (FStructurePending) {
        FStructurePending = false;
        StructureChanged();
    }
}

// ---- Iteration ------------------------------------------------------------------------------------

TVirtualNode* TTreeModel::LastDescendant(TVirtualNode* Node) {
    while (!Node->FChildren.empty()) Node = Node->FChildren.back();
    return Node;
}

TVirtualNode* TTreeModel::GetFirst() { return GetFirstChild(nullptr); }

TVirtualNode* TTreeModel::GetLast() {
    // The deepest last child, whatever the expansion or filter; nullptr for an empty tree.
    TVirtualNode* Node = LastDescendant(FRoot);
    if (Node == FRoot) return nullptr;
    InitNode(Node);
    return Node;
}

// One pre-order step over the nodes that exist, whatever the expansion or filter: the first child,
// else the next sibling of the node or of its nearest ancestor that has one, else nullptr.
// Children not yet created by DoInitChildren are not visited. The result is initialised.
TVirtualNode* TTreeModel::GetNext(TVirtualNode* Node) {
    if (!Node) return nullptr;
    TVirtualNode* Result = nullptr;
    if (!Node->FChildren.empty()) {
        Result = Node->FChildren.front();
    } else {
        for (TVirtualNode* N = Node; N != FRoot; N = N->FParent) {
            if (N->FIndex + 1 < N->FParent->FChildren.size()) {
                Result = N->FParent->FChildren[N->FIndex + 1];
                break;
            }
        }
    }
    InitNode(Result);
    return Result;
}

// The reverse step: the previous sibling's last descendant, else the parent; the first top-level
// node gives nullptr.
TVirtualNode* TTreeModel::GetPrevious(TVirtualNode* Node) {
    if (!Node) return nullptr;
    TVirtualNode* Result;
    if (Node->FIndex > 0)
        Result = LastDescendant(Node->FParent->FChildren[Node->FIndex - 1]);
    else
        Result = Node->FParent == FRoot ? nullptr : Node->FParent;
    InitNode(Result);
    return Result;
}

TVirtualNode* TTreeModel::GetFirstChild(TVirtualNode* Node) {
    TVirtualNode* Parent = Node ? Node : FRoot;
    TVirtualNode* Result = Parent->FChildren.empty() ? nullptr : Parent->FChildren.front();
    InitNode(Result);
    return Result;
}

TVirtualNode* TTreeModel::GetLastChild(TVirtualNode* Node) {
    TVirtualNode* Parent = Node ? Node : FRoot;
    TVirtualNode* Result = Parent->FChildren.empty() ? nullptr : Parent->FChildren.back();
    InitNode(Result);
    return Result;
}

TVirtualNode* TTreeModel::GetNextSibling(TVirtualNode* Node) {
    if (!Node || Node == FRoot) return nullptr;
    const auto& Siblings = Node->FParent->FChildren;
    TVirtualNode* Result = Node->FIndex + 1 < Siblings.size() ? Siblings[Node->FIndex + 1] : nullptr;
    InitNode(Result);
    return Result;
}

TVirtualNode* TTreeModel::GetPreviousSibling(TVirtualNode* Node) {
    if (!Node || Node == FRoot || Node->FIndex == 0) return nullptr;
    TVirtualNode* Result = Node->FParent->FChildren[Node->FIndex - 1];
    InitNode(Result);
    return Result;
}

// These follow rows, so collapsed and filtered nodes are passed over.
TVirtualNode* TTreeModel::GetFirstVisible() { return RowNode(0); }

TVirtualNode* TTreeModel::GetLastVisible() { return RowNode(RowCount() - 1); }

TVirtualNode* TTreeModel::GetNextVisible(TVirtualNode* Node) {
    // A node without a row gives nullptr.
    const int Row = NodeRow(Node);
    return Row < 0 ? nullptr : RowNode(Row + 1);
}

TVirtualNode* TTreeModel::GetPreviousVisible(TVirtualNode* Node) {
    const int Row = NodeRow(Node);
    return Row < 0 ? nullptr : RowNode(Row - 1);
}

// Walks the whole tree in pre-order, so selected nodes without rows are found too; the count lets
// an empty selection return at once.
TVirtualNode* TTreeModel::GetFirstSelected() {
    if (FSelectedCount == 0) return nullptr;
    for (TVirtualNode* N = GetFirst(); N; N = GetNext(N))
        if (N->FSelected) return N;
    return nullptr;
}

TVirtualNode* TTreeModel::GetNextSelected(TVirtualNode* Node) {
    if (FSelectedCount == 0) return nullptr;
    for (TVirtualNode* N = GetNext(Node); N; N = GetNext(N))
        if (N->FSelected) return N;
    return nullptr;
}

std::vector<TVirtualNode*> TTreeModel::SelectedNodes() {
    std::vector<TVirtualNode*> Result;
    Result.reserve(FSelectedCount);
    // Stops as soon as every selected node has been found.
    for (TVirtualNode* N = GetFirst(); N && Result.size() < FSelectedCount; N = GetNext(N))
        if (N->FSelected) Result.push_back(N);
    return Result;
}

void TTreeModel::CellText(TVirtualNode* Node, int Column, int TextType, std::string& Buffer) {
    // The buffer is cleared first, so a null node or the root gives an empty text; the node is
    // initialised before DoGetText reads it.
    Buffer.clear();
    if (!Node || Node == FRoot) return;
    InitNode(Node);
    DoGetText(Node, Column, TextType, Buffer);
}

// ---- Expansion, filter, checks --------------------------------------------------------------------

void TTreeModel::SetExpanded(TVirtualNode* Node, bool Value) {
    if (!Node || Node == FRoot || Node->FDeleting) return;
    // Initialised first because DoInitNode may set the expansion itself.
    InitNode(Node);
    if (Node->FExpanded == Value) return;
    if (Value) {
        if (!HasChildren(Node)) return;
        // DoExpanding may refuse, or delete the node.
        if (!DoExpanding(Node) || Node->FDeleting) return;
        InitChildren(Node);
        // No children came from DoInitChildren: the button goes, and FChildrenInitialized is
        // cleared so a later expansion asks again.
        if (Node->FChildren.empty()) {
            Node->FHasChildren = false;
            Node->FChildrenInitialized = false;
            NodeChanged(Node);
            return;
        }
        Node->FExpanded = true;
        if (IsVisible(Node))
            MarkStructure();
        else
            FRowsDirty = true;
        DoExpanded(Node);
    } else {
        if (!DoCollapsing(Node) || Node->FDeleting) return;
        Node->FExpanded = false;
        // Collapsing deselects the descendants and moves a focus or anchor among them to the node.
        DeselectSubtree(Node, false);
        if (IsVisible(Node) || Node->FParent == FRoot)
            MarkStructure();
        else
            FRowsDirty = true;
        DoCollapsed(Node);
    }
    NodeChanged(Node);
}

// A null Node expands every top-level subtree. The update batches the structure notifications into
// one at EndUpdate, which also runs when an exception escapes.
void TTreeModel::FullExpand(TVirtualNode* Node) {
    BeginUpdate();
    try {
        std::vector<TVirtualNode*> Stack;
        if (Node)
            Stack.push_back(Node);
        else
            Stack.assign(FRoot->FChildren.rbegin(), FRoot->FChildren.rend());
        // Expanding creates lazy children, which are then pushed and expanded in turn.
        while (!Stack.empty()) {
            TVirtualNode* N = Stack.back();
            Stack.pop_back();
            InitNode(N);
            if (HasChildren(N)) SetExpanded(N, true);
            // Children are pushed after the expansion, so those just created by DoInitChildren are
            // included.
            Stack.insert(Stack.end(), N->FChildren.rbegin(), N->FChildren.rend());
        }
    } catch (...) {
        EndUpdate();
        throw;
    }
    EndUpdate();
}

void TTreeModel::FullCollapse(TVirtualNode* Node) {
    BeginUpdate();
    try {
        std::vector<TVirtualNode*> Stack;
        if (Node)
            Stack.push_back(Node);
        else
            Stack.assign(FRoot->FChildren.begin(), FRoot->FChildren.end());
        std::vector<TVirtualNode*> Order;
        while (!Stack.empty()) {
            TVirtualNode* N = Stack.back();
            Stack.pop_back();
            // Each expanded node enters Order before its descendants, so the reversed order
            // collapses descendants first.
            if (N->FExpanded) Order.push_back(N);
            Stack.insert(Stack.end(), N->FChildren.begin(), N->FChildren.end());
        }
        // Deepest first, so a collapsing hook that deletes children sees its own subtree intact.
        for (auto It = Order.rbegin(); It != Order.rend(); ++It) SetExpanded(*It, false);
    } catch (...) {
        EndUpdate();
        throw;
    }
    EndUpdate();
}

void TTreeModel::SetFiltered(TVirtualNode* Node, bool Value) {
    if (!Node || Node == FRoot || Node->FFiltered == Value) return;
    // A filtered node loses its row with its subtree; filtering deselects them and drops a focus
    // or anchor among them.
    Node->FFiltered = Value;
    if (Value) DeselectSubtree(Node, true);
    // Whether the node had a row or gets one depends on its ancestors only.
    bool AncestorsShown = true;
    // The walk goes to the root without stopping, so any collapsed or filtered ancestor clears
    // AncestorsShown.
    for (TVirtualNode* P = Node->FParent; P != FRoot; P = P->FParent)
        if (!P->FExpanded || P->FFiltered) AncestorsShown = false;
    if (AncestorsShown)
        MarkStructure();
    else
        FRowsDirty = true;
}

void TTreeModel::SetCheckType(TVirtualNode* Node, TCheckType Value) {
    if (!Node || Node == FRoot || Node->FCheckType == Value) return;
    Node->FCheckType = Value;
    NodeChanged(Node);
}

void TTreeModel::SetCheckState(TVirtualNode* Node, TCheckState Value) {
    if (!Node || Node == FRoot || Node->FCheckState == Value) return;
    // DoChecking may refuse, delete the node or change Value; a Value changed to the current state
    // does nothing. DoChecked runs after the state is stored.
    if (!DoChecking(Node, Value) || Node->FDeleting || Node->FCheckState == Value) return;
    Node->FCheckState = Value;
    NodeChanged(Node);
    DoChecked(Node);
}

void TTreeModel::ToggleCheck(TVirtualNode* Node) {
    // Any state other than Checked becomes Checked; nodes without a check type are ignored.
    if (!Node || Node->FCheckType == TCheckType::None) return;
    SetCheckState(Node, Node->FCheckState == TCheckState::Checked ? TCheckState::Unchecked : TCheckState::Checked);
}

// ---- Selection ------------------------------------------------------------------------------------

void TTreeModel::SetMultiSelect(bool Value) {
    if (FMultiSelect == Value) return;
    FMultiSelect = Value;
    // Turning multi selection off with several nodes selected keeps one: the focused node if
    // selected, else the first selected in tree order.
    if (!Value && FSelectedCount > 1) {
        TVirtualNode* Keep = FFocused && FFocused->FSelected ? FFocused : GetFirstSelected();
        ClearSelection();
        SetSelectedInternal(Keep, true);
    }
}

void TTreeModel::SetSelectedInternal(TVirtualNode* Node, bool Value) {
    if (!Node || Node == FRoot || Node->FSelected == Value) return;
    // In single selection, selecting a node first clears the others.
    if (Value && !FMultiSelect && FSelectedCount > 0) ClearSelection();
    Node->FSelected = Value;
    if (Value)
        ++FSelectedCount;
    else
        --FSelectedCount;
    // Every change counts as a user change and is passed to NodeChanged.
    NoteUserChange(Node);
    NodeChanged(Node);
}

void TTreeModel::SetSelected(TVirtualNode* Node, bool Value) {
    // Only selecting initialises the node; deselecting calls no hook.
    if (Node && Value) InitNode(Node);
    SetSelectedInternal(Node, Value);
}

void TTreeModel::ClearSelection() {
    if (FSelectedCount == 0) return;
    std::vector<TVirtualNode*> Stack(FRoot->FChildren.rbegin(), FRoot->FChildren.rend());
    // Stops as soon as the count reaches zero.
    while (!Stack.empty() && FSelectedCount > 0) {
        TVirtualNode* N = Stack.back();
        Stack.pop_back();
        if (N->FSelected) SetSelectedInternal(N, false);
        Stack.insert(Stack.end(), N->FChildren.rbegin(), N->FChildren.rend());
    }
}

void TTreeModel::SelectAll() {
    // Single selection selects only the focused node, nothing without a focus.
    if (!FMultiSelect) {
        SetSelectedInternal(FFocused, true);
        return;
    }
    // Only rows are selected, so collapsed and filtered nodes stay unselected.
    const int Count = RowCount();
    for (int Row = 0; Row < Count; ++Row) SetSelectedInternal(FRows[static_cast<size_t>(Row)], true);
}

// Node's descendants, and Node itself with IncludeSelf, lose their rows: they leave the selection, and a
// focus or anchor among them moves to Node (collapse) or goes (filter).
void TTreeModel::DeselectSubtree(TVirtualNode* Node, bool IncludeSelf) {
    // True for Node itself with IncludeSelf, and for any node below Node.
    const auto Hidden = [&](const TVirtualNode* T) {
        if (!T) return false;
        if (T == Node) return IncludeSelf;
        for (const TVirtualNode* P = T->FParent; P && P != FRoot; P = P->FParent)
            if (P == Node) return true;
        return false;
    };
    if (IncludeSelf && Node->FSelected) SetSelectedInternal(Node, false);
    if (FSelectedCount > 0) {
        std::vector<TVirtualNode*> Stack(Node->FChildren.begin(), Node->FChildren.end());
        while (!Stack.empty()) {
            TVirtualNode* N = Stack.back();
            Stack.pop_back();
            if (N->FSelected) SetSelectedInternal(N, false);
            Stack.insert(Stack.end(), N->FChildren.begin(), N->FChildren.end());
        }
    }
    // A collapse (IncludeSelf false) moves the focus to the collapsed node; a filter clears it.
    TVirtualNode* Replacement = IncludeSelf ? nullptr : Node;
    if (Hidden(FAnchor)) FAnchor = Replacement;
    if (Hidden(FFocused)) SetFocusInternal(Replacement);
}

void TTreeModel::SetFocusInternal(TVirtualNode* Node) {
    // The old and the new node are both passed to NodeChanged.
    if (FFocused == Node) return;
    TVirtualNode* Old = FFocused;
    FFocused = Node;
    if (Old) NodeChanged(Old);
    if (Node) NodeChanged(Node);
}

void TTreeModel::SetFocusedNode(TVirtualNode* Node) {
    // A null Node clears the focus; InitNode ignores null.
    if (Node == FRoot) return;
    InitNode(Node);
    SetFocusInternal(Node);
}

void TTreeModel::SelectRange(int FromRow, int ToRow, bool Keep) {
    // Bounds are swapped, so rows 5 to 2 select 2 to 5.
    if (FromRow > ToRow) std::swap(FromRow, ToRow);
    if (!Keep) {
        // Deselect what falls outside the range, leaving the range's nodes alone (no needless reports).
        std::vector<TVirtualNode*> Stack(FRoot->FChildren.begin(), FRoot->FChildren.end());
        while (!Stack.empty() && FSelectedCount > 0) {
            TVirtualNode* N = Stack.back();
            Stack.pop_back();
            if (N->FSelected) {
                // A selected node without a row gets -1 and, when FromRow is at least 0, is
                // deselected.
                const int Row = NodeRow(N);
                if (Row < FromRow || Row > ToRow) SetSelectedInternal(N, false);
            }
            Stack.insert(Stack.end(), N->FChildren.begin(), N->FChildren.end());
        }
    }
    // Rows past the end give null nodes, which are ignored.
    for (int Row = FromRow; Row <= ToRow; ++Row) SetSelectedInternal(RowNode(Row), true);
}

// With multi selection, Shift selects the range from the anchor to Node, and Ctrl adds it to the
// selection; Ctrl alone moves only the focus. Otherwise Node becomes the only selected node and
// the anchor.
void TTreeModel::MoveFocusTo(TVirtualNode* Node, bool Shift, bool Ctrl) {
    if (!Node) return;
    if (FMultiSelect && Shift) {
        // An anchor without a row falls back to the focus if it has one, else to Node.
        if (NodeRow(FAnchor) < 0) FAnchor = NodeRow(FFocused) >= 0 ? FFocused : Node;
        SelectRange(NodeRow(FAnchor), NodeRow(Node), Ctrl);
    } else if (!(FMultiSelect && Ctrl)) {
        // A node that is already the only selected one is left alone, so nothing is reported.
        if (!Node->FSelected || FSelectedCount > 1) {
            if (FMultiSelect)
                SelectRange(NodeRow(Node), NodeRow(Node), false);
            else
                SetSelectedInternal(Node, true);
        }
        FAnchor = Node;
    }
    SetFocusInternal(Node);
}

void TTreeModel::ClickSelect(TVirtualNode* Node, bool Shift, bool Ctrl) {
    TUserChange Change(*this);
    // No node under the click clears the selection unless a modifier is held.
    if (!Node) {
        if (!Ctrl && !Shift) ClearSelection();
    } else if (FMultiSelect && Ctrl && !Shift) {
        // Ctrl alone toggles the node and makes it the anchor and focus.
        SetSelectedInternal(Node, !Node->FSelected);
        FAnchor = Node;
        SetFocusInternal(Node);
    } else {
        MoveFocusTo(Node, Shift, Shift && Ctrl);  // Ctrl+Shift adds the range to the selection
    }
    Change.Finish();
}

void TTreeModel::Navigate(TNavigationKey Key, bool Shift, bool Ctrl, int PageRows) {
    const int Count = RowCount();
    if (Count == 0) return;
    TUserChange Change(*this);
    const int Row = NodeRow(FFocused);
    const int Last = Count - 1;
    const int Page = std::max(1, PageRows);
    int Target = -1;
    // A focus without a row: End goes to the last row, any other key to the first.
    if (Row < 0) {
        Target = Key == TNavigationKey::End ? Last : 0;
    } else {
        switch (Key) {
            case TNavigationKey::Up:
                Target = std::max(Row - 1, 0);
                break;
            case TNavigationKey::Down:
                Target = std::min(Row + 1, Last);
                break;
            case TNavigationKey::PageUp:
                Target = std::max(Row - Page, 0);
                break;
            case TNavigationKey::PageDown:
                Target = std::min(Row + Page, Last);
                break;
            case TNavigationKey::Home:
                Target = 0;
                break;
            case TNavigationKey::End:
                Target = Last;
                break;
            case TNavigationKey::Left:
                // Left collapses an expanded focus, else moves to the parent's row; a collapsed
                // top-level node stays put.
                if (FFocused->FExpanded)
                    SetExpanded(FFocused, false);
                else if (NodeParent(FFocused))
                    Target = NodeRow(FFocused->FParent);
                break;
            case TNavigationKey::Right:
                // Right expands a collapsed node with a button; on an expanded one it steps down
                // only when the next row is its child.
                if (HasChildren(FFocused) && !FFocused->FExpanded) {
                    SetExpanded(FFocused, true);
                } else if (FFocused->FExpanded) {
                    TVirtualNode* Next = RowNode(Row + 1);
                    if (Next && Next->FParent == FFocused) Target = Row + 1;
                }
                break;
        }
    }
    // Expanding or collapsing alone moves no focus.
    if (Target >= 0) MoveFocusTo(RowNode(Target), Shift, Ctrl);
    Change.Finish();
}

bool TTreeModel::IncrementalSearchActive(std::uint64_t NowMs) const {
    return !FSearchText.empty() && NowMs - FSearchLastMs <= IncrementalSearchTimeoutMs;
}

TVirtualNode* TTreeModel::IncrementalSearch(char32_t Ch, std::uint64_t NowMs, int Column) {
    // Control characters and values past the Unicode range are ignored and leave the search text
    // as it is.
    if (Ch < 0x20 || Ch == 0x7F || Ch > 0x10FFFF) return nullptr;
    // Past the timeout a key starts a new search text.
    if (!IncrementalSearchActive(NowMs)) FSearchText.clear();
    FSearchLastMs = NowMs;
    AppendUtf8(FSearchText, Ch);
    const int Count = RowCount();
    if (Count == 0) return nullptr;
    // "aaa" cycles through the rows starting with "a"; a fresh letter starts after the focus, a longer
    // text at the focus (the focused row may still match it).
    std::string_view Prefix = FSearchText;
    size_t Pos = 0;
    const char32_t First = DecodeUtf8(FSearchText, Pos);
    // True when every typed code point equals the first, in which case the search uses only that
    // one code point.
    bool Repeated = true;
    while (Pos < FSearchText.size())
        if (DecodeUtf8(FSearchText, Pos) != First) Repeated = false;
    if (Repeated) {
        Pos = 0;
        DecodeUtf8(FSearchText, Pos);
        Prefix = std::string_view(FSearchText).substr(0, Pos);
    }
    const int Focus = NodeRow(FFocused);
    // Example: with the focus on row 4, typing "a" then "a" searches for "a" from row 5, while
    // "ab" searches from row 4.
    const int Start = Focus < 0 ? 0 : (Repeated ? Focus + 1 : Focus);
    for (int K = 0; K < Count; ++K) {
        // The index wraps modulo Count, so every row is tried once.
        TVirtualNode* Node = FRows[static_cast<size_t>((Start + K) % Count)];
        CellText(Node, Column, ttNormal, FTextA);
        if (!StartsWithFolded(FTextA, Prefix)) continue;
        // The match gets focused in a scope of its own, so the change is reported.
        TUserChange Change(*this);
        MoveFocusTo(Node, false, false);
        Change.Finish();
        return Node;
    }
    return nullptr;
}

// ---- Sorting --------------------------------------------------------------------------------------

void TTreeModel::SortChildren(TVirtualNode* Parent, int Column, TSortDirection Direction) {
    auto& Children = Parent->FChildren;
    if (Children.size() < 2) return;
    // Children are initialised first because hooks may add siblings or delete the parent, both
    // checked again next.
    for (size_t I = 0; I < Children.size(); ++I) InitNode(Children[I]);  // hooks may add siblings
    if (Parent->FDeleting || Children.size() < 2) return;
    // Flip negates each comparison for descending order; the stable merge keeps ties in their
    // order either way.
    const int Flip = Direction == TSortDirection::Descending ? -1 : 1;
    // Sorted in a copy: a comparison that throws leaves the order as it was.
    std::vector<TVirtualNode*> Order = Children;
    if (CompareByText(Column)) {
        // Each text fetched once, not once per comparison.
        std::vector<std::string> Texts(Order.size());
        for (size_t I = 0; I < Order.size(); ++I) CellText(Order[I], Column, ttNormal, Texts[I]);
        // Indexes into Texts are sorted, then mapped back to nodes.
        std::vector<std::uint32_t> Index(Order.size());
        for (size_t I = 0; I < Index.size(); ++I) Index[I] = static_cast<std::uint32_t>(I);
        MergeSort(Index, [&](std::uint32_t A, std::uint32_t B) { return Flip * FTextCompare(Texts[A], Texts[B]); });
        for (size_t I = 0; I < Index.size(); ++I) Order[I] = Children[Index[I]];
    } else {
        MergeSort(Order, [&](TVirtualNode* A, TVirtualNode* B) { return Flip * DoCompareNodes(A, B, Column); });
    }
    if (Order.size() != Children.size()) return;  // a hook changed the level meanwhile
    Children.swap(Order);
    Renumber(Parent, 0);
    // Only marks the rows dirty; callers decide on the notification.
    FRowsDirty = true;
}

// Sorts Parent's children and those of every descendant that already has child nodes, collapsed
// ones included; no children are created for it.
void TTreeModel::SortLevels(TVirtualNode* Parent, int Column, TSortDirection Direction) {
    if (Column == NoColumn) return;
    std::vector<TVirtualNode*> Stack{Parent};
    while (!Stack.empty()) {
        TVirtualNode* N = Stack.back();
        Stack.pop_back();
        SortChildren(N, Column, Direction);
        for (TVirtualNode* Child : N->FChildren)
            if (!Child->FChildren.empty()) Stack.push_back(Child);
    }
}

void TTreeModel::SortTree(int Column, TSortDirection Direction) {
    // The sort state is stored and the pending flag cleared, since the sort happens now.
    FSortColumn = Column;
    FSortDirection = Direction;
    FSortPending = false;
    SortLevels(FRoot, Column, Direction);
    MarkStructure();  // the header shows the new sort state even when nothing moved
}

// Sorts one level only and leaves the stored sort column unchanged.
void TTreeModel::Sort(TVirtualNode* Node, int Column, TSortDirection Direction) {
    if (Column == NoColumn) return;
    SortChildren(Node ? Node : FRoot, Column, Direction);
    MarkStructure();
}

void TTreeModel::Resort() { SortTree(FSortColumn, FSortDirection); }

void TTreeModel::SetAutoSort(bool Value) {
    if (FAutoSort == Value) return;
    FAutoSort = Value;
    // Turning auto sort on with a sort column schedules a full sort at the next EnsureRows.
    if (Value && FSortColumn != NoColumn) {
        MarkSortPending(FRoot);
        MarkStructure();
    }
}

// ---- Default hooks --------------------------------------------------------------------------------

void TTreeModel::DoInitNode(TVirtualNode*, TVirtualNode*, TNodeInitStates&) {}
// By default Count comes back unchanged, so no children are created.
void TTreeModel::DoInitChildren(TVirtualNode*, unsigned&) {}
void TTreeModel::DoFreeNode(TVirtualNode*) {}
void TTreeModel::DoGetText(TVirtualNode*, int, int, std::string&) {}
// By default SortChildren takes the text path.
bool TTreeModel::CompareByText(int) { return true; }

// Fetches both texts into the member buffers FTextA and FTextB, reused across comparisons.
int TTreeModel::DoCompareNodes(TVirtualNode* A, TVirtualNode* B, int Column) {
    CellText(A, Column, ttNormal, FTextA);
    CellText(B, Column, ttNormal, FTextB);
    return FTextCompare(FTextA, FTextB);
}

bool TTreeModel::DoExpanding(TVirtualNode*) { return true; }
bool TTreeModel::DoCollapsing(TVirtualNode*) { return true; }
void TTreeModel::DoExpanded(TVirtualNode*) {}
void TTreeModel::DoCollapsed(TVirtualNode*) {}
// By default every check change is accepted as asked.
bool TTreeModel::DoChecking(TVirtualNode*, TCheckState&) { return true; }
void TTreeModel::DoChecked(TVirtualNode*) {}
void TTreeModel::DoChange(TVirtualNode*) {}
void TTreeModel::DoFocusChanged(TVirtualNode*) {}

}  // namespace kovalix::ui
