// The SNMP wire format: OIDs, BER values and the messages built of them. Nothing here needs crypto:
// the keys and signatures of user-based security are in snmp_usm.cpp.
#include <algorithm>
#include <cstdint>
#include <string>

#include "core/net/snmp.h"

namespace kovalix::snmp {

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

}  // namespace kovalix::snmp
