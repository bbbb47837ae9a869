#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>

#include "core/common.h"
#include "core/net/device_text.h"
#include "core/net/process_track.h"
#include "core/net/router_config.h"
#include "core/net/upnp.h"

namespace kovalix {

class TKovalixDB;

// The polling thread of a remote traffic source (router over SNMP, UPnP gateway, all applications),
// owned by its adapter item. It keeps four raw 32-bit counters, the link's speeds and a failure flag
// that the main thread reads once a second without a lock: each is one aligned atomic word, and a pair
// that straddles two polls is absorbed by the item's difference rule. A failed poll leaves the counters
// as they were and only raises the flag.
class TRemoteDevice : public TWaitableThread {
public:
    // Made suspended: the owner calls SetConfig, then Start.
    TRemoteDevice() = default;
    ~TRemoteDevice() override;

    // Takes the configuration text (the source's NAME); throws Exception when it is not valid.
    virtual void SetConfig(const std::string& Config) = 0;
    // The current configuration text; may differ from the one set (compact form, a learned value).
    virtual std::string GetConfig() = 0;
    // Byte counters to 0 and no reading held, so the item's next readings start from a fresh base.
    virtual void ResetCounters();

    uint32_t InBytes() const { return FInBytes.load(std::memory_order_relaxed); }
    uint32_t OutBytes() const { return FOutBytes.load(std::memory_order_relaxed); }
    uint32_t InPackets() const { return FInPackets.load(std::memory_order_relaxed); }
    uint32_t OutPackets() const { return FOutPackets.load(std::memory_order_relaxed); }
    // True when the last poll raised. Read it before the counters: a poll stores them before it clears
    // the flag.
    bool Failed() const { return FFailed.load(std::memory_order_acquire); }
    // True once a poll has stored counters (since the device was made or last reset). Until then the
    // counters are no reading: a source whose first answer comes seconds late (a gateway still to be
    // discovered, an agent that times out) would otherwise have its whole total taken for traffic.
    // Read it after Failed and before the counters.
    bool HasReading() const { return FHasReading.load(std::memory_order_acquire); }
    // The link's speed in bits per second as the source reports it (0 = unknown).
    uint64_t InLinkSpeed() const { return uint64_t{FInSpeedKbps.load(std::memory_order_relaxed)} * 1000; }
    uint64_t OutLinkSpeed() const { return uint64_t{FOutSpeedKbps.load(std::memory_order_relaxed)} * 1000; }

protected:
    // One reading of the source; raising marks the source failed for this second.
    virtual void Poll() = 0;
    // Stores a reading; the device has one from then on.
    void SetByteCounters(uint32_t In, uint32_t Out);
    void SetPacketCounters(uint32_t In, uint32_t Out);
    // Bits per second; kept in kbit/s (rounded up) so each fits one 32-bit atomic on every target.
    void SetLinkSpeeds(uint64_t In, uint64_t Out);
    // After the counters: a reader that sees the flag cleared sees this poll's counters too.
    void SetFailed(bool Value) { FFailed.store(Value, std::memory_order_release); }

    // Polls once a second until stopped; a poll that took a second or more is followed at once.
    void Run() override;

private:
    std::atomic<uint32_t> FInBytes{0}, FOutBytes{0}, FInPackets{0}, FOutPackets{0};
    std::atomic<uint32_t> FInSpeedKbps{0}, FOutSpeedKbps{0};
    std::atomic<bool> FFailed{false};
    std::atomic<bool> FHasReading{false};
};

// A router interface over SNMP. The configuration text is fixed once set (SNMP learns nothing that
// changes it), so GetConfig and ToString answer from copies made by SetConfig and never wait for a
// poll; the client's working state (cached rows, engine clock) belongs to the polling thread.
class TSNMPDevice : public TRemoteDevice, public TDeviceText {
public:
    // AgentPort: where the router's agent listens; tests point it elsewhere.
    explicit TSNMPDevice(uint16_t AgentPort = 161) : FAgentPort(AgentPort) {}
    ~TSNMPDevice() override;

