#pragma once

#include <atomic>
#include <cstdint>
#include <string>

#include "core/common.h"

namespace kovalix {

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
    // Byte counters to 0, so the item's next readings start from a fresh base.
    virtual void ResetCounters();

    uint32_t InBytes() const { return FInBytes.load(std::memory_order_relaxed); }
    uint32_t OutBytes() const { return FOutBytes.load(std::memory_order_relaxed); }
    uint32_t InPackets() const { return FInPackets.load(std::memory_order_relaxed); }
    uint32_t OutPackets() const { return FOutPackets.load(std::memory_order_relaxed); }
    // True when the last poll raised. Read it before the counters: a poll stores them before it clears
    // the flag.
    bool Failed() const { return FFailed.load(std::memory_order_acquire); }
    // The link's speed in bits per second as the source reports it (0 = unknown).
    uint64_t InLinkSpeed() const { return uint64_t{FInSpeedKbps.load(std::memory_order_relaxed)} * 1000; }
    uint64_t OutLinkSpeed() const { return uint64_t{FOutSpeedKbps.load(std::memory_order_relaxed)} * 1000; }

protected:
    // One reading of the source; raising marks the source failed for this second.
    virtual void Poll() = 0;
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
};

}  // namespace kovalix
