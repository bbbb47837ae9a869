// Linux twin of the adapter snapshot: rtnetlink dumps of the links, addresses and routes, and nl80211
// for the wireless links, all in the calling thread's network namespace. No text files are parsed.
#include "core/net/net_util_linux.h"

#include <arpa/inet.h>
#include <linux/genetlink.h>
#include <linux/if_link.h>
#include <linux/netlink.h>
#include <linux/nl80211.h>
#include <linux/rtnetlink.h>
#include <net/if.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <mutex>
#include <unordered_map>

#include "base/utf.h"

namespace kovalix {

namespace {

// ---- Message walking -----------------------------------------------------------------------------------------------

constexpr std::size_t Align4(std::size_t Length) { return (Length + 3) & ~std::size_t(3); }

// The fixed header that follows a message header, or false when the payload is too short for it.
template <typename T>
bool ReadHeader(const uint8_t* Payload, std::size_t Length, T& Header) {
    if (Length < sizeof(T)) return false;
    std::memcpy(&Header, Payload, sizeof(T));
    return true;
}

uint32_t ReadU32(const uint8_t* Data, std::size_t Length) {
    uint32_t Value = 0;
    if (Length >= 4) std::memcpy(&Value, Data, 4);
    return Value;
}

std::string ReadText(const uint8_t* Data, std::size_t Length) {
    const auto* Text = reinterpret_cast<const char*>(Data);
    return std::string(Text, strnlen(Text, Length));
}

// ---- Requests ------------------------------------------------------------------------------------------------------

// An rtnetlink dump of one table, all families: the family header is the first byte of every kind.
TNetlinkRequest RouteDump(uint16_t Type, uint32_t Sequence) {
    TNetlinkRequest Request(Type, NLM_F_DUMP, Sequence);
    if (Type == RTM_GETLINK) {
        ifinfomsg Info{};
        Request.Append(&Info, sizeof Info);
    } else if (Type == RTM_GETADDR) {
        ifaddrmsg Info{};
        Request.Append(&Info, sizeof Info);
    } else {
        rtmsg Info{};
        Info.rtm_table = RT_TABLE_MAIN;  // honoured under strict checking, ignored otherwise
        Request.Append(&Info, sizeof Info);
    }
    return Request;
}

// ---- The real channel ----------------------------------------------------------------------------------------------

// The receive buffer a new channel starts with: dump datagrams are 32 KiB at most unless one message
// alone is larger (a link with many virtual functions).
std::atomic<std::size_t> FirstReceiveBytes{65536};

class TSocketChannel : public TNetlinkChannel {
public:
    explicit TSocketChannel(int Protocol) : FProtocol(Protocol) { Reopen(); }
    ~TSocketChannel() override {
        if (FFd >= 0) close(FFd);
    }
    TSocketChannel(const TSocketChannel&) = delete;
    TSocketChannel& operator=(const TSocketChannel&) = delete;

    bool IsOpen() const { return FFd >= 0; }

    bool Transact(const std::vector<uint8_t>& Request, std::vector<uint8_t>& Reply, bool& Interrupted) override {
        // A datagram larger than the buffer loses its tail, and with it perhaps the end of the dump:
        // start again on a fresh socket (the old one's dump dies with it) with a larger buffer. The
        // kernel sizes a dump's datagrams by the reader's buffer, up to 32 KiB, or by its largest single
        // message, so one size that fits the datagram seen is not enough for the next ones.
        for (int Attempt = 0; Attempt < 4; ++Attempt) {
            const std::size_t Start = Reply.size();
            bool ThisInterrupted = false;
            std::size_t NeededBytes = 0;
            if (Exchange(Request, Reply, ThisInterrupted, NeededBytes)) {
                Interrupted = Interrupted || ThisInterrupted;
                return true;
            }
            Reply.resize(Start);
            if (NeededBytes == 0 || !Reopen()) return false;
            FBufferBytes = std::max({NeededBytes, 2 * FBufferBytes, std::size_t(32768)});
            FBuffer.reset();
            // Later snapshots start with what this one needed.
            std::size_t Hint = FirstReceiveBytes.load(std::memory_order_relaxed);
            while (Hint < FBufferBytes && !FirstReceiveBytes.compare_exchange_weak(Hint, FBufferBytes)) {}
        }
        return false;
    }

private:
    bool Reopen() {
        if (FFd >= 0) close(FFd);
        FFd = socket(AF_NETLINK, SOCK_RAW | SOCK_CLOEXEC, FProtocol);
        if (FFd < 0) return false;
        // The kernel answers at once; a silent socket must not hang the caller's second.
        const timeval Timeout{1, 0};
        setsockopt(FFd, SOL_SOCKET, SO_RCVTIMEO, &Timeout, sizeof Timeout);
        // Lets the kernel filter dumps by the request's header (the route table); older kernels refuse
        // the option and send everything, which the parsers filter anyway.
        const int On = 1;
        setsockopt(FFd, SOL_NETLINK, NETLINK_GET_STRICT_CHK, &On, sizeof On);
        return true;
    }

