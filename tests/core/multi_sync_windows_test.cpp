#include <windows.h>
#include <aclapi.h>
#include <gtest/gtest.h>
#include <sddl.h>

#include <atomic>
#include <chrono>
#include <map>
#include <memory>
#include <string>
#include <thread>

#include "base/exception.h"
#include "base/utf.h"
#include "core/multi_sync.h"
#include "core/multi_sync_test_util.h"
#include "core/mutex_dacl_windows.h"
#include "core/os_util.h"

namespace kovalix {
namespace {

using namespace std::chrono_literals;
using test::WaitUntilActive;

// A name no other test run shares: several test binaries may run under one wineserver.
std::string UniqueName(const char* What) {
    static std::atomic<unsigned> Counter{0};
    return std::string("KovalixTest-") + What + "-" + std::to_string(GetCurrentProcessId()) + "-" +
           std::to_string(Counter++);
}

std::wstring GlobalName(const std::string& Name) { return L"Global\\" + Utf8ToWide(Name); }

std::unique_ptr<TMultiSync> StartArbiter(const std::string& Name) {
    auto Sync = std::make_unique<TMultiSync>(TMachineLock::CreatePlatform(Name));
    Sync->Start();
    return Sync;
}

struct THandle {
    HANDLE Value = nullptr;
    explicit THandle(HANDLE H) : Value(H) {}
    ~THandle() {
        if (Value) CloseHandle(Value);
    }
    THandle(const THandle&) = delete;
    THandle& operator=(const THandle&) = delete;
};

// The holder program, started beside this test binary; it owns the lock once Ready is set.
class THolder {
public:
    explicit THolder(const std::string& LockName)
        : FReadyName(UniqueName("ready")),
          FQuitName(UniqueName("quit")),
          FReady(CreateEventA(nullptr, TRUE, FALSE, FReadyName.c_str())),
          FQuit(CreateEventA(nullptr, TRUE, FALSE, FQuitName.c_str())) {
        wchar_t Path[MAX_PATH];
        const DWORD Length = GetModuleFileNameW(nullptr, Path, MAX_PATH);
        std::wstring Exe(Path, Length);
        Exe = Exe.substr(0, Exe.find_last_of(L"\\/") + 1) + L"multi_sync_holder.exe";
        std::wstring CommandLine =
            L"\"" + Exe + L"\" " + Utf8ToWide(LockName) + L" " + Utf8ToWide(FReadyName) + L" " + Utf8ToWide(FQuitName);
        STARTUPINFOW Startup{};
        Startup.cb = sizeof Startup;
        if (CreateProcessW(Exe.c_str(), CommandLine.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &Startup,
                           &FProcess)) {
            CloseHandle(FProcess.hThread);
            FProcess.hThread = nullptr;
        } else {
            FProcess.hProcess = nullptr;
        }
    }

    ~THolder() {
        if (FProcess.hProcess) {
            TerminateProcess(FProcess.hProcess, 99);
            WaitForSingleObject(FProcess.hProcess, 10000);
            CloseHandle(FProcess.hProcess);
        }
    }

    // True once the holder owns the lock; false when it could not start or ended first.
    bool WaitReady() {
        if (!FProcess.hProcess || !FReady.Value) return false;
        const HANDLE Handles[2] = {FReady.Value, FProcess.hProcess};
        return WaitForMultipleObjects(2, Handles, FALSE, 20000) == WAIT_OBJECT_0;
    }

    void Quit() { SetEvent(FQuit.Value); }
    void Kill() { TerminateProcess(FProcess.hProcess, 77); }

