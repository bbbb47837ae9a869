/*
 * Runs each kind of read source (plain file, mapped file, in-memory copy) through the same range
 * and bounds checks. It also checks that atomic file replacement leaves exactly the new content
 * and no stray files. SourceKinds is the table the read test loops over, and each entry opens a
 * fresh source for a path. FileCount backs the "nothing else left" checks by counting the entries
 * directly inside a folder.
 */
#include "core/file_io.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <string>

#include "tests/test_util.h"

namespace kovalix {
namespace {

using test::TTempDir;
using test::Utf8Path;

struct TSourceKind {
    const char* Name;
    std::function<std::unique_ptr<TReadSource>(const std::string& Path)> Open;
};

const TSourceKind SourceKinds[] = {
    {"file", [](const std::string& Path) { return OpenFileReadSource(Path); }},
    {"mapped", [](const std::string& Path) { return OpenMappedReadSource(Path); }},
    {"memory", [](const std::string& Path) { return std::make_unique<TMemoryReadSource>(test::ReadFile(Path)); }},
};

TEST(ReadSourceTest, EveryKindReadsExactRangesAndRefusesReadsPastTheEnd) {
    TTempDir Dir;
    std::string Bytes;
    // The pattern repeats every 251 bytes, a period unrelated to powers of two, so a read from a
    // wrong offset returns different bytes; byte 3, for example, is 21.
    for (int I = 0; I < 70000; ++I) Bytes += static_cast<char>(I * 7 % 251);
    test::WriteFile(Dir.Path("data.bin"), Bytes);
    test::WriteFile(Dir.Path("empty.bin"), "");
    for (const TSourceKind& Kind : SourceKinds) {
        SCOPED_TRACE(Kind.Name);
        auto Source = Kind.Open(Dir.Path("data.bin"));
        ASSERT_EQ(Source->Size(), Bytes.size());
        // Offset 65535 with count 3 spans the 64 KiB mark, 69990 with count 10 ends exactly on the
        // last byte, and count 0 must read nothing and not throw.
        for (const auto& [Offset, Count] : {std::pair<uint64_t, std::size_t>{0, 1}, {65535, 3}, {69990, 10}, {5, 0}}) {
            std::string Got(Count, '\0');
            Source->ReadAt(Offset, Got.data(), Count);
            EXPECT_EQ(Got, Bytes.substr(Offset, Count)) << Offset;
        }
        char Buffer[16];
        // 69995 + 6 is 70001, one byte past the end of the 70000-byte file.
        EXPECT_THROW(Source->ReadAt(69995, Buffer, 6), EOSError);
        // With the offset at the top of the 64-bit range, offset plus count wraps past zero; the
        // read must still be refused.
        EXPECT_THROW(Source->ReadAt(~0ULL, Buffer, 2), EOSError);
        // Only kinds that expose their bytes directly return a non-null pointer; the others skip
        // this check.
        if (Source->Data()) {
            EXPECT_EQ(std::string(reinterpret_cast<const char*>(Source->Data()), 4), Bytes.substr(0, 4));
        }

        auto Empty = Kind.Open(Dir.Path("empty.bin"));
        EXPECT_EQ(Empty->Size(), 0u);
        EXPECT_THROW(Empty->ReadAt(0, Buffer, 1), EOSError);
    }
    // A missing path fails when the source is opened, not on its first read.
    EXPECT_THROW(OpenFileReadSource(Dir.Path("missing.bin")), EOSError);
    EXPECT_THROW(OpenMappedReadSource(Dir.Path("missing.bin")), EOSError);
}

std::size_t FileCount(const std::string& Folder) {
    std::size_t Count = 0;
    for ([[maybe_unused]] const auto& Entry : std::filesystem::directory_iterator(Utf8Path(Folder))) ++Count;
    return Count;
}

TEST(ReplaceFileAtomicallyTest, ReplacesTheWholeFileAndLeavesNothingElse) {
    TTempDir Dir;
    const std::string Path = Dir.Path("geo.mmdb");
    ReplaceFileAtomically(Path, "first");
    EXPECT_EQ(test::ReadFile(Path), "first");
    ReplaceFileAtomically(Path, std::string(100000, 'x'));
    EXPECT_EQ(test::ReadFile(Path), std::string(100000, 'x'));
    // Dir.Path("") names the folder itself; a count of 1 shows that no temporary file survived
    // either write.
    EXPECT_EQ(FileCount(Dir.Path("")), 1u);
}

TEST(ReplaceFileAtomicallyTest, AFailedReplaceKeepsTheOldFileAndRemovesItsTemporaryFile) {
    TTempDir Dir;
    // A folder in the target's place cannot be replaced by a file (for root too).
    std::filesystem::create_directories(Utf8Path(Dir.Path("taken")));
    test::WriteFile(Dir.Path("taken/inside"), "old");
    EXPECT_THROW(ReplaceFileAtomically(Dir.Path("taken"), "new"), EOSError);
    EXPECT_EQ(test::ReadFile(Dir.Path("taken/inside")), "old");
    // Only "taken" remains, so the temporary file written before the failed replace was removed.
    EXPECT_EQ(FileCount(Dir.Path("")), 1u);
    // A folder that does not exist: nothing can be made.
    EXPECT_THROW(ReplaceFileAtomically(Dir.Path("gone/geo.mmdb"), "new"), EOSError);
}

}  // namespace
}  // namespace kovalix