    // One request and its whole answer. False on failure; NeededBytes is set when a datagram did not fit.
    bool Exchange(const std::vector<uint8_t>& Request, std::vector<uint8_t>& Reply, bool& Interrupted,
                  std::size_t& NeededBytes) {
        nlmsghdr RequestHeader;
        if (Request.size() < sizeof RequestHeader) return false;
        std::memcpy(&RequestHeader, Request.data(), sizeof RequestHeader);
        sockaddr_nl Kernel{};
        Kernel.nl_family = AF_NETLINK;
        ssize_t Sent;
        do {
            Sent = sendto(FFd, Request.data(), Request.size(), 0, reinterpret_cast<sockaddr*>(&Kernel), sizeof Kernel);
        } while (Sent < 0 && errno == EINTR);
        if (Sent != static_cast<ssize_t>(Request.size())) return false;
        if (!FBuffer) FBuffer = std::make_unique_for_overwrite<uint8_t[]>(FBufferBytes);

        bool Done = false, Failed = false;
        while (!Done && !Failed) {
            iovec Vector{FBuffer.get(), FBufferBytes};
            msghdr Message{};
            Message.msg_iov = &Vector;
            Message.msg_iovlen = 1;
            ssize_t Got;
            do {
                Got = recvmsg(FFd, &Message, MSG_TRUNC);  // MSG_TRUNC: the datagram's whole length
            } while (Got < 0 && errno == EINTR);
            if (Got < 0) return false;
            if (Message.msg_flags & MSG_TRUNC) {
                NeededBytes = static_cast<std::size_t>(Got);
                return false;
            }
            ForEachMessage(FBuffer.get(), static_cast<std::size_t>(Got),
                           [&](const nlmsghdr& Header, const uint8_t* Payload, std::size_t Length) {
                               if (Done || Failed || Header.nlmsg_seq != RequestHeader.nlmsg_seq) return;
                               if (Header.nlmsg_flags & NLM_F_DUMP_INTR) Interrupted = true;
                               if (Header.nlmsg_type == NLMSG_DONE) {
                                   Done = true;
                                   Failed = Length >= sizeof(int) && static_cast<int>(ReadU32(Payload, Length)) < 0;
                               } else if (Header.nlmsg_type == NLMSG_ERROR) {
                                   nlmsgerr Error;
                                   Failed = !ReadHeader(Payload, Length, Error) || Error.error != 0;
                                   Done = true;
                               } else if (Header.nlmsg_type == NLMSG_OVERRUN) {
                                   Failed = true;
                               } else if (Header.nlmsg_type != NLMSG_NOOP) {
                                   const auto* Start = Payload - NLMSG_HDRLEN;
                                   Reply.insert(Reply.end(), Start, Start + Header.nlmsg_len);
                                   Reply.resize(Align4(Reply.size()));
                                   if (!(Header.nlmsg_flags & NLM_F_MULTI)) Done = true;
                               }
                           });
        }
        return !Failed;
    }

