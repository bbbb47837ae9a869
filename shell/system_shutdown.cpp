/*
 * Builds the command line for a shutdown action and starts the system folder's shutdown program
 * with it, through a replaceable process-start pointer. The exit status is read once, right after
 * the start, so a program still running counts as success.
 */
#include "shell/system_shutdown.h"

#include "base/utf.h"
#include "core/os_util_windows.h"
#include "shell/helpers.h"

namespace kovalix {

// A function-local static, initially CreateProcessW; tests assign through the returned reference.
TCreateProcessW& ShutdownCreateProcess() {
    static TCreateProcessW Call = &CreateProcessW;
    return Call;
}

// Action 3 gives "\"<Program>\" /r -f -c \"<caption>\""; values above 3 add no switch.
std::wstring ShutdownCommandLine(const std::wstring& Program, uint8_t Action) {
    std::wstring Line = L"\"" + Program + L"\"";
    switch (Action) {
        case 0:
            Line += L" /s";
            break;
        case 1:
        case 2:  // the program has no stand-by: hibernating is the nearest
            Line += L" /h";
            break;
        case 3:
            Line += L" /r";
            break;
        default:
            break;
    }
    return Line + L" -f -c \"" + Utf8ToWide(ProductCaption) + L"\"";
}

bool StartSystemShutdown(uint8_t Action) {
    const std::wstring Program = SystemProgramPath(L"shutdown.exe");
    std::wstring Line = ShutdownCommandLine(Program, Action);
    STARTUPINFOW Startup{};
    Startup.cb = sizeof(Startup);
    PROCESS_INFORMATION Process{};
    // A writable buffer is passed because CreateProcessW may modify the command line.
    if (!ShutdownCreateProcess()(Program.c_str(), Line.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &Startup,
                                 &Process))
        throw OSError(GetLastError());
    DWORD ExitCode = STILL_ACTIVE;
    // An unreadable status is treated as still running.
    if (!GetExitCodeProcess(Process.hProcess, &ExitCode)) ExitCode = STILL_ACTIVE;
    CloseHandle(Process.hThread);
    CloseHandle(Process.hProcess);
    return ExitCode == STILL_ACTIVE || ExitCode == 0;
}

}  // namespace kovalix
