#include "platform/crypto.h"

#include <gtest/gtest.h>

#include <string>

#include "test_util.h"

namespace kovalix {
namespace {

std::string Hex(const std::string& Bytes) {
    static const char Digits[] = "0123456789abcdef";
    std::string Out;
    for (const char C : Bytes) {
        Out += Digits[static_cast<unsigned char>(C) >> 4];
        Out += Digits[static_cast<unsigned char>(C) & 15];
    }
    return Out;
}

// Machine secrets under a key of the test's own (the Linux twin's key file; Windows ignores it).
class MachineSecretTest : public ::testing::Test {
protected:
    void SetUp() override {
        FSavedKeyFile = MachineKeyFile();
        SetMachineKeyFile(FDir.Path("keys/machine.key"));
    }
    void TearDown() override { SetMachineKeyFile(FSavedKeyFile); }

    test::TTempDir FDir;

private:
    std::string FSavedKeyFile;
};

TEST(CryptoTest, Pbkdf2Sha256GivesThePublishedTestVector) {
    // RFC 7914, section 11: P = "passwd", S = "salt", c = 1, dkLen = 64.
    EXPECT_EQ(Hex(Pbkdf2Sha256("passwd", "salt", 1, 64)),
              "55ac046e56e3089fec1691c22544b605f94185216dde0465e68b9d57c20dacbc"
              "49ca9cccf179b645991664b39d77ef317c71b845b1e30bd509112041d3a19783");
}

TEST(CryptoTest, RandomBytesHaveTheAskedLengthAndDifferEachTime) {
    const std::string A = RandomBytes(32), B = RandomBytes(32);
    EXPECT_EQ(A.size(), 32u);
    EXPECT_NE(A, B);
    EXPECT_TRUE(RandomBytes(0).empty());
}

TEST(CryptoTest, ConstantTimeEqualComparesWholeStrings) {
    EXPECT_TRUE(ConstantTimeEqual("secret", "secret"));
    EXPECT_FALSE(ConstantTimeEqual("secret", "secreT"));
    EXPECT_FALSE(ConstantTimeEqual("secret", "secret2"));
    EXPECT_TRUE(ConstantTimeEqual("", ""));
}

TEST_F(MachineSecretTest, AProtectedSecretReadsBackAndHidesTheClearText) {
    const std::string Clear = "correct horse battery staple";
    const std::string Blob = ProtectMachineSecret(Clear);
    EXPECT_EQ(Blob.find("horse"), std::string::npos);
    EXPECT_NE(ProtectMachineSecret(Clear), Blob) << "each protection is salted afresh";
    std::string Back = "left over";
    ASSERT_TRUE(UnprotectMachineSecret(Blob, Back));
    EXPECT_EQ(Back, Clear);
}

TEST_F(MachineSecretTest, ADamagedOrForeignBlobIsRefusedWithoutAnError) {
    // Damage lands in the encrypted part and in its seal at the end: the headers of the Windows blob
    // are not checked alike by every implementation of it.
    const std::string Blob = ProtectMachineSecret("hunter2");
    std::string Clear = "left over";
    for (const std::size_t FromEnd : {1u, 20u}) {
        std::string Damaged = Blob;
        Damaged[Damaged.size() - FromEnd] ^= 0x01;
        EXPECT_FALSE(UnprotectMachineSecret(Damaged, Clear)) << FromEnd;
        EXPECT_EQ(Clear, "");
    }
    EXPECT_FALSE(UnprotectMachineSecret("", Clear));
    EXPECT_FALSE(UnprotectMachineSecret(std::string(100, 'x'), Clear));
    EXPECT_FALSE(UnprotectMachineSecret(Blob.substr(0, 5), Clear));
}

}  // namespace
}  // namespace kovalix
