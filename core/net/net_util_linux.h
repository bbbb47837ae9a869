#pragma once

// Linux build only: the adapter snapshot's netlink seam, which its tests reach.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "core/net/net_util.h"

namespace kovalix {

// A netlink socket of one protocol (NETLINK_ROUTE or NETLINK_GENERIC), used for the requests of one
// snapshot in turn.
class TNetlinkChannel {
public:
    virtual ~TNetlinkChannel() = default;
    // Sends one request (a whole message, its sequence number set) and appends every message that
    // answers it to Reply, up to the end of a dump or the single reply of a plain request; end and
    // acknowledgement messages are not appended. Sets Interrupted when the kernel marks the dump
    // inconsistent (the tables changed while it ran). False on any failure: send or receive error,
    // time-out, an error answer, a truncated datagram.
    virtual bool Transact(const std::vector<uint8_t>& Request, std::vector<uint8_t>& Reply, bool& Interrupted) = 0;
};

// Opens the channel of a protocol for one snapshot; nullptr when it cannot be had. Tests install
// fakes; an empty factory restores the real sockets. Installing one also forgets what was learnt
// about the wireless family. Not to be called while snapshots are being made.
using TNetlinkChannelFactory = std::function<std::unique_ptr<TNetlinkChannel>(int Protocol)>;
void SetNetlinkChannelFactory(TNetlinkChannelFactory Factory);

// The receive buffer that a real channel starts with (0: the default, 64 KiB). A datagram that does
// not fit makes the channel start its request again on a fresh socket with a buffer that fits; tests
// set a small size to make that happen.
void SetNetlinkReceiveBytes(std::size_t Bytes);

class TPlatformIfItem : public TIfItem {
public:
    using TIfItem::TIfItem;
    // The connected network's SSID, taken with the snapshot.
    std::string NetworkName;
    std::string GetNetworkName() const override { return NetworkName; }
};

// Links that are up and running, not loopback, with a link-layer address; their addresses, default
// routes of the main table and the kernel's 64-bit counters cut to 32 bits, from rtnetlink dumps in the
// calling thread's network namespace. Wireless links and their SSIDs come from nl80211 when the
// kernel has it.
class TPlatformIfList : public TIfList {
public:
    TPlatformIfList() { Refresh(); }
    void Refresh() override;

protected:
    std::unique_ptr<TIfItem> NewItem(const std::string& Name) const override {
        return std::make_unique<TPlatformIfItem>(Name);
    }
};

}  // namespace kovalix
