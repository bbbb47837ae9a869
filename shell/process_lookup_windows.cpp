// Windows twin of the program start.
#include <windows.h>

#include <string>
#include <vector>

#include "base/utf.h"
#include "shell/process_lookup.h"

namespace kovalix {

// By full path from the Windows folder: a bare "explorer.exe" would be searched for in the current
// folder and PATH first.
std::string FileManagerPath() {
    std::vector<wchar_t> Folder(MAX_PATH);
    UINT Length = GetWindowsDirectoryW(Folder.data(), static_cast<UINT>(Folder.size()));
    if (Length >= Folder.size()) {
        Folder.resize(Length + 1);
        Length = GetWindowsDirectoryW(Folder.data(), static_cast<UINT>(Folder.size()));
    }
    if (Length == 0 || Length >= Folder.size()) return {};
    std::wstring Path(Folder.data(), Length);
    if (Path.back() != L'\\') Path += L'\\';
    return WideToUtf8(Path + L"explorer.exe");
}

bool StartProgramDetached(const std::string& Application, const std::string& Parameters) {
    if (Application.find('\0') != std::string::npos || Parameters.find('\0') != std::string::npos) return false;
    const std::wstring App = Utf8ToWide(Application);
    // The command line starts with the program's own name, quoted, as programs parse it.
    std::wstring CommandLine = L"\"" + App + L"\" " + Utf8ToWide(Parameters);
    STARTUPINFOW Startup = {};
    Startup.cb = sizeof Startup;
    PROCESS_INFORMATION Process = {};
    if (!CreateProcessW(App.c_str(), CommandLine.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &Startup,
                        &Process))
        return false;
    CloseHandle(Process.hThread);
    CloseHandle(Process.hProcess);
    return true;
}

}  // namespace kovalix
