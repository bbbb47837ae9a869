#pragma once

#include <atomic>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "base/datetime.h"
#include "base/exception.h"
#include "core/common.h"
#include "core/net/udp_socket.h"

namespace kovalix {

// Internet gateway devices on the local IPv4 networks: SSDP discovery, the device description and the
// WANCommonInterfaceConfig counters read by SOAP. Whatever a gateway sends is network input from any host
// on the LAN: every reply is bounded, and we only ever talk HTTP to the host that answered our search.

inline constexpr const char* WANCommonInterfaceConfigType = "urn:schemas-upnp-org:service:WANCommonInterfaceConfig:1";

class EUPnPError : public Exception {
public:
    using Exception::Exception;
};

// ---- Pure parts (no I/O): SSDP replies, URLs, descriptions, SOAP --------------------------------------------------

// The two header lines of an SSDP search reply that we use, trimmed. Only the header block (up to the
// first empty line, at most MaxSsdpReplyBytes) of the one datagram is read.
struct TSsdpReply {
    std::string Usn;
    std::string Location;
};
inline constexpr std::size_t MaxSsdpReplyBytes = 8192;
// True when both USN and LOCATION are present and non-empty.
bool ParseSsdpReply(std::string_view Datagram, TSsdpReply& Reply);

// An http(s) URL split for comparison: lower-case scheme, host as written (no brackets), the effective
// port, and path with query (fragment dropped).
struct THttpUrl {
    std::string Scheme;
    std::string Host;
    uint16_t Port = 0;
    std::string PathAndQuery;
};
// False for anything but an absolute http or https URL with a host and a valid port (no user info).
bool ParseHttpUrl(std::string_view Url, THttpUrl& Parts);
// Reference resolved against the absolute URL Base as a relative URI reference (dot segments removed);
// the reference unchanged when Base is not an absolute http(s) URL.
std::string ResolveUrl(std::string_view Base, std::string_view Reference);

// A local IPv4 address with its mask, both network order.
struct TLocalNetwork {
    uint32_t Addr = 0;
    uint32_t Mask = 0;
};
// The only descriptions we fetch: an http LOCATION whose host is the dotted address that sent the reply,
// that address lying inside one of the local networks.
bool IsAcceptableLocation(std::string_view Location, uint32_t SourceAddr, const std::vector<TLocalNetwork>& Networks);

// The SOAP 1.1 request body of action Action ("GetTotalBytesSent") of the WANCommonInterfaceConfig service.
std::string BuildSoapRequest(std::string_view Action);
// The text of the first element named Element ("NewTotalBytesSent") in a SOAP answer, as a signed 64-bit
// decimal; 0 when the answer is no XML, has no such element or its text is not a number.
int64_t ParseSoapValue(std::string_view Body, std::string_view Element);

// ---- Gateways -----------------------------------------------------------------------------------------------------

// One WANCommonInterfaceConfig service of a described gateway.
class TUPnPServiceItem {
public:
    std::string ServiceId;
    std::string ControlURL;  // absolute; always on the host and port that the description came from
    std::string FriendlyName;

    // One counter by SOAP: Name is "TotalBytesSent", "TotalBytesReceived", "TotalPacketsSent" or
    // "TotalPacketsReceived". Throws EUPnPError when the request fails or the status is not 200; 0 when the
    // answer holds no readable value. Blocks for at most about TimeoutMs. Any thread; the item is a copy
    // the caller owns, never one inside the discovery table.
    int64_t QueryCounter(const std::string& Name, uint32_t TimeoutMs = 1000) const;
    // The link's maximum up- and downstream bit rates (GetCommonLinkProperties); throws as QueryCounter.
    void QueryLinkSpeeds(uint64_t& UpBitsPerSecond, uint64_t& DownBitsPerSecond, uint32_t TimeoutMs = 1000) const;

private:
    std::string Call(std::string_view Action, uint32_t TimeoutMs) const;
};

// The services of one described gateway, keyed by the UDN of the device that holds each.
class TUPnPServiceList {
public:
    std::map<std::string, TUPnPServiceItem> Items;
    std::string Location;     // the description URL from the SSDP reply
    TDateTime TimeStamp = 0;  // when the description was fetched

