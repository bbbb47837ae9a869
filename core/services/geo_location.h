#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>

#include "base/thread.h"

namespace kovalix {

class THttpSession;

// The published 64-bit xxHash (XXH64) of Length bytes with Seed. The connections window keys its
// per-address flag indexes by it (the 4 or 16 address bytes, seed 0).
uint64_t XXHash64(const void* Data, std::size_t Length, uint64_t Seed);

// Downloads the geolocation database into a file on a thread of its own, once. The reply must be
// status 200, at most MaxDatabaseBytes, and open as a database before anything is written; then the
// file is replaced in one step (ReplaceFileAtomically), so a failed download or write leaves the old
// file as it was. Terminate cancels at once (the transfer is aborted; nothing is written).
//
// OnProgress and OnDone run on the user-interface thread through the main queue; at most one progress
// call waits there at a time, however fast the chunks come. Set both before Start and leave them; the
// fetcher's destructor stops it and drops its calls not yet run, so an owner that frees the fetcher
// first never hears from it again.
class TGeoLocationFetcher : public TThread {
public:
    static constexpr uint64_t MaxDatabaseBytes = 256ull * 1024 * 1024;

    // Url: http:// or https://; Path: the database file to write.
    TGeoLocationFetcher(std::string Url, std::string Path);
    ~TGeoLocationFetcher() override;

    std::function<void(int64_t BytesReceived)> OnProgress;
    std::function<void(TGeoLocationFetcher& Fetcher)> OnDone;
    // Connection and stall limits of the transfer (tests shorten them).
    uint32_t ConnectTimeoutMs = 15000;
    uint32_t StallTimeoutMs = 30000;

    // After OnDone (or once Finished()).
    bool Succeeded() const { return FSucceeded; }
    const std::string& ErrorMessage() const { return FErrorMessage; }
    int64_t BytesReceived() const { return FBytesReceived.load(); }
    bool Cancelled() const { return FCancelled.load(); }

protected:
    void Execute() override;
    void TerminatedSet() override;

private:
    // The bytes, or an error text.
    bool Download(std::string& Bytes, std::string& Error);

    const std::string FUrl, FPath;
    std::atomic<int64_t> FBytesReceived{0};
    std::atomic<bool> FCancelled{false};
    std::atomic<bool> FProgressQueued{false};
    bool FSucceeded = false;
    std::string FErrorMessage;
    std::mutex FSessionLock;  // guards FSession against Abort from another thread
    THttpSession* FSession = nullptr;
};

}  // namespace kovalix
