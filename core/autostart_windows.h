#pragma once

#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>
// After windows.h, which it needs.
#include <shellapi.h>

#include <string>

#include "core/autostart.h"

namespace kovalix {

// ShellExecuteExW, replaceable by tests.
using TShellExecuteExW = BOOL(WINAPI*)(SHELLEXECUTEINFOW* Info);
TShellExecuteExW& AutoStartShellExecute();

// The program's logon start under the machine-wide Run key. One per process; main thread only.
class TAutoStart {
public:
    // ValueName: the product's name; ProgramPath: empty for this program's own file.
    explicit TAutoStart(std::string ValueName = "Kovalix", std::string ProgramPath = {});

    // True when the Run key opens for reading and holds the value; its data is not compared, so a
    // program moved since still counts as enabled.
    bool GetEnabled() const;
    // When Value differs from GetEnabled, starts the registry tool from the system folder, elevated
    // and hidden, to add or delete the value, and returns without waiting for it; the next GetEnabled
    // shows what the registry then holds. Throws EOSError when the tool cannot be started (the user
    // declined the elevation prompt, for one).
    void SetEnabled(bool Value);

    // The full path written into the value.
    std::string ProgramPath() const;

private:
    std::string FValueName;
    std::string FProgramPath;
};

// The process's one instance, created on first use; FreeAutoStart at exit.
TAutoStart& AutoStart();
void FreeAutoStart();

}  // namespace kovalix
