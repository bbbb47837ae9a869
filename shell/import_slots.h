#pragma once

#include <windows.h>

namespace kovalix {

// Rewrites the import-table slots of Module that import from the library named Library (ASCII case
// ignored) and hold Original, so that they hold Replacement; each page is made writable for the write
// and its protection restored. Returns how many slots changed; 0 for a module without such an import
// (or a slot that cannot be made writable, which stays as it was). UI thread, before other threads call
// through the slots.
int PatchImportSlots(HMODULE Module, const char* Library, const void* Original, const void* Replacement);

}  // namespace kovalix
