/*
 * Tests the SNMP codec and client in two layers. First come byte-level checks of BER encoding and
 * decoding, USM signing, key localisation and scoped-data encryption against fixed vectors. Then
 * the client's three reads run against a TFakeAgent on loopback, whose MIB or handler each test
 * scripts to produce tables, errors, decoys or silence. A TCommInfo carries the cached row
 * (RowCached, RowOIDs), MaxRepetitions, the USM state and LastError from one call to the next, so
 * many tests check how these change across calls. A last test reads a real agent, but only when
 * the environment names its port.
 */
#include "core/net/snmp.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <string>
#include <vector>

#include "snmp_fake_agent.h"
#include "tests/core/net/snmpd_accounts.h"

namespace kovalix {
namespace {

using namespace snmp;

// Turns spaced hex text into bytes. Spaces before each pair are skipped and a lone final digit is
// dropped; for example "30 26" gives the two bytes 0x30 and 0x26.
std::string Unhex(const std::string& Text) {
    std::string Out;
    for (std::size_t I = 0; I < Text.size(); I += 2) {
        while (I < Text.size() && Text[I] == ' ') ++I;
        if (I + 1 >= Text.size()) break;
        Out += static_cast<char>(std::stoi(Text.substr(I, 2), nullptr, 16));
    }
    return Out;
}

// Produces lowercase pairs joined by single spaces, the format of the expected strings, so a
// mismatch prints both sides readably.
std::string Hex(const std::string& Bytes) {
    static const char Digits[] = "0123456789abcdef";
    std::string Out;
    for (const char C : Bytes) {
        if (!Out.empty()) Out += ' ';
        Out += Digits[static_cast<unsigned char>(C) >> 4];
        Out += Digits[static_cast<unsigned char>(C) & 15];
    }
    return Out;
}

// A text that does not parse is reported as a test failure naming it, and the test goes on with
// whatever Result holds.
TOid Oid(const char* Text) {
    TOid Result;
    EXPECT_TRUE(ParseOid(Text, Result)) << Text;
    return Result;
}

// Builds a value-less binding; the value fields are set by the caller when needed.
TVarBind Bind(const char* OidText, uint8_t Type) {
    TVarBind Result;
    Result.Oid = Oid(OidText);
    Result.Type = Type;
    return Result;
}

// ---- Codec
// -----------------------------------------------------------------------------------------------------------

TEST(SnmpCodecTest, GetRequestEncodesByteForByte) {
    // What any SNMPv2c manager sends for "get sysDescr.0 with community public, request id 1".
    TCommunityMessage Message;
    Message.Version = 1;
    Message.Community = "public";
    Message.Pdu.Type = pduGet;
    Message.Pdu.RequestID = 1;
    Message.Pdu.VarBinds = {Bind("1.3.6.1.2.1.1.1.0", tagNull)};
    const std::string Expected =
        "30 26 02 01 01 04 06 70 75 62 6c 69 63 a0 19 02 01 01 02 01 00 02 01 00 30 0e 30 0c 06 08 2b 06 01 02 01 01 "
        "01 00 05 00";
    // One vector checks both directions: encoding must give exactly these bytes, and decoding them
    // must give the message back.
    EXPECT_EQ(Hex(EncodeCommunityMessage(Message)), Expected);
    TCommunityMessage Decoded;
    ASSERT_TRUE(DecodeCommunityMessage(Unhex(Expected), Decoded));
    EXPECT_EQ(Decoded, Message);
}

// Each value type is checked as the trailing bytes of a whole message, then decoded and rendered
// as text. Positive numbers whose top bit is set get a leading 00 so they are not read as
// negative: 128 becomes "02 02 00 80", and Counter32 4294967295 takes five content bytes.
TEST(SnmpCodecTest, ValuesEncodeInTheirShortestFormAndDecodeBack) {
    struct TCase {
        uint8_t Type;
        int64_t Integer;
        uint64_t Unsigned;
        std::string Octets;
        const char* OidValue;
        const char* Tlv;
        const char* Text;
    };
    const TCase Cases[] = {
        {tagInteger, 0, 0, "", nullptr, "02 01 00", "0"},
        {tagInteger, 127, 0, "", nullptr, "02 01 7f", "127"},
        {tagInteger, 128, 0, "", nullptr, "02 02 00 80", "128"},
        {tagInteger, -1, 0, "", nullptr, "02 01 ff", "-1"},
        {tagInteger, -128, 0, "", nullptr, "02 01 80", "-128"},
        {tagInteger, -129, 0, "", nullptr, "02 02 ff 7f", "-129"},
        {tagInteger, 2147483647, 0, "", nullptr, "02 04 7f ff ff ff", "2147483647"},
        {tagCounter32, 0, 4294967295u, "", nullptr, "41 05 00 ff ff ff ff", "4294967295"},
        {tagGauge32, 0, 255, "", nullptr, "42 02 00 ff", "255"},
        {tagTimeTicks, 0, 0, "", nullptr, "43 01 00", "0"},
        {tagCounter64, 0, 18446744073709551615u, "", nullptr, "46 09 00 ff ff ff ff ff ff ff ff",
         "18446744073709551615"},
        {tagOctetString, 0, 0, "eth0", nullptr, "04 04 65 74 68 30", "eth0"},
        {tagIpAddress, 0, 0, std::string("\xc0\x00\x02\x01", 4), nullptr, "40 04 c0 00 02 01", "192.0.2.1"},
        {tagOid, 0, 0, "", "1.3.6.1.4.1.2021.11.9.0", "06 0a 2b 06 01 04 01 8f 65 0b 09 00", "1.3.6.1.4.1.2021.11.9.0"},
        {tagOid, 0, 0, "", "2.999.3", "06 03 88 37 03", "2.999.3"},
        {tagOid, 0, 0, "", "1.3.4294967295", "06 06 2b 8f ff ff ff 7f", "1.3.4294967295"},
        {tagNull, 0, 0, "", nullptr, "05 00", ""},
        {tagNoSuchInstance, 0, 0, "", nullptr, "81 00", ""},
        {tagEndOfMibView, 0, 0, "", nullptr, "82 00", ""},
    };
    for (const TCase& Case : Cases) {
        TCommunityMessage Message;
        TVarBind Value = Bind("1.3.6.1", Case.Type);
        Value.Integer = Case.Integer;
        Value.Unsigned = Case.Unsigned;
        Value.Octets = Case.Octets;
        if (Case.OidValue) Value.OidValue = Oid(Case.OidValue);
        Message.Pdu.VarBinds = {Value};
        const std::string Encoded = Hex(EncodeCommunityMessage(Message));
        // The value is the message's last TLV.
        const std::string Tlv = Case.Tlv;
        ASSERT_GE(Encoded.size(), Tlv.size());
        EXPECT_EQ(Encoded.substr(Encoded.size() - Tlv.size()), Tlv) << Case.Text;
        TCommunityMessage Decoded;
        ASSERT_TRUE(DecodeCommunityMessage(Unhex(Encoded), Decoded)) << Case.Text;
        EXPECT_EQ(Decoded, Message) << Case.Text;
        // Text() renders an IpAddress as dotted octets and the value-less types as an empty
        // string.
        EXPECT_EQ(Decoded.Pdu.VarBinds[0].Text(), Case.Text);
    }
}

// A 200-byte community and a 300-byte value exceed 127 bytes, so their lengths take the long form:
// 0x81 plus one byte for 200, and 0x82 plus two bytes for 300 (0x012c).
TEST(SnmpCodecTest, LongValuesUseLongFormLengths) {
    TCommunityMessage Message;
    Message.Community = std::string(200, 'c');
    Message.Pdu.VarBinds = {Bind("1.3.6.1", tagOctetString)};
    Message.Pdu.VarBinds[0].Octets = std::string(300, 'v');
    const std::string Encoded = EncodeCommunityMessage(Message);
    EXPECT_EQ(Hex(Encoded.substr(0, 4)), "30 82 02 18");  // 3 + 203 + 330 bytes follow
    EXPECT_EQ(Hex(Encoded.substr(7, 3)), "04 81 c8");     // the community's 200
    // The value's header is searched for anywhere in the message, followed by its first two
    // content bytes.
    EXPECT_NE(Hex(Encoded).find("04 82 01 2c 76 76"), std::string::npos);
    TCommunityMessage Decoded;
    ASSERT_TRUE(DecodeCommunityMessage(Encoded, Decoded));
    EXPECT_EQ(Decoded, Message);
}

TEST(SnmpCodecTest, MalformedMessagesAreRefused) {
    // Each differs from a valid GetResponse ("30 ... a2 ...") in one way; none may decode.
    const char* Cases[] = {
        "",
        "30",
        "30 80 02 01 01 00 00",                                                     // indefinite length
        "30 85 00 00 00 00 05",                                                     // five length bytes
        "30 26 02 01 01",                                                           // length beyond the datagram
        "1f 01 00",                                                                 // high tag number form
        "30 0b 02 01 01 04 00 a2 04 02 01 01 30",                                   // PDU cut short
        "30 0e 02 01 02 04 00 a2 07 02 01 01 02 01 00 02 01 00",                    // version 2 is no community message
        "30 11 02 01 01 04 00 a2 0a 02 05 01 00 00 00 00 02 01 00 02 01 00 30 00",  // request id beyond 32 bits
        "30 10 02 01 01 04 00 a2 09 02 01 01 02 01 00 02 01 00 30 00 00",           // PDU content after the list
        "30 13 02 01 01 04 00 a2 0c 02 01 01 02 01 00 02 01 00 30 00 00 00",        // bytes after the message
        "30 15 02 01 01 04 00 a2 0e 02 01 01 02 01 00 02 01 00 30 03 30 01 06",     // varbind without value
        "30 18 02 01 01 04 00 a2 11 02 01 01 02 01 00 02 01 00 30 06 30 04 06 00 05 00",        // empty OID
        "30 19 02 01 01 04 00 a2 12 02 01 01 02 01 00 02 01 00 30 07 30 05 06 01 80 05 00",     // padded arc
        "30 1a 02 01 01 04 00 a2 13 02 01 01 02 01 00 02 01 00 30 08 30 06 06 02 2b 81 05 00",  // unfinished arc
        "30 1e 02 01 01 04 00 a2 17 02 01 01 02 01 00 02 01 00 30 0c 30 0a 06 06 2b 90 80 80 80 00 05 00",  // 2^32
        "30 1a 02 01 01 04 00 a2 13 02 01 01 02 01 00 02 01 00 30 08 30 06 06 01 2b 05 01 00",  // NULL with content
        "30 1d 02 01 01 04 00 a2 16 02 01 01 02 01 00 02 01 00 30 0b 30 09 06 01 2b 40 03 c0 00 02",  // 3-byte IP
        "30 1d 02 01 01 04 00 a2 16 02 01 01 02 01 00 02 01 00 30 0b 30 09 06 01 2b 46 0a 01 00 00 00 00 00 00 00 "
        "00 00",  // Counter64 beyond 64 bits
    };
    // Every malformed case must be refused; a decode that succeeds fails the test and prints the
    // case's hex.
    for (const char* Case : Cases) {
        TCommunityMessage Decoded;
        EXPECT_FALSE(DecodeCommunityMessage(Unhex(Case), Decoded)) << Case;
    }
    // An OID of 129 arcs is refused, 128 pass.
    for (const std::size_t Arcs : {std::size_t{128}, std::size_t{129}}) {
        TCommunityMessage Message;
        Message.Pdu.VarBinds = {Bind("1.3", tagNull)};
        // resize pads the two-arc OID with arcs of 7 up to the wanted count. The encoder writes
        // both lengths; only the decoder draws the line.
        Message.Pdu.VarBinds[0].Oid.resize(Arcs, 7);
        TCommunityMessage Decoded;
        EXPECT_EQ(DecodeCommunityMessage(EncodeCommunityMessage(Message), Decoded), Arcs == 128);
    }
}

// Every proper prefix, from empty up to one byte short, must be refused, since the declared
// lengths then run past the data.
TEST(SnmpCodecTest, EveryTruncationOfAValidMessageIsRefused) {
    TCommunityMessage Message;
    Message.Pdu.Type = pduResponse;
    Message.Pdu.VarBinds = {Bind("1.3.6.1.2.1.2.2.1.2.1", tagOctetString),
                            Bind("1.3.6.1.2.1.2.2.1.10.1", tagCounter32)};
    Message.Pdu.VarBinds[0].Octets = "eth0";
    Message.Pdu.VarBinds[1].Unsigned = 123456;
    const std::string Encoded = EncodeCommunityMessage(Message);
    for (std::size_t Size = 0; Size < Encoded.size(); ++Size) {
        TCommunityMessage Decoded;
        EXPECT_FALSE(DecodeCommunityMessage(Encoded.substr(0, Size), Decoded)) << Size;
    }
}

// The encoder reports the Offset of the authentication parameters' value, and the decoder must
// report the same Offset for the same bytes.
TEST(SnmpCodecTest, UsmMessageRoundTripsAndReportsWhereItsAuthenticationSits) {
    TUsmMessage Message;
    Message.MsgID = 77;
    Message.Flags = flagAuth | flagReportable;
    Message.EngineID = Unhex("80001f8880e9630000d61ff449");
    Message.EngineBoots = 3;
    Message.EngineTime = 1234;
    Message.UserName = "alice";
    Message.AuthParams = std::string(12, '\0');
    TScopedPdu Scoped;
    Scoped.ContextEngineID = Message.EngineID;
    Scoped.Pdu.VarBinds = {Bind("1.3.6.1.2.1.1.5.0", tagNull)};
    Message.Data = EncodeScopedPdu(Scoped);
    std::size_t Offset = 0, DecodedOffset = 0;
    std::string Encoded = EncodeUsmMessage(Message, &Offset);
    // The two bytes before Offset are an OCTET STRING header of length 12, which shows that Offset
    // points at the placeholder's value, not at its header.
    EXPECT_EQ(Encoded.substr(Offset - 2, 2), std::string("\x04\x0c", 2));
    TUsmMessage Decoded;
    ASSERT_TRUE(DecodeUsmMessage(Encoded, Decoded, &DecodedOffset));
    EXPECT_EQ(Decoded, Message);
    EXPECT_EQ(DecodedOffset, Offset);
    TScopedPdu DecodedScoped;
    // false means no trailing bytes are accepted after the scoped PDU.
    ASSERT_TRUE(DecodeScopedPdu(Decoded.Data, DecodedScoped, false));
    EXPECT_EQ(DecodedScoped, Scoped);
    // Block padding after a decrypted scoped PDU is accepted only when asked for.
    EXPECT_FALSE(DecodeScopedPdu(Decoded.Data + std::string(3, '\0'), DecodedScoped, false));
    EXPECT_TRUE(DecodeScopedPdu(Decoded.Data + std::string(3, '\0'), DecodedScoped, true));

    // Signing fills the twelve bytes; any changed byte of the message fails the check.
    const std::string Key = LocalizeKey(akSHA1, "maplesyrup", Message.EngineID);
    // Signing writes the digest into Encoded in place, at Offset.
    SignMessage(akSHA1, Key, Encoded, Offset);
    EXPECT_NE(Encoded.substr(Offset, 12), std::string(12, '\0'));
    EXPECT_TRUE(VerifyMessage(akSHA1, Key, Encoded, Offset));
    // Flips one bit in an early byte, in the first signature byte and in the last byte; each
    // change must fail verification.
    for (const std::size_t At : {std::size_t{5}, Offset, Encoded.size() - 1}) {
        std::string Changed = Encoded;
        Changed[At] = static_cast<char>(Changed[At] ^ 1);
        EXPECT_FALSE(VerifyMessage(akSHA1, Key, Changed, Offset)) << At;
    }
    // Verifying with a different algorithm and its own key must fail as well.
    EXPECT_FALSE(VerifyMessage(akMD5, LocalizeKey(akMD5, "maplesyrup", Message.EngineID), Encoded, Offset));
}

TEST(SnmpCodecTest, KeysAreLocalisedAsPublished) {
    // RFC 3414, A.3.1 and A.3.2: password "maplesyrup", engine id 00..02.
    const std::string Engine = Unhex("000000000000000000000002");
    EXPECT_EQ(Hex(LocalizeKey(akMD5, "maplesyrup", Engine)), "52 6f 5e ed 9f cc e2 6f 89 64 c2 93 07 87 d8 2b");
    EXPECT_EQ(Hex(LocalizeKey(akSHA1, "maplesyrup", Engine)),
              "66 95 fe bc 92 88 e3 62 82 23 5f c7 15 1f 12 84 97 b3 8f 3f");
    // For SHA-256 only the sizes are checked: a 32-byte key and 24 bytes of authentication
    // parameters.
    EXPECT_EQ(LocalizeKey(akSHA256, "maplesyrup", Engine).size(), 32u);
    EXPECT_EQ(AuthParamBytes(akSHA256), 24u);
}

TEST(SnmpCodecTest, PrivacyKeysAreExtendedAsAgentsExtendThem) {
    // The keys an agent (net-snmp 5.9) stores for users made with password "maplesyrup" on engine 00..02:
    // the localised key, cut or extended by hashing (AES-192/256) or by localising again (3DES; the
    // draft's own sample result for MD5).
    const std::string Engine = Unhex("000000000000000000000002");
    // Md5 and Sha1 are the localised keys of the previous test, written without spaces.
    const std::string Md5 = "526f5eed9fcce26f8964c2930787d82b", Sha1 = "6695febc9288e36282235fc7151f128497b38f3f";
    const std::string Sha256 = "8982e0e549e866db361a6b625d84cccc11162d453ee8ce3a6445c2d6776f0f8b";
    struct TCase {
        TAuthKind Auth;
        TPrivKind Priv;
        std::string Key;
    };
    // Shorter keys are prefixes of the localised key and longer ones extend it. For example, SHA-1
    // with AES-128 keeps the first 16 of the 20 bytes, that is 32 hex digits.
    const TCase Cases[] = {
        {akMD5, pkDES, Md5},
        {akSHA1, pkAES128, Sha1.substr(0, 32)},
        {akMD5, pkAES192, Md5 + "fa24a92467426c2f"},
        {akMD5, pkAES256, Md5 + "fa24a92467426c2f4b09192be10dfaec"},
        {akSHA1, pkAES192, Sha1 + "505e07eb"},
        {akSHA1, pkAES256, Sha1 + "505e07eb9af25568fa1f5dbe"},
        {akSHA256, pkAES192, Sha256.substr(0, 48)},
        {akSHA256, pkAES256, Sha256},
        {akMD5, pk3DES, Md5 + "79eff44a90650ee0a3a40abfac5acc12"},
        {akSHA1, pk3DES, Sha1 + "9b8b6d78936ba6e7d19dfd9c"},
        {akSHA256, pk3DES, Sha256},
    };
    for (const TCase& Case : Cases)
        EXPECT_EQ(Hex(LocalizePrivKey(Case.Auth, Case.Priv, "maplesyrup", Engine)), Hex(Unhex(Case.Key)))
            << int(Case.Auth) << " " << int(Case.Priv);
    // An empty password yields an empty privacy key.
    EXPECT_EQ(LocalizePrivKey(akMD5, pk3DES, "", Engine), "");
}

TEST(SnmpCodecTest, ScopedDataIsEncryptedAsPublishedForEachCipher) {
    // Expected cipher texts from OpenSSL (des-ede3-cbc, aes-192-cfb, aes-256-cfb) with the IV the USM
    // rules give: 3DES the pre-IV (key bytes 24..31) xor boots and salt, padded with zeros to whole
    // blocks; AES boots, time and the 64-bit salt.
    const std::string Plain = "The scoped PDU, 27 bytes.!!";
    const int32_t Boots = 7, Time = 777;
    struct TCase {
        TPrivKind Priv;
        const char* Key;
        uint64_t Salt;
        const char* PrivParams;
        const char* Cipher;
    };
    const TCase Cases[] = {
        {pk3DES, "526f5eed9fcce26f8964c2930787d82b79eff44a90650ee0a3a40abfac5acc12", 0x1234, "0000000700001234",
         "cbc8feb5b73796f9d6660c06627beb05c7a60714d52373f2e81eb5ece4e05d28"},
        {pkAES192, "526f5eed9fcce26f8964c2930787d82bfa24a92467426c2f", 0xabcd, "000000000000abcd",
         "a5492380ebead4b97415c08d8630a84e0ba24d69d3de561f5d7d9a"},
        {pkAES256, "526f5eed9fcce26f8964c2930787d82bfa24a92467426c2f4b09192be10dfaec", 0xabcd, "000000000000abcd",
         "8174b5738a61922eec3d63ef17a8a454ee760a79da59286fcffa44"},
    };
    // For each cipher, the privacy parameters and the cipher text must match, and decryption must
    // return the plain text. Only Plain's 27 bytes are compared, because 3DES pads to 32 bytes
    // (four 8-byte blocks).
    for (const TCase& Case : Cases) {
        SCOPED_TRACE(int(Case.Priv));
        std::string PrivParams, Decrypted;
        const std::string Cipher =
            EncryptScopedData(Case.Priv, Unhex(Case.Key), Boots, Time, Case.Salt, Plain, PrivParams);
        // For 3DES the expected parameters carry Boots 7 in the first four bytes and the salt
        // 0x1234 in the last four; for AES they are the 64-bit salt.
        EXPECT_EQ(Hex(PrivParams), Hex(Unhex(Case.PrivParams)));
        EXPECT_EQ(Hex(Cipher), Hex(Unhex(Case.Cipher)));
        ASSERT_TRUE(DecryptScopedData(Case.Priv, Unhex(Case.Key), Boots, Time, PrivParams, Cipher, Decrypted));
        EXPECT_EQ(Decrypted.substr(0, Plain.size()), Plain);
        // Privacy parameters of another size, or a key too short for the cipher, decrypt nothing.
        EXPECT_FALSE(
            DecryptScopedData(Case.Priv, Unhex(Case.Key), Boots, Time, PrivParams.substr(1), Cipher, Decrypted));
        EXPECT_FALSE(
            DecryptScopedData(Case.Priv, Unhex(Case.Key).substr(0, 16), Boots, Time, PrivParams, Cipher, Decrypted));
    }
    // CBC cipher text comes in whole blocks.
    std::string Decrypted;
    // 20 bytes is not a whole number of 8-byte 3DES blocks.
    EXPECT_FALSE(DecryptScopedData(pk3DES, Unhex(Cases[0].Key), Boots, Time, Unhex(Cases[0].PrivParams),
                                   Unhex(Cases[0].Cipher).substr(0, 20), Decrypted));
}

TEST(SnmpCodecTest, OidTextsAndPrefixesCompareWholeArcs) {
    TOid Parsed;
    // Among the refused texts are a first arc above 2, a second arc above 39 under first arc 1, an
    // arc above 32 bits and a negative arc. A leading dot is accepted and dropped.
    for (const char* Bad : {"", "1", "1.", ".", "1..3", "3.1", "1.40", "1.3.x", "1.3.4294967296", "1.3.-1"})
        EXPECT_FALSE(ParseOid(Bad, Parsed)) << Bad;
    EXPECT_TRUE(ParseOid(".1.3.6", Parsed));
    EXPECT_EQ(OidToString(Parsed), "1.3.6");

    struct TCase {
        const char* Oid;
        const char* Prefix;
        bool Starts;
    };
    const TCase Cases[] = {
        {"1.3.6.1.2.1.2.2.1.2.5", "1.3.6.1.2.1.2.2.1.2", true},
        {"1.3.6.1.2.1.2.2.1.20.5", "1.3.6.1.2.1.2.2.1.2", false},  // a text prefix, not an arc prefix
        {"1.3.6.1.2.1.2.2.1.2", "1.3.6.1.2.1.2.2.1.2", false},     // the column itself is no instance
        {"1.3.6.1.2.1.2.2.1", "1.3.6.1.2.1.2.2.1.2", false},
    };
    // OidStartsWith needs all of the prefix's arcs plus at least one more.
    for (const TCase& Case : Cases) EXPECT_EQ(OidStartsWith(Oid(Case.Oid), Oid(Case.Prefix)), Case.Starts) << Case.Oid;
    // Arcs compare as numbers, so 2 < 10, and an OID sorts before its own extensions.
    EXPECT_LT(CompareOid(Oid("1.3.6.1.2"), Oid("1.3.6.1.10")), 0);
    EXPECT_LT(CompareOid(Oid("1.3.6.1"), Oid("1.3.6.1.0")), 0);
    EXPECT_EQ(CompareOid(Oid("1.3.6"), Oid("1.3.6")), 0);
}

// Only plain decimal digits within 32 bits are read. A sign, a space, empty text or overflow gives
// 0, the same as the text "0".
TEST(SnmpClientTest, CounterTextsReadAsUnsigned32BitOrZero) {
    const std::pair<const char*, uint32_t> Cases[] = {
        {"4294967295", 4294967295u}, {"4294967296", 0}, {"", 0}, {"0", 0}, {"17", 17}, {"-1", 0}, {"+5", 0}, {" 5", 0},
        {"99999999999", 0},
    };
    for (const auto& [Text, Value] : Cases) EXPECT_EQ(SNMPCounterFromText(Text), Value) << Text;
}

// The table shows the rules: versions 1 and 2 need a community, and version 3 needs a user, plus
// an authentication password at level 1 and both passwords at level 2. Level 3 and version 4 are
// never complete.
TEST(SnmpClientTest, CompletenessDependsOnVersionAndLevel) {
    struct TCase {
        int32_t Version;
        const char* Community;
        const char* User;
        uint8_t Level;
        const char* Auth;
        const char* Priv;
        bool Complete;
    };
    const TCase Cases[] = {
        {1, "marlin", "", 0, "", "", true},   {2, "", "", 0, "", "", false},   {3, "", "", 0, "", "", false},
        {3, "", "u", 0, "", "", true},        {3, "", "u", 1, "", "", false},  {3, "", "u", 1, "a", "", true},
        {3, "", "u", 2, "a", "", false},      {3, "", "u", 2, "a", "p", true}, {3, "", "u", 3, "a", "p", false},
        {4, "marlin", "u", 0, "", "", false},
    };
    for (const TCase& Case : Cases) {
        TCommInfo Comm;
        Comm.Version = Case.Version;
        Comm.Community = Case.Community;
        Comm.UserName = Case.User;
        Comm.SecurityLevel = Case.Level;
        Comm.AuthPassword = Case.Auth;
        Comm.PrivPassword = Case.Priv;
        EXPECT_EQ(IsCommInfoComplete(Comm), Case.Complete) << Case.Version << " " << int(Case.Level);
    }
    // A default TCommInfo already carries a community, which the readiness polling of the agent
    // test relies on.
    EXPECT_EQ(TCommInfo{}.Community, "marlin");
}

// ---- The reads against a scripted agent on loopback
// ------------------------------------------------------------------

constexpr const char* IfTable = "1.3.6.1.2.1.2.2.1";

TVarBind Text(const std::string& Oid, const std::string& Value) {
    TVarBind Result;
    ParseOid(Oid, Result.Oid);
    Result.Type = tagOctetString;
    Result.Octets = Value;
    return Result;
}

// Fills both Integer and Unsigned, so the same helper makes INTEGER and counter values.
TVarBind Number(const std::string& Oid, uint8_t Type, uint64_t Value) {
    TVarBind Result;
    ParseOid(Oid, Result.Oid);
    Result.Type = Type;
    Result.Integer = static_cast<int64_t>(Value);
    Result.Unsigned = Value;
    return Result;
}

// Builds an interface-table instance OID, column then index; for example, Cell(10, 3) gives
// 1.3.6.1.2.1.2.2.1.10.3.
std::string Cell(int Column, int Index) {
    return std::string(IfTable) + "." + std::to_string(Column) + "." + std::to_string(Index);
}

class SnmpReadTest : public ::testing::Test {
protected:
    // Each test gets a fresh agent on its own loopback port, and v2c with a 400 ms time-out.
    void SetUp() override {
        if (!Agent.Opened()) GTEST_SKIP() << "no loopback UDP socket";
        Comm.Host = "127.0.0.1";
        Comm.Port = Agent.Port();
        Comm.Version = 2;
        Comm.TimeoutMs = 400;
        // Something after the table, so a walk leaves it as it would on a real agent.
        Put(Number("1.3.6.1.2.1.4.1.0", tagInteger, 2));
    }

