// Windows twin of the HTTP client: WinHTTP, synchronous, one session per request. WinHTTP's time-outs
// bound each phase; the read loop also checks the deadline so a peer that drips bytes cannot hold us.
#include <winsock2.h>
// winsock2.h before windows.h; winhttp.h after both, whose declarations it uses
#include <windows.h>
#include <winhttp.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <cwchar>
#include <exception>
#include <functional>
#include <memory>
#include <thread>
#include <vector>

#include "base/optional_proc_windows.h"
#include "base/utf.h"
#include "platform/http.h"
#include "platform/net_failure.h"

namespace kovalix {

namespace {

class TInternetHandle {
public:
    explicit TInternetHandle(HINTERNET Handle) : FHandle(Handle) {}
    ~TInternetHandle() {
        if (FHandle) WinHttpCloseHandle(FHandle);
    }
    TInternetHandle(const TInternetHandle&) = delete;
    TInternetHandle& operator=(const TInternetHandle&) = delete;
    HINTERNET Get() const { return FHandle; }
    explicit operator bool() const { return FHandle != nullptr; }

private:
    HINTERNET FHandle;
};

// The failure of a WinHTTP call: its code, sorted, goes to the reply; Error says in English which step
// failed with the code (and the system's words for it, where it has them).
bool Fail(std::string& Error, THttpReply& Reply, const char* What) {
    const DWORD Code = GetLastError();
    Reply.Failure = NetFailureOf(static_cast<int>(Code));
    Error = std::string(What) + " failed (error " + std::to_string(Code) + ")";
    if (!Reply.Failure.SystemText.empty()) Error += ": " + Reply.Failure.SystemText;
    return false;
}

}  // namespace

bool HttpRequest(const THttpRequest& Request, THttpReply& Reply, std::string& Error) {
    using TClock = std::chrono::steady_clock;
    const TClock::time_point Deadline = TClock::now() + std::chrono::milliseconds(Request.TimeoutMs);
    Reply = THttpReply();

    if (!Request.CaFile.empty()) {
        Error = "A CA file of its own is not supported by this HTTP client";
        return false;
    }
    std::wstring Url = Utf8ToWide(Request.Url);
    URL_COMPONENTS Parts{};
    Parts.dwStructSize = sizeof Parts;
    Parts.dwHostNameLength = Parts.dwUrlPathLength = Parts.dwExtraInfoLength = static_cast<DWORD>(-1);
    if (!WinHttpCrackUrl(Url.c_str(), static_cast<DWORD>(Url.size()), 0, &Parts) ||
        (Parts.nScheme != INTERNET_SCHEME_HTTP && Parts.nScheme != INTERNET_SCHEME_HTTPS)) {
        Error = "Unsupported URL: " + Request.Url;
        return false;
    }
    const std::wstring Host(Parts.lpszHostName, Parts.dwHostNameLength);
    std::wstring Path(Parts.lpszUrlPath, Parts.dwUrlPathLength);
    Path.append(Parts.lpszExtraInfo, Parts.dwExtraInfoLength);
    if (Path.empty()) Path = L"/";

    TInternetHandle Session(
        WinHttpOpen(L"Kovalix", WINHTTP_ACCESS_TYPE_NO_PROXY, WINHTTP_NO_PROXY_NAME, WINHTTP_NO_PROXY_BYPASS, 0));
    if (!Session) return Fail(Error, Reply, "WinHttpOpen");
    const int Timeout = static_cast<int>(Request.TimeoutMs);
    WinHttpSetTimeouts(Session.Get(), Timeout, Timeout, Timeout, Timeout);
    TInternetHandle Connection(WinHttpConnect(Session.Get(), Host.c_str(), Parts.nPort, 0));
    if (!Connection) return Fail(Error, Reply, "WinHttpConnect");
    const std::wstring Method = Utf8ToWide(Request.Method);
    TInternetHandle Handle(WinHttpOpenRequest(Connection.Get(), Method.c_str(), Path.c_str(), L"HTTP/1.1",
                                              WINHTTP_NO_REFERER, WINHTTP_DEFAULT_ACCEPT_TYPES,
                                              Parts.nScheme == INTERNET_SCHEME_HTTPS ? WINHTTP_FLAG_SECURE : 0));
    if (!Handle) return Fail(Error, Reply, "WinHttpOpenRequest");
    // Again on the request itself, and for the wait for the reply's head: under wine the session's
    // time-outs alone left a request to a silent server waiting for ever.
    WinHttpSetTimeouts(Handle.Get(), Timeout, Timeout, Timeout, Timeout);
    DWORD ReplyTimeout = Request.TimeoutMs;
    WinHttpSetOption(Handle.Get(), WINHTTP_OPTION_RECEIVE_RESPONSE_TIMEOUT, &ReplyTimeout, sizeof ReplyTimeout);
    DWORD Policy = WINHTTP_OPTION_REDIRECT_POLICY_NEVER;
    WinHttpSetOption(Handle.Get(), WINHTTP_OPTION_REDIRECT_POLICY, &Policy, sizeof Policy);
    DWORD NoKeepAlive = WINHTTP_DISABLE_KEEP_ALIVE;
    WinHttpSetOption(Handle.Get(), WINHTTP_OPTION_DISABLE_FEATURE, &NoKeepAlive, sizeof NoKeepAlive);

    std::wstring Headers;
    for (const auto& [Name, Value] : Request.Headers) Headers += Utf8ToWide(Name + ": " + Value) + L"\r\n";
    if (!WinHttpSendRequest(Handle.Get(), Headers.empty() ? WINHTTP_NO_ADDITIONAL_HEADERS : Headers.c_str(),
                            Headers.empty() ? 0 : static_cast<DWORD>(-1),
                            Request.Body.empty() ? WINHTTP_NO_REQUEST_DATA : const_cast<char*>(Request.Body.data()),
                            static_cast<DWORD>(Request.Body.size()), static_cast<DWORD>(Request.Body.size()), 0))
        return Fail(Error, Reply, "Sending the HTTP request");
    if (!WinHttpReceiveResponse(Handle.Get(), nullptr)) return Fail(Error, Reply, "Receiving the HTTP reply");

    DWORD Status = 0, StatusSize = sizeof Status;
    if (!WinHttpQueryHeaders(Handle.Get(), WINHTTP_QUERY_STATUS_CODE | WINHTTP_QUERY_FLAG_NUMBER,
                             WINHTTP_HEADER_NAME_BY_INDEX, &Status, &StatusSize, WINHTTP_NO_HEADER_INDEX))
        return Fail(Error, Reply, "Reading the HTTP status");

    std::wstring StatusText(256, L'\0');
    DWORD StatusTextBytes = static_cast<DWORD>(StatusText.size() * sizeof(wchar_t));
    if (WinHttpQueryHeaders(Handle.Get(), WINHTTP_QUERY_STATUS_TEXT, WINHTTP_HEADER_NAME_BY_INDEX, StatusText.data(),
                            &StatusTextBytes, WINHTTP_NO_HEADER_INDEX))
        StatusText.resize(StatusTextBytes / sizeof(wchar_t));
    else
        StatusText.clear();

    std::string Body;
    char Buffer[8192];
    for (;;) {
        if (Request.Cancelled && Request.Cancelled()) {
            Error = "The request was cancelled";
            return false;
        }
        if (TClock::now() > Deadline) {
            Error = "The HTTP reply took too long";
            Reply.Failure = NetFailureOf(ERROR_WINHTTP_TIMEOUT);
            return false;
        }
        DWORD Read = 0;
        if (!WinHttpReadData(Handle.Get(), Buffer, sizeof Buffer, &Read))
            return Fail(Error, Reply, "Reading the HTTP reply");
        if (Read == 0) break;
        if (Read > Request.MaxReplyBytes - Body.size()) {
            Error = "The reply is too long";
            return false;
        }
        Body.append(Buffer, Read);
    }
    Reply.Status = static_cast<int>(Status);
    Reply.StatusText = WideToUtf8(StatusText);
    Reply.Body = std::move(Body);
    return true;
}

}  // namespace kovalix

