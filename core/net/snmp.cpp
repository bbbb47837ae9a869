#include "core/net/snmp.h"

#include <algorithm>
#include <atomic>
#include <cstring>
#include <memory>

#include "base/clock.h"
#include "core/net/udp_socket.h"
#include "platform/crypto.h"

namespace kovalix {

namespace snmp {

// ---- OIDs ----------------------------------------------------------------------------------------------------------

bool ParseOid(std::string_view Text, TOid& Oid) {
    TOid Result;
    std::size_t Pos = 0;
    if (!Text.empty() && Text.front() == '.') Pos = 1;  // a leading dot is the usual absolute form
    while (Pos <= Text.size()) {
        const std::size_t Dot = std::min(Text.find('.', Pos), Text.size());
        if (Dot == Pos || Dot - Pos > 10) return false;
        uint64_t Arc = 0;
        for (std::size_t I = Pos; I < Dot; ++I) {
            if (Text[I] < '0' || Text[I] > '9') return false;
            Arc = Arc * 10 + static_cast<uint64_t>(Text[I] - '0');
        }
        if (Arc > 0xFFFFFFFFu || Result.size() >= MaxOidArcs) return false;
        Result.push_back(static_cast<uint32_t>(Arc));
        Pos = Dot + 1;
    }
    if (Result.size() < 2 || Result[0] > 2 || (Result[0] < 2 && Result[1] >= 40)) return false;
    Oid = std::move(Result);
    return true;
}

std::string OidToString(const TOid& Oid) {
    std::string Out;
    for (std::size_t I = 0; I < Oid.size(); ++I) {
        if (I) Out += '.';
        Out += std::to_string(Oid[I]);
    }
    return Out;
}

bool OidStartsWith(const TOid& Oid, const TOid& Prefix) {
    return Oid.size() > Prefix.size() && std::equal(Prefix.begin(), Prefix.end(), Oid.begin());
}

int CompareOid(const TOid& A, const TOid& B) {
    const auto Result = std::lexicographical_compare_three_way(A.begin(), A.end(), B.begin(), B.end());
    return Result < 0 ? -1 : Result > 0 ? 1 : 0;
}

std::string TVarBind::Text() const {
    switch (Type) {
        case tagInteger:
            return std::to_string(Integer);
        case tagCounter32:
        case tagGauge32:
        case tagTimeTicks:
        case tagCounter64:
            return std::to_string(Unsigned);
        case tagOctetString:
        case tagOpaque:
            return Octets;
        case tagOid:
            return OidToString(OidValue);
        case tagIpAddress: {
            std::string Out;
            for (std::size_t I = 0; I < Octets.size(); ++I) {
                if (I) Out += '.';
                Out += std::to_string(static_cast<unsigned char>(Octets[I]));
            }
            return Out;
        }
        default:
            return {};
    }
}

// ---- Encoding ------------------------------------------------------------------------------------------------------

namespace {

void AppendHeader(std::string& Out, uint8_t Tag, std::size_t Length) {
    Out += static_cast<char>(Tag);
    if (Length < 0x80) {
        Out += static_cast<char>(Length);
        return;
    }
    int Bytes = 0;
    for (std::size_t L = Length; L; L >>= 8) ++Bytes;
    Out += static_cast<char>(0x80 | Bytes);
    for (int I = Bytes - 1; I >= 0; --I) Out += static_cast<char>((Length >> (8 * I)) & 0xFF);
}

std::string Tlv(uint8_t Tag, std::string_view Content) {
    std::string Out;
    Out.reserve(Content.size() + 6);
    AppendHeader(Out, Tag, Content.size());
    Out.append(Content);
    return Out;
}

std::string IntegerTlv(uint8_t Tag, int64_t Value) {
    // Two's complement, shortest form: drop leading bytes that only repeat the sign.
    char Bytes[8];
    for (int I = 0; I < 8; ++I) Bytes[I] = static_cast<char>((static_cast<uint64_t>(Value) >> (8 * (7 - I))) & 0xFF);
    int Start = 0;
    while (Start < 7 && ((Bytes[Start] == 0 && !(Bytes[Start + 1] & 0x80)) ||
                         (Bytes[Start] == static_cast<char>(0xFF) && (Bytes[Start + 1] & 0x80))))
        ++Start;
    return Tlv(Tag, std::string_view(Bytes + Start, static_cast<std::size_t>(8 - Start)));
}

std::string UnsignedTlv(uint8_t Tag, uint64_t Value) {
    char Bytes[9];
    Bytes[0] = 0;
    for (int I = 0; I < 8; ++I) Bytes[I + 1] = static_cast<char>((Value >> (8 * (7 - I))) & 0xFF);
    int Start = 0;
    while (Start < 8 && Bytes[Start] == 0 && !(Bytes[Start + 1] & 0x80)) ++Start;
    return Tlv(Tag, std::string_view(Bytes + Start, static_cast<std::size_t>(9 - Start)));
}

void AppendSubIdentifier(std::string& Out, uint64_t Value) {
    char Bytes[10];
    int Count = 0;
    do {
        Bytes[Count++] = static_cast<char>(Value & 0x7F);
        Value >>= 7;
    } while (Value);
    for (int I = Count - 1; I >= 0; --I) Out += static_cast<char>(Bytes[I] | (I ? 0x80 : 0));
}

// An OID that could not be written validly (fewer than two arcs, a bad first pair) goes out as 0.0.
std::string OidTlv(const TOid& Oid) {
    std::string Content;
    if (Oid.size() < 2 || Oid[0] > 2 || (Oid[0] < 2 && Oid[1] >= 40)) {
        Content += '\0';
    } else {
        AppendSubIdentifier(Content, uint64_t{Oid[0]} * 40 + Oid[1]);
        for (std::size_t I = 2; I < Oid.size(); ++I) AppendSubIdentifier(Content, Oid[I]);
    }
    return Tlv(tagOid, Content);
}

std::string ValueTlv(const TVarBind& VarBind) {
    switch (VarBind.Type) {
        case tagInteger:
            return IntegerTlv(tagInteger, VarBind.Integer);
        case tagCounter32:
        case tagGauge32:
        case tagTimeTicks:
        case tagCounter64:
            return UnsignedTlv(VarBind.Type, VarBind.Unsigned);
        case tagOctetString:
        case tagOpaque:
        case tagIpAddress:
            return Tlv(VarBind.Type, VarBind.Octets);
        case tagOid:
            return OidTlv(VarBind.OidValue);
        case tagNoSuchObject:
        case tagNoSuchInstance:
        case tagEndOfMibView:
            return Tlv(VarBind.Type, {});
        default:
            return Tlv(tagNull, {});
    }
}

std::string PduTlv(const TPdu& Pdu) {
    std::string List;
    for (const TVarBind& VarBind : Pdu.VarBinds) List += Tlv(tagSequence, OidTlv(VarBind.Oid) + ValueTlv(VarBind));
    return Tlv(Pdu.Type, IntegerTlv(tagInteger, Pdu.RequestID) + IntegerTlv(tagInteger, Pdu.ErrorStatus) +
                             IntegerTlv(tagInteger, Pdu.ErrorIndex) + Tlv(tagSequence, List));
}

}  // namespace

std::string EncodeCommunityMessage(const TCommunityMessage& Message) {
    return Tlv(tagSequence,
               IntegerTlv(tagInteger, Message.Version) + Tlv(tagOctetString, Message.Community) + PduTlv(Message.Pdu));
}

std::string EncodeScopedPdu(const TScopedPdu& Scoped) {
    return Tlv(tagSequence, Tlv(tagOctetString, Scoped.ContextEngineID) + Tlv(tagOctetString, Scoped.ContextName) +
                                PduTlv(Scoped.Pdu));
}

std::string EncodeUsmMessage(const TUsmMessage& Message, std::size_t* AuthOffset) {
    const std::string Version = IntegerTlv(tagInteger, 3);
    const std::string Global =
        Tlv(tagSequence, IntegerTlv(tagInteger, Message.MsgID) + IntegerTlv(tagInteger, Message.MaxSize) +
                             Tlv(tagOctetString, std::string(1, static_cast<char>(Message.Flags))) +
                             IntegerTlv(tagInteger, 3));
    const std::string BeforeAuth = Tlv(tagOctetString, Message.EngineID) + IntegerTlv(tagInteger, Message.EngineBoots) +
                                   IntegerTlv(tagInteger, Message.EngineTime) + Tlv(tagOctetString, Message.UserName);
    const std::string Auth = Tlv(tagOctetString, Message.AuthParams);
    const std::string Usm = Tlv(tagSequence, BeforeAuth + Auth + Tlv(tagOctetString, Message.PrivParams));
    const std::string Security = Tlv(tagOctetString, Usm);
    const std::string Data = (Message.Flags & flagPriv) ? Tlv(tagOctetString, Message.Data) : Message.Data;
    const std::string Body = Version + Global + Security + Data;
    std::string Out = Tlv(tagSequence, Body);
    if (AuthOffset) {
        const std::size_t OuterHeader = Out.size() - Body.size();
        const std::size_t SecurityHeader = Security.size() - Usm.size();
        const std::size_t UsmHeader =
            Usm.size() - (BeforeAuth.size() + Auth.size() + Tlv(tagOctetString, Message.PrivParams).size());
        const std::size_t AuthHeader = Auth.size() - Message.AuthParams.size();
        *AuthOffset =
            OuterHeader + Version.size() + Global.size() + SecurityHeader + UsmHeader + BeforeAuth.size() + AuthHeader;
    }
    return Out;
}

// ---- Decoding ------------------------------------------------------------------------------------------------------

namespace {

// Reads one TLV at a time from a bounded slice. Single-byte tags, definite lengths of at most four
// length bytes, never past the slice.
class TReader {
public:
    explicit TReader(std::string_view Data) : FData(Data) {}