    // Inserts or replaces by OID under the agent's lock.
    void Put(const TVarBind& Value) {
        Agent.EditMib([&](test::TFakeAgent::TMib& Mib) { Mib[Value.Oid] = Value; });
    }

    // One interface row; its counters are Base+1..Base+6 so rows are told apart.
    void AddInterface(int Index, const std::string& Name, int Status, uint32_t Base) {
        // Column 2 holds the name and column 8 the status; the tests use 1 for rows that are
        // listed and 2 for a row that is not.
        Put(Text(Cell(2, Index), Name));
        Put(Number(Cell(8, Index), tagInteger, static_cast<uint64_t>(Status)));
        const int Columns[] = {10, 11, 12, 16, 17, 18};
        // Columns 10, 11, 12, 16, 17 and 18 get Base+1 to Base+6, in that order.
        for (int I = 0; I < 6; ++I) Put(Number(Cell(Columns[I], Index), tagCounter32, Base + 1 + I));
    }

    void RemoveInterface(int Index) {
        Agent.EditMib([&](test::TFakeAgent::TMib& Mib) {
            for (const int Column : {2, 8, 10, 11, 12, 16, 17, 18}) Mib.erase(Oid(Cell(Column, Index).c_str()));
        });
    }

    struct TCounters {
        uint32_t InBytes = 0, OutBytes = 0, InPackets = 0, OutPackets = 0;
    };
    bool ReadCounters(const std::string& Name, TCounters& Out) {
        return GetSNMPCounters(Comm, Name, Out.InBytes, Out.OutBytes, Out.InPackets, Out.OutPackets);
    }
    // InBytes is column 10 and OutBytes column 16; each packet count sums two columns. For
    // example, Base 300 gives 301, 304, 302 + 303 = 605 and 305 + 306 = 611.
    static void ExpectRowValues(const TCounters& Got, uint32_t Base) {
        EXPECT_EQ(Got.InBytes, Base + 1);
        EXPECT_EQ(Got.OutBytes, Base + 4);
        EXPECT_EQ(Got.InPackets, (Base + 2) + (Base + 3));
        EXPECT_EQ(Got.OutPackets, (Base + 5) + (Base + 6));
    }
    std::vector<uint8_t> RequestTypes() {
        std::vector<uint8_t> Types;
        for (const TPdu& Pdu : Agent.Requests()) Types.push_back(Pdu.Type);
        return Types;
    }

