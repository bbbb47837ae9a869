#pragma once
// LAN usage sharing: copies of the program on one local network announce themselves by UDP broadcast,
// fetch each other's hourly totals over TCP and store them as PEER and PEER_USAGE rows, which the usage
// report's Computers tab shows.
//
// Wire format (little-endian): the announcement is 280 bytes: the sender's instance GUID (16, Windows
// binary layout), its latest day with usage (8, a date as a double), its computer name (1 length byte
// and up to 255 bytes of UTF-8, zero-filled). A fetch sends the first wanted day (8); the server answers
// N (4, unsigned) and N records of 28 bytes: day (8), hour (4, signed), bytes in (8), bytes out (8).
//
// Bounds a peer cannot get round: only addresses of this machine's IPv4 subnets are served or
// contacted, and a fetch always goes to the sharing port; at most 4 fetches (one per peer name) and 8
// served connections run at once, extras are dropped; one address gets a name not held yet fetched at
// most once a minute. A fetch asks for no day older than what is kept (PeerKeptDays); an answer of more
// than MaxPeerRecords records, or with any record out of range or before the day asked for, is refused
// whole. The database keeps at most MaxPeers peers and drops each one's days older than what is kept,
// so a peer holds at most MaxPeerRecords rows. Every thread is tracked: switching off or freeing the
// service aborts every socket and joins every thread before it returns.
#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <list>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "base/datetime.h"
#include "base/thread.h"
#include "core/db.h"
#include "core/guid.h"
#include "core/net/net_util.h"

namespace kovalix {

class TTcpSocket;
class TUdpSocket;

// ---- Wire format ---------------------------------------------------------------------------------------------------

inline constexpr uint16_t PeerSyncPort = 8703;
inline constexpr std::size_t PeerDatagramBytes = 280;
inline constexpr std::size_t PeerRequestBytes = 8;
inline constexpr std::size_t PeerCountBytes = 4;
inline constexpr std::size_t PeerRecordBytes = 28;
inline constexpr std::size_t PeerNameBytes = 255;
// Every hour of the days kept and of tomorrow (a peer whose clock is ahead may have begun it).
inline constexpr uint32_t MaxPeerRecords = (PeerKeptDays + 1) * 24;

struct TPeerAnnouncement {
    std::array<uint8_t, 16> InstanceId{};  // binary layout as sent
    TDateTime LatestDay = 0;
    std::string ComputerName;
};

// Text cut to at most MaxBytes without splitting a UTF-8 character.
std::string CutUtf8(std::string_view Text, std::size_t MaxBytes);
// The 280 bytes; the name cut at 255 bytes on a character boundary.
std::string EncodeAnnouncement(const TPeerAnnouncement& Announcement);
// False for anything but 280 bytes, a day that is not finite, an empty name or one that is not UTF-8.
bool DecodeAnnouncement(std::string_view Datagram, TPeerAnnouncement& Announcement);

std::string EncodePeerDay(TDateTime Day);
TDateTime DecodePeerDay(std::string_view EightBytes);
std::string EncodePeerCount(uint32_t Count);
uint32_t DecodePeerCount(std::string_view FourBytes);
std::string EncodePeerRecords(const std::vector<TPeerUsageRecord>& Records);
// A record is refused when its day is not finite, before 31 December 1899 or EarliestAllowedDay, after
// LatestAllowedDay, its hour outside 0..23 or either amount negative. False, with Records empty, when
// the bytes are not whole records or any record is refused: a peer's answer is stored whole or not at
// all.
bool DecodePeerRecords(std::string_view Bytes, TDateTime EarliestAllowedDay, TDateTime LatestAllowedDay,
                       std::vector<TPeerUsageRecord>& Records);

// ---- The service ---------------------------------------------------------------------------------------------------

// What the service talks to; each empty one takes the program's own. Tests bind to loopback addresses
// and ports of their own and name the announcement targets.
struct TPeerSyncLinks {
    std::function<TKovalixDB&()> Database;              // UsageDB()
    std::function<std::string()> ComputerName;          // the OS services' computer name
    std::function<std::vector<TIPv4Subnet>()> Subnets;  // IPv4Subnets of a fresh adapter snapshot
    // Where announcements go; empty: the broadcast address of every subnet.
    std::function<std::vector<uint32_t>()> AnnounceTargets;
    TIPAddr BindAddress = TIPAddr::FromIPv4(0);  // listener and locator
    uint16_t Port = PeerSyncPort;                // listened on
    uint16_t PeerPort = PeerSyncPort;            // announced to and fetched from
    uint32_t ReceiveWaitMs = 1000;               // one wait of the locator and of the listener
    uint32_t AnnounceEveryWaits = 60;            // announce after this many quiet waits
    uint32_t TransferTimeoutMs = 10000;          // connect, each receive, the answer's send
    // One address gets a name not held yet fetched at most once in this time (the clock's ticks).
    uint32_t NewPeerEveryMs = 60000;
    std::size_t MaxFetches = 4;
    std::size_t MaxServed = 8;
};

// A short-lived connection thread: a fetch from a peer or an answer to one. Its socket is aborted when
// it is told to stop.
class TPeerConnection : public TThread {
public:
    explicit TPeerConnection(std::unique_ptr<TTcpSocket> Socket);
    ~TPeerConnection() override;

protected:
    void TerminatedSet() override;
    TTcpSocket& Socket() { return *FSocket; }

private:
    std::unique_ptr<TTcpSocket> FSocket;
};

// The running connections of one kind, bounded. Any thread.
class TPeerConnectionSet {
public:
    explicit TPeerConnectionSet(std::size_t Limit) : FLimit(Limit) {}
    ~TPeerConnectionSet() { StopAll(); }
    TPeerConnectionSet(const TPeerConnectionSet&) = delete;
    TPeerConnectionSet& operator=(const TPeerConnectionSet&) = delete;

