#include "core/file_io.h"

#include <cstring>

namespace kovalix {

void TViewReadSource::ReadAt(uint64_t Offset, void* Buffer, std::size_t Count) {
    if (Offset > FSize || Count > FSize - Offset) throw EOSError("Read past the end of " + FName, 0);
    if (Count > 0) std::memcpy(Buffer, FView + Offset, Count);
}

}  // namespace kovalix
