#include "shell/adapter_list.h"

#include <exception>

#include "core/db.h"
#include "core/net/device_text.h"
#include "core/net/net_util.h"
#include "core/net/process_track.h"
#include "core/os_util.h"

namespace kovalix {

namespace {

TAdapterTableSource& TableSource() {
    static TAdapterTableSource Source;
    return Source;
}

TGraphWindowFactory& GraphFactory() {
    static TGraphWindowFactory Factory;
    return Factory;
}

std::unique_ptr<TAdapterListEx>& Instance() {
    static std::unique_ptr<TAdapterListEx> List;
    return List;
}

constexpr const char* ApplicationsDescription = "Applications";

void Append(std::string& Text, const std::string& Part) {
    if (!Text.empty()) Text += ", ";
    Text += Part;
}

void Subtract(uint64_t& Pending, uint64_t Written) { Pending -= std::min(Pending, Written); }

}  // namespace

void SetAdapterTableSource(TAdapterTableSource Source) { TableSource() = std::move(Source); }

std::unique_ptr<TIfList> ReadAdapterTable() {
    const TAdapterTableSource& Source = TableSource();
    return Source ? Source() : TIfList::CreatePlatform();
}

// ---- TAdapterItemEx ------------------------------------------------------------------------------------------------

void TAdapterItemEx::SetGraphFactory(TGraphWindowFactory Factory) { GraphFactory() = std::move(Factory); }

TAdapterItemEx::~TAdapterItemEx() { CloseGraph(); }

void TAdapterItemEx::SetActive(bool Value) {
    FAwaitsGateway = false;  // decided now, by the user or the program
    TAdapterItem::SetActive(Value);
    if (!Value) CloseGraph();
}

void TAdapterItemEx::ShowGraph() {
    if (FGraph) {
        FGraph->BringToFront();
        return;
    }
    const TGraphWindowFactory& Factory = GraphFactory();
    if (!Factory) return;
    TGraphWindowArgs Args;
    Args.AdapterName = Name;
    Args.Caption = Description;
    Args.GetHistory = [this](TExportedHistory& Down, TExportedHistory& Up) { GetHistory(Down, Up); };
    Args.OnDestroyed = [this] { GraphDestroyed(); };
    std::unique_ptr<TGraphWindow> Window = Factory(std::move(Args));
    if (!Window) return;
    Window->Show();  // if this raises, the window goes again before the item ever held it
    FGraph = std::move(Window);
    OnGraphChanged(this);
}

void TAdapterItemEx::CloseGraph() {
    if (!FGraph) return;
    FGraph.reset();  // the pointer is null before the window's destructor runs: its OnDestroyed is ignored
    OnGraphChanged(this);
}

void TAdapterItemEx::GraphDestroyed() {
    if (!FGraph) return;
    (void)FGraph.release();  // closed by the user: the window frees itself
    OnGraphChanged(this);
}

bool TAdapterItemEx::GetDetails(std::string& Text) const {
    Text.clear();
    if (Kind == akLocal) {
        const std::unique_ptr<TIfList> Table = ReadAdapterTable();
        const TIfItem* Adapter = Table ? Table->Find(Name) : nullptr;
        if (!Adapter) return false;
        for (const uint32_t Address : Adapter->IPv4Addresses)
            if (Address != 0) Append(Text, IPv4ToStr(Address));
        for (const TIn6_addr& Address : Adapter->IPv6Addresses)
            if (Address != TIn6_addr{}) Append(Text, IPv6ToStr(Address));
        return !Text.empty();
    }
    if ((Kind == akSNMP || Kind == akUPnP) && Active()) {
        const auto* Described = dynamic_cast<const TDeviceText*>(Device());
        if (!Described) return false;
        Text = Described->ToString();
        return true;
    }
    return false;
}

// ---- TAdapterListEx ------------------------------------------------------------------------------------------------

TAdapterListEx::~TAdapterListEx() {
    SetOnGraphChanged(TNotifyEvent());
    Clear();
}

void TAdapterListEx::SetOnGraphChanged(TNotifyEvent Event) {
    OnGraphChanged = Event;
    for (TAdapterItemEx* Item : *this) Item->OnGraphChanged = Event;
}

void TAdapterListEx::Notify(TAdapterItemEx* Item, TListNotification Action) {
    TAdapterList::Notify(Item, Action);
    if (Action == TListNotification::lnAdded) Item->OnGraphChanged = OnGraphChanged;
}

void TAdapterListEx::LoadFromDB() { LoadFromDB(UsageDB()); }

// Sources are switched on outside the lock and the statement: a starting device may use the database
// itself.
void TAdapterListEx::ApplyStoredState(TAdapterItemEx& Item, bool Active) {
    try {
        Item.SetActive(Active);
    } catch (const std::exception& E) {
        // One bad configuration text must not keep the program from starting.
        if (OnSourceError)
            OnSourceError("The traffic source \"" + Item.Description + "\" cannot be started: " + E.what());
    }
}

void TAdapterListEx::LoadFromDB(TKovalixDB& DB) {
    // Polling threads stop before the database lock is taken: a thread may be waiting for it.
    Clear();
    // The items are new: the next table is their base, as at the start.
    FFirstTableRound = FTableRound + 1;
    MergeFromDB(DB);
}

void TAdapterListEx::MergeFromDB(TKovalixDB& DB) {
    std::vector<TAdapterRowValues> Rows = DB.GetAdapterRows();
    // The list is rebuilt in the new order; its items move over with their counters and histories.
    std::vector<std::unique_ptr<TAdapterItemEx>> Ordered;
    for (TAdapterRowValues& Row : Rows) {
        const auto Found = std::find_if(begin(), end(), [&Row](const TAdapterItemEx* Item) {
            return Item->Kind == Row.Kind && Item->Name == Row.Name;
        });
        std::unique_ptr<TAdapterItemEx> Item;
        if (Found != end()) {
            Item = Extract(*Found);
        } else {
            Item = std::make_unique<TAdapterItemEx>();
            Item->Name = std::move(Row.Name);
            Item->Kind = Row.Kind;
        }
        Item->Description = std::move(Row.Description);
        ApplyStoredState(*Item, Row.Active);
        Ordered.push_back(std::move(Item));
    }
    while (Count() > 0) Ordered.push_back(Extract((*this)[0]));
    for (std::unique_ptr<TAdapterItemEx>& Item : Ordered) Add(std::move(Item));
    AddApplicationsSource();
}

void TAdapterListEx::AddApplicationsSource() {
    if (!HasKind(akProcess)) {
        auto Apps = std::make_unique<TAdapterItemEx>();
        Apps->Kind = akProcess;
        Apps->Name = ProcessAdapterName;
        Apps->Description = ApplicationsDescription;
        Add(std::move(Apps));
    }
}

void TAdapterListEx::SaveToDB() {
    TakeWaitingFile();
    SaveToDB(UsageDB());
}

void TAdapterListEx::TakeWaitingFile() {
    if (UsageDBWaiting() && ReopenUsageDB()) {
        MergeFromDB(UsageDB());
        if (OnDatabaseOpened) OnDatabaseOpened();
    }
}

void TAdapterListEx::SaveToDB(TKovalixDB& DB) { Save(DB, true); }

void TAdapterListEx::SaveChangesToDB(TKovalixDB& DB) { Save(DB, false); }

void TAdapterListEx::SaveChangesToDB() {
    TakeWaitingFile();
    SaveChangesToDB(UsageDB());
}

void TAdapterListEx::Save(TKovalixDB& DB, bool Minute) {
    const auto Lock = DB.Guard();
    try {
        // IMMEDIATE: a file another program is writing fails here, before anything was done. Leaving
        // the scope without COMMIT rolls back; an error that already ended the transaction (a full
        // disk, I/O) is the one that reaches the caller.
        TTransaction Transaction(DB);
        FFlushTime = Now();
        SaveAdapterRows(DB, !Minute);
        FlushUsage(DB);
        // A reader of the file (a lister) may then take the month totals without comparing them. Any
        // other save leaves the stamp stale until the next minute's, as every other writer does.
        if (Minute) DB.StampMonthTotals();
        Transaction.Commit();
    } catch (...) {
        ForgetFlush();
        throw;
    }
    // Inside a larger transaction the counts are written only when that one commits.
    DB.AfterTransaction([this](bool Committed) {
        if (Committed)
            ClearPending();
        else
            ForgetFlush();
    });
}

void TAdapterListEx::SaveAdapterRows(TKovalixDB& DB, bool ChangedOnly) {
    // Assigned into the kept rows, so the texts reuse their buffers from minute to minute.
    FAdapterRows.resize(Count());
    std::size_t Index = 0;
    for (const TAdapterItemEx* Item : *this) {
        TAdapterRowValues& Row = FAdapterRows[Index++];
        Row.Name = Item->Name;
        Row.Description = Item->GetDisplayName();
        Row.Kind = Item->Kind;
        Row.Active = Item->Active();
    }
    DB.SaveAdapterRows(FAdapterRows, FFlushTime, ChangedOnly);
}

void TAdapterListEx::FlushUsage(TKovalixDB& DB) {
    const std::string User = OSUtilInstance().GetUserName();
    DB.EnsureUser(User);
    // The snapshot that is written, and taken off the counters once COMMIT succeeded.
    FFlushed.clear();
    for (TAdapterItemEx* Item : *this) {
        // An adapter waiting for its gateway is recorded from its first packet once the gateway comes:
        // what it counted until then stays pending, where an inactive source's is dropped.
        if (Item->FAwaitsGateway)
            FFlushed.push_back({Item, 0, 0});
        else
            FFlushed.push_back({Item, Item->PendingIn, Item->PendingOut});
    }
    FlushNetworkUsage(DB, User);
    FlushProcessUsage(DB, User);
}

void TAdapterListEx::FlushNetworkUsage(TKovalixDB& DB, const std::string& User) {
    std::size_t Used = 0;
    for (const TFlushedCounts& Counts : FFlushed) {
        const TAdapterItemEx& Item = *Counts.Item;
        if (!Item.Active() || Item.Kind == akProcess) continue;
        if (Used == FUsageAmounts.size()) FUsageAmounts.emplace_back();
        TUsageAmount& Amount = FUsageAmounts[Used++];
        Amount.AdapterName = Item.Name;
        Amount.In = Counts.In;
        Amount.Out = Counts.Out;
    }
    FUsageAmounts.resize(Used);
    DB.AddUsage(User, FFlushTime, FUsageAmounts);
}

void TAdapterListEx::FlushProcessUsage(TKovalixDB& DB, const std::string& User) {
    const auto Apps = std::find_if(
        begin(), end(), [](const TAdapterItemEx* Item) { return Item->Active() && Item->Kind == akProcess; });
    if (Apps == end()) return;  // the per-application table is left as it is, unpurged
    // Only the snapshot is taken under the table's lock, inside the database's (always in that
    // order): the collector threads wait for it, and they need not wait for the database.
    FFlushedProcesses.clear();
    if (FProcessSource) {
        TProcessTableLock Lock(*FProcessSource);
        FProcessSource->GetPendingUsage(FFlushedProcesses);
        FProcessesFlushed = true;
    }
    DB.AddProcessUsage((*Apps)->Name, User, FFlushTime, FFlushedProcesses);
}

void TAdapterListEx::ClearPending() {
    for (const TFlushedCounts& Counts : FFlushed) {
        Subtract(Counts.Item->PendingIn, Counts.In);
        Subtract(Counts.Item->PendingOut, Counts.Out);
    }
    if (FProcessesFlushed && FProcessSource) {
        TProcessTableLock Lock(*FProcessSource);
        FProcessSource->SubtractFlushed(FFlushedProcesses);
        FProcessSource->PurgeExpired();
    }
    ForgetFlush();
}

void TAdapterListEx::ForgetFlush() {
    FFlushed.clear();
    FFlushedProcesses.clear();
    FProcessesFlushed = false;
}

void TAdapterListEx::SyncSystemAdapters() {
    SampleLocalAdapters(CurrentTable());
    SampleRemoteSources();
}

const TIfList* TAdapterListEx::CurrentTable() {
    const uint32_t Round = FSampleRound + 1;
    // The cheap read last: it moves the kept table's counters on.
    const bool Kept = FTable && !FTable->ReadFailed && Round - FListedRound < ListingIntervalRounds &&
                      !FTable->ChangeNoticed() && !WatchingForGateways(Round) && FTable->RefreshCounters();
    if (!Kept) {
        FTable = ReadAdapterTable();
        FListedRound = Round;
    }
    return FTable.get();
}

bool TAdapterListEx::WatchingForGateways(uint32_t Round) const {
    return std::any_of(begin(), end(), [Round](const TAdapterItemEx* Item) {
        return Item->FAwaitsGateway && Round - Item->FFirstSeenRound < GatewayWatchRounds;
    });
}

void TAdapterListEx::SyncSystemAdapters(const TIfList& Table) {
    SampleLocalAdapters(&Table);
    SampleRemoteSources();
}

void TAdapterListEx::SampleLocalAdapters(const TIfList* Table) {
    const uint32_t Round = ++FSampleRound;
    // A table that could not be read says nothing about which adapters exist: it is no base, and an
    // adapter it lacks has not gone.
    const bool Readable = Table && !Table->ReadFailed;
    const uint32_t TableRound = Readable ? ++FTableRound : FTableRound;
    const uint64_t NowMs = TickCountMs();
    std::size_t Hint = 0;  // the table's order is the list's order most of the time
    for (std::size_t I = 0; Table && I < Table->Count(); ++I) {
        const TIfItem& Entry = (*Table)[I];
        const auto Matches = [&Entry](const TAdapterItemEx* Item) {
            return Item->Kind == akLocal && Item->Name == Entry.Name;
        };
        std::size_t Index = Hint;
        if (Index >= Count() || !Matches((*this)[Index]))
            Index = static_cast<std::size_t>(std::find_if(begin(), end(), Matches) - begin());
        TAdapterItemEx* Item = Index < Count() ? (*this)[Index] : nullptr;
        if (!Item) {
            auto Fresh = std::make_unique<TAdapterItemEx>();
            Fresh->Kind = akLocal;
            Fresh->Name = Entry.Name;
            Fresh->Description = Entry.GetDisplayName();
            Fresh->FFirstSeenRound = Round;
            if (!Entry.Gateways.empty())
                Fresh->SetActive(true);
            else
                Fresh->FAwaitsGateway = true;
            Item = Add(std::move(Fresh));
        } else if (Item->FAwaitsGateway && !Entry.Gateways.empty()) {
            // An adapter is often up before its gateway is known (DHCP, a VPN connecting). Its counting
            // began at first sight: switched on now, it is recorded from its first packet.
            Item->SetActive(true);
        }
        Hint = Index + 1;
        // An adapter listed twice is read once: a second sample would advance its history twice.
        if (Item->FSampleStamp == Round) continue;
        Item->FSampleStamp = Round;
        // Counters that read as new (a first reading, a restart) began after the table before: an
        // adapter made, or made again, since then. Only those of the start's table may have run
        // before this run began.
        if (Readable && TableRound > FFirstTableRound) Item->AllowFreshCounters(FLastTableMs);
        TCounterReading Reading;
        Reading.InOctets = Entry.InOctets;
        Reading.OutOctets = Entry.OutOctets;
        Reading.InPackets = Entry.InPackets;
        Reading.OutPackets = Entry.OutPackets;
        Reading.Valid = Entry.CountersRead;
        Reading.InSpeed = Entry.InSpeed;
        Reading.OutSpeed = Entry.OutSpeed;
        Item->AddCounters(Reading);
    }
    // A known adapter that is not listed (unplugged, down, a driver or VPN restarting) has no reading
    // this second: its histories advance with a zero and its last reading stays the base, so it counts
    // on when it comes back. One the table shows gone (a link deleted) comes back with new counters,
    // which may end where the old ones did (the same traffic again) without a packet counter that fell:
    // a base kept would book none of it.
    for (TAdapterItemEx* Item : *this) {
        if (Item->Kind != akLocal || Item->FSampleStamp == Round) continue;
        Item->FSampleStamp = Round;
        if (Readable && Table->IsGone(Item->Name)) Item->ForgetLastReading();
        TCounterReading Missing;
        Missing.Valid = false;
        Item->AddCounters(Missing);
    }
    if (Readable) FLastTableMs = NowMs;
}

void TAdapterListEx::PauseSampling() {
    for (TAdapterItemEx* Item : *this)
        if (Item->Active() || Item->FAwaitsGateway) Item->Reset();
    FFirstTableRound = FTableRound + 1;
    FTable.reset();  // whatever changed meanwhile, the next second lists the adapters
}

void TAdapterListEx::ResumeAfterSleep() {
    for (TAdapterItemEx* Item : *this) Item->ResumeFromSleep();
    FTable.reset();
}

void TAdapterListEx::SampleRemoteSources() {
    // A failing rename of one remote source must not cost the others their sample or the totals.
    std::exception_ptr FirstError;
    SourceFailed = false;
    for (TAdapterItemEx* Item : *this) {
        if (!Item->Active() || Item->Kind < akSNMP || Item->Kind > akProcess) continue;
        try {
            Item->UpdateFromDevice();
        } catch (...) {
            if (!FirstError) FirstError = std::current_exception();
        }
        if (Item->GetDeviceStatus()) SourceFailed = true;
    }
    AdvanceTotals();
    if (FirstError) std::rethrow_exception(FirstError);
}

void TAdapterListEx::AdvanceTotals() {
    // The totals are the sums of the active items' histories. Rebuilding them reads 2 x 3,600 samples
    // per source every second; while the same sources each gained one second, pushing the sum of
    // their newest samples gives the same histories.
    bool Incremental = true;
    uint64_t Down = 0, Up = 0;
    std::size_t Active = 0;
    for (const TAdapterItemEx* Item : *this) {
        if (!Item->Active()) continue;
        if (Active >= FTotalsBasis.size()) {
            Incremental = false;
            break;
        }
        // Both histories of an item advance together: one of them tells.
        const TTotalsBasis& Basis = FTotalsBasis[Active++];
        if (Basis.Item != Item || Item->Download.Pushes != Basis.Pushes + 1 || Item->SpreadLastSample()) {
            Incremental = false;
            break;
        }
        Down += Item->Download.GetItem(0);
        Up += Item->Upload.GetItem(0);
    }
    if (Incremental && Active == FTotalsBasis.size() && Active > 0) {
        TotalDown.Push(Down);
        TotalUp.Push(Up);
        for (TTotalsBasis& Basis : FTotalsBasis) ++Basis.Pushes;
        return;
    }
    UpdateTotals();
    FTotalsBasis.clear();
    for (const TAdapterItemEx* Item : *this)
        if (Item->Active()) FTotalsBasis.push_back({Item, Item->Download.Pushes});
}

// ---- The program's list --------------------------------------------------------------------------------------------

TAdapterListEx& AdapterList() {
    auto& List = Instance();
    if (!List) {
        List = std::make_unique<TAdapterListEx>(true);  // SessionStart := now
        List->SetProcessUsageSource(&ProcessTrack());
    }
    return *List;
}

void FreeAdapterList() { Instance().reset(); }

}  // namespace kovalix
