// A stand-in for the taskbar meter's hook library, built as kovalix.dll in a folder of its own: it
// exports the shell-hook procedure the meter installs and does nothing but pass each call on.
#include <windows.h>

extern "C" __declspec(dllexport) LRESULT CALLBACK HookProc(int Code, WPARAM W, LPARAM L) {
    return CallNextHookEx(nullptr, Code, W, L);
}
