// Device descriptions and SOAP answers: any document is parsed within the XML bounds, and every service
// that survives has a control URL on the very scheme, host and port the description came from.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "core/net/upnp.h"

namespace {

void Check(bool Condition) {
    if (!Condition) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* Data, std::size_t Size) {
    const std::string_view Body(reinterpret_cast<const char*>(Data), Size);
    kovalix::TUPnPServiceList List("http://192.0.2.2:5000/desc/rootDesc.xml");
    List.ParseDescription(Body);
    for (const auto& [Udn, Item] : List.Items) {
        kovalix::THttpUrl Url;
        Check(kovalix::ParseHttpUrl(Item.ControlURL, Url));
        Check(Url.Scheme == "http" && Url.Host == "192.0.2.2" && Url.Port == 5000);
    }
    kovalix::ParseSoapValue(Body, "NewTotalBytesSent");
    return 0;
}
