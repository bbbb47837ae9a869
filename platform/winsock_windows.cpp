/*
 * Starts Winsock 2.2 at most once per process, thread-safely through call_once, and remembers
 * whether WSAStartup succeeded.
 */
#include "platform/winsock_windows.h"

#include <winsock2.h>

#include <mutex>

namespace kovalix {

bool EnsureWinsock() {
    static std::once_flag Once;
    static bool Started = false;
    std::call_once(Once, [] {
        WSADATA Data;
        Started = WSAStartup(MAKEWORD(2, 2), &Data) == 0;
    });
    return Started;
}

}  // namespace kovalix
