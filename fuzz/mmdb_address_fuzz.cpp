// Address texts for the geolocation lookup: any text gives 4 or 16 bytes or raises EMMDBError before
// a byte past the array is written; a text the C library reads as a plain IPv4 or IPv6 address gives
// the same bytes (the reader takes 1.2.3 as 1.2.3.0, which the C library's inet_pton refuses anyway).
#include <arpa/inet.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include "core/services/maxmind.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* Data, std::size_t Size) {
    using kovalix::TMMDBReader;
    const std::string Text(reinterpret_cast<const char*>(Data), Size);
    uint8_t Bytes[16];
    int Count = 0;
    try {
        Count = TMMDBReader::ParseAddress(Text, Bytes);
    } catch (const kovalix::EMMDBError&) {
        Count = 0;
    }
    if (Count != 0 && Count != 4 && Count != 16) std::abort();
    if (Text.find('\0') != std::string::npos) return 0;
    uint8_t Expected[16];
    if (inet_pton(AF_INET, Text.c_str(), Expected) == 1) {
        if (Count != 4 || std::memcmp(Bytes, Expected, 4) != 0) std::abort();
    } else if (Text.find('.') == std::string::npos && inet_pton(AF_INET6, Text.c_str(), Expected) == 1) {
        if (Count != 16 || std::memcmp(Bytes, Expected, 16) != 0) std::abort();
    }
    return 0;
}
