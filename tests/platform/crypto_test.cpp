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

std::string Unhex(const std::string& Text) {
    std::string Out;
    for (std::size_t I = 0; I + 1 < Text.size(); I += 2)
        Out += static_cast<char>(std::stoi(Text.substr(I, 2), nullptr, 16));
    return Out;
}

TEST(CryptoTest, HashesAndHmacsGiveThePublishedTestVectors) {
    // RFC 1321 / FIPS 180 digests of "abc", RFC 2202 and RFC 4231 test case 1 for the HMACs.
    EXPECT_EQ(Hex(HashDigest(hkMD5, "abc")), "900150983cd24fb0d6963f7d28e17f72");
    EXPECT_EQ(Hex(HashDigest(hkSHA1, "abc")), "a9993e364706816aba3e25717850c26c9cd0d89d");
    EXPECT_EQ(Hex(HashDigest(hkSHA256, "abc")), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
    EXPECT_EQ(Hex(HmacDigest(hkMD5, std::string(16, '\x0b'), "Hi There")), "9294727a3638bb1c13f48ef8158bfc9d");
    EXPECT_EQ(Hex(HmacDigest(hkSHA1, std::string(20, '\x0b'), "Hi There")), "b617318655057264e28bc0b6fb378c8ef146be00");
    EXPECT_EQ(Hex(HmacDigest(hkSHA256, std::string(20, '\x0b'), "Hi There")),
              "b0344c61d8db38535ca8afceaf0bf12b881dc200c9833da726e9376c2e32cff7");
    EXPECT_EQ(HashDigestBytes(hkSHA1), 20u);
}

TEST(CryptoTest, CiphersGiveThePublishedTestVectorsAndDecryptBack) {
    // FIPS 81 CBC example; SP 800-38A F.3.13 (AES-128 CFB128, first two blocks).
    const std::string DesKey = Unhex("0123456789abcdef"), DesIv = Unhex("1234567890abcdef");
    const std::string DesPlain = "Now is the time for all ";
    const std::string DesCipher = DesCbcEncrypt(DesKey, DesIv, DesPlain);
    EXPECT_EQ(Hex(DesCipher), "e5c7cdde872bf27c43e934008c389c0f683788499a7c05f6");
    EXPECT_EQ(DesCbcDecrypt(DesKey, DesIv, DesCipher), DesPlain);

    const std::string AesKey = Unhex("2b7e151628aed2a6abf7158809cf4f3c"),
                      AesIv = Unhex("000102030405060708090a0b0c0d0e0f");
    const std::string AesPlain = Unhex("6bc1bee22e409f96e93d7e117393172aae2d8a571e03ac9c9eb76fac45af8e51");
    const std::string AesCipher = AesCfbEncrypt(AesKey, AesIv, AesPlain);
    EXPECT_EQ(Hex(AesCipher), "3b3fd92eb72dad20333449f8e83cfb4ac8a64537a0b3a93fcde3cdad9f1ce58b");
    EXPECT_EQ(AesCfbDecrypt(AesKey, AesIv, AesCipher), AesPlain);
    // CFB takes any length: a cut message decrypts to the cut plain text.
    EXPECT_EQ(AesCfbDecrypt(AesKey, AesIv, AesCipher.substr(0, 5)), AesPlain.substr(0, 5));

    // SP 800-38A F.3.15 and F.3.17: AES-192 and AES-256 CFB128, first two blocks, same IV and plain text.
    EXPECT_EQ(Hex(AesCfbEncrypt(Unhex("8e73b0f7da0e6452c810f32b809079e562f8ead2522c6b7b"), AesIv, AesPlain)),
              "cdc80d6fddf18cab34c25909c99a417467ce7f7f81173621961a2b70171d3d7a");
    EXPECT_EQ(
        Hex(AesCfbEncrypt(Unhex("603deb1015ca71be2b73aef0857d77811f352c073b6108d72d9810a30914dff4"), AesIv, AesPlain)),
        "dc7e84bfda79164b7ecd8486985d386039ffed143b28b1c832113c6331e5407b");
}

TEST(CryptoTest, TripleDesIsEncryptDecryptEncryptInCbcMode) {
    // Three equal keys make 3DES-EDE single DES: the FIPS 81 CBC example again.
    const std::string DesKey = Unhex("0123456789abcdef"), DesIv = Unhex("1234567890abcdef");
    EXPECT_EQ(Hex(TripleDesCbcEncrypt(DesKey + DesKey + DesKey, DesIv, "Now is the time for all ")),
              "e5c7cdde872bf27c43e934008c389c0f683788499a7c05f6");
    // SP 800-67's three-key example: with a zero IV the first block is its published cipher block; the
    // later ones are chained (as OpenSSL's des-ede3-cbc computes them).
    const std::string Key = Unhex("0123456789abcdef23456789abcdef01456789abcdef0123"), Zero(8, '\0');
    const std::string Cipher = TripleDesCbcEncrypt(Key, Zero, "The qufck brown fox jump");
    EXPECT_EQ(Hex(Cipher), "a826fd8ce53b855f854b649a0a3903c970d563820afe8b35");
    EXPECT_EQ(TripleDesCbcDecrypt(Key, Zero, Cipher), "The qufck brown fox jump");
    EXPECT_THROW(TripleDesCbcEncrypt(Key.substr(0, 16), Zero, Zero), ECryptoError);
    EXPECT_THROW(TripleDesCbcEncrypt(Key, Zero, "seven b"), ECryptoError);
}

TEST(CryptoTest, AWeakDesKeyIsUsedAsThePeerUsesIt) {
    // A key made from a password may be one of DES's weak keys; the agent encrypts with it all the same.
    // 01..01 is the all-zero key with parity: the published encryption of the zero block.
    const std::string Zero(8, '\0');
    EXPECT_EQ(Hex(DesCbcEncrypt(Unhex("0101010101010101"), Zero, Zero)), "8ca64de9c1b123a7");
    EXPECT_EQ(DesCbcDecrypt(Unhex("0101010101010101"), Zero, Unhex("8ca64de9c1b123a7")), Zero);
}

TEST(CryptoTest, CiphersRefuseBadKeysIvsAndLengths) {
    const std::string Iv8(8, 'i'), Iv16(16, 'i');
    EXPECT_THROW(DesCbcEncrypt(std::string(7, 'k'), Iv8, std::string(8, 'd')), ECryptoError);
    EXPECT_THROW(DesCbcEncrypt(std::string(8, 'k'), Iv8, std::string(9, 'd')), ECryptoError);
    EXPECT_THROW(DesCbcEncrypt(std::string(8, 'k'), Iv16, std::string(8, 'd')), ECryptoError);
    EXPECT_THROW(AesCfbEncrypt(std::string(15, 'k'), Iv16, "data"), ECryptoError);
    EXPECT_THROW(AesCfbEncrypt(std::string(16, 'k'), Iv8, "data"), ECryptoError);
}

}  // namespace
}  // namespace kovalix
