/*
 * Reads and changes the program's value under the machine-wide Run key. GetEnabled opens the key
 * read-only and only tests whether the value exists. SetEnabled builds the registry tool's add or
 * delete parameters from core/autostart and starts the tool elevated through a replaceable
 * ShellExecuteExW pointer. AutoStart makes one instance on first use, which lives until
 * FreeAutoStart.
 */
#include "core/autostart_windows.h"

#include <memory>
#include <utility>

#include "base/utf.h"
#include "core/net/own_process.h"
#include "core/os_util_windows.h"

namespace kovalix {

namespace {

std::unique_ptr<TAutoStart> Instance;

std::string OwnProgram() {
    const std::string& Path = OwnProcess().Path;
    // An unknown own path is reported as a missing file rather than written into the value as an
    // empty path.
    if (Path.empty()) throw OSError(ERROR_FILE_NOT_FOUND);
    return Path;
}

}  // namespace

TShellExecuteExW& AutoStartShellExecute() {
    // A function-local static: tests assign another function through the returned reference before
    // SetEnabled calls it.
    static TShellExecuteExW Call = &ShellExecuteExW;
    return Call;
}

TAutoStart::TAutoStart(std::string ValueName, std::string ProgramPath)
    : FValueName(std::move(ValueName)), FProgramPath(std::move(ProgramPath)) {}

// The own path is looked up at each call, not kept.
std::string TAutoStart::ProgramPath() const { return FProgramPath.empty() ? OwnProgram() : FProgramPath; }

bool TAutoStart::GetEnabled() const {
    HKEY Key = nullptr;
    // KEY_READ only: no key is created, and a user without rights can still read it.
    if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, Utf8ToWide(AutoStartRunKey).c_str(), 0, KEY_READ, &Key) != ERROR_SUCCESS)
        return false;
    const bool Found =
        RegQueryValueExW(Key, Utf8ToWide(FValueName).c_str(), nullptr, nullptr, nullptr, nullptr) == ERROR_SUCCESS;
    RegCloseKey(Key);
    return Found;
}

void TAutoStart::SetEnabled(bool Value) {
    // No change means no elevation prompt; presence alone decides, so a stale path is not
    // rewritten.
    if (Value == GetEnabled()) return;
    const std::wstring Tool = SystemProgramPath(L"reg.exe");
    const std::wstring Parameters =
        Utf8ToWide(Value ? AutoStartAddParameters(FValueName, ProgramPath()) : AutoStartDeleteParameters(FValueName));
    SHELLEXECUTEINFOW Info{};
    Info.cbSize = sizeof(Info);
    Info.lpVerb = L"runas";  // the elevation prompt
    Info.lpFile = Tool.c_str();
    Info.lpParameters = Parameters.c_str();
    Info.nShow = SW_HIDE;
    // Success means only that the tool started; the tool's own outcome is not seen here.
    if (!AutoStartShellExecute()(&Info)) throw OSError(GetLastError());
}

TAutoStart& AutoStart() {
    if (!Instance) Instance = std::make_unique<TAutoStart>();
    return *Instance;
}

void FreeAutoStart() { Instance.reset(); }

}  // namespace kovalix