    int FProtocol;
    int FFd = -1;
    std::size_t FBufferBytes = FirstReceiveBytes.load(std::memory_order_relaxed);
    std::unique_ptr<uint8_t[]> FBuffer;
};

std::unique_ptr<TNetlinkChannel> OpenSocketChannel(int Protocol) {
    auto Channel = std::make_unique<TSocketChannel>(Protocol);
    if (!Channel->IsOpen()) return nullptr;
    return Channel;
}

// ---- Seam ----------------------------------------------------------------------------------------------------------

std::mutex FactoryLock;
TNetlinkChannelFactory Factory;
// The generic-netlink id of nl80211: -1 not asked yet, 0 the kernel has none. Family ids are the same
// in every network namespace; a wireless stack loaded after the first snapshot is seen after a restart.
std::atomic<int> WirelessFamily{-1};
std::atomic<uint32_t> NextSequence{1};

std::unique_ptr<TNetlinkChannel> OpenChannelOf(int Protocol) {
    TNetlinkChannelFactory Current;
    {
        std::lock_guard<std::mutex> Guard(FactoryLock);
        Current = Factory;
    }
    return Current ? Current(Protocol) : OpenSocketChannel(Protocol);
}

// ---- Snapshot ------------------------------------------------------------------------------------------------------

struct TTables {
    std::vector<uint8_t> Links, Addresses, Routes;
};

bool ReadTables(TNetlinkChannel& Channel, TTables& Tables, bool& Interrupted) {
    const uint32_t Sequence = NextSequence.fetch_add(3, std::memory_order_relaxed);
    return Channel.Transact(RouteDump(RTM_GETLINK, Sequence).Bytes(), Tables.Links, Interrupted) &&
           Channel.Transact(RouteDump(RTM_GETADDR, Sequence + 1).Bytes(), Tables.Addresses, Interrupted) &&
           Channel.Transact(RouteDump(RTM_GETROUTE, Sequence + 2).Bytes(), Tables.Routes, Interrupted);
}

void ReadCounters(TIfItem& Item, const uint8_t* Data, std::size_t Length, bool Wide) {
    // Both layouts begin with rx_packets, tx_packets, rx_bytes, tx_bytes. The 64-bit totals are cut to
    // the low 32 bits, which wrap at 2^32 exactly as a 32-bit counter would.
    uint64_t Values[4] = {};
    if (Wide) {
        if (Length < sizeof Values) return;
        std::memcpy(Values, Data, sizeof Values);
    } else {
        uint32_t Narrow[4];
        if (Length < sizeof Narrow) return;
        std::memcpy(Narrow, Data, sizeof Narrow);
        for (int I = 0; I < 4; ++I) Values[I] = Narrow[I];
    }
    Item.CountersRead = true;
    Item.InPackets = static_cast<uint32_t>(Values[0]);
    Item.OutPackets = static_cast<uint32_t>(Values[1]);
    Item.InOctets = static_cast<uint32_t>(Values[2]);
    Item.OutOctets = static_cast<uint32_t>(Values[3]);
}

using TIndexMap = std::unordered_map<uint32_t, TIfItem*>;

void AddLinks(TIfList& List, const std::vector<uint8_t>& Links, TIndexMap& ByIndex) {
    ForEachMessage(Links.data(), Links.size(), [&](const nlmsghdr& Header, const uint8_t* Payload, std::size_t Length) {
        ifinfomsg Info;
        if (Header.nlmsg_type != RTM_NEWLINK || !ReadHeader(Payload, Length, Info)) return;
        // Up and running is the kernel's "operationally up" (or unknown, for drivers that do not say).
        // The loopback link has an all-zero address of six bytes: its flag, not its address, excludes it.
        const unsigned Wanted = IFF_UP | IFF_RUNNING;
        if ((Info.ifi_flags & Wanted) != Wanted || (Info.ifi_flags & IFF_LOOPBACK) || Info.ifi_index <= 0) return;
        std::string Name, Alias;
        const uint8_t* Address = nullptr;
        std::size_t AddressLength = 0;
        const uint8_t* Stats = nullptr;
        std::size_t StatsLength = 0;
        bool WideStats = false;
        const std::size_t Offset = NLMSG_ALIGN(sizeof Info);
        ForEachAttribute(Payload + Offset, Length - std::min(Length, Offset),
                         [&](uint16_t Type, const uint8_t* Data, std::size_t Size) {
                             if (Type == IFLA_IFNAME) {
                                 Name = ReadText(Data, Size);
                             } else if (Type == IFLA_IFALIAS) {
                                 Alias = ReadText(Data, Size);
                             } else if (Type == IFLA_ADDRESS) {
                                 Address = Data;
                                 AddressLength = Size;
                             } else if (Type == IFLA_STATS64) {
                                 Stats = Data;
                                 StatsLength = Size;
                                 WideStats = true;
                             } else if (Type == IFLA_STATS && !WideStats) {
                                 Stats = Data;
                                 StatsLength = Size;
                             }
                         });
        if (Name.empty() || AddressLength == 0) return;
        TIfItem& Item = List.FindOrAdd(Name);
        Item.Description = Alias;
        Item.Index = static_cast<uint32_t>(Info.ifi_index);
        Item.IsWireless = false;
        // The link speed is not in the link dump (it is a driver query): it stays unknown here.
        Item.InOctets = Item.OutOctets = Item.InPackets = Item.OutPackets = 0;
        Item.CountersRead = false;
        if (Stats) ReadCounters(Item, Stats, StatsLength, WideStats);
        Item.HWAddr = ZeroHWAddr;
        std::memcpy(Item.HWAddr.Bytes.data(), Address, std::min(AddressLength, Item.HWAddr.Bytes.size()));
        ByIndex[Item.Index] = &Item;
    });
}

TIfItem* ItemOf(const TIndexMap& ByIndex, uint32_t Index) {
    const auto Found = ByIndex.find(Index);
    return Found == ByIndex.end() ? nullptr : Found->second;
}

// Addresses of links that are not listed (or that went away after the link dump) are dropped.
void AddAddresses(const std::vector<uint8_t>& Addresses, const TIndexMap& ByIndex) {
    ForEachMessage(Addresses.data(), Addresses.size(),
                   [&](const nlmsghdr& Header, const uint8_t* Payload, std::size_t Length) {
                       ifaddrmsg Info;
                       if (Header.nlmsg_type != RTM_NEWADDR || !ReadHeader(Payload, Length, Info)) return;
                       TIfItem* Item = ItemOf(ByIndex, Info.ifa_index);
                       const std::size_t Size = Info.ifa_family == AF_INET ? 4 : Info.ifa_family == AF_INET6 ? 16 : 0;
                       if (!Item || Size == 0) return;
                       // IFA_LOCAL is this end of a point-to-point link, where IFA_ADDRESS is the peer.
                       const uint8_t *Local = nullptr, *Address = nullptr;
                       const std::size_t Offset = NLMSG_ALIGN(sizeof Info);
                       ForEachAttribute(Payload + Offset, Length - std::min(Length, Offset),
                                        [&](uint16_t Type, const uint8_t* Data, std::size_t DataSize) {
                                            if (DataSize != Size) return;
                                            if (Type == IFA_LOCAL) Local = Data;
                                            if (Type == IFA_ADDRESS) Address = Data;
                                        });
                       const uint8_t* Own = Local ? Local : Address;
                       if (!Own) return;
                       if (Info.ifa_family == AF_INET) {
                           uint32_t Word;
                           std::memcpy(&Word, Own, 4);
                           Item->IPv4Addresses.push_back(Word);
                           Item->IPv4Masks.push_back(PrefixToIPv4Mask(Info.ifa_prefixlen));
                       } else {
                           TIn6_addr Addr;
                           std::memcpy(Addr.data(), Own, 16);
                           Item->IPv6Addresses.push_back(Addr);
                       }
                   });
}

bool ReadGateway(uint8_t Family, const uint8_t* Data, std::size_t Size, TIPAddr& Gateway) {
    if (Family == AF_INET && Size == 4) {
        uint32_t Word;
        std::memcpy(&Word, Data, 4);
        Gateway = TIPAddr::FromIPv4(Word);
        return true;
    }
    if (Family == AF_INET6 && Size == 16) {
        TIn6_addr Addr;
        std::memcpy(Addr.data(), Data, 16);
        Gateway = TIPAddr::FromIPv6(Addr);
        return true;
    }
    return false;
}

// A next hop's gateway: RTA_GATEWAY of the route's own family, or RTA_VIA naming another family.
bool ReadNextHop(uint8_t Family, uint16_t Type, const uint8_t* Data, std::size_t Size, TIPAddr& Gateway) {
    if (Type == RTA_GATEWAY) return ReadGateway(Family, Data, Size, Gateway);
    if (Type == RTA_VIA && Size >= sizeof(uint16_t)) {
        uint16_t ViaFamily;
        std::memcpy(&ViaFamily, Data, sizeof ViaFamily);
        return ReadGateway(static_cast<uint8_t>(ViaFamily), Data + sizeof ViaFamily, Size - sizeof ViaFamily, Gateway);
    }
    return false;
}

// Default routes of the main table with a gateway, single or multipath.
void AddGateways(const std::vector<uint8_t>& Routes, const TIndexMap& ByIndex) {
    const auto Visit = [&](const nlmsghdr& Header, const uint8_t* Payload, std::size_t Length) {
        rtmsg Info;
        if (Header.nlmsg_type != RTM_NEWROUTE || !ReadHeader(Payload, Length, Info)) return;
        if ((Info.rtm_family != AF_INET && Info.rtm_family != AF_INET6) || Info.rtm_dst_len != 0 ||
            Info.rtm_type != RTN_UNICAST)
            return;
        uint32_t Table = Info.rtm_table, Interface = 0;
        bool HasGateway = false;
        TIPAddr Gateway;
        const uint8_t* Hops = nullptr;
        std::size_t HopsSize = 0;
        const std::size_t Offset = NLMSG_ALIGN(sizeof Info);
        ForEachAttribute(Payload + Offset, Length - std::min(Length, Offset),
                         [&](uint16_t Type, const uint8_t* Data, std::size_t Size) {
                             if (Type == RTA_TABLE && Size >= 4) Table = ReadU32(Data, Size);
                             if (Type == RTA_OIF && Size >= 4) Interface = ReadU32(Data, Size);
                             if (Type == RTA_MULTIPATH) {
                                 Hops = Data;
                                 HopsSize = Size;
                             }
                             if (ReadNextHop(Info.rtm_family, Type, Data, Size, Gateway)) HasGateway = true;
                         });
        if (Table != RT_TABLE_MAIN) return;
        if (HasGateway) {
            if (TIfItem* Item = ItemOf(ByIndex, Interface)) Item->Gateways.push_back(Gateway);
            return;
        }
        // Multipath: a list of next hops, each a header and its own attributes.
        std::size_t Pos = 0;
        while (Hops && HopsSize - Pos >= sizeof(rtnexthop)) {
            rtnexthop Hop;
            std::memcpy(&Hop, Hops + Pos, sizeof Hop);
            if (Hop.rtnh_len < sizeof Hop || Hop.rtnh_len > HopsSize - Pos) break;
            TIPAddr HopGateway;
            bool HopHasGateway = false;
            const std::size_t HopOffset = RTNH_ALIGN(sizeof Hop);
            if (Hop.rtnh_len > HopOffset)
                ForEachAttribute(Hops + Pos + HopOffset, Hop.rtnh_len - HopOffset,
                                 [&](uint16_t Type, const uint8_t* Data, std::size_t Size) {
                                     if (ReadNextHop(Info.rtm_family, Type, Data, Size, HopGateway))
                                         HopHasGateway = true;
                                 });
            if (HopHasGateway)
                if (TIfItem* Item = ItemOf(ByIndex, static_cast<uint32_t>(Hop.rtnh_ifindex)))
                    Item->Gateways.push_back(HopGateway);
            Pos += std::min(Align4(Hop.rtnh_len), HopsSize - Pos);
        }
    };
    ForEachMessage(Routes.data(), Routes.size(), Visit);
}

// An SSID is bytes; one that is not UTF-8 is taken as Latin-1.
std::string SsidText(const uint8_t* Data, std::size_t Length) {
    const std::string Bytes(reinterpret_cast<const char*>(Data), Length);
    if (IsValidUtf8(Bytes)) return Bytes;
    return Utf32ToUtf8(std::u32string(Data, Data + Length));
}

int LookUpWirelessFamily(TNetlinkChannel& Channel) {
    TNetlinkRequest Request(GENL_ID_CTRL, 0, NextSequence.fetch_add(1, std::memory_order_relaxed));
    const genlmsghdr Command{CTRL_CMD_GETFAMILY, 1, 0};
    Request.Append(&Command, sizeof Command);
    Request.AppendAttribute(CTRL_ATTR_FAMILY_NAME, NL80211_GENL_NAME, sizeof NL80211_GENL_NAME);
    std::vector<uint8_t> Reply;
    bool Interrupted = false;
    if (!Channel.Transact(Request.Bytes(), Reply, Interrupted)) return 0;
    int Family = 0;
    ForEachMessage(Reply.data(), Reply.size(), [&](const nlmsghdr& Header, const uint8_t* Payload, std::size_t Length) {
        if (Header.nlmsg_type != GENL_ID_CTRL || Length < GENL_HDRLEN) return;
        ForEachAttribute(Payload + GENL_HDRLEN, Length - GENL_HDRLEN,
                         [&](uint16_t Type, const uint8_t* Data, std::size_t Size) {
                             if (Type == CTRL_ATTR_FAMILY_ID && Size >= 2) {
                                 uint16_t Id;
                                 std::memcpy(&Id, Data, 2);
                                 Family = Id;
                             }
                         });
    });
    return Family;
}

// Marks the wireless items and takes their SSIDs; a kernel without nl80211 has no wireless links.
void AddWireless(const TIndexMap& ByIndex) {
    if (ByIndex.empty() || WirelessFamily.load(std::memory_order_relaxed) == 0) return;
    const std::unique_ptr<TNetlinkChannel> Channel = OpenChannelOf(NETLINK_GENERIC);
    if (!Channel) return;
    int Family = WirelessFamily.load(std::memory_order_relaxed);
    if (Family < 0) {
        Family = LookUpWirelessFamily(*Channel);
        WirelessFamily.store(Family, std::memory_order_relaxed);
    }
    if (Family <= 0) return;
    TNetlinkRequest Request(static_cast<uint16_t>(Family), NLM_F_DUMP,
                            NextSequence.fetch_add(1, std::memory_order_relaxed));
    const genlmsghdr Command{NL80211_CMD_GET_INTERFACE, 0, 0};
    Request.Append(&Command, sizeof Command);
    std::vector<uint8_t> Reply;
    bool Interrupted = false;
    if (!Channel->Transact(Request.Bytes(), Reply, Interrupted)) return;
    ForEachMessage(Reply.data(), Reply.size(), [&](const nlmsghdr& Header, const uint8_t* Payload, std::size_t Length) {
        if (Header.nlmsg_type != Family || Length < GENL_HDRLEN) return;
        uint32_t Index = 0;
        std::string Ssid;
        ForEachAttribute(Payload + GENL_HDRLEN, Length - GENL_HDRLEN,
                         [&](uint16_t Type, const uint8_t* Data, std::size_t Size) {
                             if (Type == NL80211_ATTR_IFINDEX) Index = ReadU32(Data, Size);
                             if (Type == NL80211_ATTR_SSID) Ssid = SsidText(Data, Size);
                         });
        if (auto* Item = dynamic_cast<TPlatformIfItem*>(ItemOf(ByIndex, Index))) {
            Item->IsWireless = true;
            Item->NetworkName = Ssid;
        }
    });
}

}  // namespace

void SetNetlinkReceiveBytes(std::size_t Bytes) { FirstReceiveBytes.store(Bytes ? Bytes : 65536); }

void SetNetlinkChannelFactory(TNetlinkChannelFactory NewFactory) {
    std::lock_guard<std::mutex> Guard(FactoryLock);
    Factory = std::move(NewFactory);
    WirelessFamily.store(-1);
}

void TPlatformIfList::Refresh() {
    Clear();
    ReadFailed = true;
    const std::unique_ptr<TNetlinkChannel> Channel = OpenChannelOf(NETLINK_ROUTE);
    if (!Channel) return;
    // Links, addresses and routes are three dumps: when the kernel says the tables changed while one
    // ran, read all three again, a few times at most, then take what came.
    TTables Tables;
    for (int Attempt = 0; Attempt < 3; ++Attempt) {
        Tables = TTables();
        bool Interrupted = false;
        if (!ReadTables(*Channel, Tables, Interrupted)) return;  // any failure: an empty list
        if (!Interrupted) break;
    }
    ReadFailed = false;
    TIndexMap ByIndex;
    AddLinks(*this, Tables.Links, ByIndex);
    AddAddresses(Tables.Addresses, ByIndex);
    AddGateways(Tables.Routes, ByIndex);
    AddWireless(ByIndex);
}

std::unique_ptr<TIfList> TIfList::CreatePlatform() { return std::make_unique<TPlatformIfList>(); }

void FinalizeNetUtil() {}

std::unique_ptr<TNetlinkChannel> OpenNetlinkChannel(int Protocol) { return OpenChannelOf(Protocol); }

}  // namespace kovalix
