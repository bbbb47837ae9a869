#pragma once

#include <string>

// Starting the program at every user's logon: a value under the machine-wide Run key. That key needs
// administrator rights, so the system's registry tool makes the change, started elevated, and the
// program itself keeps running without elevation. These are the texts involved; the Windows part
// (core/autostart_windows.h) reads the key and starts the tool.
namespace kovalix {

// Under HKEY_LOCAL_MACHINE.
inline constexpr char AutoStartRunKey[] = "Software\\Microsoft\\Windows\\CurrentVersion\\Run";
// The switch that tells the program it was started at logon.
inline constexpr char AutoStartSwitch[] = "/auto";

// The value's data: the program's full path in double quotes, a blank and the switch.
std::string AutoStartCommand(const std::string& ProgramPath);
// The registry tool's parameters that add ValueName with the command for ProgramPath. The command
// goes inside a quoted argument, so its own quotes are escaped with backslashes.
std::string AutoStartAddParameters(const std::string& ValueName, const std::string& ProgramPath);
// The registry tool's parameters that delete ValueName without asking.
std::string AutoStartDeleteParameters(const std::string& ValueName);

}  // namespace kovalix
