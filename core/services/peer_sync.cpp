#include "core/services/peer_sync.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstring>
#include <unordered_map>

#include "base/clock.h"
#include "base/utf.h"
#include "core/net/tcp_socket.h"
#include "core/net/udp_socket.h"
#include "core/os_util.h"

namespace kovalix {

// ---- Wire format ---------------------------------------------------------------------------------------------------

namespace {

template <typename T>
void PutLittle(std::string& Out, std::size_t Offset, T Value) {
    uint64_t Bits = 0;
    static_assert(sizeof(T) <= sizeof Bits);
    std::memcpy(&Bits, &Value, sizeof(T));
    for (std::size_t I = 0; I < sizeof(T); ++I) Out[Offset + I] = static_cast<char>(Bits >> (8 * I) & 0xFF);
}

template <typename T>
T GetLittle(std::string_view In, std::size_t Offset) {
    uint64_t Bits = 0;
    for (std::size_t I = 0; I < sizeof(T); ++I)
        Bits |= static_cast<uint64_t>(static_cast<uint8_t>(In[Offset + I])) << (8 * I);
    T Value;
    std::memcpy(&Value, &Bits, sizeof(T));
    return Value;
}

}  // namespace

std::string CutUtf8(std::string_view Text, std::size_t MaxBytes) {
    if (Text.size() <= MaxBytes) return std::string(Text);
    std::size_t End = MaxBytes;
    // Back over the continuation bytes of a character the cut would split, to its lead byte.
    while (End > 0 && (static_cast<uint8_t>(Text[End]) & 0xC0) == 0x80) --End;
    return std::string(Text.substr(0, End));
}

std::string EncodeAnnouncement(const TPeerAnnouncement& Announcement) {
    std::string Out(PeerDatagramBytes, '\0');
    std::memcpy(Out.data(), Announcement.InstanceId.data(), 16);
    PutLittle<double>(Out, 16, Announcement.LatestDay);
    const std::string Name = CutUtf8(Announcement.ComputerName, PeerNameBytes);
    Out[24] = static_cast<char>(Name.size());
    std::memcpy(Out.data() + 25, Name.data(), Name.size());
    return Out;
}

bool DecodeAnnouncement(std::string_view Datagram, TPeerAnnouncement& Announcement) {
    if (Datagram.size() != PeerDatagramBytes) return false;
    TPeerAnnouncement Read;
    std::memcpy(Read.InstanceId.data(), Datagram.data(), 16);
    Read.LatestDay = GetLittle<double>(Datagram, 16);
    const std::size_t Length = static_cast<uint8_t>(Datagram[24]);
    Read.ComputerName = std::string(Datagram.substr(25, Length));
    if (!std::isfinite(Read.LatestDay) || Read.ComputerName.empty() || !IsValidUtf8(Read.ComputerName)) return false;
    Announcement = std::move(Read);
    return true;
}

std::string EncodePeerDay(TDateTime Day) {
    std::string Out(PeerRequestBytes, '\0');
    PutLittle<double>(Out, 0, Day);
    return Out;
}

TDateTime DecodePeerDay(std::string_view EightBytes) { return GetLittle<double>(EightBytes, 0); }

std::string EncodePeerCount(uint32_t Count) {
    std::string Out(PeerCountBytes, '\0');
    PutLittle<uint32_t>(Out, 0, Count);
    return Out;
}

uint32_t DecodePeerCount(std::string_view FourBytes) { return GetLittle<uint32_t>(FourBytes, 0); }

std::string EncodePeerRecords(const std::vector<TPeerUsageRecord>& Records) {
    std::string Out(Records.size() * PeerRecordBytes, '\0');
    std::size_t At = 0;
    for (const TPeerUsageRecord& R : Records) {
        PutLittle<double>(Out, At, R.Day);
        PutLittle<int32_t>(Out, At + 8, R.Hour);
        PutLittle<int64_t>(Out, At + 12, R.DataIn);
        PutLittle<int64_t>(Out, At + 20, R.DataOut);
        At += PeerRecordBytes;
    }
    return Out;
}

bool DecodePeerRecords(std::string_view Bytes, TDateTime EarliestAllowedDay, TDateTime LatestAllowedDay,
                       std::vector<TPeerUsageRecord>& Records) {
    Records.clear();
    if (Bytes.size() % PeerRecordBytes != 0) return false;
    std::vector<TPeerUsageRecord> Read;
    Read.reserve(Bytes.size() / PeerRecordBytes);
    for (std::size_t At = 0; At < Bytes.size(); At += PeerRecordBytes) {
        TPeerUsageRecord R;
        R.Day = GetLittle<double>(Bytes, At);
        R.Hour = GetLittle<int32_t>(Bytes, At + 8);
        R.DataIn = GetLittle<int64_t>(Bytes, At + 12);
        R.DataOut = GetLittle<int64_t>(Bytes, At + 20);
        // Day 1 is 31 December 1899; before it a date has no stored form.
        if (!std::isfinite(R.Day) || R.Day < 1 || R.Day < std::floor(EarliestAllowedDay) ||
            R.Day >= std::floor(LatestAllowedDay) + 1 || R.Hour < 0 || R.Hour > 23 || R.DataIn < 0 || R.DataOut < 0)
            return false;
        R.Day = std::floor(R.Day);
        Read.push_back(R);
    }
    Records = std::move(Read);
    return true;
}

// ---- Connections ---------------------------------------------------------------------------------------------------

TPeerConnection::TPeerConnection(std::unique_ptr<TTcpSocket> Socket) : FSocket(std::move(Socket)) {}

TPeerConnection::~TPeerConnection() { Shutdown(); }

void TPeerConnection::TerminatedSet() { FSocket->Abort(); }

bool TPeerConnectionSet::TryStart(std::unique_ptr<TPeerConnection> Connection, const std::string& Key) {
    const std::lock_guard<std::mutex> Guard(FLock);
    ReapLocked();
    if (FItems.size() >= FLimit) return false;
    if (!Key.empty() && std::any_of(FItems.begin(), FItems.end(), [&Key](const TItem& I) { return I.Key == Key; }))
        return false;
    Connection->Start();
    FItems.push_back({std::move(Connection), Key});
    FMostRunning = std::max(FMostRunning, FItems.size());
    return true;
}

void TPeerConnectionSet::ReapLocked() {
    // A finished thread joins at once.
    FItems.remove_if([](const TItem& I) { return I.Connection->Finished(); });
}

void TPeerConnectionSet::StopAll() {
    std::list<TItem> Items;
    {
        const std::lock_guard<std::mutex> Guard(FLock);
        Items.swap(FItems);
    }
    // Every socket aborted first, so the joins below wait for no time-out.
    for (TItem& I : Items) I.Connection->Terminate();
    Items.clear();
}

std::size_t TPeerConnectionSet::Running() {
    const std::lock_guard<std::mutex> Guard(FLock);
    ReapLocked();
    return FItems.size();
}

std::size_t TPeerConnectionSet::MostRunning() {
    const std::lock_guard<std::mutex> Guard(FLock);
    return FMostRunning;
}

namespace {

// The links with the program's own filled in where a test left them empty.
TPeerSyncLinks Completed(TPeerSyncLinks Links) {
    if (!Links.Database) Links.Database = []() -> TKovalixDB& { return UsageDB(); };
    if (!Links.ComputerName) Links.ComputerName = [] { return OSUtilInstance().GetComputerName(); };
    if (!Links.Subnets) Links.Subnets = [] { return IPv4Subnets(*TIfList::CreatePlatform()); };
    return Links;
}

// The subnets, read again when an address is not in them and the last read is a while ago (an
// adapter may have joined a network since).
class TSubnetCache {
public:
    explicit TSubnetCache(const TPeerSyncLinks& Links) : FLinks(Links) {}

