#include "core/net/udp_socket.h"

namespace kovalix {

bool TUdpSocket::ResolveHost(const std::string& Host, TIPAddr& Addr) {
    if (TIPAddr::TryParse(Host, Addr)) return true;
    TIPAddrList Found;
    return !Host.empty() && LookUpHost(Host, Found) && PickAddress(Found, Addr);
}

bool TUdpSocket::PickAddress(const TIPAddrList& Found, TIPAddr& Addr) {
    for (const TAddrType Type : {atIPv4, atIPv6})
        for (const TIPAddr& Item : Found)
            if (Item.AddrType == Type) {
                Addr = Item;
                return true;
            }
    return false;
}

}  // namespace kovalix
