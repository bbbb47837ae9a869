// Reads what a window of another program shows, for the end-to-end scenarios:
//
//   window_texts TITLE [EXE]
//
// Prints, as UTF-8, "version: " and the product version from EXE's version resource (when EXE is given),
// then the text of every child window of the visible top-level window titled exactly TITLE, one a line.
// Exit code 0 when the window was found, 1 when not, 2 for a wrong argument.
#include <windows.h>

#include <cstdio>
#include <string>
#include <vector>

namespace {

std::string ToUtf8(const std::wstring& Text) {
    if (Text.empty()) return {};
    const int Size =
        WideCharToMultiByte(CP_UTF8, 0, Text.data(), static_cast<int>(Text.size()), nullptr, 0, nullptr, nullptr);
    std::string Result(static_cast<std::size_t>(Size), '\0');
    WideCharToMultiByte(CP_UTF8, 0, Text.data(), static_cast<int>(Text.size()), Result.data(), Size, nullptr, nullptr);
    return Result;
}

std::wstring TextOf(HWND Window) {
    // WM_GETTEXT, not GetWindowText: another process's controls answer only the message.
    const LRESULT Length = SendMessageW(Window, WM_GETTEXTLENGTH, 0, 0);
    std::wstring Text(static_cast<std::size_t>(Length) + 1, L'\0');
    const LRESULT Got = SendMessageW(Window, WM_GETTEXT, Text.size(), reinterpret_cast<LPARAM>(Text.data()));
    Text.resize(static_cast<std::size_t>(Got));
    return Text;
}

// The first language's product version: the version resource's own translation table names it.
std::wstring ProductVersion(const wchar_t* Exe) {
    DWORD Ignored = 0;
    const DWORD Size = GetFileVersionInfoSizeW(Exe, &Ignored);
    if (Size == 0) return {};
    std::vector<unsigned char> Data(Size);
    if (!GetFileVersionInfoW(Exe, 0, Size, Data.data())) return {};
    struct TTranslation {
        WORD Language, CodePage;
    }* Translation = nullptr;
    UINT Length = 0;
    if (!VerQueryValueW(Data.data(), L"\\VarFileInfo\\Translation", reinterpret_cast<void**>(&Translation), &Length) ||
        Length < sizeof *Translation)
        return {};
    wchar_t Path[64];
    swprintf(Path, 64, L"\\StringFileInfo\\%04x%04x\\ProductVersion", Translation->Language, Translation->CodePage);
    wchar_t* Value = nullptr;
    if (!VerQueryValueW(Data.data(), Path, reinterpret_cast<void**>(&Value), &Length) || Length == 0) return {};
    return std::wstring(Value, Length - 1);
}

BOOL CALLBACK PrintChild(HWND Child, LPARAM) {
    std::printf("%s\n", ToUtf8(TextOf(Child)).c_str());
    return TRUE;
}

}  // namespace

int wmain(int Argc, wchar_t** Argv) {
    if (Argc < 2 || Argc > 3) {
        std::fprintf(stderr, "usage: window_texts TITLE [EXE]\n");
        return 2;
    }
    if (Argc == 3) std::printf("version: %s\n", ToUtf8(ProductVersion(Argv[2])).c_str());
    HWND Window = nullptr;
    while ((Window = FindWindowExW(nullptr, Window, nullptr, Argv[1])) != nullptr)
        if (IsWindowVisible(Window)) break;
    if (!Window) {
        std::fprintf(stderr, "window_texts: no visible window titled so\n");
        return 1;
    }
    EnumChildWindows(Window, &PrintChild, 0);
    std::fflush(stdout);
    return 0;
}
