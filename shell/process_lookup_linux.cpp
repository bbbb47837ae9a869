// Linux twin of the program start: the native build runs tests only and has no file manager that
// selects a file, so the action fails (the portable half is tested through its seams).
#include "shell/process_lookup.h"

namespace kovalix {

std::string FileManagerPath() { return {}; }

bool StartProgramDetached(const std::string&, const std::string&) { return false; }

}  // namespace kovalix
