#pragma once

// Linux build only: the stand-in capture's collector, which its tests and benchmark reach.

#include <cstdint>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

#include "core/net/net_util_linux.h"
#include "core/net/process_track.h"

namespace kovalix {

// What the owner lookup has done since the collector was made; it shows the lookup stays incremental.
struct TOwnerLookupStats {
    uint64_t ProcessListings = 0;  // reads of the /proc folder
    uint64_t FdFoldersRead = 0;    // /proc/<pid>/fd folders read
    uint64_t SocketsMatched = 0;
    uint64_t SocketsGivenUp = 0;  // no owner found within MaxOwnerTries polls, or not ours to read
};

// TCP sockets' byte counters from one sock_diag dump a poll, their owners from /proc. The connection id
// is the socket cookie. Only sockets that are new to the collector are looked up; sockets present at
// the first poll count from their counts at that poll (their earlier bytes may have been counted by an
// earlier run). UDP sockets are not counted: the kernel keeps no byte counters for them.
//
// Poll runs on one thread, in the network namespace the collector was made in (the netlink socket
// stays bound to it).
class TSockDiagCollector final : public TProcessCollector {
public:
    static constexpr int MaxOwnerTries = 3;

    // Raises EDriverError when sock_diag cannot be had.
    TSockDiagCollector();
    ~TSockDiagCollector() override;
    TSockDiagCollector(const TSockDiagCollector&) = delete;
    TSockDiagCollector& operator=(const TSockDiagCollector&) = delete;
    void Poll() override;

    const TOwnerLookupStats& LookupStats() const { return FStats; }
    // Sockets the collector remembers (counted, ignored and still looked up).
    std::size_t KnownSocketCount() const { return FSockets.size(); }

private:
    // skClosed: gone, its connection marked closed; kept two polls for the kernel's late final counts.
    enum ESocketKind : uint8_t { skPending, skCounted, skIgnored, skClosed };

    struct TSocketState {
        TConnectionEndpoints Endpoints;
        uint64_t Inode = 0;
        uint64_t In = 0, Out = 0;          // the counts at the last poll
        uint64_t BaseIn = 0, BaseOut = 0;  // where counting starts, until the socket is opened
        uint32_t PID = 0;
        uint32_t SeenPoll = 0;
        uint32_t ClosedPoll = 0;
        uint8_t Tries = 0;
        ESocketKind Kind = skPending;
    };

    struct TProcessState {
        std::string Path, Description;
        uint32_t LastMatchPoll = 0;
        uint32_t FirstListing = 0, SeenListing = 0;
        bool Described = false;
        bool Unreadable = false;  // its fd folder is closed to us
    };

    struct TChange {
        uint64_t Cookie;
        uint64_t PrevIn, PrevOut, In, Out;
        uint32_t PID;
    };

    struct TClose {
        uint64_t Cookie;
        uint32_t PID;
    };

    bool Dump(bool& Interrupted);
    void ParseSocket(const uint8_t* Payload, std::size_t Length);
    void OpenDestroyListener();
    void ReadDestroyed();
    void CloseSocket(uint64_t Cookie, TSocketState& Socket);
    void LookUpOwners();
    void ScanFds(uint32_t PID, TProcessState& Process);
    void Describe(uint32_t PID, TProcessState& Process);
    void Apply();

    std::unique_ptr<TNetlinkChannel> FChannel;
    std::vector<uint8_t> FRequests[2];
    std::vector<uint8_t> FReply;
    int FDestroyed = -1;  // the kernel's announcements of freed TCP sockets, with their final counts
    std::vector<uint8_t> FDestroyedBuffer;
    uint32_t FSequence = 0;
    uint32_t FPollIndex = 0;
    uint32_t FListingIndex = 0;
    uint32_t FSeenKnown = 0;  // remembered sockets seen in this dump
    bool FBaseline = true;    // the first poll: what exists now is not new traffic
    uint32_t FOwnUid;

    std::unordered_map<uint64_t, TSocketState> FSockets;  // by cookie
    std::unordered_map<uint32_t, TProcessState> FProcesses;
    std::unordered_map<uint64_t, uint64_t> FWantedInodes;  // inode -> cookie, during a lookup

    // Reused from poll to poll.
    std::vector<uint64_t> FPending, FOpens;
    std::vector<TChange> FChanges;
    std::vector<TClose> FCloses;
    std::vector<uint32_t> FScanOrder;
    TOwnerLookupStats FStats;
};

}  // namespace kovalix
