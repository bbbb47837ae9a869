#pragma once

// Windows build only: the system calls of the connection table, swappable by tests.

#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <winsock2.h>
#include <ws2tcpip.h>
#include <windows.h>
#include <iphlpapi.h>

#include "core/net/net_stat.h"

namespace kovalix {

// The table calls are imported; the owner-module calls are looked up at run time (wine lacks them) and
// may be null, in which case the owner's path comes from the process itself. Main thread only.
struct TNetStatApi {
    DWORD(WINAPI* GetExtendedTcpTable)
    (PVOID Table, PDWORD Size, BOOL Order, ULONG Family, TCP_TABLE_CLASS Class, ULONG Reserved);
    DWORD(WINAPI* GetExtendedUdpTable)
    (PVOID Table, PDWORD Size, BOOL Order, ULONG Family, UDP_TABLE_CLASS Class, ULONG Reserved);
    DWORD(WINAPI* GetOwnerModuleFromTcpEntry)
    (PMIB_TCPROW_OWNER_MODULE Row, TCPIP_OWNER_MODULE_INFO_CLASS Class, PVOID Buffer, PDWORD Size);
    DWORD(WINAPI* GetOwnerModuleFromUdpEntry)
    (PMIB_UDPROW_OWNER_MODULE Row, TCPIP_OWNER_MODULE_INFO_CLASS Class, PVOID Buffer, PDWORD Size);
    DWORD(WINAPI* GetOwnerModuleFromTcp6Entry)
    (PMIB_TCP6ROW_OWNER_MODULE Row, TCPIP_OWNER_MODULE_INFO_CLASS Class, PVOID Buffer, PDWORD Size);
    DWORD(WINAPI* GetOwnerModuleFromUdp6Entry)
    (PMIB_UDP6ROW_OWNER_MODULE Row, TCPIP_OWNER_MODULE_INFO_CLASS Class, PVOID Buffer, PDWORD Size);
};
// The process's calls, filled on first use.
TNetStatApi& NetStatApi();

}  // namespace kovalix
