#include "core/net/monitoring.h"

#include "base/clock.h"

namespace kovalix {

TRemoteDevice::~TRemoteDevice() { Shutdown(); }

void TRemoteDevice::ResetCounters() { SetByteCounters(0, 0); }

void TRemoteDevice::SetByteCounters(uint32_t In, uint32_t Out) {
    FInBytes.store(In, std::memory_order_relaxed);
    FOutBytes.store(Out, std::memory_order_relaxed);
}

void TRemoteDevice::SetPacketCounters(uint32_t In, uint32_t Out) {
    FInPackets.store(In, std::memory_order_relaxed);
    FOutPackets.store(Out, std::memory_order_relaxed);
}

namespace {
uint32_t Kbps(uint64_t BitsPerSecond) {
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
            SetFailed(false);
        } catch (...) {
            // The counters keep their last good values: the item bridges the gap with the next good poll.
            SetFailed(true);
        }
        const uint64_t Elapsed = TickCountMs() - Start;
        if (Elapsed < PeriodMs && !Sleep(static_cast<uint32_t>(PeriodMs - Elapsed))) break;
    }
}

}  // namespace kovalix
