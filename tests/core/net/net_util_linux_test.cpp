// The Linux twin of the adapter snapshot: against a scripted kernel through the netlink seam, and
// against real networks that the tests build in their own network namespaces (root only).
#include "core/net/net_util_linux.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <linux/genetlink.h>
#include <linux/if_link.h>
#include <linux/if_tun.h>
#include <linux/netlink.h>
#include <linux/nl80211.h>
#include <linux/rtnetlink.h>
#include <net/if.h>
#include <poll.h>
#include <sched.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "tests/core/net/netns.h"
#include "tests/core/net/proc_net_dev_linux.h"

namespace kovalix {
namespace {

using namespace std::chrono_literals;

// Parses dotted IPv4 text through TIPAddr::TryParseIPv4; a bad literal is recorded with
// EXPECT_TRUE, because ASSERT_* can only be used in functions returning void, and the word then
// stays 0. The result is stored unchanged into sin_addr.s_addr and into netlink address
// attributes, so it is taken to hold the address bytes in their wire order.
uint32_t V4Word(const char* Text) {
    uint32_t Word = 0;
    EXPECT_TRUE(TIPAddr::TryParseIPv4(Text, Word)) << Text;
    return Word;
}

// The IPv6 counterpart: sixteen address bytes, all zero if the text does not parse, with the
// failure recorded but the test going on.
TIn6_addr V6Bytes(const char* Text) {
    TIn6_addr Addr{};
    EXPECT_TRUE(TIPAddr::TryParseIPv6(Text, Addr)) << Text;
    return Addr;
}

// These overloads turn address lists into strings, so EXPECT_EQ compares them as text and a
// failure prints readable addresses rather than raw words or bytes.
std::vector<std::string> Texts(const std::vector<uint32_t>& Words) {
    std::vector<std::string> Result;
    for (uint32_t W : Words) Result.push_back(IPv4ToStr(W));
    return Result;
}

std::vector<std::string> Texts(const std::vector<TIn6_addr>& Addrs) {
    std::vector<std::string> Result;
    for (const TIn6_addr& A : Addrs) Result.push_back(IPv6ToStr(A));
    return Result;
}

std::vector<std::string> Texts(const TIPAddrList& Addrs) {
    std::vector<std::string> Result;
    for (const TIPAddr& A : Addrs) Result.push_back(A.ToString());
    return Result;
}

using TStrings = std::vector<std::string>;

// ---- A scripted kernel ---------------------------------------------------------------------------------------------

// Netlink messages as the kernel writes them: headers, attributes, each padded to four bytes.
class TMessages {
public:
    // The whole scripted dump; every message in it is closed by End, which writes its length.
    std::vector<uint8_t> Bytes;

    // Remembers where the message starts and writes its header with nlmsg_len still zero; End must
    // be called before the next Begin, because FStart is overwritten. NLM_F_MULTI is the default
    // as in a multipart dump, and the controller reply passes 0.
    TMessages& Begin(uint16_t Type, uint16_t Flags = NLM_F_MULTI) {
        FStart = Bytes.size();
        nlmsghdr Header{};
        Header.nlmsg_type = Type;
        Header.nlmsg_flags = Flags;
        Put(&Header, sizeof Header);
        return *this;
    }
    template <typename T>
    TMessages& Fixed(const T& Header) {
        Put(&Header, sizeof Header);
        return *this;
    }
    // rta_len is RTA_LENGTH(Length), four header bytes plus the data and no padding, while Put
    // pads what is stored: a 6-byte MAC gives rta_len 10 and adds 12 bytes to the dump.
    TMessages& Attr(uint16_t Type, const void* Data, std::size_t Length) {
        rtattr A{};
        A.rta_len = static_cast<unsigned short>(RTA_LENGTH(Length));
        A.rta_type = Type;
        Put(&A, sizeof A);
        Put(Data, Length);
        return *this;
    }
    // Counts the terminating NUL as part of the value: "eth0" is 5 data bytes, rta_len 9, 12 bytes
    // stored.
    TMessages& Text(uint16_t Type, const std::string& Value) { return Attr(Type, Value.c_str(), Value.size() + 1); }
    // Four bytes in host order.
    TMessages& U32(uint16_t Type, uint32_t Value) { return Attr(Type, &Value, 4); }
    // nlmsg_len is the first 32-bit field of the header, so copying to FStart sets it; the length
    // runs from the header to the padded end of the last attribute.
    TMessages& End() {
        const uint32_t Length = static_cast<uint32_t>(Bytes.size() - FStart);
        std::memcpy(Bytes.data() + FStart, &Length, 4);
        return *this;
    }
    // Appends the bytes, then rounds the buffer up to a multiple of four with zeros, for example
    // 21 bytes to 24. Since each piece ends aligned, each message, header and attribute begins at
    // a four-byte boundary.
    void Put(const void* Data, std::size_t Length) {
        const auto* P = static_cast<const uint8_t*>(Data);
        Bytes.insert(Bytes.end(), P, P + Length);
        Bytes.resize((Bytes.size() + 3) & ~std::size_t(3));
    }

private:
    // Offset of the header of the message opened by the latest Begin.
    std::size_t FStart = 0;
};

// One RTM_NEWLINK entry. The defaults (up, running, broadcast, a six-byte address, 64-bit
// counters) describe a link the list keeps, and each test changes only what it checks.
struct TLinkSpec {
    int Index;
    std::string Name;
    unsigned Flags = IFF_UP | IFF_RUNNING | IFF_BROADCAST;
    std::vector<uint8_t> Address = {0x02, 0, 0x5E, 0, 0, 1};
    std::string Alias;
    // Stats64 chooses IFLA_STATS64 over the 32-bit IFLA_STATS; NoStats overrides both and sends no
    // counters.
    bool Stats64 = true;
    bool NoStats = false;
    uint64_t RxPackets = 0, TxPackets = 0, RxBytes = 0, TxBytes = 0;

