#include "windows/router_select_rules.h"

#include <algorithm>
#include <utility>

#include "base/format.h"
#include "base/main_queue.h"
#include "core/lang.h"
#include "core/natural_sort.h"
#include "core/net/adapters.h"
#include "core/net/net_util.h"

namespace kovalix {

std::string ProposedRouterAddress(const TIfList& Table) {
    for (std::size_t I = 0; I < Table.Count(); ++I)
        for (const TIPAddr& Gateway : Table[I].Gateways)
            if (Gateway.AddrType == atIPv4) return IPv4ToStr(Gateway.IPv4);
    return {};
}

bool ReadSnmpInterfaces(TCommInfo& Comm, const TSnmpInterfaceReader& Read, std::vector<std::string>& Names) {
    TCommInfo Copy = Comm;
    std::vector<std::string> Found;
    bool Done = Read(Copy, Found);
    // Many routers answer only SNMPv2c, which most users would not know to choose.
    if (!Done && Copy.Version == 1) {
        Copy.Version = 2;
        Done = Read(Copy, Found);
    }
    if (!Done) return false;
    SortNatural(Found, 0);
    Comm = std::move(Copy);
    Names = std::move(Found);
    return true;
}

bool IsRouterAddress(const std::string& Text) {
    TIPAddr Addr;
    return TIPAddr::TryParse(Text, Addr);
}

TSnmpInterfaceProbe::TSnmpInterfaceProbe(TSnmpInterfaceReader Read, TDelivery OnResult)
    : FRead(std::move(Read)), FOnResult(std::move(OnResult)) {
    Start();
}

TSnmpInterfaceProbe::~TSnmpInterfaceProbe() {
    Shutdown();
    MainQueue().RemoveQueuedEvents(this);
}

void TSnmpInterfaceProbe::Request(const TCommInfo& Comm) {
    FWanted = ++FIssued;
    {
        const std::lock_guard<std::mutex> Guard(FLock);
        FWaiting = TAsk{FWanted, Comm};
    }
    FWake.SetEvent();
}

void TSnmpInterfaceProbe::Forget() {
    FWanted = 0;
    const std::lock_guard<std::mutex> Guard(FLock);
    FWaiting.reset();
}

void TSnmpInterfaceProbe::Execute() {
    // Closing the dialog waits for the reader call under way, so no second one starts once asked to stop.
    const TSnmpInterfaceReader Read = [this](TCommInfo& Comm, std::vector<std::string>& Names) {
        return !Terminated() && FRead(Comm, Names);
    };
    while (!Terminated()) {
        FWake.WaitFor(INFINITE_WAIT);
        for (;;) {
            std::optional<TAsk> Ask;
            {
                const std::lock_guard<std::mutex> Guard(FLock);
                Ask.swap(FWaiting);
            }
            if (!Ask || Terminated()) break;
            TResult Result;
            Result.Comm = std::move(Ask->Comm);
            try {
                Result.Found = ReadSnmpInterfaces(Result.Comm, Read, Result.Names);
            } catch (...) {
                Result.Found = false;  // the client reports failures as results; a throw counts as one
            }
            MainQueue().Queue(this, [this, Ticket = Ask->Ticket, Result = std::move(Result)]() mutable {
                Deliver(Ticket, std::move(Result));
            });
        }
    }
}

void TSnmpInterfaceProbe::Deliver(uint64_t Ticket, TResult Result) {
    if (Ticket != FWanted) return;
    FWanted = 0;
    FOnResult(std::move(Result));
}

int InterfaceIndexAfterReload(const std::vector<std::string>& Names, const std::string& Remembered) {
    if (Names.empty()) return -1;
    const auto It = std::find(Names.begin(), Names.end(), Remembered);
    return It == Names.end() ? 0 : static_cast<int>(It - Names.begin());
}

bool TRefreshCountdown::Tick() {
    if (FCount <= 0) return false;
    return --FCount == 0;
}

std::vector<TGatewayChoice> ListGateways(TUPnPDiscovery::TUPnPServiceRoot& Root) {
    std::vector<TGatewayChoice> Choices;
    TUPnPDiscovery::TUPnPServiceRoot::TGuard Guard(Root);
    for (const auto& [Usn, Gateway] : Root.Lists)
        for (const auto& [UDN, Service] : Gateway->Items) Choices.push_back({UDN, Service.FriendlyName});
    return Choices;
}

std::vector<std::string> ListGatewayInterfaces(TUPnPDiscovery::TUPnPServiceRoot& Root, const std::string& UDN) {
    std::vector<std::string> Names;
    TUPnPDiscovery::TUPnPServiceRoot::TGuard Guard(Root);
    for (const auto& [Usn, Gateway] : Root.Lists) {
        const auto It = Gateway->Items.find(UDN);
        if (It == Gateway->Items.end()) continue;
        const std::string& Id = It->second.ServiceId;
        const std::size_t Colon = Id.rfind(':');
        Names.push_back(Colon == std::string::npos ? Id : Id.substr(Colon + 1));
    }
    return Names;
}

std::string RouterChoiceProblem(uint8_t Kind, const std::string& SnmpTarget, int SnmpInterfaces, int Gateways,
                                int GatewayInterfaces) {
    const auto Problem = [](const char* First, const char* Protocol) {
        return Translate(First) + ". " +
               Format(Translate("Probably your router does not support the %s protocol, which is required for this "
                                "feature."),
                      {Protocol});
    };
    if (Kind == akSNMP && !IsRouterAddress(SnmpTarget)) return Translate("Invalid IP address");
    if (Kind == akSNMP && SnmpInterfaces == 0) return Problem("Router interface cannot be empty", "SNMP");
    if (Kind == akUPnP && Gateways == 0) return Problem("Gateway name cannot be empty", "UPnP");
    if (Kind == akUPnP && GatewayInterfaces == 0) return Problem("Gateway WAN interface cannot be empty", "UPnP");
    return {};
}

std::string RouterDescription(uint8_t Kind, const std::string& Target, const std::string& WanIf) {
    if (Kind != akSNMP && Kind != akUPnP) return {};
    return Target + " " + WanIf;
}

}  // namespace kovalix
