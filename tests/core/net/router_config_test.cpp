#include "core/net/router_config.h"

#include <gtest/gtest.h>

#include <regex>
#include <string>

#include "core/net/adapters.h"
#include "core/secrets.h"
#include "platform/crypto.h"
#include "test_util.h"

#if __has_include(<nlohmann/json.hpp>)
#include <nlohmann/json.hpp>
#define KOVALIX_HAVE_NLOHMANN 1
#endif

namespace kovalix {
namespace {

// Sealing needs a machine key: each test gets its own.
class RouterConfigTest : public ::testing::Test {
protected:
    void SetUp() override {
        FSavedKeyFile = MachineKeyFile();
        SetMachineKeyFile(FDir.Path("machine.key"));
    }
    void TearDown() override { SetMachineKeyFile(FSavedKeyFile); }

    static TSNMPConfig V3Config() {
        TSNMPConfig Config;
        Config.WanIfName = "ppp0";
        Config.Comm.Host = "192.168.1.1";
        Config.Comm.Version = 3;
        Config.Comm.UserName = "admin";
        Config.Comm.AuthPassword = "auth secret 1";
        Config.Comm.PrivPassword = "priv secret 2";
        Config.Comm.SecurityLevel = 2;
        Config.Comm.AuthProtocol = 1;
        Config.Comm.PrivProtocol = 2;
        return Config;
    }

private:
    test::TTempDir FDir;
    std::string FSavedKeyFile;
};

const char* const Sealed = "enc1:[A-Za-z0-9+/=]+";

TEST_F(RouterConfigTest, EachVersionWritesExactlyItsMembersInOrderWithSecretsSealed) {
    TSNMPConfig V2;
    V2.WanIfName = "eth1";
    V2.Comm.Host = "10.0.0.1";
    V2.Comm.Version = 2;
    V2.Comm.Community = "public";
    EXPECT_TRUE(
        std::regex_match(V2.SaveToJSON(), std::regex(std::string(R"(\{"wanifname":"eth1","target":"10\.0\.0\.1",)"
                                                                 R"("version":2,"community":")") +
                                                     Sealed + "\"\\}")))
        << V2.SaveToJSON();

    TSNMPConfig V3 = V3Config();
    EXPECT_TRUE(std::regex_match(
        V3.SaveToJSON(),
        std::regex(std::string(R"(\{"wanifname":"ppp0","target":"192\.168\.1\.1","version":3,"username":"admin",)") +
                   "\"authpass\":\"" + Sealed + "\",\"privpass\":\"" + Sealed +
                   R"(","authpriv":2,"authtype":1,"privtype":2\})")))
        << V3.SaveToJSON();

    TSNMPConfig Odd;
    Odd.WanIfName = "x";
    Odd.Comm.Version = 7;
    EXPECT_EQ(Odd.SaveToJSON(), R"({"wanifname":"x","target":"","version":7})");

    TUPnPConfig Gateway;
    Gateway.UDN = "uuid:1234";
    Gateway.Name = "Home \"box\"\\";
    EXPECT_EQ(Gateway.SaveToJSON(), R"({"udn":"uuid:1234","name":"Home \"box\"\\"})");
}

TEST_F(RouterConfigTest, NoClearSecretInTheTextAndSavingALoadedTextGivesItBack) {
    TSNMPConfig Original = V3Config();
    const std::string Text = Original.SaveToJSON();
    for (const char* Secret : {"auth secret 1", "priv secret 2"}) EXPECT_EQ(Text.find(Secret), std::string::npos);
    EXPECT_EQ(Original.SaveToJSON(), Text);  // no new sealing while nothing changed

    TSNMPConfig Loaded;
    Loaded.LoadFromJSON(Text);
    EXPECT_EQ(Loaded.Comm.AuthPassword, "auth secret 1");
    EXPECT_EQ(Loaded.Comm.PrivPassword, "priv secret 2");
    EXPECT_EQ(Loaded.Comm.UserName, "admin");
    EXPECT_EQ(Loaded.Comm.SecurityLevel, 2);
    EXPECT_EQ(Loaded.Comm.Community, "marlin");  // the default stays, and is never written
    EXPECT_EQ(Loaded.SaveToJSON(), Text);

    // A changed secret is sealed again; the other keeps its stored form.
    Loaded.Comm.PrivPassword = "new priv";
    const std::string Changed = Loaded.SaveToJSON();
    EXPECT_NE(Changed, Text);
    const std::regex AuthMember("\"authpass\":\"([^\"]*)\"");
    std::smatch Before, After;
    ASSERT_TRUE(std::regex_search(Text, Before, AuthMember));
    ASSERT_TRUE(std::regex_search(Changed, After, AuthMember));
    EXPECT_EQ(Before[1].str(), After[1].str());

    // A sealed value this computer cannot open loads as "" and is kept as it was stored.
    const std::string Foreign =
        R"({"wanifname":"w","target":"t","version":1,"community":"enc1:AAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAA"})";
    TSNMPConfig Unopened;
    Unopened.LoadFromJSON(Foreign);
    EXPECT_EQ(Unopened.Comm.Community, "");
    EXPECT_EQ(Unopened.SaveToJSON(), Foreign);
}

TEST_F(RouterConfigTest, AClearOldTextLoadsAndIsRewrittenSealedOnce) {
    const std::string Old = R"({"wanifname":"eth0","target":"router","version":2,"community":"s3cret"})";
    TSNMPConfig Config;
    Config.LoadFromJSON(Old);
    EXPECT_EQ(Config.Comm.Community, "s3cret");
    const std::string New = Config.SaveToJSON();
    EXPECT_EQ(New.find("s3cret"), std::string::npos) << New;
    EXPECT_TRUE(std::regex_search(New, std::regex(std::string("\"community\":\"") + Sealed + "\""))) << New;
    EXPECT_EQ(Config.SaveToJSON(), New);
    EXPECT_TRUE(SameSourceConfig(akSNMP, Old, New));

    // Texts written by hand or by another writer: blanks, other order, absent members.
    TSNMPConfig Loose;
    Loose.LoadFromJSON(" {\n \"target\" : \"r\", \"unknown\": [1, {\"a\": null}], \"wanifname\":\"w\" }\r\n");
    EXPECT_EQ(Loose.Comm.Version, 1);
    EXPECT_EQ(Loose.Comm.Community, "");  // absent replaces the default for versions 1 and 2
    EXPECT_EQ(Loose.SaveToJSON(), R"({"wanifname":"w","target":"r","version":1,"community":""})");
}

TEST_F(RouterConfigTest, AnyBytesOfTheInterfaceNameRoundTrip) {
    const std::string Names[] = {
        std::string("\xff", 1),                       // never UTF-8
        "eth\xc3",                                    // a sequence cut short
        "\xed\xa0\x80",                               // an encoded surrogate
        "\xc0\xaf",                                   // an overlong form
        "\xf4\x90\x80\x80",                           // beyond U+10FFFF
        "caf\xc3\xa9 \xe2\x82\xac \xf0\x9f\x98\x80",  // valid UTF-8 stays as it is
        std::string("nul\0tab\tquote\"back\\slash\x7f", 25),
        "\xed\xb2\x80",  // the UTF-8 form of U+DC80 itself
    };
    for (const std::string& Name : Names) {
        TSNMPConfig Config;
        Config.WanIfName = Name;
        const std::string Text = Config.SaveToJSON();
        for (const char C : Text) EXPECT_GE(static_cast<unsigned char>(C), 0x20) << Text;
        TSNMPConfig Loaded;
        Loaded.LoadFromJSON(Text);
        EXPECT_EQ(Loaded.WanIfName, Name) << Text;
        EXPECT_EQ(Loaded.SaveToJSON(), Text);
    }
    TUPnPConfig Gateway;
    Gateway.Name = "Box \xfe\xfe";
    TUPnPConfig Loaded;
    Loaded.LoadFromJSON(Gateway.SaveToJSON());
    EXPECT_EQ(Loaded.Name, Gateway.Name);
}

#ifdef KOVALIX_HAVE_NLOHMANN
TEST_F(RouterConfigTest, UTF8TextIsWrittenAsAJsonLibraryWritesIt) {
    std::string Controls;
    for (int C = 1; C < 0x20; ++C) Controls += static_cast<char>(C);
    const std::string Texts[] = {"", "plain", "caf\xc3\xa9 \xf0\x9f\x98\x80", Controls, "\"\\/\x7f"};
    for (const std::string& Text : Texts) {
        TUPnPConfig Gateway;
        Gateway.UDN = Text;
        Gateway.Name = "n";
        nlohmann::ordered_json Reference;
        Reference["udn"] = Text;
        Reference["name"] = "n";
        EXPECT_EQ(Gateway.SaveToJSON(), Reference.dump());
        TUPnPConfig Loaded;
        Loaded.LoadFromJSON(Reference.dump(2));
        EXPECT_EQ(Loaded.UDN, Text);
    }
}
#endif

TEST_F(RouterConfigTest, InvalidTextsRaiseAndLeaveTheConfigurationAsItWas) {
    struct Case {
        const char* Text;
        bool Syntax;  // no JSON object at all: every kind refuses it
    };
    const Case Cases[] = {
        {"", true},
        {"[]", true},
        {"\"text\"", true},
        {"{", true},
        {"{\"target\":\"a\"} x", true},
        {"{\"target\":\"\\ud800\"}", true},
        {"{\"target\":\"\\udc10\"}", true},
        {"{\"target\":\"a\nb\"}", true},
        {"{\"target\":\"\\x\"}", true},
        {"{\"target\":01}", true},
        {"{\"a\":[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]}", true},
        {"{\"target\":5}", false},
        {"{\"version\":\"2\"}", false},
        {"{\"version\":2.5}", false},
        {"{\"version\":99999999999}", false},
        {"{\"version\":3,\"authpriv\":300}", false},
        {"{\"udn\":null}", false},
    };
    for (const Case& C : Cases) {
        TSNMPConfig Config = V3Config();
        if (std::string(C.Text).find("udn") == std::string::npos) {
            EXPECT_THROW(Config.LoadFromJSON(C.Text), EConfigError) << C.Text;
            EXPECT_EQ(Config.Comm.Host, "192.168.1.1") << C.Text;
            EXPECT_EQ(Config.Comm.PrivPassword, "priv secret 2") << C.Text;
        }
        TUPnPConfig Gateway;
        Gateway.UDN = "uuid:kept";
        if (C.Syntax || std::string(C.Text).find("udn") != std::string::npos) {
            EXPECT_THROW(Gateway.LoadFromJSON(C.Text), EConfigError) << C.Text;
            EXPECT_EQ(Gateway.UDN, "uuid:kept");
        }
    }
}

TEST_F(RouterConfigTest, DuplicatesAreFoundByTheDecodedSettings) {
    TSNMPConfig A = V3Config(), B = V3Config();
    const std::string TextA = A.SaveToJSON(), TextB = B.SaveToJSON();
    ASSERT_NE(TextA, TextB);  // each sealing differs
    EXPECT_TRUE(SameSourceConfig(akSNMP, TextA, TextB));
    B.Comm.AuthPassword = "other";
    EXPECT_FALSE(SameSourceConfig(akSNMP, TextA, B.SaveToJSON()));
    B = V3Config();
    B.WanIfName = "ppp1";
    EXPECT_FALSE(SameSourceConfig(akSNMP, TextA, B.SaveToJSON()));

    EXPECT_TRUE(SameSourceConfig(akUPnP, R"({"udn":"uuid:1","name":"A"})", R"({ "name": "A", "udn": "uuid:1" })"));
    EXPECT_FALSE(SameSourceConfig(akUPnP, R"({"udn":"uuid:1","name":"A"})", R"({"udn":"uuid:2","name":"A"})"));
    EXPECT_TRUE(SameSourceConfig(akUPnP, "not json", "not json"));
    EXPECT_FALSE(SameSourceConfig(akUPnP, "not json", R"({"udn":"","name":""})"));
}

}  // namespace
}  // namespace kovalix
