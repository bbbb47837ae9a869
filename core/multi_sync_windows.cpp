// Windows twin of the machine lock: a named mutex in the global namespace and an unnamed stop event.
// CreateMutexExW and the SDDL conversion exist in Windows 10 and in wine 8: imported directly.
#include "core/multi_sync.h"

// sddl.h needs windows.h first.
// clang-format off
#include "core/os_util_windows.h"
#include "core/shared_mutex_windows.h"

#include <sddl.h>
// clang-format on

#include "base/utf.h"

namespace kovalix {

// SYSTEM and Administrators: full access. Authenticated users: SYNCHRONIZE | MUTEX_MODIFY_STATE,
// enough to wait for and release the mutex from any session, not to change its DACL or owner. A NULL
// DACL would let any user rewrite the DACL and lock every other account out of the arbitration.
PSECURITY_DESCRIPTOR CreateSharedMutexDescriptor() {
    PSECURITY_DESCRIPTOR Descriptor = nullptr;
    if (!ConvertStringSecurityDescriptorToSecurityDescriptorW(L"D:(A;;GA;;;SY)(A;;GA;;;BA)(A;;0x100001;;;AU)",
                                                              SDDL_REVISION_1, &Descriptor, nullptr))
        return nullptr;
    return Descriptor;
}

namespace {

EOSError LockError(const char* What, DWORD Code) {
    return EOSError(std::string(What) + ": " + OSError(Code).Message(), Code);
}

class TPlatformMachineLock : public TMachineLock {
public:
    explicit TPlatformMachineLock(const std::string& Name) {
        CheckName(Name);
        const PSECURITY_DESCRIPTOR Descriptor = CreateSharedMutexDescriptor();
        if (!Descriptor) throw LockError("Cannot build the instance mutex's security descriptor", GetLastError());
        SECURITY_ATTRIBUTES Attributes{sizeof Attributes, Descriptor, FALSE};
        const std::wstring FullName = L"Global\\" + Utf8ToWide(Name);
        // No initial ownership: ownership is only ever taken by the waiting thread.
        FMutex = CreateMutexExW(&Attributes, FullName.c_str(), 0, SharedMutexAccess);
        const DWORD MutexError = GetLastError();
        LocalFree(Descriptor);
        if (!FMutex) throw LockError("Cannot create the instance mutex", MutexError);
        FStopEvent = CreateEventW(nullptr, FALSE, FALSE, nullptr);
        if (!FStopEvent) {
            const DWORD EventError = GetLastError();
            CloseHandle(FMutex);
            throw LockError("Cannot create the instance mutex's stop event", EventError);
        }
    }

    ~TPlatformMachineLock() override {
        CloseHandle(FStopEvent);
        CloseHandle(FMutex);
    }

    bool WaitOwnOrStop() override {
        // The stop event first: when both are signalled the lowest index is reported.
        const HANDLE Handles[2] = {FStopEvent, FMutex};
        const DWORD Result = WaitForMultipleObjects(2, Handles, FALSE, INFINITE);
        switch (Result) {
            case WAIT_OBJECT_0:
                return false;
            case WAIT_OBJECT_0 + 1:
            case WAIT_ABANDONED_0 + 1:  // the previous owner ended without releasing: ours now all the same
                return true;
            case WAIT_FAILED:
                throw LockError("Waiting for the instance mutex failed", GetLastError());
            default:
                throw LockError("Waiting for the instance mutex failed", ERROR_INVALID_FUNCTION);
        }
    }

    void WaitStop() override {
        if (WaitForSingleObject(FStopEvent, INFINITE) == WAIT_FAILED)
            throw LockError("Waiting for the arbiter's stop event failed", GetLastError());
    }

    void Release() override {
        if (!ReleaseMutex(FMutex)) throw LockError("Cannot release the instance mutex", GetLastError());
    }

    void SignalStop() noexcept override { SetEvent(FStopEvent); }

private:
    HANDLE FMutex = nullptr;
    HANDLE FStopEvent = nullptr;
};

}  // namespace

std::unique_ptr<TMachineLock> TMachineLock::CreatePlatform(const std::string& Name, const std::string&) {
    return std::make_unique<TPlatformMachineLock>(Name);
}

}  // namespace kovalix
