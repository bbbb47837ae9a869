#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "base/thread.h"
#include "core/net/net_stat.h"
#include "ui/tree_model.h"

// The connections window without a window: its columns' texts, the rates of a row, the flag index of
// a remote address, the rows behind the tree with their selection kept across refreshes, and the
// worker that takes the connection table's snapshots off the user-interface thread. The window
// (windows/netstat.h) puts them on screen.
namespace kovalix {

class TFormatter;
class TProcessTrack;

enum : int {
    ncApplication = 0,
    ncProtocol = 1,
    ncLocalAddress = 2,
    ncRemoteAddress = 3,
    ncState = 4,
    ncUpload = 5,
    ncDownload = 6
};

// Bytes per second of one row.
struct TRatePair {
    uint64_t Received = 0;
    uint64_t Sent = 0;
};

// What the window lists: named rows only, by module name, TCP only listening and established (UDP
// endpoints all).
void SetNetStatFilters(TNetStat& Table);
// The platform's table with those filters.
std::unique_ptr<TNetStat> CreateNetStatTable();

// A cell's text. Application: the module name; without one, "Unknown (0x<pid>)" (translated, hex in
// lower case), or "System" for process 0. Protocol "TCP"/"UDP", the endpoints, the state; Upload and
// Download the rate after "▲"/"▼", empty below 1024 bytes per second. Other columns: empty.
std::string NetStatCellText(const TNetStatItem& Item, int Column, const TRatePair& Rates, const TFormatter& Formatter);

// The rates of the row's connection in the per-application table, under its lock: the process of the
// row's id, its first connection with exactly the row's endpoints and protocol. (0, 0) when none.
TRatePair LookupRates(TProcessTrack& Track, const TNetStatItem& Item);

// The key of a remote address in the window's flag dictionary: XXHash64 of its 4 or 16 bytes, seed 0.
uint64_t AddressKey(const TIPAddr& Address);

// A snapshot as the worker hands it over: the items with their endpoint texts and hashes, made there,
// off the user-interface thread, which would otherwise make them for every row at every refresh.
struct TNetStatSnapshot {
    std::vector<TNetStatItem> Items;
    std::vector<std::string> LocalTexts, RemoteTexts;  // one per item
    std::vector<uint32_t> Hashes;                      // GetHashCode, one per item
};
TNetStatSnapshot MakeNetStatSnapshot(std::vector<TNetStatItem> Items);

// The rows behind the window's tree: node i shows the snapshot's item i as the tree initialises it.
// UI thread only.
class TNetStatRows {
public:
    // Sets the tree to sort re-initialised nodes into place, so a user's header sort outlives refreshes.
    explicit TNetStatRows(ui::TTreeModel& Tree, TProcessTrack& Track);

    // Swaps in a new snapshot: remembers the selected rows by their items' hash, re-initialises every
    // node (a tree sorted by the user sorts them again), runs Filter (the find box's text), then
    // selects exactly the rows whose hash was selected. A row whose connection changed state has a new
    // hash and loses its selection.
    void Apply(TNetStatSnapshot Snapshot, const std::function<void()>& Filter);
    void Apply(std::vector<TNetStatItem> Items, const std::function<void()>& Filter) {
        Apply(MakeNetStatSnapshot(std::move(Items)), Filter);
    }
    // The tree's init-node handler.
    void InitNode(ui::TVirtualNode* Node);
    const TNetStatItem* ItemOf(ui::TVirtualNode* Node) const;
    // The snapshot's hash of one of the rows' items.
    uint32_t HashOf(const TNetStatItem& Item) const;
    std::size_t Count() const { return FItems.size(); }
    // NetStatCellText of one of the rows' items, with its endpoint texts from the snapshot and its rates
    // (RatesOf) for the rate columns.
    std::string CellText(const TNetStatItem& Item, int Column, const TFormatter& Formatter);

    // The row's rates, looked up once per snapshot.
    TRatePair RatesOf(const TNetStatItem& Item);
    // The flag index of the row's remote address: -1 for one that is not global; else from the
    // dictionary, or Lookup(address text) once per distinct address while the rows live (a failed
    // lookup too).
    int32_t FlagIndex(const TNetStatItem& Item, const std::function<int32_t(const std::string& Address)>& Lookup);
    // Drops the looked-up flags, failed lookups too: the next FlagIndex of each address asks again
    // (a database arrived, or the flags' list was made anew).
    void ForgetFlags() { FFlagIndexes.clear(); }

private:
    ui::TTreeModel& FTree;
    TProcessTrack& FTrack;
    std::vector<TNetStatItem> FItems;
    std::vector<std::string> FLocalTexts, FRemoteTexts;
    std::vector<uint32_t> FHashes;
    std::unordered_map<const TNetStatItem*, TRatePair> FRates;
    std::unordered_map<uint64_t, int32_t> FFlagIndexes;
};

// Takes the connection table's snapshots on a thread of its own, one at a time: the table and its
// system calls belong to that thread. Request (UI thread) starts one unless one is under way or not
// yet delivered (a busy tick is skipped); the snapshot reaches OnSnapshot on the UI thread through the
// main queue. Destroying the worker waits for a snapshot under way and drops one not yet delivered.
class TNetStatWorker : private TThread {
public:
    using TFactory = std::function<std::unique_ptr<TNetStat>()>;
    using TDelivery = std::function<void(TNetStatSnapshot Snapshot)>;

    TNetStatWorker(TFactory Factory, TDelivery OnSnapshot);
    ~TNetStatWorker() override;

    // False when the last snapshot has not been delivered yet.
    bool Request();
    bool Busy() const { return FBusy; }

private:
    void Execute() override;
    void TerminatedSet() override { FWake.SetEvent(); }

    TFactory FFactory;
    TDelivery FOnSnapshot;
    TEvent FWake;
    bool FBusy = false;  // UI thread only
};

}  // namespace kovalix
