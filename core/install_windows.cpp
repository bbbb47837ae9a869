// The driver switches and the installer mutexes. A setup program runs the switches with administrator
// rights; the mutexes live from the program's start to its end.
#include "core/install_windows.h"

#include <utility>

#include "base/format.h"
#include "base/utf.h"
#include "core/shared_mutex_windows.h"

namespace kovalix {

namespace {

constexpr char BoxCaption[] = "Kovalix";

TNfStatus KitRegisterDriver(const char* Name) { return NfApi().nf_registerDriver(Name); }
TNfStatus KitUnRegisterDriver(const char* Name) { return NfApi().nf_unRegisterDriver(Name); }

void ShowError(const std::string& Text) {
    InstallApi().MessageBoxA(nullptr, Text.c_str(), BoxCaption, MB_OK | MB_ICONERROR);
}

// Without the kit neither switch can do anything; the setup program's user learns why.
bool CheckKit() {
    if (InstallApi().KitAvailable()) return true;
    ShowError("Filter driver library not found");
    return false;
}

HANDLE CreateInstallerMutex(const std::wstring& Name, PSECURITY_DESCRIPTOR Descriptor) {
    SECURITY_ATTRIBUTES Attributes{sizeof Attributes, Descriptor, FALSE};
    // Opened with only the rights the DACL grants every account: another session's instance, signed in
    // as someone else, must be able to open the global mutex too.
    return CreateMutexExW(&Attributes, Name.c_str(), 0, SharedMutexAccess);
}

}  // namespace

TInstallApi& InstallApi() {
    static TInstallApi Api{&NfApiAvailable, &KitRegisterDriver,   &KitUnRegisterDriver, ::OpenSCManagerA,
                           ::OpenServiceA,  ::CloseServiceHandle, ::MessageBoxA};
    return Api;
}

void TNetFilter::Install() {
    if (!CheckKit()) return;
    InstallService(ServiceName);
    UninstallService(LegacyServiceName);
}

void TNetFilter::Uninstall() {
    if (!CheckKit()) return;
    UninstallService(ServiceName);
}

bool TNetFilter::ServiceExists(const char* Name) {
    const TInstallApi& Api = InstallApi();
    const SC_HANDLE Manager = Api.OpenSCManagerA(nullptr, nullptr, GENERIC_READ);
    if (!Manager) return false;
    const SC_HANDLE Service = Api.OpenServiceA(Manager, Name, GENERIC_READ);
    if (Service) Api.CloseServiceHandle(Service);
    Api.CloseServiceHandle(Manager);
    return Service != nullptr;
}

void TNetFilter::InstallService(const char* Name) {
    if (ServiceExists(Name)) return;
    if (const TNfStatus Status = InstallApi().RegisterDriver(Name); Status != 0)
        ShowError(Format("Install driver error: %d", {Status}));
}

void TNetFilter::UninstallService(const char* Name) {
    if (!ServiceExists(Name)) return;
    if (const TNfStatus Status = InstallApi().UnRegisterDriver(Name); Status != 0)
        ShowError(Format("Uninstall driver error: %d", {Status}));
}

TInstallMutex::TInstallMutex(std::string Name) : FName(std::move(Name)) {
    const PSECURITY_DESCRIPTOR Descriptor = CreateSharedMutexDescriptor();
    if (!Descriptor) return;
    const std::wstring Wide = Utf8ToWide(FName);
    FLocal = CreateInstallerMutex(Wide, Descriptor);
    FGlobal = CreateInstallerMutex(L"Global\\" + Wide, Descriptor);
    LocalFree(Descriptor);
}

TInstallMutex::~TInstallMutex() {
    if (FGlobal) CloseHandle(FGlobal);
    if (FLocal) CloseHandle(FLocal);
}

}  // namespace kovalix
