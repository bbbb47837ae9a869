#pragma once

#include <cstdint>
#include <string>

namespace kovalix {

// This program's process id and the full path of its executable (empty when the system does not say),
// read once: the per-application table files the program's own traffic under them.
struct TOwnProcess {
    uint32_t PID = 0;
    std::string Path;
};
const TOwnProcess& OwnProcess();

}  // namespace kovalix
