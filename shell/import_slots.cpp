#include "shell/import_slots.h"

#include <string_view>

#include "base/ascii.h"

namespace kovalix {

namespace {

// The module's import directory, or null when it has none or its headers do not look like an image.
const IMAGE_IMPORT_DESCRIPTOR* ImportDirectory(HMODULE Module) {
    auto* Base = reinterpret_cast<const BYTE*>(Module);
    if (!Base) return nullptr;
    auto* Dos = reinterpret_cast<const IMAGE_DOS_HEADER*>(Base);
    if (Dos->e_magic != IMAGE_DOS_SIGNATURE) return nullptr;
    auto* Nt = reinterpret_cast<const IMAGE_NT_HEADERS*>(Base + Dos->e_lfanew);
    if (Nt->Signature != IMAGE_NT_SIGNATURE) return nullptr;
    const IMAGE_DATA_DIRECTORY& Entry = Nt->OptionalHeader.DataDirectory[IMAGE_DIRECTORY_ENTRY_IMPORT];
    if (Entry.VirtualAddress == 0 || Entry.Size == 0) return nullptr;
    return reinterpret_cast<const IMAGE_IMPORT_DESCRIPTOR*>(Base + Entry.VirtualAddress);
}

bool WriteSlot(ULONG_PTR* Slot, ULONG_PTR Value) {
    DWORD Old = 0;
    if (!VirtualProtect(Slot, sizeof *Slot, PAGE_READWRITE, &Old)) return false;
    *Slot = Value;
    DWORD Ignored = 0;
    VirtualProtect(Slot, sizeof *Slot, Old, &Ignored);
    return true;
}

}  // namespace

int PatchImportSlots(HMODULE Module, const char* Library, const void* Original, const void* Replacement) {
    const IMAGE_IMPORT_DESCRIPTOR* Import = ImportDirectory(Module);
    if (!Import || !Original) return 0;
    auto* Base = reinterpret_cast<BYTE*>(Module);
    const auto From = reinterpret_cast<ULONG_PTR>(Original), To = reinterpret_cast<ULONG_PTR>(Replacement);
    int Count = 0;
    for (; Import->Name != 0; ++Import) {
        if (!SameAsciiText(reinterpret_cast<const char*>(Base + Import->Name), Library)) continue;
        // The bound addresses: each slot is found by what it holds, not by the name it was bound for.
        for (auto* Thunk = reinterpret_cast<IMAGE_THUNK_DATA*>(Base + Import->FirstThunk); Thunk->u1.Function; ++Thunk)
            if (Thunk->u1.Function == From && WriteSlot(reinterpret_cast<ULONG_PTR*>(&Thunk->u1.Function), To)) ++Count;
    }
    return Count;
}

}  // namespace kovalix
