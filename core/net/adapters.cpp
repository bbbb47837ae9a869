#include "core/net/adapters.h"

#include <algorithm>

#include "base/clock.h"
#include "core/lang.h"

namespace kovalix {

namespace {
TAdapterItem::TDeviceFactory& DeviceFactory() {
    static TAdapterItem::TDeviceFactory Factory;
    return Factory;
}
TAdapterNameStore* NameStore = nullptr;
}  // namespace

uint32_t CounterDiff(uint32_t Old, uint32_t New) {
    if (New > Old) return New - Old;
    if (New < Old && Old >= 0x80000000u && New < 0x7FFFFFFFu) return New - Old;  // wrapped: modulo 2^32
    return 0;
}

void TAdapterItem::SetDeviceFactory(TDeviceFactory Factory) { DeviceFactory() = std::move(Factory); }

void TAdapterItem::SetNameStore(TAdapterNameStore* Store) { NameStore = Store; }

TAdapterItem::~TAdapterItem() {
    FDevice.reset();  // stops and joins the polling thread before anything it reads goes
}

void TAdapterItem::SetActive(bool Value) {
    if (Value == FActive) return;
    if (Kind == akLocal) {
        FActive = Value;
        return;
    }
    if (!Value) {
        FActive = false;
        FDevice.reset();
        return;
    }
    auto& Factory = DeviceFactory();
    if (!Factory) throw Exception("No polling device is available for sources of kind " + std::to_string(Kind));
    std::unique_ptr<TRemoteDevice> NewDevice = Factory(Kind);
    if (!NewDevice) throw Exception("No polling device is available for sources of kind " + std::to_string(Kind));
    NewDevice->SetConfig(Name);
    NewDevice->Start();
    FDevice = std::move(NewDevice);
    FActive = true;
}

namespace {

// The most a link of Speed bits per second can carry in ElapsedMs, with a margin of a quarter. Less than
// a second counts as one: readings a second apart may be taken at uneven moments.
uint64_t PlausibleBytes(uint64_t Speed, uint64_t ElapsedMs) {
    const double Bits = static_cast<double>(Speed ? Speed : DefaultLinkSpeed) * 1.25;
    const double Seconds = static_cast<double>(std::max<uint64_t>(ElapsedMs, 1000)) / 1000.0;
    const double Bytes = Bits / 8.0 * Seconds;
    return Bytes >= 1.8e19 ? UINT64_MAX : static_cast<uint64_t>(Bytes);
}

// One direction of a good reading.
struct TDirectionReading {
    uint32_t Octets, Packets, LastOctets, LastPackets;
    uint64_t Speed;
};

// The bytes one direction of a good reading adds. Bridged: the reading follows the base closely enough
// that a rise of the counters is traffic, not a restart hidden in a gap. FreshLimit: the most that
// counters which started since the table before may show (0 when fresh counters are not allowed).
uint64_t DirectionDelta(const TDirectionReading& R, bool HasBase, bool Bridged, uint64_t ElapsedMs,
                        uint64_t FreshLimit) {
    // Counters that started since the table before hold nothing but this run's traffic.
    const uint64_t Fresh = R.Octets <= FreshLimit ? R.Octets : 0;
    if (!HasBase) return Fresh;
    // A packet counter that fell means the source's counters restarted. One that reads zero while the
    // byte counter rose is no restart (no byte can follow a restart without a packet): an SNMP agent may
    // answer zero packets for its first seconds after it started again.
    const bool PacketsFell = R.Packets < R.LastPackets && !(R.Packets == 0 && R.Octets > R.LastOctets);
    // A fall of the packet counter from its upper half may be its own 32-bit wrap on a busy link, with
    // the byte counter going on: the byte counter in full would book its whole value again.
    const bool PacketsRestarted = PacketsFell && CounterDiff(R.LastPackets, R.Packets) == 0;
    if (!Bridged) {
        // After a long gap a rise may hide a restart; a fall shows one (or a wrap, which carried more
        // than the fresh count books).
        if (PacketsRestarted || (!PacketsFell && R.Octets < R.LastOctets)) return Fresh;
        return 0;
    }
    if (PacketsFell) return PacketsRestarted ? Fresh : 0;
    if (R.Octets >= R.LastOctets) return R.Octets - R.LastOctets;
    // A wrap is believed only when the link could have carried that much: a byte counter that
    // restarted from high up would otherwise book gigabytes that never were.
    const uint64_t Wrapped = CounterDiff(R.LastOctets, R.Octets);
    if (Wrapped != 0 && Wrapped <= PlausibleBytes(R.Speed, ElapsedMs)) return Wrapped;
    return Fresh;  // a restart
}

}  // namespace

void TAdapterItem::CountDirection(uint64_t Delta, int32_t Seconds, uint64_t& Pending, uint64_t& Session,
                                  TRateHistory& History) {
    Pending += Delta;
    Session += Delta;
    // The seconds of failed readings already hold zeros: the difference is shared out over them and
    // this one, the newest taking the remainder, so no second shows a spike it never carried.
    const uint64_t Share = Delta / static_cast<uint64_t>(Seconds);
    const uint64_t Rest = Delta % static_cast<uint64_t>(Seconds);
    History.Push(Share + (Rest > 0 ? 1 : 0));
    for (int32_t I = 1; I < Seconds; ++I)
        History.SetItem(static_cast<uint32_t>(I), Share + (static_cast<uint64_t>(I) < Rest ? 1 : 0));
}

void TAdapterItem::AddCounters(uint32_t InOctets, uint32_t OutOctets, uint32_t InPackets, uint32_t OutPackets) {
    TCounterReading Reading;
    Reading.InOctets = InOctets;
    Reading.OutOctets = OutOctets;
    Reading.InPackets = InPackets;
    Reading.OutPackets = OutPackets;
    AddCounters(Reading);
}

void TAdapterItem::AddCounters(const TCounterReading& Reading) {
    FSpread = false;
    if (!Reading.Valid) {
        // The base stays; the second shows nothing until the next good reading accounts for it.
        Download.Push(0);
        Upload.Push(0);
        if (HasLastReading && FMissedReadings < RateHistorySize - 1) ++FMissedReadings;
        return;
    }
    if (Reading.InSpeed) FInSpeed = Reading.InSpeed;
    if (Reading.OutSpeed) FOutSpeed = Reading.OutSpeed;
    const uint64_t NowMs = TickCountMs();
    const uint64_t ElapsedMs = NowMs - FLastReadingMs;
    // Readings that failed for longer than the gap may hide a restart of the counters; without failed
    // readings the difference counts whatever the time, as a restart then shows in the counters.
    const bool Bridged = HasLastReading && (FMissedReadings == 0 || ElapsedMs <= MaxReadingGapMs || FResumed);
    if (Bridged || FFreshAllowed) {
        // The zeros of the failed readings are the newest samples before this one, unless the history
        // was cleared meanwhile (which also drops the base).
        const int32_t Seconds = HasLastReading ? std::min(FMissedReadings, Download.Count) + 1 : 1;
        const uint64_t FreshMs = NowMs - FFreshSinceMs;
        const uint64_t InLimit = FFreshAllowed ? PlausibleBytes(FInSpeed, FreshMs) : 0;
        const uint64_t OutLimit = FFreshAllowed ? PlausibleBytes(FOutSpeed, FreshMs) : 0;
        const uint64_t In = DirectionDelta({Reading.InOctets, Reading.InPackets, LastInOctets, LastInPackets, FInSpeed},
                                           HasLastReading, Bridged, ElapsedMs, InLimit);
        const uint64_t Out =
            DirectionDelta({Reading.OutOctets, Reading.OutPackets, LastOutOctets, LastOutPackets, FOutSpeed},
                           HasLastReading, Bridged, ElapsedMs, OutLimit);
        CountDirection(In, Seconds, PendingIn, SessionIn, Download);
        CountDirection(Out, Seconds, PendingOut, SessionOut, Upload);
        FSpread = Seconds > 1;
    } else {
        // The first reading, or one after a long gap: only a base.
        Download.Push(0);
        Upload.Push(0);
    }
    LastInOctets = Reading.InOctets;
    LastOutOctets = Reading.OutOctets;
    LastInPackets = Reading.InPackets;
    LastOutPackets = Reading.OutPackets;
    HasLastReading = true;
    FLastReadingMs = NowMs;
    FMissedReadings = 0;
    FResumed = false;
    FFreshAllowed = false;
}

void TAdapterItem::AllowFreshCounters(uint64_t SinceMs) {
    if (FFreshAllowed) return;
    FFreshAllowed = true;
    FFreshSinceMs = SinceMs;
}

void TAdapterItem::UpdateFromDevice() {
    TCounterReading Reading;
    if (!FDevice) {
        Reading.Valid = false;
        AddCounters(Reading);
        return;
    }
    // The flag first: a device that recovers stores its counters before it clears the flag. A device
    // that has not read its source yet holds no reading either.
    Reading.Valid = !FDevice->Failed() && FDevice->HasReading();
    Reading.InOctets = FDevice->InBytes();
    Reading.OutOctets = FDevice->OutBytes();
    Reading.InPackets = FDevice->InPackets();
    Reading.OutPackets = FDevice->OutPackets();
    Reading.InSpeed = FDevice->InLinkSpeed();
    Reading.OutSpeed = FDevice->OutLinkSpeed();
    AddCounters(Reading);
    RenameFromDevice();
}

void TAdapterItem::RenameFromDevice() {
    if (!FDevice) return;
    std::string Text = FDevice->GetConfig();
    if (Text == Name || Text == FRejectedName) return;
    if (NameStore) {
        try {
            NameStore->RenameAdapter(Name, Text);
        } catch (const EAdapterNameTaken&) {
            FRejectedName = std::move(Text);
            throw;
        }
    }
    Name = std::move(Text);
    FRejectedName.clear();
}

void TAdapterItem::Reset() {
    PendingIn = PendingOut = SessionIn = SessionOut = 0;
    LastInOctets = LastOutOctets = LastInPackets = LastOutPackets = 0;
    HasLastReading = false;
    FMissedReadings = 0;
    FResumed = false;
    FFreshAllowed = false;
    FSpread = false;
    Download.Clear();
    Upload.Clear();
    if (FDevice) FDevice->ResetCounters();
}

std::string TAdapterItem::GetDisplayName() const { return Kind == akProcess ? Translate("Applications") : Description; }

bool TAdapterItem::GetDeviceStatus() const { return FDevice ? FDevice->Failed() : false; }

void TAdapterItem::GetHistory(TExportedHistory& Down, TExportedHistory& Up) const {
    Download.Export(Down);
    Upload.Export(Up);
}

void TAdapterItem::SetUnsavedTraffic(uint64_t In, uint64_t Out) {
    PendingIn = In;
    PendingOut = Out;
}

void TAdapterItem::ClearUnsaved() { PendingIn = PendingOut = 0; }

}  // namespace kovalix