    TLinkSpec(int AIndex, std::string AName) : Index(AIndex), Name(std::move(AName)) {}
    TLinkSpec& WithFlags(unsigned Value) {
        Flags = Value;
        return *this;
    }
    TLinkSpec& WithAddress(std::vector<uint8_t> Value) {
        Address = std::move(Value);
        return *this;
    }
    TLinkSpec& WithAlias(std::string Value) {
        Alias = std::move(Value);
        return *this;
    }
    // Wide picks the 64-bit attribute; otherwise AddLink cuts each value to 32 bits before writing
    // it.
    TLinkSpec& WithCounters(uint64_t InPackets, uint64_t OutPackets, uint64_t InBytes, uint64_t OutBytes, bool Wide) {
        RxPackets = InPackets;
        TxPackets = OutPackets;
        RxBytes = InBytes;
        TxBytes = OutBytes;
        Stats64 = Wide;
        return *this;
    }
};

// Builds one link message: the index and flags in ifinfomsg, then the name, then an address only
// when non-empty (empty gives a link with no hardware address), an alias only when set, and at
// most one counter attribute.
void AddLink(TMessages& M, const TLinkSpec& L) {
    ifinfomsg Info{};
    Info.ifi_index = L.Index;
    Info.ifi_flags = L.Flags;
    M.Begin(RTM_NEWLINK).Fixed(Info).Text(IFLA_IFNAME, L.Name);
    if (!L.Address.empty()) M.Attr(IFLA_ADDRESS, L.Address.data(), L.Address.size());
    if (!L.Alias.empty()) M.Text(IFLA_IFALIAS, L.Alias);
    // NoStats is checked first, so the message carries no counters at all even with Stats64 left
    // true.
    if (L.NoStats) {
    } else if (L.Stats64) {
        rtnl_link_stats64 S{};
        S.rx_packets = L.RxPackets;
        S.tx_packets = L.TxPackets;
        S.rx_bytes = L.RxBytes;
        S.tx_bytes = L.TxBytes;
        M.Attr(IFLA_STATS64, &S, sizeof S);
    } else {
        // The 32-bit layout: static_cast keeps the low 32 bits, so 4000000000 passes unchanged.
        rtnl_link_stats S{};
        S.rx_packets = static_cast<uint32_t>(L.RxPackets);
        S.tx_packets = static_cast<uint32_t>(L.TxPackets);
        S.rx_bytes = static_cast<uint32_t>(L.RxBytes);
        S.tx_bytes = static_cast<uint32_t>(L.TxBytes);
        M.Attr(IFLA_STATS, &S, sizeof S);
    }
    M.End();
}

// IFA_ADDRESS carries the peer and IFA_LOCAL this end; without a peer both hold the same word, so
// a reader that takes IFA_LOCAL gets this end in either case, which the point-to-point case relies
// on.
void AddV4Address(TMessages& M, int Index, const char* Local, uint8_t Prefix, const char* Peer = nullptr) {
    ifaddrmsg Info{};
    Info.ifa_family = AF_INET;
    Info.ifa_prefixlen = Prefix;
    Info.ifa_index = static_cast<uint32_t>(Index);
    const uint32_t L = V4Word(Local), P = Peer ? V4Word(Peer) : L;
    M.Begin(RTM_NEWADDR).Fixed(Info).Attr(IFA_ADDRESS, &P, 4).Attr(IFA_LOCAL, &L, 4).End();
}

// IPv6 messages carry only IFA_ADDRESS, with no IFA_LOCAL.
void AddV6Address(TMessages& M, int Index, const char* Address, uint8_t Prefix) {
    ifaddrmsg Info{};
    Info.ifa_family = AF_INET6;
    Info.ifa_prefixlen = Prefix;
    Info.ifa_index = static_cast<uint32_t>(Index);
    const TIn6_addr A = V6Bytes(Address);
    M.Begin(RTM_NEWADDR).Fixed(Info).Attr(IFA_ADDRESS, A.data(), 16).End();
}

// The defaults give a default route: destination length 0, main table, unicast. Tests change one
// of these to build routes that must not be counted as gateways.
rtmsg RouteInfo(uint8_t Family, uint8_t DstLength = 0, uint8_t Table = RT_TABLE_MAIN, uint8_t Type = RTN_UNICAST) {
    rtmsg Info{};
    Info.rtm_family = Family;
    Info.rtm_dst_len = DstLength;
    Info.rtm_table = Table;
    Info.rtm_type = Type;
    return Info;
}

// Repeats the table as a 32-bit RTA_TABLE next to the 8-bit rtm_table, sizes the gateway by family
// (4 or 16 bytes) and names the outgoing link by index in RTA_OIF.
void AddRoute(TMessages& M, const rtmsg& Info, const char* Gateway, int Interface) {
    M.Begin(RTM_NEWROUTE).Fixed(Info).U32(RTA_TABLE, Info.rtm_table);
    if (Info.rtm_family == AF_INET) {
        const uint32_t G = V4Word(Gateway);
        M.Attr(RTA_GATEWAY, &G, 4);
    } else {
        const TIn6_addr G = V6Bytes(Gateway);
        M.Attr(RTA_GATEWAY, G.data(), 16);
    }
    M.U32(RTA_OIF, static_cast<uint32_t>(Interface)).End();
}

// Canned replies for each kind of request, plus counters the tests read back to see how many
// requests were made. Every channel from the factory refers to this one object, so changes between
// Refresh calls take effect at once.
struct TFakeKernel {
    TMessages Links, Addresses, Routes, Wireless;
    int WirelessFamily = 0;        // 0: the kernel has no nl80211
    int InterruptedLinkDumps = 0;  // so many link dumps come back marked inconsistent
    bool FailAddresses = false;
    bool NoSocket = false;
    // RouteTransactions counts every NETLINK_ROUTE request, whatever its type; FamilyLookups
    // counts generic-netlink controller requests.
    int RouteTransactions = 0, FamilyLookups = 0;
};

// Stands in for a netlink socket of one protocol, answering each request from FKernel.
class TFakeChannel : public TNetlinkChannel {
public:
    TFakeChannel(TFakeKernel& Kernel, int Protocol) : FKernel(Kernel), FProtocol(Protocol) {}

