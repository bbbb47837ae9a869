#pragma once

#include <memory>

#include "shell/taskbar_automation.h"

namespace kovalix {

// The layout tracker's backend over UI Automation and the program's taskbar list: Windows 11 only,
// COM in the multithreaded apartment on the tracker's thread.
std::unique_ptr<TAutomationBackend> CreateUIAutomationBackend();

}  // namespace kovalix
