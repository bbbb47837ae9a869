#include "core/net/process_track.h"

#include <algorithm>
#include <cstring>

#include "base/clock.h"
#include "core/net/custom_ranges.h"
#include "core/net/own_process.h"

namespace kovalix {

namespace {

constexpr uint64_t ExpiryMs = 59999;  // idle for more than this: a full minute without growth

// 0 marks "never updated", so a clock that happens to read 0 must not store it.
uint64_t UpdateStamp() {
    const uint64_t Now = TickCountMs();
    return Now != 0 ? Now : 1;
}

// Now is read once per purge: a table of thousands of connections asks the clock once.
bool ExpiredAt(const TConnectionItem& Connection, uint64_t Now) {
    return Connection.Closed && Connection.LastUpdate != 0 && Connection.LastUpdate < Now &&
           Now - Connection.LastUpdate > ExpiryMs;
}

}  // namespace

// ---- TConnectionItem -----------------------------------------------------------------------------------------------

TConnectionItem::TConnectionItem(std::unique_ptr<TFlowHolder> AFlow, const TConnectionEndpoints& AEndpoints)
    : Flow(std::move(AFlow)), Endpoints(AEndpoints) {}

void TConnectionItem::UpdateTotals(uint64_t In, uint64_t Out) {
    // Before the first call there is no base to count from; a count that went backwards is a new base.
    if (LastUpdate != 0) {
        if (In > LastIn) {
            BytesIn += In - LastIn;
            InMeter.Add(In - LastIn);
        }
        if (Out > LastOut) {
            BytesOut += Out - LastOut;
            OutMeter.Add(Out - LastOut);
        }
    }
    LastIn = In;
    LastOut = Out;
    LastUpdate = UpdateStamp();
}

void TConnectionItem::AddTraffic(uint64_t In, uint64_t Out) {
    BytesIn += In;
    BytesOut += Out;
    InMeter.Add(In);
    OutMeter.Add(Out);
    LastUpdate = UpdateStamp();
}

void TConnectionItem::TickRates(uint64_t& In, uint64_t& Out) {
    In = InMeter.Tick();
    Out = OutMeter.Tick();
}

bool TConnectionItem::IsExpired() const { return ExpiredAt(*this, TickCountMs()); }

// ---- TProcessItem --------------------------------------------------------------------------------------------------

void TProcessItem::GetByteTotals(uint64_t& In, uint64_t& Out) const {
    In = Out = 0;
    for (const auto& [Id, Connection] : Connections) {
        In += Connection->BytesIn;
        Out += Connection->BytesOut;
    }
}

void TProcessItem::GetRates(uint64_t& In, uint64_t& Out) const {
    In = Out = 0;
    for (const auto& [Id, Connection] : Connections) {
        In += Connection->InRate();
        Out += Connection->OutRate();
    }
}

// ---- TProcessTrack -------------------------------------------------------------------------------------------------

void TProcessTrack::Clear() {
    std::lock_guard Guard(FLock);
    FProcesses.clear();  // flow holders are released here, with the lock held: no poll reads them now
}

TProcessItem* TProcessTrack::AddProcess(uint32_t PID, std::string Path, std::string Description) {
    auto Process = std::make_unique<TProcessItem>();
    Process->PID = PID;
    Process->Path = std::move(Path);
    Process->Description = std::move(Description);
    return FProcesses.emplace(PID, std::move(Process)).first->second.get();
}

TConnectionItem* TProcessTrack::FindConnection(uint32_t PID, uint64_t Id) {
    const auto Process = FProcesses.find(PID);
    if (Process == FProcesses.end()) return nullptr;
    const auto Connection = Process->second->Connections.find(Id);
    return Connection == Process->second->Connections.end() ? nullptr : Connection->second.get();
}

void TProcessTrack::AddOwnTraffic(uint64_t In, uint64_t Out) {
    const TOwnProcess& Own = OwnProcess();
    std::lock_guard Guard(FLock);
    TProcessItem* Process = nullptr;
    if (const auto Found = FProcesses.find(Own.PID); Found != FProcesses.end())
        Process = Found->second.get();
    else
        Process = AddProcess(Own.PID, Own.Path, "Kovalix");
    TConnectionItem* Connection = nullptr;
    if (const auto Found = Process->Connections.find(0); Found != Process->Connections.end()) {
        Connection = Found->second.get();
    } else {
        auto New = std::make_unique<TConnectionItem>(nullptr, TConnectionEndpoints{});
        // No collector ever closes this entry: it counts as closed, so it leaves a minute after the
        // last amount was written and comes back with the next one.
        New->Closed = true;
        Connection = Process->Connections.emplace(0, std::move(New)).first->second.get();
    }
    Connection->AddTraffic(In, Out);
}

void TProcessTrack::GetPendingUsage(std::vector<TProcessUsageRow>& Rows) {
    // Assigned into the rows already there, so their texts keep their buffers from minute to minute.
    std::size_t Used = 0;
    for (const auto& [PID, Process] : FProcesses) {
        if (Used == Rows.size()) Rows.emplace_back();
        TProcessUsageRow& Row = Rows[Used++];
        Row.PID = PID;
        Row.Path = Process->Path;
        Row.Description = Process->Description;
        Row.ConnectionCount = static_cast<uint32_t>(Process->Connections.size());
        Process->GetByteTotals(Row.BytesIn, Row.BytesOut);
    }
    Rows.resize(Used);
}

void TProcessTrack::SubtractFlushed(const std::vector<TProcessUsageRow>& Rows) {
    for (const TProcessUsageRow& Row : Rows) {
        const auto Found = FProcesses.find(Row.PID);
        // Another program under a reused id: none of its bytes were written.
        if (Found == FProcesses.end() || Found->second->Path != Row.Path) continue;
        // Connections only gained since the snapshot (none is removed between the two steps), so
        // taking the row's bytes off connection by connection leaves exactly what came after it.
        uint64_t In = Row.BytesIn, Out = Row.BytesOut;
        for (auto& [Id, Connection] : Found->second->Connections) {
            if (In == 0 && Out == 0) break;
            const uint64_t TakeIn = std::min(In, Connection->BytesIn);
            const uint64_t TakeOut = std::min(Out, Connection->BytesOut);
            Connection->BytesIn -= TakeIn;
            Connection->BytesOut -= TakeOut;
            In -= TakeIn;
            Out -= TakeOut;
        }
    }
}

void TProcessTrack::PurgeExpired() {
    const uint64_t Now = TickCountMs();
    for (auto Process = FProcesses.begin(); Process != FProcesses.end();) {
        TProcessItem::TConnectionDict& Connections = Process->second->Connections;
        // Bytes still pending keep a connection until a flush has written them.
        std::erase_if(Connections, [Now](const auto& Entry) {
            const TConnectionItem& Connection = *Entry.second;
            return Connection.BytesIn == 0 && Connection.BytesOut == 0 && ExpiredAt(Connection, Now);
        });
        Process = Connections.empty() ? FProcesses.erase(Process) : std::next(Process);
    }
}

TProcessTrack& ProcessTrack() {
    static TProcessTrack Track;
    return Track;
}

// ---- The LAN rule --------------------------------------------------------------------------------------------------

bool CountsAsInternet(const TIPAddr& Local, const TIPAddr& Remote) {
    const TCustomRanges& Ranges = CustomRangeSet();
    if (Ranges.HasRanges()) return !(Ranges.Contains(Local) && Ranges.Contains(Remote));
    if (!Local.IsGlobal() && !Remote.IsGlobal()) return false;
    // Two hosts of one IPv6 network talk directly, however global their addresses.
    return !(Local.AddrType == atIPv6 && Remote.AddrType == atIPv6 &&
             std::memcmp(Local.IPv6.data(), Remote.IPv6.data(), 8) == 0);
}

}  // namespace kovalix
