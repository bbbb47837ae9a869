#pragma once

#include <cstdint>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>

#include "base/exception.h"

namespace kovalix {

class TReadSource;

// A geolocation database that cannot be used, or an address it cannot look up.
class EMMDBError : public Exception {
public:
    using Exception::Exception;
};

// Decoded values keep their maps' keys in file order.
using TMMDBValue = nlohmann::ordered_json;

// Reads an IP geolocation database (binary format 2.0: a search tree over the address bits, a data
// section of typed values and a metadata map at the end) on demand from a read source: nothing but the
// metadata is held. The file may come from the network, so every offset and size is checked against
// the bytes there are, nesting is capped at 64 levels, a pointer may not lead to another pointer, and
// one record decodes at most MaxRecordValues values; a file that breaks a rule raises EMMDBError, never
// reads outside the file. One thread at a time; the source must outlive the reader.
class TMMDBReader {
public:
    static constexpr std::size_t MaxRecordValues = 1 << 20;

    // Finds and checks the metadata. EMMDBError: "Cannot find metadata", "Unknown database version"
    // (a version other than 2.0, a record size other than 24, 28 or 32, an ip_version other than 4 or
    // 6) or "Invalid metadata" (a missing or ill-typed key, no nodes, a tree larger than the file).
    explicit TMMDBReader(TReadSource& Stream);

    // True with the address's record in Value; false when the tree holds none for it (Value is left
    // alone). The address: IPv4 dotted parts (missing parts 0) or IPv6 hexadecimal groups with one
    // "::"; no zone, no dotted tail. EMMDBError for a text that is neither (before anything is
    // looked up), an IPv6 address in an IPv4 database and a damaged tree or record; read errors of the
    // source propagate.
    bool Lookup(std::string_view Address, TMMDBValue& Value);

    const TMMDBValue& Metadata() const { return FMetadata; }
    uint32_t NodeCount() const { return FNodeCount; }
    uint16_t RecordSize() const { return FRecordSize; }
    int16_t IpVersion() const { return FIpVersion; }

    // The address's 4 or 16 bytes into Bytes; the count. EMMDBError for a text that is no address.
    static int ParseAddress(std::string_view Text, uint8_t (&Bytes)[16]);

private:
    class TDecoder;

    uint32_t ReadRecord(uint32_t Node, int Bit);

    TReadSource& FStream;
    const uint8_t* FData = nullptr;  // the whole file in memory (mapped or a buffer), or null
    uint64_t FFileSize = 0;
    uint64_t FMetadataStart = 0;
    uint64_t FDataStart = 0;  // the data section: after the tree and its 16-byte separator
    uint64_t FDataEnd = 0;    // where the metadata marker begins
    TMMDBValue FMetadata;
    uint32_t FNodeCount = 0;
    uint32_t FNodeBytes = 0;
    uint64_t FTreeSize = 0;
    uint16_t FRecordSize = 0;
    int16_t FIpVersion = 0;
    uint32_t FIpv4Start = 0;  // in an IPv6 tree, where 96 zero bits lead; may be past the nodes
};

}  // namespace kovalix
