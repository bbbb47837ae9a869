// Linux twin of the network failure's sorting: the errno values of socket calls; the resolver's and
// libcurl's codes are sorted where they arise (tls_linux.cpp, http_linux.cpp).
#include <cerrno>
#include <cstring>

#include "platform/net_failure.h"

namespace kovalix {

TNetFailure NetFailureOf(int Code) {
    TNetFailure Failure;
    Failure.Code = Code;
    switch (Code) {
        case ECONNREFUSED:
        case EHOSTUNREACH:
        case ENETUNREACH:
        case ENETDOWN:
        case EADDRNOTAVAIL:
            Failure.Kind = TNetFailureKind::CannotConnect;
            break;
        case ETIMEDOUT:
            Failure.Kind = TNetFailureKind::TimedOut;
            break;
        case ECONNRESET:
        case ECONNABORTED:
        case ENETRESET:
        case EPIPE:
            Failure.Kind = TNetFailureKind::ConnectionLost;
            break;
        default:
            Failure.Kind = TNetFailureKind::Other;
            Failure.SystemText = std::strerror(Code);
            break;
    }
    return Failure;
}

}  // namespace kovalix
