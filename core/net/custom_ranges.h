#pragma once

#include <atomic>
#include <mutex>
#include <string>
#include <string_view>

#include "base/exception.h"
#include "core/net/net_util.h"

namespace kovalix {

// A custom-range text that does not parse; the message names the offending item.
class EParserError : public Exception {
public:
    using Exception::Exception;
};

// The address ranges that the per-application mode treats as the local network: parsed from the
// advanced setting text ("a/prefix" or "first-last" items split at ","), replaced from the main thread,
// read from the traffic collector's threads.
class TCustomRanges {
public:
    // Raises EParserError("Erroneus string: <item>") at the first bad item; the live set then stays as it
    // was. With ValidateOnly the set is never changed.
    void Parse(std::string_view Text, bool ValidateOnly);
    // Under the lock: the address lies inside one of the ranges (same family as both ends, inclusive).
    bool Contains(const TIPAddr& Addr) const;
    // Read without the lock.
    bool HasRanges() const { return FHasRanges.load(std::memory_order_acquire); }
    TIPAddrPairList Ranges() const;

private:
    mutable std::mutex FLock;
    TIPAddrPairList FRanges;
    std::atomic<bool> FHasRanges{false};
};

// The process's set.
TCustomRanges& CustomRangeSet();

}  // namespace kovalix
