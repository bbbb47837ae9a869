#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "core/net/snmp.h"
#include "core/net/upnp.h"

// The router dialog without a window: the proposed address, the SNMP interface list with its version
// retry, the reload after typing, the gateways of the discovery table, the OK checks and the texts the
// adapters dialog takes from it. The dialog (windows/router_select.h) puts them on screen. UI thread
// only.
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
// Kind is akSNMP or akUPnP; the counts are the items of the three lists.
std::string RouterChoiceProblem(uint8_t Kind, int SnmpInterfaces, int Gateways, int GatewayInterfaces);
// The new source's display text: the address (or gateway name), a blank, the WAN interface; empty for
// neither kind.
std::string RouterDescription(uint8_t Kind, const std::string& Target, const std::string& WanIf);

}  // namespace kovalix
