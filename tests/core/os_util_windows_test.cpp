// The Windows twin of the OS services and the hot-key grabber, against the real calls where they are
// safe to make and through the grabber's seam where a failure must be forced.
#include "core/os_util_windows.h"

#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "base/utf.h"

namespace kovalix {
namespace {

// One recorded call to the fake RegisterHotKey.
struct TRegisterCall {
    HWND Window;
    int Id;
    UINT Modifiers;
    UINT Key;
};

// Fakes of the grabber's Win32 calls: they record, and registration fails with NextError when set.
std::vector<TRegisterCall> RegisterCalls;
int UnregisterCount = 0;
// Zero makes registration succeed. Any other value is set as the thread's last error before FALSE
// is returned, which is how the real call reports a failure.
DWORD NextError = 0;

BOOL WINAPI FakeRegisterHotKey(HWND Window, int Id, UINT Modifiers, UINT Key) {
    RegisterCalls.push_back({Window, Id, Modifiers, Key});
    if (NextError == 0) return TRUE;
    SetLastError(NextError);
    return FALSE;
}

BOOL WINAPI FakeUnregisterHotKey(HWND, int) {
    ++UnregisterCount;
    return TRUE;
}

class FakeHotKeyTest : public ::testing::Test {
protected:
    void SetUp() override {
        // The real function table is saved before the fakes are installed, and TearDown puts it
        // back.
        Saved = HotKeyApi();
        HotKeyApi() = {FakeRegisterHotKey, FakeUnregisterHotKey};
        RegisterCalls.clear();
        UnregisterCount = 0;
        NextError = 0;
        Grabber = std::make_unique<TPlatformHotKeyGrabber>();
        // The captureless lambda converts to a plain function and counts each conflict through the
        // Conflicts pointer it receives as Data.
        Grabber->OnConflict = TNotifyEvent([](void* Data, TObject*) { ++*static_cast<int*>(Data); }, &Conflicts);
    }
    void TearDown() override {
        // The grabber is destroyed before the real table returns, so any unregistering it does
        // while being destroyed still reaches the fakes.
        Grabber.reset();
        HotKeyApi() = Saved;
    }
    THotKeyApi Saved{};
    std::unique_ptr<TPlatformHotKeyGrabber> Grabber;
    int Conflicts = 0;
};

TEST_F(FakeHotKeyTest, SetShortCutRegistersTheModifiersTheShortCutNames) {
    const struct {
        uint16_t ShortCut;
        UINT Modifiers;
        UINT Key;
    } Cases[] = {
        {scCtrl | scShift | 'G', MOD_CONTROL | MOD_SHIFT, 'G'},
        {scMeta | 'G', MOD_WIN, 'G'},  // never a bare G for the whole system
        {scAlt | VK_F1, MOD_ALT, VK_F1},
        {scCtrl | scAlt | scShift | scMeta | 'K', MOD_CONTROL | MOD_ALT | MOD_SHIFT | MOD_WIN, 'K'},
    };
    // These pin the flag values that the Modifiers expectations below depend on.
    EXPECT_EQ(MOD_CONTROL | MOD_SHIFT, 6u);
    EXPECT_EQ(static_cast<UINT>(MOD_WIN), 8u);
    for (const auto& Case : Cases) {
        // The counters are reset so that each case sees only the calls of its own SetShortCut.
        RegisterCalls.clear();
        UnregisterCount = 0;
        Grabber->SetShortCut(Case.ShortCut);
        ASSERT_EQ(RegisterCalls.size(), 1u);
        EXPECT_EQ(UnregisterCount, 1);  // the old combination goes first
        EXPECT_EQ(RegisterCalls[0].Window, Grabber->Window());
        EXPECT_EQ(RegisterCalls[0].Id, 0);
        EXPECT_EQ(RegisterCalls[0].Modifiers, Case.Modifiers) << Case.ShortCut;
        EXPECT_EQ(RegisterCalls[0].Key, Case.Key);
    }
}

TEST_F(FakeHotKeyTest, AShortCutOfZeroOnlyUnregisters) {
    // A short cut of zero unregisters the old combination and registers nothing.
    Grabber->SetShortCut(0);
    EXPECT_EQ(UnregisterCount, 1);
    EXPECT_TRUE(RegisterCalls.empty());
}

TEST_F(FakeHotKeyTest, ACombinationHeldElsewhereCallsOnConflictAndThrowsNothing) {
    // This error takes the conflict path: OnConflict fires and no exception is thrown.
    NextError = ERROR_HOTKEY_ALREADY_REGISTERED;
    EXPECT_NO_THROW(Grabber->SetShortCut(scCtrl | 'G'));
    EXPECT_EQ(Conflicts, 1);
}

TEST_F(FakeHotKeyTest, AnyOtherRegistrationFailureThrowsTheSystemError) {
    NextError = ERROR_ACCESS_DENIED;
    try {
        Grabber->SetShortCut(scCtrl | 'G');
        FAIL() << "no exception";
    } catch (const EOSError& Error) {
        EXPECT_EQ(Error.ErrorCode(), static_cast<uint32_t>(ERROR_ACCESS_DENIED));
        // The message carries the error code in decimal, and ERROR_ACCESS_DENIED is 5.
        EXPECT_NE(Error.Message().find("5"), std::string::npos);
    }
    EXPECT_EQ(Conflicts, 0);
}

// A plain function usable as a TNotifyEvent callback; it counts calls through Data.
void CountCall(void* Data, TObject*) { ++*static_cast<int*>(Data); }

TEST(HotKeyGrabberWindowsTest, ASecondGrabberOfTheSameCombinationIsToldOfTheConflict) {
    int FirstConflicts = 0, SecondConflicts = 0;
    // These grabbers use the real Win32 calls rather than the fakes.
    const auto First = CreateHotKeyGrabber(), Second = CreateHotKeyGrabber();
    First->OnConflict = TNotifyEvent(CountCall, &FirstConflicts);
    Second->OnConflict = TNotifyEvent(CountCall, &SecondConflicts);
    const uint16_t Combination = scCtrl | scAlt | scShift | VK_F11;

    First->SetShortCut(Combination);
    // The combination is already held by First, so Second's registration fails and Second's
    // OnConflict fires.
    Second->SetShortCut(Combination);
    EXPECT_EQ(FirstConflicts, 0);
    EXPECT_EQ(SecondConflicts, 1);

    First->SetShortCut(0);  // frees the combination
    Second->SetShortCut(Combination);
    // The count stays at 1, showing that the second registration succeeded once First had released
    // the combination.
    EXPECT_EQ(SecondConflicts, 1);
}

TEST(HotKeyGrabberWindowsTest, WmHotKeyReachesOnHotKeyWithTheGrabberAsSender) {
    TPlatformHotKeyGrabber Grabber;
    TObject* Sender = nullptr;
    Grabber.OnHotKey = TNotifyEvent([](void* Data, TObject* From) { *static_cast<TObject**>(Data) = From; }, &Sender);
    // PostMessageW only queues the message. The PeekMessageW loop dispatches it to the grabber's
    // window on this thread.
    ASSERT_TRUE(PostMessageW(Grabber.Window(), WM_HOTKEY, 0, 0));
    MSG Message;
    while (PeekMessageW(&Message, nullptr, 0, 0, PM_REMOVE)) DispatchMessageW(&Message);
    EXPECT_EQ(Sender, &Grabber);
}

std::string LastHandledError;

TEST(HotKeyGrabberWindowsTest, AnExceptionFromOnHotKeyGoesToTheErrorHandlerNotThroughTheWindow) {
    LastHandledError.clear();
    // The handler rethrows the exception_ptr so that the Exception's message can be read.
    SetHotKeyErrorHandler([](std::exception_ptr Error) {
        try {
            std::rethrow_exception(Error);
        } catch (const Exception& E) {
            LastHandledError = E.Message();
        }
    });
    TPlatformHotKeyGrabber Grabber;
    Grabber.OnHotKey = TNotifyEvent([](void*, TObject*) { throw Exception("graph window failed"); }, nullptr);
    // SendMessageW runs the window procedure before it returns, so the handler has already run.
    // Resetting it afterwards keeps it out of later tests.
    SendMessageW(Grabber.Window(), WM_HOTKEY, 0, 0);
    SetHotKeyErrorHandler(nullptr);
    EXPECT_EQ(LastHandledError, "graph window failed");
}

TEST(OSUtilWindowsTest, TheFirstDayOfWeekFollowsTheLocale) {
    EXPECT_EQ(FirstDayOfWeekOfLocale(MAKELCID(MAKELANGID(LANG_GERMAN, SUBLANG_GERMAN), SORT_DEFAULT)), 1);
    EXPECT_EQ(FirstDayOfWeekOfLocale(MAKELCID(MAKELANGID(LANG_ENGLISH, SUBLANG_ENGLISH_US), SORT_DEFAULT)), 7);
    // A failed locale lookup falls back to Monday, 1.
    EXPECT_EQ(FirstDayOfWeekOfLocale(0x7FFF), 1);  // no such locale: the call fails
}

// Writes AppsUseLightTheme of the current user for one test and puts the old state back.
class DarkThemeTest : public ::testing::Test {
protected:
    static constexpr const wchar_t* KeyPath = L"Software\\Microsoft\\Windows\\CurrentVersion\\Themes\\Personalize";
    static constexpr const wchar_t* ValueName = L"AppsUseLightTheme";

