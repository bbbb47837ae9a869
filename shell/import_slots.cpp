#include "shell/import_slots.h"

#include <string_view>

#include "base/ascii.h"

namespace kovalix {

namespace {

// The module's headers, or null when they do not look like an image.
const IMAGE_NT_HEADERS* NtHeaders(HMODULE Module) {
    auto* Base = reinterpret_cast<const BYTE*>(Module);
    if (!Base) return nullptr;
    auto* Dos = reinterpret_cast<const IMAGE_DOS_HEADER*>(Base);
    if (Dos->e_magic != IMAGE_DOS_SIGNATURE) return nullptr;
    auto* Nt = reinterpret_cast<const IMAGE_NT_HEADERS*>(Base + Dos->e_lfanew);
    return Nt->Signature == IMAGE_NT_SIGNATURE ? Nt : nullptr;
}

// A data directory's start, or null when the module has none.
const BYTE* Directory(HMODULE Module, int Index) {
    const IMAGE_NT_HEADERS* Nt = NtHeaders(Module);
    if (!Nt) return nullptr;
    const IMAGE_DATA_DIRECTORY& Entry = Nt->OptionalHeader.DataDirectory[Index];
    if (Entry.VirtualAddress == 0 || Entry.Size == 0) return nullptr;
    return reinterpret_cast<const BYTE*>(Module) + Entry.VirtualAddress;
}

const IMAGE_IMPORT_DESCRIPTOR* ImportDirectory(HMODULE Module) {
    return reinterpret_cast<const IMAGE_IMPORT_DESCRIPTOR*>(Directory(Module, IMAGE_DIRECTORY_ENTRY_IMPORT));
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

int PatchDelayImportSlots(HMODULE Module, const char* Library, const char* Function, const void* Replacement) {
    auto* Delayed =
        reinterpret_cast<const IMAGE_DELAYLOAD_DESCRIPTOR*>(Directory(Module, IMAGE_DIRECTORY_ENTRY_DELAY_IMPORT));
    if (!Delayed) return 0;
    // The table ends at an empty entry or at the directory's size, whichever comes first (not every
    // linker writes the empty entry).
    const auto* End =
        Delayed + NtHeaders(Module)->OptionalHeader.DataDirectory[IMAGE_DIRECTORY_ENTRY_DELAY_IMPORT].Size /
                      sizeof(IMAGE_DELAYLOAD_DESCRIPTOR);
    auto* Base = reinterpret_cast<BYTE*>(Module);
    // Old linkers wrote addresses instead of offsets (attribute bit 0 clear): the same place less the
    // image base the module was linked for.
    const ULONG_PTR LinkedBase = NtHeaders(Module)->OptionalHeader.ImageBase;
    int Count = 0;
    for (; Delayed < End && Delayed->DllNameRVA != 0; ++Delayed) {
        const bool Relative = (Delayed->Attributes.AllAttributes & 1) != 0;
        const auto At = [&](ULONG_PTR Where) { return Base + (Relative ? Where : Where - LinkedBase); };
        if (!SameAsciiText(reinterpret_cast<const char*>(At(Delayed->DllNameRVA)), Library)) continue;
        auto* Names = reinterpret_cast<const IMAGE_THUNK_DATA*>(At(Delayed->ImportNameTableRVA));
        auto* Slots = reinterpret_cast<IMAGE_THUNK_DATA*>(At(Delayed->ImportAddressTableRVA));
        for (; Names->u1.AddressOfData; ++Names, ++Slots) {
            if (IMAGE_SNAP_BY_ORDINAL(Names->u1.Ordinal)) continue;
            auto* ByName = reinterpret_cast<const IMAGE_IMPORT_BY_NAME*>(At(Names->u1.AddressOfData));
            if (std::string_view(reinterpret_cast<const char*>(ByName->Name)) != Function) continue;
            if (WriteSlot(reinterpret_cast<ULONG_PTR*>(&Slots->u1.Function), reinterpret_cast<ULONG_PTR>(Replacement)))
                ++Count;
        }
    }
    return Count;
}

}  // namespace kovalix