    // Takes the message type from the request header and appends the matching canned dump to
    // Reply; returning false reports a failed request.
    bool Transact(const std::vector<uint8_t>& Request, std::vector<uint8_t>& Reply, bool& Interrupted) override {
        nlmsghdr Header;
        std::memcpy(&Header, Request.data(), sizeof Header);
        const auto Serve = [&](const TMessages& M) {
            Reply.insert(Reply.end(), M.Bytes.begin(), M.Bytes.end());
            return true;
        };
        if (FProtocol == NETLINK_ROUTE) {
            ++FKernel.RouteTransactions;
            // Each route-protocol request must ask for a dump.
            EXPECT_TRUE(Header.nlmsg_flags & NLM_F_DUMP);
            if (Header.nlmsg_type == RTM_GETLINK) {
                // While InterruptedLinkDumps is positive, the link dump is served but flagged as
                // inconsistent, so it is up to the caller to read again; each flagged dump uses up
                // one.
                if (FKernel.InterruptedLinkDumps > 0) {
                    --FKernel.InterruptedLinkDumps;
                    Interrupted = true;
                }
                return Serve(FKernel.Links);
            }
            // With FailAddresses set the && stops before Serve, so the request fails with nothing
            // appended.
            if (Header.nlmsg_type == RTM_GETADDR) return !FKernel.FailAddresses && Serve(FKernel.Addresses);
            if (Header.nlmsg_type == RTM_GETROUTE) return Serve(FKernel.Routes);
            return false;
        }
        // On the generic channel a controller request is the family lookup; the reply gives the
        // name and the 16-bit family id in the form CTRL_CMD_NEWFAMILY uses, without checking
        // which name was asked for.
        if (Header.nlmsg_type == GENL_ID_CTRL) {
            ++FKernel.FamilyLookups;
            if (FKernel.WirelessFamily == 0) return false;  // ENOENT
            TMessages M;
            const genlmsghdr Command{CTRL_CMD_NEWFAMILY, 2, 0};
            const uint16_t Id = static_cast<uint16_t>(FKernel.WirelessFamily);
            M.Begin(GENL_ID_CTRL, 0).Fixed(Command).Text(CTRL_ATTR_FAMILY_NAME, "nl80211");
            M.Attr(CTRL_ATTR_FAMILY_ID, &Id, 2).End();
            return Serve(M);
        }
        // Requests sent to the scripted family id get the wireless dump; other types fail.
        if (Header.nlmsg_type == FKernel.WirelessFamily) return Serve(FKernel.Wireless);
        return false;
    }

private:
    TFakeKernel& FKernel;
    int FProtocol;
};

// SetUp routes every netlink channel to a TFakeChannel over this fixture's Kernel, or to none when
// NoSocket is set. TearDown clears the factory, because the lambda holds this and the Kernel dies
// with the fixture.
class ScriptedKernelTest : public ::testing::Test {
protected:
    void SetUp() override {
        SetNetlinkChannelFactory([this](int Protocol) -> std::unique_ptr<TNetlinkChannel> {
            if (Kernel.NoSocket) return nullptr;
            return std::make_unique<TFakeChannel>(Kernel, Protocol);
        });
    }
    void TearDown() override { SetNetlinkChannelFactory(nullptr); }

