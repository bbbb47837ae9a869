#pragma once

// The connections window over rows of the test process (the program's file for a real path and icon), its remote
// ends in the documentation ranges that the generated database beside the test programs maps to two
// countries (192.0.2.0/24 DE, 2001:db8::/32 FR), and a private one. Under wine the system tables give
// process 0 for every row, so the window tests serve their own.
#include <windows.h>

#include <chrono>
#include <memory>
#include <string>
#include <thread>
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

class TScriptedNetStat : public TNetStat {
public:
    std::vector<TNetStatItem> Rows;
    int DelayMs = 0;
    void Refresh() override {
        if (DelayMs > 0) std::this_thread::sleep_for(std::chrono::milliseconds(DelayMs));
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

// The window's table: the fixture rows, each snapshot taking DelayMs.
inline void UseNetStatFixture(int DelayMs = 0, const std::string& Folder = {}) {
    TfmNetStat::TLinks& Links = TfmNetStat::Links();
    Links.CreateTable = [DelayMs] {
        auto Table = std::make_unique<TScriptedNetStat>();
        SetNetStatFilters(*Table);
        Table->Rows = NetStatFixtureRows();
        Table->DelayMs = DelayMs;
        return std::unique_ptr<TNetStat>(std::move(Table));
    };
    Links.Folder = Folder;
    Links.IsDirectoryWritable = nullptr;
}

inline void ResetNetStatLinks() { TfmNetStat::Links() = {}; }

}  // namespace kovalix::test