    void Refresh() {
        FSubnets = FLinks.Subnets();
        FReadTick = TickCountMs();
        FRead = true;
    }
    const std::vector<TIPv4Subnet>& Subnets() {
        if (!FRead) Refresh();
        return FSubnets;
    }
    bool IsLocal(const TIPAddr& Addr) {
        if (Addr.AddrType != atIPv4) return false;
        if (!FRead) Refresh();
        if (InIPv4Subnets(FSubnets, Addr.IPv4)) return true;
        if (TickCountMs() - FReadTick < 5000) return false;
        Refresh();
        return InIPv4Subnets(FSubnets, Addr.IPv4);
    }

private:
    const TPeerSyncLinks& FLinks;
    std::vector<TIPv4Subnet> FSubnets;
    uint64_t FReadTick = 0;
    bool FRead = false;
};

// Fetches a peer's totals from the latest day held of it on (no older than what is kept) and stores
// them under its name.
class TPeerFetch final : public TPeerConnection {
public:
    TPeerFetch(const TPeerSyncLinks& Links, const TIPAddr& Host, std::string Name, TDateTime HeldDay)
        : TPeerConnection(TTcpSocket::CreatePlatform()),
          FLinks(Links),
          FHost(Host),
          FName(std::move(Name)),
          FHeldDay(HeldDay) {}
    ~TPeerFetch() override { Shutdown(); }

protected:
    void Execute() override {
        try {
            Fetch();
        } catch (...) {
            // A database error rolled the transaction back; the next announcement tries again.
        }
    }

private:
    void Fetch() {
        TTcpSocket& S = Socket();
        const uint32_t Timeout = FLinks.TransferTimeoutMs;
        const TDateTime Today = std::floor(Now()), Oldest = Today - (PeerKeptDays - 1);
        // An honest answer then holds at most MaxPeerRecords records, whatever the peer's history.
        const TDateTime FromDay = std::max(FHeldDay, Oldest);
        // Always the sharing port: a datagram's source port must not send the fetch elsewhere.
        if (!S.Connect(FHost, FLinks.PeerPort, Timeout)) return;
        if (S.SendAll(EncodePeerDay(FromDay), Timeout) != TTcpSocket::trDone) return;
        std::string Data;
        if (S.ReceiveExact(Data, PeerCountBytes, Timeout) != TTcpSocket::trDone) return;
        const uint32_t Count = DecodePeerCount(Data);
        if (Count == 0 || Count > MaxPeerRecords) return;
        if (S.ReceiveExact(Data, std::size_t{Count} * PeerRecordBytes, Timeout) != TTcpSocket::trDone) return;
        std::vector<TPeerUsageRecord> Records;
        if (!DecodePeerRecords(Data, FromDay, Today + 1, Records)) return;
        if (Terminated()) return;
        FLinks.Database().StorePeerUsage(FName, Records, Oldest);
    }

