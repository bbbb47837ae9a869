/*
 * Measures a connection's ping, upload and download on a worker thread against an HTTP speed-test
 * service, after reading the service's description of the connection. Run waits for StartTest,
 * then runs the three phases in order. Each transfer pass sends or receives zeros through a
 * TNullStream, whose TSecondBuckets time the bytes as they pass. TLinkSeconds takes the counts the
 * session reports for the link itself and, once it has any, supplies the figures instead. Results
 * reach the UI thread through MainQueue, and termination aborts the open session, kept under
 * FSessionLock, so a blocked transfer returns.
 */
#include "core/services/speed_test.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <nlohmann/json.hpp>
#include <thread>

#include "base/clock.h"
#include "base/main_queue.h"
#include "core/lang.h"
#include "core/net/net_failure_text.h"
#include "core/net/ping.h"
#include "core/net/process_track.h"
#include "core/services/uptime.h"
#include "core/settings.h"
#include "platform/http.h"

namespace kovalix {

// ---- TNullStream ---------------------------------------------------------------------------------------------------

int64_t TNullStream::Read(void* Buffer, int64_t Count) {
    // Never past the size: an upload source that gave more than announced would break the request.
    const int64_t Bytes = std::min(Count, FSize - FPosition);
    // A missing OnContinue counts as a stop, so a stream does nothing until one is set.
    if (Bytes <= 0 || !OnContinue || !OnContinue()) return 0;
    this->Count(Bytes);
    std::memset(Buffer, 0, static_cast<std::size_t>(Bytes));
    FPosition += Bytes;
    // Reading feeds an upload, so it is reported as outgoing: OnTraffic takes incoming bytes
    // first.
    if (OnTraffic) OnTraffic(0, static_cast<uint64_t>(Bytes));
    return Bytes;
}

int64_t TNullStream::Write(const void*, int64_t Count) {
    if (Count <= 0 || !OnContinue || !OnContinue()) return 0;
    this->Count(Count);
    FPosition += Count;
    // The size follows the furthest write, so after a download Size() is the bytes received, which
    // MeasureTransfer compares with the bytes asked for.
    FSize = std::max(FSize, FPosition);
    if (OnTraffic) OnTraffic(static_cast<uint64_t>(Count), 0);
    return Count;
}

int64_t TNullStream::Seek(int64_t, int) { throw EStreamError("Seeking NULL stream"); }

void TNullStream::Count(int64_t Bytes) {
    int64_t Completed = 0;
    // Completed is read only when Count reports a closed bucket.
    if (FBuckets.Count(Bytes, Completed) && OnSecond) OnSecond(Completed);
}

// ---- TSecondBuckets ------------------------------------------------------------------------------------------------

bool TSecondBuckets::Count(int64_t Bytes, int64_t& Completed) {
    // Buckets start at the call that opens them, not on a fixed grid. With calls at 0, 600 and
    // 1001 ms, the first two share a bucket and the third opens one at 1001. A gap of several
    // seconds with no calls leaves no empty buckets.
    const uint64_t Now = TickCountMs();
    if (FSeconds.empty()) {
        FSeconds.push_back(Bytes);
        FStart = Now;
        return false;
    }
    // Exactly 1000 ms after the start still counts in the open bucket.
    if (Now - FStart <= 1000) {
        FSeconds.back() += Bytes;
        return false;
    }
    Completed = FSeconds.back();
    FSeconds.push_back(Bytes);
    FStart = Now;
    return true;
}

uint64_t TSecondBuckets::AverageRate() const {
    // With one bucket no second has ended, so no rate is given; the mean includes the last bucket,
    // which may be partial.
    if (FSeconds.size() < 2) return 0;
    int64_t Sum = 0;
    for (const int64_t Second : FSeconds) Sum += Second;
    return static_cast<uint64_t>(Sum) / FSeconds.size();
}

uint64_t TSecondBuckets::MaximumRate() const {
    if (FSeconds.size() < 2) return 0;
    // The last, possibly partial bucket also competes for the peak.
    return static_cast<uint64_t>(*std::max_element(FSeconds.begin(), FSeconds.end()));
}

// ---- TLinkSeconds --------------------------------------------------------------------------------------------------

TLinkSeconds::TLinkSeconds() : FLast(TickCountMs()) {}

// Bytes is the link's running count of bytes crossed, and AtMost an upper bound on it. The clock
// starts at the last call before the first bytes (or at construction), so waiting for the first
// byte is not timed. After that, each call spreads the new bytes evenly over the milliseconds
// since the previous call, and records a look bounding the count for CrossedBySecond.
void TLinkSeconds::CountSoFar(uint64_t Bytes, uint64_t AtMost) {
    const uint64_t Now = TickCountMs();
    FCounted = true;
    if (FSeconds.empty()) {
        if (Bytes == 0) {
            FLast = std::max(FLast, Now);
            return;
        }
        FStart = FLast;
        FSeconds.push_back(0);
        // The start look: nothing crossed at FStart, the path's first corner.
        FLooks.push_back({FStart, 0, 0});
    }
    // A lower count than before adds nothing; FBytes and FLast never go back.
    const double Added = Bytes > FBytes ? static_cast<double>(Bytes - FBytes) : 0.0;
    FBytes = std::max(FBytes, Bytes);
    const uint64_t From = FLast;
    FLast = std::max(FLast, Now);
    const uint64_t Span = FLast - From;
    if (Added > 0) FLastBytes = FLast;
    // Looks a few milliseconds apart say no more than the later one: it stands for both.
    const TLook Look{FLast, static_cast<double>(FBytes),
                     std::max({FLooks.back().Most, static_cast<double>(AtMost), static_cast<double>(FBytes)})};
    // A look 5 ms or more after the last one is kept. A nearer one replaces the last only when it
    // found bytes, and the start look is never replaced.
    if (FLast - FLooks.back().At >= 5)
        FLooks.push_back(Look);
    else if (Added > 0 && FLooks.size() > 1)
        FLooks.back() = Look;
    else if (Added > 0)
        FLooks.push_back(Look);
    // Same millisecond as the last call: there is no time to spread over, so everything goes to
    // the open second.
    if (Span == 0) {
        FSeconds.back() += Added;
        if (Added > 0) FFilled = FSeconds.size();
        return;
    }
    // FFilled counts the seconds up to the last new bytes, rounded up: 2500 ms after FStart gives
    // 3.
    if (Added > 0) FFilled = static_cast<std::size_t>((FLast - FStart + 999) / 1000);
    // Each second that (From, FLast] reaches gets its share; every one it passes is complete.
    const std::size_t Last = static_cast<std::size_t>((FLast - FStart) / 1000);
    // Take FStart 0, From 800, FLast 2300 and Added 1500: second 0 gets 200, second 1 gets 1000
    // and second 2 gets 300. OnSecond is called for the first two; Last is 2, so the loop ends
    // with second 2 still open.
    for (;;) {
        const uint64_t Begin = std::max(From, FStart + 1000 * (FSeconds.size() - 1));
        const uint64_t End = std::min(FLast, FStart + 1000 * FSeconds.size());
        if (End > Begin) FSeconds.back() += Added * static_cast<double>(End - Begin) / static_cast<double>(Span);
        if (FSeconds.size() > Last) return;
        if (OnSecond) OnSecond(std::llround(FSeconds.back()));
        FSeconds.push_back(0);
    }
}

std::vector<double> TLinkSeconds::CrossedBySecond() const {
    // The path's corners, from the start (nothing crossed) to the look that found the last bytes. From
    // each corner the slopes that pass every look's bounds so far narrow; when a look's bounds lie wholly
    // above or below them, the path turns at the look that set the violated edge.
    std::size_t End = 0;
    while (FLooks[End].Least < static_cast<double>(FBytes)) ++End;
    // End, the first look whose lower bound reaches FBytes, exists when bytes were counted: the
    // look of the latest growth carries FBytes, and MaximumRate calls this only after bytes were
    // found.
    std::vector<std::pair<double, double>> Corners{{static_cast<double>(FLooks[0].At), 0.0}};
    std::size_t Corner = 0;
    while (Corner < End) {
        const auto [T0, Y0] = Corners.back();
        double Low = -HUGE_VAL, High = HUGE_VAL;
        std::size_t LowAt = Corner, HighAt = Corner;
        std::size_t Next = End;
        double NextY = static_cast<double>(FBytes);
        for (std::size_t Look = Corner + 1; Look <= End; ++Look) {
            const double Dt = static_cast<double>(FLooks[Look].At) - T0;
            if (Dt <= 0) continue;  // the first bytes, found at the start's own millisecond
            // At End the upper bound is the lower one, so the path ends exactly at FBytes.
            const double Most = Look == End ? FLooks[Look].Least : FLooks[Look].Most;
            const double SlopeLow = (FLooks[Look].Least - Y0) / Dt, SlopeHigh = (Most - Y0) / Dt;
            // Each turn lands on a later look: the first look with time past the corner sets both
            // edges, so HighAt and LowAt have moved on before any break.
            if (SlopeLow > High) {
                Next = HighAt;
                NextY = FLooks[HighAt].Most;
                break;
            }
            if (SlopeHigh < Low) {
                Next = LowAt;
                NextY = FLooks[LowAt].Least;
                break;
            }
            if (SlopeLow > Low) Low = SlopeLow, LowAt = Look;
            if (SlopeHigh < High) High = SlopeHigh, HighAt = Look;
        }
        Corner = Next;
        Corners.emplace_back(static_cast<double>(FLooks[Corner].At), NextY);
    }
    // Crossed holds the path's value at each whole second after FStart, then FBytes. Its
    // differences are the bytes per second, the last one over a possibly partial second.
    std::vector<double> Crossed{0.0};
    std::size_t Segment = 1;
    for (std::size_t Second = 1; Second < FFilled; ++Second) {
        const double At = static_cast<double>(FStart + 1000 * Second);
        while (Corners[Segment].first < At) ++Segment;
        // Corners[Segment - 1] lies before At and Corners[Segment] at or after it, so T1 - T0 is
        // positive. The last corner, at the last bytes, lies past every boundary below FFilled.
        const auto [T0, Y0] = Corners[Segment - 1];
        const auto [T1, Y1] = Corners[Segment];
        Crossed.push_back(Y0 + (Y1 - Y0) * (At - T0) / (T1 - T0));
    }
    Crossed.push_back(static_cast<double>(FBytes));
    return Crossed;
}

uint64_t TLinkSeconds::AverageRate() const {
    // The time ends at the last new bytes, not at the last call: 3,000,000 bytes found by 2500 ms
    // after FStart give 1,200,000 bytes a second.
    if (FFilled < 2 || FLastBytes <= FStart) return 0;
    return static_cast<uint64_t>(
        std::llround(static_cast<double>(FBytes) * 1000.0 / static_cast<double>(FLastBytes - FStart)));
}

uint64_t TLinkSeconds::MaximumRate() const {
    if (FFilled < 2 || FLastBytes <= FStart) return 0;
    const std::vector<double> Crossed = CrossedBySecond();
    double Largest = 0;
    for (std::size_t Second = 0; Second + 1 < Crossed.size(); ++Second)
        Largest = std::max(Largest, Crossed[Second + 1] - Crossed[Second]);
    // A brisk partial last second can lift the mean above every whole second: the peak is never below it.
    return std::max(AverageRate(), static_cast<uint64_t>(std::llround(Largest)));
}

// ---- TSpeedTest ----------------------------------------------------------------------------------------------------

namespace {

// A JSON member as text: missing or null gives "", another type is a malformed reply.
std::string JsonText(const nlohmann::json& Object, const char* Key) {
    const auto It = Object.find(Key);
    if (It == Object.end() || It->is_null()) return "";
    if (!It->is_string()) throw Exception(std::string("The speed-test service sent \"") + Key + "\" that is no text");
    return It->get<std::string>();
}

bool SameLetters(const std::string& A, const std::string& B) {
    return A.size() == B.size() && std::equal(A.begin(), A.end(), B.begin(), [](char X, char Y) {
               // Only ASCII letters fold; every other byte must match exactly.
               auto Lower = [](char C) { return C >= 'A' && C <= 'Z' ? static_cast<char>(C + 32) : C; };
               return Lower(X) == Lower(Y);
           });
}

}  // namespace

TSpeedTest::TSpeedTest(TSpeedTestLinks Links) : FLinks(std::move(Links)) {
    // One snapshot fills every link left empty. The ping address comes from the setting when it
    // parses, else from the first IPv4 uptime target, and stays unspecified when there is none.
    const auto Values = Settings().Snapshot();
    if (FLinks.BaseUrl.empty()) FLinks.BaseUrl = Values->SpeedTestUrl;
    if (FLinks.PingAddress.IsUnspecified()) {
        TIPAddr Address;
        if (!Values->SpeedTestPingAddress.empty() && TIPAddr::TryParse(Values->SpeedTestPingAddress, Address)) {
            FLinks.PingAddress = Address;
        } else {
            for (const TIPAddr& Target : UptimeTargets())
                if (Target.AddrType == atIPv4) {
                    FLinks.PingAddress = Target;
                    break;
                }
        }
    }
    if (!FLinks.CreatePing) FLinks.CreatePing = [] { return TPing::CreatePlatform(); };
    if (!FLinks.OwnTraffic)
        FLinks.OwnTraffic = [](uint64_t In, uint64_t Out) {
            // The track mode is read at each call, so a change applies to the next traffic
            // counted.
            if (Settings().Snapshot()->TrackMode == 1) ProcessTrack().AddOwnTraffic(In, Out);
        };
}

TSpeedTest::~TSpeedTest() { StopWorker(); }

void TSpeedTest::StopWorker() noexcept {
    Terminate();
    // The worker may be waiting in a synchronised phase event that the UI thread, busy here, will never
    // run: dropping the calls releases it. A call it queues after a drop is dropped on the next round.
    while (Started() && !Finished()) {
        MainQueue().RemoveQueuedEvents(this);
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    // The last removal drops calls the worker queued before it finished, so none of them runs for
    // a freed test.
    Shutdown();
    MainQueue().RemoveQueuedEvents(this);
}

void TSpeedTest::TerminatedSet() {
    TWaitableThread::TerminatedSet();
    // The lock is the one OpenSession and CloseSession take, so the session aborted here is never
    // one being freed; a Send blocked in it then returns.
    std::lock_guard<std::mutex> Guard(FSessionLock);
    if (FSession) FSession->Abort();
}

void TSpeedTest::StartTest() {
    // The flag is set before the event: Run consumes it with exchange after waking, so several
    // requests before it wakes make one test.
    StartRequested = true;
    WakeEvent().SetEvent();
}

// Checked between ping attempts and transfer passes, and by the stream at each read or write; Run
// clears it when the next test starts.
void TSpeedTest::Cancel() { CancelRequested = true; }

uint64_t TSpeedTest::ElapsedSeconds() const { return (TickCountMs() - PhaseStartTick) / 1000; }

bool TSpeedTest::WaitWake(uint32_t TimeoutMs) {
    // True only when the whole timeout passed. A set event or termination makes it false, and
    // callers end their loop.
    return WaitForEvent(WakeEvent(), TimeoutMs) == TWaitResult::wrTimeout && !Terminated();
}

std::unique_ptr<THttpSession> TSpeedTest::OpenSession() {
    THttpSessionOptions Options;
    Options.BaseUrl = FLinks.BaseUrl;
    Options.CaFile = FLinks.CaFile;
    Options.ConnectTimeoutMs = FLinks.ConnectTimeoutMs;
    Options.StallTimeoutMs = FLinks.StallTimeoutMs;
    auto Session = std::make_unique<THttpSession>(Options);
    std::lock_guard<std::mutex> Guard(FSessionLock);
    FSession = Session.get();
    // Termination may have come before the session was known to TerminatedSet.
    if (Terminated()) Session->Abort();
    return Session;
}

void TSpeedTest::CloseSession(std::unique_ptr<THttpSession>& Session) {
    {
        std::lock_guard<std::mutex> Guard(FSessionLock);
        // Unregistered under the lock before it is freed, so TerminatedSet never aborts a freed
        // session.
        FSession = nullptr;
    }
    Session.reset();
}

void TSpeedTest::Run() {
    // Without a description the thread ends: OnFailed is queued with LastError set, and no test
    // can run.
    if (!ReadDescription()) {
        MainQueue().Queue(this, [this] {
            if (OnFailed) OnFailed(this);
        });
        return;
    }
    MainQueue().Queue(this, [this] {
        if (OnReady) OnReady(this);
    });
    while (!Terminated()) {
        WaitForEvent(WakeEvent(), 0xFFFFFFFFu);
        if (Terminated()) break;
        // A wake with no start request goes back to waiting.
        if (!StartRequested.exchange(false)) continue;
        // A Cancel given before the start is forgotten.
        CancelRequested = false;
        Phase = spPing;
        RunPhase(spPing, OnPing);
        Phase = spUpload;
        RunPhase(spUpload, OnUpload);
        Phase = spDownload;
        RunPhase(spDownload, OnDownload);
        Phase = spIdle;
        // After a cancel, RunPhase skips the remaining phases without calling their events, but
        // OnFinished still comes; termination ends the thread without it.
        if (Terminated()) break;
        MainQueue().Queue(this, [this] {
            if (OnFinished) OnFinished(this);
        });
    }
}

bool TSpeedTest::ReadDescription() {
    bool Success = false;
    const TServerName Server = UrlServer(FLinks.BaseUrl);
    const char* NoDescription = "The speed-test service sent no description of this connection";
    try {
        auto Session = OpenSession();
        struct TGuard {
            TSpeedTest* Self;
            std::unique_ptr<THttpSession>& Session;
            // Closing runs on every exit, including the exceptions caught below, so the session
            // never outlives the description.
            ~TGuard() { Self->CloseSession(Session); }
        } Closing{this, Session};
        // GETs a small JSON reply: true with Json after a 200 with a body, else false with Refusal.
        auto Get = [&](const char* Path, nlohmann::json& Json, std::string& Refusal) {
            std::string Body, Error;
            bool TooLong = false;
            THttpTransfer Transfer;
            Transfer.Path = Path;
            Transfer.ReplySink = [&](const char* Data, std::size_t Bytes) {
                // The limit is compared with what remains, so the sum cannot overflow and Body
                // never exceeds it. A false return with TooLong set picks the message thrown when
                // Send fails.
                if (Bytes > SpeedTestMaxDescriptionBytes - Body.size()) return !(TooLong = true);
                Body.append(Data, Bytes);
                return true;
            };
            THttpTransferResult Result;
            if (!Session->Send(Transfer, Result, Error))
                throw Exception(TooLong ? "The speed-test service's reply is too long"
                                        : HttpFailureText(Result.Failure, Error, Server));
            if (Result.Status != 200) {
                Refusal = HttpStatusText(Result.Status, Result.StatusText, Server);
                return false;
            }
            if (Body.empty()) {
                Refusal = Translate(NoDescription);
                return false;
            }
            // Broken JSON throws nlohmann's exception, which is caught below and reported as
            // broken JSON.
            Json = nlohmann::json::parse(Body);
            return true;
        };
        nlohmann::json Meta;
        std::string Refusal;
        if (Get("/meta", Meta, Refusal)) {
            if (!Meta.is_object()) throw Exception("The speed-test service's description is no JSON object");
            Colo = JsonText(Meta, "colo");
            ClientIp = JsonText(Meta, "clientIp");
            IspName = JsonText(Meta, "asOrganization");
            // IspName may be empty; the colo and the client address are required.
            Success = !Colo.empty() && !ClientIp.empty();
            if (!Success) Refusal = Translate(NoDescription);
        }
        if (!Success) {
            LastError = Refusal;
            return false;
        }
        // The locations only add the city: without them the test still runs.
        nlohmann::json Locations;
        std::string Ignored;
        // A refusal here is ignored. A failed transfer or a malformed reply throws to the handlers
        // below with Success already true, so the test still runs, with LastError set.
        if (Get("/locations", Locations, Ignored)) {
            if (!Locations.is_array()) throw Exception("The speed-test service's locations are no JSON array");
            for (const auto& Location : Locations) {
                // The first location whose code matches the colo, in any ASCII case, gives the
                // city and the country.
                if (!Location.is_object() || !SameLetters(JsonText(Location, "iata"), Colo)) continue;
                City = JsonText(Location, "city");
                CountryCode = JsonText(Location, "cca2");
                break;
            }
        }
    } catch (const nlohmann::json::exception& E) {
        LastError = std::string("The speed-test service sent broken JSON: ") + E.what();
    } catch (const std::exception& E) {
        LastError = E.what();
    }
    return Success;
}

void TSpeedTest::RunPhase(uint8_t Which, const TResultEvent& Event) {
    CurrentRate = 0;
    // Reset even when the phase is skipped, so ElapsedSeconds and CurrentRate start afresh for
    // each phase.
    PhaseStartTick = TickCountMs();
    // A phase with no handler is not measured.
    if (CancelRequested || Terminated() || !Event) return;
    uint64_t Average = 0, Maximum = 0;
    const bool Success =
        Which == spPing ? MeasurePing(Average, Maximum) : MeasureTransfer(Which == spUpload, Average, Maximum);
    // A failed measurement reports zeros.
    if (!Success) Average = Maximum = 0;
    if (Terminated()) return;
    // The UI thread runs the event while the worker waits; StopWorker's dropping of queued calls
    // releases a worker left waiting here.
    MainQueue().Synchronize(this, [&] { Event(this, Average, Maximum); });
}

bool TSpeedTest::MeasurePing(uint64_t& Average, uint64_t& Maximum) {
    std::unique_ptr<TPing> Ping = FLinks.CreatePing();
    std::vector<uint32_t> Times;
    for (int Attempt = 0; Attempt < 5; ++Attempt) {
        if (CancelRequested || Terminated()) break;
        uint32_t RoundTripMs = 0, Ttl = 0;
        // A failed ping is retried at once without a pause, and still uses up one of the five
        // attempts.
        if (!Ping || !Ping->Ping(FLinks.PingAddress, 1000, RoundTripMs, Ttl)) continue;
        Times.push_back(RoundTripMs);
        // Successful pings are paced about a second apart; a wake or termination ends the series
        // with the times gathered so far.
        if (RoundTripMs < 1000 && !WaitWake(1000 - RoundTripMs)) break;
    }
    if (Times.empty()) return false;
    uint64_t Sum = 0;
    for (const uint32_t Time : Times) Sum += Time;
    // At least 1 ms, so a sub-millisecond ping is not read as a failure's zero.
    Average = std::max<uint64_t>(Sum / Times.size(), 1);
    Maximum = std::max<uint64_t>(*std::max_element(Times.begin(), Times.end()), 1);
    return true;
}

bool TSpeedTest::MeasureTransfer(bool Upload, uint64_t& Average, uint64_t& Maximum) {
    auto Session = OpenSession();
    bool Success = false;
    uint64_t Bytes = 1024 * 1024;
    // The first pass moves 2 MiB and each later one twice as many, up to SpeedTestMaxPassBytes.
    // The figures that stand are those of the last pass to complete, which is the largest.
    for (int Pass = 0; Pass < 11; ++Pass) {
        const uint64_t PassStart = TickCountMs();
        Bytes = std::clamp<uint64_t>(2 * Bytes, 1024 * 1024, SpeedTestMaxPassBytes);
        TNullStream Stream;
        TLinkSeconds Link;  // the link's count where the session tells it, else the stream's stands
        Stream.OnContinue = [this] { return !CancelRequested && !Terminated(); };
        Stream.OnSecond = [this, &Link](int64_t Second) {
            // The stream's seconds show only until the session reports link counts.
            if (!Link.Counted()) CurrentRate = Second;
        };
        Link.OnSecond = [this](int64_t Second) { CurrentRate = Second; };
        Stream.OnTraffic = FLinks.OwnTraffic;
        THttpTransfer Transfer;
        // The pass's start tick serves as its measurement id.
        const std::string Id = std::to_string(PassStart);
        if (Upload) {
            Stream.SetSize(static_cast<int64_t>(Bytes));
            Transfer.Method = "POST";
            Transfer.Path = "/__up?measId=" + Id;
            Transfer.BodyBytes = Bytes;
            Transfer.BodySource = [&Stream](char* Buffer, std::size_t Size) {
                // A short read, after a cancel or past the size, makes the source fail, and with
                // it the transfer.
                return Stream.Read(Buffer, static_cast<int64_t>(Size)) == static_cast<int64_t>(Size);
            };
            Transfer.ReplySink = [](const char*, std::size_t) { return true; };
        } else {
            Transfer.Path = "/__down?measId=" + Id + "&bytes=" + std::to_string(Bytes);
            Transfer.ReplySink = [&Stream](const char* Data, std::size_t Size) {
                return Stream.Write(Data, static_cast<int64_t>(Size)) == static_cast<int64_t>(Size);
            };
        }
        Transfer.OnLinkBytes = [&Link](uint64_t Crossed, uint64_t Handed) { Link.CountSoFar(Crossed, Handed); };
        THttpTransferResult Result;
        std::string Error;
        // A failed transfer or another status ends the phase with the last completed pass's figures.
        if (!Session->Send(Transfer, Result, Error) || Result.Status != 200) break;
        Average = Link.Counted() ? Link.AverageRate() : Stream.AverageRate();
        Maximum = Link.Counted() ? Link.MaximumRate() : Stream.MaximumRate();
        Success = Average != 0 && Maximum != 0;
        // Stops after a cancel, after a pass of 10 s or more, after the largest pass, or when the
        // stream moved fewer bytes than asked.
        if (CancelRequested || TickCountMs() - PassStart >= 10000 || Bytes >= SpeedTestMaxPassBytes ||
            static_cast<uint64_t>(Stream.Size()) != Bytes)
            break;
        if (!WaitWake(1000)) break;
    }
    CloseSession(Session);
    return Success;
}

}  // namespace kovalix
