#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "core/net/adapters.h"
#include "core/net/net_util.h"

// A local adapter table made of fixture rows, for tests that install it as the adapter list's table
// source.
namespace kovalix::test {

struct TAdapterFixture {
    std::string Name, Description;
    bool Gateway = false;
    bool Gone = false;  // shown as no longer there: named in GoneNames, not listed
    uint32_t InOctets = 0, OutOctets = 0, InPackets = 0, OutPackets = 0;
    std::vector<uint32_t> IPv4;
    std::vector<TIn6_addr> IPv6;
};

// A fixture adapter whose four counters start from Octets bytes and one packet.
inline TAdapterFixture Adapter(std::string Name, std::string Description, bool Gateway, uint32_t Octets = 1000) {
    TAdapterFixture A;
    A.Name = std::move(Name);
    A.Description = std::move(Description);
    A.Gateway = Gateway;
    A.InOctets = A.OutOctets = Octets;
    A.InPackets = A.OutPackets = 1;
    return A;
}

class TFixtureIfItem : public TIfItem {
public:
    using TIfItem::TIfItem;
    std::string GetNetworkName() const override { return {}; }
};

class TFixtureIfList : public TIfList {
public:
    explicit TFixtureIfList(const std::vector<TAdapterFixture>& Adapters) {
        for (const TAdapterFixture& A : Adapters) {
            if (A.Gone) {
                GoneNames.push_back(A.Name);
                continue;
            }
            TIfItem& Item = FindOrAdd(A.Name);
            Item.Description = A.Description;
            Item.InOctets = A.InOctets;
            Item.OutOctets = A.OutOctets;
            Item.InPackets = A.InPackets;
            Item.OutPackets = A.OutPackets;
            Item.IPv4Addresses = A.IPv4;
            Item.IPv4Masks.assign(A.IPv4.size(), PrefixToIPv4Mask(24));
            Item.IPv6Addresses = A.IPv6;
            if (A.Gateway) Item.Gateways.push_back(TIPAddr::FromIPv4(IPv4FromOctets(192, 168, 1, 1)));
        }
    }

protected:
    std::unique_ptr<TIfItem> NewItem(const std::string& Name) const override {
        return std::make_unique<TFixtureIfItem>(Name);
    }
};

}  // namespace kovalix::test