    bool Read(uint8_t& Tag, std::string_view& Content) {
        if (FData.size() - FPos < 2) return false;
        Tag = static_cast<uint8_t>(FData[FPos]);
        if ((Tag & 0x1F) == 0x1F) return false;
        std::size_t Pos = FPos + 1;
        std::size_t Length = static_cast<uint8_t>(FData[Pos++]);
        if (Length & 0x80) {
            const std::size_t Bytes = Length & 0x7F;
            if (Bytes == 0 || Bytes > 4 || FData.size() - Pos < Bytes) return false;
            Length = 0;
            for (std::size_t I = 0; I < Bytes; ++I) Length = Length << 8 | static_cast<uint8_t>(FData[Pos++]);
        }
        if (Length > FData.size() - Pos) return false;
        Content = FData.substr(Pos, Length);
        FPos = Pos + Length;
        return true;
    }

    bool Expect(uint8_t Tag, std::string_view& Content) {
        uint8_t Got;
        return Read(Got, Content) && Got == Tag;
    }

    bool AtEnd() const { return FPos == FData.size(); }
    std::size_t Pos() const { return FPos; }

private:
    std::string_view FData;
    std::size_t FPos = 0;
};

bool DecodeSigned(std::string_view Content, int64_t& Value) {
    if (Content.empty() || Content.size() > 8) return false;
    uint64_t Bits = (static_cast<uint8_t>(Content[0]) & 0x80) ? ~uint64_t{0} : 0;
    for (const char C : Content) Bits = Bits << 8 | static_cast<uint8_t>(C);
    Value = static_cast<int64_t>(Bits);
    return true;
}

bool ReadInt32(TReader& Reader, int32_t& Value) {
    std::string_view Content;
    int64_t Wide;
    if (!Reader.Expect(tagInteger, Content) || !DecodeSigned(Content, Wide)) return false;
    if (Wide < INT32_MIN || Wide > INT32_MAX) return false;
    Value = static_cast<int32_t>(Wide);
    return true;
}

// Application integers are unsigned; agents that forget the leading zero of a value with the top bit set
// are read as meant.
bool DecodeUnsigned(std::string_view Content, uint64_t& Value) {
    if (Content.empty() || Content.size() > 9) return false;
    if (Content.size() == 9 && Content[0] != 0) return false;
    Value = 0;
    for (const char C : Content) Value = Value << 8 | static_cast<uint8_t>(C);
    return true;
}

bool DecodeOid(std::string_view Content, TOid& Oid) {
    if (Content.empty()) return false;
    Oid.clear();
    std::size_t Pos = 0;
    while (Pos < Content.size()) {
        if (static_cast<uint8_t>(Content[Pos]) == 0x80) return false;  // padded sub-identifier
        uint64_t Value = 0;
        int Bytes = 0;
        for (;;) {
            if (Pos >= Content.size() || ++Bytes > 5) return false;
            const uint8_t Byte = static_cast<uint8_t>(Content[Pos++]);
            Value = Value << 7 | (Byte & 0x7F);
            if (!(Byte & 0x80)) break;
        }
        if (Value > 0xFFFFFFFFu) return false;
        if (Oid.empty()) {
            const uint32_t First = Value < 40 ? 0 : Value < 80 ? 1 : 2;
            Oid.push_back(First);
            Oid.push_back(static_cast<uint32_t>(Value - 40 * First));
        } else {
            if (Oid.size() >= MaxOidArcs) return false;
            Oid.push_back(static_cast<uint32_t>(Value));
        }
    }
    return true;
}

bool DecodeVarBind(std::string_view Content, TVarBind& VarBind) {
    TReader Reader(Content);
    std::string_view OidContent, Value;
    uint8_t Type;
    if (!Reader.Expect(tagOid, OidContent) || !DecodeOid(OidContent, VarBind.Oid)) return false;
    if (!Reader.Read(Type, Value) || !Reader.AtEnd()) return false;
    VarBind.Type = Type;
    switch (Type) {
        case tagInteger:
            return DecodeSigned(Value, VarBind.Integer) && Value.size() <= 5;
        case tagCounter32:
        case tagGauge32:
        case tagTimeTicks:
        case tagCounter64:
            return DecodeUnsigned(Value, VarBind.Unsigned);
        case tagOctetString:
        case tagOpaque:
            VarBind.Octets.assign(Value);
            return true;
        case tagIpAddress:
            VarBind.Octets.assign(Value);
            return Value.size() == 4;
        case tagOid:
            return DecodeOid(Value, VarBind.OidValue);
        case tagNull:
        case tagNoSuchObject:
        case tagNoSuchInstance:
        case tagEndOfMibView:
            return Value.empty();
        default:
            return false;
    }
}

bool DecodePdu(uint8_t Type, std::string_view Content, TPdu& Pdu) {
    if (Type < pduGet || Type > pduReport) return false;
    Pdu.Type = Type;
    TReader Reader(Content);
    std::string_view List;
    if (!ReadInt32(Reader, Pdu.RequestID) || !ReadInt32(Reader, Pdu.ErrorStatus) ||
        !ReadInt32(Reader, Pdu.ErrorIndex) || !Reader.Expect(tagSequence, List) || !Reader.AtEnd())
        return false;
    Pdu.VarBinds.clear();
    TReader Items(List);
    while (!Items.AtEnd()) {
        std::string_view Item;
        if (!Items.Expect(tagSequence, Item)) return false;
        Pdu.VarBinds.emplace_back();
        if (!DecodeVarBind(Item, Pdu.VarBinds.back())) return false;
    }
    return true;
}

bool ReadPdu(TReader& Reader, TPdu& Pdu) {
    uint8_t Type;
    std::string_view Content;
    return Reader.Read(Type, Content) && DecodePdu(Type, Content, Pdu);
}

}  // namespace

bool PeekVersion(std::string_view Datagram, int32_t& Version) {
    TReader Outer(Datagram);
    std::string_view Body;
    if (!Outer.Expect(tagSequence, Body)) return false;
    TReader Reader(Body);
    return ReadInt32(Reader, Version);
}

bool DecodeCommunityMessage(std::string_view Datagram, TCommunityMessage& Message) {
    TReader Outer(Datagram);
    std::string_view Body, Community;
    if (!Outer.Expect(tagSequence, Body) || !Outer.AtEnd()) return false;
    TReader Reader(Body);
    if (!ReadInt32(Reader, Message.Version) || (Message.Version != 0 && Message.Version != 1)) return false;
    if (!Reader.Expect(tagOctetString, Community)) return false;
    Message.Community.assign(Community);
    return ReadPdu(Reader, Message.Pdu) && Reader.AtEnd();
}

bool DecodeUsmMessage(std::string_view Datagram, TUsmMessage& Message, std::size_t* AuthOffset) {
    TReader Outer(Datagram);
    std::string_view Body, Global, Flags, Security, Usm, Field;
    if (!Outer.Expect(tagSequence, Body) || !Outer.AtEnd()) return false;
    TReader Reader(Body);
    int32_t Version, Model;
    if (!ReadInt32(Reader, Version) || Version != 3 || !Reader.Expect(tagSequence, Global)) return false;
    TReader GlobalReader(Global);
    if (!ReadInt32(GlobalReader, Message.MsgID) || !ReadInt32(GlobalReader, Message.MaxSize) ||
        !GlobalReader.Expect(tagOctetString, Flags) || Flags.size() != 1 || !ReadInt32(GlobalReader, Model) ||
        Model != 3 || !GlobalReader.AtEnd())
        return false;
    Message.Flags = static_cast<uint8_t>(Flags[0]);
    if (!Reader.Expect(tagOctetString, Security)) return false;
    TReader SecurityReader(Security);
    if (!SecurityReader.Expect(tagSequence, Usm) || !SecurityReader.AtEnd()) return false;
    TReader UsmReader(Usm);
    if (!UsmReader.Expect(tagOctetString, Field)) return false;
    Message.EngineID.assign(Field);
    if (!ReadInt32(UsmReader, Message.EngineBoots) || !ReadInt32(UsmReader, Message.EngineTime)) return false;
    if (!UsmReader.Expect(tagOctetString, Field)) return false;
    Message.UserName.assign(Field);
    if (!UsmReader.Expect(tagOctetString, Field)) return false;
    Message.AuthParams.assign(Field);
    if (AuthOffset) *AuthOffset = static_cast<std::size_t>(Field.data() - Datagram.data());
    if (!UsmReader.Expect(tagOctetString, Field) || !UsmReader.AtEnd()) return false;
    Message.PrivParams.assign(Field);
    const std::size_t DataStart = Reader.Pos();
    uint8_t Tag;
    std::string_view Data;
    if (!Reader.Read(Tag, Data) || !Reader.AtEnd()) return false;
    if (Message.Flags & flagPriv) {
        if (Tag != tagOctetString) return false;
        Message.Data.assign(Data);
    } else {
        if (Tag != tagSequence) return false;
        Message.Data.assign(Body.substr(DataStart));
    }
    return true;
}

bool DecodeScopedPdu(std::string_view Data, TScopedPdu& Scoped, bool AllowTrailing) {
    TReader Outer(Data);
    std::string_view Body, Field;
    if (!Outer.Expect(tagSequence, Body) || (!AllowTrailing && !Outer.AtEnd())) return false;
    TReader Reader(Body);
    if (!Reader.Expect(tagOctetString, Field)) return false;
    Scoped.ContextEngineID.assign(Field);
    if (!Reader.Expect(tagOctetString, Field)) return false;
    Scoped.ContextName.assign(Field);
    return ReadPdu(Reader, Scoped.Pdu) && Reader.AtEnd();
}

// ---- User-based security ------------------------------------------------------------------------------------------

namespace {

THashKind HashOf(TAuthKind Kind) { return Kind == akMD5 ? hkMD5 : Kind == akSHA1 ? hkSHA1 : hkSHA256; }

}  // namespace

std::string LocalizeKey(TAuthKind Kind, std::string_view Password, std::string_view EngineID) {
    if (Password.empty()) return {};
    // The password repeated to exactly 1 MiB.
    constexpr std::size_t StretchBytes = 1024 * 1024;
    std::string Stretched(StretchBytes, '\0');
    for (std::size_t I = 0; I < StretchBytes; ++I) Stretched[I] = Password[I % Password.size()];
    const std::string Ku = HashDigest(HashOf(Kind), Stretched);
    return HashDigest(HashOf(Kind), Ku + std::string(EngineID) + Ku);
}

std::size_t AuthParamBytes(TAuthKind Kind) { return Kind == akSHA256 ? 24 : 12; }

void SignMessage(TAuthKind Kind, std::string_view Key, std::string& Message, std::size_t AuthOffset) {
    const std::size_t Bytes = AuthParamBytes(Kind);
    const std::string Mac = HmacDigest(HashOf(Kind), Key, Message);
    Message.replace(AuthOffset, Bytes, Mac, 0, Bytes);
}

bool VerifyMessage(TAuthKind Kind, std::string_view Key, std::string_view Message, std::size_t AuthOffset) {
    const std::size_t Bytes = AuthParamBytes(Kind);
    if (AuthOffset > Message.size() || Message.size() - AuthOffset < Bytes) return false;
    std::string Zeroed(Message);
    Zeroed.replace(AuthOffset, Bytes, Bytes, '\0');
    const std::string Mac = HmacDigest(HashOf(Kind), Key, Zeroed);
    return ConstantTimeEqual(std::string_view(Mac).substr(0, Bytes), Message.substr(AuthOffset, Bytes));
}

}  // namespace snmp

// ---- The client ---------------------------------------------------------------------------------------------------

using namespace snmp;

namespace {

const char* const ColumnTexts[7] = {
    "1.3.6.1.2.1.2.2.1.2",   // ifDescr
    "1.3.6.1.2.1.2.2.1.10",  // ifInOctets
    "1.3.6.1.2.1.2.2.1.16",  // ifOutOctets
    "1.3.6.1.2.1.2.2.1.11",  // ifInUcastPkts
    "1.3.6.1.2.1.2.2.1.12",  // ifInNUcastPkts
    "1.3.6.1.2.1.2.2.1.17",  // ifOutUcastPkts
    "1.3.6.1.2.1.2.2.1.18",  // ifOutNUcastPkts
};
const TOid IfDescr = {1, 3, 6, 1, 2, 1, 2, 2, 1, 2};
const TOid IfOperStatus = {1, 3, 6, 1, 2, 1, 2, 2, 1, 8};
const TOid SystemOids[4] = {
    {1, 3, 6, 1, 2, 1, 1, 5, 0},  // sysName
    {1, 3, 6, 1, 2, 1, 1, 1, 0},  // sysDescr
    {1, 3, 6, 1, 2, 1, 1, 4, 0},  // sysContact
    {1, 3, 6, 1, 2, 1, 1, 6, 0},  // sysLocation
};
const TOid UsmStats = {1, 3, 6, 1, 6, 3, 15, 1, 1};

// A walk that keeps advancing inside the table still ends: no router has this many requests' worth of
// interfaces, and a hostile agent must not hold the polling thread for ever.
constexpr int MaxWalkRequests = 1000;
// Seconds an authenticated reply's engine time may differ from our estimate of the agent's clock.
constexpr int64_t TimeWindowSeconds = 150;

TOid Column(int Index) {
    TOid Oid;
    ParseOid(ColumnTexts[Index], Oid);
    return Oid;
}

TVarBind NullVarBind(const TOid& Oid) {
    TVarBind VarBind;
    VarBind.Oid = Oid;
    return VarBind;
}

std::string BigEndian32(uint32_t Value) {
    std::string Out(4, '\0');
    for (int I = 0; I < 4; ++I) Out[I] = static_cast<char>((Value >> (8 * (3 - I))) & 0xFF);
    return Out;
}

std::string BigEndian64(uint64_t Value) {
    return BigEndian32(static_cast<uint32_t>(Value >> 32)) + BigEndian32(static_cast<uint32_t>(Value));
}

bool IsAes(const TCommInfo& Comm) { return Comm.PrivProtocol == 2; }

// One request and the wait for its reply, on a socket of its own. Only a datagram from the agent's
// address and the port we sent to, carrying our request id (and for SNMPv3 our message id, valid
// authentication and a clock inside the window) counts; anything else is dropped and the wait goes on
// until the one time-out of the whole exchange has passed.
class TExchange {
public:
    explicit TExchange(TCommInfo& Comm) : FComm(Comm) {}

