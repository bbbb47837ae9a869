/*
 * Runs the polling threads of the remote traffic sources and stores their readings in atomics that
 * another thread reads without a lock. TRemoteDevice::Run calls the subclass's Poll about once a
 * second and sets or clears the failure flag after it. The SNMP, UPnP and applications devices
 * each read their source in Poll and report through SetByteCounters, SetPacketCounters and
 * SetLinkSpeeds. SetConfig takes per-device locks that Poll also holds, so a poll sees a whole
 * configuration. CreateRemoteDevice picks the device class for a source kind.
 */
#include "core/net/monitoring.h"

#include <algorithm>

#include "base/clock.h"
#include "core/db.h"
#include "core/multi_sync.h"
#include "core/net/adapters.h"
#include "platform/crypto.h"

namespace kovalix {

// The derived destructors call Shutdown first, while their own members still exist; this call
// repeats it for the base.
TRemoteDevice::~TRemoteDevice() { Shutdown(); }

void TRemoteDevice::ResetCounters() {
    // The reading flag drops before the counters are zeroed, the reverse of SetByteCounters'
    // order.
    FHasReading.store(false, std::memory_order_release);
    FInBytes.store(0, std::memory_order_relaxed);
    FOutBytes.store(0, std::memory_order_relaxed);
}

void TRemoteDevice::SetByteCounters(uint32_t In, uint32_t Out) {
    FInBytes.store(In, std::memory_order_relaxed);
    FOutBytes.store(Out, std::memory_order_relaxed);
    // Release after the relaxed stores: a reader whose acquire load of HasReading sees true also
    // sees these counters.
    FHasReading.store(true, std::memory_order_release);
}

void TRemoteDevice::SetPacketCounters(uint32_t In, uint32_t Out) {
    FInPackets.store(In, std::memory_order_relaxed);
    FOutPackets.store(Out, std::memory_order_relaxed);
}

namespace {
uint32_t Kbps(uint64_t BitsPerSecond) {
    // Rounds up: 1500 bit/s gives 1 + 1 = 2 kbit/s, 1000 gives 1, and 0 stays 0 (unknown); values
    // above UINT32_MAX kbit/s are capped.
    const uint64_t Value = BitsPerSecond / 1000 + (BitsPerSecond % 1000 != 0 ? 1 : 0);
    return Value > UINT32_MAX ? UINT32_MAX : static_cast<uint32_t>(Value);
}
}  // namespace

void TRemoteDevice::SetLinkSpeeds(uint64_t In, uint64_t Out) {
    FInSpeedKbps.store(Kbps(In), std::memory_order_relaxed);
    FOutSpeedKbps.store(Kbps(Out), std::memory_order_relaxed);
}

void TRemoteDevice::Run() {
    constexpr uint64_t PeriodMs = 1000;
    while (!Terminated()) {
        const uint64_t Start = TickCountMs();
        try {
            Poll();
            // Cleared only after Poll has stored its counters, the order that Failed's readers
            // rely on.
            SetFailed(false);
        } catch (...) {
            // The counters keep their last good values: the item bridges the gap with the next good poll.
            SetFailed(true);
        }
        const uint64_t Elapsed = TickCountMs() - Start;
        // Example: a 300 ms poll is followed by a 700 ms sleep; a Sleep that returns false ends
        // the loop.
        if (Elapsed < PeriodMs && !Sleep(static_cast<uint32_t>(PeriodMs - Elapsed))) break;
    }
}

// ---- TSNMPDevice ---------------------------------------------------------------------------------------------------

TSNMPDevice::~TSNMPDevice() { Shutdown(); }

void TSNMPDevice::SetConfig(const std::string& Config) {
    TSNMPConfig Loaded;
    Loaded.LoadFromJSON(Config);  // an invalid text raises before anything changed
    // The agent port from the constructor replaces whatever port the text carries.
    Loaded.Comm.Port = FAgentPort;
    std::string Text;
    try {
        Text = Loaded.SaveToJSON();
    } catch (const ECryptoError&) {
        Text = Config;  // never a clear secret that was not there already
    }
    std::string Description = Loaded.Comm.Host + " " + Loaded.WanIfName;
    {
        // FPollLock waits for a running poll, so Poll never sees half a configuration. The texts
        // have their own lock, so GetConfig and ToString never wait for a poll.
        const std::lock_guard Guard(FPollLock);
        FConfig = std::move(Loaded);
    }
    const std::lock_guard Guard(FTextLock);
    FText = std::move(Text);
    FDescription = std::move(Description);
}

std::string TSNMPDevice::GetConfig() {
    const std::lock_guard Guard(FTextLock);
    return FText;
}

std::string TSNMPDevice::ToString() const {
    const std::lock_guard Guard(FTextLock);
    return FDescription;
}

void TSNMPDevice::Poll() {
    const std::lock_guard Guard(FPollLock);
    uint32_t InBytes = 0, OutBytes = 0, InPackets = 0, OutPackets = 0;
    // A false return stores nothing, and Run still clears the failure flag.
    if (!GetSNMPCounters(FConfig.Comm, FConfig.WanIfName, InBytes, OutBytes, InPackets, OutPackets)) return;
    SetByteCounters(InBytes, OutBytes);
    SetPacketCounters(InPackets, OutPackets);
}

// ---- TUPnPDevice ---------------------------------------------------------------------------------------------------

TUPnPDevice::~TUPnPDevice() { Shutdown(); }

void TUPnPDevice::SetConfig(const std::string& Config) {
    TUPnPConfig Loaded;
    Loaded.LoadFromJSON(Config);
    const std::lock_guard Guard(FConfigLock);
    FConfig = std::move(Loaded);
}

std::string TUPnPDevice::GetConfig() {
    const std::lock_guard Guard(FConfigLock);
    return FConfig.SaveToJSON();
}

std::string TUPnPDevice::ToString() const {
    const std::lock_guard Guard(FConfigLock);
    return FConfig.Name;
}

void TUPnPDevice::Poll() {
    // How often the link's speeds are asked for: they rarely change, the counters every second.
    constexpr uint32_t SpeedEveryPolls = 60;
    TUPnPServiceItem Item;  // a copy: the SOAP queries run outside both locks
    bool Found = false;
    {
        // The injected table when one is given, else the process's discovery root.
        TUPnPDiscovery::TUPnPServiceRoot& Root = FTable ? FTable() : UPnPDiscovery().Root();
        // The table lock first, then the configuration lock, the order FConfigLock's comment
        // requires.
        const TUPnPDiscovery::TUPnPServiceRoot::TGuard TableGuard(Root);
        const std::lock_guard ConfigGuard(FConfigLock);
        for (const auto& [Usn, List] : Root.Lists) {
            if (!List) continue;
            // Items are keyed by UDN; the first list holding the configured one wins.
            if (const auto Entry = List->Items.find(FConfig.UDN); Entry != List->Items.end()) {
                Item = Entry->second;
                Found = true;
                break;
            }
        }
        if (!Found) {
            // The gateway may announce itself under a new UDN (a firmware update, a reset): the first
            // service with the configured friendly name takes over. Its counters are read from the next poll.
            for (const auto& [Usn, List] : Root.Lists) {
                if (!List) continue;
                const auto Entry = std::find_if(List->Items.begin(), List->Items.end(), [this](const auto& Service) {
                    return Service.second.FriendlyName == FConfig.Name;
                });
                if (Entry == List->Items.end()) continue;
                // The new UDN is adopted and FSpeedPolls reset to 0, so the next poll that finds
                // it also asks for link speeds; Found stays false, so this poll stores nothing.
                FConfig.UDN = Entry->first;
                FSpeedPolls = 0;
                break;
            }
        }
    }
    if (!Found) return;
    const int64_t Sent = Item.QueryCounter("TotalBytesSent");
    const int64_t Received = Item.QueryCounter("TotalBytesReceived");
    // Bytes the gateway received are this source's In; the casts keep the low 32 bits, so the
    // counters wrap at 2^32.
    SetByteCounters(static_cast<uint32_t>(Received), static_cast<uint32_t>(Sent));
    const int64_t PacketsSent = Item.QueryCounter("TotalPacketsSent");
    const int64_t PacketsReceived = Item.QueryCounter("TotalPacketsReceived");
    SetPacketCounters(static_cast<uint32_t>(PacketsReceived), static_cast<uint32_t>(PacketsSent));
    // Post-increment: polls 0, 60, 120 and so on query the speeds.
    if (FSpeedPolls++ % SpeedEveryPolls == 0) {
        // Speeds only bound the plausibility of a difference: without them the default bound holds.
        try {
            uint64_t Up = 0, Down = 0;
            Item.QueryLinkSpeeds(Up, Down);
            // Down is the In speed, Up the Out speed.
            SetLinkSpeeds(Down, Up);
        } catch (const EUPnPError&) {}
    }
}

// ---- TProcessDevice ------------------------------------------------------------------------------------------------

TProcessDevice::TProcessDevice(TProcessDeviceLinks Links)
    : FLinks(std::move(Links)), FTrack(FLinks.Track ? *FLinks.Track : ProcessTrack()) {
    // FLinks is declared before FTrack, so it is already initialized when FTrack's initializer
    // reads FLinks.Track.
    FTrack.Clear();
}

TProcessDevice::~TProcessDevice() {
    Shutdown();
    // The collector goes after the thread is stopped and before the table is cleared.
    FCollector.reset();
    FTrack.Clear();
}

void TProcessDevice::SetConfig(const std::string& Config) {
    const std::lock_guard Guard(FTextLock);
    FConfigText = Config;
}

std::string TProcessDevice::GetConfig() {
    const std::lock_guard Guard(FTextLock);
    return FConfigText;
}

void TProcessDevice::ResetCounters() {
    TRemoteDevice::ResetCounters();
    const TProcessTableLock Guard(FTrack);
    for (auto& [PID, Process] : FTrack.Processes()) {
        for (auto& [Id, Connection] : Process->Connections) {
            Connection->ClearPending();
            Connection->InMeter = TRateMeter();
            Connection->OutMeter = TRateMeter();
        }
    }
}

void TProcessDevice::Poll() {
    // Only the active instance collects; an inactive one returns without raising, so the source is
    // not failed and its counters stay.
    const bool Active = FLinks.IsActiveInstance ? FLinks.IsActiveInstance() : MultiSync().Active();
    if (!Active) return;
    if (FCollectorPending) {
        // Cleared before the attempt, so a collector that comes back null or throws is never tried
        // again, and each later poll throws below.
        FCollectorPending = false;
        FCollector = FLinks.CreateCollector ? FLinks.CreateCollector() : TProcessCollector::CreatePlatform();
    }
    if (!FCollector) throw Exception("The applications' traffic cannot be collected");
    FCollector->Poll();

    // The database's lock before the table's, always.
    TKovalixDB& DB = FLinks.Database ? FLinks.Database() : UsageDB();
    const auto DBGuard = DB.Guard();
    TStatementScope Scope(DB);
    // Prepared once per poll and rebound for each process that has a path.
    DB.Prepare("SELECT EXCLUDED FROM PROCESS WHERE FILE_NAME = :FILE_NAME");
    {
        const TProcessTableLock Guard(FTrack);
        for (auto& [PID, Process] : FTrack.Processes()) {
            if (!Process->Path.empty()) {
                DB.BindTextByName("FILE_NAME", Process->Path);
                // No row means not excluded; Reset readies the statement for the next binding.
                Process->Excluded = DB.Step() && DB.GetBool(0);
                DB.Reset();
            }
            for (auto& [Id, Connection] : Process->Connections) {
                uint64_t In = 0, Out = 0;
                Connection->TickRates(In, Out);  // the meters advance whether the application counts or not
                if (Process->Excluded) continue;
                // The totals grow across polls in 64 bits; only their low 32 bits reach the
                // counters.
                FInTotal += In;
                FOutTotal += Out;
            }
        }
    }
    // Finalized after the table lock is released, still inside the database guard.
    DB.Finalize();
    SetByteCounters(static_cast<uint32_t>(FInTotal), static_cast<uint32_t>(FOutTotal));
}

// ---- The factory ---------------------------------------------------------------------------------------------------

std::unique_ptr<TRemoteDevice> CreateRemoteDevice(uint8_t Kind) {
    switch (Kind) {
        case akSNMP:
            return std::make_unique<TSNMPDevice>();
        case akUPnP:
            return std::make_unique<TUPnPDevice>();
        case akProcess:
            return std::make_unique<TProcessDevice>();
        default:
            return nullptr;
    }
}

}  // namespace kovalix
