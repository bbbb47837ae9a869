#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "app/main_form.h"

// The program's entry: its modules, the command-line switches and the run of the hidden main form.
namespace kovalix {

struct TProgramSwitches {
    bool Install = false;    // register the packet-filter driver, then end
    bool Uninstall = false;  // unregister it, then end (ignored beside Install)
    bool Auto = false;       // started at logon: the main form is created at background priority
};

// Whether an argument is "-Name" or "/Name", letter case counting, at any position.
bool HasSwitch(const std::vector<std::string>& Args, std::string_view Name);
TProgramSwitches ParseProgramSwitches(const std::vector<std::string>& Args);
// The process's arguments in UTF-8, without the program's own name.
std::vector<std::string> CommandLineArguments();

// "install" and "uninstall": acts on the first one given and returns true (the program then ends with
// exit code 0, without a window, a tray icon or the usage database); false when neither was given.
// What cannot be done (no kit library, a kit error) is said in an error box, which leaves the exit code
// alone.
bool HandleInstallSwitches(const TProgramSwitches& Switches);

// The whole run: modules up, switches, the main form and its message loop, the main form destroyed,
// modules down in reverse order. Returns the process's exit code: 0 for every orderly end, 1 when the
// main form could not be created (the error has been shown).
int RunProgram(const std::vector<std::string>& Args, TMainViewArgs ViewArgs = {});

}  // namespace kovalix
