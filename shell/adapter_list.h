#pragma once

#include <algorithm>
#include <cstdint>
#include <exception>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "base/clock.h"
#include "base/events.h"
#include "core/common.h"
#include "core/db.h"
#include "core/net/adapters.h"
#include "core/net/process_usage_source.h"

namespace kovalix {

class TIfList;

// Where the adapter list and the items read the local adapter table. Installed by tests and
// benchmarks; the default (an empty source) is TIfList::CreatePlatform. Main thread.
using TAdapterTableSource = std::function<std::unique_ptr<TIfList>()>;
void SetAdapterTableSource(TAdapterTableSource Source);
std::unique_ptr<TIfList> ReadAdapterTable();

// An adapter's graph window as its item sees it; the window unit supplies the real one.
class TGraphWindow {
public:
    // Destroying the object closes the window.
    virtual ~TGraphWindow() = default;
    virtual void Show() = 0;
    virtual void BringToFront() = 0;
    // Once a second: the window pulls the newest history.
    virtual void Tick() = 0;
};

struct TGraphWindowArgs {
    std::string AdapterName;  // the source whose ADAPTER row holds the window's state
    std::string Caption;
    // The history source the window pulls once a second.
    std::function<void(TExportedHistory& Down, TExportedHistory& Up)> GetHistory;
    // The window calls it when the user has closed it, and then frees itself: the item has let go of
    // it by then. When the item frees the window, a call from the destructor is ignored.
    std::function<void()> OnDestroyed;
};

using TGraphWindowFactory = std::function<std::unique_ptr<TGraphWindow>(TGraphWindowArgs Args)>;

// An adapter item with its graph window. Main thread.
class TAdapterItemEx : public TAdapterItem {
public:
    TNotifyEvent OnGraphChanged;  // sender: the item; after its graph window opened or closed

    TAdapterItemEx() = default;
    // Closes the graph window (reported through OnGraphChanged), then the device goes.
    ~TAdapterItemEx() override;

    // Switching off also closes the graph window.
    void SetActive(bool Value) override;

    // Brings the open graph window to the front, or opens one. Without a window factory nothing opens.
    void ShowGraph();
    void CloseGraph();
    bool HasGraph() const { return FGraph != nullptr; }
    void TickGraph() {
        if (FGraph) FGraph->Tick();
    }

    // The detail line of the adapters dialog: a local adapter's addresses (IPv4 then IPv6, the
    // unspecified ones left out), an active router's or gateway's own description. False, with an
    // empty text, when there is nothing to show.
    bool GetDetails(std::string& Text) const;

    // The window unit installs its factory at start-up; tests install fakes. Not owned.
    static void SetGraphFactory(TGraphWindowFactory Factory);

private:
    friend class TAdapterListEx;
    void GraphDestroyed();

    std::unique_ptr<TGraphWindow> FGraph;
    uint32_t FSampleStamp = 0;     // the adapter list's sampling round that last read this adapter
    uint32_t FFirstSeenRound = 0;  // the sampling round that added it (local adapters seen in a table)
    // Met without a default gateway and not switched on or off since: switched on when one appears.
    bool FAwaitsGateway = false;
};

enum class TListNotification { lnAdded, lnExtracted, lnDeleted };

// A list of traffic sources with the totals of the active ones. Owns its items or not, as the
// creator says. Main thread.
template <class TItem>
class TAdapterList : public TObject {
public:
    bool SourceFailed = false;  // at the last sampling some active remote source failed its poll
    TRateHistory TotalDown, TotalUp;
    TDateTime SessionStart = 0;  // creation, or the last ResetCounters

    explicit TAdapterList(bool OwnsItems = true) : SessionStart(Now()), FOwnsItems(OwnsItems) {}
    TAdapterList(const TAdapterList&) = delete;
    TAdapterList& operator=(const TAdapterList&) = delete;
    // Frees owned items (through this class's Notify: a subclass's hook no longer runs here).
    ~TAdapterList() override { Clear(); }

    bool OwnsItems() const { return FOwnsItems; }
    std::size_t Count() const { return FItems.size(); }
    TItem* operator[](std::size_t Index) const { return FItems[Index]; }
    auto begin() const { return FItems.begin(); }
    auto end() const { return FItems.end(); }
    int IndexOf(const TItem* Item) const {
        const auto It = std::find(FItems.begin(), FItems.end(), Item);
        return It == FItems.end() ? -1 : static_cast<int>(It - FItems.begin());
    }