    // The exit code once ended; STILL_ACTIVE when it did not end in time.
    DWORD WaitExit() {
        WaitForSingleObject(FProcess.hProcess, 20000);
        DWORD Code = STILL_ACTIVE;
        GetExitCodeProcess(FProcess.hProcess, &Code);
        return Code;
    }

private:
    std::string FReadyName;
    std::string FQuitName;
    THandle FReady;
    THandle FQuit;
    PROCESS_INFORMATION FProcess{};
};

TEST(MultiSyncWindowsTest, ASingleInstanceBecomesActiveAtOnce) {
    const auto Start = std::chrono::steady_clock::now();
    auto Sync = StartArbiter(UniqueName("single"));
    ASSERT_TRUE(WaitUntilActive(*Sync, 60s));
    EXPECT_LT(std::chrono::steady_clock::now() - Start, 10s);  // only a hang reaches it
}

// Mutexes belong to threads: each arbiter's thread waits for itself, even inside one process.
TEST(MultiSyncWindowsTest, ASecondInstanceWaitsAndTakesOverWhenTheOwnerIsDestroyed) {
    const std::string Name = UniqueName("handover");
    auto First = StartArbiter(Name);
    ASSERT_TRUE(WaitUntilActive(*First, 60s));
    auto Second = StartArbiter(Name);
    auto Third = StartArbiter(Name);
    std::this_thread::sleep_for(200ms);
    EXPECT_FALSE(Second->Active());
    EXPECT_FALSE(Third->Active());

    // Destroying an instance that never became active returns at once.
    const auto Start = std::chrono::steady_clock::now();
    Third.reset();
    EXPECT_LT(std::chrono::steady_clock::now() - Start, 10s);  // only a hang reaches it

    First.reset();
    EXPECT_TRUE(WaitUntilActive(*Second, 60s));
}

// Another program instance owns the lock; it ends cleanly (the mutex is released) or is killed (the
// mutex is abandoned). Either way the waiting instance takes over.
TEST(MultiSyncWindowsTest, AnInstanceInAnotherProcessKeepsThisOneWaitingUntilItEnds) {
    const bool KillCases[] = {false, true};
    for (const bool Kill : KillCases) {
        SCOPED_TRACE(Kill ? "killed" : "ended cleanly");
        const std::string Name = UniqueName("process");
        THolder Holder(Name);
        ASSERT_TRUE(Holder.WaitReady());
        auto Sync = StartArbiter(Name);
        std::this_thread::sleep_for(300ms);
        EXPECT_FALSE(Sync->Active());

        if (Kill)
            Holder.Kill();
        else
            Holder.Quit();
        EXPECT_EQ(Holder.WaitExit(), Kill ? 77u : 0u);
        EXPECT_TRUE(WaitUntilActive(*Sync, 60s));
    }
}

// SYSTEM and administrators keep full control; every other signed-in account may wait for and
// release the mutex but not rewrite its DACL or take it over.
TEST(MultiSyncWindowsTest, AuthenticatedUsersMayOnlyWaitForAndReleaseTheMutex) {
    const std::string Name = UniqueName("dacl");
    auto Lock = TMachineLock::CreatePlatform(Name);
    THandle Mutex(OpenMutexW(READ_CONTROL, FALSE, GlobalName(Name).c_str()));
    ASSERT_NE(Mutex.Value, nullptr) << GetLastError();
    test::ExpectSharedMutexDacl(Mutex.Value);
}

// A mutex made by another account grants this one only wait and release; the lock must ask for no
// more, or opening it is refused and the arbiter never starts. The fixture names another owner
// (SYSTEM) because an object's owner is granted further rights whatever its DACL says.
TEST(MultiSyncWindowsTest, OpensAMutexThatAnotherAccountMade) {
    const std::string Name = UniqueName("narrow");
    PSECURITY_DESCRIPTOR Descriptor = nullptr;
    ASSERT_TRUE(ConvertStringSecurityDescriptorToSecurityDescriptorW(L"O:SYD:(A;;0x100001;;;AU)", SDDL_REVISION_1,
                                                                     &Descriptor, nullptr));
    SECURITY_ATTRIBUTES Attributes{sizeof Attributes, Descriptor, FALSE};
    THandle Existing(CreateMutexExW(&Attributes, GlobalName(Name).c_str(), 0, SYNCHRONIZE));
    LocalFree(Descriptor);
    ASSERT_NE(Existing.Value, nullptr) << GetLastError();
    // The fixture only shows something if full access is really refused.
    THandle Greedy(OpenMutexW(MUTEX_ALL_ACCESS, FALSE, GlobalName(Name).c_str()));
    ASSERT_EQ(Greedy.Value, nullptr);
    ASSERT_EQ(GetLastError(), static_cast<DWORD>(ERROR_ACCESS_DENIED));

    auto Sync = StartArbiter(Name);
    EXPECT_TRUE(WaitUntilActive(*Sync, 60s));
}

TEST(MultiSyncWindowsTest, ANameTakenByAnotherKindOfObjectRaisesTheSystemError) {
    const std::string Name = UniqueName("clash");
    THandle Event(CreateEventW(nullptr, TRUE, FALSE, GlobalName(Name).c_str()));
    ASSERT_NE(Event.Value, nullptr);
    try {
        TMachineLock::CreatePlatform(Name);
        FAIL() << "no exception";
    } catch (const EOSError& Error) {
        EXPECT_EQ(Error.ErrorCode(), static_cast<uint32_t>(ERROR_INVALID_HANDLE));
        EXPECT_NE(Error.Message().find("Cannot create the instance mutex: System error 6: "), std::string::npos)
            << Error.Message();
    }
}

}  // namespace
}  // namespace kovalix
