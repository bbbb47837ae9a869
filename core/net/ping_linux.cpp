// Linux twin of ping and neighbour resolution: ICMP datagram sockets where net.ipv4.ping_group_range
// allows them, raw sockets otherwise (root only); the neighbour table through rtnetlink.
//
// Traps: a raw socket sees every ICMP message of the namespace (other pingers' replies, our own request
// on loopback), so replies are matched by type, identifier, sequence and sender; a datagram socket's
// identifier is chosen by the kernel, which also filters replies by it.
#include <arpa/inet.h>
#include <linux/neighbour.h>
#include <linux/rtnetlink.h>
#include <netinet/icmp6.h>
#include <netinet/in.h>
#include <netinet/ip_icmp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstring>
#include <thread>
#include <vector>

#include "core/net/net_util_linux.h"
#include "core/net/ping.h"

namespace kovalix {

namespace {

using TClock = std::chrono::steady_clock;

// Owns one descriptor and closes it when destroyed, so every early return in the echo and
// resolution paths releases its socket. Copying is deleted so a descriptor is never closed twice,
// and a negative handle from a failed socket call is held without being closed.
class TFd {
public:
    explicit TFd(int Handle = -1) : FHandle(Handle) {}
    ~TFd() {
        if (FHandle >= 0) close(FHandle);
    }
    TFd(const TFd&) = delete;
    TFd& operator=(const TFd&) = delete;
    int Get() const { return FHandle; }

private:
    int FHandle;
};

// Identifier and sequence of raw-socket requests: distinct between concurrent pings of the process.
std::atomic<uint32_t> RequestCounter{0};

// Computes the Internet checksum: big-endian 16-bit words are summed in 32 bits, an odd last byte
// becomes the high byte of a word, carries are folded back and the result is complemented.
// Example: 0xFFFF + 0x0002 = 0x10001, which folds to 0x0002 and complements to 0xFFFD. It must run
// while bytes 2 and 3 of the request are still zero.
uint16_t Checksum(const uint8_t* Data, std::size_t Size) {
    uint32_t Sum = 0;
    for (std::size_t I = 0; I + 1 < Size; I += 2) Sum += static_cast<uint32_t>(Data[I] << 8 | Data[I + 1]);
    if (Size & 1) Sum += static_cast<uint32_t>(Data[Size - 1] << 8);
    while (Sum >> 16) Sum = (Sum & 0xFFFF) + (Sum >> 16);
    return static_cast<uint16_t>(~Sum);
}

// An ICMP socket of the family: datagram first, raw when the group range forbids datagrams.
int OpenIcmpSocket(int Family, bool& Raw) {
    const int Protocol = Family == AF_INET ? static_cast<int>(IPPROTO_ICMP) : static_cast<int>(IPPROTO_ICMPV6);
    Raw = false;
    // Raw reports which kind was opened: the caller then expects an IPv4 header before the ICMP
    // data and must match the identifier itself.
    int Handle = socket(Family, SOCK_DGRAM | SOCK_CLOEXEC, Protocol);
    if (Handle >= 0) return Handle;
    Raw = true;
    return socket(Family, SOCK_RAW | SOCK_CLOEXEC, Protocol);
}

struct TDestination {
    sockaddr_storage Address{};
    socklen_t Length = 0;
};

// Any address type other than IPv4 is filled in as IPv6, so callers exclude other types first. The
// IPv4 value is stored into s_addr unchanged, so it must already be in network byte order.
TDestination MakeDestination(const TIPAddr& Addr, uint16_t Port = 0) {
    TDestination Result;
    if (Addr.AddrType == atIPv4) {
        auto* In = reinterpret_cast<sockaddr_in*>(&Result.Address);
        In->sin_family = AF_INET;
        In->sin_addr.s_addr = Addr.IPv4;
        In->sin_port = htons(Port);
        Result.Length = sizeof(sockaddr_in);
    } else {
        auto* In6 = reinterpret_cast<sockaddr_in6*>(&Result.Address);
        In6->sin6_family = AF_INET6;
        std::memcpy(&In6->sin6_addr, Addr.IPv6.data(), 16);
        In6->sin6_port = htons(Port);
        Result.Length = sizeof(sockaddr_in6);
    }
    return Result;
}

bool SameSender(const TIPAddr& Addr, const sockaddr_storage& From) {
    if (Addr.AddrType == atIPv4)
        return From.ss_family == AF_INET && reinterpret_cast<const sockaddr_in&>(From).sin_addr.s_addr == Addr.IPv4;
    return From.ss_family == AF_INET6 &&
           std::memcmp(&reinterpret_cast<const sockaddr_in6&>(From).sin6_addr, Addr.IPv6.data(), 16) == 0;
}

// Sends one request, then loops until the deadline: it polls with the time left, reads one message
// and skips each one that fails a check. Only a full match writes RoundTripMs and Ttl.
bool IcmpEcho(const TIPAddr& Addr, uint32_t TimeoutMs, uint32_t& RoundTripMs, uint32_t& Ttl) {
    const bool V4 = Addr.AddrType == atIPv4;
    if (!V4 && Addr.AddrType != atIPv6) return false;
    bool Raw = false;
    const TFd Socket(OpenIcmpSocket(V4 ? AF_INET : AF_INET6, Raw));
    if (Socket.Get() < 0) return false;
    // The datagram socket then attaches each reply's TTL as control data; a raw IPv4 socket reads
    // it from the header instead. If setsockopt fails, the TTL stays 0.
    if (V4 && !Raw) {
        const int On = 1;
        setsockopt(Socket.Get(), IPPROTO_IP, IP_RECVTTL, &On, sizeof On);
    }

    // The counter's low 16 bits become the sequence, and its high bits are mixed into the
    // identifier. Example: counters 3 and 0x00010003 share sequence 3, but their identifiers
    // differ in the lowest bit.
    const uint32_t Counter = RequestCounter.fetch_add(1);
    const uint16_t Id = static_cast<uint16_t>(getpid() ^ (Counter >> 16) ^ 0x4B56);
    const uint16_t Sequence = static_cast<uint16_t>(Counter);
    // Holds an 8-byte header (type, code 0, checksum, identifier, sequence, big-endian) plus the
    // 32-byte payload: 40 bytes.
    uint8_t Request[8 + PingPayloadBytes] = {};
    Request[0] = V4 ? ICMP_ECHO : ICMP6_ECHO_REQUEST;
    Request[4] = static_cast<uint8_t>(Id >> 8);
    Request[5] = static_cast<uint8_t>(Id);
    Request[6] = static_cast<uint8_t>(Sequence >> 8);
    Request[7] = static_cast<uint8_t>(Sequence);
    std::memcpy(Request + 8, PingPayload, PingPayloadBytes);
    if (V4) {  // the kernel sums ICMPv6 itself
        const uint16_t Sum = Checksum(Request, sizeof Request);
        Request[2] = static_cast<uint8_t>(Sum >> 8);
        Request[3] = static_cast<uint8_t>(Sum);
    }

    const TDestination To = MakeDestination(Addr);
    // Start is taken before sendto, so the round trip includes the send, and the deadline counts
    // from the same instant.
    const auto Start = TClock::now();
    const auto Deadline = Start + std::chrono::milliseconds(TimeoutMs);
    if (sendto(Socket.Get(), Request, sizeof Request, 0, reinterpret_cast<const sockaddr*>(&To.Address), To.Length) !=
        static_cast<ssize_t>(sizeof Request))
        return false;

    std::vector<uint8_t> Reply(PingReplyBufferBytes);
    for (;;) {
        const auto Now = TClock::now();
        // Because of this check, a time-out of 0 sends the request and returns false without
        // reading anything.
        if (Now >= Deadline) return false;
        // Time-outs near 2^32 ms would overflow poll's int; the loop waits again for the rest.
        const auto LeftMs =
            std::min<int64_t>(std::chrono::ceil<std::chrono::milliseconds>(Deadline - Now).count(), 1000000);
        pollfd Poll{Socket.Get(), POLLIN, 0};
        // Rounding the remainder up makes 0.3 ms left wait 1 ms instead of spinning. EINTR and a
        // time-out both loop back to the deadline check.
        const int Ready = poll(&Poll, 1, static_cast<int>(LeftMs));
        if (Ready < 0 && errno != EINTR) return false;
        if (Ready <= 0) continue;

        sockaddr_storage From{};
        alignas(cmsghdr) char Control[256];
        iovec Io{Reply.data(), Reply.size()};
        msghdr Message{};
        Message.msg_name = &From;
        Message.msg_namelen = sizeof From;
        Message.msg_iov = &Io;
        Message.msg_iovlen = 1;
        Message.msg_control = Control;
        Message.msg_controllen = sizeof Control;
        // MSG_DONTWAIT turns a readiness that has vanished into EAGAIN and another poll, instead
        // of blocking past the deadline.
        const ssize_t Length = recvmsg(Socket.Get(), &Message, MSG_DONTWAIT);
        if (Length < 0) {
            if (errno == EAGAIN || errno == EINTR) continue;
            return false;
        }
        const auto Received = TClock::now();
        if (!SameSender(Addr, From)) continue;

        std::size_t Offset = 0;
        uint32_t ReplyTtl = 0;
        if (V4 && Raw) {  // the IPv4 header comes first on a raw socket
            if (Length < 20) continue;
            // The header length is the low nibble times four (0x45 gives 20 bytes), and byte 8 is
            // the TTL.
            Offset = static_cast<std::size_t>(Reply[0] & 0x0F) * 4;
            ReplyTtl = Reply[8];
        }
        if (static_cast<std::size_t>(Length) < Offset + 8) continue;
        const uint8_t* Icmp = Reply.data() + Offset;
        // Error messages such as unreachable replies are skipped, so the wait continues until the
        // deadline rather than failing early.
        if (Icmp[0] != (V4 ? ICMP_ECHOREPLY : ICMP6_ECHO_REPLY) || Icmp[1] != 0) continue;
        if ((Icmp[6] << 8 | Icmp[7]) != Sequence) continue;
        // On a datagram socket this field holds the kernel's identifier, not Id, so comparing it
        // there would reject every reply.
        if (Raw && (Icmp[4] << 8 | Icmp[5]) != Id) continue;
        if (V4 && !Raw)
            for (cmsghdr* C = CMSG_FIRSTHDR(&Message); C; C = CMSG_NXTHDR(&Message, C))
                if (C->cmsg_level == IPPROTO_IP && C->cmsg_type == IP_TTL && C->cmsg_len >= CMSG_LEN(sizeof(int))) {
                    int Value;
                    std::memcpy(&Value, CMSG_DATA(C), sizeof Value);
                    ReplyTtl = static_cast<uint32_t>(Value);
                }
        // The value is truncated to whole milliseconds, so a reply under 1 ms reports 0.
        RoundTripMs =
            static_cast<uint32_t>(std::chrono::duration_cast<std::chrono::milliseconds>(Received - Start).count());
        Ttl = V4 ? ReplyTtl : 0;
        return true;
    }
}

// ---- Neighbour table ----

struct TNeighbour {
    bool Found = false;
    uint16_t State = 0;  // NUD_*
    THWAddr MAC;
};

// The table's entry for the address, from one RTM_GETNEIGH dump of the calling thread's namespace.
bool LookUpNeighbour(const TIPAddr& Addr, TNeighbour& Result) {
    // Each lookup opens its own channel; the wait loop in ResolveMAC opens one for every table
    // read.
    const std::unique_ptr<TNetlinkChannel> Channel = OpenNetlinkChannel(NETLINK_ROUTE);
    if (!Channel) return false;
    const int Family = Addr.AddrType == atIPv4 ? AF_INET : AF_INET6;
    ndmsg Query{};
    Query.ndm_family = static_cast<uint8_t>(Family);
    TNetlinkRequest Request(RTM_GETNEIGH, NLM_F_DUMP, 1);
    Request.Append(&Query, sizeof Query);
    std::vector<uint8_t> Reply;
    bool Interrupted = false;
    // Resetting before the transaction means a failed or unmatched dump leaves Found false instead
    // of an earlier read's entry.
    Result = TNeighbour();
    if (!Channel->Transact(Request.Bytes(), Reply, Interrupted)) return false;
    const std::size_t AddrBytes = Family == AF_INET ? 4 : 16;
    const void* AddrData = Family == AF_INET ? static_cast<const void*>(&Addr.IPv4) : Addr.IPv6.data();
    ForEachMessage(Reply.data(), Reply.size(), [&](const nlmsghdr& Header, const uint8_t* Payload, std::size_t Length) {
        // Only the first matching entry is kept, even if the same address appears on another
        // interface.
        if (Result.Found || Header.nlmsg_type != RTM_NEWNEIGH || Length < sizeof(ndmsg)) return;
        ndmsg Entry;
        std::memcpy(&Entry, Payload, sizeof Entry);
        if (Entry.ndm_family != Family) return;
        bool Match = false;
        THWAddr MAC;
        const std::size_t Offset = NLMSG_ALIGN(sizeof(ndmsg));
        // The attribute length is clamped at zero, so a payload shorter than the aligned ndmsg
        // yields no attributes instead of an underflowed size.
        ForEachAttribute(Payload + Offset, Length - std::min(Length, Offset),
                         [&](uint16_t Type, const uint8_t* Data, std::size_t Size) {
                             // The link-layer address is read from every entry but kept only when
                             // that entry's destination matched. At most 6 bytes are copied.
                             if (Type == NDA_DST && Size == AddrBytes && std::memcmp(Data, AddrData, Size) == 0)
                                 Match = true;
                             else if (Type == NDA_LLADDR)
                                 std::memcpy(MAC.Bytes.data(), Data, std::min<std::size_t>(Size, 6));
                         });
        if (!Match) return;
        Result.Found = true;
        Result.State = Entry.ndm_state;
        Result.MAC = MAC;
    });
    return true;
}

// One empty datagram to the discard port makes the kernel resolve the neighbour when it is on a link.
void TriggerResolution(const TIPAddr& Addr) {
    // Send errors are ignored: the later table reads decide the outcome.
    const TDestination To = MakeDestination(Addr, 9);
    const TFd Socket(socket(To.Address.ss_family, SOCK_DGRAM | SOCK_CLOEXEC, 0));
    if (Socket.Get() < 0) return;
    sendto(Socket.Get(), "", 0, MSG_DONTWAIT, reinterpret_cast<const sockaddr*>(&To.Address), To.Length);
}

// The kernel gives up after three probes a second apart; a little more than that bounds the wait.
constexpr auto ResolveWait = std::chrono::milliseconds(4000);
// Spaces the table reads, which allows at most about 80 reads within ResolveWait.
constexpr auto ResolvePoll = std::chrono::milliseconds(50);

// These states mean no address is known yet. Every other state except NUD_FAILED is treated as
// resolved.
bool IsPending(uint16_t State) { return State == NUD_INCOMPLETE || State == NUD_NONE; }

class TPlatformPing : public TPing {
public:
    bool Ping(const TIPAddr& Addr, uint32_t TimeoutMs, uint32_t& RoundTripMs, uint32_t& Ttl) override {
        try {
            return IcmpEcho(Addr, TimeoutMs, RoundTripMs, Ttl);
        } catch (...) {
            return false;
        }
    }

