#include "core/file_io.h"

#include <cstring>

namespace kovalix {

void TMemoryReadSource::ReadAt(uint64_t Offset, void* Buffer, std::size_t Count) {
    if (Offset > FBytes.size() || Count > FBytes.size() - Offset) throw EOSError("Read past the end of the data", 0);
    if (Count > 0) std::memcpy(Buffer, FBytes.data() + Offset, Count);
}

}  // namespace kovalix
