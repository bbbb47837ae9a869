// The SNMP client: the exchange of a request and its reply, and the reads built on it. The wire format
// is in snmp_ber.cpp, the user-based security in snmp_usm.cpp.
#include "core/net/snmp.h"

#include <algorithm>
#include <atomic>
#include <cstring>
#include <memory>

#include "base/clock.h"
#include "core/net/udp_socket.h"
#include "platform/crypto.h"

namespace kovalix {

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
    TPrivKind PrivKind() const { return static_cast<TPrivKind>(FComm.PrivProtocol); }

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
        Usm.PrivKey =
            FComm.SecurityLevel >= 2 ? LocalizePrivKey(AuthKind(), PrivKind(), FComm.PrivPassword, Usm.EngineID) : "";
        const std::string Seed = RandomBytes(8);
        Usm.Salt = 0;
        for (const char C : Seed) Usm.Salt = Usm.Salt << 8 | static_cast<uint8_t>(C);
        Usm.KeysFor = std::move(KeysFor);
    }

    std::string Encrypt(const std::string& Plain, int32_t Boots, int32_t Time, std::string& PrivParams) {
        return EncryptScopedData(PrivKind(), FComm.Usm.PrivKey, Boots, Time, FComm.Usm.Salt++, Plain, PrivParams);
    }

    bool Decrypt(const TUsmMessage& Message, std::string& Plain) const {
        return DecryptScopedData(PrivKind(), FComm.Usm.PrivKey, Message.EngineBoots, Message.EngineTime,
                                 Message.PrivParams, Message.Data, Plain);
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
        if (FComm.SecurityLevel == 2 && FComm.PrivProtocol > pkAES256) return Fail("unknown SNMPv3 privacy protocol");
        if (FComm.Usm.EngineID.empty() && !Discover()) return false;
        const bool Auth = FComm.SecurityLevel >= 1, Priv = FComm.SecurityLevel == 2;
        try {
            if (Auth) EnsureKeys();
        } catch (const ECryptoError& E) {
            return Fail(std::string("SNMPv3 keys: ") + E.what());
        }
        if (Auth && (FComm.Usm.AuthKey.empty() || (Priv && FComm.Usm.PrivKey.empty())))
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
