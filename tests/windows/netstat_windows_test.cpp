// The connections window under wine over rows of the test program (tests/windows/netstat_fixture.h):
// cells, icons and flags, the rate columns by the settings, the download link's visibility, a slow
// snapshot, and closing during a download.
#include <winsock2.h>
#include <ws2tcpip.h>
#include <windows.h>
#include <gtest/gtest.h>
#include <iphlpapi.h>

#include <chrono>
#include <cstddef>
#include <cstring>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "core/net/net_stat_windows.h"
#include "core/settings.h"
#include "shell/common_tree.h"
#include "shell/geo_location.h"
#include "shell/geo_location_rules.h"
#include "test_util.h"
#include "tests/platform/http_peer.h"
#include "tests/shell/program_globals.h"
#include "tests/windows/netstat_fixture.h"
#include "ui/application.h"
#include "ui/label.h"
#include "ui_win/ui_test_util.h"

namespace kovalix {
namespace {

using ui::Application;

class NetStatWindowTest : public testing::Test {
protected:
    void SetUp() override {
        Application().Initialize();
        test::BeginProgramGlobals(Dir.Path("Kovalix.db3"), [](const ui::TMessageDlgArgs&) { return ui::mrOk; });
    }
    void TearDown() override {
        Close();
        test::ResetNetStatLinks();
        test::EndProgramGlobals();
    }
    // Opens the window over the fixture and waits for its first snapshot.
    TfmNetStat* Open(const std::string& Folder, std::shared_ptr<test::TSnapshotGate> Gate = nullptr) {
        test::UseNetStatFixture(Gate, Folder);
        Window = ShowNetStat();
        return Window;
    }
    bool Refreshed(int Count = 1) {
        return ui::PumpUntil([this, Count] { return Window->Refreshes() >= Count; }, 10000);
    }
    void Close() {
        if (!Window) return;
        ui::TWeakRef<ui::TForm> Ref(Window);
        Window->Close();
        ui::PumpUntil([&] { return !Ref; });
        Window = nullptr;
    }
    // The cell's image list and index as the tree asks for them.
    std::pair<ui::TImageList*, int> Image(ui::TVirtualNode* Node, int Column) {
        int Index = -1;
        ui::TImageList* Images = Window->stNetStat->Images();
        Window->stNetStat->OnGetImageIndex(nullptr, Node, ui::TImageKind::Normal, Column, Index, Images);
        return {Images, Index};
    }
    std::string Text(ui::TVirtualNode* Node, int Column) {
        std::string Text;
        Window->stNetStat->CellText(Node, Column, 0, Text);
        return Text;
    }

