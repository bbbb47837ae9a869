#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "base/exception.h"
#include "base/object.h"
#include "core/net/monitoring.h"
#include "core/rate_history.h"

namespace kovalix {

// Kinds of traffic source, stored in ADAPTER.KIND.
enum : uint8_t {
    akLocal = 0,    // local network adapter; Name is its GUID name
    akSNMP = 1,     // router interface over SNMP; Name is the device's configuration text
    akUPnP = 2,     // UPnP internet gateway; Name is the device's configuration text
    akProcess = 3,  // all applications; Name is ProcessAdapterName
};

inline constexpr const char* ProcessAdapterName = "{FD3C622F-5474-4170-962E-5109B8816378}";

// Raised by a name store when the new NAME already belongs to another ADAPTER row.
class EAdapterNameTaken : public Exception {
public:
    using Exception::Exception;
};

// Where an item keeps its ADAPTER row's NAME in step with its device (the usage database).
class TAdapterNameStore {
public:
    virtual ~TAdapterNameStore() = default;
    // Renames the row, under the database's lock; throws EAdapterNameTaken on a unique-name clash and
    // Exception on any other failure, leaving the row as it was.
    virtual void RenameAdapter(const std::string& OldName, const std::string& NewName) = 0;
};

// Difference of a wrapping 32-bit counter from Old to New. A fall counts as a wrap only from the
// upper half of the range to below 0x7FFFFFFF; any other fall (a restart) gives 0.
uint32_t CounterDiff(uint32_t Old, uint32_t New);

// One reading of a source's four raw 32-bit counters. Whether the source could be read travels apart
// from the values: a zero that was read is a reading like any other.
struct TCounterReading {
    uint32_t InOctets = 0, OutOctets = 0, InPackets = 0, OutPackets = 0;
    bool Valid = true;  // false: no table entry, a failed poll; the values mean nothing
    // The link's speed in bits per second as the source reports it; 0 = unknown.
    uint64_t InSpeed = 0, OutSpeed = 0;
};

// Failed readings for longer than this are not bridged: the source may have restarted unseen meanwhile.
inline constexpr uint64_t MaxReadingGapMs = 30000;
// A link whose speed is unknown is taken to carry at most this much.
inline constexpr uint64_t DefaultLinkSpeed = 1000000000;  // bits per second

// One traffic source: turns its raw 32-bit counters into per-second byte counts, keeps the two
// one-hour histories and the pending (not yet recorded) and session totals, and for the remote
// kinds owns the polling thread. Main thread only.
class TAdapterItem : public TObject {
public:
    using TDeviceFactory = std::function<std::unique_ptr<TRemoteDevice>(uint8_t Kind)>;

    std::string Name;         // key of the source in table ADAPTER
    std::string Description;  // display text
    uint64_t PendingIn = 0, PendingOut = 0;
    uint64_t SessionIn = 0, SessionOut = 0;
    uint8_t Kind = akLocal;
    // The last good reading: the base of the next difference while HasLastReading.
    uint32_t LastInOctets = 0, LastOutOctets = 0;
    uint32_t LastInPackets = 0, LastOutPackets = 0;
    bool HasLastReading = false;
    TRateHistory Download, Upload;

    TAdapterItem() = default;
    TAdapterItem(const TAdapterItem&) = delete;
    TAdapterItem& operator=(const TAdapterItem&) = delete;
    ~TAdapterItem() override;

    bool Active() const { return FActive; }
    // Switches monitoring of the source on or off. For the remote kinds switching on makes, configures
    // and starts the device; if that raises, the item stays inactive and the error goes to the caller.
    virtual void SetActive(bool Value);
    TRemoteDevice* Device() const { return FDevice.get(); }

    // One sample: pushes exactly one second into each history. A failed reading pushes 0 and keeps the
    // last good one as the base. A good reading counts its difference from the base; after failed
    // readings only when it lies at most MaxReadingGapMs after the base (or after ResumeFromSleep),
    // the difference then spread over the failed readings' seconds. A packet counter that fell, a byte
    // counter that fell without a plausible wrap, or a longer gap make that direction's second count
    // nothing, unless AllowFreshCounters says otherwise. The reading becomes the new base.
    void AddCounters(const TCounterReading& Reading);
    // A good reading without speeds.
    void AddCounters(uint32_t InOctets, uint32_t OutOctets, uint32_t InPackets, uint32_t OutPackets);
    // The computer slept: the next good reading counts its difference whatever the gap, unless it
    // shows a restart.
    void ResumeFromSleep() { FResumed = true; }
    // The table that lists the source held none of its present counters at SinceMs (TickCountMs), the
    // table before: the source is new since then, back after a gap, or its counters restarted (made
    // again, a driver or VPN reconnecting). Where the next good reading would be only a base (a first
    // reading, a restart), its counters hold nothing but traffic since SinceMs, and count in full,
    // unless they show more than the link could have carried since then: counters that ran before
    // can, and stay a base. Kept until a good reading or Reset; a second call keeps the first moment.
    void AllowFreshCounters(uint64_t SinceMs);
    // The source went away (removed or deleted, not merely down): should it come back, its counters
    // started anew and may even have reached the old ones again, so the last reading is no base for
    // them. What was counted stays.
    void ForgetLastReading() {
        HasLastReading = false;
        FMissedReadings = 0;
    }
    // The last sample rewrote older seconds of the histories (a difference spread over failed reads).
    bool SpreadLastSample() const { return FSpread; }
    // Remote kinds: AddCounters with the device's counters, then RenameFromDevice.
    void UpdateFromDevice();
    // Keeps Name and the ADAPTER row in step with the device's configuration text. A text that
    // another row already holds is reported once (EAdapterNameTaken) and not tried again.
    void RenameFromDevice();
    // Clears all counting state; an active remote source's device counters too.
    void Reset();
    std::string GetDisplayName() const;
    // Remote kinds: the device's failure flag; false for local adapters.
    bool GetDeviceStatus() const;
    void GetHistory(TExportedHistory& Down, TExportedHistory& Up) const;
    void SetUnsavedTraffic(uint64_t In, uint64_t Out);
    void ClearUnsaved();

    // Seams to the parts that make devices and store names. Both are installed at start-up (and by
    // tests); neither is owned. Without a name store a rename changes only Name.
    static void SetDeviceFactory(TDeviceFactory Factory);
    static void SetNameStore(TAdapterNameStore* Store);

private:
    // Books Delta bytes of one direction; Seconds (>= 1) newest samples of History receive them.
    static void CountDirection(uint64_t Delta, int32_t Seconds, uint64_t& Pending, uint64_t& Session,
                               TRateHistory& History);

    uint64_t FLastReadingMs = 0;           // when the base was read (TickCountMs)
    int32_t FMissedReadings = 0;           // failed readings since the base, each a pushed zero
    uint64_t FInSpeed = 0, FOutSpeed = 0;  // last known link speeds
    bool FResumed = false;
    bool FFreshAllowed = false;  // AllowFreshCounters was called since the last good reading
    uint64_t FFreshSinceMs = 0;  // its first SinceMs
    bool FSpread = false;
    bool FActive = false;
    std::unique_ptr<TRemoteDevice> FDevice;
    std::string FRejectedName;  // a device text the store refused as taken
};

}  // namespace kovalix
