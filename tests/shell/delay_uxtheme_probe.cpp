// A DLL that delay-loads uxtheme, as the common controls do on Windows: the delay-import walker's
// subject in the dark-mode tests.
#include <windows.h>
#include <uxtheme.h>

// The delay-import library's descriptor table, named after the library's path by dlltool (the build
// passes the name); an assembler name, as i386 C names would gain a leading underscore.
#define KOVALIX_TEXT_(X) #X
#define KOVALIX_TEXT(X) KOVALIX_TEXT_(X)
extern "C" IMAGE_DELAYLOAD_DESCRIPTOR DelayDescriptor __asm__(KOVALIX_TEXT(KOVALIX_DELAY_DESCRIPTOR));

extern "C" __declspec(dllexport) HTHEME ProbeOpenThemeData(const wchar_t* Classes) {
    return OpenThemeData(nullptr, Classes);
}

// mingw's linker leaves the delay-import directory of the headers empty (the loader's helper finds the
// table by symbol); a module linked by the system's tools, as the common controls are, names it there.
// Filled in at load, so that the walker meets this DLL as it meets those.
BOOL WINAPI DllMain(HINSTANCE Module, DWORD Reason, LPVOID) {
    if (Reason != DLL_PROCESS_ATTACH) return TRUE;
    auto* Base = reinterpret_cast<BYTE*>(Module);
    auto* Nt = reinterpret_cast<IMAGE_NT_HEADERS*>(Base + reinterpret_cast<IMAGE_DOS_HEADER*>(Base)->e_lfanew);
    IMAGE_DATA_DIRECTORY& Entry = Nt->OptionalHeader.DataDirectory[IMAGE_DIRECTORY_ENTRY_DELAY_IMPORT];
    DWORD Old = 0;
    if (!VirtualProtect(&Entry, sizeof Entry, PAGE_READWRITE, &Old)) return TRUE;
    Entry.VirtualAddress = static_cast<DWORD>(reinterpret_cast<BYTE*>(&DelayDescriptor) - Base);
    Entry.Size = static_cast<DWORD>(sizeof(IMAGE_DELAYLOAD_DESCRIPTOR));
    VirtualProtect(&Entry, sizeof Entry, Old, &Old);
    return TRUE;
}
