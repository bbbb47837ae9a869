#pragma once

#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "base/thread.h"
#include "core/net/snmp.h"
#include "core/net/upnp.h"

// The router dialog without a window: the proposed address, the SNMP interface list with its version
// retry and the worker that reads it, the reload after typing, the gateways of the discovery table, the
// OK checks and the texts the adapters dialog takes from it. The dialog (windows/router_select.h) puts
// them on screen. UI thread only, but for the worker's own thread.
namespace kovalix {

class TIfList;

// The text of the first IPv4 default gateway of the table (adapters in order, gateways in order, IPv6
// ones skipped); empty when there is none.
std::string ProposedRouterAddress(const TIfList& Table);

// Reads the up interfaces of the router that Comm names (GetSNMPInterfaces in the program).
using TSnmpInterfaceReader = std::function<bool(TCommInfo& Comm, std::vector<std::string>& Names)>;
// Asks on a copy of Comm; when version 1 fails, asks once more with version 2. On success Comm takes
// the copy (a v1 setting may so become v2c) and Names the interfaces in natural order: true. A failure
// leaves both as they were.
bool ReadSnmpInterfaces(TCommInfo& Comm, const TSnmpInterfaceReader& Read, std::vector<std::string>& Names);
// Whether the address field holds an IP address as TIPAddr reads one (IPv4 or IPv6). Anything else, a
// host name or "999.999.999.999" included, is refused without a probe: it would go to the resolver,
// which can take many seconds to give up.
bool IsRouterAddress(const std::string& Text);

// Reads a router's interfaces (ReadSnmpInterfaces, version retry included) on a thread of its own, so
// that a silent or flooding router never holds the user-interface thread. One read at a time; only the
// answer to the latest request reaches OnResult, on the UI thread through the main queue.
class TSnmpInterfaceProbe : private TThread {
public:
    struct TResult {
        bool Found = false;  // false: the list keeps what it shows
        TCommInfo Comm;      // on success the record that answered (a v1 record may have become v2c)
        std::vector<std::string> Names;
    };
    using TDelivery = std::function<void(TResult Result)>;

    // Read runs on the probe's thread and must be safe there.
    TSnmpInterfaceProbe(TSnmpInterfaceReader Read, TDelivery OnResult);
    // Waits for a reader call under way (the version retry is not started) and drops an answer not yet
    // delivered.
    ~TSnmpInterfaceProbe() override;

    // UI thread. Asks for the interfaces of the router Comm names once the read under way is done; a
    // request still waiting behind that read is replaced, and every earlier answer is dropped.
    void Request(const TCommInfo& Comm);
    // UI thread. Drops the answers of every request made so far (the address has changed since).
    void Forget();
    // UI thread. Whether the answer to the latest request is still to come.
    bool Busy() const { return FWanted != 0; }

private:
    struct TAsk {
        uint64_t Ticket;
        TCommInfo Comm;
    };
    void Execute() override;
    void TerminatedSet() override { FWake.SetEvent(); }
    void Deliver(uint64_t Ticket, TResult Result);

    const TSnmpInterfaceReader FRead;
    const TDelivery FOnResult;
    TEvent FWake;
    std::mutex FLock;
    std::optional<TAsk> FWaiting;       // under FLock
    uint64_t FIssued = 0, FWanted = 0;  // UI thread only; FWanted 0: no answer wanted
};

// The item to select in a refilled list: the one named Remembered, else the first; -1 in an empty list.
int InterfaceIndexAfterReload(const std::vector<std::string>& Names, const std::string& Remembered);

// The reload one to two seconds after the last keystroke: each change of the address restarts the count,
// and of the once-a-second ticks only the one that brings it from 1 to 0 loads the list.
class TRefreshCountdown {
public:
    void Restart() { FCount = 2; }
    // True when the list is to be loaded now.
    bool Tick();
    int Count() const { return FCount; }

private:
    int FCount = 0;  // 0: idle
};

// One service of a described gateway, as the dialog lists it.
struct TGatewayChoice {
    std::string UDN;
    std::string FriendlyName;
};
// Every service of every described gateway, read under the table's lock; only copies leave it.
std::vector<TGatewayChoice> ListGateways(TUPnPDiscovery::TUPnPServiceRoot& Root);
// The WAN services of the device UDN in every described gateway, each service id cut to what follows
// its last colon; read under the lock.
std::vector<std::string> ListGatewayInterfaces(TUPnPDiscovery::TUPnPServiceRoot& Root, const std::string& UDN);

// The OK check: the message that keeps the dialog open (translated), empty when the choice is complete.
// Kind is akSNMP or akUPnP; SnmpTarget the address field's text; the counts are the items of the three
// lists.
std::string RouterChoiceProblem(uint8_t Kind, const std::string& SnmpTarget, int SnmpInterfaces, int Gateways,
                                int GatewayInterfaces);
// The new source's display text: the address (or gateway name), a blank, the WAN interface; empty for
// neither kind.
std::string RouterDescription(uint8_t Kind, const std::string& Target, const std::string& WanIf);

}  // namespace kovalix
