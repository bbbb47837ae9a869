// LAN sharing answers as a fetch reads them: the count, then that many records. Whatever a peer sends,
// the count is bounded before anything is allocated, and an answer taken whole has only records in
// range, which the usage database then stores.
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <string_view>
#include <vector>

#include "core/db.h"
#include "core/services/peer_sync.h"

namespace {

void Check(bool Condition) {
    if (!Condition) std::abort();
}

// 1 January 2026, so "tomorrow" stays the same from run to run.
constexpr kovalix::TDateTime Today = 46023;
constexpr kovalix::TDateTime Oldest = Today - (kovalix::PeerKeptDays - 1);

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* Data, std::size_t Size) {
    const std::string_view Answer(reinterpret_cast<const char*>(Data), Size);
    if (Answer.size() < kovalix::PeerCountBytes) return 0;
    const uint32_t Count = kovalix::DecodePeerCount(Answer.substr(0, kovalix::PeerCountBytes));
    if (Count == 0 || Count > kovalix::MaxPeerRecords) return 0;
    const std::string_view Body = Answer.substr(kovalix::PeerCountBytes);
    const std::size_t Wanted = std::size_t{Count} * kovalix::PeerRecordBytes;
    if (Body.size() < Wanted) return 0;  // short: the exchange ends
    std::vector<kovalix::TPeerUsageRecord> Records;
    if (!kovalix::DecodePeerRecords(Body.substr(0, Wanted), Oldest, Today + 1, Records)) {
        Check(Records.empty());
        return 0;
    }
    Check(Records.size() == Count);
    for (const kovalix::TPeerUsageRecord& R : Records) {
        Check(std::isfinite(R.Day) && R.Day >= Oldest && R.Day <= Today + 1 && R.Day == std::floor(R.Day));
        Check(R.Hour >= 0 && R.Hour <= 23 && R.DataIn >= 0 && R.DataOut >= 0);
    }
    static const std::unique_ptr<kovalix::TKovalixDB> DB = kovalix::TKovalixDB::OpenOrThrow(":memory:");
    Check(DB->StorePeerUsage("fuzz", Records, Oldest));
    return 0;
}