// ---- THttpSession -----------------------------------------------------------------------------------------------

namespace kovalix {

namespace {

// ---- What crossed the link ----
//
// WinHTTP keeps its socket to itself. Windows 10 hands out the connection's TCP statistics
// (WINHTTP_OPTION_CONNECTION_STATS_V0, the TCP_INFO_v0 of SIO_TCP_INFO), from which the bytes the peer
// acknowledged and those that came in follow. Wine has neither that option nor SIO_TCP_INFO, but its
// socket is a Linux one, and the kernel's table of TCP sockets (/proc/net/tcp, reached through wine's own
// path conversion) gives what the socket still holds: unsent or unacknowledged, which the peer does not
// have of what WinHTTP took, and received but not yet read, which came in beside what WinHTTP gave.

constexpr DWORD OptionConnectionStatsV0 = 141;  // WINHTTP_OPTION_CONNECTION_STATS_V0, Windows 10

// TCP_INFO_v0 as documented; mingw declares it only for later target versions.
struct TTcpInfoV0 {
    int State;
    ULONG Mss;
    ULONG64 ConnectionTimeMs;
    BOOLEAN TimestampsEnabled;
    ULONG RttUs, MinRttUs, BytesInFlight, Cwnd, SndWnd, RcvWnd, RcvBuf;
    ULONG64 BytesOut, BytesIn;
    ULONG BytesReordered, BytesRetrans, FastRetrans, DupAcksIn, TimeoutEpisodes;
    UCHAR SynRetrans;
};
static_assert(sizeof(TTcpInfoV0) == 88, "TCP_INFO_v0 as the system lays it out");

// What the request's connection counted since it opened: the bytes of ours the peer acknowledged (what
// went out less what was sent again and what is still unacknowledged), or those that came in. False
// where WinHTTP does not tell (before Windows 10, and under wine).
bool ConnectionCount(HINTERNET Request, bool Acked, uint64_t& Bytes) {
    TTcpInfoV0 Info{};
    DWORD Size = sizeof Info;
    if (!WinHttpQueryOption(Request, OptionConnectionStatsV0, &Info, &Size) || Size < sizeof Info) return false;
    const uint64_t Unacked = uint64_t{Info.BytesRetrans} + Info.BytesInFlight;
    Bytes = Acked ? Info.BytesOut - std::min<uint64_t>(Info.BytesOut, Unacked) : Info.BytesIn;
    return true;
}

// The DOS path of a Linux file under wine; empty elsewhere.
std::wstring WinePath(const char* UnixPath) {
    using TDosName = WCHAR*(CDECL*)(const char*);
    static const TDosName DosName = OptionalProc<TDosName>(GetModuleHandleW(L"kernel32.dll"), "wine_get_dos_file_name");
    if (!DosName) return {};
    WCHAR* Name = DosName(UnixPath);
    if (!Name) return {};
    std::wstring Result(Name);
    HeapFree(GetProcessHeap(), 0, Name);
    return Result;
}

// An address and port as the kernel's table spells them: the address's 32-bit words as the (little-endian)
// machine reads them, then the port, all in upper-case hexadecimal.
std::string TableAddress(const SOCKADDR_STORAGE& Address) {
    const unsigned char *Words, *Port;
    int WordCount;
    if (Address.ss_family == AF_INET) {
        const auto& V4 = reinterpret_cast<const sockaddr_in&>(Address);
        Words = reinterpret_cast<const unsigned char*>(&V4.sin_addr);
        Port = reinterpret_cast<const unsigned char*>(&V4.sin_port);
        WordCount = 1;
    } else if (Address.ss_family == AF_INET6) {
        const auto& V6 = reinterpret_cast<const sockaddr_in6&>(Address);
        Words = reinterpret_cast<const unsigned char*>(&V6.sin6_addr);
        Port = reinterpret_cast<const unsigned char*>(&V6.sin6_port);
        WordCount = 4;
    } else {
        return {};
    }
    std::string Text;
    char Part[16];
    for (int Word = 0; Word < WordCount; ++Word) {
        uint32_t Value;
        std::memcpy(&Value, Words + 4 * Word, 4);
        std::snprintf(Part, sizeof Part, "%08X", static_cast<unsigned>(Value));
        Text += Part;
    }
    std::snprintf(Part, sizeof Part, ":%04X", Port[0] * 256u + Port[1]);  // the port in network order
    return Text + Part;
}

// How a transfer's count on the link is read, found once its request head went out.
class TLinkProbe {
public:
    enum TKind : uint8_t { lpNone, lpStats, lpQueue };

