#include "core/secrets.h"

#include <gtest/gtest.h>

#include <regex>
#include <string>

#include "platform/crypto.h"
#include "test_util.h"

namespace kovalix {
namespace {

class SecretsTest : public ::testing::Test {
protected:
    void SetUp() override {
        FSavedKeyFile = MachineKeyFile();
        SetMachineKeyFile(FDir.Path("machine.key"));
    }
    void TearDown() override { SetMachineKeyFile(FSavedKeyFile); }

private:
    test::TTempDir FDir;
    std::string FSavedKeyFile;
};

TEST(Base64Test, EncodesAndDecodesThePublishedVectors) {
    // RFC 4648, section 10.
    const std::pair<const char*, const char*> Cases[] = {
        {"", ""},
        {"f", "Zg=="},
        {"fo", "Zm8="},
        {"foo", "Zm9v"},
        {"foob", "Zm9vYg=="},
        {"fooba", "Zm9vYmE="},
        {"foobar", "Zm9vYmFy"},
    };
    for (const auto& [Bytes, Text] : Cases) {
        EXPECT_EQ(Base64Encode(Bytes), Text);
        std::string Back;
        EXPECT_TRUE(Base64Decode(Text, Back)) << Text;
        EXPECT_EQ(Back, Bytes);
    }
    const std::string Binary("\x00\xff\x10\x80", 4);
    std::string Back;
    ASSERT_TRUE(Base64Decode(Base64Encode(Binary), Back));
    EXPECT_EQ(Back, Binary);
}

TEST(Base64Test, RefusesMalformedText) {
    for (const char* Text : {"Zg=", "Z===", "Zm9v!A==", "Zg==Zg==", "=Zm9", "Zm=v", "Zm9v\n"}) {
        std::string Bytes;
        EXPECT_FALSE(Base64Decode(Text, Bytes)) << Text;
    }
}

TEST_F(SecretsTest, ASealedSecretHidesTheClearTextAndOpensAgain) {
    const std::string Sealed = SealSecret("p@ss word!");
    EXPECT_EQ(Sealed.rfind("enc1:", 0), 0u);
    EXPECT_EQ(Sealed.find("p@ss"), std::string::npos);
    EXPECT_TRUE(IsSealedSecret(Sealed));
    EXPECT_EQ(OpenSecret(Sealed), "p@ss word!");
    EXPECT_EQ(SealSecret(""), "");
}

TEST_F(SecretsTest, AnOldClearValueIsTakenAsItIsAndAnUnreadableSealedOneAsEmpty) {
    EXPECT_EQ(OpenSecret("hunter2"), "hunter2");
    EXPECT_FALSE(IsSealedSecret("hunter2"));
    EXPECT_EQ(OpenSecret("enc1:not base64!"), "");
    EXPECT_EQ(OpenSecret("enc1:" + Base64Encode(std::string(64, 'x'))), "");
}

TEST(PasswordHashTest, AHashHasTheDocumentedFormAndAFreshSalt) {
    const std::string Hash = HashPassword("abc");
    EXPECT_TRUE(std::regex_match(Hash, std::regex(R"(pbkdf2-sha256\$600000\$[A-Za-z0-9+/]{22}==\$[A-Za-z0-9+/]{43}=)")))
        << Hash;
    EXPECT_TRUE(IsPasswordHash(Hash));
    EXPECT_NE(HashPassword("abc"), Hash);
    EXPECT_EQ(HashPassword(""), "");
}

TEST(PasswordHashTest, CheckAcceptsOnlyTheExactPassword) {
    const std::string Hash = HashPassword("Secret");
    EXPECT_TRUE(CheckPassword(Hash, "Secret"));
    EXPECT_FALSE(CheckPassword(Hash, "secret"));
    EXPECT_FALSE(CheckPassword(Hash, ""));
    // A stored text that is no hash unlocks nothing, not even with itself (clear values of old files
    // are hashed when read).
    EXPECT_FALSE(CheckPassword("abc", "abc"));
    const std::string Fake = "pbkdf2-sha256$999999999$AAECAwQFBgcICQoLDA0ODw==$x";
    EXPECT_FALSE(CheckPassword(Fake, Fake));
    // No password: only the empty text matches.
    EXPECT_TRUE(CheckPassword("", ""));
    EXPECT_FALSE(CheckPassword("", "abc"));
}

TEST(PasswordHashTest, AHashMadeElsewhereWithItsOwnIterationCountVerifies) {
    // PBKDF2-HMAC-SHA-256 of "abc", salt 00 01 .. 0f, 1000 iterations, computed with another library.
    const std::string Stored =
        "pbkdf2-sha256$1000$AAECAwQFBgcICQoLDA0ODw==$0EOJLIgDEvPpyqjXh/AaOWDLfOGa+wEJPasi2gajFlA=";
    EXPECT_TRUE(IsPasswordHash(Stored));
    EXPECT_TRUE(CheckPassword(Stored, "abc"));
    EXPECT_FALSE(CheckPassword(Stored, "abd"));
    EXPECT_TRUE(PasswordHashOutdated(Stored));
    EXPECT_FALSE(PasswordHashOutdated(HashPassword("abc")));
    EXPECT_FALSE(PasswordHashOutdated("abc"));
}

TEST(PasswordHashTest, DamagedHashTextsAreNotTakenForHashes) {
    const std::string Salt = "AAECAwQFBgcICQoLDA0ODw==", Hash = "0EOJLIgDEvPpyqjXh/AaOWDLfOGa+wEJPasi2gajFlA=";
    for (const std::string& Text : {
             "pbkdf2-sha256$0$" + Salt + "$" + Hash,               // no iterations
             "pbkdf2-sha256$999999999$" + Salt + "$" + Hash,       // would stall every check
             "pbkdf2-sha256$1000$" + Salt + "$" + Hash.substr(4),  // hash of the wrong size
             "pbkdf2-sha256$1000$" + Salt + "!$" + Hash,           // bad base64
             "pbkdf2-sha256$x$" + Salt + "$" + Hash,
             "pbkdf2-sha1$1000$" + Salt + "$" + Hash,
         })
        EXPECT_FALSE(IsPasswordHash(Text)) << Text;
}

}  // namespace
}  // namespace kovalix
