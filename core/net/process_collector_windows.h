#pragma once

// Windows build only. The file functions of the filter-driver kit's collector; the connections window
// uses them too.

#include <cstdint>
#include <string>

namespace kovalix {

// The full path of a process's executable: from the kit when it is there, else from the system. Paths
// longer than MAX_PATH are read too (up to 32,767 characters). False for the system processes and for
// processes already gone.
bool GetProcessImagePath(uint32_t ProcessId, std::string& Path);
// The FileDescription of a file's version resource in its first translation. False when the file has
// no version resource or no such entry.
bool GetFileDescription(const std::string& Path, std::string& Text);
// Any entry of a file's version resource in its first translation ("ProductVersion", "LegalCopyright").
bool GetVersionString(const std::string& Path, const wchar_t* Key, std::string& Text);

}  // namespace kovalix
