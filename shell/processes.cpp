/*
 * Binds the tree's rows to a TProcessRateList by index. Each Refresh rebuilds the list from the
 * rate table and resets the row count. The tree's callbacks find each row's item through ItemOf to
 * give its text, colour, icon and sort order.
 */
#include "shell/processes.h"

#include "core/formatter.h"
#include "core/settings.h"
#include "shell/process_icon.h"

namespace kovalix {

TProcesses::TProcesses(ui::TWindow* Parent, TProcessRateTable* Table) : TLazVirtualStringTree(Parent) {
    // With no table given, one is made over the program's track and kept in FOwnTable for the
    // list's lifetime.
    if (!Table) {
        FOwnTable = std::make_unique<TProcessTrackRates>(ProcessTrack());
        Table = FOwnTable.get();
    }
    FTable = Table;
    FIcons = new TProcessIconCache(this);
    SetImages(FIcons);
    // A row's object is the index of its item, so the per-second rebuild never leaves a row pointing
    // at a freed item.
    OnInitNode = [this](TObject*, ui::TVirtualNode*, ui::TVirtualNode* Node, ui::TNodeInitStates&) {
        SetNodeObject(Node, reinterpret_cast<void*>(static_cast<std::uintptr_t>(NodeIndex(Node))));
    };
    OnGetText = [this](TObject*, ui::TVirtualNode* Node, int Column, int, std::string& Text) {
        const TProcessRateItem* Item = ItemOf(Node);
        Text = Item ? ProcessRateCellText(*Item, Column, Formatter()) : std::string();
    };
    OnPaintText = [](TObject*, ui::TVirtualNode*, int Column, ui::TCellTextStyle& Style) {
        if (Column == pcDownload) Style.Color = ColorToRGB(Settings().RecvColor);
        if (Column == pcUpload) Style.Color = ColorToRGB(Settings().SendColor);
    };
    OnGetImageIndex = [this](TObject*, ui::TVirtualNode* Node, ui::TImageKind, int Column, int& Index,
                             ui::TImageList*&) {
        if (Column != pcApplication) return;
        if (const TProcessRateItem* Item = ItemOf(Node)) Index = FIcons->GetImageIndex(Item->FileName);
    };
    OnCompareNodes = [this](TObject*, ui::TVirtualNode* A, ui::TVirtualNode* B, int Column, int& Result) {
        const TProcessRateItem *X = ItemOf(A), *Y = ItemOf(B);
        Result = X && Y ? CompareProcessRateItems(*X, *Y, Column) : 0;
    };
}

// This runs before the members are destroyed, so the rows are dropped while FItems still exists.
TProcesses::~TProcesses() { SetRootNodeCount(0); }

TProcessRateItem* TProcesses::ItemOf(ui::TVirtualNode* Node) {
    if (!Node) return nullptr;
    const auto Index = reinterpret_cast<std::uintptr_t>(GetNodeObject(Node));
    // An index past the list's end, such as a row not yet rebound, gives null, which each callback
    // treats as an empty cell.
    return Index < FItems.Count() ? &FItems[Index] : nullptr;
}

void TProcesses::Refresh() {
    BeginUpdate();
    try {
        FItems.Refresh(*FTable);
    } catch (...) {
        // FItems.Refresh has emptied the list on failure, so the rows go too before the update is
        // closed and the error passes on.
        SetRootNodeCount(0);
        EndUpdate();
        throw;
    }
    SetRootNodeCount(static_cast<unsigned>(FItems.Count()));
    // Reinitializing every node reruns OnInitNode, giving row N the index N of the new, sorted
    // list.
    ReinitNode(nullptr, true);
    EndUpdate();
}

TProcessRateItem* TProcesses::SelectedItem() { return ItemOf(GetFirstSelected()); }

}  // namespace kovalix
