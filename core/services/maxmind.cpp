#include "core/services/maxmind.h"

#include <algorithm>
#include <cstring>
#include <iterator>
#include <string_view>
#include <tuple>
#include <utility>
#include <vector>

#include "base/format.h"
#include "core/file_io.h"

namespace kovalix {

namespace {

const uint8_t MetadataMarker[] = {0xAB, 0xCD, 0xEF, 'M', 'a', 'x', 'M', 'i', 'n', 'd', '.', 'c', 'o', 'm'};
constexpr uint64_t MetadataSearchBytes = 128 * 1024;
constexpr int MaxNesting = 64;

enum : int {
    dtPointer = 1,
    dtString = 2,
    dtDouble = 3,
    dtUint16 = 5,
    dtUint32 = 6,
    dtMap = 7,
    dtUint64 = 9,
    dtUint128 = 10,
    dtArray = 11,
    dtBoolean = 14,
};

[[noreturn]] void Corrupt(const char* What) { throw EMMDBError(What); }

// Record Bit (0 left, 1 right) of the node at P.
template <int RecordSize>
inline uint32_t RecordAt(const uint8_t* P, unsigned Bit) {
    const auto Be24 = [](const uint8_t* Q) { return uint32_t{Q[0]} << 16 | uint32_t{Q[1]} << 8 | Q[2]; };
    if constexpr (RecordSize == 24) {
        return Be24(P + 3 * Bit);
    } else if constexpr (RecordSize == 28) {
        // The middle byte holds the high nibbles: the left record's above, the right one's below.
        const uint32_t High = Bit ? P[3] & 0x0F : P[3] >> 4;
        return High << 24 | Be24(P + 4 * Bit);
    } else {
        return uint32_t{P[4 * Bit]} << 24 | Be24(P + 4 * Bit + 1);
    }
}

// Follows the first Bits bits of Address from Node through a tree held in memory, up to the first
// record that is no node (not below NodeCount); that record. Every node read is below NodeCount, and
// the tree's NodeCount nodes lie inside the file.
template <int RecordSize>
uint32_t WalkTree(const uint8_t* Tree, uint32_t NodeCount, uint32_t Node, const uint8_t* Address, int Bits) {
    constexpr uint64_t NodeBytes = RecordSize / 4;
    for (int Bit = 0; Bit < Bits && Node < NodeCount; ++Bit)
        Node = RecordAt<RecordSize>(Tree + Node * NodeBytes, (Address[Bit >> 3] >> (7 - (Bit & 7))) & 1);
    return Node;
}

}  // namespace

// Decodes values inside one region of the file ([Start, End): the data section, or the metadata).
// Pointers lead to Base + their value and must land inside the region too.
class TMMDBReader::TDecoder {
public:
    TDecoder(TMMDBReader& Reader, uint64_t Start, uint64_t End, bool PointersAllowed)
        : FReader(Reader), FData(Reader.FData), FStart(Start), FEnd(End), FPointersAllowed(PointersAllowed) {}

    TMMDBValue Decode(uint64_t Offset) {
        FAt = Offset;
        FValues = 0;
        TMMDBValue Value;
        DecodeInto(Value, 0);
        return Value;
    }

private:
    // Count bytes at the cursor, which moves past them; inside the region or EMMDBError.
    const uint8_t* Take(std::size_t Count) {
        if (FAt < FStart || FAt > FEnd || Count > FEnd - FAt) Corrupt("Data past the end of the section");
        const uint64_t At = FAt;
        FAt += Count;
        if (FData) return FData + At;
        return ReadAt(At, Count);
    }

    // Kept out of line: the file is nearly always in memory, and Take is on every value's path.
    __attribute__((noinline)) const uint8_t* ReadAt(uint64_t At, std::size_t Count) {
        FScratch.resize(std::max<std::size_t>(Count, 1));
        FReader.FStream.ReadAt(At, FScratch.data(), Count);
        return FScratch.data();
    }

    uint64_t BigEndian(std::size_t Count) {
        const uint8_t* P = Take(Count);
        uint64_t Value = 0;
        for (std::size_t I = 0; I < Count; ++I) Value = (Value << 8) | P[I];
        return Value;
    }

    // The control byte's type and size; a pointer's target in Size.
    void Control(int& Type, uint64_t& Size) {
        const uint8_t Byte = *Take(1);
        Type = Byte >> 5;
        if (Type == dtPointer) {
            const int SS = (Byte >> 3) & 3;
            const uint64_t VVV = Byte & 7;
            const uint64_t N = BigEndian(SS + 1);
            static constexpr uint64_t Bias[] = {0, 2048, 526336, 0};
            Size = SS == 3 ? N : (VVV << (8 * (SS + 1))) + N + Bias[SS];
            return;
        }
        if (Type == 0) {
            Type = *Take(1) + 7;
            if (Type < 8) Corrupt("Invalid extended type");
        }
        Size = Byte & 0x1F;
        if (Size == 29)
            Size = 29 + BigEndian(1);
        else if (Size == 30)
            Size = 285 + BigEndian(2);
        else if (Size == 31)
            Size = 65821 + BigEndian(3);
    }

