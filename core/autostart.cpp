#include "core/autostart.h"

namespace kovalix {

std::string AutoStartCommand(const std::string& ProgramPath) { return "\"" + ProgramPath + "\" " + AutoStartSwitch; }

std::string AutoStartAddParameters(const std::string& ValueName, const std::string& ProgramPath) {
    // A program path never holds a quote, nor ends in a backslash: escaping the command's two quotes
    // suffices.
    std::string Escaped;
    for (const char C : AutoStartCommand(ProgramPath)) {
        if (C == '"') Escaped += '\\';
        Escaped += C;
    }
    return std::string("ADD HKLM\\") + AutoStartRunKey + " /v " + ValueName + " /t REG_SZ /d \"" + Escaped + "\"";
}

std::string AutoStartDeleteParameters(const std::string& ValueName) {
    return std::string("DELETE HKLM\\") + AutoStartRunKey + " /v " + ValueName + " /f";
}

}  // namespace kovalix