    TFakeKernel Kernel;
};

// Seven links, three kept: lo is loopback, eth1 is not up, eth2 has no IFF_RUNNING, wg0 has no
// address attribute. ib0's eight bytes and tnl0's four still count as an address.
TEST_F(ScriptedKernelTest, OnlyLinksThatAreUpRunningNotLoopbackAndWithAnAddressAreListed) {
    AddLink(Kernel.Links,
            TLinkSpec(1, "lo").WithFlags(IFF_UP | IFF_RUNNING | IFF_LOOPBACK).WithAddress({0, 0, 0, 0, 0, 0}));
    AddLink(Kernel.Links, TLinkSpec(2, "eth0").WithAlias("Office LAN"));
    AddLink(Kernel.Links, TLinkSpec(3, "eth1").WithFlags(IFF_BROADCAST));           // down
    AddLink(Kernel.Links, TLinkSpec(4, "eth2").WithFlags(IFF_UP | IFF_BROADCAST));  // no carrier
    AddLink(Kernel.Links, TLinkSpec(5, "wg0").WithAddress({}));                     // no link address
    AddLink(Kernel.Links, TLinkSpec(6, "ib0").WithAddress({1, 2, 3, 4, 5, 6, 7, 8}));
    AddLink(Kernel.Links, TLinkSpec(7, "tnl0").WithAddress({198, 51, 100, 9}));
    TPlatformIfList List;
    ASSERT_EQ(List.Count(), 3u);
    EXPECT_EQ(List[0].Name, "eth0");
    EXPECT_EQ(List[0].Index, 2u);
    EXPECT_EQ(List[0].GetDisplayName(), "Office LAN");
    EXPECT_EQ(List[0].HWAddr.ToString(), "02005E000001");
    EXPECT_EQ(List[1].Name, "ib0");
    EXPECT_EQ(List[1].GetDisplayName(), "ib0");            // no alias: the name
    EXPECT_EQ(List[1].HWAddr.ToString(), "010203040506");  // the first six bytes
    // tnl0's bytes 198, 51, 100, 9 are C6 33 64 09 in hex, followed by two zero bytes to make six.
    EXPECT_EQ(List[2].HWAddr.ToString(), "C6336409"
                                         "0000");  // shorter addresses padded with zeros
}

// Wide values cut to 32 bits: 0x100000007 packets gives 7, 0x2FFFFFFFF bytes gives 0xFFFFFFFF,
// 0x100000000 gives 0. The narrow link's values are below 2^32 and pass unchanged.
TEST_F(ScriptedKernelTest, CountersAreTheKernelsTotalsCutTo32Bits) {
    AddLink(Kernel.Links, TLinkSpec(2, "wide").WithCounters(0x100000007ull, 9, 0x2FFFFFFFFull, 0x100000000ull, true));
    AddLink(Kernel.Links, TLinkSpec(3, "narrow").WithCounters(11, 12, 4000000000u, 13, false));
    TPlatformIfList List;
    ASSERT_EQ(List.Count(), 2u);
    EXPECT_EQ(List[0].InOctets, 0xFFFFFFFFu);
    EXPECT_EQ(List[0].OutOctets, 0u);
    EXPECT_EQ(List[0].InPackets, 7u);
    EXPECT_EQ(List[0].OutPackets, 9u);
    EXPECT_EQ(List[1].InOctets, 4000000000u);
    EXPECT_EQ(List[1].OutOctets, 13u);
    EXPECT_EQ(List[1].InPackets, 11u);
    EXPECT_EQ(List[1].OutPackets, 12u);
    EXPECT_TRUE(List[0].CountersRead && List[1].CountersRead);

    // The link dump is replaced and Refresh reads the fake kernel again.
    SCOPED_TRACE("a link without counters is listed with no reading");
    Kernel.Links = TMessages();
    TLinkSpec Bare(4, "bare");
    Bare.NoStats = true;
    AddLink(Kernel.Links, Bare);
    List.Refresh();
    ASSERT_EQ(List.Count(), 1u);
    EXPECT_FALSE(List[0].CountersRead);
}

TEST_F(ScriptedKernelTest, AddressesAndDefaultGatewaysGoToTheirLinksAndThoseOfVanishedLinksAreDropped) {
    AddLink(Kernel.Links, TLinkSpec(2, "eth0"));
    AddLink(Kernel.Links, TLinkSpec(3, "eth1"));
    AddV4Address(Kernel.Addresses, 2, "192.0.2.10", 24);
    AddV4Address(Kernel.Addresses, 2, "192.0.2.99", 32);
    AddV4Address(Kernel.Addresses, 3, "198.51.100.1", 0);
    AddV4Address(Kernel.Addresses, 3, "10.9.0.1", 30, "10.9.0.2");  // point-to-point: this end, not the peer
    AddV6Address(Kernel.Addresses, 2, "2001:db8::10", 64);
    AddV6Address(Kernel.Addresses, 2, "fe80::1", 64);
    AddV4Address(Kernel.Addresses, 9, "203.0.113.5", 24);  // a link that went away after the link dump
    AddV4Address(Kernel.Addresses, 1, "127.0.0.1", 8);     // a link that is not listed

    // Only routes with destination length 0, table main and type unicast give gateways; the next
    // three rows each break one of these.
    AddRoute(Kernel.Routes, RouteInfo(AF_INET), "192.0.2.1", 2);
    AddRoute(Kernel.Routes, RouteInfo(AF_INET, 24), "192.0.2.254", 2);      // not a default route
    AddRoute(Kernel.Routes, RouteInfo(AF_INET, 0, 100), "192.0.2.253", 2);  // another table
    AddRoute(Kernel.Routes, RouteInfo(AF_INET, 0, RT_TABLE_MAIN, RTN_UNREACHABLE), "192.0.2.252", 2);
    AddRoute(Kernel.Routes, RouteInfo(AF_INET), "203.0.113.1", 9);  // vanished link
    AddRoute(Kernel.Routes, RouteInfo(AF_INET6), "fe80::1", 2);
    // A multipath default route over both links, one hop through an IPv6 next hop.
    {
        // Each hop is an rtnexthop whose first two bytes, rtnh_len, cover the hop header and its
        // attributes; the length is patched in after the attributes are written. The first hop is
        // 8 header bytes plus an 8-byte gateway attribute, so 16.
        TMessages Hops;
        rtnexthop Hop{};
        Hop.rtnh_ifindex = 3;
        const uint32_t Gateway = V4Word("198.51.100.254");
        Hops.Fixed(Hop).Attr(RTA_GATEWAY, &Gateway, 4);
        const uint16_t FirstLength = static_cast<uint16_t>(Hops.Bytes.size());
        std::memcpy(Hops.Bytes.data(), &FirstLength, 2);  // rtnh_len
        const std::size_t Second = Hops.Bytes.size();
        Hop.rtnh_ifindex = 2;
        // Laid out like rtvia: a 16-bit family then sixteen address bytes, 18 bytes with no
        // padding, since both members need at most two-byte alignment.
        struct {
            uint16_t Family;
            uint8_t Addr[16];
        } Via{AF_INET6, {}};
        const TIn6_addr ViaAddr = V6Bytes("fe80::2");
        std::memcpy(Via.Addr, ViaAddr.data(), 16);
        // A route via an IPv6 next hop: rta_len 22, stored in 24 bytes, making the second hop 32
        // bytes.
        Hops.Fixed(Hop).Attr(RTA_VIA, &Via, 18);
        const uint16_t SecondLength = static_cast<uint16_t>(Hops.Bytes.size() - Second);
        std::memcpy(Hops.Bytes.data() + Second, &SecondLength, 2);
        Kernel.Routes.Begin(RTM_NEWROUTE).Fixed(RouteInfo(AF_INET)).U32(RTA_TABLE, RT_TABLE_MAIN);
        Kernel.Routes.Attr(RTA_MULTIPATH, Hops.Bytes.data(), Hops.Bytes.size()).End();
    }

    TPlatformIfList List;
    ASSERT_EQ(List.Count(), 2u);
    const TIfItem& Eth0 = List[0];
    const TIfItem& Eth1 = List[1];
    EXPECT_EQ(Texts(Eth0.IPv4Addresses), (TStrings{"192.0.2.10", "192.0.2.99"}));
    EXPECT_EQ(Texts(Eth0.IPv4Masks), (TStrings{"255.255.255.0", "255.255.255.255"}));
    EXPECT_EQ(Texts(Eth0.IPv6Addresses), (TStrings{"2001:db8::10", "fe80::1"}));
    EXPECT_EQ(Texts(Eth1.IPv4Addresses), (TStrings{"198.51.100.1", "10.9.0.1"}));
    EXPECT_EQ(Texts(Eth1.IPv4Masks), (TStrings{"0.0.0.0", "255.255.255.252"}));
    EXPECT_TRUE(Eth1.IPv6Addresses.empty());
    EXPECT_EQ(Texts(Eth0.Gateways), (TStrings{"192.0.2.1", "fe80::1", "fe80::2"}));
    EXPECT_EQ(Texts(Eth1.Gateways), (TStrings{"198.51.100.254"}));
}

// One flagged link dump causes one full second reading of links, addresses and routes. With every
// dump flagged the reading stops at the third round, 9 requests, and its result is kept.
TEST_F(ScriptedKernelTest, AnInconsistentDumpIsReadAgainAFewTimesAtMost) {
    AddLink(Kernel.Links, TLinkSpec(2, "eth0"));
    Kernel.InterruptedLinkDumps = 1;
    TPlatformIfList Once;
    EXPECT_EQ(Once.Count(), 1u);
    EXPECT_EQ(Kernel.RouteTransactions, 6);  // three dumps, twice

    // Tables that keep changing: after three readings the last one stands, and the call returns.
    Kernel.InterruptedLinkDumps = 1000;
    Kernel.RouteTransactions = 0;
    TPlatformIfList Busy;
    EXPECT_EQ(Busy.Count(), 1u);
    EXPECT_EQ(Kernel.RouteTransactions, 9);
}

// A failed address dump empties the list rather than leave the previous snapshot; a factory that
// gives no channel does the same.
TEST_F(ScriptedKernelTest, AFailedDumpOrNoSocketGivesAnEmptyList) {
    AddLink(Kernel.Links, TLinkSpec(2, "eth0"));
    TPlatformIfList List;
    ASSERT_EQ(List.Count(), 1u);
    Kernel.FailAddresses = true;
    List.Refresh();
    EXPECT_EQ(List.Count(), 0u);
    Kernel.FailAddresses = false;
    Kernel.NoSocket = true;
    List.Refresh();
    EXPECT_EQ(List.Count(), 0u);
}

// Whole marks the end of eth0's message. The attribute's rta_len is overwritten with 200, far past
// its 56-byte message, and eth2's message loses its last 40 bytes, so its nlmsg_len points beyond
// the dump.
TEST_F(ScriptedKernelTest, CutMessagesAndAttributesAreNotReadPastTheirEnd) {
    AddLink(Kernel.Links, TLinkSpec(2, "eth0"));
    const std::size_t Whole = Kernel.Links.Bytes.size();
    // An attribute that claims more than its message holds, in a message of its own.
    ifinfomsg Info{};
    Info.ifi_index = 3;
    Info.ifi_flags = IFF_UP | IFF_RUNNING;
    Kernel.Links.Begin(RTM_NEWLINK).Fixed(Info).Text(IFLA_IFNAME, "eth1");
    const std::size_t Bad = Kernel.Links.Bytes.size();
    const uint8_t Mac[6] = {2, 0, 0, 0, 0, 3};
    Kernel.Links.Attr(IFLA_ADDRESS, Mac, 6).End();
    const uint16_t TooLong = 200;
    // Bad is the offset of the address attribute's header, and rta_len is its first two bytes.
    std::memcpy(Kernel.Links.Bytes.data() + Bad, &TooLong, 2);
    // And a last message cut short (its length says more than the dump holds).
    AddLink(Kernel.Links, TLinkSpec(4, "eth2"));
    Kernel.Links.Bytes.resize(Kernel.Links.Bytes.size() - 40);
    // Checks that the cut stayed beyond eth0's message, so eth0 is still whole.
    ASSERT_GT(Kernel.Links.Bytes.size(), Whole);
    TPlatformIfList List;
    ASSERT_EQ(List.Count(), 1u);  // eth1 lost its address, eth2 its end
    EXPECT_EQ(List[0].Name, "eth0");
}

// 0x1C is only the family id this fake kernel hands out. Each NEW_INTERFACE message names a link
// by index, with an SSID attribute only when the link is associated.
TEST_F(ScriptedKernelTest, WirelessLinksAndTheirNetworkNamesComeFromNl80211) {
    AddLink(Kernel.Links, TLinkSpec(2, "eth0"));
    AddLink(Kernel.Links, TLinkSpec(3, "wlan0"));
    AddLink(Kernel.Links, TLinkSpec(4, "wlan1").WithAlias("Dongle"));
    AddLink(Kernel.Links, TLinkSpec(5, "wlan2"));
    Kernel.WirelessFamily = 0x1C;
    const genlmsghdr Command{NL80211_CMD_NEW_INTERFACE, 1, 0};
    Kernel.Wireless.Begin(0x1C).Fixed(Command).U32(NL80211_ATTR_IFINDEX, 3);
    Kernel.Wireless.Attr(NL80211_ATTR_SSID, "Caf\xC3\xA9", 5).End();
    Kernel.Wireless.Begin(0x1C).Fixed(Command).U32(NL80211_ATTR_IFINDEX, 4);
    // The single byte 0xE9 is not valid UTF-8, so the SSID is taken as Latin-1 and converted; it
    // reads the same as wlan0's UTF-8 network name.
    Kernel.Wireless.Attr(NL80211_ATTR_SSID, "Caf\xE9", 4).End();                    // not UTF-8: read as Latin-1
    Kernel.Wireless.Begin(0x1C).Fixed(Command).U32(NL80211_ATTR_IFINDEX, 5).End();  // not associated
    // An index missing from the link dump is ignored.
    Kernel.Wireless.Begin(0x1C).Fixed(Command).U32(NL80211_ATTR_IFINDEX, 9).End();  // another namespace's
    TPlatformIfList List;
    ASSERT_EQ(List.Count(), 4u);
    EXPECT_FALSE(List[0].IsWireless);
    EXPECT_EQ(List[0].ToString(), "eth0");
    EXPECT_TRUE(List[1].IsWireless);
    // A wireless link with an SSID shows its name, or its alias when it has one, then the
    // separator and the network name; wlan2 has no SSID and shows its name alone.
    EXPECT_EQ(List[1].ToString(), "wlan0 \xE2\x86\x92 Caf\xC3\xA9");
    EXPECT_EQ(List[2].ToString(), "Dongle \xE2\x86\x92 Caf\xC3\xA9");
    EXPECT_TRUE(List[3].IsWireless);
    EXPECT_EQ(List[3].ToString(), "wlan2");
    // The family id is looked up once and reused, so Refresh makes no second lookup.
    List.Refresh();
    EXPECT_EQ(Kernel.FamilyLookups, 1) << "the family id is asked once";
}

// A lookup that fails marks every link as not wireless, and the failure is remembered: Refresh
// does not ask again.
TEST_F(ScriptedKernelTest, AKernelWithoutNl80211HasNoWirelessLinksAndIsAskedOnce) {
    AddLink(Kernel.Links, TLinkSpec(3, "wlan0"));
    TPlatformIfList List;
    ASSERT_EQ(List.Count(), 1u);
    EXPECT_FALSE(List[0].IsWireless);
    List.Refresh();
    EXPECT_EQ(Kernel.FamilyLookups, 1);
}

// ---- Real networks in namespaces of our own ------------------------------------------------------------------------

// Runs a command through the shell; its output, when asked for.
bool Shell(const std::string& Command, std::string* Output = nullptr) {
    // stderr is merged into the output, so a failing command's message can be reported. pclose
    // gives the wait status, nonzero when the command failed or the shell could not run it.
    FILE* Pipe = popen((Command + " 2>&1").c_str(), "r");
    if (!Pipe) return false;
    std::string Text;
    char Buffer[512];
    while (std::size_t N = std::fread(Buffer, 1, sizeof Buffer, Pipe)) Text.append(Buffer, N);
    const int Status = pclose(Pipe);
    if (Output) *Output = Text;
    return Status == 0;
}

// Runs Work on a thread of its own that has joined the namespace.
void InNamespace(const std::string& Namespace, const std::function<void()>& Work) {
    // setns changes the namespace of the calling thread only, so a new thread joins it and the
    // test thread stays where it is. On failure Work does not run, and the ASSERT after join
    // returns from InNamespace only.
    std::string Error;
    std::thread Worker([&] {
        // The path where `ip netns add` keeps a handle to the namespace.
        const int Fd = open(("/run/netns/" + Namespace).c_str(), O_RDONLY | O_CLOEXEC);
        if (Fd < 0 || setns(Fd, CLONE_NEWNET) != 0) {
            Error = "cannot join " + Namespace + ": " + std::strerror(errno);
            if (Fd >= 0) close(Fd);
            return;
        }
        // The thread keeps its membership once joined, so the descriptor is no longer needed.
        close(Fd);
        Work();
    });
    Worker.join();
    ASSERT_EQ(Error, "");
}

// Two namespaces joined by a veth pair, quiet by construction: no IPv6 link-local addresses, duplicate
// detection or router solicitations, multicast reports over within milliseconds, permanent neighbours so
// no ARP. Made once for the suite and removed at its end, also after failures; names carry the process
// id, and namespaces left by a crashed run are removed first.
class NamespaceLabTest : public ::testing::Test {
public:
    // Static, so the suite setup and every test share them: A and B are the namespace names, and
    // SkipReason makes each test skip instead of fail when building namespaces is impossible.
    static inline std::string A, B, SkipReason;
    static inline const char* MacA = "02:00:5e:10:00:01";
    static inline const char* MacB = "02:00:5e:10:00:02";

