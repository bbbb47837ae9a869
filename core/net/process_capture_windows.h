#pragma once

// Windows build only: the system calls of the stand-in capture, swappable by tests.

#ifndef NOMINMAX
#define NOMINMAX
#endif
// winsock2.h before windows.h; iphlpapi.h and tcpestats.h after both.
// clang-format off
#include <winsock2.h>
#include <ws2tcpip.h>
#include <windows.h>
#include <iphlpapi.h>
#include <tcpestats.h>
// clang-format on

#include <cstdint>
#include <string>

#include "core/net/net_util.h"

namespace kovalix {

// The TCP extended statistics calls are looked up at run time (wine 8 lacks the Get calls and every IPv6
// one); a null pointer means the system does not offer them. Applications source thread only.
struct TTcpEStatsApi {
    DWORD(WINAPI* GetExtendedTcpTable)
    (PVOID Table, PDWORD Size, BOOL Order, ULONG Family, TCP_TABLE_CLASS Class, ULONG Reserved);
    ULONG(WINAPI* SetPerTcpConnectionEStats)
    (PMIB_TCPROW Row, TCP_ESTATS_TYPE Type, PUCHAR Rw, ULONG RwVersion, ULONG RwSize, ULONG Offset);
    ULONG(WINAPI* GetPerTcpConnectionEStats)
    (PMIB_TCPROW Row, TCP_ESTATS_TYPE Type, PUCHAR Rw, ULONG RwVersion, ULONG RwSize, PUCHAR Ros, ULONG RosVersion,
     ULONG RosSize, PUCHAR Rod, ULONG RodVersion, ULONG RodSize);
    ULONG(WINAPI* SetPerTcp6ConnectionEStats)
    (PMIB_TCP6ROW Row, TCP_ESTATS_TYPE Type, PUCHAR Rw, ULONG RwVersion, ULONG RwSize, ULONG Offset);
    ULONG(WINAPI* GetPerTcp6ConnectionEStats)
    (PMIB_TCP6ROW Row, TCP_ESTATS_TYPE Type, PUCHAR Rw, ULONG RwVersion, ULONG RwSize, PUCHAR Ros, ULONG RosVersion,
     ULONG RosSize, PUCHAR Rod, ULONG RodVersion, ULONG RodSize);
    // The process runs with administrator rights (an elevated token): enabling the statistics needs them.
    bool (*IsElevated)();
    // The executable's full path and its description (the file description, else the file name); false
    // for processes whose image cannot be read (the system's, those already gone).
    bool (*Describe)(uint32_t ProcessId, std::string& Path, std::string& Description);
};
// The process's calls, filled on first use.
TTcpEStatsApi& TcpEStatsApi();

// The stand-in's connection id: the same four-tuple of the same family always gives the same key, never 0
// (the program's own entry uses 0).
uint64_t TcpConnectionKey(const TIPAddr& Local, uint16_t LocalPort, const TIPAddr& Remote, uint16_t RemotePort);

}  // namespace kovalix
