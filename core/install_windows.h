#pragma once

// Windows build only: the packet-filter driver's service, registered and removed by the "install" and
// "uninstall" switches, and the installer mutexes that tell a setup program the program is running.

#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>

#include <string>

#include "core/net/nfapi_windows.h"

namespace kovalix {

// The calls the driver switches make. Tests swap in fakes; main thread only, before any window.
struct TInstallApi {
    // The kit's library with its entry points (NfApiAvailable).
    bool (*KitAvailable)();
    // nf_registerDriver / nf_unRegisterDriver; only called when KitAvailable.
    TNfStatus (*RegisterDriver)(const char* Name);
    TNfStatus (*UnRegisterDriver)(const char* Name);
    SC_HANDLE(WINAPI* OpenSCManagerA)(LPCSTR Machine, LPCSTR Database, DWORD Access);
    SC_HANDLE(WINAPI* OpenServiceA)(SC_HANDLE Manager, LPCSTR Name, DWORD Access);
    BOOL(WINAPI* CloseServiceHandle)(SC_HANDLE Handle);
    int(WINAPI* MessageBoxA)(HWND Owner, LPCSTR Text, LPCSTR Caption, UINT Type);
};
TInstallApi& InstallApi();

// The driver's service under the product's name, and the legacy version's driver service that
// installing removes. Each step that fails says so in an error box and goes on; nothing raises.
class TNetFilter {
public:
    static constexpr char ServiceName[] = "Kovalix";
    static constexpr char LegacyServiceName[] = "Skarvel";

    // Registers the driver (unless its service exists), then removes the legacy driver's service.
    static void Install();
    // Removes the driver's service when it exists.
    static void Uninstall();
    // The service manager and the service both open for reading; a manager that cannot be opened
    // counts as no service.
    static bool ServiceExists(const char* Name);
    static void InstallService(const char* Name);
    static void UninstallService(const char* Name);
};

// The two named mutexes "Name" (this session) and "Global\Name" (every session), held while the object
// lives. They carry the arbiter's DACL: any signed-in account may open them, none may change them.
// Failures to create them are not reported: the program runs on without them.
class TInstallMutex {
public:
    explicit TInstallMutex(std::string Name = "KVXMUTEX");
    ~TInstallMutex();
    TInstallMutex(const TInstallMutex&) = delete;
    TInstallMutex& operator=(const TInstallMutex&) = delete;

    const std::string& Name() const { return FName; }

private:
    std::string FName;
    HANDLE FLocal = nullptr;
    HANDLE FGlobal = nullptr;
};

}  // namespace kovalix