    // A map's key: a string, in place or through a pointer. Its bytes stay valid up to the next Take.
    std::string_view DecodeKey() {
        if (++FValues > MaxRecordValues) Corrupt("Record too large");
        int Type;
        uint64_t Size;
        Control(Type, Size);
        uint64_t Back = 0;
        const bool Pointer = Type == dtPointer;
        if (Pointer) {
            Back = FAt;
            FAt = FStart + Size;
            Control(Type, Size);
        }
        if (Type != dtString) Corrupt(Type == dtPointer ? "Pointer to a pointer" : "Map key is not a string");
        const char* P = reinterpret_cast<const char*>(Take(Size));
        if (Pointer) FAt = Back;
        return {P, static_cast<std::size_t>(Size)};
    }

    void DecodeInto(TMMDBValue& Value, int Depth) {
        if (++FValues > MaxRecordValues) Corrupt("Record too large");
        int Type;
        uint64_t Size;
        Control(Type, Size);
        if (Type == dtPointer) {
            if (!FPointersAllowed) Corrupt("Pointer outside the data section");
            const uint64_t Back = FAt;
            FAt = FStart + Size;
            Control(Type, Size);
            if (Type == dtPointer) Corrupt("Pointer to a pointer");
            DecodeValue(Type, Size, Value, Depth);
            FAt = Back;
            return;
        }
        DecodeValue(Type, Size, Value, Depth);
    }

    void DecodeValue(int Type, uint64_t Size, TMMDBValue& Value, int Depth) {
        switch (Type) {
            case dtString: {
                const char* P = reinterpret_cast<const char*>(Take(Size));
                Value = std::string_view(P, static_cast<std::size_t>(Size));
                return;
            }
            case dtDouble: {
                if (Size != 8) Corrupt("Invalid data size");
                const uint64_t Bits = BigEndian(8);
                double D;
                std::memcpy(&D, &Bits, 8);
                Value = D;
                return;
            }
            case dtUint16:
            case dtUint32:
            case dtUint64: {
                const uint64_t Max = Type == dtUint16 ? 2 : Type == dtUint32 ? 4 : 8;
                if (Size > Max) Corrupt("Invalid data size");
                Value = BigEndian(Size);
                return;
            }
            case dtUint128: {
                if (Size > 16) Corrupt("Invalid data size");
                const uint64_t HighBytes = Size > 8 ? Size - 8 : 0;
                const uint64_t High = BigEndian(HighBytes);
                const uint64_t Low = BigEndian(Size - HighBytes);
                Value = TMMDBValue::array({Low, High});
                return;
            }
            case dtBoolean:
                if (Size > 1) Corrupt("Invalid data size");
                Value = Size != 0;
                return;
            case dtMap:
            case dtArray: {
                if (Depth >= MaxNesting) Corrupt("Data nested too deep");
                // Each entry takes at least one byte: a count past the section is a lie, not a reason
                // to loop for long.
                if (Size > FEnd - std::min(FAt, FEnd)) Corrupt("Data past the end of the section");
                // Room for what is claimed, up to a little: a claim is checked only as the entries come.
                const std::size_t Room = static_cast<std::size_t>(std::min<uint64_t>(Size, 64));
                if (Type == dtArray) {
                    Value = TMMDBValue::value_t::array;
                    auto& Items = Value.get_ref<TMMDBValue::array_t&>();
                    Items.reserve(Room);
                    for (uint64_t I = 0; I < Size; ++I) DecodeInto(Items.emplace_back(), Depth + 1);
                    return;
                }
                Value = TMMDBValue::value_t::object;
                auto& Pairs = Value.get_ref<TMMDBValue::object_t&>();
                Pairs.reserve(Room);
                for (uint64_t I = 0; I < Size; ++I) {
                    const std::string_view Key = DecodeKey();
                    // A key given twice keeps its first place and takes the last value. The key is
                    // built in place from the file's bytes: no temporary string, no copy.
                    auto Same =
                        std::find_if(Pairs.begin(), Pairs.end(), [&](const auto& Pair) { return Pair.first == Key; });
                    if (Same == Pairs.end()) {
                        Pairs.emplace_back(std::piecewise_construct, std::forward_as_tuple(Key.data(), Key.size()),
                                           std::forward_as_tuple());
                        Same = std::prev(Pairs.end());
                    }
                    DecodeInto(Same->second, Depth + 1);
                }
                return;
            }
            default:
                throw EMMDBError(Format("Unknown data type %u", {static_cast<unsigned>(Type)}));
        }
    }

