#pragma once

#include <memory>

#include "shell/common_tree.h"
#include "shell/processes_rules.h"

// The graph window's applications view: the applications moving data now, one row each with its
// download and upload rate, refreshed by the window's tick. UI thread only.
namespace kovalix {

class TProcessIconCache;

class TProcesses : public TLazVirtualStringTree {
public:
    // Reads Table (the program's per-application table when null), which must outlive the list.
    explicit TProcesses(ui::TWindow* Parent, TProcessRateTable* Table = nullptr);
    ~TProcesses() override;

    // One update: the rows of the last second, each bound to its item again. The selection stays by
    // row position.
    void Refresh();
    // The item of the first selected row, else null.
    TProcessRateItem* SelectedItem();
    TProcessRateItem* ItemOf(ui::TVirtualNode* Node);

    TProcessRateList& Items() { return FItems; }
    TProcessIconCache& Icons() const { return *FIcons; }

private:
    TProcessRateList FItems;
    TProcessIconCache* FIcons;  // owned by the tree
    std::unique_ptr<TProcessRateTable> FOwnTable;
    TProcessRateTable* FTable;
};

}  // namespace kovalix
