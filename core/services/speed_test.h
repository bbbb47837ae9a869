#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "base/exception.h"
#include "base/object.h"
#include "core/common.h"
#include "core/net/net_util.h"

namespace kovalix {

class THttpSession;
class TPing;

// ---- Null stream ---------------------------------------------------------------------------------------------------

class EStreamError : public Exception {
public:
    using Exception::Exception;
};

// Bytes added up per second of the injectable clock (base/clock.h) for an average and a maximum rate;
// one 64-bit number per second is all it keeps. A count more than 1000 ms after the current second began
// opens the next one, so a pause leaves no empty seconds.
class TSecondBuckets {
public:
    // Adds Bytes; true when they opened a new second, with the byte count of the one before in Completed.
    bool Count(int64_t Bytes, int64_t& Completed);
    // The sum of all seconds (the last, partial one included) by their number; 0 with fewer than two.
    uint64_t AverageRate() const;
    // The largest second; 0 with fewer than two.
    uint64_t MaximumRate() const;

private:
    uint64_t FStart = 0;
    std::vector<int64_t> FSeconds;
};

// A transfer's seconds as its body crossed the link. A source's bytes wait in the socket's send buffer
// and a reply's in its receive buffer, megabytes of either on a fast link: counted as the source gives
// them, an upload's first seconds run ahead of the link by that buffer; counted as the sink takes them, a
// download's seconds follow when this program gets to run, and a reader held up for a moment takes that
// moment's bytes from the queue in the next second. The HTTP session tells what the system counted where
// it can (THttpTransfer::OnLinkBytes); where it cannot, the stream's count stands in.
//
// The count comes in looks some milliseconds apart, and a busy machine may look late: what a look adds
// is spread evenly over the time since the one before (the first look's since the object was made, as
// its transfer began, before which nothing crossed), so each second of the injectable clock holds what
// came during it, whenever the looks fell. The first second begins at the last look that found nothing.
// A second in which nothing came counts as such, but the figures end with the last look that found
// bytes: looks after the whole body crossed, made late or not, add no empty seconds to them.
//
// An upload's count is of what the peer acknowledged, and acknowledgements can be held up while the
// bytes cross (a busy receiver or kernel, a loss being repaired): the count then stands still for a few
// hundred milliseconds and leaps, though the link moved them at its pace. Each look also tells what the
// socket had been handed by then, which the link cannot have passed. The figures follow the path through
// those bounds that rises most evenly (a string pulled taut between them): a leap that the bounds allow
// to have come earlier is spread back over the pause, one they do not allow stands. OnSecond tells each
// second as the looks found it. CountSoFar runs on the sending thread; Counted may be read on any.
class TLinkSeconds {
public:
    TLinkSeconds();

    // The byte count of each completed second.
    std::function<void(int64_t Bytes)> OnSecond;

    // The link's count so far (never less than told before) and, where more may have crossed by then than
    // was counted, the most that can have (below Bytes it is Bytes).
    void CountSoFar(uint64_t Bytes, uint64_t AtMost = 0);
    bool Counted() const { return FCounted; }
    // The bytes counted by the time from the transfer's start to the look that found the last of them
    // (a partial last second weighs as much as it lasted); 0 with fewer than two seconds.
    uint64_t AverageRate() const;
    // The largest second, never below the average; 0 with fewer than two.
    uint64_t MaximumRate() const;

private:
    struct TLook {
        uint64_t At;
        double Least, Most;  // the count, and the most that can have crossed by then
    };
    // What crossed by each whole second from the start, up to the one holding the last bytes, along the
    // evenest path through the looks' bounds.
    std::vector<double> CrossedBySecond() const;

    uint64_t FStart = 0, FLast = 0;  // the clock where the first second began, and at the last look
    uint64_t FLastBytes = 0;         // the clock at the last look that found bytes
    uint64_t FBytes = 0;
    std::size_t FFilled = 0;  // the seconds up to the last that had bytes
    std::vector<double> FSeconds;
    std::vector<TLook> FLooks;  // from the start (nothing crossed), one per few milliseconds
    std::atomic<bool> FCounted{false};
};

// A stream that stores nothing: as a download sink it counts what is written, as an upload source it
// gives zero bytes up to its size. Both roles add the bytes up per second for the average and maximum
// rate.
class TNullStream {
public:
    // Asked before every read or write; unset or false refuses the bytes (the transfer then ends).
    std::function<bool()> OnContinue;
    // The byte count of each completed per-second bucket.
    std::function<void(int64_t Bytes)> OnSecond;
    // Every accepted read (Out) or write (In), for the per-application table.
    std::function<void(uint64_t In, uint64_t Out)> OnTraffic;