    // False with Comm.LastError set when no acceptable reply came in time.
    bool Run(TPdu& Request, TPdu& Reply) {
        FDeadline = TickCountMs() + FComm.TimeoutMs;
        if (!TUdpSocket::ResolveHost(FComm.Host, FAgent))
            return Fail("cannot resolve the agent's host \"" + FComm.Host + "\"");
        FSocket = TUdpSocket::CreatePlatform();
        TIPAddr Any;
        Any.AddrType = FAgent.AddrType;
        if (!FSocket->Open(Any, 0)) return Fail("cannot open a UDP socket");
        Request.RequestID = NextRequestID();
        if (FComm.Version == 1 || FComm.Version == 2) return RunCommunity(Request, Reply);
        if (FComm.Version == 3) return RunUsm(Request, Reply);
        return Fail("unknown SNMP version " + std::to_string(FComm.Version));
    }

private:
    bool Fail(const std::string& Why) {
        FComm.LastError = Why;
        return false;
    }

    int32_t NextRequestID() {
        return std::atomic_ref<int32_t>(FComm.RequestID).fetch_add(1, std::memory_order_relaxed) + 1;
    }

    bool Send(const std::string& Datagram) {
        if (FSocket->SendTo(FAgent, FComm.Port, Datagram)) return true;
        return Fail("cannot send to " + FAgent.ToString());
    }