    TMMDBReader& FReader;
    const uint8_t* const FData;
    const uint64_t FStart, FEnd;
    const bool FPointersAllowed;
    uint64_t FAt = 0;
    std::size_t FValues = 0;
    std::vector<uint8_t> FScratch;
};

namespace {

bool UnsignedField(const TMMDBValue& Map, const char* Key, uint64_t& Value) {
    const auto Found = Map.find(Key);
    if (Found == Map.end() || !Found->is_number_unsigned()) return false;
    Value = Found->get<uint64_t>();
    return true;
}

}  // namespace

TMMDBReader::TMMDBReader(TReadSource& Stream) : FStream(Stream), FData(Stream.Data()), FFileSize(Stream.Size()) {
    const uint64_t TailBytes = std::min(FFileSize, MetadataSearchBytes);
    std::vector<uint8_t> Tail(TailBytes);
    if (TailBytes > 0) FStream.ReadAt(FFileSize - TailBytes, Tail.data(), TailBytes);
    const auto Found = std::find_end(Tail.begin(), Tail.end(), std::begin(MetadataMarker), std::end(MetadataMarker));
    if (Found == Tail.end()) throw EMMDBError("Cannot find metadata");
    FDataEnd = FFileSize - TailBytes + static_cast<uint64_t>(Found - Tail.begin());
    FMetadataStart = FDataEnd + sizeof(MetadataMarker);

    TMMDBValue Metadata = TDecoder(*this, FMetadataStart, FFileSize, false).Decode(FMetadataStart);
    if (!Metadata.is_object()) throw EMMDBError("Invalid metadata");
    uint64_t Major = 0, Minor = 0, NodeCount = 0, RecordSize = 0, IpVersion = 0;
    if (!UnsignedField(Metadata, "binary_format_major_version", Major) ||
        !UnsignedField(Metadata, "binary_format_minor_version", Minor) || Major != 2 || Minor != 0)
        throw EMMDBError("Unknown database version");
    if (!UnsignedField(Metadata, "node_count", NodeCount) || !UnsignedField(Metadata, "record_size", RecordSize) ||
        !UnsignedField(Metadata, "ip_version", IpVersion))
        throw EMMDBError("Invalid metadata");
    if ((RecordSize != 24 && RecordSize != 28 && RecordSize != 32) || (IpVersion != 4 && IpVersion != 6))
        throw EMMDBError("Unknown database version");
    // Node numbers are 32-bit record values; a tree must fit before the data section.
    if (NodeCount == 0 || NodeCount > 0xFFFFFFFFULL) throw EMMDBError("Invalid metadata");
    FNodeCount = static_cast<uint32_t>(NodeCount);
    FRecordSize = static_cast<uint16_t>(RecordSize);
    FIpVersion = static_cast<int16_t>(IpVersion);
    FNodeBytes = FRecordSize / 4;
    FTreeSize = uint64_t{FNodeBytes} * FNodeCount;
    if (FTreeSize + 16 > FDataEnd) throw EMMDBError("Invalid metadata");
    FDataStart = FTreeSize + 16;
    FMetadata = std::move(Metadata);
    // IPv4 addresses sit below 96 zero bits in an IPv6 tree: walked once here, not on every lookup.
    if (FIpVersion == 6)
        for (int I = 0; I < 96 && FIpv4Start < FNodeCount; ++I) FIpv4Start = ReadRecord(FIpv4Start, 0);
}

uint32_t TMMDBReader::ReadRecord(uint32_t Node, int Bit) {
    uint8_t Bytes[8];
    const uint8_t* P = Bytes;
    const uint64_t Offset = uint64_t{Node} * FNodeBytes;  // Node < NodeCount: inside the tree
    if (FData)
        P = FData + Offset;
    else
        FStream.ReadAt(Offset, Bytes, FNodeBytes);
    const auto Be24 = [](const uint8_t* Q) { return uint32_t{Q[0]} << 16 | uint32_t{Q[1]} << 8 | Q[2]; };
    switch (FRecordSize) {
        case 24:
            return Be24(P + 3 * Bit);
        case 28:
            return Bit == 0 ? (uint32_t{P[3]} >> 4) << 24 | Be24(P) : (uint32_t{P[3]} & 0x0F) << 24 | Be24(P + 4);
        default:
            return uint32_t{P[4 * Bit]} << 24 | Be24(P + 4 * Bit + 1);
    }
}

int TMMDBReader::ParseAddress(std::string_view Text, uint8_t (&Bytes)[16]) {
    std::memset(Bytes, 0, 16);
    // Up to MaxParts parts of Text split at Separator into Parts; the count of all parts.
    constexpr std::size_t MaxParts = 10;
    auto Split = [](std::string_view Text, char Separator, std::string_view(&Parts)[MaxParts]) {
        std::size_t Count = 0, From = 0;
        for (;;) {
            const std::size_t At = Text.find(Separator, From);
            if (Count < MaxParts)
                Parts[Count] = Text.substr(From, At == std::string_view::npos ? std::string_view::npos : At - From);
            ++Count;
            if (At == std::string_view::npos) return Count;
            From = At + 1;
        }
    };
    auto Number = [](std::string_view Part, int Base, unsigned Max) {
        if (Part.empty() || Part.size() > 4) throw EMMDBError("Invalid address format");
        unsigned Value = 0;
        for (const char C : Part) {
            int Digit;
            if (C >= '0' && C <= '9')
                Digit = C - '0';
            else if (Base == 16 && C >= 'a' && C <= 'f')
                Digit = C - 'a' + 10;
            else if (Base == 16 && C >= 'A' && C <= 'F')
                Digit = C - 'A' + 10;
            else
                throw EMMDBError("Invalid address format");
            Value = Value * Base + Digit;
        }
        if (Value > Max) throw EMMDBError("Invalid address format");
        return Value;
    };
    std::string_view Parts[MaxParts];
    if (Text.find('.') != std::string_view::npos) {
        const std::size_t Count = Split(Text, '.', Parts);
        for (std::size_t I = 0; I < 4 && I < Count; ++I) Bytes[I] = static_cast<uint8_t>(Number(Parts[I], 10, 255));
        return 4;
    }
    if (Text.find(':') == std::string_view::npos) throw EMMDBError("Invalid address format");
    // Checked whole before a byte is written: more than 8 groups would run past either end.
    const std::size_t PartCount = Split(Text, ':', Parts);
    if (PartCount > 9) throw EMMDBError("Invalid address format");
    std::size_t Groups = 0;
    unsigned Values[9] = {};
    for (std::size_t I = 0; I < PartCount; ++I)
        if (!Parts[I].empty()) {
            Values[I] = Number(Parts[I], 16, 0xFFFF);
            ++Groups;
        }
    if (Groups > 8 || (Groups < 8 && PartCount == Groups)) throw EMMDBError("Invalid address format");
    std::size_t Front = 0;
    for (; Front < PartCount && !Parts[Front].empty(); ++Front) {
        Bytes[2 * Front] = static_cast<uint8_t>(Values[Front] >> 8);
        Bytes[2 * Front + 1] = static_cast<uint8_t>(Values[Front]);
    }
    if (Front == PartCount) return 16;
    for (std::size_t Back = 0; Back < PartCount && !Parts[PartCount - 1 - Back].empty(); ++Back) {
        const unsigned Value = Values[PartCount - 1 - Back];
        Bytes[14 - 2 * Back] = static_cast<uint8_t>(Value >> 8);
        Bytes[15 - 2 * Back] = static_cast<uint8_t>(Value);
    }
    return 16;
}

bool TMMDBReader::Lookup(std::string_view Address, TMMDBValue& Value) {
    uint8_t Bytes[16];
    const int Count = ParseAddress(Address, Bytes);
    if (Count == 16 && FIpVersion == 4) throw EMMDBError("Cannot lookup IPv6 in IPv4 database");
    uint32_t Node = Count == 4 && FIpVersion == 6 ? FIpv4Start : 0;
    const int Bits = Count * 8;
    if (!FData)
        for (int Bit = 0; Bit < Bits && Node < FNodeCount; ++Bit)
            Node = ReadRecord(Node, (Bytes[Bit >> 3] >> (7 - (Bit & 7))) & 1);
    else if (FRecordSize == 24)
        Node = WalkTree<24>(FData, FNodeCount, Node, Bytes, Bits);
    else if (FRecordSize == 28)
        Node = WalkTree<28>(FData, FNodeCount, Node, Bytes, Bits);
    else
        Node = WalkTree<32>(FData, FNodeCount, Node, Bytes, Bits);
    if (Node == FNodeCount) return false;
    if (Node < FNodeCount) return false;  // every bit used without reaching a record
    // Past the node count: an offset into the data section, after its 16-byte separator.
    const uint64_t Offset = uint64_t{Node} - FNodeCount;
    if (Offset < 16 || FDataStart + Offset - 16 >= FDataEnd) throw EMMDBError("Corrupt search tree");
    Value = TDecoder(*this, FDataStart, FDataEnd, true).Decode(FDataStart + Offset - 16);
    return true;
}

}  // namespace kovalix
