// Logon start against the real registry and the real registry tool of the system folder: a spy stands
// in for the elevated start, records what it is asked and runs the tool itself (the test prefix's
// process may write HKLM), so the value the tool wrote is read back.
#include "core/autostart_windows.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "base/utf.h"
#include "core/os_util_windows.h"

namespace kovalix {
namespace {

struct TShellExecuteCall {
    std::wstring Verb, File, Parameters;
    int Show = -1;
    ULONG Mask = 0;
};

std::vector<TShellExecuteCall> Calls;
DWORD Refuse = 0;  // the error the next start fails with (the user declined elevation)

// Runs what it was asked by full path, without elevation, and waits for it so the test can read back.
BOOL WINAPI SpyShellExecute(SHELLEXECUTEINFOW* Info) {
    Calls.push_back({Info->lpVerb ? Info->lpVerb : L"", Info->lpFile, Info->lpParameters ? Info->lpParameters : L"",
                     Info->nShow, Info->fMask});
    if (Refuse) {
        SetLastError(Refuse);
        return FALSE;
    }
    std::wstring Line = L"\"" + std::wstring(Info->lpFile) + L"\" " + Info->lpParameters;
    STARTUPINFOW Startup{};
    Startup.cb = sizeof(Startup);
    PROCESS_INFORMATION Process{};
    if (!CreateProcessW(Info->lpFile, Line.data(), nullptr, nullptr, FALSE, CREATE_NO_WINDOW, nullptr, nullptr,
                        &Startup, &Process))
        return FALSE;
    WaitForSingleObject(Process.hProcess, 30000);
    CloseHandle(Process.hThread);
    CloseHandle(Process.hProcess);
    return TRUE;
}

class AutoStartTest : public testing::Test {
protected:
    void SetUp() override {
        Calls.clear();
        Refuse = 0;
        Saved = AutoStartShellExecute();
        AutoStartShellExecute() = &SpyShellExecute;
        RegDeleteKeyValueW(HKEY_LOCAL_MACHINE, RunKey().c_str(), ValueName);
    }
    void TearDown() override {
        RegDeleteKeyValueW(HKEY_LOCAL_MACHINE, RunKey().c_str(), ValueName);
        AutoStartShellExecute() = Saved;
    }
    static std::wstring RunKey() { return Utf8ToWide(AutoStartRunKey); }
    // The value's data, or nothing.
    static std::optional<std::wstring> Stored() {
        wchar_t Data[1024] = {};
        DWORD Size = sizeof(Data);
        if (RegGetValueW(HKEY_LOCAL_MACHINE, RunKey().c_str(), ValueName, RRF_RT_REG_SZ, nullptr, Data, &Size) !=
            ERROR_SUCCESS)
            return std::nullopt;
        return std::wstring(Data);
    }

    static constexpr const wchar_t* ValueName = L"KovalixLogonTest";
    TShellExecuteExW Saved = nullptr;
    TAutoStart Entry{"KovalixLogonTest", R"(C:\Program Files\Kovalix\kovalix.exe)"};
};

TEST_F(AutoStartTest, EnablingStartsTheSystemFoldersRegistryToolElevatedAndTheValueReadsBack) {
    ASSERT_FALSE(Entry.GetEnabled());
    Entry.SetEnabled(true);

    ASSERT_EQ(Calls.size(), 1u);
    EXPECT_EQ(Calls[0].File, SystemProgramPath(L"reg.exe"));
    EXPECT_NE(Calls[0].File.find(L'\\'), std::wstring::npos) << "a full path, never a bare name";
    EXPECT_EQ(Calls[0].Verb, L"runas");
    EXPECT_EQ(Calls[0].Show, SW_HIDE);
    EXPECT_EQ(Calls[0].Mask, 0u) << "no waiting for the tool";
    EXPECT_EQ(Stored(), LR"("C:\Program Files\Kovalix\kovalix.exe" /auto)");
    EXPECT_TRUE(Entry.GetEnabled());

    Entry.SetEnabled(true);  // the value is there: the tool is not started again
    EXPECT_EQ(Calls.size(), 1u);

    Entry.SetEnabled(false);
    ASSERT_EQ(Calls.size(), 2u);
    EXPECT_EQ(Calls[1].File, SystemProgramPath(L"reg.exe"));
    EXPECT_EQ(Stored(), std::nullopt);
    EXPECT_FALSE(Entry.GetEnabled());
    Entry.SetEnabled(false);
    EXPECT_EQ(Calls.size(), 2u);
}

// A moved program leaves a stale path that still counts as enabled: the data is not compared.
TEST_F(AutoStartTest, AnyValueOfTheNameCountsAsEnabled) {
    ASSERT_EQ(RegSetKeyValueW(HKEY_LOCAL_MACHINE, RunKey().c_str(), ValueName, REG_SZ, L"\"X:\\gone.exe\"", 30),
              ERROR_SUCCESS);
    EXPECT_TRUE(Entry.GetEnabled());
    Entry.SetEnabled(true);
    EXPECT_TRUE(Calls.empty());
}

TEST_F(AutoStartTest, ADeclinedElevationRaisesTheSystemErrorAndChangesNothing) {
    Refuse = ERROR_CANCELLED;
    try {
        Entry.SetEnabled(true);
        FAIL() << "no error";
    } catch (const EOSError& E) {
        EXPECT_EQ(E.ErrorCode(), static_cast<uint32_t>(ERROR_CANCELLED));
    }
    EXPECT_FALSE(Entry.GetEnabled());
}

}  // namespace
}  // namespace kovalix