    // The next datagram from the agent's address and port; false when the time-out has passed.
    bool Wait(std::string& Datagram) {
        for (;;) {
            const uint64_t Now = TickCountMs();
            if (Now >= FDeadline) return false;
            TIPAddr From;
            uint16_t FromPort = 0;
            const auto Result = FSocket->ReceiveFrom(Datagram, From, FromPort, static_cast<uint32_t>(FDeadline - Now));
            if (Result == TUdpSocket::wrFailed) return false;
            if (Result == TUdpSocket::wrReceived && TIPAddr::Equal(From, FAgent) && FromPort == FComm.Port) return true;
        }
    }

    std::string TimeoutText(const char* Cause) const {
        return "no answer from " + FComm.Host + " within " + std::to_string(FComm.TimeoutMs) + " ms (" + Cause + ")";
    }

    bool RunCommunity(const TPdu& Request, TPdu& Reply) {
        TCommunityMessage Message;
        Message.Version = FComm.Version - 1;
        Message.Community = FComm.Community;
        Message.Pdu = Request;
        if (!Send(EncodeCommunityMessage(Message))) return false;
        std::string Datagram;
        TCommunityMessage Answer;
        while (Wait(Datagram)) {
            if (!DecodeCommunityMessage(Datagram, Answer) || Answer.Version != Message.Version ||
                Answer.Community != Message.Community || Answer.Pdu.Type != pduResponse ||
                Answer.Pdu.RequestID != Request.RequestID)
                continue;
            Reply = std::move(Answer.Pdu);
            return true;
        }
        return Fail(TimeoutText("wrong community, or the agent is not reachable"));
    }

