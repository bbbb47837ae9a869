// The connections window under wine over rows of the test program (tests/windows/netstat_fixture.h):
// cells, icons and flags, the rate columns by the settings, the download link's visibility, a slow
// snapshot, and closing during a download.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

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
    TfmNetStat* Open(const std::string& Folder, int DelayMs = 0) {
        test::UseNetStatFixture(DelayMs, Folder);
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
        test::UseNetStatFixture(0, Dir.Path(""));
        TfmNetStat::Links().IsDirectoryWritable = [Writable](const std::string&) { return Writable; };
        Window = new TfmNetStat(nullptr);
        EXPECT_EQ(Window->lbEnableGeolocation->Visible(), Writable);
        EXPECT_TRUE(Window->lbEnableGeolocation->Link() || !Writable);
        delete Window;
        Window = nullptr;
    }
}

TEST_F(NetStatWindowTest, ASlowSnapshotLeavesTheWindowAnswering) {
    const auto Started = std::chrono::steady_clock::now();
    Open(Dir.Path(""), 2000);
    EXPECT_LT(std::chrono::steady_clock::now() - Started, std::chrono::milliseconds(1000));
    // The window answers a message while the snapshot is being taken.
    const auto Sent = std::chrono::steady_clock::now();
    DWORD_PTR Result = 0;
    ASSERT_NE(SendMessageTimeoutW(Window->Handle(), WM_NULL, 0, 0, SMTO_NORMAL, 1000, &Result), 0);
    EXPECT_LT(std::chrono::steady_clock::now() - Sent, std::chrono::milliseconds(500));
    EXPECT_EQ(Window->Refreshes(), 0);
    ASSERT_TRUE(Refreshed());
    EXPECT_EQ(Window->stNetStat->RootNodeCount(), 4u);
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
    EXPECT_LT(std::chrono::steady_clock::now() - Asked, std::chrono::seconds(3));
    for (int I = 0; I < 20; ++I) Application().ProcessMessages();  // a late call would reach freed memory
    EXPECT_FALSE(std::filesystem::exists(test::Utf8Path(Dir.Path("geolite2.mmdb"))));
}

}  // namespace
}  // namespace kovalix
