// Linux twin of the stand-in capture: TCP sockets' byte counters from sock_diag, their owners from
// /proc. The filter-driver kit does not exist here, so this is the only collector.
//
// A poll is one dump of every TCP socket (IPv4 and IPv6) with its tcp_info. Sockets are told apart by
// their cookie, which the kernel never reuses while it runs. A socket new to the collector passes the
// LAN rule, then its owner is found by its inode among the processes' descriptors: new processes first,
// then those that owned a socket most recently, stopping as soon as every new socket is placed. A poll
// without new sockets reads nothing under /proc. Everything is gathered before the table lock is taken.
#include "core/net/process_capture_linux.h"

#include <dirent.h>
#include <linux/inet_diag.h>
#include <linux/netlink.h>
#include <linux/sock_diag.h>
#include <linux/tcp.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "core/net/process_capture.h"

namespace kovalix {

namespace {

// The kernel's TCP states (include/net/tcp_states.h).
enum : uint8_t {
    TcpEstablished = 1,
    TcpSynSent = 2,
    TcpSynRecv = 3,
    TcpFinWait1 = 4,
    TcpFinWait2 = 5,
    TcpCloseWait = 8,
    TcpLastAck = 9,
    TcpClosing = 11,
};

// Listening sockets carry no traffic; time-wait and request sockets have no counters and no owner;
// closed ones are out of the tables. A socket leaving these states has ended.
constexpr uint32_t DumpedStates = 1u << TcpEstablished | 1u << TcpSynSent | 1u << TcpSynRecv | 1u << TcpFinWait1 |
                                  1u << TcpFinWait2 | 1u << TcpCloseWait | 1u << TcpLastAck | 1u << TcpClosing;

std::vector<uint8_t> DumpRequest(uint8_t Family, uint32_t States) {
    inet_diag_req_v2 Query{};
    Query.sdiag_family = Family;
    Query.sdiag_protocol = IPPROTO_TCP;
    Query.idiag_ext = 1 << (INET_DIAG_INFO - 1);
    Query.idiag_states = States;
    TNetlinkRequest Request(SOCK_DIAG_BY_FAMILY, NLM_F_DUMP, 0);
    Request.Append(&Query, sizeof Query);
    return Request.Bytes();
}

void SetSequence(std::vector<uint8_t>& Request, uint32_t Sequence) {
    std::memcpy(Request.data() + offsetof(nlmsghdr, nlmsg_seq), &Sequence, sizeof Sequence);
}

// A dual-stack socket shows IPv4 peers as ::ffff:a.b.c.d; the LAN rule must see them as IPv4.
TIPAddr DiagAddr(uint8_t Family, const __be32 Words[4]) {
    if (Family == AF_INET) return TIPAddr::FromIPv4(Words[0]);
    if (Words[0] == 0 && Words[1] == 0 && Words[2] == htonl(0xFFFF)) return TIPAddr::FromIPv4(Words[3]);
    TIn6_addr Addr;
    std::memcpy(Addr.data(), Words, 16);
    return TIPAddr::FromIPv6(Addr);
}

template <typename T>
bool ReadField(const uint8_t* Info, std::size_t Length, std::size_t Offset, T& Value) {
    if (Length < Offset + sizeof(T)) return false;
    std::memcpy(&Value, Info + Offset, sizeof(T));
    return true;
}

// Data bytes only. Sent: bytes put on the wire once (sent less retransmitted); the acknowledged count
// would add a byte for the SYN and one for the FIN. Kernels before 4.19 lack those two fields: the
// acknowledged count stands in. Received: the FIN's sequence number is counted as a byte once it came.
void ReadCounts(const uint8_t* Info, std::size_t Length, uint8_t State, uint64_t& In, uint64_t& Out) {
    In = Out = 0;
    uint64_t Sent = 0, Retransmitted = 0;
    if (ReadField(Info, Length, offsetof(tcp_info, tcpi_bytes_sent), Sent) &&
        ReadField(Info, Length, offsetof(tcp_info, tcpi_bytes_retrans), Retransmitted))
        Out = Sent >= Retransmitted ? Sent - Retransmitted : 0;
    else
        ReadField(Info, Length, offsetof(tcp_info, tcpi_bytes_acked), Out);
    ReadField(Info, Length, offsetof(tcp_info, tcpi_bytes_received), In);
    const bool FinReceived = State == TcpCloseWait || State == TcpLastAck || State == TcpClosing;
    if (FinReceived && In > 0) --In;
}

bool ParsePid(const char* Name, uint32_t& PID) {
    char* End = nullptr;
    errno = 0;
    const unsigned long Value = std::strtoul(Name, &End, 10);
    if (End == Name || *End != '\0' || errno != 0 || Value == 0 || Value > UINT32_MAX) return false;
    PID = static_cast<uint32_t>(Value);
    return true;
}

// "socket:[12345]" -> 12345.
bool ParseSocketLink(const char* Link, std::size_t Length, uint64_t& Inode) {
    static constexpr char Prefix[] = "socket:[";
    constexpr std::size_t PrefixLength = sizeof Prefix - 1;
    if (Length <= PrefixLength + 1 || std::memcmp(Link, Prefix, PrefixLength) != 0 || Link[Length - 1] != ']')
        return false;
    uint64_t Value = 0;
    for (std::size_t I = PrefixLength; I + 1 < Length; ++I) {
        if (Link[I] < '0' || Link[I] > '9') return false;
        Value = Value * 10 + static_cast<uint64_t>(Link[I] - '0');
    }
    Inode = Value;
    return true;
}

uint64_t CookieOf(const inet_diag_msg& Diag) {
    return uint64_t(Diag.id.idiag_cookie[0]) | uint64_t(Diag.id.idiag_cookie[1]) << 32;
}

void FindInfo(const uint8_t* Payload, std::size_t Length, const uint8_t*& Info, std::size_t& InfoLength) {
    const std::size_t Offset = NLMSG_ALIGN(sizeof(inet_diag_msg));
    ForEachAttribute(Payload + Offset, Length - std::min(Length, Offset),
                     [&](uint16_t Type, const uint8_t* Data, std::size_t Size) {
                         if (Type == INET_DIAG_INFO) {
                             Info = Data;
                             InfoLength = Size;
                         }
                     });
}

}  // namespace

// ---- Collector -----------------------------------------------------------------------------------------------------

TSockDiagCollector::TSockDiagCollector() : FOwnUid(static_cast<uint32_t>(geteuid())) {
    FRequests[0] = DumpRequest(AF_INET, DumpedStates);
    FRequests[1] = DumpRequest(AF_INET6, DumpedStates);
    FChannel = OpenNetlinkChannel(NETLINK_SOCK_DIAG);
    if (!FChannel) throw EDriverError("Socket diagnostics are not available");
    OpenDestroyListener();
}

TSockDiagCollector::~TSockDiagCollector() {
    if (FDestroyed >= 0) close(FDestroyed);
}

// A socket that ends between two polls takes the bytes of its last moments with it, unless the kernel
// says what it counted when it frees it. Joining those groups needs CAP_NET_ADMIN; without it a closed
// connection keeps the counts of the last poll that saw it.
void TSockDiagCollector::OpenDestroyListener() {
    FDestroyed = socket(AF_NETLINK, SOCK_RAW | SOCK_CLOEXEC | SOCK_NONBLOCK, NETLINK_SOCK_DIAG);
    if (FDestroyed < 0) return;
    sockaddr_nl Self{};
    Self.nl_family = AF_NETLINK;  // the kernel picks the port id
    if (bind(FDestroyed, reinterpret_cast<sockaddr*>(&Self), sizeof Self) != 0) {
        close(FDestroyed);
        FDestroyed = -1;
        return;
    }
    const int Groups[] = {SKNLGRP_INET_TCP_DESTROY, SKNLGRP_INET6_TCP_DESTROY};
    for (const int Group : Groups) {
        if (setsockopt(FDestroyed, SOL_NETLINK, NETLINK_ADD_MEMBERSHIP, &Group, sizeof Group) != 0) {
            close(FDestroyed);
            FDestroyed = -1;
            return;
        }
    }
    // A burst of closes between two polls must fit; what overflows falls back to the last poll's counts.
    const int Bytes = 4 << 20;
    if (setsockopt(FDestroyed, SOL_SOCKET, SO_RCVBUFFORCE, &Bytes, sizeof Bytes) != 0)
        setsockopt(FDestroyed, SOL_SOCKET, SO_RCVBUF, &Bytes, sizeof Bytes);
    FDestroyedBuffer.resize(65536);
}

void TSockDiagCollector::ReadDestroyed() {
    if (FDestroyed < 0) return;
    for (;;) {
        const ssize_t Got = recv(FDestroyed, FDestroyedBuffer.data(), FDestroyedBuffer.size(), 0);
        if (Got < 0 && errno == EINTR) continue;
        if (Got < 0 && errno == ENOBUFS) continue;  // some were dropped: those keep their last counts
        if (Got <= 0) return;
        ForEachMessage(FDestroyedBuffer.data(), static_cast<std::size_t>(Got),
                       [&](const nlmsghdr& Header, const uint8_t* Payload, std::size_t Length) {
                           if (Header.nlmsg_type != SOCK_DIAG_BY_FAMILY || Length < sizeof(inet_diag_msg)) return;
                           inet_diag_msg Diag;
                           std::memcpy(&Diag, Payload, sizeof Diag);
                           const auto Found = FSockets.find(CookieOf(Diag));
                           if (Found == FSockets.end()) return;
                           TSocketState& Socket = Found->second;
                           if (Socket.Kind != skCounted && Socket.Kind != skClosed) return;
                           const uint8_t* Info = nullptr;
                           std::size_t InfoLength = 0;
                           FindInfo(Payload, Length, Info, InfoLength);
                           if (!Info) return;
                           uint64_t In, Out;
                           // Freed sockets are all in the closed state, which tells nothing of a FIN; in
                           // every end but a reset one came, and it was counted as a received byte.
                           ReadCounts(Info, InfoLength, TcpCloseWait, In, Out);
                           if (In > Socket.In || Out > Socket.Out)
                               FChanges.push_back({Found->first, Socket.In, Socket.Out, std::max(In, Socket.In),
                                                   std::max(Out, Socket.Out), Socket.PID});
                           Socket.In = std::max(In, Socket.In);
                           Socket.Out = std::max(Out, Socket.Out);
                           if (Socket.Kind == skCounted) CloseSocket(Found->first, Socket);
                       });
    }
}

void TSockDiagCollector::CloseSocket(uint64_t Cookie, TSocketState& Socket) {
    FCloses.push_back({Cookie, Socket.PID});
    Socket.Kind = skClosed;
    Socket.ClosedPoll = FPollIndex;
}

bool TSockDiagCollector::Dump(bool& Interrupted) {
    if (!FChannel) FChannel = OpenNetlinkChannel(NETLINK_SOCK_DIAG);
    if (!FChannel) return false;
    FReply.clear();
    for (std::vector<uint8_t>& Request : FRequests) {
        // A fresh sequence number each time: what is left of a dump that failed half-way is skipped.
        SetSequence(Request, ++FSequence);
        if (!FChannel->Transact(Request, FReply, Interrupted)) {
            FChannel.reset();
            return false;
        }
    }
    return true;
}

void TSockDiagCollector::Poll() {
    bool Interrupted = false;
    // A failed dump changes nothing: without it every socket would look gone.
    if (!Dump(Interrupted)) throw EDriverError("The socket dump failed");
    ++FPollIndex;
    FSeenKnown = 0;
    FPending.clear();
    FOpens.clear();
    FChanges.clear();
    FCloses.clear();
    const std::size_t KnownBefore = FSockets.size();
    ForEachMessage(FReply.data(), FReply.size(),
                   [&](const nlmsghdr& Header, const uint8_t* Payload, std::size_t Length) {
                       if (Header.nlmsg_type == SOCK_DIAG_BY_FAMILY) ParseSocket(Payload, Length);
                   });
    if (!FPending.empty()) LookUpOwners();
    ReadDestroyed();
    // Gone from the dump: ended. An interrupted dump may have skipped live sockets, so it decides nothing.
    if (!Interrupted && FSeenKnown < KnownBefore) {
        for (auto It = FSockets.begin(); It != FSockets.end();) {
            TSocketState& Socket = It->second;
            if (Socket.SeenPoll == FPollIndex || (Socket.Kind == skClosed && FPollIndex - Socket.ClosedPoll < 2)) {
                ++It;
                continue;
            }
            if (Socket.Kind == skCounted && FDestroyed >= 0) {
                // Its final counts may still be on their way (the kernel sends them from a work queue).
                CloseSocket(It->first, Socket);
                ++It;
                continue;
            }
            if (Socket.Kind == skCounted) FCloses.push_back({It->first, Socket.PID});
            It = FSockets.erase(It);
        }
    }
    FBaseline = false;
    if (!FOpens.empty() || !FChanges.empty() || !FCloses.empty()) Apply();
}

void TSockDiagCollector::ParseSocket(const uint8_t* Payload, std::size_t Length) {
    if (Length < sizeof(inet_diag_msg)) return;
    inet_diag_msg Diag;
    std::memcpy(&Diag, Payload, sizeof Diag);
    const uint8_t* Info = nullptr;
    std::size_t InfoLength = 0;
    FindInfo(Payload, Length, Info, InfoLength);
    uint64_t In = 0, Out = 0;
    if (Info) ReadCounts(Info, InfoLength, Diag.idiag_state, In, Out);
    const uint64_t Cookie = CookieOf(Diag);

    if (const auto Found = FSockets.find(Cookie); Found != FSockets.end()) {
        TSocketState& Socket = Found->second;
        if (Socket.SeenPoll != FPollIndex) ++FSeenKnown;  // a socket can show up in both families' dumps
        Socket.SeenPoll = FPollIndex;
        if (Socket.Kind == skCounted && (In != Socket.In || Out != Socket.Out))
            FChanges.push_back({Cookie, Socket.In, Socket.Out, In, Out, Socket.PID});
        else if (Socket.Kind == skPending)
            FPending.push_back(Cookie);
        Socket.In = In;
        Socket.Out = Out;
        return;
    }

    TSocketState& Socket = FSockets[Cookie];
    Socket.SeenPoll = FPollIndex;
    Socket.In = In;
    Socket.Out = Out;
    if (FBaseline) {
        Socket.BaseIn = In;
        Socket.BaseOut = Out;
    }
    Socket.Inode = Diag.idiag_inode;
    Socket.Endpoints.Protocol = cpTcp;
    Socket.Endpoints.LocalAddr = DiagAddr(Diag.idiag_family, Diag.id.idiag_src);
    Socket.Endpoints.RemoteAddr = DiagAddr(Diag.idiag_family, Diag.id.idiag_dst);
    Socket.Endpoints.LocalPort = ntohs(Diag.id.idiag_sport);
    Socket.Endpoints.RemotePort = ntohs(Diag.id.idiag_dport);
    // Inode 0: the owner has already closed its descriptor (the kernel finishes the close alone).
    // Without privileges the descriptors of other users' processes cannot be read.
    const bool Reachable = Socket.Inode != 0 && (FOwnUid == 0 || Diag.idiag_uid == FOwnUid);
    if (!CountsAsInternet(Socket.Endpoints.LocalAddr, Socket.Endpoints.RemoteAddr)) {
        Socket.Kind = skIgnored;
    } else if (!Reachable) {
        Socket.Kind = skIgnored;
        ++FStats.SocketsGivenUp;
    } else {
        Socket.Kind = skPending;
        FPending.push_back(Cookie);
    }
}

// ---- Owners --------------------------------------------------------------------------------------------------------

void TSockDiagCollector::LookUpOwners() {
    FWantedInodes.clear();
    for (const uint64_t Cookie : FPending) FWantedInodes.emplace(FSockets[Cookie].Inode, Cookie);

    // The processes that exist now; the ones that are gone are forgotten.
    ++FListingIndex;
    ++FStats.ProcessListings;
    FScanOrder.clear();
    if (DIR* Proc = opendir("/proc")) {
        while (const dirent* Entry = readdir(Proc)) {
            uint32_t PID;
            if (!ParsePid(Entry->d_name, PID)) continue;
            TProcessState& Process = FProcesses[PID];
            if (Process.SeenListing == 0) Process.FirstListing = FListingIndex;
            Process.SeenListing = FListingIndex;
            if (!Process.Unreadable) FScanOrder.push_back(PID);
        }
        closedir(Proc);
    }
    for (auto It = FProcesses.begin(); It != FProcesses.end();)
        It = It->second.SeenListing == FListingIndex ? std::next(It) : FProcesses.erase(It);

    // Processes that started since the last listing first, then the most recent owners: a program that
    // opened a connection a second ago likely opened this one too. Those that never owned one come last.
    std::stable_sort(FScanOrder.begin(), FScanOrder.end(), [&](uint32_t A, uint32_t B) {
        const TProcessState &First = FProcesses[A], &Second = FProcesses[B];
        const bool FirstNew = First.FirstListing == FListingIndex, SecondNew = Second.FirstListing == FListingIndex;
        if (FirstNew != SecondNew) return FirstNew;
        return First.LastMatchPoll > Second.LastMatchPoll;
    });
    for (const uint32_t PID : FScanOrder) {
        if (FWantedInodes.empty()) break;
        ScanFds(PID, FProcesses[PID]);
    }

    for (const uint64_t Cookie : FPending) {
        TSocketState& Socket = FSockets[Cookie];
        if (Socket.PID != 0) {
            FOpens.push_back(Cookie);
        } else if (++Socket.Tries >= MaxOwnerTries) {
            Socket.Kind = skIgnored;
            ++FStats.SocketsGivenUp;
        }
    }
}

void TSockDiagCollector::ScanFds(uint32_t PID, TProcessState& Process) {
    char Folder[32];
    std::snprintf(Folder, sizeof Folder, "/proc/%u/fd", PID);
    DIR* Fds = opendir(Folder);
    if (!Fds) {
        if (errno == EACCES || errno == EPERM) Process.Unreadable = true;
        return;
    }
    ++FStats.FdFoldersRead;
    while (const dirent* Fd = readdir(Fds)) {
        if (Fd->d_name[0] == '.') continue;
        char Link[64];
        const ssize_t Length = readlinkat(dirfd(Fds), Fd->d_name, Link, sizeof Link);
        uint64_t Inode;
        if (Length <= 0 || !ParseSocketLink(Link, static_cast<std::size_t>(Length), Inode)) continue;
        const auto Wanted = FWantedInodes.find(Inode);
        if (Wanted == FWantedInodes.end()) continue;
        TSocketState& Socket = FSockets[Wanted->second];
        Socket.PID = PID;
        Socket.Kind = skCounted;
        Process.LastMatchPoll = FPollIndex;
        ++FStats.SocketsMatched;
        FWantedInodes.erase(Wanted);
        if (FWantedInodes.empty()) break;
    }
    closedir(Fds);
    if (Process.LastMatchPoll == FPollIndex && !Process.Described) Describe(PID, Process);
}

// The executable's path and its file name (the kernel has no version resource to describe it). Empty
// when the link is closed to us: such a process is not tracked.
void TSockDiagCollector::Describe(uint32_t PID, TProcessState& Process) {
    Process.Described = true;
    char Link[32];
    std::snprintf(Link, sizeof Link, "/proc/%u/exe", PID);
    char Path[4096];
    const ssize_t Length = readlink(Link, Path, sizeof Path);
    if (Length <= 0 || static_cast<std::size_t>(Length) >= sizeof Path) return;
    Process.Path.assign(Path, static_cast<std::size_t>(Length));
    const std::size_t Slash = Process.Path.rfind('/');
    Process.Description = Slash == std::string::npos ? Process.Path : Process.Path.substr(Slash + 1);
}

// ---- Into the table ------------------------------------------------------------------------------------------------

void TSockDiagCollector::Apply() {
    const auto DescribeFromCache = [this](uint32_t PID, std::string& Path, std::string& Description) {
        TProcessState& Process = FProcesses[PID];
        if (!Process.Described) Describe(PID, Process);
        Path = Process.Path;
        Description = Process.Description;
        return !Path.empty();
    };
    const auto NoFlow = [] { return std::unique_ptr<TFlowHolder>(); };
    TProcessTrack& Track = ProcessTrack();
    const TProcessTableLock Guard(ProcessTrack());

    for (const uint64_t Cookie : FOpens) {
        TSocketState& Socket = FSockets[Cookie];
        TConnectionItem* Connection =
            Track.OpenConnection(Socket.PID, Cookie, Socket.Endpoints, DescribeFromCache, NoFlow);
        if (!Connection) {
            Socket.Kind = skIgnored;  // its process cannot be described
            continue;
        }
        Connection->LastIn = Socket.BaseIn;
        Connection->LastOut = Socket.BaseOut;
        if (Connection->HasNewTraffic(Socket.In, Socket.Out)) Connection->UpdateTotals(Socket.In, Socket.Out);
    }

    for (const TChange& Change : FChanges) {
        TConnectionItem* Connection = Track.FindConnection(Change.PID, Change.Cookie);
        if (!Connection) {
            // The table was cleared (a reset of the counters) while the socket lived on: it starts again
            // from what the last poll saw.
            const TSocketState& Socket = FSockets[Change.Cookie];
            Connection = Track.OpenConnection(Change.PID, Change.Cookie, Socket.Endpoints, DescribeFromCache, NoFlow);
            if (!Connection) continue;
            Connection->LastIn = Change.PrevIn;
            Connection->LastOut = Change.PrevOut;
        }
        if (Connection->HasNewTraffic(Change.In, Change.Out)) Connection->UpdateTotals(Change.In, Change.Out);
    }

    for (const TClose& Close : FCloses)
        if (TConnectionItem* Connection = Track.FindConnection(Close.PID, Close.Cookie)) Connection->Closed = true;
}

// ---- Platform entry points -----------------------------------------------------------------------------------------

bool StandInCaptureAvailable() {
    const std::unique_ptr<TNetlinkChannel> Channel = OpenNetlinkChannel(NETLINK_SOCK_DIAG);
    if (!Channel) return false;
    // An empty dump (no state asked for) proves the kernel answers inet_diag requests.
    std::vector<uint8_t> Request = DumpRequest(AF_INET, 0), Reply;
    SetSequence(Request, 1);
    bool Interrupted = false;
    return Channel->Transact(Request, Reply, Interrupted);
}

std::unique_ptr<TProcessCollector> CreateStandInCollector() { return std::make_unique<TSockDiagCollector>(); }

bool TProcessCollector::IsAvailable() { return StandInCaptureAvailable(); }

std::unique_ptr<TProcessCollector> TProcessCollector::CreatePlatform() { return CreateStandInCollector(); }

}  // namespace kovalix