    test::TTempDir Dir;
    TfmNetStat* Window = nullptr;
};

TEST_F(NetStatWindowTest, ListsTheRowsWithIconsAndAFlagPerGlobalRemoteAddress) {
    // The generated database beside the test programs, alone in a folder of its own.
    std::filesystem::create_directories(test::Utf8Path(Dir.Path("geo")));
    test::WriteFile(Dir.Path("geo/geolite2.mmdb"), test::ReadFile(ProgramFolder() + "\\geo-flags.mmdb"));
    Open(Dir.Path("geo"));
    ASSERT_TRUE(Refreshed());
    TLazVirtualStringTree& Tree = *Window->stNetStat;
    ASSERT_EQ(Tree.RootNodeCount(), 4u) << "TIME_WAIT is not listed, UDP is";
    std::map<std::string, ui::TVirtualNode*> ByRemote;
    for (ui::TVirtualNode* N = Tree.GetFirst(); N; N = Tree.GetNextSibling(N)) ByRemote[Text(N, ncRemoteAddress)] = N;
    ASSERT_EQ(ByRemote.size(), 4u);
    EXPECT_EQ(Text(ByRemote["192.0.2.2:443"], ncApplication), "kovalix.exe");
    EXPECT_EQ(Text(ByRemote["*:*"], ncProtocol), "UDP");
    // The program's own icon, not the default picture.
    EXPECT_GT(Image(ByRemote["192.0.2.2:443"], ncApplication).second, 0);
    const auto De = Image(ByRemote["192.0.2.2:443"], ncRemoteAddress);
    const auto Fr = Image(ByRemote["[2001:db8::2]:443"], ncRemoteAddress);
    EXPECT_EQ(De.first, Window->GeoLocation());
    EXPECT_GE(De.second, 0);
    EXPECT_GE(Fr.second, 0);
    EXPECT_NE(De.second, Fr.second) << "two countries, two flags";
    EXPECT_EQ(Image(ByRemote["10.1.2.3:80"], ncRemoteAddress).second, -1) << "a private address has no flag";
    EXPECT_EQ(Image(ByRemote["*:*"], ncRemoteAddress).second, -1);
    EXPECT_EQ(Window->GeoLocation()->Count(), 2);
    EXPECT_FALSE(Window->lbEnableGeolocation->Visible()) << "a database is present";
}

// The system's table calls answer rows of this process; its path and name then come from the process
// itself, as on wine, where the owner-module calls are missing.
template <class TTable, class TRow>
DWORD FillTable(PVOID Table, PDWORD Size, const std::vector<TRow>& Rows) {
    const DWORD Needed = static_cast<DWORD>(offsetof(TTable, table) + Rows.size() * sizeof(TRow));
    if (!Table || *Size < Needed) {
        *Size = Needed;
        return ERROR_INSUFFICIENT_BUFFER;
    }
    auto* Result = static_cast<TTable*>(Table);
    std::memset(Result, 0, Needed);
    Result->dwNumEntries = static_cast<DWORD>(Rows.size());
    for (std::size_t I = 0; I < Rows.size(); ++I) Result->table[I] = Rows[I];
    *Size = Needed;
    return NO_ERROR;
}

DWORD WINAPI OwnTcpTable(PVOID Table, PDWORD Size, BOOL, ULONG Family, TCP_TABLE_CLASS, ULONG) {
    if (Family == AF_INET) {
        std::vector<MIB_TCPROW_OWNER_MODULE> Rows(3);
        const char* Remotes[] = {"192.0.2.2", "10.1.2.3", "192.0.2.2"};
        const DWORD States[] = {MIB_TCP_STATE_ESTAB, MIB_TCP_STATE_ESTAB, MIB_TCP_STATE_TIME_WAIT};
        for (DWORD I = 0; I < 3; ++I) {
            inet_pton(AF_INET, "10.0.0.5", &Rows[I].dwLocalAddr);
            inet_pton(AF_INET, Remotes[I], &Rows[I].dwRemoteAddr);
            Rows[I].dwLocalPort = htons(static_cast<u_short>(50001 + I));
            Rows[I].dwRemotePort = htons(443);
            Rows[I].dwState = States[I];
            Rows[I].dwOwningPid = GetCurrentProcessId();
        }
        return FillTable<MIB_TCPTABLE_OWNER_MODULE>(Table, Size, Rows);
    }
    std::vector<MIB_TCP6ROW_OWNER_MODULE> Rows(1);
    inet_pton(AF_INET6, "2001:db8::5", Rows[0].ucLocalAddr);
    inet_pton(AF_INET6, "2001:db8::2", Rows[0].ucRemoteAddr);
    Rows[0].dwLocalPort = htons(50004);
    Rows[0].dwRemotePort = htons(443);
    Rows[0].dwState = MIB_TCP_STATE_ESTAB;
    Rows[0].dwOwningPid = GetCurrentProcessId();
    return FillTable<MIB_TCP6TABLE_OWNER_MODULE>(Table, Size, Rows);
}

DWORD WINAPI OwnUdpTable(PVOID Table, PDWORD Size, BOOL, ULONG Family, UDP_TABLE_CLASS, ULONG) {
    if (Family != AF_INET)
        return FillTable<MIB_UDP6TABLE_OWNER_MODULE>(Table, Size, std::vector<MIB_UDP6ROW_OWNER_MODULE>{});
    std::vector<MIB_UDPROW_OWNER_MODULE> Rows(1);
    inet_pton(AF_INET, "10.0.0.5", &Rows[0].dwLocalAddr);
    Rows[0].dwLocalPort = htons(53);
    Rows[0].dwOwningPid = GetCurrentProcessId();
    return FillTable<MIB_UDPTABLE_OWNER_MODULE>(Table, Size, Rows);
}

// The window's own table over the system's calls (swapped for rows of this process): the Windows twin,
// its filters and the window together.
TEST_F(NetStatWindowTest, TheSystemTablesRowsOfThisProcessAreListedWithTheirFlags) {
    const TNetStatApi Saved = NetStatApi();
    NetStatApi().GetExtendedTcpTable = OwnTcpTable;
    NetStatApi().GetExtendedUdpTable = OwnUdpTable;
    NetStatApi().GetOwnerModuleFromTcpEntry = nullptr;
    NetStatApi().GetOwnerModuleFromUdpEntry = nullptr;
    NetStatApi().GetOwnerModuleFromTcp6Entry = nullptr;
    NetStatApi().GetOwnerModuleFromUdp6Entry = nullptr;
    std::filesystem::create_directories(test::Utf8Path(Dir.Path("geo")));
    test::WriteFile(Dir.Path("geo/geolite2.mmdb"), test::ReadFile(ProgramFolder() + "\\geo-flags.mmdb"));
    TfmNetStat::Links().Folder = Dir.Path("geo");
    Window = ShowNetStat();
    const bool Done = Refreshed();
    NetStatApi() = Saved;
    ASSERT_TRUE(Done);
    TLazVirtualStringTree& Tree = *Window->stNetStat;
    ASSERT_EQ(Tree.RootNodeCount(), 4u) << "TIME_WAIT is not listed, UDP is";
    const std::string Own = test::OwnProgramPath().substr(test::OwnProgramPath().find_last_of('\\') + 1);
    std::map<std::string, ui::TVirtualNode*> ByRemote;
    for (ui::TVirtualNode* N = Tree.GetFirst(); N; N = Tree.GetNextSibling(N)) {
        EXPECT_EQ(Text(N, ncApplication), Own);
        ByRemote[Text(N, ncRemoteAddress)] = N;
    }
    const int De = Image(ByRemote["192.0.2.2:443"], ncRemoteAddress).second;
    const int Fr = Image(ByRemote["[2001:db8::2]:443"], ncRemoteAddress).second;
    EXPECT_GE(De, 0);
    EXPECT_GE(Fr, 0);
    EXPECT_NE(De, Fr);
    EXPECT_EQ(Image(ByRemote["10.1.2.3:443"], ncRemoteAddress).second, -1);
}

TEST_F(NetStatWindowTest, TheRateColumnsFollowTrackModeAndDisplayOrder) {
    struct {
        uint8_t TrackMode, DisplayOrder;
        bool Shown;
        bool DownloadFirst;
    } const Cases[] = {{0, 1, false, false}, {1, 1, true, false}, {1, 0, true, true}};
    for (const auto& Case : Cases) {
        Settings().TrackMode = Case.TrackMode;
        Settings().DisplayOrder = Case.DisplayOrder;
        Open(Dir.Path(""));
        TLazVirtualStringTree& Tree = *Window->stNetStat;
        EXPECT_EQ(Tree.ColumnVisible(ncUpload), Case.Shown);
        EXPECT_EQ(Tree.ColumnVisible(ncDownload), Case.Shown);
        EXPECT_EQ(Tree.ColumnPosition(ncDownload) < Tree.ColumnPosition(ncUpload), Case.DownloadFirst);
        Close();
    }
}

// Tests run as root, for whom every folder is writable: the check is injected.
TEST_F(NetStatWindowTest, TheLinkShowsOnlyForAWritableFolderWithoutADatabase) {
    for (const bool Writable : {true, false}) {
        test::UseNetStatFixture(nullptr, Dir.Path(""));
        TfmNetStat::Links().IsDirectoryWritable = [Writable](const std::string&) { return Writable; };
        Window = new TfmNetStat(nullptr);
        EXPECT_EQ(Window->lbEnableGeolocation->Visible(), Writable);
        EXPECT_TRUE(Window->lbEnableGeolocation->Link() || !Writable);
        delete Window;
        Window = nullptr;
    }
}

TEST_F(NetStatWindowTest, ASlowSnapshotLeavesTheWindowAnswering) {
    const auto Gate = std::make_shared<test::TSnapshotGate>();
    // Opening returns and the window answers a message while its first snapshot is held: a window that
    // waited for it would see the gate's five minutes out first.
    Open(Dir.Path(""), Gate);
    DWORD_PTR Result = 0;
    ASSERT_NE(SendMessageTimeoutW(Window->Handle(), WM_NULL, 0, 0, SMTO_NORMAL, 60000, &Result), 0);
    EXPECT_EQ(Gate->Finished(), 0);
    EXPECT_EQ(Window->Refreshes(), 0);
    Gate->Open();
    ASSERT_TRUE(Refreshed());
    EXPECT_EQ(Window->stNetStat->RootNodeCount(), 4u);
}

// A download that cannot reach its server says so in words in the link's place, the system's code after
// them; the link stays, so a click tries again.
TEST_F(NetStatWindowTest, ADownloadThatCannotConnectShowsWhyInTheLinksPlace) {
    Settings().GeoDatabaseUrl = "http://127.0.0.1:1/geolite2.mmdb";  // nobody listens there
    Open(Dir.Path(""));
    ASSERT_TRUE(Window->lbEnableGeolocation->Visible());
    Window->StartDownload();
    ASSERT_TRUE(ui::PumpUntil([this] { return !Window->Fetcher() && Window->lbEnableGeolocation->Link(); }, 20000));
    EXPECT_EQ(Window->lbEnableGeolocation->Caption(), "Could not connect to 127.0.0.1:1 (error 12029)");
    EXPECT_TRUE(Window->lbEnableGeolocation->Visible());
}

// Rows listed before the database arrives get their flags as soon as it is downloaded: each address is
// looked up again, not kept as the flagless address it was without a database.
TEST_F(NetStatWindowTest, RowsListedBeforeTheDownloadGetTheirFlagsWhenTheDatabaseArrives) {
    test::THttpPeer Peer;
    const uint16_t Port = Peer.Start();
    ASSERT_NE(Port, 0);
    Peer.SetFile("/geo.mmdb", test::ReadFile(ProgramFolder() + "\\geo-flags.mmdb"));
    Settings().GeoDatabaseUrl = Peer.Root() + "/geo.mmdb";
    std::filesystem::create_directories(test::Utf8Path(Dir.Path("empty")));
    Open(Dir.Path("empty"));
    ASSERT_TRUE(Refreshed());
    TLazVirtualStringTree& Tree = *Window->stNetStat;
    ui::TVirtualNode* Public = nullptr;
    for (ui::TVirtualNode* N = Tree.GetFirst(); N; N = Tree.GetNextSibling(N))
        if (Text(N, ncRemoteAddress) == "192.0.2.2:443") Public = N;
    ASSERT_NE(Public, nullptr);
    EXPECT_EQ(Image(Public, ncRemoteAddress).second, -1) << "no database yet";
    ASSERT_TRUE(Window->lbEnableGeolocation->Visible());
    Window->StartDownload();
    ASSERT_TRUE(ui::PumpUntil([this] { return !Window->lbEnableGeolocation->Visible(); }, 30000))
        << Window->lbEnableGeolocation->Caption();
    EXPECT_TRUE(Window->GeoLocation()->Available());
    const auto Flag = Image(Public, ncRemoteAddress);
    EXPECT_EQ(Flag.first, Window->GeoLocation());
    EXPECT_GE(Flag.second, 0) << "the row listed before the download";
}

TEST_F(NetStatWindowTest, ClosingDuringADownloadStopsItAndNothingReachesTheWindowAfterwards) {
    test::THttpPeer Peer;
    const uint16_t Port = Peer.Start();
    ASSERT_NE(Port, 0);
    // Long enough to be under way when the window closes, with progress calls queued all along.
    Settings().GeoDatabaseUrl = "http://127.0.0.1:" + std::to_string(Port) + "/bytes?n=200000000";
    Open(Dir.Path(""));  // root may write everywhere
    ASSERT_TRUE(Window->lbEnableGeolocation->Visible());
    Window->StartDownload();
    ASSERT_NE(Window->Fetcher(), nullptr);
    EXPECT_FALSE(Window->lbEnableGeolocation->Link());
    ASSERT_TRUE(
        ui::PumpUntil([this] { return Window->lbEnableGeolocation->Caption().rfind("Download: ", 0) == 0; }, 5000))
        << Window->lbEnableGeolocation->Caption();
    const auto Asked = std::chrono::steady_clock::now();
    Close();
    // Closing stops the download rather than waiting for it (only a hang reaches the bound).
    EXPECT_LT(std::chrono::steady_clock::now() - Asked, std::chrono::seconds(30));
    for (int I = 0; I < 20; ++I) Application().ProcessMessages();  // a late call would reach freed memory
    EXPECT_FALSE(std::filesystem::exists(test::Utf8Path(Dir.Path("geolite2.mmdb"))));
}

}  // namespace
}  // namespace kovalix
