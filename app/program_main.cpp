#include <windows.h>

#include "app/program.h"

int WINAPI WinMain(HINSTANCE, HINSTANCE, LPSTR, int) { return kovalix::RunProgram(kovalix::CommandLineArguments()); }
