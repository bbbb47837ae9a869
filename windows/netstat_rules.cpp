/*
 * Holds the window-free logic of the connections window. A worker thread builds the connection
 * table with its factory, copies the items and precomputes their endpoint texts and hashes, then
 * queues the snapshot to the UI thread. TNetStatRows swaps the snapshot in, rebinds tree nodes to
 * items by index and restores the selection by hash. Cell texts reuse the precomputed strings,
 * while rates and flag indexes are looked up lazily and memoised per item pointer and per address.
 * FBusy is set by Request and cleared on delivery, which keeps at most one snapshot in flight.
 */
#include "windows/netstat_rules.h"

#include <algorithm>

#include "base/format.h"
#include "base/main_queue.h"
#include "core/formatter.h"
#include "core/lang.h"
#include "core/net/process_track.h"
#include "core/net/process_usage_source.h"
#include "core/services/geo_location.h"

namespace kovalix {

void SetNetStatFilters(TNetStat& Table) {
    Table.HideUnnamed = true;
    Table.SortMode = 1;
    // TcpStateMask is a bit set indexed by TCP state, and only the listen and established bits are
    // set.
    Table.TcpStateMask = (1 << tsListen) | (1 << tsEstab);
}

std::unique_ptr<TNetStat> CreateNetStatTable() {
    std::unique_ptr<TNetStat> Table = TNetStat::CreatePlatform();
    SetNetStatFilters(*Table);
    return Table;
}

std::string NetStatCellText(const TNetStatItem& Item, int Column, const TRatePair& Rates, const TFormatter& Formatter) {
    switch (Column) {
        case ncApplication:
            // With no module name, PID 0 shows as System; any other PID shows as Unknown with its
            // id in lower-case hex, so PID 255 gives "Unknown (0xff)".
            if (!Item.ModuleName.empty()) return Item.ModuleName;
            if (Item.PID == 0) return Translate("System");
            return Format("%s (0x%x)", {Translate("Unknown"), Item.PID});
        case ncProtocol:
            return Item.Protocol == npUdp ? "UDP" : "TCP";
        case ncLocalAddress:
            return Item.LocalEndpointText();
        case ncRemoteAddress:
            return Item.RemoteEndpointText();
        case ncState:
            return Item.StateText();
        case ncUpload:
            // 1024 is the threshold below which, per the declaration, the rate cell stays empty.
            return Formatter.FormatSpeed(Rates.Sent, "\u25B2", 1024);
        case ncDownload:
            return Formatter.FormatSpeed(Rates.Received, "\u25BC", 1024);
        default:
            return {};
    }
}

TRatePair LookupRates(TProcessTrack& Track, const TNetStatItem& Item) {
    TRatePair Rates;
    // Maps the row's protocol to the tracker's code; anything other than UDP counts as TCP.
    const uint8_t Protocol = Item.Protocol == npUdp ? cpUdp : cpTcp;
    // The lock is held across both the process lookup and the walk of that process's connections.
    const TProcessTableLock Guard(Track);
    const auto Process = Track.Processes().find(Item.PID);
    if (Process != Track.Processes().end())
        for (const auto& [Id, Connection] : Process->second->Connections) {
            const TConnectionEndpoints& E = Connection->Endpoints;
            // All five fields must match: the protocol, both ports and both addresses. The first
            // match wins.
            if (E.Protocol == Protocol && E.LocalPort == Item.LocalPort && E.RemotePort == Item.RemotePort &&
                E.LocalAddr == Item.LocalAddr && E.RemoteAddr == Item.RemoteAddr) {
                // TRatePair is Received then Sent, so InRate fills Received and OutRate fills
                // Sent.
                Rates = {Connection->InRate(), Connection->OutRate()};
                break;
            }
        }
    return Rates;
}

uint64_t AddressKey(const TIPAddr& Address) {
    // Only the family's own bytes are hashed: 4 for IPv4, 16 otherwise.
    if (Address.AddrType == atIPv4) return XXHash64(&Address.IPv4, 4, 0);
    return XXHash64(Address.IPv6.data(), 16, 0);
}

TNetStatSnapshot MakeNetStatSnapshot(std::vector<TNetStatItem> Items) {
    TNetStatSnapshot Snapshot;
    Snapshot.LocalTexts.reserve(Items.size());
    Snapshot.RemoteTexts.reserve(Items.size());
    Snapshot.Hashes.reserve(Items.size());
    // Every text and hash is made here in the same order as Items, so index i of each vector
    // describes item i.
    for (const TNetStatItem& Item : Items) {
        Snapshot.LocalTexts.push_back(Item.LocalEndpointText());
        Snapshot.RemoteTexts.push_back(Item.RemoteEndpointText());
        Snapshot.Hashes.push_back(Item.GetHashCode());
    }
    // Items move in only after the loop that reads them.
    Snapshot.Items = std::move(Items);
    return Snapshot;
}

// ---- TNetStatRows --------------------------------------------------------------------------------------------------

TNetStatRows::TNetStatRows(ui::TTreeModel& Tree, TProcessTrack& Track) : FTree(Tree), FTrack(Track) {
    // Auto-sort places nodes as they are re-initialised, so a header sort chosen by the user
    // survives each refresh.
    FTree.SetAutoSort(true);
}

void TNetStatRows::Apply(TNetStatSnapshot Snapshot, const std::function<void()>& Filter) {
    // The selection is keyed by item hash because item pointers change with every snapshot.
    std::unordered_set<uint32_t> Selected;
    for (ui::TVirtualNode* Node = FTree.GetFirstSelected(); Node; Node = FTree.GetNextSelected(Node))
        if (const TNetStatItem* Item = ItemOf(Node)) Selected.insert(HashOf(*Item));
    // The cached rates are keyed by pointers into the items about to be replaced.
    FRates.clear();
    FTree.BeginUpdate();
    // The nodes point at the old items until they are initialised again, and nothing reads them before.
    FItems = std::move(Snapshot.Items);
    FLocalTexts = std::move(Snapshot.LocalTexts);
    FRemoteTexts = std::move(Snapshot.RemoteTexts);
    FHashes = std::move(Snapshot.Hashes);
    FTree.SetRootNodeCount(static_cast<unsigned>(FItems.size()));
    FTree.ReinitNode(nullptr, false);
    // Every node takes its new item here, by the index it has now: a sort by the user's column runs at
    // EndUpdate, after which indexes no longer match the snapshot's order.
    for (ui::TVirtualNode* Node = FTree.GetFirst(); Node; Node = FTree.GetNextSibling(Node)) {}
    if (Filter) Filter();
    FTree.EndUpdate();
    // After EndUpdate the order may differ from the snapshot's, so selection is reapplied in the
    // tree's final order. Filtered rows, rows without an item, and every row when nothing was
    // selected end up deselected.
    for (ui::TVirtualNode* Node = FTree.GetFirst(); Node; Node = FTree.GetNextSibling(Node)) {
        const TNetStatItem* Item = ItemOf(Node);
        FTree.SetSelected(Node,
                          Item && !FTree.IsFiltered(Node) && !Selected.empty() && Selected.count(HashOf(*Item)) > 0);
    }
}

void TNetStatRows::InitNode(ui::TVirtualNode* Node) {
    // A node whose index lies past the snapshot gets null data, which ItemOf then reports as no
    // item.
    const unsigned Index = FTree.NodeIndex(Node);
    FTree.SetNodeData(Node, Index < FItems.size() ? &FItems[Index] : nullptr);
}

const TNetStatItem* TNetStatRows::ItemOf(ui::TVirtualNode* Node) const { return FTree.NodeObject<TNetStatItem>(Node); }

uint32_t TNetStatRows::HashOf(const TNetStatItem& Item) const {
    // The item's position in FItems selects its precomputed hash; an index outside FHashes
    // computes the hash afresh.
    const std::size_t Index = static_cast<std::size_t>(&Item - FItems.data());
    return Index < FHashes.size() ? FHashes[Index] : Item.GetHashCode();
}

std::string TNetStatRows::CellText(const TNetStatItem& Item, int Column, const TFormatter& Formatter) {
    const std::size_t Index = static_cast<std::size_t>(&Item - FItems.data());
    // The endpoint columns return the snapshot's texts, which have the same length as FItems.
    if (Index < FLocalTexts.size() && (Column == ncLocalAddress || Column == ncRemoteAddress))
        return Column == ncLocalAddress ? FLocalTexts[Index] : FRemoteTexts[Index];
    const bool Rate = Column == ncUpload || Column == ncDownload;
    // Rates are looked up only for the two rate columns; the other columns get zero rates.
    return NetStatCellText(Item, Column, Rate ? RatesOf(Item) : TRatePair{}, Formatter);
}

TRatePair TNetStatRows::RatesOf(const TNetStatItem& Item) {
    // Rates are memoised by item pointer until Apply clears FRates, so each row takes the
    // tracker's lock at most once per snapshot.
    if (const auto Found = FRates.find(&Item); Found != FRates.end()) return Found->second;
    const TRatePair Rates = LookupRates(FTrack, Item);
    FRates.emplace(&Item, Rates);
    return Rates;
}

int32_t TNetStatRows::FlagIndex(const TNetStatItem& Item,
                                const std::function<int32_t(const std::string& Address)>& Lookup) {
    // An address IsGlobal rejects never reaches Lookup or the dictionary.
    if (!Item.RemoteAddr.IsGlobal()) return -1;
    const uint64_t Key = AddressKey(Item.RemoteAddr);
    if (const auto Found = FFlagIndexes.find(Key); Found != FFlagIndexes.end()) return Found->second;
    const int32_t Index = Lookup(Item.RemoteAddr.ToString());
    // The result is stored even when the lookup failed, so each distinct address is asked once
    // until ForgetFlags.
    FFlagIndexes.emplace(Key, Index);
    return Index;
}

// ---- TNetStatWorker ------------------------------------------------------------------------------------------------

TNetStatWorker::TNetStatWorker(TFactory Factory, TDelivery OnSnapshot)
    : FFactory(std::move(Factory)), FOnSnapshot(std::move(OnSnapshot)) {
    // The thread starts here, after the initialiser list has set the factory and callback it
    // reads.
    Start();
}

TNetStatWorker::~TNetStatWorker() {
    // The thread is stopped and waited for first, with TerminatedSet waking it from its wait, so
    // no delivery can be queued after the removal that follows.
    Shutdown();
    MainQueue().RemoveQueuedEvents(this);
}

bool TNetStatWorker::Request() {
    // FBusy stays set until the queued delivery runs, so at most one snapshot is ever in flight.
    if (FBusy) return false;
    FBusy = true;
    FWake.SetEvent();
    return true;
}

void TNetStatWorker::Execute() {
    // The table is created on this thread and kept across snapshots. If the factory throws, it
    // stays null and creation is retried on the next wake.
    std::unique_ptr<TNetStat> Table;
    while (!Terminated()) {
        // Each wake comes from Request or from termination, and termination is checked before any
        // work.
        FWake.WaitFor(INFINITE_WAIT);
        if (Terminated()) break;
        std::vector<TNetStatItem> Items;
        try {
            if (!Table) Table = FFactory();
            Table->Update();
            Items.reserve(Table->Count());
            for (std::size_t I = 0; I < Table->Count(); ++I) Items.push_back((*Table)[I]);
        } catch (...) {
            Items.clear();  // the table says nothing throws; an empty list is the safe answer anyway
        }
        // The snapshot is built on this thread. FBusy clears on the UI thread just before
        // delivery, so a Request made from OnSnapshot is accepted.
        MainQueue().Queue(this, [this, Snapshot = MakeNetStatSnapshot(std::move(Items))]() mutable {
            FBusy = false;
            FOnSnapshot(std::move(Snapshot));
        });
    }
}

}  // namespace kovalix
