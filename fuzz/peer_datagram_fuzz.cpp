// LAN sharing announcements: any datagram is either ignored or gives a UTF-8 name of 1 to 255 bytes
// and a finite day, and what is accepted is sent again unchanged.
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string_view>

#include "core/services/peer_sync.h"

namespace {

void Check(bool Condition) {
    if (!Condition) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* Data, std::size_t Size) {
    const std::string_view Datagram(reinterpret_cast<const char*>(Data), Size);
    kovalix::TPeerAnnouncement A;
    if (!kovalix::DecodeAnnouncement(Datagram, A)) return 0;
    Check(Size == kovalix::PeerDatagramBytes);
    Check(!A.ComputerName.empty() && A.ComputerName.size() <= kovalix::PeerNameBytes);
    Check(std::isfinite(A.LatestDay));
    Check(kovalix::CutUtf8(A.ComputerName, A.ComputerName.size() - 1).size() < A.ComputerName.size());
    kovalix::TPeerAnnouncement Again;
    Check(kovalix::DecodeAnnouncement(kovalix::EncodeAnnouncement(A), Again));
    Check(Again.InstanceId == A.InstanceId && Again.ComputerName == A.ComputerName);
    Check(std::memcmp(&Again.LatestDay, &A.LatestDay, sizeof A.LatestDay) == 0);
    return 0;
}