    // Starts Connection unless Limit are running or one of the same non-empty Key is; false (the
    // connection dropped unstarted) then. Finished ones are joined and freed first.
    bool TryStart(std::unique_ptr<TPeerConnection> Connection, const std::string& Key = {});
    // Aborts every socket, then joins and frees every thread.
    void StopAll();
    std::size_t Running();
    // The most that ever ran at once.
    std::size_t MostRunning();

private:
    struct TItem {
        std::unique_ptr<TPeerConnection> Connection;
        std::string Key;
    };
    void ReapLocked();

    const std::size_t FLimit;
    std::mutex FLock;
    std::list<TItem> FItems;
    std::size_t FMostRunning = 0;
};

class TPeerLocator;
class TPeerListener;

// The switch of LAN usage sharing. SetActive on the UI thread; the counters any thread.
class TPeerSync {
public:
    explicit TPeerSync(TPeerSyncLinks Links = {});
    // Switches an active service off.
    ~TPeerSync();
    TPeerSync(const TPeerSync&) = delete;
    TPeerSync& operator=(const TPeerSync&) = delete;

    bool Active() const { return FActive; }
    // On: a locator (with a new instance GUID) and a listener start. Off: every socket is aborted and
    // every thread, the connections' too, joined before it returns. The same value again changes
    // nothing.
    void SetActive(bool On);
    // Only while inactive: the running threads read the links.
    void SetLinks(TPeerSyncLinks Links) { FLinks = std::move(Links); }

    // The running locator's identity while active (tests send datagrams under it).
    TGuid InstanceId() const;
    TPeerConnectionSet& Fetches() { return *FFetches; }
    TPeerConnectionSet& Served() { return *FServed; }

private:
    TPeerSyncLinks FLinks;
    bool FActive = false;
    // Declared before the threads that start connections in them, so freed after them.
    std::unique_ptr<TPeerConnectionSet> FFetches, FServed;
    std::unique_ptr<TPeerLocator> FLocator;
    std::unique_ptr<TPeerListener> FListener;
};

// The program's sharing service, made on first use, inactive until the settings are applied.
TPeerSync& PeerSync();
// Switches it off and frees it (program exit: before the arbiter and the usage database go).
void FreePeerSync();

}  // namespace kovalix
