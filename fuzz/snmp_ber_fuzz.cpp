// Any datagram an agent (or anyone else) sends: the decoders accept or refuse it without reading out of
// bounds, and what they accept survives writing and reading back unchanged, so a decoded message holds
// only values the encoder can represent.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "core/net/snmp.h"

namespace {

using namespace kovalix::snmp;

void Check(bool Condition) {
    if (!Condition) std::abort();
}

void TouchTexts(const TPdu& Pdu) {
    for (const TVarBind& VarBind : Pdu.VarBinds) {
        const std::string Text = VarBind.Text();
        TOid Parsed;
        if (VarBind.Type == tagOid) Check(ParseOid(Text, Parsed) && Parsed == VarBind.OidValue);
        Check(OidStartsWith(VarBind.Oid, VarBind.Oid) == false);
    }
}

void CheckScoped(std::string_view Data, bool AllowTrailing) {
    TScopedPdu Scoped, Again;
    if (!DecodeScopedPdu(Data, Scoped, AllowTrailing)) return;
    TouchTexts(Scoped.Pdu);
    Check(DecodeScopedPdu(EncodeScopedPdu(Scoped), Again, false) && Again == Scoped);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* Data, std::size_t Size) {
    const std::string_view Datagram(reinterpret_cast<const char*>(Data), Size);
    int32_t Version = -1;
    const bool HasVersion = PeekVersion(Datagram, Version);

    TCommunityMessage Community, CommunityAgain;
    if (DecodeCommunityMessage(Datagram, Community)) {
        Check(HasVersion && Version == Community.Version);
        TouchTexts(Community.Pdu);
        Check(DecodeCommunityMessage(EncodeCommunityMessage(Community), CommunityAgain) && CommunityAgain == Community);
    }

    TUsmMessage Usm, UsmAgain;
    std::size_t Offset = 0, OffsetAgain = 0;
    if (DecodeUsmMessage(Datagram, Usm, &Offset)) {
        Check(HasVersion && Version == 3);
        Check(Offset + Usm.AuthParams.size() <= Size);
        Check(Datagram.substr(Offset, Usm.AuthParams.size()) == Usm.AuthParams);
        // A verification must fail cleanly, whatever the field's length.
        Check(!VerifyMessage(akMD5, std::string(16, 'k'), Datagram, Offset) || Usm.AuthParams.size() >= 12);
        const std::string Encoded = EncodeUsmMessage(Usm, &OffsetAgain);
        Check(DecodeUsmMessage(Encoded, UsmAgain, &Offset) && UsmAgain == Usm && Offset == OffsetAgain);
        CheckScoped(Usm.Data, false);
        CheckScoped(Usm.Data, true);
    }
    CheckScoped(Datagram, true);
    return 0;
}
