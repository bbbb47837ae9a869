// SSDP search replies: any datagram is either refused or gives a trimmed one-line USN and LOCATION, and
// a LOCATION that passes the acceptance check is an http URL on exactly the replying address.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "core/net/net_util.h"
#include "core/net/upnp.h"

namespace {

void Check(bool Condition) {
    if (!Condition) std::abort();
}

bool IsOneTrimmedLine(const std::string& Text) {
    return !Text.empty() && Text.find_first_of("\r\n") == std::string::npos && Text.front() != ' ' &&
           Text.back() != ' ' && Text.front() != '\t' && Text.back() != '\t';
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* Data, std::size_t Size) {
    const std::string_view Datagram(reinterpret_cast<const char*>(Data), Size);
    kovalix::TSsdpReply Reply;
    if (!kovalix::ParseSsdpReply(Datagram, Reply)) return 0;
    Check(IsOneTrimmedLine(Reply.Usn) && IsOneTrimmedLine(Reply.Location));
    Check(Reply.Usn.size() < kovalix::MaxSsdpReplyBytes && Reply.Location.size() < kovalix::MaxSsdpReplyBytes);

    const uint32_t Source = kovalix::IPv4FromOctets(192, 0, 2, 2);
    const std::vector<kovalix::TLocalNetwork> Networks = {
        {kovalix::IPv4FromOctets(192, 0, 2, 1), kovalix::IPv4FromOctets(255, 255, 255, 0)}};
    if (kovalix::IsAcceptableLocation(Reply.Location, Source, Networks)) {
        kovalix::THttpUrl Url;
        Check(kovalix::ParseHttpUrl(Reply.Location, Url));
        Check(Url.Scheme == "http" && Url.Host == "192.0.2.2");
    }
    // The control URL of a description resolves against the location: it must never crash or loop.
    const std::string Resolved = kovalix::ResolveUrl(Reply.Location, Reply.Usn);
    kovalix::THttpUrl Parts;
    if (kovalix::ParseHttpUrl(Resolved, Parts)) Check(Parts.Port != 0 && !Parts.Host.empty());
    return 0;
}
