#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace kovalix {

// ---- Wire format: BER values and SNMP messages ---------------------------------------------------------------------
//
// The decoders read only what a datagram holds: every length is checked against the bytes left,
// integers and OID arcs against their types' sizes, and the message structure is walked by fixed
// shape (no generic recursion), so no input can make them read out of bounds, recurse or allocate
// more than a few times the datagram's size. They return false for anything they do not accept.
namespace snmp {

using TOid = std::vector<uint32_t>;

// BER tags and PDU types.
enum : uint8_t {
    tagInteger = 0x02,
    tagOctetString = 0x04,
    tagNull = 0x05,
    tagOid = 0x06,
    tagSequence = 0x30,
    tagIpAddress = 0x40,
    tagCounter32 = 0x41,
    tagGauge32 = 0x42,
    tagTimeTicks = 0x43,
    tagOpaque = 0x44,
    tagCounter64 = 0x46,
    tagNoSuchObject = 0x80,
    tagNoSuchInstance = 0x81,
    tagEndOfMibView = 0x82,
    pduGet = 0xA0,
    pduGetNext = 0xA1,
    pduResponse = 0xA2,
    pduGetBulk = 0xA5,
    pduReport = 0xA8,
};

// Error statuses the client acts on.
enum : int32_t { errNoError = 0, errTooBig = 1, errNoSuchName = 2, errGenErr = 5 };

inline constexpr std::size_t MaxOidArcs = 128;

// "1.3.6.1": at least two arcs, each a decimal 32-bit number; the first 0..2, the second below 40 unless
// the first is 2. False for anything else.
bool ParseOid(std::string_view Text, TOid& Oid);
std::string OidToString(const TOid& Oid);
// Oid lies under Prefix: all of Prefix's arcs, whole, and at least one more (…1.2 is no prefix of …1.20.5).
bool OidStartsWith(const TOid& Oid, const TOid& Prefix);
// Lexicographic order by arcs: -1, 0 or 1.
int CompareOid(const TOid& A, const TOid& B);

struct TVarBind {
    TOid Oid;
    uint8_t Type = tagNull;
    int64_t Integer = 0;    // tagInteger
    uint64_t Unsigned = 0;  // Counter32, Gauge32, TimeTicks, Counter64
    std::string Octets;     // OCTET STRING, Opaque, IpAddress (4 bytes)
    TOid OidValue;          // tagOid

    bool IsException() const { return Type == tagNoSuchObject || Type == tagNoSuchInstance || Type == tagEndOfMibView; }
    // The value as text: numbers in decimal, OIDs dotted, IP addresses dotted quad, octets as they are,
    // NULL and exception values empty.
    std::string Text() const;
    bool operator==(const TVarBind&) const = default;
};

// For GetBulk, ErrorStatus carries non-repeaters and ErrorIndex max-repetitions.
struct TPdu {
    uint8_t Type = pduGet;
    int32_t RequestID = 0;
    int32_t ErrorStatus = 0;
    int32_t ErrorIndex = 0;
    std::vector<TVarBind> VarBinds;
    bool operator==(const TPdu&) const = default;
};

// SNMPv1 (version 0) and SNMPv2c (version 1).
struct TCommunityMessage {
    int32_t Version = 0;
    std::string Community;
    TPdu Pdu;
    bool operator==(const TCommunityMessage&) const = default;
};

// msgFlags bits.
enum : uint8_t { flagAuth = 1, flagPriv = 2, flagReportable = 4 };

// SNMPv3 with the user-based security model. Data is the encoded scoped PDU, or its cipher text when
// Flags has flagPriv.
struct TUsmMessage {
    int32_t MsgID = 0;
    int32_t MaxSize = 65507;
    uint8_t Flags = 0;
    std::string EngineID;
    int32_t EngineBoots = 0;
    int32_t EngineTime = 0;
    std::string UserName;
    std::string AuthParams;
    std::string PrivParams;
    std::string Data;
    bool operator==(const TUsmMessage&) const = default;
};

struct TScopedPdu {
    std::string ContextEngineID;
    std::string ContextName;
    TPdu Pdu;
    bool operator==(const TScopedPdu&) const = default;
};

std::string EncodeCommunityMessage(const TCommunityMessage& Message);
// AuthOffset (optional): where AuthParams' bytes start in the result, for signing in place.
std::string EncodeUsmMessage(const TUsmMessage& Message, std::size_t* AuthOffset = nullptr);
std::string EncodeScopedPdu(const TScopedPdu& Scoped);

// The message's version field: 0, 1 or 3 for the kinds above.
bool PeekVersion(std::string_view Datagram, int32_t& Version);
// Nothing may follow the message in the datagram.
bool DecodeCommunityMessage(std::string_view Datagram, TCommunityMessage& Message);
bool DecodeUsmMessage(std::string_view Datagram, TUsmMessage& Message, std::size_t* AuthOffset = nullptr);
// Decrypted data may carry block padding after the scoped PDU: AllowTrailing accepts it.
bool DecodeScopedPdu(std::string_view Data, TScopedPdu& Scoped, bool AllowTrailing);

// ---- User-based security ------------------------------------------------------------------------------------------

enum TAuthKind : uint8_t { akMD5, akSHA1, akSHA256 };
// The key localised for one agent: the password stretched to 1 MiB and hashed, then hashed again between
// copies of itself around the agent's engine id. 16, 20 or 32 bytes by hash.
std::string LocalizeKey(TAuthKind Kind, std::string_view Password, std::string_view EngineID);
// Bytes of the truncated HMAC carried in a message: 12, 12 or 24.
std::size_t AuthParamBytes(TAuthKind Kind);
// Privacy protocols, numbered as TCommInfo::PrivProtocol.
enum TPrivKind : uint8_t { pkDES, pk3DES, pkAES128, pkAES192, pkAES256 };
// The privacy key: the password localised with the authentication hash, cut to the key material of the
// cipher: DES 16 bytes (key, pre-IV), 3DES 32 (three keys, pre-IV), AES 16, 24 or 32. A localised key too
// short for it is extended as agents extend it: for AES-192/256 by the hash of the key so far
// (draft-blumenthal-aes-usm-04), for 3DES by the key so far localised again as if it were a password
// (draft-reeder-snmpv3-usm-3desede-00). Empty for an empty password.
std::string LocalizePrivKey(TAuthKind Auth, TPrivKind Priv, std::string_view Password, std::string_view EngineID);
// Encrypts a scoped PDU with a LocalizePrivKey key. Boots and Time are the message's engine boots and
// time, Salt the sender's counter for this message (never reused under one key); PrivParams becomes the
// message's 8 bytes of privacy parameters. The CBC ciphers pad with zeros to whole blocks. Throws
// ECryptoError when the key does not fit the cipher.
std::string EncryptScopedData(TPrivKind Priv, std::string_view Key, int32_t Boots, int32_t Time, uint64_t Salt,
                              std::string_view Plain, std::string& PrivParams);
// False when the cipher text or the privacy parameters cannot be the cipher's; Plain may end in padding.
bool DecryptScopedData(TPrivKind Priv, std::string_view Key, int32_t Boots, int32_t Time, std::string_view PrivParams,
                       std::string_view Cipher, std::string& Plain);
// Signs an encoded message in place: its AuthParams (zeros, AuthParamBytes long, at AuthOffset) become the
// truncated HMAC of the whole message. Verify compares without changing the message.
void SignMessage(TAuthKind Kind, std::string_view Key, std::string& Message, std::size_t AuthOffset);
bool VerifyMessage(TAuthKind Kind, std::string_view Key, std::string_view Message, std::size_t AuthOffset);

}  // namespace snmp