    // An owning list frees the item even when adding fails.
    TItem* Add(TItem* Item) {
        try {
            FItems.push_back(Item);
        } catch (...) {
            if (FOwnsItems) delete Item;
            throw;
        }
        Notify(Item, TListNotification::lnAdded);
        return Item;
    }
    TItem* Add(std::unique_ptr<TItem> Item) { return Add(Item.release()); }
    // Removes and, when owning, frees the item.
    void Delete(std::size_t Index) {
        TItem* Item = FItems[Index];
        FItems.erase(FItems.begin() + static_cast<std::ptrdiff_t>(Index));
        Notify(Item, TListNotification::lnDeleted);
    }
    bool Remove(TItem* Item) {
        const int Index = IndexOf(Item);
        if (Index < 0) return false;
        Delete(static_cast<std::size_t>(Index));
        return true;
    }
    // Takes the item out without freeing it: the caller owns it now.
    std::unique_ptr<TItem> Extract(TItem* Item) {
        const int Index = IndexOf(Item);
        if (Index < 0) return nullptr;
        FItems.erase(FItems.begin() + Index);
        Notify(Item, TListNotification::lnExtracted);
        return std::unique_ptr<TItem>(Item);
    }
    // Items leave the list before they are freed, so a handler that walks the list meanwhile sees
    // only the ones still in it.
    void Clear() {
        std::vector<TItem*> Items;
        Items.swap(FItems);
        for (TItem* Item : Items) Notify(Item, TListNotification::lnDeleted);
    }

    // TotalDown/TotalUp := the sums of the active items' histories, in list order; their Count is the
    // largest among the active items.
    void UpdateTotals() {
        TotalDown.Clear();
        TotalUp.Clear();
        for (const TItem* Item : FItems)
            if (Item->Active()) {
                AddTo(TotalDown, Item->Download);
                AddTo(TotalUp, Item->Upload);
            }
    }
    // Active or not.
    bool HasKind(uint8_t Kind) const {
        return std::any_of(FItems.begin(), FItems.end(), [Kind](const TItem* Item) { return Item->Kind == Kind; });
    }
    std::size_t ActiveCount() const {
        return static_cast<std::size_t>(
            std::count_if(FItems.begin(), FItems.end(), [](const TItem* Item) { return Item->Active(); }));
    }
    // Session bytes of the active items; the time fields stay 0.
    TUsageTotals GetSessionTraffic() const {
        TUsageTotals Totals;
        for (const TItem* Item : FItems)
            if (Item->Active()) Totals.Add(Item->SessionIn, Item->SessionOut);
        return Totals;
    }
    // Bytes of the active items not yet written to the usage database.
    TUsageTotals GetUnsavedTraffic() const {
        TUsageTotals Totals;
        for (const TItem* Item : FItems)
            if (Item->Active()) Totals.Add(Item->PendingIn, Item->PendingOut);
        return Totals;
    }
    // Every item, active or not; the session starts now.
    void ResetCounters() {
        for (TItem* Item : FItems) Item->Reset();
        SessionStart = Now();
    }
    bool HasGraphs() const {
        return std::any_of(FItems.begin(), FItems.end(), [](const TItem* Item) { return Item->HasGraph(); });
    }

protected:
    // Called after an item was added, or after it left the list; frees a deleted item when owning.
    // An override calls this first; after lnDeleted the item may be gone.
    virtual void Notify(TItem* Item, TListNotification Action) {
        if (Action == TListNotification::lnDeleted && FOwnsItems) delete Item;
    }

private:
    std::vector<TItem*> FItems;
    bool FOwnsItems;
};

// The program's list of traffic sources: sampled once a second, stored once a minute. Main thread.
class TAdapterListEx : public TAdapterList<TAdapterItemEx> {
public:
    using TErrorNotice = std::function<void(const std::string& Message)>;