    // Waits for a running poll. A text whose secrets cannot be sealed now is kept as given (it is
    // rewritten with the next configuration).
    void SetConfig(const std::string& Config) override;
    std::string GetConfig() override;
    // The router's host, one blank, the WAN interface's name.
    std::string ToString() const override;

protected:
    // A read that fails without raising leaves the counters as they were and the source not failed.
    void Poll() override;

private:
    const uint16_t FAgentPort;
    std::mutex FPollLock;  // FConfig: held by each poll and by SetConfig
    TSNMPConfig FConfig;
    mutable std::mutex FTextLock;  // FText, FDescription
    std::string FText, FDescription;
};

// An Internet gateway over UPnP, found in the discovery table by its UDN and, when that is no longer
// announced, by its friendly name (it then adopts the gateway's new UDN, which renames the source).
class TUPnPDevice : public TRemoteDevice, public TDeviceText {
public:
    using TTableSource = std::function<TUPnPDiscovery::TUPnPServiceRoot&()>;
    // Table: the gateways to look in; empty for the process's discovery thread (started by the first
    // poll).
    explicit TUPnPDevice(TTableSource Table = nullptr) : FTable(std::move(Table)) {}
    ~TUPnPDevice() override;

    void SetConfig(const std::string& Config) override;
    std::string GetConfig() override;
    // The gateway's friendly name.
    std::string ToString() const override;

protected:
    // A gateway that is not (yet) discovered is no error: the counters keep their values. A failing
    // SOAP query raises.
    void Poll() override;

private:
    TTableSource FTable;
    // FConfig. A poll holds it from reading the UDN to the rebind, inside the table's lock (always in
    // that order), so a configuration set meanwhile is never overwritten with a UDN found for the old one.
    mutable std::mutex FConfigLock;
    TUPnPConfig FConfig;
    uint32_t FSpeedPolls = 0;  // polling thread only
};

// The seams of the Applications source; each empty one takes the program's own.
struct TProcessDeviceLinks {
    std::function<std::unique_ptr<TProcessCollector>()> CreateCollector;  // TProcessCollector::CreatePlatform
    std::function<bool()> IsActiveInstance;                               // the single-instance arbiter
    std::function<TKovalixDB&()> Database;                                // UsageDB()
    TProcessTrack* Track = nullptr;                                       // ProcessTrack()
};

// All applications' traffic: each second the collector's counts go into the per-application table,
// and the device sums the second's bytes of every connection whose application is not excluded.
class TProcessDevice : public TRemoteDevice {
public:
    // Clears the table. The collector is made by the first poll, never here: a driver that cannot
    // start must not stop the program's start-up, it shows as a failed source.
    explicit TProcessDevice(TProcessDeviceLinks Links = {});
    // Stops the thread, then frees the collector and clears the table.
    ~TProcessDevice() override;

    void SetConfig(const std::string& Config) override;
    std::string GetConfig() override;
    // Byte counters to 0; the table's pending bytes and meters are cleared and each connection keeps
    // its last absolute counts as the base. The items stay: the collector never announces an open
    // connection again, so dropping it would lose its later traffic.
    void ResetCounters() override;

protected:
    void Poll() override;

private:
    TProcessDeviceLinks FLinks;
    TProcessTrack& FTrack;
    mutable std::mutex FTextLock;
    std::string FConfigText;
    // Polling thread only. A collector that failed to start is not tried again: the source stays
    // failed until its item makes a new device.
    bool FCollectorPending = true;
    std::unique_ptr<TProcessCollector> FCollector;
    uint64_t FInTotal = 0, FOutTotal = 0;
};

// The program's device for a remote source kind (akSNMP, akUPnP, akProcess); nullptr for any other.
// Installed as the adapter items' device factory at start-up.
std::unique_ptr<TRemoteDevice> CreateRemoteDevice(uint8_t Kind);

}  // namespace kovalix
