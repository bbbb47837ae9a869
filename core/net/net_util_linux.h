#pragma once

// Linux build only: the adapter snapshot's netlink seam, which its tests reach.

#include <linux/netlink.h>
#include <linux/rtnetlink.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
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

// A channel of the protocol for the unit's netlink readers (adapters, sockets, neighbours), through
// the factory above; nullptr when it cannot be had. Requests carry their own sequence number.
std::unique_ptr<TNetlinkChannel> OpenNetlinkChannel(int Protocol);

// One request message, built up piece by piece: the header, the family's fixed body, attributes; the
// length field always covers what is there, each piece padded to four bytes.
class TNetlinkRequest {
public:
    TNetlinkRequest(uint16_t Type, uint16_t Flags, uint32_t Sequence) {
        nlmsghdr Header{};
        Header.nlmsg_type = Type;
        Header.nlmsg_flags = static_cast<uint16_t>(NLM_F_REQUEST | Flags);
        Header.nlmsg_seq = Sequence;
        Append(&Header, sizeof Header);
    }
    void Append(const void* Data, std::size_t Length) {
        const auto* Bytes = static_cast<const uint8_t*>(Data);
        FBytes.insert(FBytes.end(), Bytes, Bytes + Length);
        FBytes.resize((FBytes.size() + 3) & ~std::size_t(3));
        const uint32_t Total = static_cast<uint32_t>(FBytes.size());
        std::memcpy(FBytes.data() + offsetof(nlmsghdr, nlmsg_len), &Total, sizeof Total);
    }
    void AppendAttribute(uint16_t Type, const void* Data, std::size_t Length) {
        rtattr Attr{};
        Attr.rta_len = static_cast<unsigned short>(RTA_LENGTH(Length));
        Attr.rta_type = Type;
        Append(&Attr, sizeof Attr);
        Append(Data, Length);
    }
    const std::vector<uint8_t>& Bytes() const { return FBytes; }

private:
    std::vector<uint8_t> FBytes;
};

// Calls Visit(header, payload, payload length) for each whole message in Buffer; a message whose
// length runs past the buffer ends the walk.
template <typename TVisit>
void ForEachMessage(const uint8_t* Buffer, std::size_t Size, TVisit&& Visit) {
    std::size_t Pos = 0;
    while (Size - Pos >= sizeof(nlmsghdr)) {
        nlmsghdr Header;
        std::memcpy(&Header, Buffer + Pos, sizeof Header);
        if (Header.nlmsg_len < sizeof Header || Header.nlmsg_len > Size - Pos) return;
        Visit(Header, Buffer + Pos + NLMSG_HDRLEN, Header.nlmsg_len - NLMSG_HDRLEN);
        Pos += std::min<std::size_t>(NLMSG_ALIGN(Header.nlmsg_len), Size - Pos);
    }
}

// Calls Visit(type, data, length) for each whole attribute in the block.
template <typename TVisit>
void ForEachAttribute(const uint8_t* Block, std::size_t Size, TVisit&& Visit) {
    std::size_t Pos = 0;
    while (Size - Pos >= sizeof(nlattr)) {
        nlattr Attr;
        std::memcpy(&Attr, Block + Pos, sizeof Attr);
        if (Attr.nla_len < sizeof Attr || Attr.nla_len > Size - Pos) return;
        Visit(static_cast<uint16_t>(Attr.nla_type & NLA_TYPE_MASK), Block + Pos + NLA_HDRLEN,
              Attr.nla_len - NLA_HDRLEN);
        Pos += std::min<std::size_t>(NLA_ALIGN(Attr.nla_len), Size - Pos);
    }
}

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
