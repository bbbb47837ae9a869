/*
 * Windows entry point: passes the command-line arguments to RunProgram and returns its exit code.
 */
#include <windows.h>

#include "shell/program.h"

int WINAPI WinMain(HINSTANCE, HINSTANCE, LPSTR, int) { return kovalix::RunProgram(kovalix::CommandLineArguments()); }
