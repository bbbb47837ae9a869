#pragma once

// A machine for the network-selection watcher: adapters with addresses and gateways that a test
// changes, and what each gateway resolves to.
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "core/net/net_selection.h"

namespace kovalix::test {

inline THWAddr Mac(uint8_t Last) { return THWAddr{{0x00, 0x11, 0x22, 0x33, 0x44, Last}}; }
inline TIPAddr V4(uint8_t A, uint8_t B, uint8_t C, uint8_t D) { return TIPAddr::FromIPv4(IPv4FromOctets(A, B, C, D)); }

class TFakeIfItem : public TIfItem {
public:
    using TIfItem::TIfItem;
    std::string GetNetworkName() const override { return {}; }
};

class TFakeIfList : public TIfList {
protected:
    std::unique_ptr<TIfItem> NewItem(const std::string& Name) const override {
        return std::make_unique<TFakeIfItem>(Name);
    }
};

// One adapter's identity as the watcher sees it.
struct TFakeAdapter {
    uint32_t IPv4 = IPv4FromOctets(192, 168, 1, 20);
    uint32_t Mask = PrefixToIPv4Mask(24);
    TIn6_addr IPv6{0xFE, 0x80, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1};
    TIPAddrList Gateways{V4(192, 168, 1, 1)};
};

// The machine the watcher looks at: the adapters, and what each gateway resolves to. A gateway's queue
// of answers is used up front to back; the last one stays.
class TFakeNet {
public:
    struct TAnswer {
        bool Resolved;
        THWAddr MAC;
    };

    void SetAdapters(std::vector<TFakeAdapter> Adapters) {
        std::lock_guard Guard(FLock);
        FAdapters = std::move(Adapters);
    }
    void SetAnswers(const TIPAddr& Gateway, std::vector<TAnswer> Answers) {
        std::lock_guard Guard(FLock);
        FAnswers[Gateway] = std::move(Answers);
    }
    int Passes() const {
        std::lock_guard Guard(FLock);
        return FPasses;
    }
    int Resolves() const {
        std::lock_guard Guard(FLock);
        return FResolves;
    }

    TNetConfigLinks Links() {
        TNetConfigLinks Links;
        Links.PeriodMs = 2;
        Links.CreateIfList = [this] {
            auto List = std::make_unique<TFakeIfList>();
            std::lock_guard Guard(FLock);
            ++FPasses;
            for (std::size_t I = 0; I < FAdapters.size(); ++I) {
                TIfItem& Item = List->FindOrAdd("eth" + std::to_string(I));
                Item.IPv4Addresses = {FAdapters[I].IPv4};
                Item.IPv4Masks = {FAdapters[I].Mask};
                Item.IPv6Addresses = {FAdapters[I].IPv6};
                Item.Gateways = FAdapters[I].Gateways;
            }
            return std::unique_ptr<TIfList>(std::move(List));
        };
        Links.Resolve = [this](const TIPAddr& Addr, THWAddr& MAC) {
            std::lock_guard Guard(FLock);
            ++FResolves;
            auto& Queue = FAnswers[Addr];
            if (Queue.empty()) return false;
            const TAnswer Answer = Queue.front();
            if (Queue.size() > 1) Queue.erase(Queue.begin());
            MAC = Answer.MAC;
            return Answer.Resolved;
        };
        return Links;
    }

private:
    mutable std::mutex FLock;
    std::vector<TFakeAdapter> FAdapters{TFakeAdapter()};
    std::map<TIPAddr, std::vector<TAnswer>> FAnswers;
    int FPasses = 0, FResolves = 0;
};

}  // namespace kovalix::test
