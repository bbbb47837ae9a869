/*
 * Holds two independent pieces: a 64-bit hash that reads bytes little-endian in 32-byte stripes,
 * then 8-, 4- and 1-byte tails, and ends with a final mixing step; and a thread that downloads a
 * database file. Download splits the URL and publishes its HTTP session under FSessionLock so
 * TerminatedSet can abort it from another thread. It streams the reply into memory up to the cap
 * and queues throttled progress calls. Execute opens the bytes as a database, writes the file only
 * if that succeeds, and queues OnDone on the main queue.
 */
#include "core/services/geo_location.h"

#include <cstring>
#include <string_view>

#include "base/ascii.h"
#include "base/main_queue.h"
#include "core/file_io.h"
#include "core/net/net_failure_text.h"
#include "core/services/maxmind.h"
#include "platform/http.h"

namespace kovalix {

namespace {

constexpr uint64_t Prime1 = 0x9E3779B185EBCA87ULL;
constexpr uint64_t Prime2 = 0xC2B2AE3D27D4EB4FULL;
constexpr uint64_t Prime3 = 0x165667B19E3779F9ULL;
constexpr uint64_t Prime4 = 0x85EBCA77C2B2AE63ULL;
constexpr uint64_t Prime5 = 0x27D4EB2F165667C5ULL;

// Callers here pass Bits between 1 and 31; a shift by 64 would be undefined, so Bits must stay
// within 1..63.
inline uint64_t RotateLeft(uint64_t Value, int Bits) { return (Value << Bits) | (Value >> (64 - Bits)); }

// Little-endian whatever the machine: the hash is defined over the bytes in that order.
inline uint64_t Read64(const uint8_t* P) {
    uint64_t Value = 0;
    // Starts at P[7], so P[0] ends up lowest: bytes 01 02 … 08 give 0x0807060504030201.
    for (int I = 7; I >= 0; --I) Value = (Value << 8) | P[I];
    return Value;
}

inline uint32_t Read32(const uint8_t* P) {
    return static_cast<uint32_t>(P[0]) | static_cast<uint32_t>(P[1]) << 8 | static_cast<uint32_t>(P[2]) << 16 |
           static_cast<uint32_t>(P[3]) << 24;
}

inline uint64_t Round(uint64_t Acc, uint64_t Input) {
    Acc += Input * Prime2;
    Acc = RotateLeft(Acc, 31);
    return Acc * Prime1;
}

inline uint64_t MergeRound(uint64_t Acc, uint64_t Value) {
    Acc ^= Round(0, Value);
    return Acc * Prime1 + Prime4;
}

}  // namespace

uint64_t XXHash64(const void* Data, std::size_t Length, uint64_t Seed) {
    const auto* P = static_cast<const uint8_t*>(Data);
    const uint8_t* const End = P + Length;
    uint64_t Hash;
    if (Length >= 32) {
        uint64_t V1 = Seed + Prime1 + Prime2, V2 = Seed + Prime2, V3 = Seed, V4 = Seed - Prime1;
        // The loop runs while a whole stripe remains. With Length 70 it runs twice, and P=64 >
        // Limit=38 stops it; the 6 bytes left take one 4-byte step and two single-byte steps.
        const uint8_t* const Limit = End - 32;
        do {
            V1 = Round(V1, Read64(P));
            V2 = Round(V2, Read64(P + 8));
            V3 = Round(V3, Read64(P + 16));
            V4 = Round(V4, Read64(P + 24));
            P += 32;
        } while (P <= Limit);
        Hash = RotateLeft(V1, 1) + RotateLeft(V2, 7) + RotateLeft(V3, 12) + RotateLeft(V4, 18);
        Hash = MergeRound(Hash, V1);
        Hash = MergeRound(Hash, V2);
        Hash = MergeRound(Hash, V3);
        Hash = MergeRound(Hash, V4);
    } else {
        Hash = Seed + Prime5;
    }
    // The full length is mixed in on both branches, before the tails are consumed.
    Hash += static_cast<uint64_t>(Length);
    while (End - P >= 8) {
        Hash ^= Round(0, Read64(P));
        Hash = RotateLeft(Hash, 27) * Prime1 + Prime4;
        P += 8;
    }
    if (End - P >= 4) {
        Hash ^= static_cast<uint64_t>(Read32(P)) * Prime1;
        Hash = RotateLeft(Hash, 23) * Prime2 + Prime3;
        P += 4;
    }
    while (P < End) {
        Hash ^= static_cast<uint64_t>(*P) * Prime5;
        Hash = RotateLeft(Hash, 11) * Prime1;
        ++P;
    }
    Hash ^= Hash >> 33;
    Hash *= Prime2;
    Hash ^= Hash >> 29;
    Hash *= Prime3;
    Hash ^= Hash >> 32;
    return Hash;
}

}  // namespace kovalix

