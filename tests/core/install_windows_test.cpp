/*
 * Tests TNetFilter's driver install and uninstall against a recorded fake system, then checks
 * TInstallMutex against the real Windows object manager. The fixture swaps the global TInstallApi
 * function table for FakeApi and points Fake at a fresh TFakeSystem; TearDown puts the saved table
 * back. Fake service-manager handles are the addresses of two markers, and OpenHandles counts
 * opens minus closes, so a nonzero count after a call means a handle was left open. The mutex
 * tests use names unique per process and per call, so separate tests and test runs do not share
 * objects.
 */
#include "core/install_windows.h"

#include <gtest/gtest.h>

#include <atomic>
#include <set>
#include <string>
#include <vector>

#include "base/utf.h"
#include "core/mutex_dacl_windows.h"

namespace kovalix {
namespace {

// A service manager of services by name, the kit's two registration calls and the boxes, all recorded.
struct TFakeSystem {
    // Kit says whether the filter kit is present; ManagerOpens decides whether the service manager
    // can be opened.
    bool Kit = true;
    bool ManagerOpens = true;
    std::set<std::string> Services;
    // Zero means success. A successful register adds the name to Services, and a successful
    // unregister removes it.
    TNfStatus RegisterAnswer = 0, UnRegisterAnswer = 0;
    // Kit calls in order, each recorded as "register <name>" or "unregister <name>".
    std::vector<std::string> Calls;
    struct TBox {
        HWND Owner;
        std::string Text, Caption;
        UINT Type;
    };
    std::vector<TBox> Boxes;
    // Raised by each successful open and lowered by each close.
    int OpenHandles = 0;
};
// Set only between SetUp and TearDown; the fake functions dereference it without a check.
TFakeSystem* Fake = nullptr;

// Handles are the addresses of these two markers.
char ManagerMarker, ServiceMarker;

bool FakeKitAvailable() { return Fake->Kit; }

TNfStatus FakeRegisterDriver(const char* Name) {
    Fake->Calls.push_back(std::string("register ") + Name);
    if (Fake->RegisterAnswer == 0) Fake->Services.insert(Name);
    return Fake->RegisterAnswer;
}

TNfStatus FakeUnRegisterDriver(const char* Name) {
    Fake->Calls.push_back(std::string("unregister ") + Name);
    if (Fake->UnRegisterAnswer == 0) Fake->Services.erase(Name);
    return Fake->UnRegisterAnswer;
}

// Expects the local machine's default database, opened for reading only. A failing open returns
// null and counts no handle.
SC_HANDLE WINAPI FakeOpenSCManagerA(LPCSTR Machine, LPCSTR Database, DWORD Access) {
    EXPECT_EQ(Machine, nullptr);
    EXPECT_EQ(Database, nullptr);
    EXPECT_EQ(Access, static_cast<DWORD>(GENERIC_READ));
    if (!Fake->ManagerOpens) return nullptr;
    ++Fake->OpenHandles;
    return reinterpret_cast<SC_HANDLE>(&ManagerMarker);
}

SC_HANDLE WINAPI FakeOpenServiceA(SC_HANDLE Manager, LPCSTR Name, DWORD Access) {
    EXPECT_EQ(Manager, reinterpret_cast<SC_HANDLE>(&ManagerMarker));
    EXPECT_EQ(Access, static_cast<DWORD>(GENERIC_READ));
    // A service opens only if its name is in Services, so Services is what any existence check
    // sees.
    if (!Fake->Services.count(Name)) return nullptr;
    ++Fake->OpenHandles;
    return reinterpret_cast<SC_HANDLE>(&ServiceMarker);
}

BOOL WINAPI FakeCloseServiceHandle(SC_HANDLE) {
    --Fake->OpenHandles;
    return TRUE;
}

int WINAPI FakeMessageBoxA(HWND Owner, LPCSTR Text, LPCSTR Caption, UINT Type) {
    Fake->Boxes.push_back({Owner, Text, Caption, Type});
    // Every box is recorded and answered with IDOK.
    return IDOK;
}

// Positions must follow TInstallApi's member order, since the table is initialised by position.
const TInstallApi FakeApi{&FakeKitAvailable, &FakeRegisterDriver,     &FakeUnRegisterDriver, &FakeOpenSCManagerA,
                          &FakeOpenServiceA, &FakeCloseServiceHandle, &FakeMessageBoxA};

class NetFilterTest : public testing::Test {
protected:
    void SetUp() override {
        // The real table is kept first so that TearDown can restore it.
        Saved = InstallApi();
        InstallApi() = FakeApi;
        Fake = &System;
    }
    void TearDown() override {
        InstallApi() = Saved;
        Fake = nullptr;
    }

