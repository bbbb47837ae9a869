#pragma once

// The per-application traffic model: applications, their connections and per-second meters, filled by
// a collector (the filter-driver kit or a stand-in capture) and read by the Applications source, the
// minute flush and the speed windows.

#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <unordered_map>
#include <vector>

#include "base/exception.h"
#include "core/net/net_util.h"
#include "core/net/process_usage_source.h"
#include "core/rate_history.h"

namespace kovalix {

// What a collector attaches to a connection to read its bytes (the kit's flow-control handle). Freeing
// it releases what it holds; the model frees it only with the table lock held.
class TFlowHolder {
public:
    virtual ~TFlowHolder() = default;
};

enum : uint8_t { cpTcp = 6, cpUdp = 17 };

// The two ends of a connection. UDP sockets carry only the local side: the remote address is the
// all-zero IPv4 record and the remote port 0.
struct TConnectionEndpoints {
    TIPAddr LocalAddr, RemoteAddr;
    uint16_t LocalPort = 0, RemotePort = 0;  // host order
    uint8_t Protocol = cpTcp;
};

class TConnectionItem {
public:
    TConnectionItem(std::unique_ptr<TFlowHolder> Flow, const TConnectionEndpoints& Endpoints);

    uint64_t LastIn = 0, LastOut = 0;    // the last absolute counts the collector saw
    uint64_t BytesIn = 0, BytesOut = 0;  // pending: counted since the last flush
    uint64_t LastUpdate = 0;             // monotonic ms of the last change; 0 = never
    // The collector saw the connection close. Only closed connections expire: an open one may stay idle
    // for hours and grow again, and the collector never announces it a second time.
    bool Closed = false;
    std::unique_ptr<TFlowHolder> Flow;
    TConnectionEndpoints Endpoints;
    TRateMeter InMeter, OutMeter;

    // Counts the growth of absolute counters since the last call (the first call only sets the base);
    // a smaller value becomes the new base, never subtracted.
    void UpdateTotals(uint64_t In, uint64_t Out);
    bool HasNewTraffic(uint64_t In, uint64_t Out) const { return In > LastIn || Out > LastOut; }
    // Adds amounts directly (pending and the open second of both meters).
    void AddTraffic(uint64_t In, uint64_t Out);
    // Closes the open second of both meters and returns its bytes.
    void TickRates(uint64_t& In, uint64_t& Out);
    uint64_t InRate() const { return InMeter.Average(); }
    uint64_t OutRate() const { return OutMeter.Average(); }
    void ClearPending() { BytesIn = BytesOut = 0; }
    // Closed, and more than 59,999 ms without growth.
    bool IsExpired() const;
};

class TProcessItem {
public:
    using TConnectionDict = std::unordered_map<uint64_t, std::unique_ptr<TConnectionItem>>;

    bool Excluded = false;    // the user excluded the application from the counts
    std::string Description;  // the file description, else the file name
    std::string Path;         // full path of the executable
    uint32_t PID = 0;
    TConnectionDict Connections;  // by the collector's connection id

    // Sums of the connections' pending bytes.
    void GetByteTotals(uint64_t& In, uint64_t& Out) const;
    // Sums of the connections' rates.
    void GetRates(uint64_t& In, uint64_t& Out) const;
};

// The table of applications. Every reader and writer of the table, its items and their connections
// holds the lock for its whole walk. Lock order: the usage database's lock first, then this one;
// collector threads take only this one.
class TProcessTrack final : public TProcessUsageSource {
public:
    using TProcessDict = std::unordered_map<uint32_t, std::unique_ptr<TProcessItem>>;

    void Lock() override { FLock.lock(); }
    void Unlock() override { FLock.unlock(); }
    // Lock held.
    TProcessDict& Processes() { return FProcesses; }

    // Takes the lock. Frees every item, connection and flow holder.
    void Clear();

    // Lock held: the opening step every collector shares. Finds the process, or makes it when Describe
    // gives a non-empty path (else the connection is not tracked: nullptr). Then adds the connection
    // under Id unless it is there (a connection reported twice is added once; MakeFlow is then not
    // called) with its base set to 0/0. Returns the connection.
    template <typename DescribeFn, typename MakeFlowFn>
    TConnectionItem* OpenConnection(uint32_t PID, uint64_t Id, const TConnectionEndpoints& Endpoints,
                                    DescribeFn&& Describe, MakeFlowFn&& MakeFlow);
    // Lock held. The connection, or nullptr.
    TConnectionItem* FindConnection(uint32_t PID, uint64_t Id);

    // Takes the lock. Adds traffic to the program's own entry (its process id and executable, described
    // "Kovalix", connection id 0, no flow holder), made when missing: the speed test's transfers and the
    // amounts a usage reset seeds.
    void AddOwnTraffic(uint64_t In, uint64_t Out);

    // TProcessUsageSource (lock held).
    void GetPendingUsage(std::vector<TProcessUsageRow>& Rows) override;
    void SubtractFlushed(const std::vector<TProcessUsageRow>& Rows) override;
    void PurgeExpired() override;

private:
    TProcessItem* AddProcess(uint32_t PID, std::string Path, std::string Description);

    std::mutex FLock;
    TProcessDict FProcesses;
};

// The process's table.
TProcessTrack& ProcessTrack();

// Whether a TCP connection between these addresses is Internet traffic. With custom LAN ranges set: unless
// both ends lie inside them. Otherwise: when either end is global, except two IPv6 ends in one /64.
bool CountsAsInternet(const TIPAddr& Local, const TIPAddr& Remote);

// A driver connection, driver type or rule that fails; the message carries the kit's status.
class EDriverError : public Exception {
public:
    using Exception::Exception;
};

// What fills the table: made by the Applications source, polled once a second on its thread.
class TProcessCollector {
public:
    virtual ~TProcessCollector() = default;
    // Reads every connection's counters into the table. Raises on failure (the source then counts as
    // failed for that second).
    virtual void Poll() = 0;

    // Whether this machine can collect per-application traffic (the kit, else the stand-in capture).
    static bool IsAvailable();
    // The kit's collector when the kit is there, else the stand-in capture. Raises EDriverError when
    // the driver connection or the capture cannot start.
    static std::unique_ptr<TProcessCollector> CreatePlatform();
};

template <typename DescribeFn, typename MakeFlowFn>
TConnectionItem* TProcessTrack::OpenConnection(uint32_t PID, uint64_t Id, const TConnectionEndpoints& Endpoints,
                                               DescribeFn&& Describe, MakeFlowFn&& MakeFlow) {
    TProcessItem* Process = nullptr;
    if (const auto Found = FProcesses.find(PID); Found != FProcesses.end()) {
        Process = Found->second.get();
    } else {
        std::string Path, Description;
        if (!Describe(PID, Path, Description) || Path.empty()) return nullptr;
        Process = AddProcess(PID, std::move(Path), std::move(Description));
    }
    if (const auto Found = Process->Connections.find(Id); Found != Process->Connections.end())
        return Found->second.get();
    // Made before it is placed: a MakeFlow that raises leaves no empty entry behind.
    auto Connection = std::make_unique<TConnectionItem>(MakeFlow(), Endpoints);
    Connection->UpdateTotals(0, 0);
    return Process->Connections.emplace(Id, std::move(Connection)).first->second.get();
}

}  // namespace kovalix