    bool ResolveMAC(const TIPAddr& Addr, THWAddr& MAC) override {
        MAC = ZeroHWAddr;
        if (Addr.AddrType != atIPv4 && Addr.AddrType != atIPv6) return false;
        try {
            TNeighbour Entry;
            if (!LookUpNeighbour(Addr, Entry)) return false;
            // Only a missing, failed or pending entry triggers resolution; any other state answers
            // at once from the table.
            if (!Entry.Found || Entry.State == NUD_FAILED || IsPending(Entry.State)) {
                TriggerResolution(Addr);
                const auto Deadline = TClock::now() + ResolveWait;
                bool SawPending = false;
                // An entry that is already NUD_FAILED keeps the loop going until a read shows it
                // pending. If no read ever does, the full 4 s pass and the stale failure decides.
                for (;;) {
                    std::this_thread::sleep_for(ResolvePoll);
                    if (!LookUpNeighbour(Addr, Entry)) return false;
                    if (Entry.Found && IsPending(Entry.State)) SawPending = true;
                    // A failure counts only once our trigger has restarted the resolution.
                    if (Entry.Found && !IsPending(Entry.State) && (Entry.State != NUD_FAILED || SawPending)) break;
                    if (TClock::now() >= Deadline) break;
                }
            }
            // After the wait: no entry gives false; a pending entry gives true with the zero
            // address; a failed entry gives false with its stored address; any other state gives
            // true.
            if (!Entry.Found) return false;
            if (IsPending(Entry.State)) return true;  // still being resolved: no address yet
            MAC = Entry.MAC;
            return Entry.State != NUD_FAILED;
        } catch (...) {
            return false;
        }
    }
};

}  // namespace

std::unique_ptr<TPing> TPing::CreatePlatform() { return std::make_unique<TPlatformPing>(); }

}  // namespace kovalix
