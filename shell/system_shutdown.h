#pragma once

#include <windows.h>

#include <cstdint>
#include <string>

// Shutting the computer down through the system's own shutdown program, started by its full path from
// the system folder (a program of that name elsewhere on the search path is never run). UI thread.
namespace kovalix {

// CreateProcessW, replaceable by tests.
using TCreateProcessW = BOOL(WINAPI*)(LPCWSTR ApplicationName, LPWSTR CommandLine, LPSECURITY_ATTRIBUTES Process,
                                      LPSECURITY_ATTRIBUTES Thread, BOOL InheritHandles, DWORD Flags,
                                      LPVOID Environment, LPCWSTR CurrentDirectory, LPSTARTUPINFOW StartupInfo,
                                      LPPROCESS_INFORMATION ProcessInfo);
TCreateProcessW& ShutdownCreateProcess();

// The command line for the NotifyShutdown action (0 power off "/s", 1 hibernate and 2 stand by "/h",
// 3 restart "/r", any other value none), forced, with the product's name as the comment users see.
std::wstring ShutdownCommandLine(const std::wstring& Program, uint8_t Action);

// Starts the shutdown program for Action and does not wait for it. True when it is still running or
// ended with exit status 0. Throws EOSError when it cannot be started.
bool StartSystemShutdown(uint8_t Action);

// Whether the program must end after a successful start: power off and restart end the session.
inline bool ShutdownEndsProgram(uint8_t Action) { return Action == 0 || Action == 3; }

}  // namespace kovalix
