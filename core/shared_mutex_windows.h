#pragma once

// Windows build only: the security of the program's named mutexes, shared by the single-active-instance
// arbiter and the installer mutexes.

#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>

namespace kovalix {

// SYSTEM and Administrators: full access. Authenticated users: wait and release, from any session, but
// not change the DACL or the owner. Null on failure (the error in GetLastError); free it with LocalFree.
PSECURITY_DESCRIPTOR CreateSharedMutexDescriptor();

// The rights each instance asks for. An instance that opens a mutex another account created gets only
// what the DACL grants; asking for more (CreateMutexW asks for all access) would fail with
// ERROR_ACCESS_DENIED there.
constexpr DWORD SharedMutexAccess = SYNCHRONIZE | MUTEX_MODIFY_STATE;

}  // namespace kovalix
