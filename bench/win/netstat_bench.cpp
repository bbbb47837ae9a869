// The connections window's refresh under wine over an injected table of 10,000 TCP connections of this
// process (the system's table call swapped; the owner-module calls missing, as on wine): the snapshot its
// worker takes (the Windows twin's table, owners, filter and sort, then the texts and hashes), and the
// user-interface thread's share (the snapshot swapped into the window's list with text in the find box
// and 100 rows selected).
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <winsock2.h>
#include <ws2tcpip.h>
#include <windows.h>
#include <iphlpapi.h>

#include <cstddef>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "bench/win/win_bench.h"
#include "core/formatter.h"
#include "core/net/net_stat_windows.h"
#include "core/net/process_track.h"
#include "shell/common_tree.h"
#include "ui/application.h"
#include "ui/form.h"
#include "windows/netstat_rules.h"

namespace kovalix::bench {
namespace {

constexpr DWORD Rows = 10000;

DWORD WINAPI TenThousandTcp(PVOID Table, PDWORD Size, BOOL, ULONG Family, TCP_TABLE_CLASS, ULONG) {
    const DWORD Count = Family == AF_INET ? Rows : 0;
    const DWORD Needed = static_cast<DWORD>(offsetof(MIB_TCPTABLE_OWNER_MODULE, table) +
                                            (Count ? Count : 1) * sizeof(MIB_TCPROW_OWNER_MODULE));
    if (!Table || *Size < Needed) {
        *Size = Needed;
        return ERROR_INSUFFICIENT_BUFFER;
    }
    auto* Result = static_cast<MIB_TCPTABLE_OWNER_MODULE*>(Table);
    std::memset(Result, 0, Needed);
    Result->dwNumEntries = Count;
    for (DWORD I = 0; I < Count; ++I) {
        MIB_TCPROW_OWNER_MODULE& Row = Result->table[I];
        Row.dwState = MIB_TCP_STATE_ESTAB;
        Row.dwLocalAddr = htonl(0x0A000005);                   // 10.0.0.5
        Row.dwRemoteAddr = htonl(0xC6336400 + (I % 200) + 1);  // 198.51.100.1-200
        Row.dwLocalPort = htons(static_cast<u_short>(20000 + I));
        Row.dwRemotePort = htons(443);
        Row.dwOwningPid = GetCurrentProcessId();
    }
    *Size = Needed;
    return NO_ERROR;
}

DWORD WINAPI NoUdp(PVOID, PDWORD, BOOL, ULONG, UDP_TABLE_CLASS, ULONG) { return ERROR_NOT_SUPPORTED; }

struct TInjected {
    TNetStatApi Saved = NetStatApi();
    TInjected() {
        NetStatApi().GetExtendedTcpTable = TenThousandTcp;
        NetStatApi().GetExtendedUdpTable = NoUdp;
        NetStatApi().GetOwnerModuleFromTcpEntry = nullptr;
        NetStatApi().GetOwnerModuleFromUdpEntry = nullptr;
        NetStatApi().GetOwnerModuleFromTcp6Entry = nullptr;
        NetStatApi().GetOwnerModuleFromUdp6Entry = nullptr;
    }
    ~TInjected() { NetStatApi() = Saved; }
};

std::vector<TNetStatItem> TakeItems(TNetStat& Table) {
    Table.Update();
    std::vector<TNetStatItem> Items;
    Items.reserve(Table.Count());
    for (std::size_t I = 0; I < Table.Count(); ++I) Items.push_back(Table[I]);
    return Items;
}

void BM_NetStatSnapshot(TBenchState& State) {
    const TInjected Injected;
    const std::unique_ptr<TNetStat> Table = CreateNetStatTable();
    std::size_t Count = 0;
    for (auto _ : State) Count = MakeNetStatSnapshot(TakeItems(*Table)).Items.size();
    State.SetCounter("rows", static_cast<double>(Count));
}
KOVALIX_WIN_BENCH(BM_NetStatSnapshot);

void BM_NetStatUIShare(TBenchState& State) {
    const TInjected Injected;
    const std::unique_ptr<TNetStat> Table = CreateNetStatTable();
    const TNetStatSnapshot Snapshot = MakeNetStatSnapshot(TakeItems(*Table));
    ui::Application().Initialize();
    auto Form = std::make_unique<ui::TForm>(nullptr);
    Form->SetClientSizeDip(956, 576);
    auto* Tree = new TLazVirtualStringTree(Form.get());
    Tree->SetAlign(ui::TAlign::Client);
    for (const char* Title : {"Application", "Protocol", "Local Address", "Remote Address", "State"})
        Tree->AddColumn(Title, 150);
    TProcessTrack Track;
    TNetStatRows List(*Tree, Track);
    TFormatter Formatter;
    Tree->OnInitNode = [&List](TObject*, ui::TVirtualNode*, ui::TVirtualNode* Node, ui::TNodeInitStates&) {
        List.InitNode(Node);
    };
    Tree->OnGetText = [&](TObject*, ui::TVirtualNode* Node, int Column, int, std::string& Text) {
        if (const TNetStatItem* Item = List.ItemOf(Node)) Text = List.CellText(*Item, Column, Formatter);
    };
    Tree->SetTreeOptions(tfSortable | tfCopy | tfSaveToFile | tfMultiSelect | tfHeader);
    Form->Show();
    const auto Filter = [Tree] { Tree->ApplyFilter("estab"); };  // every row searched, every row kept
    List.Apply(Snapshot, Filter);
    int Selected = 0;
    for (ui::TVirtualNode* N = Tree->GetFirstVisible(); N && Selected < 100; N = Tree->GetNextVisible(N), ++Selected)
        Tree->SetSelected(N, true);
    // The worker's snapshots, moved in as the window does; made before the timed loop.
    std::vector<TNetStatSnapshot> Copies(static_cast<std::size_t>(State.Iterations()), Snapshot);
    std::size_t Next = 0;
    for (auto _ : State) {
        List.Apply(std::move(Copies[Next++]), Filter);
        Tree->Invalidate();
    }
    State.SetCounter("rows", static_cast<double>(Tree->RootNodeCount()));
    State.SetCounter("selected", static_cast<double>(Tree->SelectedCount()));
    Tree->SetRootNodeCount(0);
}
KOVALIX_WIN_BENCH(BM_NetStatUIShare);

}  // namespace
}  // namespace kovalix::bench
