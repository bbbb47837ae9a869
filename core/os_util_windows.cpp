// Windows twin of the OS services and the hot-key grabber. Every call here exists in Windows 10 and
// in wine 8, so nothing needs run-time lookup.
#include "core/os_util_windows.h"

#include <objbase.h>
#include <shellapi.h>
#include <shlobj.h>

#include <cwchar>
#include <string_view>
#include <vector>

#include "base/optional_proc_windows.h"
#include "base/utf.h"

namespace kovalix {

const char PathDelim = '\\';

namespace {

// Text for a Win32 call; false when it holds a NUL, at which the call would silently cut it.
bool ToWideText(const std::string& Text, std::wstring& Result) {
    if (Text.find('\0') != std::string::npos) return false;
    Result = Utf8ToWide(Text);
    return true;
}

std::string FromBuffer(const wchar_t* Buffer, std::size_t Capacity) {
    return WideToUtf8(std::wstring_view(Buffer, wcsnlen(Buffer, Capacity)));
}

std::string StripTrailingDelimiter(std::string Path) {
    while (Path.size() > 1 && (Path.back() == '\\' || Path.back() == '/')) Path.pop_back();
    return Path;
}

// CSIDL_FLAG_CREATE makes the folder when it is missing.
std::string SpecialFolder(int Csidl) {
    wchar_t Path[MAX_PATH] = {};
    if (SHGetFolderPathW(nullptr, Csidl | CSIDL_FLAG_CREATE, nullptr, SHGFP_TYPE_CURRENT, Path) != S_OK) return {};
    return StripTrailingDelimiter(FromBuffer(Path, MAX_PATH));
}

// The file name of the running executable, without its folder.
std::wstring ProgramFileName() {
    std::vector<wchar_t> Buffer(32768);
    const DWORD Length = GetModuleFileNameW(nullptr, Buffer.data(), static_cast<DWORD>(Buffer.size()));
    if (Length == 0 || Length >= Buffer.size()) return L"tmp";
    const std::wstring_view Path(Buffer.data(), Length);
    const std::size_t Slash = Path.find_last_of(L"\\/");
    return std::wstring(Slash == std::wstring_view::npos ? Path : Path.substr(Slash + 1));
}

// A UTC file time as a local date-time.
bool FileTimeToDateTime(const FILETIME& Time, TDateTime& Result) {
    FILETIME Local;
    SYSTEMTIME System;
    if (!FileTimeToLocalFileTime(&Time, &Local) || !FileTimeToSystemTime(&Local, &System)) return false;
    TDateTime Date, TimeOfDay;
    if (!TryEncodeDate(System.wYear, System.wMonth, System.wDay, Date) ||
        !TryEncodeTime(System.wHour, System.wMinute, System.wSecond, System.wMilliseconds, TimeOfDay))
        return false;
    // Before 1899-12-30 the day count is negative and the time of day counts away from zero.
    Result = Date >= 0 ? Date + TimeOfDay : Date - TimeOfDay;
    return true;
}

class TPlatformOSUtil : public TOSUtil {
public:
    bool IsAdmin() const override {
        SID_IDENTIFIER_AUTHORITY NtAuthority = SECURITY_NT_AUTHORITY;
        PSID Administrators = nullptr;
        if (!AllocateAndInitializeSid(&NtAuthority, 2, SECURITY_BUILTIN_DOMAIN_RID, DOMAIN_ALIAS_RID_ADMINS, 0, 0, 0, 0,
                                      0, 0, &Administrators))
            return false;
        BOOL Member = FALSE;
        const BOOL Ok = CheckTokenMembership(nullptr, Administrators, &Member);
        FreeSid(Administrators);
        return Ok && Member;
    }

    bool IsDarkTheme() const override {
        HKEY Key;
        if (RegOpenKeyExW(HKEY_CURRENT_USER, L"Software\\Microsoft\\Windows\\CurrentVersion\\Themes\\Personalize", 0,
                          KEY_READ, &Key) != ERROR_SUCCESS)
            return false;
        DWORD Type = 0, Value = 1, Size = sizeof Value;
        const LSTATUS Status =
            RegQueryValueExW(Key, L"AppsUseLightTheme", nullptr, &Type, reinterpret_cast<BYTE*>(&Value), &Size);
        RegCloseKey(Key);
        // Only a DWORD reads as an integer; a text "0" does not count.
        return Status == ERROR_SUCCESS && Type == REG_DWORD && Size == sizeof Value && Value == 0;
    }

    std::string GetUserName() const override {
        wchar_t Buffer[257] = {};
        DWORD Size = 257;
        if (!::GetUserNameW(Buffer, &Size)) return {};
        return FromBuffer(Buffer, 257);
    }

    std::string GetComputerName() const override {
        wchar_t Buffer[16] = {};
        DWORD Size = 16;
        if (!::GetComputerNameW(Buffer, &Size)) return {};
        return FromBuffer(Buffer, 16);
    }

    std::string GetUserDataFolder() const override { return SpecialFolder(CSIDL_APPDATA); }

