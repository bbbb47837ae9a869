#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "platform/net_failure.h"

namespace kovalix {

// One HTTP request: WinHTTP on Windows, libcurl in the Linux twin. HTTP/1.1 without keep-alive and
// without any proxy. Redirects are never followed: a 3xx reply comes back as it is, so a peer cannot
// send us on to a host we did not choose.
struct THttpRequest {
    std::string Method = "GET";                                // "GET" or "POST"
    std::string Url;                                           // http:// or https://
    std::vector<std::pair<std::string, std::string>> Headers;  // extra header lines, name and value
    std::string Body;                                          // sent with POST
    uint32_t TimeoutMs = 5000;               // bounds the whole exchange, from connect to the last byte
    std::size_t MaxReplyBytes = 256 * 1024;  // a longer reply body fails the request
    // Asked now and then while the request waits; true ends it as failed (a stopping thread's flag).
    std::function<bool()> Cancelled;
    // A PEM file of the CAs trusted for https:// instead of the system's roots (tests hand in their own
    // CA; certificates are checked either way). Linux twin only: the Windows twin fails such a request.
    std::string CaFile;
};

struct THttpReply {
    int Status = 0;          // the HTTP status code
    std::string StatusText;  // the reason phrase of the status line as the server sent it ("Bad Request")
    std::string Body;
    // After a failed request: what the network did, with the system's code (Kind None for the client's
    // own failures: a bad URL, a reply too long, a cancel).
    TNetFailure Failure;
};

// Sends the request and reads the reply. False when no complete reply came in time (or it was too long,
// or the URL is not http/https); Error then says why in English, Reply.Failure sorts the network's part
// of it and Reply holds nothing else. A reply with any status is a success here: the caller judges the status.
// Any thread; blocks for at most about TimeoutMs.
bool HttpRequest(const THttpRequest& Request, THttpReply& Reply, std::string& Error);

// ---- Streamed exchanges on a kept connection -------------------------------------------------------------------

// Takes one chunk of a reply body as it arrives; false refuses it and ends the transfer as cancelled.
using THttpReplySink = std::function<bool(const char* Data, std::size_t Bytes)>;
// Fills Buffer with exactly Bytes of the request body; false refuses and ends the transfer as cancelled.
using THttpBodySource = std::function<bool(char* Buffer, std::size_t Bytes)>;

struct THttpSessionOptions {
    std::string BaseUrl;  // http:// or https://, host and port; every transfer's Path is sent there
    uint32_t ConnectTimeoutMs = 10000;
    // No byte moved in either direction for this long fails the transfer: a slow peer may take as long
    // as it likes, a silent one cannot hold us.
    uint32_t StallTimeoutMs = 10000;
    std::string CaFile;  // as THttpRequest::CaFile (Linux twin only)
};

struct THttpTransfer {
    std::string Method = "GET";                                // "GET" or "POST"
    std::string Path = "/";                                    // path and query, from the first slash
    std::vector<std::pair<std::string, std::string>> Headers;  // extra header lines, name and value
    uint64_t BodyBytes = 0;                                    // the request body's length, sent as Content-Length
    THttpBodySource BodySource;  // asked for BodyBytes in chunks; no source sends that many zero bytes
    THttpReplySink ReplySink;    // each chunk of the reply body; none discards it
    // How many body bytes have crossed the link so far, as the system counts them where it can tell: of a
    // request with a body, what the peer acknowledged of it; of one without, what our socket received of
    // the reply's (read or still queued). A source's bytes wait in the socket's send buffer and a reply's
    // in its receive buffer, so counting them as the source gives them runs ahead of the link by that
    // buffer, and counting them as the sink takes them follows when the reader gets to run. Told on the
    // sending thread about every LinkPollMs (or oftener) while the transfer runs, and with the whole body
    // once a whole reply came; never where the system cannot tell. Handed is what the socket had been given
    // of the body by then: of an upload, acknowledgements held up by a busy peer or kernel leave the count
    // behind the link, never ahead of Handed; of a download it equals Bytes.
    std::function<void(uint64_t Bytes, uint64_t Handed)> OnLinkBytes;
};

inline constexpr uint32_t LinkPollMs = 25;

struct THttpTransferResult {
    int Status = 0;            // the HTTP status code; 0 when no reply head came
    std::string StatusText;    // the reason phrase as the server sent it
    uint64_t SentBytes = 0;    // request body bytes the client took from the source
    uint64_t ReplyBytes = 0;   // reply body bytes handed to the sink
    bool LinkCounted = false;  // OnLinkBytes was told at least once
    bool Cancelled = false;    // a sink or source refused, or the session was aborted
    TNetFailure Failure;       // as THttpReply::Failure after a failure
};

// HTTP/1.1 exchanges with one server over a connection that the session keeps open between them (it
// reconnects when the server closed it). Nothing is kept in memory: the body goes out through the source
// and the reply through the sink, chunk by chunk, so a transfer may be of any size. Redirects are never
// followed and no proxy is used, as with HttpRequest.
//
// One thread sends; Abort may come from any other. The sink and the source run while Send waits, on the
// sending thread (Linux) or on a thread of the session's own (Windows), never after Send returned, so
// they may use what the sender keeps on its stack but must not rely on which thread calls them. WinHTTP
// on Windows, libcurl in the Linux twin.
class THttpSession {
public:
    explicit THttpSession(const THttpSessionOptions& Options);
    ~THttpSession();
    THttpSession(const THttpSession&) = delete;
    THttpSession& operator=(const THttpSession&) = delete;

    // One exchange. True when a whole reply came (any status: the caller judges it); false after a
    // failure, a refusal or an abort, with Error in English and Result.Cancelled for the last two.
    bool Send(const THttpTransfer& Transfer, THttpTransferResult& Result, std::string& Error);
    // Ends a Send that is under way at once (it fails as cancelled) and fails every later one. Any thread.
    void Abort();

    struct TImpl;

private:
    std::unique_ptr<TImpl> FImpl;
};

}  // namespace kovalix