    TLinkProbe() = default;
    TLinkProbe(const TLinkProbe&) = delete;
    TLinkProbe& operator=(const TLinkProbe&) = delete;
    ~TLinkProbe() { Reset(); }

    TKind Kind() const { return FKind; }
    bool Upload() const { return FUpload; }
    uint64_t CountBefore() const { return FCountBefore; }

    void Reset() {
        if (FTable != INVALID_HANDLE_VALUE) CloseHandle(FTable);
        FTable = INVALID_HANDLE_VALUE;
        FKind = lpNone;
    }

    // On the I/O thread, after the request head was sent. The kernel's table stays open for the transfer:
    // a look then reads it without a round trip to the wine server, so little can happen between the
    // count of what WinHTTP moved and the table's.
    void Prepare(HINTERNET Request, bool Upload) {
        Reset();
        FUpload = Upload;
        if (ConnectionCount(Request, Upload, FCountBefore)) {
            FKind = lpStats;
            return;
        }
        WINHTTP_CONNECTION_INFO Info{};
        Info.cbSize = sizeof Info;
        DWORD Size = sizeof Info;
        if (!WinHttpQueryOption(Request, WINHTTP_OPTION_CONNECTION_INFO, &Info, &Size)) return;
        const std::string Local = TableAddress(Info.LocalAddress), Remote = TableAddress(Info.RemoteAddress);
        const std::wstring Table =
            WinePath(Info.LocalAddress.ss_family == AF_INET6 ? "/proc/net/tcp6" : "/proc/net/tcp");
        if (Local.empty() || Remote.empty() || Table.empty()) return;
        FTable = CreateFileW(Table.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING, 0,
                             nullptr);
        if (FTable == INVALID_HANDLE_VALUE) return;
        FRow = " " + Local + " " + Remote + " ";
        FKind = lpQueue;
    }

