#pragma once

// A small scripted SNMPv1/v2c agent on loopback for the client's tests: it serves a MIB held in a map
// (Get, GetNext and GetBulk with the version's error rules) unless the test's handler answers instead,
// records every request it gets, and can answer from a second socket to play a spoofer.

#include <atomic>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "core/net/snmp.h"
#include "core/net/udp_socket.h"

namespace kovalix::test {

class TFakeAgent {
public:
    using TMib = std::map<snmp::TOid, snmp::TVarBind>;
    // Returns true when it answered (or chose silence) itself; false lets the MIB serve the request. Runs
    // under the agent's lock: it may call Serve and Answer, not the locking members.
    using THandler = std::function<bool(TFakeAgent& Agent, const snmp::TCommunityMessage& Request)>;

    TFakeAgent() {
        TIPAddr Loopback;
        TIPAddr::TryParse("127.0.0.1", Loopback);
        FSocket = TUdpSocket::CreatePlatform();
        FSpoofer = TUdpSocket::CreatePlatform();
        FOpened = FSocket->Open(Loopback, 0) && FSpoofer->Open(Loopback, 0);
        if (FOpened) FThread = std::thread([this] { Loop(); });
    }
    ~TFakeAgent() {
        FStop = true;
        if (FThread.joinable()) FThread.join();
    }
    TFakeAgent(const TFakeAgent&) = delete;
    TFakeAgent& operator=(const TFakeAgent&) = delete;

    bool Opened() const { return FOpened; }
    uint16_t Port() const { return FSocket->LocalPort(); }

    void SetHandler(THandler Handler) {
        const std::lock_guard<std::mutex> Guard(FLock);
        FHandler = std::move(Handler);
    }
    // Changes the served MIB under the agent's lock.
    void EditMib(const std::function<void(TMib&)>& Edit) {
        const std::lock_guard<std::mutex> Guard(FLock);
        Edit(FMib);
    }
    std::vector<snmp::TPdu> Requests() {
        const std::lock_guard<std::mutex> Guard(FLock);
        return FRequests;
    }
    void ClearRequests() {
        const std::lock_guard<std::mutex> Guard(FLock);
        FRequests.clear();
    }

    // Answers the request being handled; from the spoofer's socket when FromOtherPort.
    void Answer(const snmp::TCommunityMessage& Request, const snmp::TPdu& Pdu, bool FromOtherPort = false) {
        snmp::TCommunityMessage Reply{Request.Version, Request.Community, Pdu};
        (FromOtherPort ? FSpoofer : FSocket)->SendTo(FClient, FClientPort, snmp::EncodeCommunityMessage(Reply));
    }

    // What the MIB answers (called with the lock held by the loop; handlers may call it too).
    snmp::TPdu Serve(const snmp::TCommunityMessage& Request) const {
        using namespace snmp;
        const TPdu& In = Request.Pdu;
        TPdu Out;
        Out.Type = pduResponse;
        Out.RequestID = In.RequestID;
        const bool V1 = Request.Version == 0;
        auto Next = [&](const TOid& Oid, TVarBind& Bind) {
            const auto It = FMib.upper_bound(Oid);
            if (It != FMib.end()) {
                Bind = It->second;
                Bind.Oid = It->first;
                return true;
            }
            Bind = TVarBind{};
            Bind.Oid = Oid;
            Bind.Type = tagEndOfMibView;
            return false;
        };
        auto Fail = [&](int32_t Status, std::size_t Index) {
            Out.ErrorStatus = Status;
            Out.ErrorIndex = static_cast<int32_t>(Index + 1);
            Out.VarBinds = In.VarBinds;
            return Out;
        };
        if (In.Type == pduGetBulk) {
            std::vector<TOid> Cursor;
            for (const TVarBind& Bind : In.VarBinds) Cursor.push_back(Bind.Oid);
            for (int32_t Row = 0; Row < In.ErrorIndex; ++Row)
                for (TOid& Oid : Cursor) {
                    TVarBind Bind;
                    Next(Oid, Bind);
                    Oid = Bind.Oid;
                    Out.VarBinds.push_back(Bind);
                }
            return Out;
        }
        for (std::size_t I = 0; I < In.VarBinds.size(); ++I) {
            TVarBind Bind;
            if (In.Type == pduGetNext) {
                if (!Next(In.VarBinds[I].Oid, Bind) && V1) return Fail(errNoSuchName, I);
            } else {
                const auto It = FMib.find(In.VarBinds[I].Oid);
                if (It == FMib.end()) {
                    if (V1) return Fail(errNoSuchName, I);
                    Bind.Oid = In.VarBinds[I].Oid;
                    Bind.Type = tagNoSuchInstance;
                } else {
                    Bind = It->second;
                    Bind.Oid = It->first;
                }
            }
            Out.VarBinds.push_back(Bind);
        }
        return Out;
    }

private:
    void Loop() {
        std::string Datagram;
        while (!FStop) {
            TIPAddr From;
            uint16_t FromPort = 0;
            if (FSocket->ReceiveFrom(Datagram, From, FromPort, 20) != TUdpSocket::wrReceived) continue;
            snmp::TCommunityMessage Request;
            if (!snmp::DecodeCommunityMessage(Datagram, Request)) continue;
            const std::lock_guard<std::mutex> Guard(FLock);
            FClient = From;
            FClientPort = FromPort;
            FRequests.push_back(Request.Pdu);
            if (FHandler && FHandler(*this, Request)) continue;
            Answer(Request, Serve(Request));
        }
    }

    std::unique_ptr<TUdpSocket> FSocket, FSpoofer;
    bool FOpened = false;
    std::atomic<bool> FStop{false};
    std::thread FThread;
    std::mutex FLock;
    THandler FHandler;
    TMib FMib;
    std::vector<snmp::TPdu> FRequests;
    TIPAddr FClient;
    uint16_t FClientPort = 0;
};

}  // namespace kovalix::test
