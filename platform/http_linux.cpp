// Linux twin of the HTTP client: one libcurl easy handle per request.
#include <curl/curl.h>
#include <linux/tcp.h>  // its tcp_info has tcpi_bytes_acked, glibc's has not
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstring>
#include <memory>
#include <mutex>

#include "platform/http.h"
#include "platform/net_failure.h"

namespace kovalix {

namespace {

struct TSink {
    std::string* Body;
    std::size_t MaxBytes;
    bool TooLong = false;
};

std::size_t WriteBody(char* Data, std::size_t Size, std::size_t Count, void* User) {
    TSink& Sink = *static_cast<TSink*>(User);
    const std::size_t Bytes = Size * Count;
    if (Bytes > Sink.MaxBytes - Sink.Body->size()) {
        Sink.TooLong = true;
        return 0;  // makes curl fail the transfer at once
    }
    Sink.Body->append(Data, Bytes);
    return Bytes;
}

// Keeps the reason phrase of the last status line (an interim 100 reply comes before the real one).
std::size_t ReadHeader(char* Data, std::size_t Size, std::size_t Count, void* User) {
    const std::size_t Bytes = Size * Count;
    std::string_view Line(Data, Bytes);
    if (Line.starts_with("HTTP/")) {
        while (!Line.empty() && (Line.back() == '\r' || Line.back() == '\n')) Line.remove_suffix(1);
        const std::size_t Code = Line.find(' ');
        const std::size_t Text = Code == std::string_view::npos ? Code : Line.find(' ', Code + 1);
        *static_cast<std::string*>(User) = Text == std::string_view::npos ? "" : std::string(Line.substr(Text + 1));
    }
    return Bytes;
}

int CheckCancelled(void* User, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
    const auto& Cancelled = *static_cast<const std::function<bool()>*>(User);
    return Cancelled && Cancelled() ? 1 : 0;
}

class TCurlHeaders {
public:
    ~TCurlHeaders() { curl_slist_free_all(FList); }
    bool Add(const std::string& Line) {
        curl_slist* Next = curl_slist_append(FList, Line.c_str());
        if (!Next) return false;
        FList = Next;
        return true;
    }
    curl_slist* Get() const { return FList; }

private:
    curl_slist* FList = nullptr;
};

// What a failed transfer ran into. libcurl's own code says it for a name, a time-out and the secure
// channel; for a connection that failed or broke, the socket's errno says more where it has one.
TNetFailure CurlFailure(CURLcode Code, long OsError) {
    TNetFailure Failure;
    Failure.Code = OsError != 0 ? static_cast<int>(OsError) : static_cast<int>(Code);
    switch (Code) {
        case CURLE_COULDNT_RESOLVE_HOST:
            Failure.Kind = TNetFailureKind::NameNotFound;
            return Failure;
        case CURLE_OPERATION_TIMEDOUT:
            Failure.Kind = TNetFailureKind::TimedOut;
            return Failure;
        case CURLE_SSL_CONNECT_ERROR:
        case CURLE_PEER_FAILED_VERIFICATION:
        case CURLE_SSL_CACERT_BADFILE:
        case CURLE_SSL_CIPHER:
        case CURLE_SSL_ISSUER_ERROR:
        case CURLE_SSL_INVALIDCERTSTATUS:
        case CURLE_SSL_CLIENTCERT:
            Failure.Kind = TNetFailureKind::Secure;
            return Failure;
        case CURLE_WEIRD_SERVER_REPLY:
            Failure.Kind = TNetFailureKind::BadReply;
            return Failure;
        case CURLE_ABORTED_BY_CALLBACK:
            return {};  // a cancel: the program's own
        default:
            break;
    }
    if (OsError != 0) return NetFailureOf(static_cast<int>(OsError));
    switch (Code) {
        case CURLE_COULDNT_CONNECT:
            Failure.Kind = TNetFailureKind::CannotConnect;
            break;
        case CURLE_GOT_NOTHING:
        case CURLE_SEND_ERROR:
        case CURLE_RECV_ERROR:
        case CURLE_PARTIAL_FILE:
            Failure.Kind = TNetFailureKind::ConnectionLost;
            break;
        default:
            Failure.Kind = TNetFailureKind::Other;
            Failure.SystemText = curl_easy_strerror(Code);
            break;
    }
    return Failure;
}

}  // namespace

bool HttpRequest(const THttpRequest& Request, THttpReply& Reply, std::string& Error) {
    static std::once_flag GlobalInit;
    std::call_once(GlobalInit, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
    Reply = THttpReply();
    if (!Request.Url.starts_with("http://") && !Request.Url.starts_with("https://")) {
        Error = "Unsupported URL: " + Request.Url;
        return false;
    }
    std::unique_ptr<CURL, decltype(&curl_easy_cleanup)> Curl(curl_easy_init(), &curl_easy_cleanup);
    if (!Curl) {
        Error = "The HTTP client could not be created";
        return false;
    }
    TCurlHeaders Headers;
    // No keep-alive, and no "Expect: 100-continue" round trip before a POST body.
    bool HeadersMade = Headers.Add("Connection: close") && Headers.Add("Expect:");
    for (const auto& [Name, Value] : Request.Headers) HeadersMade = HeadersMade && Headers.Add(Name + ": " + Value);
    if (!HeadersMade) {
        Error = "Out of memory";
        return false;
    }

    std::string Body;
    TSink Sink{&Body, Request.MaxReplyBytes};
    CURL* H = Curl.get();
    curl_easy_setopt(H, CURLOPT_URL, Request.Url.c_str());
    curl_easy_setopt(H, CURLOPT_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(H, CURLOPT_HTTP_VERSION, CURL_HTTP_VERSION_1_1);
    curl_easy_setopt(H, CURLOPT_FOLLOWLOCATION, 0L);
    curl_easy_setopt(H, CURLOPT_NOPROXY, "*");  // never through a proxy from the environment
    curl_easy_setopt(H, CURLOPT_NOSIGNAL, 1L);  // time-outs without SIGALRM: we run on worker threads
    curl_easy_setopt(H, CURLOPT_TIMEOUT_MS, static_cast<long>(Request.TimeoutMs));
    curl_easy_setopt(H, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(Request.TimeoutMs));
    curl_easy_setopt(H, CURLOPT_MAXFILESIZE_LARGE, static_cast<curl_off_t>(Request.MaxReplyBytes));
    curl_easy_setopt(H, CURLOPT_HTTPHEADER, Headers.Get());
    curl_easy_setopt(H, CURLOPT_WRITEFUNCTION, &WriteBody);
    curl_easy_setopt(H, CURLOPT_WRITEDATA, &Sink);
    std::string StatusText;
    curl_easy_setopt(H, CURLOPT_HEADERFUNCTION, &ReadHeader);
    curl_easy_setopt(H, CURLOPT_HEADERDATA, &StatusText);
    if (!Request.CaFile.empty()) {
        curl_easy_setopt(H, CURLOPT_CAINFO, Request.CaFile.c_str());
        curl_easy_setopt(H, CURLOPT_CAPATH, nullptr);
    }
    if (Request.Cancelled) {
        curl_easy_setopt(H, CURLOPT_NOPROGRESS, 0L);
        curl_easy_setopt(H, CURLOPT_XFERINFOFUNCTION, &CheckCancelled);
        curl_easy_setopt(H, CURLOPT_XFERINFODATA, const_cast<std::function<bool()>*>(&Request.Cancelled));
    }
    if (Request.Method == "POST") {
        curl_easy_setopt(H, CURLOPT_POST, 1L);
        curl_easy_setopt(H, CURLOPT_POSTFIELDS, Request.Body.data());
        curl_easy_setopt(H, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(Request.Body.size()));
    } else if (Request.Method != "GET") {
        curl_easy_setopt(H, CURLOPT_CUSTOMREQUEST, Request.Method.c_str());
    }

    const CURLcode Code = curl_easy_perform(H);
    if (Code != CURLE_OK) {
        // The socket's own error where the failure had one (a refused or reset connection), so the
        // code and its text say what the system saw; else libcurl's.
        long OsError = 0;
        curl_easy_getinfo(H, CURLINFO_OS_ERRNO, &OsError);
        if (Sink.TooLong || Code == CURLE_FILESIZE_EXCEEDED) {
            Error = "The reply is too long";
            return false;
        }
        Error = curl_easy_strerror(Code);
        if (OsError != 0) Error += std::string(": ") + std::strerror(static_cast<int>(OsError));
        Reply.Failure = CurlFailure(Code, OsError);
        return false;
    }
    long Status = 0;
    curl_easy_getinfo(H, CURLINFO_RESPONSE_CODE, &Status);
    Reply.Status = static_cast<int>(Status);
    Reply.StatusText = std::move(StatusText);
    Reply.Body = std::move(Body);
    return true;
}

}  // namespace kovalix

// ---- THttpSession -----------------------------------------------------------------------------------------------

namespace kovalix {

namespace {

using TSteadyClock = std::chrono::steady_clock;

// What the kernel counted on Socket since it opened: the bytes of ours the peer acknowledged, or those of
// the peer's that came in (read or still queued); false where it does not count them (before 4.2).
bool KernelCount(curl_socket_t Socket, bool Acked, uint64_t& Bytes) {
    tcp_info Info{};
    socklen_t Size = sizeof Info;
    if (getsockopt(Socket, IPPROTO_TCP, TCP_INFO, &Info, &Size) != 0 ||
        Size < offsetof(tcp_info, tcpi_bytes_received) + sizeof Info.tcpi_bytes_received)
        return false;
    Bytes = Acked ? Info.tcpi_bytes_acked : Info.tcpi_bytes_received;
    return true;
}

// The socket of the session's connection, as curl opens and closes it (CURLINFO_ACTIVESOCKET names a
// connection only once a transfer on it is done).
struct TSocketWatch {
    curl_socket_t Socket = CURL_SOCKET_BAD;
};

curl_socket_t OpenSocket(void* User, curlsocktype, curl_sockaddr* Address) {
    const curl_socket_t Socket = socket(Address->family, Address->socktype | SOCK_CLOEXEC, Address->protocol);
    static_cast<TSocketWatch*>(User)->Socket = Socket;
    return Socket;
}

int CloseSocket(void* User, curl_socket_t Socket) {
    auto& Watch = *static_cast<TSocketWatch*>(User);
    if (Watch.Socket == Socket) Watch.Socket = CURL_SOCKET_BAD;
    return close(Socket);
}

// The state one transfer's callbacks share.
struct TTransferState {
    const THttpTransfer* Transfer = nullptr;
    THttpTransferResult* Result = nullptr;
    const TSocketWatch* Watch = nullptr;
    const std::atomic<bool>* Aborted = nullptr;
    uint32_t StallTimeoutMs = 0;
    TSteadyClock::time_point LastActivity;
    bool Refused = false;
    bool Stalled = false;
    // The connection's socket and the kernel's count on it when the request began; the socket is only
    // asked while curl still works on the transfer (afterwards it may be closed and its number reused).
    CURL* Curl = nullptr;
    curl_socket_t Socket = CURL_SOCKET_BAD;
    uint64_t CountBefore = 0;
    uint64_t LinkBytes = 0;

    bool Upload() const { return Transfer->BodyBytes > 0; }

    void TellLinkBytes(uint64_t Bytes, uint64_t Handed) {
        LinkBytes = std::max(LinkBytes, Bytes);
        Result->LinkCounted = true;
        Transfer->OnLinkBytes(LinkBytes, std::max(LinkBytes, Handed));
    }

    // Tells OnLinkBytes what crossed of the body: the kernel's count since the request began (the heads and
    // TLS framing among it, a few hundred bytes a megabyte), never more than the source gave or the reply
    // announced. A look costs a system call, far less than the chunk of 64 KiB that comes with most.
    void LookAtLink() {
        uint64_t Count = 0;
        if (Socket == CURL_SOCKET_BAD || !KernelCount(Socket, Upload(), Count)) return;
        uint64_t Bytes = Count - std::min(Count, CountBefore);
        curl_off_t Length = -1;
        if (Upload())
            Bytes = std::min(Bytes, Result->SentBytes);
        else if (curl_easy_getinfo(Curl, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &Length) == CURLE_OK && Length >= 0)
            Bytes = std::min(Bytes, static_cast<uint64_t>(Length));
        TellLinkBytes(Bytes, Upload() ? Result->SentBytes : Bytes);
    }
};

std::size_t SinkBody(char* Data, std::size_t Size, std::size_t Count, void* User) {
    auto& State = *static_cast<TTransferState*>(User);
    const std::size_t Bytes = Size * Count;
    State.LastActivity = TSteadyClock::now();
    State.LookAtLink();
    if (State.Transfer->ReplySink && !State.Transfer->ReplySink(Data, Bytes)) {
        State.Refused = true;
        return 0;  // curl fails the transfer at once
    }
    State.Result->ReplyBytes += Bytes;
    return Bytes;
}

std::size_t SourceBody(char* Buffer, std::size_t Size, std::size_t Count, void* User) {
    auto& State = *static_cast<TTransferState*>(User);
    State.LastActivity = TSteadyClock::now();
    const uint64_t Left = State.Transfer->BodyBytes - State.Result->SentBytes;
    const std::size_t Bytes = static_cast<std::size_t>(std::min<uint64_t>(Left, Size * Count));
    if (Bytes == 0) return 0;
    State.LookAtLink();
    if (!State.Transfer->BodySource) {
        std::memset(Buffer, 0, Bytes);
    } else if (!State.Transfer->BodySource(Buffer, Bytes)) {
        State.Refused = true;
        return CURL_READFUNC_ABORT;
    }
    State.Result->SentBytes += Bytes;
    return Bytes;
}

std::size_t SessionHeader(char* Data, std::size_t Size, std::size_t Count, void* User) {
    auto& State = *static_cast<TTransferState*>(User);
    State.LastActivity = TSteadyClock::now();
    return ReadHeader(Data, Size, Count, &State.Result->StatusText);
}

// The connection stands (made or reused) and the request is about to go out: where the kernel's count
// on it begins for this transfer.
int BeginRequest(void* User, char*, char*, int, int) {
    auto& State = *static_cast<TTransferState*>(User);
    if (State.Transfer->OnLinkBytes && KernelCount(State.Watch->Socket, State.Upload(), State.CountBefore))
        State.Socket = State.Watch->Socket;
    return CURL_PREREQFUNC_OK;
}

// curl calls this at least once a second while it waits, which bounds both an abort and a stall check.
int WatchTransfer(void* User, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
    auto& State = *static_cast<TTransferState*>(User);
    if (*State.Aborted) return 1;
    if (TSteadyClock::now() - State.LastActivity >= std::chrono::milliseconds(State.StallTimeoutMs)) {
        State.Stalled = true;
        return 1;
    }
    return 0;
}

}  // namespace

// The easy handle runs in a multi handle of the session's own, which keeps the connection between
// transfers, so that Send can look at the connection's socket between curl's steps.
struct THttpSession::TImpl {
    THttpSessionOptions Options;
    std::unique_ptr<CURLM, decltype(&curl_multi_cleanup)> Multi{nullptr, &curl_multi_cleanup};
    std::unique_ptr<CURL, decltype(&curl_easy_cleanup)> Curl{nullptr, &curl_easy_cleanup};  // goes first
    std::atomic<bool> Aborted{false};
    TSocketWatch Watch;

    // curl_easy_perform's loop, with a look at the connection's socket at least every LinkPollMs (and with
    // each chunk of the body).
    CURLcode Perform(TTransferState& State) {
        CURLM* M = Multi.get();
        CURL* H = Curl.get();
        if (curl_multi_add_handle(M, H) != CURLM_OK) return CURLE_FAILED_INIT;
        const int WaitMs = State.Transfer->OnLinkBytes ? static_cast<int>(LinkPollMs) : 1000;
        CURLcode Code = CURLE_OK;
        for (int Running = 1; Running > 0;) {
            if (curl_multi_perform(M, &Running) != CURLM_OK) {
                Code = CURLE_OUT_OF_MEMORY;
                break;
            }
            if (Running == 0) break;
            if (Aborted) {
                Code = CURLE_ABORTED_BY_CALLBACK;
                break;
            }
            State.LookAtLink();
            if (curl_multi_poll(M, nullptr, 0, WaitMs, nullptr) != CURLM_OK) {
                Code = CURLE_OUT_OF_MEMORY;
                break;
            }
        }
        int Left = 0;
        while (CURLMsg* Message = curl_multi_info_read(M, &Left))
            if (Message->msg == CURLMSG_DONE && Message->easy_handle == H) Code = Message->data.result;
        curl_multi_remove_handle(M, H);
        return Code;
    }
};

THttpSession::THttpSession(const THttpSessionOptions& Options) : FImpl(std::make_unique<TImpl>()) {
    static std::once_flag GlobalInit;
    std::call_once(GlobalInit, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
    FImpl->Options = Options;
    while (FImpl->Options.BaseUrl.ends_with('/')) FImpl->Options.BaseUrl.pop_back();
    FImpl->Multi.reset(curl_multi_init());
    if (!FImpl->Multi) return;
    FImpl->Curl.reset(curl_easy_init());
    CURL* H = FImpl->Curl.get();
    if (!H) return;
    curl_easy_setopt(H, CURLOPT_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(H, CURLOPT_HTTP_VERSION, CURL_HTTP_VERSION_1_1);
    curl_easy_setopt(H, CURLOPT_FOLLOWLOCATION, 0L);
    curl_easy_setopt(H, CURLOPT_NOPROXY, "*");
    curl_easy_setopt(H, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(H, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(Options.ConnectTimeoutMs));
    // Larger chunks than curl's 16 KiB default: fewer calls per megabyte on a fast link.
    curl_easy_setopt(H, CURLOPT_BUFFERSIZE, 64L * 1024);
    curl_easy_setopt(H, CURLOPT_UPLOAD_BUFFERSIZE, 64L * 1024);
    curl_easy_setopt(H, CURLOPT_OPENSOCKETFUNCTION, &OpenSocket);
    curl_easy_setopt(H, CURLOPT_OPENSOCKETDATA, &FImpl->Watch);
    curl_easy_setopt(H, CURLOPT_CLOSESOCKETFUNCTION, &CloseSocket);
    curl_easy_setopt(H, CURLOPT_CLOSESOCKETDATA, &FImpl->Watch);
    if (!Options.CaFile.empty()) {
        curl_easy_setopt(H, CURLOPT_CAINFO, FImpl->Options.CaFile.c_str());
        curl_easy_setopt(H, CURLOPT_CAPATH, nullptr);
    }
}

THttpSession::~THttpSession() = default;

void THttpSession::Abort() {
    FImpl->Aborted = true;
    if (FImpl->Multi) curl_multi_wakeup(FImpl->Multi.get());  // out of the wait at once
}

bool THttpSession::Send(const THttpTransfer& Transfer, THttpTransferResult& Result, std::string& Error) {
    Result = THttpTransferResult();
    const std::string& Base = FImpl->Options.BaseUrl;
    if (!Base.starts_with("http://") && !Base.starts_with("https://")) {
        Error = "Unsupported URL: " + Base;
        return false;
    }
    CURL* H = FImpl->Curl.get();
    if (!H) {
        Error = "The HTTP client could not be created";
        return false;
    }
    if (FImpl->Aborted) {
        Result.Cancelled = true;
        Error = "The transfer was cancelled";
        return false;
    }
    TCurlHeaders Headers;
    bool HeadersMade = Headers.Add("Expect:");
    for (const auto& [Name, Value] : Transfer.Headers) HeadersMade = HeadersMade && Headers.Add(Name + ": " + Value);
    if (!HeadersMade) {
        Error = "Out of memory";
        return false;
    }
    TTransferState State;
    State.Transfer = &Transfer;
    State.Result = &Result;
    State.Curl = H;
    State.Watch = &FImpl->Watch;
    State.Aborted = &FImpl->Aborted;
    State.StallTimeoutMs = FImpl->Options.StallTimeoutMs;
    State.LastActivity = TSteadyClock::now();

    const std::string Url = Base + (Transfer.Path.starts_with('/') ? "" : "/") + Transfer.Path;
    curl_easy_setopt(H, CURLOPT_URL, Url.c_str());
    curl_easy_setopt(H, CURLOPT_HTTPHEADER, Headers.Get());
    curl_easy_setopt(H, CURLOPT_WRITEFUNCTION, &SinkBody);
    curl_easy_setopt(H, CURLOPT_WRITEDATA, &State);
    curl_easy_setopt(H, CURLOPT_HEADERFUNCTION, &SessionHeader);
    curl_easy_setopt(H, CURLOPT_HEADERDATA, &State);
    curl_easy_setopt(H, CURLOPT_NOPROGRESS, 0L);
    curl_easy_setopt(H, CURLOPT_XFERINFOFUNCTION, &WatchTransfer);
    curl_easy_setopt(H, CURLOPT_XFERINFODATA, &State);
    curl_easy_setopt(H, CURLOPT_PREREQFUNCTION, &BeginRequest);
    curl_easy_setopt(H, CURLOPT_PREREQDATA, &State);
    if (Transfer.Method == "POST") {
        curl_easy_setopt(H, CURLOPT_POST, 1L);
        curl_easy_setopt(H, CURLOPT_POSTFIELDS, nullptr);
        curl_easy_setopt(H, CURLOPT_READFUNCTION, &SourceBody);
        curl_easy_setopt(H, CURLOPT_READDATA, &State);
        curl_easy_setopt(H, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(Transfer.BodyBytes));
        curl_easy_setopt(H, CURLOPT_CUSTOMREQUEST, nullptr);
    } else {
        curl_easy_setopt(H, CURLOPT_HTTPGET, 1L);
        curl_easy_setopt(H, CURLOPT_CUSTOMREQUEST, Transfer.Method == "GET" ? nullptr : Transfer.Method.c_str());
    }

    const CURLcode Code = FImpl->Perform(State);
    // The next transfer sets its own; none may point into this frame afterwards.
    curl_easy_setopt(H, CURLOPT_HTTPHEADER, nullptr);
    if (Code != CURLE_OK) {
        long OsError = 0;
        curl_easy_getinfo(H, CURLINFO_OS_ERRNO, &OsError);
        if (State.Refused || FImpl->Aborted) {
            Result.Cancelled = true;
            Error = "The transfer was cancelled";
        } else if (State.Stalled) {
            Error = "No data came for " + std::to_string(State.StallTimeoutMs) + " ms";
            Result.Failure = CurlFailure(CURLE_OPERATION_TIMEDOUT, 0);
        } else {
            Error = curl_easy_strerror(Code);
            if (OsError != 0) Error += std::string(": ") + std::strerror(static_cast<int>(OsError));
            Result.Failure = CurlFailure(Code, OsError);
        }
        Result.Status = 0;
        return false;
    }
    long Status = 0;
    curl_easy_getinfo(H, CURLINFO_RESPONSE_CODE, &Status);
    Result.Status = static_cast<int>(Status);
    // The whole reply came, so the whole body crossed.
    if (Result.LinkCounted) {
        const uint64_t Whole = State.Upload() ? Result.SentBytes : Result.ReplyBytes;
        State.TellLinkBytes(Whole, Whole);
    }
    return true;
}

}  // namespace kovalix