    // What the connection's socket still holds, from the kernel's table: unsent or unacknowledged of an
    // upload, received and not yet read of a download.
    bool QueuedBytes(uint64_t& Bytes) {
        // Read from its start each time, which has the kernel write the table afresh.
        FText.clear();
        uint64_t At = 0;
        DWORD Read = 0;
        do {
            OVERLAPPED Where{};
            Where.Offset = static_cast<DWORD>(At);
            Where.OffsetHigh = static_cast<DWORD>(At >> 32);
            if (!ReadFile(FTable, FBuffer, sizeof FBuffer, &Read, &Where)) break;
            FText.append(FBuffer, Read);
            At += Read;
        } while (Read > 0 && FText.size() < 16 * 1024 * 1024);
        // "  sl  local_address rem_address   st tx_queue:rx_queue ..."
        const std::size_t Found = FText.find(FRow);
        if (Found == std::string::npos) return false;
        const std::size_t Queue = FText.find(' ', Found + FRow.size());  // after the state
        if (Queue == std::string::npos) return false;
        char* End = nullptr;
        const uint64_t Unsent = std::strtoull(FText.c_str() + Queue + 1, &End, 16);
        if (!End || *End != ':') return false;
        const char* Unread = End + 1;
        Bytes = FUpload ? Unsent : std::strtoull(Unread, &End, 16);
        return End != Unread;
    }

private:
    TKind FKind = lpNone;
    bool FUpload = false;
    uint64_t FCountBefore = 0;             // lpStats: the connection's count before the body
    HANDLE FTable = INVALID_HANDLE_VALUE;  // lpQueue: the kernel's table, and the connection's row in it
    std::string FRow, FText;
    char FBuffer[16384];
};

// The WinHTTP side of a session, shared with its I/O thread. A whole transfer runs there as one job,
// the reply sink and the body source included, while the sending thread waits for its end or for Abort:
// under wine neither closing the request handle nor CancelSynchronousIo ends a synchronous call that is
// blocked in the socket (it waits out the receive time-out), and in asynchronous mode the pending call
// holds on just as long, so Abort cannot rely on the handle alone. Handing each chunk to that thread
// and back instead cost twice the CPU per byte of a bare read loop under wine; one job per transfer
// costs no more than the bare loop.
//
// An abandoned job finishes on the I/O thread within the stall time-out, and whatever it touches after
// the sender left (handles, buffer, outcome) lives here. It reaches the caller's sink and source only
// through CallOut, which refuses once Abort came; Send waits for a call under way before it returns.
// Locks and condition variables are the system's slim ones: the C++ library's sit on kernel semaphores
// in this toolchain, a wine-server round trip for each wait and wake.
struct TWinHttpIo {
    class TGuard {
    public:
        explicit TGuard(SRWLOCK& Lock) : FLock(Lock) { AcquireSRWLockExclusive(&FLock); }
        ~TGuard() { ReleaseSRWLockExclusive(&FLock); }
        TGuard(const TGuard&) = delete;
        TGuard& operator=(const TGuard&) = delete;

    private:
        SRWLOCK& FLock;
    };

    // What a transfer's job found; the sender reads it once the job ended.
    struct TOutcome {
        const char* FailedStep = nullptr;  // what failed, with its WinHTTP error; nullptr when nothing did
        DWORD Error = 0;
        bool Refused = false;       // the sink or the source refused
        std::exception_ptr Thrown;  // what the sink or the source threw, thrown again on the sending thread
        DWORD Status = 0;
        std::wstring StatusText;
        bool HasLength = false;
        uint64_t Announced = 0, SentBytes = 0, ReplyBytes = 0;
    };