    // ---- SNMPv3 ----

    TAuthKind AuthKind() const { return static_cast<TAuthKind>(FComm.AuthProtocol); }

    int32_t EstimatedEngineTime() const {
        const uint64_t Elapsed = (TickCountMs() - FComm.Usm.EngineTimeTickMs) / 1000;
        return static_cast<int32_t>(std::min<uint64_t>(uint64_t(FComm.Usm.EngineTime) + Elapsed, INT32_MAX));
    }

    // Learns the agent's engine id and clock from the report to an empty unauthenticated request.
    bool Discover() {
        TUsmMessage Message;
        Message.MsgID = NextRequestID() & 0x7FFFFFFF;
        Message.Flags = flagReportable;
        TScopedPdu Scoped;
        Scoped.Pdu.RequestID = Message.MsgID;
        Message.Data = EncodeScopedPdu(Scoped);
        if (!Send(EncodeUsmMessage(Message))) return false;
        std::string Datagram;
        TUsmMessage Answer;
        TScopedPdu AnswerScoped;
        while (Wait(Datagram)) {
            if (!DecodeUsmMessage(Datagram, Answer) || Answer.MsgID != Message.MsgID || (Answer.Flags & flagPriv) ||
                Answer.EngineID.empty() || !DecodeScopedPdu(Answer.Data, AnswerScoped, false) ||
                AnswerScoped.Pdu.Type != pduReport)
                continue;
            FComm.Usm = TUsmState{};
            FComm.Usm.EngineID = Answer.EngineID;
            FComm.Usm.EngineBoots = Answer.EngineBoots;
            FComm.Usm.EngineTime = Answer.EngineTime;
            FComm.Usm.EngineTimeTickMs = TickCountMs();
            return true;
        }
        return Fail(TimeoutText("SNMPv3 engine discovery; the agent is not reachable"));
    }

    void EnsureKeys() {
        TUsmState& Usm = FComm.Usm;
        std::string KeysFor = Usm.EngineID;
        KeysFor += '\0';
        KeysFor += static_cast<char>(FComm.AuthProtocol);
        KeysFor += static_cast<char>(FComm.PrivProtocol);
        KeysFor += FComm.AuthPassword;
        KeysFor += '\0';
        KeysFor += FComm.PrivPassword;
        if (KeysFor == Usm.KeysFor) return;
        Usm.AuthKey = LocalizeKey(AuthKind(), FComm.AuthPassword, Usm.EngineID);
        Usm.PrivKey = FComm.SecurityLevel >= 2 ? LocalizeKey(AuthKind(), FComm.PrivPassword, Usm.EngineID) : "";
        const std::string Seed = RandomBytes(8);
        Usm.Salt = 0;
        for (const char C : Seed) Usm.Salt = Usm.Salt << 8 | static_cast<uint8_t>(C);
        Usm.KeysFor = std::move(KeysFor);
    }