namespace kovalix {

namespace {

// "http://host:port/path" into the session's base ("http://host:port") and the path ("/path").
bool SplitUrl(const std::string& Url, std::string& Base, std::string& Path) {
    std::size_t Scheme = 0;
    for (const std::string_view Prefix : {std::string_view("http://"), std::string_view("https://")})
        if (Url.size() > Prefix.size() && SameAsciiText(std::string_view(Url).substr(0, Prefix.size()), Prefix))
            Scheme = Prefix.size();
    if (Scheme == 0) return false;
    const std::size_t Slash = Url.find('/', Scheme);
    Base = Url.substr(0, Slash);
    Path = Slash == std::string::npos ? "/" : Url.substr(Slash);
    return Base.size() > Scheme;
}

}  // namespace

TGeoLocationFetcher::TGeoLocationFetcher(std::string Url, std::string Path)
    : FUrl(std::move(Url)), FPath(std::move(Path)) {}

// Queued progress and done calls capture this; removing them keeps them from running on a freed
// fetcher.
TGeoLocationFetcher::~TGeoLocationFetcher() {
    Shutdown();
    MainQueue().RemoveQueuedEvents(this);
}

void TGeoLocationFetcher::TerminatedSet() {
    // Set before the lock is taken. Download tests it under the same lock before publishing
    // FSession, so either the session is seen and aborted here or Download stops before sending.
    FCancelled = true;
    const std::lock_guard<std::mutex> Guard(FSessionLock);
    if (FSession) FSession->Abort();
}

bool TGeoLocationFetcher::Download(std::string& Bytes, std::string& Error) {
    THttpSessionOptions Options;
    std::string Path;
    if (!SplitUrl(FUrl, Options.BaseUrl, Path)) {
        Error = "Invalid download address";
        return false;
    }
    Options.ConnectTimeoutMs = ConnectTimeoutMs;
    Options.StallTimeoutMs = StallTimeoutMs;
    THttpSession Session(Options);
    {
        const std::lock_guard<std::mutex> Guard(FSessionLock);
        if (FCancelled) {
            Error = "Download cancelled";
            return false;
        }
        FSession = &Session;
    }
    bool TooLarge = false;
    THttpTransfer Transfer;
    Transfer.Path = Path;
    Transfer.ReplySink = [&](const char* Data, std::size_t Count) {
        if (FCancelled) return false;
        // Cannot underflow: every append passed this check, so Bytes.size() never exceeds the cap.
        // With 100 bytes left, a 200-byte chunk sets TooLarge.
        if (Count > MaxDatabaseBytes - Bytes.size()) {
            TooLarge = true;  // stopped at the cap: memory stays bounded
            return false;
        }
        Bytes.append(Data, Count);
        FBytesReceived = static_cast<int64_t>(Bytes.size());
        // One progress call waits at a time; it reads the count when it runs.
        if (OnProgress && !FProgressQueued.exchange(true))
            MainQueue().Queue(this, [this] {
                // Cleared before the count is read, so a chunk arriving during the call queues
                // another one and the last count is not lost.
                FProgressQueued = false;
                OnProgress(FBytesReceived.load());
            });
        return true;
    };
    THttpTransferResult Result;
    std::string SendError;
    const bool Sent = Session.Send(Transfer, Result, SendError);
    {
        const std::lock_guard<std::mutex> Guard(FSessionLock);
        FSession = nullptr;
    }
    // Checked before !Sent, so cancellation and the cap report their own text when the sink
    // stopped the transfer.
    if (FCancelled) {
        Error = "Download cancelled";
        return false;
    }
    if (TooLarge) {
        Error = "The download is larger than 256 MB";
        return false;
    }
    if (!Sent) {
        Error = HttpFailureText(Result.Failure, SendError, UrlServer(FUrl));
        return false;
    }
    if (Result.Status != 200) {
        Error = HttpStatusText(Result.Status, Result.StatusText, UrlServer(FUrl));
        return false;
    }
    return true;
}

void TGeoLocationFetcher::Execute() {
    std::string Bytes, Error;
    try {
        if (Download(Bytes, Error)) {
            // Checked before it is written: a page or a damaged file must not replace a database.
            try {
                // Only opens the reader, whose constructor throws when the metadata is missing or
                // invalid.
                TMemoryReadSource Source(Bytes);
                TMMDBReader Check(Source);
            } catch (const Exception& E) {
                Error = "The download is not a geolocation database: " + E.Message();
            }
            // Tested again after the check, so a Terminate during validation writes nothing.
            if (Error.empty() && !FCancelled) {
                ReplaceFileAtomically(FPath, Bytes);
                // Set only after the write returns, so a write that throws leaves FSucceeded
                // false.
                FSucceeded = true;
            } else if (Error.empty()) {
                Error = "Download cancelled";
            }
        }
    } catch (const std::exception& E) {
        // Other failures, such as one from the file write, become the error text.
        Error = E.what();
    }
    // Cleared on success, so a success never carries a stale message.
    FErrorMessage = FSucceeded ? std::string() : Error;
    // Read on the UI thread after this call was queued: the queue's lock orders the writes before it.
    MainQueue().Queue(this, [this] {
        if (OnDone) OnDone(*this);
    });
}

}  // namespace kovalix
