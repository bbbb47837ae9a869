#include "core/services/maxmind.h"

#include <gtest/gtest.h>

#include <string>

#include "core/file_io.h"
#include "tests/core/services/mmdb_builder.h"

namespace kovalix {
namespace {

using namespace test;

std::string Message(const std::string& File, const char* Address = "1.2.3.4") {
    try {
        TMemoryReadSource Source(File);
        TMMDBReader Reader(Source);
        TMMDBValue Value;
        return Reader.Lookup(Address, Value) ? Value.dump() : "not found";
    } catch (const EMMDBError& Error) {
        return Error.Message();
    }
}

const std::string Austria = MMDBMap({{"country", MMDBMap({{"iso_code", MMDBString("AT")}})}});

TEST(MMDBReaderTest, ParsesAddressesAsTheirBytes) {
    struct {
        const char* Text;
        int Count;
        std::vector<uint8_t> Bytes;
    } const Cases[] = {
        {"1.2.3", 4, {1, 2, 3, 0}},
        {"1.2.3.4.5", 4, {1, 2, 3, 4}},
        {"2001:db8::1", 16, {0x20, 0x01, 0x0d, 0xb8, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1}},
        {"::", 16, std::vector<uint8_t>(16, 0)},
        {"1:2:3:4:5:6:7:8", 16, {0, 1, 0, 2, 0, 3, 0, 4, 0, 5, 0, 6, 0, 7, 0, 8}},
        {"FFFF::", 16, {0xff, 0xff, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}},
    };
    for (const auto& Case : Cases) {
        uint8_t Bytes[16];
        ASSERT_EQ(TMMDBReader::ParseAddress(Case.Text, Bytes), Case.Count) << Case.Text;
        EXPECT_EQ(std::vector<uint8_t>(Bytes, Bytes + Case.Count), Case.Bytes) << Case.Text;
    }
    // Each raises before a byte is written (more than eight groups would run past the array).
    for (const char* Bad : {"1:2:3:4:5:6:7:8:9", "1:2:3:4:5:6:7:8:9:10:11:12:13:14:15:16:17", "::ffff:1.2.3.4",
                            "fe80::1%3", "1.2.x.4", "1..3", "256.1.1.1", "12345::", "1:2:3", "localhost", ""}) {
        uint8_t Bytes[16];
        EXPECT_THROW(TMMDBReader::ParseAddress(Bad, Bytes), EMMDBError) << Bad;
    }
}

TEST(MMDBReaderTest, FindsTheRecordOfItsNetworkAndNothingElse) {
    const std::string File = TMMDBFile::OneNetwork({1, 2, 3}, 24, Austria).Bytes();
    EXPECT_EQ(Message(File, "1.2.3.200"), R"({"country":{"iso_code":"AT"}})");
    EXPECT_EQ(Message(File, "1.2.3"), R"({"country":{"iso_code":"AT"}})");
    EXPECT_EQ(Message(File, "1.2.4.1"), "not found");
    EXPECT_EQ(Message(File, "2001:db8::1"), "Cannot lookup IPv6 in IPv4 database");
    EXPECT_EQ(Message(File, "no address"), "Invalid address format");
}

TEST(MMDBReaderTest, AnIPv4AddressInAnIPv6TreeWalksItsIPv4Part) {
    std::vector<uint8_t> Prefix(12, 0);
    Prefix.insert(Prefix.end(), {1, 2, 3});
    const std::string File = TMMDBFile::OneNetwork(Prefix, 120, Austria, 6).Bytes();
    EXPECT_EQ(Message(File, "1.2.3.4"), R"({"country":{"iso_code":"AT"}})");
    EXPECT_EQ(Message(File, "::102:304"), R"({"country":{"iso_code":"AT"}})");
    EXPECT_EQ(Message(File, "1.2.4.4"), "not found");
}

TEST(MMDBReaderTest, DecodesValuesAndRefusesTheTypesItDoesNotKnow) {
    const std::string InPlace = MMDBMap({{"a", MMDBUnsigned(5, 7)}, {"b", MMDBString("x")}});
    struct {
        const char* Name;
        std::string Data;
        std::string Expected;
    } const Cases[] = {
        {"integers",
         MMDBMap({{"u16", MMDBUnsigned(5, 65535)},
                  {"u32", MMDBUnsigned(6, 4294967295)},
                  {"u64", MMDBUnsigned(9, 18446744073709551615ULL)},
                  {"zero", MMDBControl(6, 0)}}),
         R"({"u16":65535,"u32":4294967295,"u64":18446744073709551615,"zero":0})"},
        {"u128 low then high", MMDBControl(10, 9) + std::string("\x01\0\0\0\0\0\0\0\x02", 9), "[2,1]"},
        {"double", MMDBControl(3, 8) + std::string("\x3f\xf8\0\0\0\0\0\0", 8), "1.5"},
        {"booleans and array", MMDBControl(11, 2) + MMDBControl(14, 1) + MMDBControl(14, 0), "[true,false]"},
        {"bytes", MMDBControl(4, 1) + "x", "Unknown data type 4"},
        {"signed 32", MMDBControl(8, 1) + "\x05", "Unknown data type 8"},
        {"data-cache container", MMDBControl(12, 0), "Unknown data type 12"},
        {"end marker", MMDBControl(13, 0), "Unknown data type 13"},
        {"float", MMDBControl(15, 4) + std::string("\x3f\xc0\0\0", 4), "Unknown data type 15"},
        {"an extended type above 15", MMDBControl(20, 0), "Unknown data type 20"},
        {"a key given twice: its first place, its last value",
         MMDBMap({{"a", MMDBUnsigned(5, 1)}, {"b", MMDBString("x")}, {"a", MMDBMap({{"c", MMDBUnsigned(5, 3)}})}}),
         R"({"a":{"c":3},"b":"x"})"},
    };
    for (const auto& Case : Cases)
        EXPECT_EQ(Message(TMMDBFile::OneNetwork({1, 2, 3}, 24, Case.Data).Bytes()), Case.Expected) << Case.Name;
    // A map reached by pointer decodes as one in place; the pointer's target follows the map that points
    // at it.
    const std::string Head = MMDBMap({{"p", MMDBPointer(0)}, {"q", InPlace}});  // its size only
    const std::string Data =
        MMDBMap({{"p", MMDBPointer(static_cast<uint32_t>(Head.size()))}, {"q", InPlace}}) + InPlace;
    EXPECT_EQ(Message(TMMDBFile::OneNetwork({1, 2, 3}, 24, Data).Bytes()),
              R"({"p":{"a":7,"b":"x"},"q":{"a":7,"b":"x"}})");
}

TEST(MMDBReaderTest, ReadsEveryRecordSize) {
    for (const int RecordSize : {24, 28, 32}) {
        TMMDBFile File = TMMDBFile::OneNetwork({1, 2, 3}, 24, Austria);
        File.RecordSize = RecordSize;
        File.Metadata = MMDBMetadata(24, RecordSize, 4);
        EXPECT_EQ(Message(File.Bytes()), R"({"country":{"iso_code":"AT"}})") << RecordSize;
    }
}

std::string Nested(int Depth) {
    std::string Value = MMDBString("end");
    for (int I = 0; I < Depth; ++I) Value = MMDBControl(7, 1) + MMDBString("a") + Value;
    return Value;
}

// A file from the network: each damage is an EMMDBError with its reason (or "not found"), never a read
// outside the file.
TEST(MMDBReaderTest, RefusesDamagedFiles) {
    const TMMDBFile Good = TMMDBFile::OneNetwork({1, 2, 3}, 24, Austria);
    auto With = [&Good](auto Change) {
        TMMDBFile File = Good;
        Change(File);
        return File.Bytes();
    };
    struct {
        const char* Name;
        std::string File;
        std::string Expected;
    } const Cases[] = {
        {"no metadata", Good.Bytes().substr(0, 20), "Cannot find metadata"},
        {"version 2.1", With([](TMMDBFile& F) { F.Metadata = MMDBMetadata(24, 24, 4, 1); }),
         "Unknown database version"},
        {"record size 26", With([](TMMDBFile& F) { F.Metadata = MMDBMetadata(24, 26, 4); }),
         "Unknown database version"},
        {"ip version 5", With([](TMMDBFile& F) { F.Metadata = MMDBMetadata(24, 24, 5); }), "Unknown database version"},
        {"node count 0", With([](TMMDBFile& F) { F.Metadata = MMDBMetadata(0, 24, 4); }), "Invalid metadata"},
        {"a tree larger than the file", With([](TMMDBFile& F) { F.Metadata = MMDBMetadata(1000000, 24, 4); }),
         "Invalid metadata"},
        {"missing keys", With([](TMMDBFile& F) {
             F.Metadata = MMDBMap({{"binary_format_major_version", MMDBUnsigned(5, 2)},
                                   {"binary_format_minor_version", MMDBUnsigned(5, 0)}});
         }),
         "Invalid metadata"},
        {"metadata that is no map", With([](TMMDBFile& F) { F.Metadata = MMDBString("x"); }), "Invalid metadata"},
        {"a pointer in the metadata",
         With([](TMMDBFile& F) { F.Metadata = MMDBControl(7, 1) + MMDBString("node_count") + MMDBPointer(0); }),
         "Pointer outside the data section"},
        {"a pointer to itself", With([](TMMDBFile& F) { F.Data = MMDBPointer(0); }), "Pointer to a pointer"},
        {"a map that contains itself",
         With([](TMMDBFile& F) { F.Data = MMDBControl(7, 1) + MMDBString("a") + MMDBPointer(0); }),
         "Data nested too deep"},
        {"nesting 65 deep", With([](TMMDBFile& F) { F.Data = Nested(65); }), "Data nested too deep"},
        {"a size escape past the end", With([](TMMDBFile& F) { F.Data = "\x5f\xff\xff\xff"; }),
         "Data past the end of the section"},
        {"a map count past the end", With([](TMMDBFile& F) { F.Data = MMDBControl(7, 100000); }),
         "Data past the end of the section"},
        {"a pointer past the data", With([](TMMDBFile& F) { F.Data = MMDBControl(11, 1) + MMDBPointer(5000); }),
         "Data past the end of the section"},
        {"a record inside the separator", With([](TMMDBFile& F) { F.Nodes[23][1] = 24 + 5; }), "Corrupt search tree"},
        {"a record past the data", With([](TMMDBFile& F) { F.Nodes[23][1] = 24 + 16 + 4000; }), "Corrupt search tree"},
        {"a map key that is no string",
         With([](TMMDBFile& F) { F.Data = MMDBControl(7, 1) + MMDBUnsigned(5, 1) + MMDBUnsigned(5, 1); }),
         "Map key is not a string"},
        {"an oversized integer", With([](TMMDBFile& F) { F.Data = MMDBControl(5, 3) + "abc"; }), "Invalid data size"},
    };
    for (const auto& Case : Cases) EXPECT_EQ(Message(Case.File), Case.Expected) << Case.Name;
    EXPECT_EQ(Message(With([](TMMDBFile& F) { F.Data = Nested(64); })).substr(0, 6), R"({"a":{)");
}

TEST(MMDBReaderTest, EveryPrefixOfAGoodFileIsRefusedOrReadNeverOverrun) {
    const std::string File = TMMDBFile::OneNetwork({1, 2, 3}, 24, Austria).Bytes();
    for (std::size_t Length = 0; Length <= File.size(); ++Length) {
        const std::string Got = Message(File.substr(0, Length));
        if (Length == File.size()) {
            EXPECT_EQ(Got, R"({"country":{"iso_code":"AT"}})");
        }
    }
}

TEST(MMDBReaderTest, ReadsTheSameThroughAFileAndAMappedView) {
    // The file sources go through ReadAt rather than one block of memory.
    const std::string File = TMMDBFile::OneNetwork({1, 2, 3}, 24, Austria).Bytes();
    TMemoryReadSource Memory(File);
    struct TNoData : TReadSource {
        TMemoryReadSource& Inner;
        explicit TNoData(TMemoryReadSource& I) : Inner(I) {}
        uint64_t Size() const override { return Inner.Size(); }
        void ReadAt(uint64_t Offset, void* Buffer, std::size_t Count) override { Inner.ReadAt(Offset, Buffer, Count); }
    } Positional(Memory);
    TMMDBReader Reader(Positional);
    TMMDBValue Value;
    ASSERT_TRUE(Reader.Lookup("1.2.3.4", Value));
    EXPECT_EQ(Value["country"]["iso_code"], "AT");
    EXPECT_EQ(Reader.Metadata()["database_type"], "Kovalix-Test");
    EXPECT_EQ(Reader.NodeCount(), 24u);
}

}  // namespace
}  // namespace kovalix