    static void SetUpTestSuite() {
        if (geteuid() != 0) {
            SkipReason = "needs root to build network namespaces";
            return;
        }
        test::RemoveOrphanNamespaces();
        // Names carry the process id, so runs at the same time do not collide.
        const std::string Prefix = "kvx" + std::to_string(getpid());
        A = Prefix + "a";
        B = Prefix + "b";
        std::string Output;
        // Failing to add the first namespace is taken to mean namespaces are unavailable: the
        // suite skips.
        if (!Shell("ip netns add " + A, &Output)) {
            SkipReason = "network namespaces unavailable: " + Output;
            return;
        }
        // These set the "default" values, which apply to links created after them, so they run in
        // each namespace before the veth pair is added.
        const std::string Quiet = "net.ipv6.conf.default.accept_dad=0 net.ipv6.conf.default.accept_ra=0 "
                                  "net.ipv6.conf.default.router_solicitations=0 net.ipv6.conf.default.addr_gen_mode=1 "
                                  "net.ipv6.conf.default.mldv2_unsolicited_report_interval=1";
        // The veth is created in A with its peer moved into B. kvxd0/kvxd1 stay down to check that
        // down links are left out, and the permanent neighbour entries make ARP unneeded.
        const std::string Commands[] = {
            "ip netns add " + B,
            "ip netns exec " + A + " sysctl -qw " + Quiet,
            "ip netns exec " + B + " sysctl -qw " + Quiet,
            "ip -n " + A + " link add kvxa0 address " + MacA + " type veth peer name kvxb0 address " + MacB +
                " netns " + B,
            "ip -n " + A + " link set kvxa0 alias 'Lab uplink'",
            "ip -n " + A + " addr add 198.51.100.1/24 dev kvxa0",
            "ip -n " + A + " addr add 198.51.100.77/32 dev kvxa0",
            "ip -n " + A + " addr add 2001:db8:1::1/64 dev kvxa0 nodad",
            "ip -n " + B + " addr add 198.51.100.2/24 dev kvxb0",
            "ip -n " + B + " addr add 2001:db8:1::2/64 dev kvxb0 nodad",
            "ip -n " + A + " link add kvxd0 type veth peer name kvxd1",  // stays down
            "ip -n " + A + " link set lo up",
            "ip -n " + A + " link set kvxa0 up",
            "ip -n " + B + " link set kvxb0 up",
            "ip -n " + A + " route add default via 198.51.100.2",
            "ip -n " + A + " -6 route add default via 2001:db8:1::2",
            "ip -n " + A + " neigh replace 198.51.100.2 lladdr " + MacB + " dev kvxa0 nud permanent",
            "ip -n " + B + " neigh replace 198.51.100.1 lladdr " + MacA + " dev kvxb0 nud permanent",
        };
        // Setup stops at the first failing command, and the command with its output ends up in
        // SetupError, which fails every test.
        for (const std::string& Command : Commands)
            if (!Shell(Command, &Output)) {
                SetupError = Command + ": " + Output;
                return;
            }
        // The kernel raises a link's operational state a little after it is set up.
        if (!WaitForOperUp(A, "kvxa0") || !WaitForOperUp(B, "kvxb0")) SetupError = "the veth pair did not come up";
    }