    std::string Encrypt(const std::string& Plain, int32_t Boots, int32_t Time, std::string& PrivParams) {
        TUsmState& Usm = FComm.Usm;
        if (IsAes(FComm)) {
            PrivParams = BigEndian64(Usm.Salt++);
            const std::string Iv =
                BigEndian32(static_cast<uint32_t>(Boots)) + BigEndian32(static_cast<uint32_t>(Time)) + PrivParams;
            return AesCfbEncrypt(std::string_view(Usm.PrivKey).substr(0, 16), Iv, Plain);
        }
        PrivParams = BigEndian32(static_cast<uint32_t>(Boots)) + BigEndian32(static_cast<uint32_t>(Usm.Salt++));
        std::string Iv = Usm.PrivKey.substr(8, 8);
        for (int I = 0; I < 8; ++I) Iv[I] = static_cast<char>(Iv[I] ^ PrivParams[I]);
        std::string Padded = Plain;
        Padded.resize((Plain.size() + 7) / 8 * 8, '\0');
        return DesCbcEncrypt(std::string_view(Usm.PrivKey).substr(0, 8), Iv, Padded);
    }

    bool Decrypt(const TUsmMessage& Message, std::string& Plain) const {
        const TUsmState& Usm = FComm.Usm;
        if (Message.PrivParams.size() != 8) return false;
        try {
            if (IsAes(FComm)) {
                const std::string Iv = BigEndian32(static_cast<uint32_t>(Message.EngineBoots)) +
                                       BigEndian32(static_cast<uint32_t>(Message.EngineTime)) + Message.PrivParams;
                Plain = AesCfbDecrypt(std::string_view(Usm.PrivKey).substr(0, 16), Iv, Message.Data);
                return true;
            }
            if (Message.Data.empty() || Message.Data.size() % 8) return false;
            std::string Iv = Usm.PrivKey.substr(8, 8);
            for (int I = 0; I < 8; ++I) Iv[I] = static_cast<char>(Iv[I] ^ Message.PrivParams[I]);
            Plain = DesCbcDecrypt(std::string_view(Usm.PrivKey).substr(0, 8), Iv, Message.Data);
            return true;
        } catch (const ECryptoError&) {
            return false;
        }
    }

    // 1..6 for the user-based security statistics (1 unsupported level, 2 not in time window, 3 unknown
    // user, 4 unknown engine id, 5 wrong digest, 6 decryption error), else 0.
    static uint32_t ReportKind(const TPdu& Report) {
        if (Report.VarBinds.empty()) return 0;
        const TOid& Oid = Report.VarBinds[0].Oid;
        return Oid.size() == UsmStats.size() + 2 && OidStartsWith(Oid, UsmStats) ? Oid[UsmStats.size()] : 0;
    }

    std::string ReportText(const TPdu& Report) {
        const std::string User = "user \"" + FComm.UserName + "\"";
        {
            switch (ReportKind(Report)) {
                case 1:
                    return "the agent does not accept this security level for " + User;
                case 2:
                    return "the agent's engine time was outside the time window (now resynchronised)";
                case 3:
                    return "the agent does not know " + User;
                case 4:
                    return "the agent does not know the engine id used (it will be discovered again)";
                case 5:
                    return "wrong authentication password or protocol for " + User;
                case 6:
                    return "wrong privacy password or protocol for " + User;
            }
        }
        return "the agent reported " +
               (Report.VarBinds.empty() ? std::string("nothing") : OidToString(Report.VarBinds[0].Oid));
    }

