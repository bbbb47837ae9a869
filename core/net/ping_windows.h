#pragma once

// Windows build only: the optional calls of ping and neighbour resolution, swappable by tests.

#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <winsock2.h>
#include <ws2tcpip.h>
#include <windows.h>
#include <iphlpapi.h>
#include <netioapi.h>
// After the IP Helper's types, which it uses without including them.
#include <icmpapi.h>

#include "core/net/ping.h"

namespace kovalix {

// Looked up at run time; any may be null (wine 8 lacks Icmp6ParseReplies and ResolveIpNetEntry2, and only
// stubs SendARP). IcmpCreateFile and IcmpSendEcho are imported: every system has them. Each call takes a
// copy, so swap them only while no ping runs.
struct TPingApi {
    HANDLE(WINAPI* Icmp6CreateFile)();
    DWORD(WINAPI* Icmp6SendEcho2)
    (HANDLE Handle, HANDLE Event, FARPROC ApcRoutine, PVOID ApcContext, sockaddr_in6* Source, sockaddr_in6* Destination,
     LPVOID Data, WORD DataSize, PIP_OPTION_INFORMATION Options, LPVOID Reply, DWORD ReplySize, DWORD Timeout);
    DWORD(WINAPI* Icmp6ParseReplies)(LPVOID Reply, DWORD ReplySize);
    DWORD(WINAPI* ResolveIpNetEntry2)(PMIB_IPNET_ROW2 Row, const SOCKADDR_INET* Source);
    DWORD(WINAPI* GetIpNetTable2)(ADDRESS_FAMILY Family, PMIB_IPNET_TABLE2* Table);
    VOID(WINAPI* FreeMibTable)(PVOID Memory);
    DWORD(WINAPI* SendARP)(IPAddr Destination, IPAddr Source, PVOID MAC, PULONG MACBytes);
    // Imported, but in the table so that a test's made-up ICMPv6 handle is closed by the test's call.
    BOOL(WINAPI* IcmpCloseHandle)(HANDLE Handle);
};
// The process's calls, looked up on first use.
TPingApi& PingApi();

}  // namespace kovalix
