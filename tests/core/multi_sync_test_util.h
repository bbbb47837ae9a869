#pragma once

#include <chrono>
#include <thread>

#include "core/multi_sync.h"

namespace kovalix::test {

// Polls the arbiter's Active until it is true (true) or Limit has passed (false).
inline bool WaitUntilActive(const TMultiSync& Sync, std::chrono::milliseconds Limit = std::chrono::milliseconds(5000)) {
    const auto End = std::chrono::steady_clock::now() + Limit;
    while (!Sync.Active()) {
        if (std::chrono::steady_clock::now() > End) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return true;
}

}  // namespace kovalix::test