    // A stays empty when the suite skipped for lack of root; when a command failed partway,
    // deleting a namespace that does not exist just fails and is ignored.
    static void TearDownTestSuite() {
        if (!A.empty()) Shell("ip netns del " + A);
        if (!B.empty()) Shell("ip netns del " + B);
    }

    // Skip reasons come before setup errors, so without root the tests skip rather than fail.
    void SetUp() override {
        if (!SkipReason.empty()) GTEST_SKIP() << SkipReason;
        ASSERT_EQ(SetupError, "");
    }

    // One snapshot made inside a namespace.
    static std::unique_ptr<TIfList> SnapshotIn(const std::string& Namespace) {
        std::unique_ptr<TIfList> List;
        InNamespace(Namespace, [&] { List = TIfList::CreatePlatform(); });
        return List;
    }

    static std::map<std::string, test::TKernelCounters> KernelCountersIn(const std::string& Namespace) {
        std::map<std::string, test::TKernelCounters> Result;
        // /proc/thread-self follows the namespace of the reading thread, so the counters are those
        // of the joined namespace, not the test process's.
        InNamespace(Namespace, [&] { Result = test::ReadProcNetDev("/proc/thread-self/net/dev"); });
        return Result;
    }

    // Waits until nothing has moved on the link for a while, a few seconds at most.
    static bool WaitForQuietLink() {
        auto Last = KernelCountersIn(A)["kvxa0"];
        int Still = 0;
        for (int I = 0; I < 50 && Still < 3; ++I) {
            std::this_thread::sleep_for(100ms);
            const auto Now = KernelCountersIn(A)["kvxa0"];
            Still = Now.RxBytes == Last.RxBytes && Now.TxBytes == Last.TxBytes ? Still + 1 : 0;
            Last = Now;
        }
        return Still >= 3;
    }

