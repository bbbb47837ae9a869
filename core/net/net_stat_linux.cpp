// Linux twin of the connection table: the kernel's socket tables through sock_diag netlink, owners by
// the socket inodes under /proc/<pid>/fd, paths from /proc/<pid>/exe.
//
// Trap: netlink answers for the network namespace of the thread that opened the socket, while
// /proc/net follows the process's main thread; the netlink dump is therefore right on a thread that
// entered another namespace.
#include <dirent.h>
#include <linux/inet_diag.h>
#include <linux/netlink.h>
#include <linux/sock_diag.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "core/net/net_stat.h"
#include "core/net/net_util_linux.h"

namespace kovalix {

namespace {

struct TSocketRow {
    TIPAddr LocalAddr, RemoteAddr;
    uint16_t LocalPort = 0, RemotePort = 0;
    uint8_t Protocol = npTcp;
    TNetStatTcpState State = tsNone;
    uint64_t Inode = 0;
};

// The kernel's TCP states (include/net/tcp_states.h) onto ours.
TNetStatTcpState MapTcpState(uint8_t State) {
    switch (State) {
        case 1:
            return tsEstab;
        case 2:
            return tsSynSent;
        case 3:
            return tsSynRecv;
        case 4:
            return tsFinWait1;
        case 5:
            return tsFinWait2;
        case 6:
            return tsTimeWait;
        case 7:
            return tsClosed;
        case 8:
            return tsCloseWait;
        case 9:
            return tsLastAck;
        case 10:
            return tsListen;
        case 11:
            return tsClosing;
        case 12:
            return tsSynRecv;  // a request socket before the handshake ends
        default:
            return tsNone;
    }
}

TIPAddr DiagAddr(uint8_t Family, const __be32 Words[4]) {
    if (Family == AF_INET) return TIPAddr::FromIPv4(Words[0]);
    TIn6_addr Addr;
    std::memcpy(Addr.data(), Words, 16);
    return TIPAddr::FromIPv6(Addr);
}

// One dump of a family and protocol; false (and no rows) when the kernel refuses it.
bool DumpSockets(uint8_t Family, uint8_t Protocol, std::vector<TSocketRow>& Rows) {
    const std::unique_ptr<TNetlinkChannel> Channel = OpenNetlinkChannel(NETLINK_SOCK_DIAG);
    if (!Channel) return false;
    inet_diag_req_v2 Query{};
    Query.sdiag_family = Family;
    Query.sdiag_protocol = Protocol;
    Query.idiag_states = ~0u;
    TNetlinkRequest Request(SOCK_DIAG_BY_FAMILY, NLM_F_DUMP, 1);
    Request.Append(&Query, sizeof Query);
    std::vector<uint8_t> Reply;
    bool Interrupted = false;
    if (!Channel->Transact(Request.Bytes(), Reply, Interrupted)) return false;
    ForEachMessage(Reply.data(), Reply.size(), [&](const nlmsghdr& Header, const uint8_t* Payload, std::size_t Length) {
        if (Header.nlmsg_type != SOCK_DIAG_BY_FAMILY || Length < sizeof(inet_diag_msg)) return;
        inet_diag_msg Diag;
        std::memcpy(&Diag, Payload, sizeof Diag);
        TSocketRow Row;
        Row.Protocol = Protocol == IPPROTO_TCP ? npTcp : npUdp;
        Row.LocalAddr = DiagAddr(Family, Diag.id.idiag_src);
        Row.LocalPort = ntohs(Diag.id.idiag_sport);
        if (Row.Protocol == npTcp) {
            Row.RemoteAddr = DiagAddr(Family, Diag.id.idiag_dst);
            Row.RemotePort = ntohs(Diag.id.idiag_dport);
            Row.State = MapTcpState(Diag.idiag_state);
        } else {
            // Shown as a listener, as the Windows table does: a connected UDP socket's peer is dropped.
            Row.RemoteAddr = Family == AF_INET ? TIPAddr::FromIPv4(0) : TIPAddr::FromIPv6(TIn6_addr{});
        }
        Row.Inode = Diag.idiag_inode;
        Rows.push_back(Row);
    });
    return true;
}

// Owners of the wanted socket inodes, by a walk over every process's descriptors. Processes of other
// users are unreadable without privileges: their sockets keep process id 0.
std::unordered_map<uint64_t, uint32_t> SocketOwners(const std::unordered_set<uint64_t>& Wanted) {
    std::unordered_map<uint64_t, uint32_t> Owners;
    DIR* Proc = opendir("/proc");
    if (!Proc) return Owners;
    while (dirent* Entry = readdir(Proc)) {
        char* End = nullptr;
        const unsigned long Pid = std::strtoul(Entry->d_name, &End, 10);
        if (*End != '\0' || Pid == 0) continue;
        const std::string FdFolder = std::string("/proc/") + Entry->d_name + "/fd";
        DIR* Fds = opendir(FdFolder.c_str());
        if (!Fds) continue;
        while (dirent* Fd = readdir(Fds)) {
            if (Fd->d_name[0] == '.') continue;
            char Link[64];
            const ssize_t Length = readlinkat(dirfd(Fds), Fd->d_name, Link, sizeof Link - 1);
            if (Length <= 0) continue;
            Link[Length] = '\0';
            unsigned long long Inode = 0;
            if (std::sscanf(Link, "socket:[%llu]", &Inode) != 1 || !Wanted.count(Inode)) continue;
            Owners.emplace(Inode, static_cast<uint32_t>(Pid));
        }
        closedir(Fds);
    }
    closedir(Proc);
    return Owners;
}

struct TModule {
    std::string Name, Path;
};

// The executable's path and file name; without access to the link the short command name stands alone.
TModule ProcessModule(uint32_t Pid) {
    TModule Result;
    const std::string Base = "/proc/" + std::to_string(Pid);
    std::vector<char> Buffer(4096);
    const ssize_t Length = readlink((Base + "/exe").c_str(), Buffer.data(), Buffer.size() - 1);
    if (Length > 0) {
        Result.Path.assign(Buffer.data(), static_cast<std::size_t>(Length));
        const std::size_t Slash = Result.Path.rfind('/');
        Result.Name = Slash == std::string::npos ? Result.Path : Result.Path.substr(Slash + 1);
        return Result;
    }
    if (FILE* Comm = std::fopen((Base + "/comm").c_str(), "r")) {
        if (std::fgets(Buffer.data(), static_cast<int>(Buffer.size()), Comm)) {
            Result.Name = Buffer.data();
            while (!Result.Name.empty() && Result.Name.back() == '\n') Result.Name.pop_back();
        }
        std::fclose(Comm);
    }
    return Result;
}

class TPlatformNetStat : public TNetStat {
public:
    void Refresh() override {
        std::vector<TSocketRow> Rows;
        // The order of the Windows twin: TCP and UDP over IPv4, then over IPv6.
        DumpSockets(AF_INET, IPPROTO_TCP, Rows);
        DumpSockets(AF_INET, IPPROTO_UDP, Rows);
        DumpSockets(AF_INET6, IPPROTO_TCP, Rows);
        DumpSockets(AF_INET6, IPPROTO_UDP, Rows);
        std::unordered_set<uint64_t> Inodes;
        for (const TSocketRow& Row : Rows)
            if (Row.Inode != 0) Inodes.insert(Row.Inode);
        const auto Owners = SocketOwners(Inodes);
        std::unordered_map<uint32_t, TModule> Modules;
        for (const TSocketRow& Row : Rows) {
            const auto Owner = Owners.find(Row.Inode);
            const uint32_t Pid = Owner == Owners.end() ? 0 : Owner->second;
            const TModule* Module = nullptr;
            if (Pid != 0) {
                auto Found = Modules.find(Pid);
                if (Found == Modules.end()) Found = Modules.emplace(Pid, ProcessModule(Pid)).first;
                Module = &Found->second;
            }
            static const std::string Empty;
            AddEntry(Row.LocalAddr, Row.RemoteAddr, Row.LocalPort, Row.RemotePort, Row.Protocol, Row.State, Pid,
                     Module ? Module->Name : Empty, Module ? Module->Path : Empty);
        }
    }
};

}  // namespace

std::unique_ptr<TNetStat> TNetStat::CreatePlatform() { return std::make_unique<TPlatformNetStat>(); }

}  // namespace kovalix
