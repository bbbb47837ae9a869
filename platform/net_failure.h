#pragma once

#include <cstdint>
#include <string>

namespace kovalix {

// What a network call that failed ran into, sorted for the words a user reads (core words it in the
// current language); the system's code stays beside it for support.
enum class TNetFailureKind : uint8_t {
    None,            // not the network's failure: the program's own (a cancel, a reply too long), or none
    NameNotFound,    // the host name could not be resolved
    CannotConnect,   // refused, host or network unreachable, network down
    TimedOut,        // no connection, or no data, in time
    ConnectionLost,  // reset or closed while in use
    Secure,          // the secure channel or the server's certificate failed
    BadReply,        // the server's answer was no HTTP
    Other,           // any other system error: SystemText says what
};

struct TNetFailure {
    TNetFailureKind Kind = TNetFailureKind::None;
    // The system's code: WinHTTP's or Winsock's on Windows; errno, the resolver's or libcurl's code in the
    // Linux twin. 0 with Kind None.
    int Code = 0;
    std::string SystemText;  // the system's own words for Code, where it has them (may be empty)
};

// Sorts an error code of the platform's socket calls (Windows: Winsock and WinHTTP; Linux: errno) and
// takes the system's text for it. Platform twins; any thread.
TNetFailure NetFailureOf(int Code);

}  // namespace kovalix
