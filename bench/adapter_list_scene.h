#pragma once

// The adapter list over a table of ours (bench/sample_tick_bench.cpp, and net_util_bench.cpp, which
// compares its own tick with the kernel's counter dump over as many links).
#include <cstdint>
#include <memory>
#include <string>

#include "core/net/net_util.h"
#include "shell/adapter_list.h"

namespace kovalix::bench {

class TBenchIfItem : public TIfItem {
public:
    using TIfItem::TIfItem;
    std::string GetNetworkName() const override { return {}; }
};

// A snapshot of Sources up adapters with gateways, as the platform's table would return it.
class TBenchIfList : public TIfList {
public:
    TBenchIfList(int64_t Sources, uint32_t Counter) {
        for (int64_t I = 0; I < Sources; ++I) {
            TIfItem& Item = FindOrAdd("{4D36E972-E325-11CE-BFC1-08002BE1" + std::to_string(1000 + I) + "}");
            Item.Description = "Ethernet adapter " + std::to_string(I);
            Item.InOctets = Counter;
            Item.OutOctets = Counter / 2;
            Item.InPackets = Counter / 1000;
            Item.OutPackets = Counter / 2000;
            Item.Gateways.push_back(TIPAddr::FromIPv4(IPv4FromOctets(192, 168, 1, 1)));
        }
    }

protected:
    std::unique_ptr<TIfItem> NewItem(const std::string& Name) const override {
        return std::make_unique<TBenchIfItem>(Name);
    }
};

struct TListSampler {
    int64_t Sources;
    uint32_t Counter = 1;
    TAdapterListEx List;

    explicit TListSampler(int64_t ASources) : Sources(ASources) {
        SetAdapterTableSource([this] {
            Counter += 1500;
            return std::make_unique<TBenchIfList>(Sources, Counter);
        });
        for (int I = 0; I < 3600; ++I) List.SyncSystemAdapters();  // full histories
    }
    ~TListSampler() { SetAdapterTableSource(nullptr); }
};

// The list's own work per second: one table made beforehand, its counters moved on in place, so the
// figure holds no table building.
struct TOwnTicker {
    TListSampler Sampler;
    TBenchIfList Table;
    uint32_t Counter;

    explicit TOwnTicker(int64_t Sources)
        : Sampler(Sources), Table(Sources, Sampler.Counter), Counter(Sampler.Counter) {}
    void Tick() {
        Counter += 1500;
        for (std::size_t I = 0; I < Table.Count(); ++I) {
            TIfItem& Item = Table[I];
            Item.InOctets = Counter;
            Item.OutOctets = Counter / 2;
            Item.InPackets = Counter / 1000;
            Item.OutPackets = Counter / 2000;
        }
        Sampler.List.SyncSystemAdapters(Table);
    }
};

}  // namespace kovalix::bench
