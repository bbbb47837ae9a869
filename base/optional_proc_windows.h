#pragma once

// Windows build only.

#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>

namespace kovalix {

// An export that some Windows versions (or wine) lack, as the function pointer type F; nullptr when
// Module is null or does not export Name. Getting or loading the module, and keeping the result, stay
// with the caller.
template <typename F>
F OptionalProc(HMODULE Module, const char* Name) {
    // Through void*: a direct cast from FARPROC draws -Wcast-function-type.
    return Module ? reinterpret_cast<F>(reinterpret_cast<void*>(GetProcAddress(Module, Name))) : nullptr;
}

// The same into Target, whose type names F.
template <typename F>
void OptionalProc(HMODULE Module, const char* Name, F& Target) {
    Target = OptionalProc<F>(Module, Name);
}

}  // namespace kovalix