    // Up to 600 tries 100 ms apart, about a minute, searching the one-line output of `ip -o` for "
    // state UP ".
    static bool WaitForOperUp(const std::string& Namespace, const std::string& Link) {
        std::string State;
        for (int I = 0; I < 600; ++I) {
            if (Shell("ip -n " + Namespace + " -o link show dev " + Link, &State) &&
                State.find(" state UP ") != std::string::npos)
                return true;
            std::this_thread::sleep_for(100ms);
        }
        return false;
    }

private:
    // Set by suite setup when a command fails or the veth does not come up; SetUp asserts it is
    // empty.
    static inline std::string SetupError;
};

// The index is read with if_nametoindex in the same namespace and must match the snapshot's.
TEST_F(NamespaceLabTest, TheLinkAppearsWithItsAddressesMasksAndGatewaysAndNothingElseDoes) {
    uint32_t Index = 0;
    std::unique_ptr<TIfList> List;
    InNamespace(A, [&] {
        Index = if_nametoindex("kvxa0");
        List = TIfList::CreatePlatform();
    });
    ASSERT_TRUE(List);
    ASSERT_EQ(List->Count(), 1u) << "lo is loopback, kvxd0 and kvxd1 are down";
    const TIfItem& Item = (*List)[0];
    EXPECT_EQ(Item.Name, "kvxa0");
    EXPECT_EQ(Item.ToString(), "Lab uplink");
    EXPECT_EQ(Item.Index, Index);
    EXPECT_EQ(HWAddrToStr(Item.HWAddr, ':'), "02:00:5E:10:00:01");
    EXPECT_FALSE(Item.IsWireless);
    EXPECT_EQ(Texts(Item.IPv4Addresses), (TStrings{"198.51.100.1", "198.51.100.77"}));
    EXPECT_EQ(Texts(Item.IPv4Masks), (TStrings{"255.255.255.0", "255.255.255.255"}));
    EXPECT_EQ(Texts(Item.IPv6Addresses), (TStrings{"2001:db8:1::1"}));
    EXPECT_EQ(Texts(Item.Gateways), (TStrings{"198.51.100.2", "2001:db8:1::2"}));

    // B has no default route, so its link has no gateways.
    const auto Peer = SnapshotIn(B);
    ASSERT_EQ(Peer->Count(), 1u);
    EXPECT_EQ((*Peer)[0].ToString(), "kvxb0");  // no alias: the name
    EXPECT_TRUE((*Peer)[0].Gateways.empty());
}

// A tun device has no hardware address, so even while up and running it must stay out of the list,
// leaving kvxa0 alone.
TEST_F(NamespaceLabTest, ALinkThatIsUpAndRunningWithoutAHardwareAddressIsNotListed) {
    int Tun = -1;
    // The tun is opened from a thread in A, so the device is created in A.
    InNamespace(A, [&] {
        Tun = open("/dev/net/tun", O_RDWR | O_CLOEXEC);
        if (Tun < 0) return;
        ifreq Request{};
        // "kvxt0" plus its NUL fits IFNAMSIZ.
        std::strcpy(Request.ifr_name, "kvxt0");
        Request.ifr_flags = IFF_TUN | IFF_NO_PI;
        if (ioctl(Tun, TUNSETIFF, &Request) != 0) {
            close(Tun);
            Tun = -1;
        }
    });
    if (Tun < 0) GTEST_SKIP() << "no tun device here";
    ASSERT_TRUE(Shell("ip -n " + A + " link set kvxt0 up"));
    std::string State;
    Shell("ip -n " + A + " link show kvxt0", &State);
    const auto List = SnapshotIn(A);
    // The snapshot is taken before this close, while the device still exists.
    close(Tun);  // the device goes with its last descriptor
    // LOWER_UP shows the device really was running, so its absence from the list comes from the
    // missing address.
    EXPECT_NE(State.find("LOWER_UP"), std::string::npos) << State;
    ASSERT_EQ(List->Count(), 1u);
    EXPECT_EQ((*List)[0].Name, "kvxa0");
}

// Sockets stay in the namespace they were made in, so both can be used from the test thread after
// their threads end.
TEST_F(NamespaceLabTest, DatagramsOfAKnownSizeShowUpExactlyInTheCountersOfBothEnds) {
    // Starts only after the link is quiet, so the counter differences hold the test's datagrams
    // alone.
    ASSERT_TRUE(WaitForQuietLink()) << "something else keeps talking on the private link";
    int Sender = -1, Receiver = -1;
    InNamespace(B, [&] {
        Receiver = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
        sockaddr_in Address{};
        Address.sin_family = AF_INET;
        Address.sin_port = htons(40123);
        Address.sin_addr.s_addr = V4Word("198.51.100.2");
        if (bind(Receiver, reinterpret_cast<sockaddr*>(&Address), sizeof Address) != 0) {
            close(Receiver);
            Receiver = -1;
        }
    });
    InNamespace(A, [&] {
        Sender = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
        sockaddr_in Address{};
        Address.sin_family = AF_INET;
        Address.sin_port = htons(40123);
        Address.sin_addr.s_addr = V4Word("198.51.100.2");
        if (connect(Sender, reinterpret_cast<sockaddr*>(&Address), sizeof Address) != 0) {
            close(Sender);
            Sender = -1;
        }
    });
    ASSERT_GE(Receiver, 0);
    ASSERT_GE(Sender, 0);

    // Our 32-bit readings for one link next to the kernel's own counters, read in the same
    // namespace.
    struct TReading {
        uint32_t InOctets, OutOctets, InPackets, OutPackets;
        test::TKernelCounters Kernel;
    };
    // The snapshot is made before /proc is read; if the link is not found only Kernel is filled
    // and our fields stay zero, which then fails the comparisons below.
    const auto Read = [](const std::string& Namespace, const char* Link) {
        TReading R{};
        InNamespace(Namespace, [&] {
            const auto List = TIfList::CreatePlatform();
            R.Kernel = test::ReadProcNetDev("/proc/thread-self/net/dev")[Link];
            TIfItem* Item = List->Find(Link);
            if (!Item) return;
            R = {Item->InOctets, Item->OutOctets, Item->InPackets, Item->OutPackets, R.Kernel};
        });
        return R;
    };
    const TReading A0 = Read(A, "kvxa0"), B0 = Read(B, "kvxb0");

    constexpr int Count = 50;
    constexpr uint32_t PayloadBytes = 1000;
    // 1000 + 8 + 20 + 14 = 1042 bytes per frame, so 50 datagrams make 52100 bytes.
    constexpr uint32_t FrameBytes = PayloadBytes + 8 + 20 + 14;  // UDP, IPv4 and Ethernet headers
    const std::vector<char> Payload(PayloadBytes, 'k');
    for (int I = 0; I < Count; ++I) ASSERT_EQ(send(Sender, Payload.data(), Payload.size(), 0), ssize_t(PayloadBytes));
    std::vector<char> Buffer(2048);
    for (int I = 0; I < Count; ++I) {
        // Waits up to two seconds for each datagram before reading it.
        pollfd Wait{Receiver, POLLIN, 0};
        ASSERT_EQ(poll(&Wait, 1, 2000), 1) << "datagram " << I << " did not arrive";
        ASSERT_EQ(recv(Receiver, Buffer.data(), Buffer.size(), 0), ssize_t(PayloadBytes));
    }
    close(Sender);
    close(Receiver);
    const TReading A1 = Read(A, "kvxa0"), B1 = Read(B, "kvxb0");

    // Our readings are the kernel's, cut to 32 bits.
    for (const TReading* R : {&A0, &B0, &A1, &B1}) {
        EXPECT_EQ(R->InOctets, static_cast<uint32_t>(R->Kernel.RxBytes));
        EXPECT_EQ(R->OutOctets, static_cast<uint32_t>(R->Kernel.TxBytes));
        EXPECT_EQ(R->InPackets, static_cast<uint32_t>(R->Kernel.RxPackets));
        EXPECT_EQ(R->OutPackets, static_cast<uint32_t>(R->Kernel.TxPackets));
    }
    // And the datagrams are all that moved, in one direction.
    EXPECT_EQ(uint32_t(A1.OutOctets - A0.OutOctets), Count * FrameBytes);
    EXPECT_EQ(uint32_t(A1.OutPackets - A0.OutPackets), uint32_t(Count));
    EXPECT_EQ(uint32_t(B1.InOctets - B0.InOctets), Count * FrameBytes);
    EXPECT_EQ(uint32_t(B1.InPackets - B0.InPackets), uint32_t(Count));
    // A received nothing and B sent nothing: with permanent neighbours no ARP reply comes back.
    EXPECT_EQ(A1.InOctets, A0.InOctets);
    EXPECT_EQ(B1.OutOctets, B0.OutOctets);
}

// 80 veth pairs with both ends up in a third namespace give 160 listed links, enough that the
// dumps span several datagrams.
TEST_F(NamespaceLabTest, EveryLinkIsListedWhenTheDumpsSpanManyDatagramsOrOutgrowTheBuffer) {
    const std::string Many = "kvx" + std::to_string(getpid()) + "m";
    // Its destructor deletes the namespace even when an ASSERT returns early.
    struct TRemove {
        std::string Name;
        ~TRemove() { Shell("ip netns del " + Name); }
    } Remove{Many};
    ASSERT_TRUE(Shell("ip netns add " + Many));
    std::string Batch;
    constexpr int Pairs = 80;
    for (int I = 0; I < Pairs; ++I) {
        Batch += "link add kvxm" + std::to_string(I) + " type veth peer name kvxn" + std::to_string(I) + "\n";
        Batch += "link set kvxm" + std::to_string(I) + " up\nlink set kvxn" + std::to_string(I) + " up\n";
        Batch += "addr add 198.18." + std::to_string(I) + ".1/24 dev kvxm" + std::to_string(I) + "\n";
    }
    // ip reads the whole batch in one run; the file is removed before the result is checked.
    const std::string BatchFile = "/tmp/" + Many + ".batch";
    { std::ofstream(BatchFile) << Batch; }
    std::string Output;
    const bool Made = Shell("ip -n " + Many + " -batch " + BatchFile, &Output);
    std::remove(BatchFile.c_str());
    ASSERT_TRUE(Made) << Output;
    // With the usual buffer, and with one too small for any datagram, which makes every request start
    // again on a fresh socket with a buffer that fits.
    for (const std::size_t FirstBytes : {std::size_t(0), std::size_t(256)}) {
        SCOPED_TRACE(FirstBytes);
        // The size is set back to 0 before any ASSERT can return, so a failure does not leave the
        // small buffer for later tests.
        SetNetlinkReceiveBytes(FirstBytes);
        const auto List = SnapshotIn(Many);
        SetNetlinkReceiveBytes(0);
        ASSERT_EQ(List->Count(), std::size_t(2 * Pairs));
        for (int I = 0; I < Pairs; ++I) {
            const TIfItem* Item = List->Find("kvxm" + std::to_string(I));
            ASSERT_NE(Item, nullptr) << I;
            EXPECT_EQ(Texts(Item->IPv4Addresses), (TStrings{"198.18." + std::to_string(I) + ".1"}));
        }
    }
}

// Four threads in A each take 25 snapshots; Seen[T] keeps the first text and is marked "changed:"
// when a later one differs. Each thread writes only its own slot.
TEST_F(NamespaceLabTest, SnapshotsMadeOnSeveralThreadsAtOnceAgree) {
    std::vector<std::thread> Threads;
    std::vector<std::string> Seen(4);
    for (int T = 0; T < 4; ++T)
        Threads.emplace_back([&, T] {
            InNamespace(A, [&] {
                for (int I = 0; I < 25; ++I) {
                    const auto List = TIfList::CreatePlatform();
                    std::string Text;
                    for (std::size_t J = 0; J < List->Count(); ++J)
                        Text += (*List)[J].Name + " " + (*List)[J].HWAddr.ToString() + ";";
                    if (I == 0) Seen[T] = Text;
                    if (Text != Seen[T]) Seen[T] = "changed: " + Text;
                }
            });
        });
    for (auto& T : Threads) T.join();
    for (const std::string& S : Seen) EXPECT_EQ(S, "kvxa0 02005E100001;");
}

}  // namespace
}  // namespace kovalix
