#include "core/net/process_track.h"

#include <cstring>

#include "core/net/custom_ranges.h"

namespace kovalix {

bool CountsAsInternet(const TIPAddr& Local, const TIPAddr& Remote) {
    const TCustomRanges& Ranges = CustomRangeSet();
    if (Ranges.HasRanges()) return !(Ranges.Contains(Local) && Ranges.Contains(Remote));
    if (!Local.IsGlobal() && !Remote.IsGlobal()) return false;
    // Two hosts of one IPv6 network talk directly, however global their addresses.
    return !(Local.AddrType == atIPv6 && Remote.AddrType == atIPv6 &&
             std::memcmp(Local.IPv6.data(), Remote.IPv6.data(), 8) == 0);
}

}  // namespace kovalix