    std::string GetCommonDataFolder() const override { return SpecialFolder(CSIDL_COMMON_APPDATA); }

    TIconSize GetSmallIconSize() const override {
        return {GetSystemMetrics(SM_CXSMICON), GetSystemMetrics(SM_CYSMICON)};
    }

    int GetFirstDayOfWeek() const override { return FirstDayOfWeekOfLocale(LOCALE_USER_DEFAULT); }

    bool GetDiskSpace(const std::string& Path, uint64_t& FreeBytes, uint64_t& TotalBytes) const override {
        std::wstring WidePath;
        ULARGE_INTEGER Free, Total;
        if (!ToWideText(Path, WidePath) || !GetDiskFreeSpaceExW(WidePath.c_str(), &Free, &Total, nullptr)) return false;
        FreeBytes = Free.QuadPart;
        TotalBytes = Total.QuadPart;
        return true;
    }

    bool IsDirectoryWritable(const std::string& Folder) const override {
        std::wstring WideFolder;
        if (!ToWideText(Folder, WideFolder)) return false;
        // Unique number 0: the system picks a free name and creates the file; it uses 3 prefix characters.
        wchar_t TempName[MAX_PATH] = {};
        if (GetTempFileNameW(WideFolder.c_str(), ProgramFileName().c_str(), 0, TempName) == 0) return false;
        DeleteFileW(TempName);
        return true;
    }

    std::string ExpandEnvironment(const std::string& Text) const override {
        std::wstring In;
        if (!ToWideText(Text, In)) return Text;
        std::wstring Buffer(261, L'\0');
        // A result that does not fit makes the call report the size it needs (terminator included);
        // retry with that, a few times in case the environment grows in between.
        for (int Attempt = 0; Attempt < 4; ++Attempt) {
            const DWORD Needed =
                ExpandEnvironmentStringsW(In.c_str(), Buffer.data(), static_cast<DWORD>(Buffer.size()));
            if (Needed == 0) return Text;
            if (Needed <= Buffer.size()) return FromBuffer(Buffer.data(), Buffer.size());
            Buffer.assign(Needed, L'\0');
        }
        return Text;
    }

    bool GetFileInfo(const std::string& Path, TDateTime& Created, TDateTime& Modified,
                     uint64_t& SizeBytes) const override {
        std::wstring WidePath;
        WIN32_FILE_ATTRIBUTE_DATA Data;
        if (!ToWideText(Path, WidePath) || !GetFileAttributesExW(WidePath.c_str(), GetFileExInfoStandard, &Data))
            return false;
        TDateTime CreatedTime, ModifiedTime;
        if (!FileTimeToDateTime(Data.ftCreationTime, CreatedTime) ||
            !FileTimeToDateTime(Data.ftLastWriteTime, ModifiedTime))
            return false;
        Created = CreatedTime;
        Modified = ModifiedTime;
        SizeBytes = static_cast<uint64_t>(Data.nFileSizeHigh) << 32 | Data.nFileSizeLow;
        return true;
    }

    TWindowsVersion GetWindowsVersion() const override {
        // RtlGetVersion answers with the real version whatever the manifest says; ntdll is in every
        // process, so GetModuleHandle suffices. The record's size field must be set or the call fails.
        using TRtlGetVersion = LONG(WINAPI*)(OSVERSIONINFOW*);
        static const auto RtlGetVersion = OptionalProc<TRtlGetVersion>(GetModuleHandleW(L"ntdll.dll"), "RtlGetVersion");
        OSVERSIONINFOW Info = {};
        Info.dwOSVersionInfoSize = sizeof Info;
        if (!RtlGetVersion || RtlGetVersion(&Info) != 0) return {};
        return {Info.dwMajorVersion, Info.dwMinorVersion, Info.dwBuildNumber};
    }

    bool ShellOpen(const std::string& Target) const override {
        std::wstring File;
        if (!ToWideText(Target, File)) return false;
        // The shell may hand the work to COM extensions, so the calling thread needs COM; any thread
        // may call this. An apartment of another kind already there (RPC_E_CHANGED_MODE) serves too.
        const HRESULT Com = CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED | COINIT_DISABLE_OLE1DDE);
        SHELLEXECUTEINFOW Info = {};
        Info.cbSize = sizeof Info;
        // No error box from the shell: the caller reports failure (and a box would block a worker).
        Info.fMask = SEE_MASK_FLAG_NO_UI;
        Info.lpVerb = L"open";
        Info.lpFile = File.c_str();
        Info.nShow = SW_SHOWNORMAL;
        const bool Ok = ShellExecuteExW(&Info) != FALSE;
        if (SUCCEEDED(Com)) CoUninitialize();
        return Ok;
    }
};

constexpr wchar_t HotKeyWindowClass[] = L"KovalixHotKeyGrabber";
constexpr int HotKeyId = 0;

}  // namespace

std::unique_ptr<TOSUtil> TOSUtil::CreatePlatform() { return std::make_unique<TPlatformOSUtil>(); }

