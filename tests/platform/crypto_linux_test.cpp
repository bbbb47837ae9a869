#include <gtest/gtest.h>
#include <sys/stat.h>

#include <string>

#include "platform/crypto.h"
#include "test_util.h"

namespace kovalix {
namespace {

class MachineKeyFileTest : public ::testing::Test {
protected:
    void SetUp() override { FSavedKeyFile = MachineKeyFile(); }
    void TearDown() override { SetMachineKeyFile(FSavedKeyFile); }

    test::TTempDir FDir;

private:
    std::string FSavedKeyFile;
};

TEST_F(MachineKeyFileTest, TheFirstProtectionCreatesAKeyOnlyItsOwnerMayRead) {
    const std::string Path = FDir.Path("new/folder/machine.key");
    SetMachineKeyFile(Path);
    ProtectMachineSecret("x");
    struct stat Info {};
    ASSERT_EQ(stat(Path.c_str(), &Info), 0);
    EXPECT_EQ(Info.st_mode & 0777, 0600u);
    EXPECT_EQ(Info.st_size, 32);
}

TEST_F(MachineKeyFileTest, AnotherMachineKeyCannotOpenTheBlob) {
    SetMachineKeyFile(FDir.Path("a.key"));
    const std::string Blob = ProtectMachineSecret("hunter2");
    std::string Clear;
    SetMachineKeyFile(FDir.Path("b.key"));
    EXPECT_FALSE(UnprotectMachineSecret(Blob, Clear)) << "no key file yet on this 'machine'";
    ProtectMachineSecret("something else");  // now b.key exists
    EXPECT_FALSE(UnprotectMachineSecret(Blob, Clear));
    EXPECT_EQ(Clear, "");
    SetMachineKeyFile(FDir.Path("a.key"));
    EXPECT_TRUE(UnprotectMachineSecret(Blob, Clear));
    EXPECT_EQ(Clear, "hunter2");
}

TEST_F(MachineKeyFileTest, AKeyFileOfTheWrongSizeIsNeverReplaced) {
    const std::string Path = FDir.Path("machine.key");
    test::WriteFile(Path, "short");
    SetMachineKeyFile(Path);
    EXPECT_THROW(ProtectMachineSecret("x"), ECryptoError);
    EXPECT_EQ(test::ReadFile(Path), "short");
}

}  // namespace
}  // namespace kovalix