    TNotifyEvent OnGraphChanged;  // handed to every item that is added
    // OnGraphChanged of the list and of every item it holds (those added later take it on adding).
    void SetOnGraphChanged(TNotifyEvent Event);
    // Every open graph window, once a second. The list knows them: asking the system for the thread's
    // windows instead costs a server round trip per window under wine, every second, mostly to find none.
    // A window that fails leaves the others ticking; the first error is raised after them.
    void TickGraphs() {
        std::exception_ptr First;
        for (TAdapterItemEx* Item : *this) {
            try {
                Item->TickGraph();
            } catch (...) {
                if (!First) First = std::current_exception();
            }
        }
        if (First) std::rethrow_exception(First);
    }
    // LoadFromDB reports here, once per source, a stored source that could not be started.
    TErrorNotice OnSourceError;

    explicit TAdapterListEx(bool OwnsItems = true) : TAdapterList(OwnsItems) {}
    // Items leave quietly: a list that goes reports no graph changes.
    ~TAdapterListEx() override;

    // Start-up: the list := the ADAPTER rows in ID order, each switched on as stored, plus an inactive
    // Applications source when there is none. A source whose activation raises stays inactive and is
    // reported to OnSourceError; loading goes on. A database error reaches the caller with the list
    // left empty.
    void LoadFromDB(TKovalixDB& DB);
    void LoadFromDB();  // the program's database

    // The usage database opened only after sampling had begun (its file was busy at start-up): the
    // stored sources join the list as LoadFromDB would load them, while everything counted so far stays
    // pending. A source the list already holds takes its stored state (a local adapter switched on for
    // its gateway is switched off again when the user had it off); a stored source the list lacks is
    // added; a source the database does not know stays as it is. Stored sources come first, in ID
    // order, then the others in their order. Activation errors go to OnSourceError, as in LoadFromDB.
    void MergeFromDB(TKovalixDB& DB);

    // The minute flush, in one BEGIN IMMEDIATE transaction under the database lock: ADAPTER rows, the
    // USER row, USAGE per active source and PROCESS/PROCESS_USAGE per application. Pending counters
    // are read as a snapshot and reduced by what was written only after COMMIT succeeded. Any error
    // (a busy or locked file included) rolls back, keeps every pending byte for the next flush and
    // reaches the caller.
    void SaveToDB(TKovalixDB& DB);
    // The program's database. While it waits for a file that was busy at start-up, the file is tried
    // first: still busy, the flush fails with that error and everything stays pending; opened, the
    // stored sources join the list (MergeFromDB), OnDatabaseOpened runs, and the flush writes all that
    // was counted meanwhile.
    void SaveToDB();
    // SaveToDB as the settings dialog's Apply makes it, inside the dialog's transaction: the same usage
    // and new sources, but a stored source's row is written only when its description or state
    // changed (its LAST_SEEN waits for the next minute's flush), and the month totals are not stamped.
    // So an Apply that changed no source writes no page for the list.
    void SaveChangesToDB(TKovalixDB& DB);
    void SaveChangesToDB();  // the program's database, its waiting file taken first as by SaveToDB()
    // The first step of SaveToDB(): while the program's database waits for its file, the file is tried
    // (still busy: raises code 5; opened: MergeFromDB and OnDatabaseOpened). Nothing when not waiting.
    void TakeWaitingFile();
    // The program's database has just become its file (after a busy start): the settings are read now.
    std::function<void()> OnDatabaseOpened;

    // One second of sampling: the local adapter table (new adapters are added, active when they
    // have a default gateway, else switched on once one appears unless they were switched on or off
    // meanwhile; a known adapter missing from the table gets a failed reading, and when the table
    // shows it gone, its counters count from zero if it comes back), one sample of
    // every active remote source, and each second's sum pushed into the totals. A failing remote
    // source does not stop the others; the first error is raised after the totals were brought up to
    // date.
    // The table is kept from second to second, and only its counters are read again (TIfList::
    // RefreshCounters), unless the adapters may have changed: the adapters (with their addresses and
    // gateways) are listed again, allocating a new table, when that read fails or finds the
    // interfaces changed, when the system sent a change notice, every ListingIntervalRounds seconds
    // whatever happened (what no notice tells, such as a gateway that came under wine), and every
    // second while an adapter first seen less than GatewayWatchRounds seconds ago waits for its
    // gateway (one often comes a few seconds after its link: DHCP, a VPN connecting).
    // The first readable table after the start (or a pause) is the base of the adapters it lists. In
    // a later table, counters that read as new (an adapter made since the table before, or made
    // again: its counters restarted) count in full, up to what the link could carry since then.
    // An adapter waiting for its gateway keeps what it counted through the minute flushes, so it is
    // recorded from its first packet once the gateway comes.
    void SyncSystemAdapters();
    void SyncSystemAdapters(const TIfList& Table);
    static constexpr uint32_t ListingIntervalRounds = 60;
    static constexpr uint32_t GatewayWatchRounds = 60;