int FirstDayOfWeekOfLocale(LCID Locale) {
    char Buffer[2] = {};
    if (GetLocaleInfoA(Locale, LOCALE_IFIRSTDAYOFWEEK, Buffer, 2) == 0) return 1;
    // '0' is Monday .. '6' Sunday.
    if (Buffer[0] < '0' || Buffer[0] > '6') return 1;
    return Buffer[0] - '0' + 1;
}

EOSError OSError(DWORD Code) {
    wchar_t Text[512] = {};
    const DWORD Length = FormatMessageW(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr, Code, 0,
                                        Text, 512, nullptr);
    std::string Message = "System error " + std::to_string(Code);
    std::string Description = WideToUtf8(std::wstring_view(Text, Length));
    while (!Description.empty() &&
           (Description.back() == '\n' || Description.back() == '\r' || Description.back() == ' '))
        Description.pop_back();
    if (!Description.empty()) Message += ": " + Description;
    return EOSError(Message, Code);
}

std::wstring SystemProgramPath(const std::wstring& FileName) {
    std::wstring Folder(MAX_PATH, L'\0');
    UINT Length = GetSystemDirectoryW(Folder.data(), static_cast<UINT>(Folder.size()));
    if (Length >= Folder.size()) {  // the size needed, terminator included
        Folder.resize(Length);
        Length = GetSystemDirectoryW(Folder.data(), static_cast<UINT>(Folder.size()));
    }
    if (Length == 0 || Length >= Folder.size()) throw OSError(Length == 0 ? GetLastError() : ERROR_INSUFFICIENT_BUFFER);
    Folder.resize(Length);
    if (Folder.back() != L'\\') Folder += L'\\';
    return Folder + FileName;
}

TColor SystemColor(uint8_t Index) { return GetSysColor(Index); }

THotKeyApi& HotKeyApi() {
    static THotKeyApi Api{::RegisterHotKey, ::UnregisterHotKey};
    return Api;
}

bool THotKeyGrabber::Supported() { return true; }

std::unique_ptr<THotKeyGrabber> CreateHotKeyGrabber() { return std::make_unique<TPlatformHotKeyGrabber>(); }

TPlatformHotKeyGrabber::TPlatformHotKeyGrabber() {
    static const ATOM WindowClass = [] {
        WNDCLASSEXW Class = {};
        Class.cbSize = sizeof Class;
        Class.lpfnWndProc = &WindowProc;
        Class.hInstance = GetModuleHandleW(nullptr);
        Class.lpszClassName = HotKeyWindowClass;
        return RegisterClassExW(&Class);
    }();
    if (WindowClass == 0) throw OSError(GetLastError());
    FWindow = CreateWindowExW(0, HotKeyWindowClass, L"", 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr,
                              GetModuleHandleW(nullptr), nullptr);
    if (!FWindow) throw OSError(GetLastError());
    // The window finds its grabber through its user data; until it is set, messages get default handling.
    SetWindowLongPtrW(FWindow, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(this));
}

TPlatformHotKeyGrabber::~TPlatformHotKeyGrabber() {
    HotKeyApi().UnregisterHotKey(FWindow, HotKeyId);
    SetWindowLongPtrW(FWindow, GWLP_USERDATA, 0);
    DestroyWindow(FWindow);
}

void TPlatformHotKeyGrabber::Register() {
    HotKeyApi().UnregisterHotKey(FWindow, HotKeyId);
    if (Key() == 0) return;
    UINT Modifiers = 0;
    if (Shift() & ssShift) Modifiers |= MOD_SHIFT;
    if (Shift() & ssAlt) Modifiers |= MOD_ALT;
    if (Shift() & ssCtrl) Modifiers |= MOD_CONTROL;
    // Without MOD_WIN a Win+G short cut would take a bare G from every program.
    if (Shift() & ssMeta) Modifiers |= MOD_WIN;
    if (HotKeyApi().RegisterHotKey(FWindow, HotKeyId, Modifiers, Key())) return;
    const DWORD Error = GetLastError();
    if (Error != ERROR_HOTKEY_ALREADY_REGISTERED) throw OSError(Error);
    OnConflict(this);
}

LRESULT CALLBACK TPlatformHotKeyGrabber::WindowProc(HWND Window, UINT Message, WPARAM WParam, LPARAM LParam) {
    if (Message == WM_HOTKEY) {
        if (auto* Self = reinterpret_cast<TPlatformHotKeyGrabber*>(GetWindowLongPtrW(Window, GWLP_USERDATA))) {
            // No exception may cross the window procedure.
            try {
                Self->OnHotKey(Self);
            } catch (...) {
                if (const THotKeyErrorHandler Handler = HotKeyErrorHandler()) {
                    try {
                        Handler(std::current_exception());
                    } catch (...) {
                        // The error box itself failed: nothing is left to report it.
                    }
                }
            }
        }
    }
    return DefWindowProcW(Window, Message, WParam, LParam);
}

}  // namespace kovalix
