#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <utility>
#include <vector>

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
    // After a failed request: the system's code of the failure (the socket's errno in the Linux twin,
    // else libcurl's code; WinHTTP's or Winsock's error on Windows), 0 when there is none.
    int ErrorCode = 0;
};

// Sends the request and reads the reply. False when no complete reply came in time (or it was too long,
// or the URL is not http/https); Error then says why in English, Reply.ErrorCode gives the system's code
// and Reply holds nothing else. A reply with any status is a success here: the caller judges the status.
// Any thread; blocks for at most about TimeoutMs.
bool HttpRequest(const THttpRequest& Request, THttpReply& Reply, std::string& Error);

}  // namespace kovalix
