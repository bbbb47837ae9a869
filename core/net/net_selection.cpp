#include "core/net/net_selection.h"

#include <cmath>
#include <utility>

#include "base/clock.h"
#include "base/main_queue.h"
#include "core/db.h"
#include "core/net/net_stat.h"
#include "core/net/ping.h"

namespace kovalix {

// ---- The watcher ---------------------------------------------------------------------------------------------------

uint32_t NetConfigChecksum(const TIfList& Adapters) {
    uint32_t Crc = 0;
    for (std::size_t I = 0; I < Adapters.Count(); ++I) {
        const TIfItem& Item = Adapters[I];
        for (const uint32_t Addr : Item.IPv4Addresses) Crc = Crc32(Crc, &Addr, 4);
        for (const uint32_t Mask : Item.IPv4Masks) Crc = Crc32(Crc, &Mask, 4);
        for (const TIn6_addr& Addr : Item.IPv6Addresses) Crc = Crc32(Crc, Addr.data(), Addr.size());
        for (const TIPAddr& Gateway : Item.Gateways) {
            if (Gateway.AddrType == atIPv4)
                Crc = Crc32(Crc, &Gateway.IPv4, 4);
            else
                Crc = Crc32(Crc, Gateway.IPv6.data(), Gateway.IPv6.size());
        }
    }
    return Crc;
}

TNetConfigMonitor::TNetConfigMonitor(TNetConfigLinks Links) : FLinks(std::move(Links)) { Start(); }

TNetConfigMonitor::~TNetConfigMonitor() {
    // Terminating releases a hand-over the worker waits for (TerminatedSet), so the join cannot wait
    // for this very thread; the call it queued is dropped afterwards, on the thread that would run it.
    Shutdown();
    MainQueue().RemoveQueuedEvents(this);
}

std::vector<THWAddr> TNetConfigMonitor::GetGatewayMACs() const {
    std::lock_guard Guard(FLock);
    return FGatewayMACs;
}

void TNetConfigMonitor::TerminatedSet() {
    TWaitableThread::TerminatedSet();
    std::lock_guard Guard(FLock);
    if (FHandOver) FHandOver->SetEvent();
}

std::vector<THWAddr> TNetConfigMonitor::ResolveGateways(const TIfList& Adapters, bool& AllResolved) const {
    std::vector<THWAddr> MACs;
    std::unique_ptr<TPing> Ping;
    AllResolved = true;
    for (std::size_t I = 0; I < Adapters.Count(); ++I) {
        for (const TIPAddr& Gateway : Adapters[I].Gateways) {
            THWAddr MAC;
            bool Resolved;
            if (FLinks.Resolve) {
                Resolved = FLinks.Resolve(Gateway, MAC);
            } else {
                if (!Ping) Ping = TPing::CreatePlatform();
                Resolved = Ping->ResolveMAC(Gateway, MAC);
            }
            // An incomplete neighbour entry answers the zero address: it is no network, and taking it
            // for one would record on a network the user never chose.
            if (Resolved && MAC != ZeroHWAddr)
                MACs.push_back(MAC);
            else
                AllResolved = false;
        }
    }
    return MACs;
}

void TNetConfigMonitor::TellChange() {
    auto Done = std::make_shared<TEvent>(true, false);
    {
        // Set before looking at Terminated: either Terminate sees the event, or this sees the flag.
        std::lock_guard Guard(FLock);
        FHandOver = Done;
        if (Terminated()) {
            FHandOver.reset();
            return;
        }
    }
    MainQueue().Queue(this, [this, Done] {
        struct TRelease {
            TEvent& Event;
            ~TRelease() { Event.SetEvent(); }
        } Release{*Done};
        // Read here, not when queued: the dialog may have cleared it meanwhile.
        if (OnChange) OnChange(this);
    });
    Done->WaitFor(INFINITE_WAIT);
    std::lock_guard Guard(FLock);
    FHandOver.reset();
}

void TNetConfigMonitor::Run() {
    bool Retry = false;  // a gateway of the last pass did not resolve
    while (Sleep(FLinks.PeriodMs)) {
        try {
            const std::unique_ptr<TIfList> Adapters =
                FLinks.CreateIfList ? FLinks.CreateIfList() : TIfList::CreatePlatform();
            const uint32_t Checksum = NetConfigChecksum(*Adapters);
            const bool Changed = Checksum != FLastChecksum.load();
            if (!Changed && !Retry) continue;
            bool AllResolved = true;
            std::vector<THWAddr> MACs = ResolveGateways(*Adapters, AllResolved);
            bool ListChanged;
            {
                std::lock_guard Guard(FLock);
                ListChanged = MACs != FGatewayMACs;
                FGatewayMACs = std::move(MACs);
            }
            // A gateway that answers no neighbour request yet is asked again each pass, instead of
            // staying missing (and monitoring paused) until the configuration happens to change.
            Retry = !AllResolved;
            if (Changed || ListChanged) TellChange();
            FLastChecksum = Checksum;
        } catch (...) {
            // One failed pass; the next one tries again.
        }
    }
}

// ---- The known networks --------------------------------------------------------------------------------------------

TNetSelectionDict::TNetSelectionDict(TNetSelectionLinks Links) : FLinks(std::move(Links)) {}

TKovalixDB& TNetSelectionDict::Database() const { return FLinks.Database ? FLinks.Database() : UsageDB(); }

TNetSelectionItem* TNetSelectionDict::Find(const THWAddr& MAC) const {
    for (const auto& Item : FItems)
        if (Item->HWAddr == MAC) return Item.get();
    return nullptr;
}

std::vector<TNetSelectionItem*> TNetSelectionDict::Items() const {
    std::vector<TNetSelectionItem*> Result;
    Result.reserve(FItems.size());
    for (const auto& Item : FItems) Result.push_back(Item.get());
    return Result;
}

TNetSelectionItem& TNetSelectionDict::Add(const TNetSelectionItem& Item) {
    if (TNetSelectionItem* Known = Find(Item.HWAddr)) {
        *Known = Item;
        return *Known;
    }
    FItems.push_back(std::make_unique<TNetSelectionItem>(Item));
    return *FItems.back();
}

void TNetSelectionDict::LoadFromDB() {
    const std::vector<TGatewayRow> Rows = Database().GetGatewayRows();
    FItems.clear();
    for (const TGatewayRow& Row : Rows) {
        const THWAddr MAC = THWAddr::Parse(Row.HWAddr);
        if (MAC == ZeroHWAddr) continue;
        Add({Row.Name, MAC, Row.Enabled, Row.LastSeen});
    }
}

void TNetSelectionDict::SaveToDB() {
    std::vector<TGatewayRow> Rows;
    Rows.reserve(FItems.size());
    for (const auto& Item : FItems)
        Rows.push_back({Item->HWAddr.ToString(), Item->Enabled, Item->LastSeen, Item->Name});
    Database().SaveGatewayRows(Rows);
}

bool TNetSelectionDict::IsCurrentNetworkEnabled() {
    const std::vector<THWAddr> MACs = FLinks.GatewayMACs ? FLinks.GatewayMACs() : NetConfigMonitor().GetGatewayMACs();
    const TDateTime Today = std::floor(Now());
    bool Enabled = false, Changed = false;
    for (const THWAddr& MAC : MACs) {
        if (MAC == ZeroHWAddr) continue;
        if (TNetSelectionItem* Item = Find(MAC)) {
            if (std::floor(Item->LastSeen) != Today) {
                Item->LastSeen = Today;
                Changed = true;
            }
            if (Item->Enabled) {
                Enabled = true;
                break;
            }
        } else {
            Add({std::string(), MAC, false, Today});
            Changed = true;
        }
    }
    if (Changed) SaveToDB();
    return Enabled;
}

// ---- The program's instances ---------------------------------------------------------------------------------------

namespace {

std::unique_ptr<TNetSelectionDict> TheDict;
std::unique_ptr<TNetConfigMonitor> TheMonitor;
TNetConfigLinks TheMonitorLinks;

}  // namespace

TNetSelectionDict& NetSelectionDict() {
    if (!TheDict) TheDict = std::make_unique<TNetSelectionDict>();
    return *TheDict;
}

TNetConfigMonitor& NetConfigMonitor() {
    if (!TheMonitor) TheMonitor = std::make_unique<TNetConfigMonitor>(TheMonitorLinks);
    return *TheMonitor;
}

void SetNetConfigLinks(TNetConfigLinks Links) { TheMonitorLinks = std::move(Links); }

void FreeNetSelection() {
    TheMonitor.reset();
    TheDict.reset();
}

}  // namespace kovalix