    TInstallApi Saved{};
    TFakeSystem System;
};

// Each switch against a machine in a given state: what the kit is asked, what boxes say, which services
// remain. Every handle opened is closed again.
TEST_F(NetFilterTest, SwitchesRegisterAndRemoveOnlyWhatTheMachineNeeds) {
    struct TCase {
        const char* Name;
        bool Install;
        bool Kit, ManagerOpens;
        std::set<std::string> Services;
        TNfStatus Answer;
        std::vector<std::string> Calls;
        std::string Box;  // empty: none
        std::set<std::string> After;
    };
    // To read a case: installing beside the legacy driver with answer 0 registers the new driver,
    // then unregisters the legacy one, leaving only the new name. When the service manager cannot
    // be opened, install still registers and touches no legacy driver. Without the kit nothing is
    // called and one error box shows.
    const TCase Cases[] = {
        {"install on a clean machine", true, true, true, {}, 0, {"register Kovalix"}, "", {"Kovalix"}},
        {"install beside the legacy driver",
         true,
         true,
         true,
         {"Skarvel"},
         0,
         {"register Kovalix", "unregister Skarvel"},
         "",
         {"Kovalix"}},
        {"install over an installed driver still removes the legacy one",
         true,
         true,
         true,
         {"Kovalix", "Skarvel"},
         0,
         {"unregister Skarvel"},
         "",
         {"Kovalix"}},
        {"install refused by the kit", true, true, true, {}, 5, {"register Kovalix"}, "Install driver error: 5", {}},
        {"install with a service manager that cannot be opened",
         true,
         true,
         false,
         {},
         0,
         {"register Kovalix"},
         "",
         {"Kovalix"}},
        {"install without the kit",
         true,
         false,
         true,
         {"Skarvel"},
         0,
         {},
         "Filter driver library not found",
         {"Skarvel"}},
        {"uninstall an installed driver",
         false,
         true,
         true,
         {"Kovalix", "Skarvel"},
         0,
         {"unregister Kovalix"},
         "",
         {"Skarvel"}},
        {"uninstall without a driver", false, true, true, {}, 0, {}, "", {}},
        {"uninstall refused by the kit",
         false,
         true,
         true,
         {"Kovalix"},
         -3,
         {"unregister Kovalix"},
         "Uninstall driver error: -3",
         {"Kovalix"}},
        {"uninstall without the kit",
         false,
         false,
         true,
         {"Kovalix"},
         0,
         {},
         "Filter driver library not found",
         {"Kovalix"}},
    };
    for (const TCase& C : Cases) {
        SCOPED_TRACE(C.Name);
        // Each case starts from an empty fake, so the calls, boxes and handle counts of one case
        // do not carry into the next.
        System = TFakeSystem{};
        System.Kit = C.Kit;
        System.ManagerOpens = C.ManagerOpens;
        System.Services = C.Services;
        // One answer serves both kit calls; a nonzero value makes the call fail and leaves
        // Services unchanged.
        System.RegisterAnswer = System.UnRegisterAnswer = C.Answer;
        if (C.Install)
            TNetFilter::Install();
        else
            TNetFilter::Uninstall();
        EXPECT_EQ(System.Calls, C.Calls);
        if (C.Box.empty()) {
            EXPECT_TRUE(System.Boxes.empty()) << System.Boxes.front().Text;
        } else {
            ASSERT_EQ(System.Boxes.size(), 1u);
            EXPECT_EQ(System.Boxes[0].Text, C.Box);
            EXPECT_EQ(System.Boxes[0].Caption, "Kovalix");
            EXPECT_EQ(System.Boxes[0].Owner, nullptr);
            EXPECT_EQ(System.Boxes[0].Type, static_cast<UINT>(MB_OK | MB_ICONERROR));
        }
        // With an unopenable manager, Services is not compared.
        if (C.ManagerOpens) {
            EXPECT_EQ(System.Services, C.After);
        }
        // Every manager or service handle must be closed by the end of every case, failing paths
        // included.
        EXPECT_EQ(System.OpenHandles, 0);
    }
}

// The real service manager of the test machine: the product's service is not registered here.
TEST(NetFilterSystemTest, AServiceThatIsNotRegisteredDoesNotExist) {
    // Queries the real service manager, so a name that nobody registers must report absent.
    EXPECT_FALSE(TNetFilter::ServiceExists("KovalixTestNoSuchService"));
}

std::string UniqueMutexName() {
    static std::atomic<unsigned> Counter{0};
    // The process id plus a per-process counter keeps names apart between tests and between test
    // processes.
    return "KovalixTestInstall-" + std::to_string(GetCurrentProcessId()) + "-" + std::to_string(Counter++);
}

// OpenMutexW's answer for a name: the handle (closed again) or null with the error.
bool MutexExists(const std::wstring& Name, DWORD* Error = nullptr) {
    const HANDLE Mutex = OpenMutexW(SYNCHRONIZE, FALSE, Name.c_str());
    // On failure, Error gets GetLastError right after the open; on success it is 0.
    if (Error) *Error = Mutex ? 0 : GetLastError();
    if (Mutex) CloseHandle(Mutex);
    return Mutex != nullptr;
}

// A setup program looks for either name; a second instance (another session) holds the global one too,
// and the mutexes stay while any holder lives.
TEST(InstallMutexTest, BothMutexesExistWhileAnInstanceHoldsThem) {
    const std::string Name = UniqueMutexName();
    // TInstallMutex creates both the plain name and the same name under the "Global\" prefix.
    const std::wstring Local = Utf8ToWide(Name), Global = L"Global\\" + Local;
    EXPECT_FALSE(MutexExists(Local));
    EXPECT_FALSE(MutexExists(Global));
    {
        const TInstallMutex First(Name);
        EXPECT_EQ(First.Name(), Name);
        EXPECT_TRUE(MutexExists(Local));
        EXPECT_TRUE(MutexExists(Global));
        {
            const TInstallMutex Second(Name);
            // The second holder opens the existing objects, and leaving its scope must not remove
            // them while First still holds them.
            EXPECT_TRUE(MutexExists(Global));
        }
        EXPECT_TRUE(MutexExists(Local));
        EXPECT_TRUE(MutexExists(Global));
    }
    DWORD Error = 0;
    EXPECT_FALSE(MutexExists(Local, &Error));
    // ERROR_FILE_NOT_FOUND, not an access error, shows that both objects are gone once every
    // holder has closed.
    EXPECT_EQ(Error, static_cast<DWORD>(ERROR_FILE_NOT_FOUND));
    EXPECT_FALSE(MutexExists(Global, &Error));
    EXPECT_EQ(Error, static_cast<DWORD>(ERROR_FILE_NOT_FOUND));
}

TEST(InstallMutexTest, BothMutexesCarryTheArbitersDacl) {
    const std::string Name = UniqueMutexName();
    const TInstallMutex Mutexes(Name);
    for (const std::wstring& Full : {Utf8ToWide(Name), L"Global\\" + Utf8ToWide(Name)}) {
        SCOPED_TRACE(WideToUtf8(Full));
        // READ_CONTROL is the access needed to read the object's security descriptor.
        const HANDLE Mutex = OpenMutexW(READ_CONTROL, FALSE, Full.c_str());
        ASSERT_NE(Mutex, nullptr) << GetLastError();
        test::ExpectSharedMutexDacl(Mutex);
        CloseHandle(Mutex);
    }
}

// Setup programs look for exactly this name.
TEST(InstallMutexTest, TheProgramsMutexIsNamedKvxmutex) { EXPECT_EQ(TInstallMutex().Name(), "KVXMUTEX"); }

}  // namespace
}  // namespace kovalix
