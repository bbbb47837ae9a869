// The reader against the reference reader (libmaxminddb) on databases from the reference writer.
#include <gtest/gtest.h>
#include <maxminddb.h>

#include <fstream>
#include <random>
#include <string>
#include <vector>

#include "core/file_io.h"
#include "core/services/maxmind.h"
#include "test_paths.h"

namespace kovalix {
namespace {

// A database of the reference writer, made once per build (tests/CMakeLists.txt names each).
std::string Fixture(const std::string& Name) { return std::string(KOVALIX_TEST_GEO_DIR "/") + Name + ".mmdb"; }

// The reference's entry list as the reader's values: the same mapping of types.
TMMDBValue FromList(MMDB_entry_data_list_s*& Entry) {
    const MMDB_entry_data_s& D = Entry->entry_data;
    Entry = Entry->next;
    switch (D.type) {
        case MMDB_DATA_TYPE_UTF8_STRING:
            return std::string(D.utf8_string, D.data_size);
        case MMDB_DATA_TYPE_DOUBLE:
            return D.double_value;
        case MMDB_DATA_TYPE_UINT16:
            return uint64_t{D.uint16};
        case MMDB_DATA_TYPE_UINT32:
            return uint64_t{D.uint32};
        case MMDB_DATA_TYPE_UINT64:
            return uint64_t{D.uint64};
        case MMDB_DATA_TYPE_UINT128:
            return TMMDBValue::array({static_cast<uint64_t>(D.uint128), static_cast<uint64_t>(D.uint128 >> 64)});
        case MMDB_DATA_TYPE_BOOLEAN:
            return D.boolean;
        case MMDB_DATA_TYPE_ARRAY: {
            TMMDBValue Array = TMMDBValue::array();
            for (uint32_t I = 0; I < D.data_size; ++I) Array.push_back(FromList(Entry));
            return Array;
        }
        case MMDB_DATA_TYPE_MAP: {
            TMMDBValue Map = TMMDBValue::object();
            for (uint32_t I = 0; I < D.data_size; ++I) {
                const std::string Key = FromList(Entry).get<std::string>();
                Map[Key] = FromList(Entry);
            }
            return Map;
        }
        default:
            return "type " + std::to_string(D.type);
    }
}

struct TReference {
    MMDB_s Db{};
    explicit TReference(const std::string& Path) {
        EXPECT_EQ(MMDB_open(Path.c_str(), MMDB_MODE_MMAP, &Db), MMDB_SUCCESS);
    }
    ~TReference() { MMDB_close(&Db); }
    // "not found", "error" or the record.
    std::string Lookup(const std::string& Address) {
        int GaiError = 0, Error = 0;
        MMDB_lookup_result_s Result = MMDB_lookup_string(&Db, Address.c_str(), &GaiError, &Error);
        if (GaiError != 0 || Error != MMDB_SUCCESS) return "error";
        if (!Result.found_entry) return "not found";
        MMDB_entry_data_list_s* List = nullptr;
        if (MMDB_get_entry_data_list(&Result.entry, &List) != MMDB_SUCCESS) return "error";
        MMDB_entry_data_list_s* Entry = List;
        const std::string Text = FromList(Entry).dump();
        MMDB_free_entry_data_list(List);
        return Text;
    }
};

std::string Ours(TMMDBReader& Reader, const std::string& Address) {
    try {
        TMMDBValue Value;
        return Reader.Lookup(Address, Value) ? Value.dump() : "not found";
    } catch (const EMMDBError&) {
        return "error";
    }
}

std::vector<std::string> Addresses(const std::string& NetworksFile, int IpVersion, std::mt19937& Random) {
    auto U = [&Random] { return static_cast<unsigned>(Random()); };
    std::vector<std::string> Out;
    std::ifstream In(NetworksFile);
    std::string Line;
    std::vector<std::string> Networks;
    while (std::getline(In, Line)) Networks.push_back(Line);
    char Text[64];
    for (int I = 0; I < 1500; ++I) {
        // Inside a written network, beside one, anywhere.
        const std::string& Net = Networks[U() % Networks.size()];
        if (Net.find(':') == std::string::npos) {
            unsigned A, B, C;
            sscanf(Net.c_str(), "%u.%u.%u", &A, &B, &C);
            snprintf(Text, sizeof Text, "%u.%u.%u.%u", A, B, (I % 3 == 1) ? (C + 1) % 256 : C, U() % 256);
        } else {
            unsigned A, B;
            sscanf(Net.c_str(), "%x:%x", &A, &B);
            snprintf(Text, sizeof Text, "%x:%x:%x::%x", A, I % 3 == 1 ? B ^ 0x10 : B | (U() % 16), U() % 65536,
                     U() % 65536);
        }
        Out.push_back(Text);
        const unsigned R = U();
        snprintf(Text, sizeof Text, "%u.%u.%u.%u", R >> 24, (R >> 16) & 255, (R >> 8) & 255, R & 255);
        Out.push_back(Text);
        if (IpVersion == 6) {
            snprintf(Text, sizeof Text, "%x:%x:%x:%x:%x:%x:%x:%x", U() % 65536, U() % 65536, U() % 65536, U() % 65536,
                     U() % 65536, U() % 65536, U() % 65536, U() % 65536);
            Out.push_back(Text);
            snprintf(Text, sizeof Text, "2%03x::%x", U() % 4096, U() % 65536);
            Out.push_back(Text);
        }
    }
    return Out;
}

TEST(MMDBReaderReferenceTest, AgreesWithLibMaxMindDBOnEveryRecordSizeAndTree) {
    std::mt19937 Random(1215);
    for (const int IpVersion : {4, 6})
        for (const int RecordSize : {24, 28, 32}) {
            SCOPED_TRACE("IPv" + std::to_string(IpVersion) + " record size " + std::to_string(RecordSize));
            const std::string Path = Fixture("random-" + std::to_string(IpVersion) + "-" + std::to_string(RecordSize));
            TReference Reference(Path);
            auto Source = OpenMappedReadSource(Path);
            TMMDBReader Reader(*Source);
            EXPECT_EQ(Reader.RecordSize(), RecordSize);
            int Found = 0, Compared = 0;
            for (const std::string& Address : Addresses(Path + ".networks", IpVersion, Random)) {
                const std::string Expected = Reference.Lookup(Address);
                ASSERT_EQ(Ours(Reader, Address), Expected) << Address;
                Found += Expected[0] == '{';
                ++Compared;
            }
            EXPECT_GT(Found, Compared / 8);  // the comparison reaches records, not only misses
        }
}

TEST(MMDBReaderReferenceTest, DecodesEveryTypeAndSharedValueAsTheReferenceDoes) {
    for (const int IpVersion : {4, 6})
        for (const int RecordSize : {24, 28, 32}) {
            const std::string Path = Fixture("types-" + std::to_string(IpVersion) + "-" + std::to_string(RecordSize));
            TReference Reference(Path);
            auto Source = OpenFileReadSource(Path);
            TMMDBReader Reader(*Source);
            for (const char* Address : {"1.2.3.4", "1.2.4.200", "1.2.5.1", "2001:db8::1", "::102:304"}) {
                if (IpVersion == 4 && std::string(Address).find(':') != std::string::npos) continue;
                EXPECT_EQ(Ours(Reader, Address), Reference.Lookup(Address)) << Address << " " << RecordSize;
            }
            TMMDBValue A, B;
            ASSERT_TRUE(Reader.Lookup("1.2.3.4", A));
            ASSERT_TRUE(Reader.Lookup("1.2.4.4", B));
            EXPECT_EQ(A["shared"], B["shared"]);
            EXPECT_EQ(A["huge"], TMMDBValue::array({0x090a0b0c0d0e0f10ULL, 0x0102030405060708ULL}));
        }
}

TEST(MMDBReaderReferenceTest, RefusesSigned32AndFloatRecordsFromTheReferenceWriter) {
    for (const auto& [Kind, Text] : {std::pair{"int32", "Unknown data type 8"}, {"float", "Unknown data type 15"}}) {
        auto Source = OpenFileReadSource(Fixture(Kind));
        TMMDBReader Reader(*Source);
        TMMDBValue Value;
        try {
            Reader.Lookup("1.2.3.4", Value);
            ADD_FAILURE() << Kind;
        } catch (const EMMDBError& Error) {
            EXPECT_EQ(Error.Message(), Text);
        }
    }
}

}  // namespace
}  // namespace kovalix