    int64_t Position() const { return FPosition; }
    void SetPosition(int64_t Position) { FPosition = Position; }
    int64_t Size() const { return FSize; }
    void SetSize(int64_t Size) { FSize = Size; }

    // Zero bytes, at most Size - Position of them; 0 when refused.
    int64_t Read(void* Buffer, int64_t Count);
    // Counts and drops Count bytes; 0 when refused.
    int64_t Write(const void* Buffer, int64_t Count);
    // Always raises EStreamError: the stream has nothing to seek in.
    int64_t Seek(int64_t Offset, int Origin);

    uint64_t AverageRate() const { return FBuckets.AverageRate(); }
    uint64_t MaximumRate() const { return FBuckets.MaximumRate(); }

private:
    void Count(int64_t Bytes);

    int64_t FSize = 0;
    TSecondBuckets FBuckets;
    int64_t FPosition = 0;
};

// ---- Speed test engine ---------------------------------------------------------------------------------------------

// What the engine measures against; each empty one takes the program's own. Tests point it at a
// stand-in service and a ping target of their own network.
struct TSpeedTestLinks {
    std::string BaseUrl;  // the SpeedTestUrl setting
    TIPAddr PingAddress;  // SpeedTestPingAddress, else the first IPv4 address of UptimeTargets()
    std::string CaFile;   // trusted CAs for the service (tests; Linux twin only)
    std::function<std::unique_ptr<TPing>()> CreatePing;         // TPing::CreatePlatform
    std::function<void(uint64_t In, uint64_t Out)> OwnTraffic;  // ProcessTrack().AddOwnTraffic in
                                                                // TrackMode 1
    uint32_t StallTimeoutMs = 10000;                            // a transfer that moves no byte for this long fails
    uint32_t ConnectTimeoutMs = 10000;
};

enum TSpeedTestPhase : uint8_t { spIdle = 0, spPing = 1, spUpload = 2, spDownload = 3 };

inline constexpr uint64_t SpeedTestMaxPassBytes = 524288000;  // 500 MiB
inline constexpr std::size_t SpeedTestMaxDescriptionBytes = 1024 * 1024;

// Measures ping, upload and download against the measuring service. The worker first reads the
// service's description of the client (OnReady or OnFailed, queued to the UI thread; after OnFailed
// the thread has ended), then waits; each StartTest runs the three phases in order, each reported by
// its event synchronised with the UI thread, then OnFinished (queued).
//
// The UI thread polls Phase, CurrentRate and ElapsedSeconds. The description's texts are written by the
// worker before OnReady is queued and not after, so the UI thread reads them from OnReady on.
// Destroying the engine aborts a running transfer and drops its queued calls; it never waits for a pass.
class TSpeedTest : public TWaitableThread, public TObject {
public:
    using TNotify = std::function<void(TObject* Sender)>;
    using TResultEvent = std::function<void(TObject* Sender, uint64_t Average, uint64_t Maximum)>;

    explicit TSpeedTest(TSpeedTestLinks Links = {});
    ~TSpeedTest() override;

    std::string Colo, City, CountryCode, ClientIp, IspName;
    std::string LastError;  // why reading the description failed, for the window's panel

    std::atomic<bool> StartRequested{false};
    std::atomic<bool> CancelRequested{false};
    std::atomic<uint64_t> PhaseStartTick{0};
    std::atomic<int64_t> CurrentRate{0};
    std::atomic<uint8_t> Phase{spIdle};

    TNotify OnReady, OnFinished, OnFailed;
    TResultEvent OnPing, OnUpload, OnDownload;

    // Asks for a test (the thread runs it when it is idle).
    virtual void StartTest();
    // Asks the running test to stop: the transfer under way ends at its next chunk, the later phases are
    // skipped.
    virtual void Cancel();
    uint64_t ElapsedSeconds() const;
    // City when known, else the data centre's code.
    std::string GetLocationName() const { return City.empty() ? Colo : City; }

    // Stops the worker (a running transfer is aborted) and drops its queued calls; no wait for a pass,
    // and no deadlock with a synchronised phase event the UI thread (the caller) would have to run.
    void StopWorker() noexcept;

protected:
    void Run() override;
    void TerminatedSet() override;

private:
    bool ReadDescription();
    void RunPhase(uint8_t Which, const TResultEvent& Event);
    bool MeasurePing(uint64_t& Average, uint64_t& Maximum);
    bool MeasureTransfer(bool Upload, uint64_t& Average, uint64_t& Maximum);
    std::unique_ptr<THttpSession> OpenSession();
    void CloseSession(std::unique_ptr<THttpSession>& Session);
    bool WaitWake(uint32_t TimeoutMs);

    TSpeedTestLinks FLinks;
    std::mutex FSessionLock;
    THttpSession* FSession = nullptr;  // the phase's session, aborted on termination
};

}  // namespace kovalix
