#pragma once

// The connections window over rows of the test process (the program's file for a real path and icon), its remote
// ends in the documentation ranges that the generated database beside the test programs maps to two
// countries (192.0.2.0/24 DE, 2001:db8::/32 FR), and a private one. Under wine the system tables give
// process 0 for every row, so the window tests serve their own.
#include <windows.h>

#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "base/utf.h"
#include "test_paths.h"
#include "windows/netstat.h"

namespace kovalix::test {

inline std::string OwnProgramPath() {
    wchar_t Path[MAX_PATH] = {};
    const DWORD Length = GetModuleFileNameW(nullptr, Path, MAX_PATH);
    return WideToUtf8(std::wstring(Path, Length));
}

// Holds snapshots back until the test opens it: a slow table whose slowness does not depend on the
// machine. Started and Finished count the snapshots that reached and left the gate.
class TSnapshotGate {
public:
    void Pass() {
        std::unique_lock<std::mutex> Guard(FLock);
        ++FStarted;
        FChanged.notify_all();
        // Only a test that never opens it meets the limit.
        FChanged.wait_for(Guard, std::chrono::minutes(5), [this] { return FOpen; });
        ++FFinished;
    }
    void Open() {
        std::lock_guard<std::mutex> Guard(FLock);
        FOpen = true;
        FChanged.notify_all();
    }
    int Started() {
        std::lock_guard<std::mutex> Guard(FLock);
        return FStarted;
    }
    int Finished() {
        std::lock_guard<std::mutex> Guard(FLock);
        return FFinished;
    }

private:
    std::mutex FLock;
    std::condition_variable FChanged;
    bool FOpen = false;
    int FStarted = 0, FFinished = 0;
};

class TScriptedNetStat : public TNetStat {
public:
    std::vector<TNetStatItem> Rows;
    std::shared_ptr<TSnapshotGate> Gate;  // none: at once
    void Refresh() override {
        if (Gate) Gate->Pass();
        for (const TNetStatItem& R : Rows)
            AddEntry(R.LocalAddr, R.RemoteAddr, R.LocalPort, R.RemotePort, R.Protocol, R.State, R.PID, R.ModuleName,
                     R.ModulePath);
    }
};

inline TNetStatItem NetStatRow(const char* Local, uint16_t LocalPort, const char* Remote, uint16_t RemotePort,
                               TNetStatTcpState State, uint8_t Protocol = npTcp) {
    TNetStatItem Item;
    TIPAddr::TryParse(Local, Item.LocalAddr);
    TIPAddr::TryParse(Remote, Item.RemoteAddr);
    Item.LocalPort = LocalPort;
    Item.RemotePort = RemotePort;
    Item.State = State;
    Item.Protocol = Protocol;
    Item.PID = GetCurrentProcessId();
    // The program's file for its icon (the test programs carry none), under the test's process id.
    Item.ModulePath = WideToUtf8(KOVALIX_EXE_W);
    Item.ModuleName = "kovalix.exe";
    return Item;
}

// Four listed rows and one TIME_WAIT row the window leaves out.
inline std::vector<TNetStatItem> NetStatFixtureRows() {
    return {NetStatRow("10.0.0.5", 50001, "192.0.2.2", 443, tsEstab),
            NetStatRow("2001:db8::5", 50002, "2001:db8::2", 443, tsEstab),
            NetStatRow("10.0.0.5", 50003, "10.1.2.3", 80, tsEstab),
            NetStatRow("10.0.0.5", 53, "0.0.0.0", 0, tsNone, npUdp),
            NetStatRow("10.0.0.5", 50004, "192.0.2.2", 80, tsTimeWait)};
}

// The window's table: the fixture rows, each snapshot held at Gate until it opens (none: at once).
inline void UseNetStatFixture(std::shared_ptr<TSnapshotGate> Gate = nullptr, const std::string& Folder = {}) {
    TfmNetStat::TLinks& Links = TfmNetStat::Links();
    Links.CreateTable = [Gate] {
        auto Table = std::make_unique<TScriptedNetStat>();
        SetNetStatFilters(*Table);
        Table->Rows = NetStatFixtureRows();
        Table->Gate = Gate;
        return std::unique_ptr<TNetStat>(std::move(Table));
    };
    Links.Folder = Folder;
    Links.IsDirectoryWritable = nullptr;
}

inline void ResetNetStatLinks() { TfmNetStat::Links() = {}; }

}  // namespace kovalix::test