    SRWLOCK Lock = SRWLOCK_INIT;
    CONDITION_VARIABLE Wake = CONDITION_VARIABLE_INIT, Done = CONDITION_VARIABLE_INIT;
    std::function<void()> Job;
    bool HasJob = false, JobDone = false, Busy = false, Quit = false;
    bool Aborted = false;
    bool InCall = false;  // the caller's sink or source is running on the I/O thread
    TOutcome Outcome;
    // The link's count: the body bytes WinHTTP took or gave so far, the most the body can have (once the
    // reply's length is known) and, once the request head went out, how the sender reads the rest.
    std::atomic<uint64_t> Moved{0};
    std::atomic<uint64_t> Whole{UINT64_MAX};
    std::atomic<bool> ProbeReady{false};
    TLinkProbe Probe;
    HINTERNET Session = nullptr;
    HINTERNET Connection = nullptr;
    HINTERNET Current = nullptr;  // the request under way; Abort or the end of its transfer closes it
    std::vector<char> Buffer = std::vector<char>(64 * 1024);

    ~TWinHttpIo() {
        if (Connection) WinHttpCloseHandle(Connection);
        if (Session) WinHttpCloseHandle(Session);
    }

    void Serve() {
        TGuard Guard(Lock);
        for (;;) {
            while (!HasJob && !Quit) SleepConditionVariableSRW(&Wake, &Lock, INFINITE, 0);
            if (!HasJob) return;
            std::function<void()> Call = std::move(Job);
            HasJob = false;
            Busy = true;
            ReleaseSRWLockExclusive(&Lock);
            Call();
            AcquireSRWLockExclusive(&Lock);
            Busy = false;
            JobDone = true;
            WakeAllConditionVariable(&Done);
        }
    }

    // Runs Call on the I/O thread and waits for it, calling Poll (when given) every LinkPollMs meanwhile,
    // on this thread and outside the lock; false when Abort came first (then only after a call of the
    // caller's sink or source under way ended).
    bool Run(std::function<void()> Call, const std::function<void()>& Poll) {
        TGuard Guard(Lock);
        if (Aborted) return false;
        Outcome = TOutcome();
        Moved = 0;
        Whole = UINT64_MAX;
        ProbeReady = false;
        Job = std::move(Call);
        HasJob = true;
        JobDone = false;
        WakeConditionVariable(&Wake);
        const auto Over = [this] { return JobDone || (Aborted && !InCall); };
        while (!Over()) {
            SleepConditionVariableSRW(&Done, &Lock, Poll ? LinkPollMs : INFINITE, 0);
            if (!Poll || Over()) continue;
            ReleaseSRWLockExclusive(&Lock);
            Poll();
            AcquireSRWLockExclusive(&Lock);
        }
        return JobDone;
    }

    // On the sending thread: how much of the body of Request crossed the link so far, and how much WinHTTP
    // had handed the socket by then; false when it cannot
    // tell (yet, or at all, or the request was closed, or WinHTTP moved body bytes while the table was
    // read, which may have come before or after the kernel wrote their row, or the look was held up).
    bool LinkBytes(HINTERNET Request, uint64_t& Bytes, uint64_t& Handed) {
        if (!ProbeReady.load(std::memory_order_acquire)) return false;
        // A look takes well under a millisecond. One held up midway (the thread not scheduled on a busy
        // machine) cannot say when its count held: told late, it would put the link's bytes of the delay
        // into the wrong second (a tenth of a second's worth at a time was seen). It is dropped; the next
        // spreads over both.
        const auto Began = std::chrono::steady_clock::now();
        const auto HeldUp = [Began] {
            return std::chrono::steady_clock::now() - Began > std::chrono::milliseconds(10);
        };
        const bool Upload = Probe.Upload();
        const uint64_t Took = Moved;
        uint64_t Count = 0;
        if (Probe.Kind() == TLinkProbe::lpStats) {
            TGuard Guard(Lock);  // Abort closes the handle under it
            if (Current != Request || !ConnectionCount(Request, Upload, Count)) return false;
            Count -= std::min(Count, Probe.CountBefore());
        } else if (Probe.Kind() == TLinkProbe::lpQueue) {
            uint64_t Queued = 0;
            if (!Probe.QueuedBytes(Queued) || Moved != Took) return false;
            Count = Upload ? Took - std::min(Took, Queued) : Took + Queued;
        } else {
            return false;
        }
        if (HeldUp()) return false;
        Bytes = std::min(Count, Upload ? Took : Whole.load());
        Handed = Upload ? Took : Bytes;
        return true;
    }

