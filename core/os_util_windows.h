#pragma once

// Windows build only: the parts of the Windows twin of the OS services that its tests reach.

#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>
// windows.h maps these names to their W functions, which would rename TOSUtil's members here.
#undef GetUserName
#undef GetComputerName

#include <string>

#include "core/os_util.h"

namespace kovalix {

// The Win32 calls of the hot-key grabber. Tests swap in fakes, which set the last error themselves;
// UI thread only, like the grabbers.
struct THotKeyApi {
    BOOL(WINAPI* RegisterHotKey)(HWND Window, int Id, UINT Modifiers, UINT Key);
    BOOL(WINAPI* UnregisterHotKey)(HWND Window, int Id);
};
THotKeyApi& HotKeyApi();

// A hot key on a hidden message-only window of its own, created with the grabber.
class TPlatformHotKeyGrabber : public THotKeyGrabber {
public:
    TPlatformHotKeyGrabber();
    ~TPlatformHotKeyGrabber() override;
    TPlatformHotKeyGrabber(const TPlatformHotKeyGrabber&) = delete;
    TPlatformHotKeyGrabber& operator=(const TPlatformHotKeyGrabber&) = delete;

    void Register() override;
    HWND Window() const { return FWindow; }

private:
    static LRESULT CALLBACK WindowProc(HWND Window, UINT Message, WPARAM WParam, LPARAM LParam);
    HWND FWindow = nullptr;
};

// LOCALE_IFIRSTDAYOFWEEK of the locale as 1 Monday .. 7 Sunday; 1 when the call fails.
int FirstDayOfWeekOfLocale(LCID Locale);

// The exception for a Win32 error code, with the system's text.
EOSError OSError(DWORD Code);

// FileName in the system folder (GetSystemDirectoryW): the programs the program starts itself are
// named by full path, never looked up on the search path. Throws EOSError when the folder is unknown.
std::wstring SystemProgramPath(const std::wstring& FileName);

}  // namespace kovalix