    // The computer woke up: each source's next good reading counts what it shows, whatever the gap,
    // unless its counters restarted meanwhile.
    void ResumeAfterSleep();
    // Monitoring pauses (another copy records, or the network rule says no): every active source, and
    // every adapter waiting for its gateway, drops what it counted since the last flush, and the next
    // table is a base as at the start: what its adapters carried meanwhile is not this copy's to record.
    // The next table is a new listing, as after ResumeAfterSleep.
    void PauseSampling();

    // The per-application table the flush writes; not owned, may be null (nothing to write).
    void SetProcessUsageSource(TProcessUsageSource* Source) { FProcessSource = Source; }

protected:
    void Notify(TAdapterItemEx* Item, TListNotification Action) override;

    // The steps of SaveToDB, inside its transaction: each turns the items (or the snapshot) into the
    // values the database's writer of that step takes.
    void SaveAdapterRows(TKovalixDB& DB, bool ChangedOnly);
    void FlushUsage(TKovalixDB& DB);
    void FlushNetworkUsage(TKovalixDB& DB, const std::string& User);
    void FlushProcessUsage(TKovalixDB& DB, const std::string& User);
    // After COMMIT: takes what was written off the pending counters, then purges the per-application
    // table. Inactive sources (but adapters waiting for their gateway) and the Applications source
    // lose their unwritten pending bytes here.
    void ClearPending();

private:
    struct TFlushedCounts {
        TAdapterItemEx* Item;
        uint64_t In, Out;
    };
    void ForgetFlush();
    // SaveToDB (Minute) or SaveChangesToDB.
    void Save(TKovalixDB& DB, bool Minute);

    // SetActive with the stored state; an error goes to OnSourceError and leaves the source off.
    void ApplyStoredState(TAdapterItemEx& Item, bool Active);
    // An inactive Applications source when the list has none.
    void AddApplicationsSource();
    // One sample of every local adapter: those in the table (null: none could be read) with their
    // counters, the others with a failed reading.
    void SampleLocalAdapters(const TIfList* Table);
    // Samples the active remote sources, then advances the totals.
    void SampleRemoteSources();
    // This second's local adapter table: the kept one with its counters read again, or a new listing.
    const TIfList* CurrentTable();
    // An adapter first seen in the last GatewayWatchRounds rounds waits for its gateway.
    bool WatchingForGateways(uint32_t Round) const;
    // Pushes the newest second of the active items into the totals when every active item gained
    // exactly that second since the last call; otherwise (a source switched on or off, reset, added,
    // removed, or a sample that rewrote older seconds) rebuilds them with UpdateTotals.
    void AdvanceTotals();

    struct TTotalsBasis {
        const TAdapterItemEx* Item;
        uint32_t Pushes;  // of its Download history
    };
    std::vector<TTotalsBasis> FTotalsBasis;  // the active items the totals were last brought up to date with
    uint32_t FSampleRound = 0;
    std::unique_ptr<TIfList> FTable;  // the local adapter table kept between seconds
    uint32_t FListedRound = 0;        // the sampling round that listed it
    // Readable local adapter tables so far; the first one after the start or a pause, whose adapters
    // keep their reading as the base; and the moment the last one was read (TickCountMs).
    uint32_t FTableRound = 0;
    uint32_t FFirstTableRound = 1;
    uint64_t FLastTableMs = 0;

    TProcessUsageSource* FProcessSource = nullptr;
    // State of one flush, kept between calls only for its capacity.
    TDateTime FFlushTime = 0;
    std::vector<TAdapterRowValues> FAdapterRows;
    std::vector<TUsageAmount> FUsageAmounts;
    std::vector<TFlushedCounts> FFlushed;
    std::vector<TProcessUsageRow> FFlushedProcesses;
    bool FProcessesFlushed = false;
};

// The program's list, made on first use (it owns its items; SessionStart := now).
TAdapterListEx& AdapterList();
// Frees it (program exit after the last SaveToDB, tests): every polling thread stops first.
void FreeAdapterList();

}  // namespace kovalix