    explicit TUPnPServiceList(std::string ALocation) : Location(std::move(ALocation)) {}
    // Fills Items from a device description fetched from Location. Services whose control URL does not
    // resolve to Location's scheme, host and port are dropped (so a URLBase elsewhere drops them all).
    // Malformed XML or a document type declaration gives no services. Never throws for bad input.
    void ParseDescription(std::string_view Body);
};

// Largest description we read, and how long its fetch may take.
inline constexpr std::size_t MaxDescriptionBytes = 256 * 1024;

// The process-wide discovery thread: searches every local IPv4 network for gateways once a minute and
// keeps the table of those that answered in the last five minutes. Descriptions are fetched outside the
// table's lock, so a slow or silent gateway never blocks a reader of the table.
class TUPnPDiscovery : public TWaitableThread {
public:
    // The table: USN to described gateway. Readers lock, copy what they need, unlock; they never keep a
    // pointer into it after unlocking.
    class TUPnPServiceRoot {
    public:
        void Lock() { FLock.lock(); }
        void Unlock() { FLock.unlock(); }
        // For a reader on the main thread that would rather skip a refresh than wait.
        bool TryLock() { return FLock.try_lock(); }
        // Lock for the guard's scope.
        class TGuard {
        public:
            explicit TGuard(TUPnPServiceRoot& Root) : FRoot(Root) { FRoot.Lock(); }
            ~TGuard() { FRoot.Unlock(); }
            TGuard(const TGuard&) = delete;
            TGuard& operator=(const TGuard&) = delete;

        private:
            TUPnPServiceRoot& FRoot;
        };
        std::map<std::string, std::unique_ptr<TUPnPServiceList>> Lists;

    private:
        std::mutex FLock;
    };

    struct TOptions {
        uint32_t TickMs = 1000;
        int SearchEveryTicks = 60;
        int PurgeAfterSeconds = 300;
        uint32_t DescribeTimeoutMs = 5000;
        uint32_t SearchAddr = 0xFAFFFFEF;  // 239.255.255.250 in network order
        uint16_t SearchPort = 1900;
    };

    explicit TUPnPDiscovery(const TOptions& Options);
    TUPnPDiscovery() : TUPnPDiscovery(TOptions()) {}
    ~TUPnPDiscovery() override;

    TUPnPServiceRoot& Root() { return FRoot; }
    // Counts finished search rounds (tests wait on it).
    int SearchCount() const { return FSearchCount.load(); }
    // The M-SEARCH datagram for Internet gateway devices.
    static std::string SearchRequest();

protected:
    void Run() override;
    // The local IPv4 addresses to search from: every address of the adapter snapshot.
    virtual std::vector<TLocalNetwork> LocalNetworks() const;

private:
    struct TSearchSocket {
        std::unique_ptr<TUdpSocket> Socket;
        TLocalNetwork Network;
    };

    void Search();
    void Purge();
    void ReadReplies(TUdpSocket& Socket);
    void Describe(const TSsdpReply& Reply);

    const TOptions FOptions;
    std::vector<std::unique_ptr<TSearchSocket>> FSockets;
    std::vector<TLocalNetwork> FNetworks;
    int32_t FTickCount = 0;
    std::atomic<int> FSearchCount{0};
    TUPnPServiceRoot FRoot;
};

// The process-wide discovery thread, made and started by the first call; FreeUPnPDiscovery (its
// module's finalisation, before the usage database goes) stops and frees it.
TUPnPDiscovery& UPnPDiscovery();
void FreeUPnPDiscovery();

}  // namespace kovalix
