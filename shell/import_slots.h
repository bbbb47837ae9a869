#pragma once

#include <windows.h>

namespace kovalix {

// Rewrites the import-table slots of Module that import from the library named Library (ASCII case
// ignored) and hold Original, so that they hold Replacement; each page is made writable for the write
// and its protection restored. Returns how many slots changed; 0 for a module without such an import
// (or a slot that cannot be made writable, which stays as it was). UI thread, before other threads call
// through the slots.
int PatchImportSlots(HMODULE Module, const char* Library, const void* Original, const void* Replacement);

// The same for Module's delayed imports: the slots of the function named Function from Library (ASCII
// case ignored), found by name as they may not be bound yet, then hold Replacement, so that a call goes
// there without the loader's helper ever loading the library. Returns how many slots changed.
int PatchDelayImportSlots(HMODULE Module, const char* Library, const char* Function, const void* Replacement);

}  // namespace kovalix
