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

void TRemoteDevice::Run() {
    constexpr uint64_t PeriodMs = 1000;
    while (!Terminated()) {
        const uint64_t Start = TickCountMs();
        try {
            Poll();
            FFailed.store(false, std::memory_order_relaxed);
        } catch (...) {
            // Packet counters keep their last values; zero bytes make the item count nothing.
            SetByteCounters(0, 0);
            FFailed.store(true, std::memory_order_relaxed);
        }
        const uint64_t Elapsed = TickCountMs() - Start;
        if (Elapsed < PeriodMs && !Sleep(static_cast<uint32_t>(PeriodMs - Elapsed))) break;
    }
}

}  // namespace kovalix