    const TPeerSyncLinks& FLinks;
    const TIPAddr FHost;
    const std::string FName;
    const TDateTime FHeldDay;
};

// Answers one peer's fetch with this computer's totals.
class TPeerServe final : public TPeerConnection {
public:
    TPeerServe(const TPeerSyncLinks& Links, std::unique_ptr<TTcpSocket> Socket)
        : TPeerConnection(std::move(Socket)), FLinks(Links) {}
    ~TPeerServe() override { Shutdown(); }

protected:
    void Execute() override {
        try {
            Serve();
        } catch (...) {
            // The connection closes unanswered.
        }
    }

private:
    void Serve() {
        TTcpSocket& S = Socket();
        std::string Data;
        if (S.ReceiveExact(Data, PeerRequestBytes, FLinks.TransferTimeoutMs) != TTcpSocket::trDone) return;
        TDateTime FromDay = DecodePeerDay(Data);
        if (!std::isfinite(FromDay)) return;
        // Within the days a date can be stored as; later than tomorrow has no rows anyway.
        FromDay = std::clamp(FromDay, 0.0, std::floor(Now()) + 2);
        // Built under the database's lock (inside the call), sent after it is released: a peer that
        // never reads must not hold up the minute's write.
        const std::vector<TPeerUsageRecord> Records = FLinks.Database().GetHourlyTotalsFrom(FromDay);
        const std::string Answer = EncodePeerCount(static_cast<uint32_t>(Records.size())) + EncodePeerRecords(Records);
        S.SendAll(Answer, FLinks.TransferTimeoutMs);
    }

    const TPeerSyncLinks& FLinks;
};

// A name not held yet gets a fetch from one address at most once an interval: a host answering its own
// fetches would otherwise add a peer for every name it announces. The locator's thread only.
class TNewPeerPacer {
public:
    explicit TNewPeerPacer(uint64_t IntervalMs) : FIntervalMs(IntervalMs) {}