    bool RunUsm(const TPdu& Request, TPdu& Reply) {
        if (FComm.SecurityLevel > 2) return Fail("unknown SNMPv3 security level");
        if (FComm.SecurityLevel >= 1 && FComm.AuthProtocol > 2) return Fail("unknown SNMPv3 authentication protocol");
        if (FComm.SecurityLevel == 2 && FComm.PrivProtocol != 0 && FComm.PrivProtocol != 2)
            return Fail("SNMPv3 privacy protocol " + std::to_string(FComm.PrivProtocol) +
                        " is not supported (DES and AES-128 are)");
        if (FComm.Usm.EngineID.empty() && !Discover()) return false;
        const bool Auth = FComm.SecurityLevel >= 1, Priv = FComm.SecurityLevel == 2;
        try {
            if (Auth) EnsureKeys();
        } catch (const ECryptoError& E) {
            return Fail(std::string("SNMPv3 keys: ") + E.what());
        }
        if (Auth && (FComm.Usm.AuthKey.empty() || (Priv && FComm.Usm.PrivKey.size() < 16)))
            return Fail("SNMPv3 passwords must not be empty");

        TUsmMessage Message;
        Message.MsgID = Request.RequestID & 0x7FFFFFFF;
        Message.Flags = static_cast<uint8_t>(flagReportable | (Auth ? flagAuth : 0) | (Priv ? flagPriv : 0));
        Message.EngineID = FComm.Usm.EngineID;
        Message.EngineBoots = FComm.Usm.EngineBoots;
        Message.EngineTime = EstimatedEngineTime();
        Message.UserName = FComm.UserName;
        TScopedPdu Scoped;
        Scoped.ContextEngineID = FComm.Usm.EngineID;
        Scoped.Pdu = Request;
        std::string Datagram;
        std::size_t AuthOffset = 0;
        try {
            Message.Data = EncodeScopedPdu(Scoped);
            if (Priv) Message.Data = Encrypt(Message.Data, Message.EngineBoots, Message.EngineTime, Message.PrivParams);
            if (Auth) Message.AuthParams.assign(AuthParamBytes(AuthKind()), '\0');
            Datagram = EncodeUsmMessage(Message, &AuthOffset);
            if (Auth) SignMessage(AuthKind(), FComm.Usm.AuthKey, Datagram, AuthOffset);
        } catch (const ECryptoError& E) {
            return Fail(std::string("SNMPv3 request: ") + E.what());
        }
        if (!Send(Datagram)) return false;

        bool OutsideWindow = false;
        TUsmMessage Answer;
        TScopedPdu AnswerScoped;
        std::string Plain;
        while (Wait(Datagram)) {
            if (!DecodeUsmMessage(Datagram, Answer, &AuthOffset) || Answer.MsgID != Message.MsgID) continue;
            bool Authentic = false;
            if (Auth && (Answer.Flags & flagAuth) && Answer.EngineID == FComm.Usm.EngineID &&
                Answer.UserName == FComm.UserName && Answer.AuthParams.size() == AuthParamBytes(AuthKind()))
                Authentic = VerifyMessage(AuthKind(), FComm.Usm.AuthKey, Datagram, AuthOffset);
            if (Answer.Flags & flagPriv) {
                if (!Authentic || !Priv || !Decrypt(Answer, Plain) || !DecodeScopedPdu(Plain, AnswerScoped, true))
                    continue;
            } else if (!DecodeScopedPdu(Answer.Data, AnswerScoped, false)) {
                continue;
            }
            const TPdu& Pdu = AnswerScoped.Pdu;
            if (Pdu.Type == pduReport) {
                // Reports about our own request come unauthenticated when the agent could not check it
                // (wrong password, unknown user); they end the read, and change nothing unless authentic.
                // A time report must be authentic to move our clock: it is the only report that changes
                // what later requests send.
                const uint32_t Kind = ReportKind(Pdu);
                if (Kind == 2 && Auth && !Authentic) continue;
                if (Kind == 2) {
                    FComm.Usm.EngineBoots = Answer.EngineBoots;
                    FComm.Usm.EngineTime = Answer.EngineTime;
                    FComm.Usm.EngineTimeTickMs = TickCountMs();
                } else if (Kind == 4) {
                    FComm.Usm = TUsmState{};
                }
                return Fail(ReportText(Pdu));
            }
            if (Pdu.Type != pduResponse || Pdu.RequestID != Request.RequestID) continue;
            if (Auth) {
                // The agent answers at the level it was asked with; an answer below it is not the agent's.
                if (!Authentic || (Priv && !(Answer.Flags & flagPriv))) continue;
                const int64_t Drift = int64_t{Answer.EngineTime} - EstimatedEngineTime();
                if (Answer.EngineBoots != FComm.Usm.EngineBoots || Drift > TimeWindowSeconds ||
                    Drift < -TimeWindowSeconds) {
                    OutsideWindow = true;
                    continue;
                }
                FComm.Usm.EngineTime = Answer.EngineTime;
                FComm.Usm.EngineTimeTickMs = TickCountMs();
            }
            Reply = Pdu;
            return true;
        }
        if (OutsideWindow)
            return Fail("the agent's replies were outside the time window (replayed or its clock jumped)");
        return Fail(TimeoutText(Priv   ? "wrong user, passwords or protocols, or the agent is not reachable"
                                : Auth ? "wrong user, password or protocol, or the agent is not reachable"
                                       : "wrong user, or the agent is not reachable"));
    }

