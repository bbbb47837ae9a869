// The smallest traffic monitor: the idle tray program (idle_tray.cpp) plus a one-second timer that
// reads every adapter's counters with the cheapest call for all of them (one GetIfTable). The
// end-to-end cost benchmark runs it beside kovalix.exe under wine as the anchor for what monitoring
// itself costs there.
#include <winsock2.h>
#include <windows.h>
#include <iphlpapi.h>
#include <shellapi.h>

#include <vector>

#include "tray_program.h"

namespace {

constexpr UINT_PTR ReadTimer = 1;
NOTIFYICONDATAW IconData{};
std::vector<DWORD> Table(1024);  // a MIB_IFTABLE is DWORDs throughout; kept across reads
volatile ULONGLONG Octets = 0;   // what a monitor would turn into rates

void ReadCounters() {
    ULONG Size = static_cast<ULONG>(Table.size() * sizeof(DWORD));
    DWORD Result = GetIfTable(reinterpret_cast<PMIB_IFTABLE>(Table.data()), &Size, FALSE);
    if (Result == ERROR_INSUFFICIENT_BUFFER) {
        Table.resize(Size / sizeof(DWORD) * 2);
        Size = static_cast<ULONG>(Table.size() * sizeof(DWORD));
        Result = GetIfTable(reinterpret_cast<PMIB_IFTABLE>(Table.data()), &Size, FALSE);
    }
    if (Result != NO_ERROR) return;
    const auto* Rows = reinterpret_cast<const MIB_IFTABLE*>(Table.data());
    ULONGLONG Sum = 0;
    for (DWORD I = 0; I < Rows->dwNumEntries; ++I) Sum += Rows->table[I].dwInOctets + Rows->table[I].dwOutOctets;
    Octets = Sum;
}

LRESULT CALLBACK WindowProc(HWND Wnd, UINT Msg, WPARAM W, LPARAM L) {
    switch (Msg) {
        case WM_TIMER:
            if (W == ReadTimer) ReadCounters();
            return 0;
        case WM_ENDSESSION:
            if (W) Shell_NotifyIconW(NIM_DELETE, &IconData);
            return 0;
        case WM_CLOSE:
            DestroyWindow(Wnd);
            return 0;
        case WM_DESTROY:
            KillTimer(Wnd, ReadTimer);
            Shell_NotifyIconW(NIM_DELETE, &IconData);
            PostQuitMessage(0);
            return 0;
        default:
            return DefWindowProcW(Wnd, Msg, W, L);
    }
}

}  // namespace

int WINAPI WinMain(HINSTANCE Instance, HINSTANCE, LPSTR, int) {
    HWND Window = tray_program::Create(Instance, WindowProc, L"CounterReaderWindow", L"Counter reader", IconData);
    if (!Window) return 1;
    ReadCounters();
    if (!SetTimer(Window, ReadTimer, 1000, nullptr)) return 1;
    return tray_program::Run();
}