    bool MayStart(uint32_t Address, uint64_t NowMs) {
        // Only the addresses of the last interval are kept.
        std::erase_if(FStarted, [this, NowMs](const auto& Entry) { return NowMs - Entry.second >= FIntervalMs; });
        return FStarted.find(Address) == FStarted.end();
    }
    void Started(uint32_t Address, uint64_t NowMs) { FStarted[Address] = NowMs; }

private:
    const uint64_t FIntervalMs;
    std::unordered_map<uint32_t, uint64_t> FStarted;
};

}  // namespace

// ---- Locator and listener ------------------------------------------------------------------------------------------

// Announces this computer and fetches from the peers whose announcements show days it does not hold.
class TPeerLocator final : public TThread {
public:
    TPeerLocator(const TPeerSyncLinks& Links, TPeerConnectionSet& Fetches)
        : FLinks(Links),
          FFetches(Fetches),
          FSubnets(Links),
          FSocket(TUdpSocket::CreatePlatform()),
          FInstanceId(TGuid::Create()),
          FNewPeers(Links.NewPeerEveryMs) {
        // A port in use leaves the service deaf and mute; nothing is reported.
        FOpen = FSocket->Open(Links.BindAddress, Links.Port) && FSocket->SetBroadcast();
    }
    ~TPeerLocator() override { Shutdown(); }

    const TGuid& InstanceId() const { return FInstanceId; }

protected:
    void TerminatedSet() override {
        FSocket->Abort();
        FStop.SetEvent();
    }

    void Execute() override {
        if (!FOpen) return;
        const std::array<uint8_t, 16> Own = FInstanceId.ToBinary();
        uint32_t IdleCount = 0;
        while (!Terminated()) {
            if (IdleCount % std::max<uint32_t>(FLinks.AnnounceEveryWaits, 1) == 0) Announce(Own);
            while (!Terminated()) {
                std::string Datagram;
                TIPAddr From;
                uint16_t FromPort = 0;
                const auto Result =
                    FSocket->ReceiveFrom(Datagram, From, FromPort, FLinks.ReceiveWaitMs, PeerDatagramBytes + 1);
                if (Result == TUdpSocket::wrFailed) {
                    FStop.WaitFor(FLinks.ReceiveWaitMs);  // no busy loop on a broken socket
                    break;
                }
                // Short (or nothing): counts as a quiet wait.
                if (Result != TUdpSocket::wrReceived || Datagram.size() < PeerDatagramBytes) break;
                Datagram.resize(PeerDatagramBytes);
                try {
                    Received(Datagram, From, Own);
                } catch (...) {
                    // A database error skips this announcement; the next one tries again.
                }
            }
            ++IdleCount;
        }
    }

private:
    void Announce(const std::array<uint8_t, 16>& Own) {
        FSubnets.Refresh();
        TPeerAnnouncement A;
        A.InstanceId = Own;
        try {
            A.LatestDay = FLinks.Database().GetLatestUsageDay();
        } catch (...) {
            return;  // nothing true to announce
        }
        A.ComputerName = FLinks.ComputerName();
        const std::string Datagram = EncodeAnnouncement(A);
        std::vector<uint32_t> Targets;
        if (FLinks.AnnounceTargets) {
            Targets = FLinks.AnnounceTargets();
        } else {
            for (const TIPv4Subnet& S : FSubnets.Subnets()) Targets.push_back(S.Broadcast());
        }
        std::vector<uint32_t> Sent;
        for (const uint32_t Target : Targets) {
            if (std::find(Sent.begin(), Sent.end(), Target) != Sent.end()) continue;
            Sent.push_back(Target);
            FSocket->SendTo(TIPAddr::FromIPv4(Target), FLinks.PeerPort, Datagram);
        }
    }

