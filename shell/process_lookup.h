#pragma once

#include <functional>
#include <memory>
#include <string>
#include <string_view>

// The "Search Web" and "Open File Location" actions of every list that shows applications. The
// operating system is reached through two seams (open an address, start a program without waiting)
// so tests can watch what would be started. User-interface thread only.
namespace kovalix {

// Opens an address with the system's handler; false when it could not be started.
using TShellOpenFunc = std::function<bool(const std::string& Target)>;
// Starts Application (a full path) with the given parameter text, without waiting for it.
using TStartProgramFunc = std::function<bool(const std::string& Application, const std::string& Parameters)>;

class TProcessLookup {
public:
    // With no seams given, the OS services' shell open and the platform's program start.
    explicit TProcessLookup(TShellOpenFunc ShellOpen = {}, TStartProgramFunc StartProgram = {});

    // Opens a web search for Text. False when the browser could not be started.
    bool SearchWeb(const std::string& Text) const;
    // Shows FileName selected in its folder in the system's file manager. False when it could not be
    // started (also when the file name holds a NUL, which would cut the command line short).
    bool OpenFileLocation(const std::string& FileName) const;

private:
    TShellOpenFunc FShellOpen;
    TStartProgramFunc FStartProgram;
};

// The search address for Text: the service's "/search?q=" query with Text percent-encoded as UTF-8
// (every byte but letters, digits and "-._~"), so "&", "#" and "+" stay part of the search.
std::string SearchWebAddress(std::string_view Text);
// The file manager's parameter that selects FileName: /select,"FileName" with inner quotes doubled.
std::string SelectFileParameter(std::string_view FileName);

// Platform twin. The file manager by full path (the Windows folder's explorer.exe, never a search of
// PATH), and the start of a program that is not waited for; the Linux twin has no file manager to
// start and fails.
std::string FileManagerPath();
bool StartProgramDetached(const std::string& Application, const std::string& Parameters);

// The one instance the windows use; made on first use, on the user-interface thread.
TProcessLookup& ProcessLookup();

}  // namespace kovalix