    TCommInfo& FComm;
    std::unique_ptr<TUdpSocket> FSocket;
    TIPAddr FAgent;
    uint64_t FDeadline = 0;
};

bool Exchange(TCommInfo& Comm, TPdu& Request, TPdu& Reply) { return TExchange(Comm).Run(Request, Reply); }

bool UseBulk(const TCommInfo& Comm) { return Comm.Version != 1 && Comm.MaxRepetitions >= 1; }

void PrepareWalk(const TCommInfo& Comm, TPdu& Request) {
    Request.Type = UseBulk(Comm) ? pduGetBulk : pduGetNext;
    Request.ErrorStatus = 0;
    Request.ErrorIndex = Request.Type == pduGetBulk ? Comm.MaxRepetitions : 0;
}

// tooBig or genErr: a smaller GetBulk may pass. Never on SNMPv1, which has no GetBulk to shrink.
bool LowerRepetitions(TCommInfo& Comm, const TPdu& Reply) {
    if (Reply.ErrorStatus != errTooBig && Reply.ErrorStatus != errGenErr) return false;
    if (Comm.Version == 1 || Comm.MaxRepetitions < 10) return false;
    Comm.MaxRepetitions -= 10;
    return true;
}

std::string ErrorStatusText(const TPdu& Reply) {
    return "the agent answered with error status " + std::to_string(Reply.ErrorStatus) + " at index " +
           std::to_string(Reply.ErrorIndex);
}

void ResetRow(TCommInfo& Comm) {
    for (int I = 0; I < 7; ++I) Comm.RowOIDs[I] = ColumnTexts[I];
    Comm.RowCached = false;
}

}  // namespace

uint32_t SNMPCounterFromText(std::string_view Text) {
    if (Text.empty() || Text.size() > 10) return 0;
    uint64_t Value = 0;
    for (const char C : Text) {
        if (C < '0' || C > '9') return 0;
        Value = Value * 10 + static_cast<uint64_t>(C - '0');
    }
    return Value > 0xFFFFFFFFu ? 0 : static_cast<uint32_t>(Value);
}

bool IsCommInfoComplete(const TCommInfo& Comm) {
    if (Comm.Version == 1 || Comm.Version == 2) return !Comm.Community.empty();
    if (Comm.Version != 3 || Comm.UserName.empty()) return false;
    switch (Comm.SecurityLevel) {
        case 0:
            return true;
        case 1:
            return !Comm.AuthPassword.empty();
        case 2:
            return !Comm.AuthPassword.empty() && !Comm.PrivPassword.empty();
        default:
            return false;
    }
}

bool GetSNMPInterfaces(TCommInfo& Comm, std::vector<std::string>& List) {
    List.clear();
    TPdu Request, Reply;
    Request.VarBinds = {NullVarBind(IfDescr), NullVarBind(IfOperStatus)};
    for (int Round = 0; Round < MaxWalkRequests; ++Round) {
        PrepareWalk(Comm, Request);
        if (!Exchange(Comm, Request, Reply)) return false;
        if (Reply.ErrorStatus != errNoError) {
            if (LowerRepetitions(Comm, Reply)) continue;
            Comm.LastError = ErrorStatusText(Reply);
            return false;
        }
        const std::size_t Pairs = Reply.VarBinds.size() / 2;
        if (Pairs == 0) {
            Comm.LastError = "the agent answered the interface walk with no complete pair";
            return false;
        }
        for (std::size_t P = 0; P < Pairs; ++P) {
            const TVarBind& Descr = Reply.VarBinds[2 * P];
            const TVarBind& Status = Reply.VarBinds[2 * P + 1];
            if (Descr.IsException() || Status.IsException() || !OidStartsWith(Descr.Oid, IfDescr) ||
                !OidStartsWith(Status.Oid, IfOperStatus)) {
                Comm.LastError = List.empty() ? "the agent lists no interface that is up" : "";
                return !List.empty();
            }
            if (Status.Text() == "1") List.push_back(Descr.Text());
        }
        const TVarBind& LastDescr = Reply.VarBinds[2 * Pairs - 2];
        const TVarBind& LastStatus = Reply.VarBinds[2 * Pairs - 1];
        if (CompareOid(LastDescr.Oid, Request.VarBinds[0].Oid) <= 0 ||
            CompareOid(LastStatus.Oid, Request.VarBinds[1].Oid) <= 0) {
            Comm.LastError = "the agent's interface walk does not advance";
            return false;
        }
        Request.VarBinds = {NullVarBind(LastDescr.Oid), NullVarBind(LastStatus.Oid)};
    }
    Comm.LastError = "the interface table does not end";
    return false;
}

bool GetSNMPCounters(TCommInfo& Comm, const std::string& InterfaceName, uint32_t& InBytes, uint32_t& OutBytes,
                     uint32_t& InPackets, uint32_t& OutPackets) {
    TOid Columns[7], Row[7];
    for (int I = 0; I < 7; ++I) {
        Columns[I] = Column(I);
        if (Comm.RowOIDs[I].empty()) Comm.RowOIDs[I] = ColumnTexts[I];
    }
    bool Valid = true;
    for (int I = 0; I < 7; ++I)
        Valid =
            Valid && ParseOid(Comm.RowOIDs[I], Row[I]) && (Row[I] == Columns[I] || OidStartsWith(Row[I], Columns[I]));
    if (!Valid) {
        ResetRow(Comm);
        for (int I = 0; I < 7; ++I) Row[I] = Columns[I];
    }
    TPdu Request, Reply;
    for (int I = 0; I < 7; ++I) Request.VarBinds.push_back(NullVarBind(Row[I]));
    for (int Round = 0; Round < MaxWalkRequests; ++Round) {
        const bool Cached = Comm.RowCached;
        if (Cached) {
            Request.Type = pduGet;
            Request.ErrorStatus = Request.ErrorIndex = 0;
        } else {
            PrepareWalk(Comm, Request);
        }
        if (!Exchange(Comm, Request, Reply)) return false;  // a time-out keeps the cached row
        if (Reply.ErrorStatus != errNoError) {
            if (LowerRepetitions(Comm, Reply)) continue;
            Comm.LastError = ErrorStatusText(Reply);
            if (Cached && Reply.ErrorStatus == errNoSuchName) ResetRow(Comm);
            return false;
        }
        const std::size_t Rows = Reply.VarBinds.size() / 7;
        if (Rows == 0) {
            Comm.LastError = "the agent answered the counter read with no complete row";
            return false;
        }
        for (std::size_t R = 0; R < Rows; ++R) {
            const TVarBind* Values = &Reply.VarBinds[7 * R];
            bool InTable = true;
            for (int I = 0; I < 7; ++I)
                InTable = InTable && !Values[I].IsException() && OidStartsWith(Values[I].Oid, Columns[I]) &&
                          (!Cached || Values[I].Oid == Request.VarBinds[I].Oid);
            if (!InTable || (Cached && Values[0].Text() != InterfaceName)) {
                // Left the table, or the cached index no longer holds the interface: the next read walks.
                Comm.LastError = Cached ? "interface \"" + InterfaceName + "\" is no longer at its row"
                                        : "interface \"" + InterfaceName + "\" is not in the agent's table";
                ResetRow(Comm);
                return false;
            }
            if (Values[0].Text() != InterfaceName) continue;
            InBytes = SNMPCounterFromText(Values[1].Text());
            OutBytes = SNMPCounterFromText(Values[2].Text());
            InPackets = SNMPCounterFromText(Values[3].Text()) + SNMPCounterFromText(Values[4].Text());
            OutPackets = SNMPCounterFromText(Values[5].Text()) + SNMPCounterFromText(Values[6].Text());
            for (int I = 0; I < 7; ++I) Comm.RowOIDs[I] = OidToString(Values[I].Oid);
            Comm.RowCached = true;
            Comm.LastError.clear();
            return true;
        }
        const TVarBind* Last = &Reply.VarBinds[7 * (Rows - 1)];
        for (int I = 0; I < 7; ++I)
            if (CompareOid(Last[I].Oid, Request.VarBinds[I].Oid) <= 0) {
                Comm.LastError = "the agent's counter walk does not advance";
                return false;
            }
        for (int I = 0; I < 7; ++I) Request.VarBinds[I] = NullVarBind(Last[I].Oid);
    }
    Comm.LastError = "the interface table does not end";
    return false;
}

bool GetSNMPSystemInfo(TCommInfo& Comm, std::vector<std::string>& Info) {
    Info.clear();
    TPdu Request, Reply;
    for (const TOid& Oid : SystemOids) Request.VarBinds.push_back(NullVarBind(Oid));
    if (!Exchange(Comm, Request, Reply)) return false;
    if (Reply.ErrorStatus != errNoError) {
        Comm.LastError = ErrorStatusText(Reply);
        return false;
    }
    for (const TVarBind& VarBind : Reply.VarBinds)
        if (VarBind.Type == tagOctetString && !VarBind.Octets.empty()) Info.push_back(VarBind.Octets);
    Comm.LastError.clear();
    return true;
}

}  // namespace kovalix