    void Received(const std::string& Datagram, const TIPAddr& From, const std::array<uint8_t, 16>& Own) {
        TPeerAnnouncement A;
        if (!DecodeAnnouncement(Datagram, A) || A.InstanceId == Own) return;
        if (!FSubnets.IsLocal(From)) return;
        const TDateTime Held = FLinks.Database().GetLatestPeerDay(A.ComputerName);
        if (Held > A.LatestDay) return;  // nothing new; an equal day is fetched again to complete it
        const bool NewName = Held == 0;  // a held peer always has rows
        const uint64_t Tick = TickCountMs();
        if (NewName && !FNewPeers.MayStart(From.IPv4, Tick)) return;
        if (FFetches.TryStart(std::make_unique<TPeerFetch>(FLinks, From, A.ComputerName, Held), A.ComputerName) &&
            NewName)
            FNewPeers.Started(From.IPv4, Tick);
    }

    const TPeerSyncLinks& FLinks;
    TPeerConnectionSet& FFetches;
    TSubnetCache FSubnets;
    std::unique_ptr<TUdpSocket> FSocket;
    const TGuid FInstanceId;
    TNewPeerPacer FNewPeers;
    bool FOpen = false;
    TEvent FStop{true};
};

// Accepts the fetches of peers and serves each on a thread of its own.
class TPeerListener final : public TThread {
public:
    TPeerListener(const TPeerSyncLinks& Links, TPeerConnectionSet& Served)
        : FLinks(Links), FServed(Served), FSubnets(Links), FSocket(TTcpSocket::CreatePlatform()) {
        FOpen = FSocket->Listen(Links.BindAddress, Links.Port);
    }
    ~TPeerListener() override { Shutdown(); }

protected:
    void TerminatedSet() override {
        FSocket->Abort();
        FStop.SetEvent();
    }

    void Execute() override {
        if (!FOpen) return;
        while (!Terminated()) {
            TIPAddr Peer;
            uint16_t PeerPort = 0;
            const uint64_t Started = TickCountMs();
            std::unique_ptr<TTcpSocket> Connection = FSocket->Accept(FLinks.ReceiveWaitMs, Peer, PeerPort);
            if (!Connection) {
                // A failing accept (no descriptors left) must not spin.
                if (TickCountMs() - Started < 10) FStop.WaitFor(100);
                continue;
            }
            // Outside this machine's subnets, or over the limit: closed unanswered.
            if (!FSubnets.IsLocal(Peer)) continue;
            try {
                FServed.TryStart(std::make_unique<TPeerServe>(FLinks, std::move(Connection)));
            } catch (...) {
                // No thread could be made: this connection closes unanswered, the listener goes on.
            }
        }
    }

private:
    const TPeerSyncLinks& FLinks;
    TPeerConnectionSet& FServed;
    TSubnetCache FSubnets;
    std::unique_ptr<TTcpSocket> FSocket;
    bool FOpen = false;
    TEvent FStop{true};
};

// ---- The switch ----------------------------------------------------------------------------------------------------

TPeerSync::TPeerSync(TPeerSyncLinks Links) : FLinks(std::move(Links)) {}

TPeerSync::~TPeerSync() { SetActive(false); }

void TPeerSync::SetActive(bool On) {
    if (On == FActive) return;
    if (On) {
        // The links live in the switch for as long as any thread that reads them.
        FLinks = Completed(std::move(FLinks));
        FFetches = std::make_unique<TPeerConnectionSet>(FLinks.MaxFetches);
        FServed = std::make_unique<TPeerConnectionSet>(FLinks.MaxServed);
        FLocator = std::make_unique<TPeerLocator>(FLinks, *FFetches);
        FListener = std::make_unique<TPeerListener>(FLinks, *FServed);
        FLocator->Start();
        FListener->Start();
        FActive = true;
        return;
    }
    FActive = false;
    // First every thread told (its socket aborted), then each joined: no one waits out a time-out.
    FLocator->Terminate();
    FListener->Terminate();
    FLocator.reset();
    FListener.reset();
    FFetches->StopAll();
    FServed->StopAll();
}

TGuid TPeerSync::InstanceId() const { return FLocator ? FLocator->InstanceId() : TGuid{}; }

namespace {

std::unique_ptr<TPeerSync>& Instance() {
    static std::unique_ptr<TPeerSync> Sync;
    return Sync;
}

}  // namespace

TPeerSync& PeerSync() {
    auto& Sync = Instance();
    if (!Sync) Sync = std::make_unique<TPeerSync>();
    return *Sync;
}

void FreePeerSync() { Instance().reset(); }

}  // namespace kovalix