    void SetUp() override {
        ASSERT_EQ(
            RegCreateKeyExW(HKEY_CURRENT_USER, KeyPath, 0, nullptr, 0, KEY_READ | KEY_WRITE, nullptr, &Key, nullptr),
            ERROR_SUCCESS);
        // Size goes in as the buffer's capacity and comes out as the number of bytes read, which
        // OldSize keeps for the restore.
        DWORD Size = sizeof OldData;
        HadValue = RegQueryValueExW(Key, ValueName, nullptr, &OldType, OldData, &Size) == ERROR_SUCCESS;
        OldSize = Size;
    }
    void TearDown() override {
        // Either the old value, with its type and bytes, is written back, or the value created by
        // the test is deleted.
        if (HadValue)
            RegSetValueExW(Key, ValueName, 0, OldType, OldData, OldSize);
        else
            RegDeleteValueW(Key, ValueName);
        RegCloseKey(Key);
    }
    void Write(DWORD Type, const void* Data, DWORD Size) {
        ASSERT_EQ(RegSetValueExW(Key, ValueName, 0, Type, static_cast<const BYTE*>(Data), Size), ERROR_SUCCESS);
    }

    HKEY Key = nullptr;
    bool HadValue = false;
    DWORD OldType = 0, OldSize = 0;
    BYTE OldData[256] = {};
};

TEST_F(DarkThemeTest, OnlyADwordZeroMeansDark) {
    // A missing value counts as light.
    RegDeleteValueW(Key, ValueName);
    EXPECT_FALSE(OSUtilInstance().IsDarkTheme());
    const DWORD Zero = 0, One = 1;
    Write(REG_DWORD, &Zero, sizeof Zero);
    EXPECT_TRUE(OSUtilInstance().IsDarkTheme());
    Write(REG_DWORD, &One, sizeof One);
    EXPECT_FALSE(OSUtilInstance().IsDarkTheme());
    // The size covers L"0" with its terminator, two wide characters.
    Write(REG_SZ, L"0", 2 * sizeof(wchar_t));
    EXPECT_FALSE(OSUtilInstance().IsDarkTheme());
    const BYTE ZeroBytes[4] = {};
    Write(REG_BINARY, ZeroBytes, sizeof ZeroBytes);  // zero bytes, but not an integer
    EXPECT_FALSE(OSUtilInstance().IsDarkTheme());
}

// The test prefix is set to Windows 10, and wine has no Windows 11: the kernel's answer, not the
// compatibility-shimmed one a test program without a manifest would get from GetVersionEx (6.2).
TEST(OSUtilWindowsTest, TheWindowsVersionComesFromTheKernel) {
    const TWindowsVersion Version = OSUtilInstance().GetWindowsVersion();
    EXPECT_EQ(Version.Major, 10u);
    EXPECT_EQ(Version.Minor, 0u);
    EXPECT_GE(Version.Build, 10240u);
    EXPECT_TRUE(OSUtilInstance().IsWindows10OrLater());
    EXPECT_FALSE(OSUtilInstance().IsWindows11());
}

TEST(OSUtilWindowsTest, ExpandEnvironmentReturnsExpansionsLongerThanTheFirstBuffer) {
    // The 300-character value expands to more than the function's first buffer holds.
    const std::string Long(300, 'x');
    ASSERT_TRUE(SetEnvironmentVariableW(L"KOVALIX_TEST_LONG", Utf8ToWide(Long).c_str()));
    EXPECT_EQ(OSUtilInstance().ExpandEnvironment("%KOVALIX_TEST_LONG%\\end"), Long + "\\end");
    // As on Linux, an unset name stays literal.
    EXPECT_EQ(OSUtilInstance().ExpandEnvironment("%KOVALIX_TEST_UNSET%"), "%KOVALIX_TEST_UNSET%");
    // nullptr deletes the variable again.
    SetEnvironmentVariableW(L"KOVALIX_TEST_LONG", nullptr);
}

TEST(OSUtilWindowsTest, DataFoldersExistWithoutATrailingBackslash) {
    const std::string Common = OSUtilInstance().GetCommonDataFolder(), User = OSUtilInstance().GetUserDataFolder();
    for (const std::string& Folder : {Common, User}) {
        ASSERT_FALSE(Folder.empty());
        // GetFileAttributesW then confirms that each folder exists and is a directory.
        EXPECT_NE(Folder.back(), '\\');
        const DWORD Attributes = GetFileAttributesW(Utf8ToWide(Folder).c_str());
        EXPECT_NE(Attributes, INVALID_FILE_ATTRIBUTES);
        EXPECT_TRUE(Attributes & FILE_ATTRIBUTE_DIRECTORY);
    }
    // An empty first name adds only Kovalix to the common folder.
    EXPECT_EQ(OSUtilInstance().GetDataFolder("", "Kovalix"), Common + "\\Kovalix");
}

TEST(OSUtilWindowsTest, ShellOpenOfAMissingFileFailsWithoutAnErrorBox) {
    // A missing file makes ShellOpen return false.
    EXPECT_FALSE(OSUtilInstance().ShellOpen("C:\\kovalix-missing\\nothing.txt"));
}

}  // namespace
}  // namespace kovalix
