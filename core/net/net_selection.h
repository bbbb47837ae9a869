#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "base/datetime.h"
#include "base/object.h"
#include "core/common.h"
#include "core/net/net_util.h"

// Network selection: the networks the user may restrict monitoring to, each known by its default
// gateway's hardware address (table GATEWAY), and the watcher that tells which gateways are current.
namespace kovalix {

class TKovalixDB;

// ---- The watcher ---------------------------------------------------------------------------------------------------

// What the watcher reads; each empty one takes the platform's own. Tests bring a fake snapshot and
// resolver and a short period.
struct TNetConfigLinks {
    std::function<std::unique_ptr<TIfList>()> CreateIfList;          // TIfList::CreatePlatform
    std::function<bool(const TIPAddr& Addr, THWAddr& MAC)> Resolve;  // TPing::ResolveMAC
    uint32_t PeriodMs = 1000;
};

// The checksum of what identifies the current networks: every adapter's IPv4 addresses and masks, IPv6
// addresses and gateways, in snapshot order (zlib's CRC-32 from 0).
uint32_t NetConfigChecksum(const TIfList& Adapters);

// A thread that takes an adapter snapshot once a period and, when its checksum changed, resolves the
// current gateways' hardware addresses and tells OnChange on the UI thread, waiting until it returned.
// A gateway that does not resolve (or resolves to the zero address, an entry still incomplete) is left
// out and tried again at every later pass; OnChange also runs when such a retry changes the list.
class TNetConfigMonitor : public TWaitableThread, public TObject {
public:
    // Starts at once.
    explicit TNetConfigMonitor(TNetConfigLinks Links = {});
    // UI thread. Stops the thread; an OnChange call it still waits for is dropped, never run.
    ~TNetConfigMonitor() override;

    // A copy of the current gateways' addresses, in the order found; any thread.
    std::vector<THWAddr> GetGatewayMACs() const;

    // UI thread: set and cleared there, and read there when a change is told. An exception from it goes
    // to the UI queue's handler; the watcher goes on.
    TNotifyEvent OnChange;

    // The checksum of the last configuration seen (0 at start).
    uint32_t LastChecksum() const { return FLastChecksum.load(); }

protected:
    void Run() override;
    void TerminatedSet() override;

private:
    // Resolves every gateway of Adapters; the zero address counts as unresolved.
    std::vector<THWAddr> ResolveGateways(const TIfList& Adapters, bool& AllResolved) const;
    // Runs OnChange on the UI thread; returns once it ran, was dropped or the thread must stop.
    void TellChange();

    const TNetConfigLinks FLinks;
    std::atomic<uint32_t> FLastChecksum{0};
    mutable std::mutex FLock;  // GatewayMACs, and the hand-over's event
    std::vector<THWAddr> FGatewayMACs;
    std::shared_ptr<TEvent> FHandOver;  // signalled when the queued OnChange ran or was given up
};

// ---- The known networks --------------------------------------------------------------------------------------------

class TNetSelectionItem {
public:
    std::string Name;  // the user's name; empty until named
    THWAddr HWAddr;    // the gateway's address: the key
    bool Enabled = false;
    TDateTime LastSeen = 0;  // the day (midnight) the network was last current
};

// Where the dictionary reads the current gateways and stores its rows; each empty one takes the
// program's own (NetConfigMonitor, UsageDB).
struct TNetSelectionLinks {
    std::function<std::vector<THWAddr>()> GatewayMACs;
    std::function<TKovalixDB&()> Database;
};

// The known networks in the order they were loaded or added; owns its items. UI thread only.
class TNetSelectionDict {
public:
    explicit TNetSelectionDict(TNetSelectionLinks Links = {});
    TNetSelectionDict(const TNetSelectionDict&) = delete;
    TNetSelectionDict& operator=(const TNetSelectionDict&) = delete;

    // Clears and reads every GATEWAY row, the most recently seen first. A row whose address does not
    // parse, or parses to the zero address, is skipped (only a hand-edited file has one). Database
    // errors propagate, the lock released.
    void LoadFromDB();
    // Writes every item's row (insert or replace); never deletes one. Errors propagate.
    void SaveToDB();
    // Monitoring is allowed on a current network: some current gateway is a known, enabled network.
    // On the way, a gateway not known yet is added (unnamed, disabled, seen today) and a known one's
    // LastSeen becomes today when it was another day; either saves the dictionary. False while the
    // watcher has found no gateway yet. A failed save propagates; the items keep the change, so the
    // next call answers without saving.
    bool IsCurrentNetworkEnabled();

    TNetSelectionItem* Find(const THWAddr& MAC) const;
    // The items in enumeration order; they stay the dictionary's.
    std::vector<TNetSelectionItem*> Items() const;
    std::size_t Count() const { return FItems.size(); }
    // Appends an item; an item with the same address is replaced in its place.
    TNetSelectionItem& Add(const TNetSelectionItem& Item);
    void Clear() { FItems.clear(); }

private:
    TKovalixDB& Database() const;

    TNetSelectionLinks FLinks;
    std::vector<std::unique_ptr<TNetSelectionItem>> FItems;
};

// The program's instances, made on first use; the watcher starts with its first use.
TNetSelectionDict& NetSelectionDict();
TNetConfigMonitor& NetConfigMonitor();
// Tests: the links of the watcher made from now on (before its first use).
void SetNetConfigLinks(TNetConfigLinks Links);
// Stops the watcher and frees both (program exit: before the database goes; tests).
void FreeNetSelection();

}  // namespace kovalix
