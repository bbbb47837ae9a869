#pragma once

namespace kovalix {

// Starts Winsock once for the process (it is never cleaned up: other units may use it at exit); false
// when it cannot be started.
bool EnsureWinsock();

}  // namespace kovalix