    // On the I/O thread: calls the caller's sink or source unless Abort came. False when it refused, threw
    // or was not called.
    template <typename TCall>
    bool CallOut(TCall&& Call) {
        {
            TGuard Guard(Lock);
            if (Aborted) return false;
            InCall = true;
        }
        bool Accepted = false;
        try {
            Accepted = Call();
        } catch (...) {
            Outcome.Thrown = std::current_exception();
        }
        TGuard Guard(Lock);
        InCall = false;
        if (Aborted) WakeAllConditionVariable(&Done);
        Outcome.Refused = !Accepted;
        return Accepted;
    }

    // On the I/O thread: one transfer on Request, from sending its head to the reply's last byte. The
    // transfer is the sender's and is touched only through CallOut: an Abort may come before the job even
    // started, so its length comes in by value.
    void Transfer(HINTERNET Request, const std::wstring& Headers, uint64_t BodyBytes, bool CountLink,
                  const THttpTransfer& Transfer) {
        TOutcome& O = Outcome;
        const auto Fail = [&O](const char* What) {
            O.FailedStep = What;
            O.Error = GetLastError();
        };
        if (!WinHttpSendRequest(Request, Headers.empty() ? WINHTTP_NO_ADDITIONAL_HEADERS : Headers.c_str(),
                                Headers.empty() ? 0 : static_cast<DWORD>(-1), WINHTTP_NO_REQUEST_DATA, 0,
                                static_cast<DWORD>(BodyBytes), 0))
            return Fail("Sending the HTTP request");
        if (CountLink) {
            Probe.Prepare(Request, BodyBytes > 0);
            ProbeReady.store(true, std::memory_order_release);
        }
        // While the link is counted, the body goes to WinHTTP a TLS record's worth at a time: what it took
        // is then never more than that behind what the socket has (a write blocks while the socket's
        // buffer is full, with the chunk's first records already in it).
        const uint64_t Piece = CountLink ? 16 * 1024 : Buffer.size();
        while (O.SentBytes < BodyBytes) {
            const DWORD Chunk = static_cast<DWORD>(std::min<uint64_t>(Piece, BodyBytes - O.SentBytes));
            if (!CallOut([&] {
                    if (!Transfer.BodySource) {
                        std::fill_n(Buffer.begin(), Chunk, '\0');
                        return true;
                    }
                    return Transfer.BodySource(Buffer.data(), Chunk);
                }))
                return;
            DWORD Wrote = 0;
            if (!WinHttpWriteData(Request, Buffer.data(), Chunk, &Wrote)) return Fail("Sending the HTTP request");
            if (Wrote != Chunk) {
                SetLastError(ERROR_WINHTTP_CONNECTION_ERROR);
                return Fail("Sending the HTTP request");
            }
            O.SentBytes += Chunk;
            Moved = O.SentBytes;
        }
        if (!WinHttpReceiveResponse(Request, nullptr)) return Fail("Receiving the HTTP reply");
        DWORD StatusSize = sizeof O.Status;
        if (!WinHttpQueryHeaders(Request, WINHTTP_QUERY_STATUS_CODE | WINHTTP_QUERY_FLAG_NUMBER,
                                 WINHTTP_HEADER_NAME_BY_INDEX, &O.Status, &StatusSize, WINHTTP_NO_HEADER_INDEX))
            return Fail("Reading the HTTP status");
        O.StatusText.assign(256, L'\0');
        DWORD StatusTextBytes = static_cast<DWORD>(O.StatusText.size() * sizeof(wchar_t));
        if (WinHttpQueryHeaders(Request, WINHTTP_QUERY_STATUS_TEXT, WINHTTP_HEADER_NAME_BY_INDEX, O.StatusText.data(),
                                &StatusTextBytes, WINHTTP_NO_HEADER_INDEX))
            O.StatusText.resize(StatusTextBytes / sizeof(wchar_t));
        else
            O.StatusText.clear();
        // A connection that closes before the announced length ends the reading without an error under
        // wine: the sender checks the length so a short reply fails as it does in the Linux twin.
        wchar_t LengthText[32] = {};
        DWORD LengthBytes = sizeof LengthText;
        O.HasLength = WinHttpQueryHeaders(Request, WINHTTP_QUERY_CONTENT_LENGTH, WINHTTP_HEADER_NAME_BY_INDEX,
                                          LengthText, &LengthBytes, WINHTTP_NO_HEADER_INDEX);
        O.Announced = O.HasLength ? std::wcstoull(LengthText, nullptr, 10) : 0;
        if (O.HasLength && BodyBytes == 0) Whole = O.Announced;
        for (;;) {
            DWORD Read = 0;
            if (!WinHttpReadData(Request, Buffer.data(), static_cast<DWORD>(Buffer.size()), &Read))
                return Fail("Reading the HTTP reply");
            if (Read == 0) return;
            if (BodyBytes == 0) Moved += Read;
            if (!CallOut([&] { return !Transfer.ReplySink || Transfer.ReplySink(Buffer.data(), Read); })) return;
            O.ReplyBytes += Read;
        }
    }
};

}  // namespace

struct THttpSession::TImpl {
    THttpSessionOptions Options;
    std::string UrlError;  // why the base URL cannot be used; empty when it can
    std::wstring PathPrefix;
    bool Secure = false;
    std::shared_ptr<TWinHttpIo> Io = std::make_shared<TWinHttpIo>();
    std::thread IoThread;
};

THttpSession::THttpSession(const THttpSessionOptions& Options) : FImpl(std::make_unique<TImpl>()) {
    TImpl& I = *FImpl;
    I.Options = Options;
    if (!Options.CaFile.empty()) {
        I.UrlError = "A CA file of its own is not supported by this HTTP client";
        return;
    }
    std::wstring Url = Utf8ToWide(Options.BaseUrl);
    URL_COMPONENTS Parts{};
    Parts.dwStructSize = sizeof Parts;
    Parts.dwHostNameLength = Parts.dwUrlPathLength = static_cast<DWORD>(-1);
    if (!WinHttpCrackUrl(Url.c_str(), static_cast<DWORD>(Url.size()), 0, &Parts) ||
        (Parts.nScheme != INTERNET_SCHEME_HTTP && Parts.nScheme != INTERNET_SCHEME_HTTPS)) {
        I.UrlError = "Unsupported URL: " + Options.BaseUrl;
        return;
    }
    I.Secure = Parts.nScheme == INTERNET_SCHEME_HTTPS;
    I.PathPrefix.assign(Parts.lpszUrlPath, Parts.dwUrlPathLength);
    while (!I.PathPrefix.empty() && I.PathPrefix.back() == L'/') I.PathPrefix.pop_back();
    const std::wstring Host(Parts.lpszHostName, Parts.dwHostNameLength);
    I.Io->Session =
        WinHttpOpen(L"Kovalix", WINHTTP_ACCESS_TYPE_NO_PROXY, WINHTTP_NO_PROXY_NAME, WINHTTP_NO_PROXY_BYPASS, 0);
    if (I.Io->Session) {
        WinHttpSetTimeouts(I.Io->Session, 0, static_cast<int>(Options.ConnectTimeoutMs),
                           static_cast<int>(Options.StallTimeoutMs), static_cast<int>(Options.StallTimeoutMs));
        I.Io->Connection = WinHttpConnect(I.Io->Session, Host.c_str(), Parts.nPort, 0);
    }
    I.IoThread = std::thread([Io = I.Io] { Io->Serve(); });
}

THttpSession::~THttpSession() {
    if (!FImpl->IoThread.joinable()) return;
    bool Busy;
    {
        TWinHttpIo::TGuard Guard(FImpl->Io->Lock);
        FImpl->Io->Quit = true;
        Busy = FImpl->Io->Busy || FImpl->Io->HasJob;
        WakeConditionVariable(&FImpl->Io->Wake);
    }
    // A call abandoned by Abort ends on its own within the stall time-out; nobody needs to wait for it.
    if (Busy)
        FImpl->IoThread.detach();
    else
        FImpl->IoThread.join();
}

void THttpSession::Abort() {
    TWinHttpIo& Io = *FImpl->Io;
    TWinHttpIo::TGuard Guard(Io.Lock);
    Io.Aborted = true;
    if (Io.Current) WinHttpCloseHandle(Io.Current);
    Io.Current = nullptr;
    WakeAllConditionVariable(&Io.Done);
}

bool THttpSession::Send(const THttpTransfer& Transfer, THttpTransferResult& Result, std::string& Error) {
    TImpl& I = *FImpl;
    TWinHttpIo& Io = *I.Io;
    Result = THttpTransferResult();
    if (!I.UrlError.empty()) {
        Error = I.UrlError;
        return false;
    }
    THttpReply Failure;
    if (!Io.Session || !Io.Connection) return Fail(Error, Failure, "Opening the HTTP session");
    if (Transfer.BodyBytes > 0xFFFFFFFEu) {
        Error = "The request body is too long";
        return false;
    }
    const std::wstring Method = Utf8ToWide(Transfer.Method);
    const std::wstring Path = I.PathPrefix + (Transfer.Path.starts_with('/') ? L"" : L"/") + Utf8ToWide(Transfer.Path);
    HINTERNET Request = WinHttpOpenRequest(Io.Connection, Method.c_str(), Path.c_str(), L"HTTP/1.1", WINHTTP_NO_REFERER,
                                           WINHTTP_DEFAULT_ACCEPT_TYPES, I.Secure ? WINHTTP_FLAG_SECURE : 0);
    if (!Request) return Fail(Error, Failure, "WinHttpOpenRequest");
    const auto Cancelled = [&] {
        Result.Cancelled = true;
        Error = "The transfer was cancelled";
        return false;
    };
    {
        TWinHttpIo::TGuard Guard(Io.Lock);
        if (Io.Aborted) {
            WinHttpCloseHandle(Request);
            return Cancelled();
        }
        Io.Current = Request;
    }
    // Hands the request handle back: closes it unless Abort already did. True when Abort came.
    auto Finish = [&Io, Request] {
        TWinHttpIo::TGuard Guard(Io.Lock);
        if (Io.Current == Request) WinHttpCloseHandle(Request);
        Io.Current = nullptr;
        return Io.Aborted;
    };

    const int Stall = static_cast<int>(I.Options.StallTimeoutMs);
    WinHttpSetTimeouts(Request, 0, static_cast<int>(I.Options.ConnectTimeoutMs), Stall, Stall);
    DWORD ReplyTimeout = I.Options.StallTimeoutMs;
    WinHttpSetOption(Request, WINHTTP_OPTION_RECEIVE_RESPONSE_TIMEOUT, &ReplyTimeout, sizeof ReplyTimeout);
    DWORD Policy = WINHTTP_OPTION_REDIRECT_POLICY_NEVER;
    WinHttpSetOption(Request, WINHTTP_OPTION_REDIRECT_POLICY, &Policy, sizeof Policy);

    // The job keeps what it needs by value: an abandoned one outlives this call.
    std::wstring Headers;
    for (const auto& [Name, Value] : Transfer.Headers) Headers += Utf8ToWide(Name + ": " + Value) + L"\r\n";
    TWinHttpIo* Shared = &Io;
    const THttpTransfer* Caller = &Transfer;
    const uint64_t BodyBytes = Transfer.BodyBytes;
    const bool CountLink = static_cast<bool>(Transfer.OnLinkBytes);
    uint64_t LinkBytes = 0;
    const auto TellLink = [&](uint64_t Bytes, uint64_t Handed) {
        LinkBytes = std::max(LinkBytes, Bytes);
        Result.LinkCounted = true;
        Transfer.OnLinkBytes(LinkBytes, std::max(LinkBytes, Handed));
    };
    const auto LookAtLink = [&] {
        uint64_t Bytes = 0, Handed = 0;
        if (Io.LinkBytes(Request, Bytes, Handed)) TellLink(Bytes, Handed);
    };
    if (!Io.Run([Shared, Request, Headers, BodyBytes, CountLink,
                 Caller] { Shared->Transfer(Request, Headers, BodyBytes, CountLink, *Caller); },
                CountLink ? std::function<void()>(LookAtLink) : std::function<void()>())) {
        Finish();
        return Cancelled();
    }
    const TWinHttpIo::TOutcome Outcome = std::move(Io.Outcome);
    const bool Aborted = Finish();
    Result.SentBytes = Outcome.SentBytes;
    Result.ReplyBytes = Outcome.ReplyBytes;
    if (Outcome.Thrown) std::rethrow_exception(Outcome.Thrown);
    // A refusal or Abort: cancelled (the closed handle's own error says nothing useful); Abort after the
    // last byte too, since the caller asked for the end and may no longer expect a success.
    if (Outcome.Refused || Aborted) return Cancelled();
    if (Outcome.FailedStep) {
        SetLastError(Outcome.Error);
        Fail(Error, Failure, Outcome.FailedStep);
        if (Outcome.Error == ERROR_WINHTTP_TIMEOUT)
            Error = "No data came for " + std::to_string(I.Options.StallTimeoutMs) + " ms";
        Result.Failure = Failure.Failure;
        return false;
    }
    Result.StatusText = WideToUtf8(Outcome.StatusText);
    if (Outcome.HasLength && Outcome.ReplyBytes != Outcome.Announced) {
        Error = "The HTTP reply ended after " + std::to_string(Outcome.ReplyBytes) + " of " +
                std::to_string(Outcome.Announced) + " bytes";
        Result.Failure.Kind = TNetFailureKind::ConnectionLost;  // the system saw no error: no code
        return false;
    }
    Result.Status = static_cast<int>(Outcome.Status);
    // The whole reply came, so the whole body crossed.
    if (Result.LinkCounted) {
        const uint64_t Whole = BodyBytes > 0 ? Outcome.SentBytes : Outcome.ReplyBytes;
        TellLink(Whole, Whole);
    }
    return true;
}

}  // namespace kovalix