    test::TFakeAgent Agent;
    TCommInfo Comm;
};

// The row with status 2 is left out, and index 10 must come after 3. v1 walks with GetNext, v2c
// with GetBulk at 50 or 1 repetitions, and MaxRepetitions 0 falls back to GetNext.
TEST_F(SnmpReadTest, InterfacesListTheRowsThatAreUpInTableOrder) {
    AddInterface(1, "lo", 1, 100);
    AddInterface(2, "eth0", 2, 200);
    AddInterface(3, "wan", 1, 300);
    AddInterface(10, "ppp0", 1, 400);  // index 10 sorts after 3 by arcs, before it as text
    struct TCase {
        int32_t Version;
        int32_t MaxRepetitions;
        uint8_t FirstType;
    };
    for (const TCase& Case :
         {TCase{1, 50, pduGetNext}, TCase{2, 50, pduGetBulk}, TCase{2, 1, pduGetBulk}, TCase{2, 0, pduGetNext}}) {
        Agent.ClearRequests();
        Comm.Version = Case.Version;
        Comm.MaxRepetitions = Case.MaxRepetitions;
        // A stale entry checks that the list is cleared before it is filled.
        std::vector<std::string> List = {"stale"};
        ASSERT_TRUE(GetSNMPInterfaces(Comm, List)) << Comm.LastError;
        EXPECT_EQ(List, (std::vector<std::string>{"lo", "wan", "ppp0"}));
        // Every request of the read must have the case's type, not only the first one.
        for (const uint8_t Type : RequestTypes()) EXPECT_EQ(Type, Case.FirstType) << Case.Version;
    }
}

TEST_F(SnmpReadTest, TheInterfaceWalkComparesWholeArcs) {
    // ...1.20.1 begins with the ifDescr column's text but lies outside the column: the table has ended.
    Agent.SetHandler([](test::TFakeAgent& Self, const TCommunityMessage& Request) {
        TPdu Reply;
        Reply.Type = pduResponse;
        Reply.RequestID = Request.Pdu.RequestID;
        Reply.VarBinds = {Text(Cell(2, 1), "eth0"), Number(Cell(8, 1), tagInteger, 1), Text(Cell(20, 1), "bogus"),
                          Number(Cell(8, 2), tagInteger, 1)};
        Self.Answer(Request, Reply);
        return true;
    });
    std::vector<std::string> List;
    ASSERT_TRUE(GetSNMPInterfaces(Comm, List));
    // The binding at column 20 ends the walk, so row 2's status after it counts for nothing.
    EXPECT_EQ(List, std::vector<std::string>{"eth0"});
}

TEST_F(SnmpReadTest, CountersWalkToTheFirstRowOfTheNameThenReadItWithOneGet) {
    AddInterface(1, "lo", 1, 100);
    AddInterface(2, "eth0", 1, 200);
    AddInterface(3, "wan", 1, 300);
    AddInterface(4, "wan", 1, 400);  // same name: the first in table order counts
    for (const int32_t Repetitions : {50, 1, 0}) {
        // Each repetition count starts from a fresh Comm, so the first read walks and the second
        // must use the cached row with a single Get.
        Comm = TCommInfo{};
        Comm.Host = "127.0.0.1";
        Comm.Port = Agent.Port();
        Comm.Version = 2;
        Comm.MaxRepetitions = Repetitions;
        TCounters Got;
        ASSERT_TRUE(ReadCounters("wan", Got)) << Comm.LastError;
        ExpectRowValues(Got, 300);
        EXPECT_TRUE(Comm.RowCached);

        Agent.ClearRequests();
        ASSERT_TRUE(ReadCounters("wan", Got)) << Comm.LastError;
        ExpectRowValues(Got, 300);
        const std::vector<TPdu> Requests = Agent.Requests();
        ASSERT_EQ(Requests.size(), 1u);
        EXPECT_EQ(Requests[0].Type, pduGet);
        // The Get asks for the name column first, then the six counter columns of the cached index
        // 3.
        const int Columns[] = {2, 10, 16, 11, 12, 17, 18};
        ASSERT_EQ(Requests[0].VarBinds.size(), 7u);
        for (int I = 0; I < 7; ++I) EXPECT_EQ(OidToString(Requests[0].VarBinds[I].Oid), Cell(Columns[I], 3));
    }
    // Counters wrap in 32 bits; a value that is not a 32-bit number reads as 0.
    Put(Number(Cell(11, 3), tagCounter32, 4294967295u));
    Put(Number(Cell(12, 3), tagCounter32, 2));
    Put(Number(Cell(10, 3), tagCounter64, 4294967296u));
    TCounters Got;
    ASSERT_TRUE(ReadCounters("wan", Got));
    EXPECT_EQ(Got.InPackets, 1u);
    EXPECT_EQ(Got.InBytes, 0u);
}

TEST_F(SnmpReadTest, AMissingInterfaceWalksToTheTableEndAndFails) {
    AddInterface(1, "lo", 1, 100);
    TCounters Got;
    EXPECT_FALSE(ReadCounters("wan", Got));
    EXPECT_FALSE(Comm.RowCached);
    // Walking to the end of the table without a match fails the read and leaves no row cached.
    EXPECT_NE(Comm.LastError.find("not in the agent's table"), std::string::npos) << Comm.LastError;
}

TEST_F(SnmpReadTest, ARenumberedIndexClearsTheRowAndTheNextReadWalksToTheInterface) {
    AddInterface(1, "lo", 1, 100);
    AddInterface(3, "wan", 1, 300);
    TCounters Got;
    ASSERT_TRUE(ReadCounters("wan", Got));
    ASSERT_TRUE(Comm.RowCached);

    // Index 3 now has another name, so the cached read fails on the name check and RowOIDs[0] goes
    // back to the ifDescr column. The next read walks and finds wan at index 7.
    RemoveInterface(3);
    AddInterface(3, "lan", 1, 500);
    AddInterface(7, "wan", 1, 700);
    EXPECT_FALSE(ReadCounters("wan", Got));
    EXPECT_FALSE(Comm.RowCached);
    EXPECT_EQ(Comm.RowOIDs[0], Cell(2, 0).substr(0, Cell(2, 0).size() - 2));  // the column again

    ASSERT_TRUE(ReadCounters("wan", Got)) << Comm.LastError;
    ExpectRowValues(Got, 700);
    EXPECT_EQ(Comm.RowOIDs[1], Cell(10, 7));
}

// A noSuchName (v1) or noSuchInstance (v2c) answer clears the cache, because the row is gone.
// Silence says nothing about the row, so the cache is kept.
TEST_F(SnmpReadTest, AVanishedCachedRowClearsTheCacheButATimeOutKeepsIt) {
    struct TCase {
        const char* What;
        int32_t Version;
        bool Silent;
        bool CachedAfter;
    };
    for (const TCase& Case : {TCase{"SNMPv1 noSuchName", 1, false, false},
                              TCase{"SNMPv2c noSuchInstance", 2, false, false}, TCase{"silence", 2, true, true}}) {
        // The interfaces are added again in every case, because the previous case removed index 3.
        AddInterface(1, "lo", 1, 100);
        AddInterface(3, "wan", 1, 300);
        Agent.SetHandler(nullptr);
        Comm = TCommInfo{};
        Comm.Host = "127.0.0.1";
        Comm.Port = Agent.Port();
        Comm.Version = Case.Version;
        Comm.TimeoutMs = 300;
        TCounters Got;
        ASSERT_TRUE(ReadCounters("wan", Got)) << Case.What;
        const std::string CachedRow = Comm.RowOIDs[1];
        RemoveInterface(3);
        // A handler that returns true without answering makes the agent silent.
        if (Case.Silent) Agent.SetHandler([](test::TFakeAgent&, const TCommunityMessage&) { return true; });
        EXPECT_FALSE(ReadCounters("wan", Got)) << Case.What;
        EXPECT_EQ(Comm.RowCached, Case.CachedAfter) << Case.What;
        EXPECT_EQ(Comm.RowOIDs[1] == CachedRow, Case.CachedAfter) << Case.What;
    }
}

TEST_F(SnmpReadTest, TooBigOrGenErrLowersMaxRepetitionsByTen) {
    AddInterface(1, "wan", 1, 100);
    // Once: the second request is a GetBulk of 40. Always: 50, 40, 30, 20, 10, then GetNext, then failure.
    for (const bool Always : {false, true}) {
        Comm.MaxRepetitions = 50;
        Comm.RowCached = false;
        Agent.ClearRequests();
        int Answered = 0;
        // In the once case, Answered is already 1 when the error is chosen, so it is tooBig and
        // the second request is served from the MIB. In the always case the && stops before
        // Answered++, so Answered stays 0 and every answer is genErr.
        Agent.SetHandler([&](test::TFakeAgent& Self, const TCommunityMessage& Request) {
            if (!Always && Answered++ > 0) return false;
            TPdu Reply = Self.Serve(Request);
            Reply.ErrorStatus = Answered % 2 ? errTooBig : errGenErr;
            Reply.ErrorIndex = 0;
            Self.Answer(Request, Reply);
            return true;
        });
        TCounters Got;
        EXPECT_EQ(ReadCounters("wan", Got), !Always);
        const std::vector<TPdu> Requests = Agent.Requests();
        std::vector<int32_t> Repetitions;
        // GetBulk carries max-repetitions in the ErrorIndex field, so that field is recorded; a
        // GetNext is recorded as -1.
        for (const TPdu& Pdu : Requests) Repetitions.push_back(Pdu.Type == pduGetBulk ? Pdu.ErrorIndex : -1);
        const std::vector<int32_t> Expected =
            Always ? std::vector<int32_t>{50, 40, 30, 20, 10, -1} : std::vector<int32_t>{50, 40};
        EXPECT_EQ(Repetitions, Expected);
        // One error leaves 40 for later reads. Repeated errors step down to 0, where the GetNext
        // also fails.
        EXPECT_EQ(Comm.MaxRepetitions, Always ? 0 : 40);
    }
}

// v1 has no GetBulk, so a genErr simply fails each read after one GetNext and leaves the default
// MaxRepetitions of 50 alone.
TEST_F(SnmpReadTest, AnSnmpV1GenErrFailsTheReadWithOnlyGetNextOnTheWire) {
    AddInterface(1, "wan", 1, 100);
    Comm.Version = 1;
    Agent.SetHandler([](test::TFakeAgent& Self, const TCommunityMessage& Request) {
        TPdu Reply = Self.Serve(Request);
        Reply.ErrorStatus = errGenErr;
        Reply.ErrorIndex = 1;
        Self.Answer(Request, Reply);
        return true;
    });
    std::vector<std::string> List;
    TCounters Got;
    EXPECT_FALSE(GetSNMPInterfaces(Comm, List));
    EXPECT_FALSE(ReadCounters("wan", Got));
    EXPECT_EQ(RequestTypes(), (std::vector<uint8_t>{pduGetNext, pduGetNext}));
    EXPECT_EQ(Comm.MaxRepetitions, 50);
}

TEST_F(SnmpReadTest, WalksThatRepeatOrAnswerEmptyFailAtOnce) {
    struct TCase {
        const char* What;
        bool Empty;
    };
    for (const TCase& Case : {TCase{"repeat", false}, TCase{"empty", true}}) {
        Agent.SetHandler([&](test::TFakeAgent& Self, const TCommunityMessage& Request) {
            TPdu Reply;
            Reply.Type = pduResponse;
            Reply.RequestID = Request.Pdu.RequestID;
            if (!Case.Empty)
                for (const TVarBind& Asked : Request.Pdu.VarBinds) {
                    // The same OIDs back, with values that would make a row of a table.
                    TVarBind Echo = Asked;
                    // A request for a column (10 arcs) is answered with instance 1. From then on,
                    // each request for instance 1 gets instance 1 back, which does not advance.
                    if (Echo.Oid.size() == 10) Echo.Oid.push_back(1);
                    // The tenth arc is the column: 2 yields a name, 8 an INTEGER status, and any
                    // other column a counter.
                    Echo.Type = Echo.Oid[9] == 2 ? tagOctetString : tagCounter32;
                    Echo.Octets = "lo";
                    Echo.Unsigned = 1;
                    Echo.Integer = 1;
                    if (Echo.Oid[9] == 8) Echo.Type = tagInteger;
                    Reply.VarBinds.push_back(Echo);
                }
            Self.Answer(Request, Reply);
            return true;
        });
        std::vector<std::string> List;
        TCounters Got;
        Agent.ClearRequests();
        Comm.MaxRepetitions = 50;
        EXPECT_FALSE(GetSNMPInterfaces(Comm, List)) << Case.What;
        EXPECT_FALSE(ReadCounters("wan", Got)) << Case.What;
        // The first answer advances from the column to instance 1; a repeat must not be asked for again.
        EXPECT_LE(Agent.Requests().size(), Case.Empty ? 2u : 4u) << Case.What;
        EXPECT_NE(Comm.LastError.find(Case.Empty ? "no complete" : "does not advance"), std::string::npos)
            << Comm.LastError;
    }
}

// The INTEGER value and the empty text are dropped; the texts that remain keep the order of the
// reply.
TEST_F(SnmpReadTest, SystemInfoKeepsTheNonEmptyTextsInReplyOrder) {
    Put(Text("1.3.6.1.2.1.1.5.0", "router"));
    Put(Text("1.3.6.1.2.1.1.1.0", ""));
    Put(Number("1.3.6.1.2.1.1.4.0", tagInteger, 5));
    Put(Text("1.3.6.1.2.1.1.6.0", "attic"));
    std::vector<std::string> Info = {"stale"};
    ASSERT_TRUE(GetSNMPSystemInfo(Comm, Info)) << Comm.LastError;
    EXPECT_EQ(Info, (std::vector<std::string>{"router", "attic"}));
    // A successful read leaves LastError empty.
    EXPECT_TRUE(Comm.LastError.empty());
}

TEST_F(SnmpReadTest, RepliesWithAnotherRequestIdPortOrCommunityAreIgnored) {
    Put(Text("1.3.6.1.2.1.1.5.0", "router"));
    // Three decoys come before the real answer: a wrong request id, the right id from the
    // spoofer's port, and another community. The client must skip each one and take the fourth
    // answer.
    Agent.SetHandler([](test::TFakeAgent& Self, const TCommunityMessage& Request) {
        TPdu Spoof = Self.Serve(Request);
        Spoof.VarBinds[0].Octets = "spoofed";
        TPdu WrongId = Spoof;
        WrongId.RequestID += 1;
        Self.Answer(Request, WrongId);
        Self.Answer(Request, Spoof, true);  // right id, other port
        TCommunityMessage OtherCommunity = Request;
        OtherCommunity.Community = "other";
        Self.Answer(OtherCommunity, Spoof);
        Self.Answer(Request, Self.Serve(Request));
        return true;
    });
    std::vector<std::string> Info;
    ASSERT_TRUE(GetSNMPSystemInfo(Comm, Info)) << Comm.LastError;
    EXPECT_EQ(Info, std::vector<std::string>{"router"});
}

TEST_F(SnmpReadTest, ASilentAgentFailsAfterOneTimeOutWithAClearError) {
    Agent.SetHandler([](test::TFakeAgent&, const TCommunityMessage&) { return true; });
    // Long enough that waiting it twice stands out from any delay a busy machine adds.
    Comm.TimeoutMs = 2000;
    std::vector<std::string> Info;
    const auto Start = std::chrono::steady_clock::now();
    EXPECT_FALSE(GetSNMPSystemInfo(Comm, Info));
    const auto Elapsed = std::chrono::steady_clock::now() - Start;
    // The lower bound allows 50 ms of clock slack. A single request proves there was no retry.
    EXPECT_GE(Elapsed, std::chrono::milliseconds(Comm.TimeoutMs - 50));
    EXPECT_LT(Elapsed, std::chrono::milliseconds(2 * Comm.TimeoutMs));
    EXPECT_NE(Comm.LastError.find("no answer from 127.0.0.1 within 2000 ms"), std::string::npos) << Comm.LastError;
    EXPECT_EQ(Agent.Requests().size(), 1u);
}

// ---- A real agent named by the environment
// ---------------------------------------------------------------------------
//
// The Windows build runs this under wine against the snmpd that a native test started on loopback
// (SnmpWineTest in snmp_agent_linux_test.cpp): the same client over Winsock. Skipped when run alone.
TEST(SnmpLiveAgentTest, ReadsTheAgentNamedByTheEnvironment) {
    const char* Port = std::getenv("KOVALIX_SNMP_TEST_PORT");
    if (!Port) GTEST_SKIP() << "KOVALIX_SNMP_TEST_PORT is not set";
    for (const int Index : {0, 1, 6, 8, 10, 11}) {  // v1, v2c, v3 MD5+DES, SHA+AES, MD5+AES-192, SHA+AES-256
        const test::TSnmpdAccount& Account = test::SnmpdAccounts[Index];
        SCOPED_TRACE(Account.Name);
        TCommInfo Comm = test::SnmpdComm(Account);
        Comm.Host = "127.0.0.1";
        // atoi gives 0 for text that is not a number.
        Comm.Port = static_cast<uint16_t>(std::atoi(Port));
        Comm.TimeoutMs = 5000;  // snmpd may be scheduled late on a busy machine
        std::vector<std::string> List, Info;
        ASSERT_TRUE(GetSNMPInterfaces(Comm, List)) << Comm.LastError;
        EXPECT_NE(std::find(List.begin(), List.end(), "lo"), List.end());
        ASSERT_TRUE(GetSNMPSystemInfo(Comm, Info)) << Comm.LastError;
        ASSERT_FALSE(Info.empty());
        EXPECT_EQ(Info[0], "testrouter");
        uint32_t InBytes = 0, OutBytes = 0, InPackets = 0, OutPackets = 0;
        // The second read goes through the row cached by the first, so RowCached must hold
        // afterwards.
        for (int Read = 0; Read < 2; ++Read)
            ASSERT_TRUE(GetSNMPCounters(Comm, "lo", InBytes, OutBytes, InPackets, OutPackets)) << Comm.LastError;
        EXPECT_GT(InBytes, 0u);
        EXPECT_TRUE(Comm.RowCached);
    }
}

}  // namespace
}  // namespace kovalix
