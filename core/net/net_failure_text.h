#pragma once

#include <cstdint>
#include <string>

#include "platform/net_failure.h"

namespace kovalix {

// How the texts below name a server: its host (a name or an address) and its port when one was named.
struct TServerName {
    std::string Host;
    uint16_t Port = 0;  // 0: none named

    // "host", "host:port" or "[IPv6 address]:port".
    std::string Text() const;
};

// The server of an http:// or https:// URL, with the port only when the URL names one. Text that is no
// such URL stands as the host.
TServerName UrlServer(const std::string& Url);

// The words a user reads for a failed network call, in the current language, with the system's code
// after them for support: "The server smtp.example.test could not be found (error 11001)". Empty for
// Kind None. Any thread.
std::string NetFailureText(const TNetFailure& Failure, const TServerName& Server);
// A request of the HTTP client that failed: NetFailureText when the network failed, else the client's
// own Error (a bad address, a reply too long), which has no code to add.
std::string HttpFailureText(const TNetFailure& Failure, const std::string& Error, const TServerName& Server);
// A reply whose status is not the one asked for, in the current language, with the status line:
// "The server 192.0.2.1:8080 answered 404 Not Found". A redirect, which is never followed, says so.
std::string HttpStatusText(int Status, const std::string& Reason, const TServerName& Server);

}  // namespace kovalix