// ---- The client ---------------------------------------------------------------------------------------------------

// What the client keeps of an SNMPv3 agent between requests: its engine id, clock and the keys localised
// for it. Emptied whenever the connection settings change.
struct TUsmState {
    std::string EngineID;
    int32_t EngineBoots = 0;
    int32_t EngineTime = 0;
    uint64_t EngineTimeTickMs = 0;  // when EngineTime was learnt
    std::string KeysFor;            // the settings the keys were made from
    std::string AuthKey, PrivKey;
    uint64_t Salt = 0;
};

// All connection settings and the client's small working state. Copied by value; one thread at a time.
struct TCommInfo {
    int32_t MaxRepetitions = 50;
    bool RowCached = false;
    std::string RowOIDs[7];
    int32_t RequestID = 0;
    std::string Host;
    int32_t Version = 1;
    std::string UserName, AuthPassword, PrivPassword;
    std::string Community = "marlin";
    uint8_t SecurityLevel = 0;  // 0 noAuthNoPriv, 1 authNoPriv, 2 authPriv
    uint8_t AuthProtocol = 0;   // 0 MD5, 1 SHA1, 2 SHA256
    uint8_t PrivProtocol = 0;   // 0 DES, 1 3DES, 2 AES, 3 AES-192, 4 AES-256

    // Working fields beyond the connection settings. The agent's port is 161; tests point it elsewhere.
    uint16_t Port = 161;
    uint32_t TimeoutMs = 1000;
    // Why the last read failed, in English, without secrets; empty after a success.
    std::string LastError;
    TUsmState Usm;
};

// The WAN candidates: the ifDescr of every interface whose ifOperStatus is up, in table order.
bool GetSNMPInterfaces(TCommInfo& Comm, std::vector<std::string>& List);
// One interface's counters by its ifDescr (exact). Packets count unicast and non-unicast, in 32 bits.
bool GetSNMPCounters(TCommInfo& Comm, const std::string& InterfaceName, uint32_t& InBytes, uint32_t& OutBytes,
                     uint32_t& InPackets, uint32_t& OutPackets);
// The non-empty texts of sysName, sysDescr, sysContact and sysLocation, in reply order.
bool GetSNMPSystemInfo(TCommInfo& Comm, std::vector<std::string>& Info);
bool IsCommInfoComplete(const TCommInfo& Comm);

// A counter's text as unsigned 32-bit decimal; anything else (empty, signs, out of range) reads as 0.
uint32_t SNMPCounterFromText(std::string_view Text);

}  // namespace kovalix
