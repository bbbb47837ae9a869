#include <gtest/gtest.h>
#include <sqlite3.h>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "app/main_form.h"
#include "app/program.h"
#include "base/clock.h"
#include "base/exception.h"
#include "base/utf.h"
#include "core/db.h"
#include "core/install_windows.h"
#include "core/lang.h"
#include "core/multi_sync.h"
#include "core/net/adapters.h"
#include "core/net/custom_ranges.h"
#include "core/net/net_selection.h"
#include "core/services/online_update.h"
#include "core/settings.h"
#include "shell/adapter_list.h"
#include "shell/adapter_table_fixture.h"
#include "shell/graph.h"
#include "shell/histogram.h"
#include "shell/histogram_view.h"
#include "shell/timed_message.h"
#include "shell/tray_graph.h"
#include "shell/welcome.h"
#include "test_paths.h"
#include "test_util.h"
#include "tests/core/net/fake_net_config.h"
#include "tests/shell/pass_prompt_driver.h"
#include "tests/shell/program_globals.h"
#include "ui/action.h"
#include "ui/application.h"
#include "ui/bitmap_windows.h"
#include "ui/button.h"
#include "ui/combo_box.h"
#include "ui/dialogs.h"
#include "ui/label.h"
#include "ui/list_box.h"
#include "ui/menus.h"
#include "ui/radio_group.h"
#include "ui/timer.h"
#include "ui_win/ui_test_util.h"
#include "windows/adapters.h"

namespace kovalix {
namespace {

using ui::Application;

// The share of an icon's visible pixels that are coloured (a greyed icon has none), read from the
// handle as the shell gets it; -1 when it cannot be read.
double ColouredShare(HICON Icon) {
    ICONINFO Info{};
    if (!GetIconInfo(Icon, &Info)) return -1;
    BITMAP Bitmap{};
    GetObjectW(Info.hbmColor, sizeof(Bitmap), &Bitmap);
    BITMAPINFO Header{};
    Header.bmiHeader.biSize = sizeof(BITMAPINFOHEADER);
    Header.bmiHeader.biWidth = Bitmap.bmWidth;
    Header.bmiHeader.biHeight = -Bitmap.bmHeight;  // top-down
    Header.bmiHeader.biPlanes = 1;
    Header.bmiHeader.biBitCount = 32;
    Header.bmiHeader.biCompression = BI_RGB;
    std::vector<uint32_t> Pixels(static_cast<size_t>(Bitmap.bmWidth) * static_cast<size_t>(Bitmap.bmHeight));
    const int Rows =
        GetDIBits(ui::TScreenDc().Get(), Info.hbmColor, 0, Bitmap.bmHeight, Pixels.data(), &Header, DIB_RGB_COLORS);
    DeleteObject(Info.hbmColor);
    DeleteObject(Info.hbmMask);
    int Drawn = 0, Coloured = 0;
    for (const uint32_t P : Pixels) {
        if (P >> 24 == 0) continue;
        const int R = P >> 16 & 0xFF, G = P >> 8 & 0xFF, B = P & 0xFF;
        ++Drawn;
        if (std::max({R, G, B}) - std::min({R, G, B}) > 48) ++Coloured;
    }
    return Rows == Bitmap.bmHeight && Drawn > 0 ? static_cast<double>(Coloured) / Drawn : -1;
}

// Stands in for the shell's notification area.
struct TShellRecorder {
    std::vector<std::pair<DWORD, bool>> Calls;  // message, with an icon image
    double LastIconColour = -1;                 // ColouredShare of the last icon handed over
    TShellNotifyIcon Seam() {
        return [this](DWORD Message, NOTIFYICONDATAW& Data) {
            Calls.push_back({Message, Data.hIcon != nullptr});
            if ((Message == NIM_ADD || Message == NIM_MODIFY) && Data.hIcon) LastIconColour = ColouredShare(Data.hIcon);
            return true;
        };
    }
    bool Saw(DWORD Message, bool WithIcon = false) const {
        for (const auto& [M, Icon] : Calls)
            if (M == Message && (Icon || !WithIcon)) return true;
        return false;
    }
};

struct TUsageSums {
    int64_t In = 0, Out = 0;
};

class MainFormTest : public testing::Test {
protected:
    void SetUp() override {
        FOldTitle = Application().Title;
        Application().Title = "Kovalix";
        test::BeginProgramGlobals(Dir.Path("Kovalix.db3"), [this](const ui::TMessageDlgArgs& Args) {
            Boxes.push_back(Args.Text);
            return ui::mrOk;
        });
        SetAdapterTableSource([this]() -> std::unique_ptr<TIfList> { return AdapterTable(Reads++); });
        ASSERT_TRUE(ui::PumpUntil([] { return MultiSync().Active(); }));
    }
    void TearDown() override {
        Form.reset();
        SetAdapterTableSource(nullptr);
        test::EndProgramGlobals();
        Application().Title = FOldTitle;
    }

    // Every read of the table finds 500 bytes more received and 50 more sent on each adapter.
    std::unique_ptr<TIfList> AdapterTable(uint32_t Read) const {
        std::vector<test::TAdapterFixture> Rows;
        for (const auto& [Name, Gateway] : Adapters) {
            if (Asleep) break;
            test::TAdapterFixture& Row = Rows.emplace_back(test::Adapter(Name, "Adapter " + Name, Gateway));
            Row.InOctets = 1000 + Read * 500;
            Row.OutOctets = 1000 + Read * 50;
            Row.InPackets = Row.OutPackets = 1 + Read;
        }
        return std::make_unique<test::TFixtureIfList>(Rows);
    }
    // A program start: the hidden main form with its start-up sequence. A first run's Welcome window
    // is closed with what it offers, unless the test goes on with it.
    void Start(bool PassWelcome = true) {
        Form = std::make_unique<TfmMainView>(
            nullptr,
            TMainViewArgs{Shell.Seam(), HideLegacyDeskBand, Dir.Path("Kovalix.DB"), {}, {}, {}, {}, AfterIcon});
        Application().ProcessMessages();  // errors of the start-up are shown after it
        if (PassWelcome && Form->Welcome()) {
            SendMessageW(Form->Welcome()->btFinish->Handle(), BM_CLICK, 0, 0);
            Application().ProcessMessages();
        }
    }
    // Ticks by hand, with the real timer held off so the count stays exact.
    void Tick(int Count) {
        Form->ReadTimer().SetEnabled(false);
        for (int I = 0; I < Count; ++I) Form->tmReadTimer(nullptr);
        Application().ProcessMessages();
    }

    std::vector<std::pair<std::string, bool>> AdapterRows() {
        TKovalixDB& DB = UsageDB();
        const auto Lock = DB.Guard();
        TStatementScope Scope(DB);
        std::vector<std::pair<std::string, bool>> Rows;
        DB.Prepare("SELECT NAME, ACTIVE FROM ADAPTER ORDER BY ID");
        while (DB.Step()) Rows.emplace_back(DB.GetText(0), DB.GetBool(1));
        DB.Finalize();
        return Rows;
    }
    TUsageSums UsageSums() {
        TKovalixDB& DB = UsageDB();
        const auto Lock = DB.Guard();
        TStatementScope Scope(DB);
        DB.Prepare("SELECT IFNULL(SUM(DATA_IN), 0), IFNULL(SUM(DATA_OUT), 0) FROM USAGE");
        TUsageSums Sums;
        if (DB.Step()) Sums = {DB.GetInt64(0), DB.GetInt64(1)};
        DB.Finalize();
        return Sums;
    }
    int ConfigRows() {
        TKovalixDB& DB = UsageDB();
        const auto Lock = DB.Guard();
        TStatementScope Scope(DB);
        DB.Prepare("SELECT COUNT(*) FROM CONFIG");
        const int Count = DB.Step() ? DB.GetInt(0) : -1;
        DB.Finalize();
        return Count;
    }
    // The tray menu's source items down to the separator below them, a ticked item marked with "[x] ".
    std::vector<std::string> MenuItems() const {
        std::vector<std::string> Items;
        for (const ui::TMenuItem* Item : Form->MainMenu().Items()->Items()) {
            Items.push_back((Item->Checked() ? "[x] " : "") + Item->Caption() + (Item->Enabled ? "" : " (off)"));
            if (Item->Name == "pmiGraphSeparator") break;
        }
        return Items;
    }
    // The open graph window of a source.
    static TfmGraph* GraphOf(const std::string& Name) {
        for (ui::TForm* F : ui::Screen().Forms())
            if (auto* G = dynamic_cast<TfmGraph*>(F); G && G->AdapterName() == Name && G->Visible()) return G;
        return nullptr;
    }
    static TAdapterItemEx* Item(const std::string& Name) {
        for (TAdapterItemEx* I : AdapterList())
            if (I->Name == Name) return I;
        return nullptr;
    }
    void ClearConfig() {
        const auto Lock = UsageDB().Guard();
        UsageDB().Exec("DELETE FROM CONFIG");
    }

    test::TTempDir Dir;
    std::vector<std::pair<std::string, bool>> Adapters{{"{GW-ETH0}", true}, {"{NO-GW-ETH1}", false}};
    uint32_t Reads = 0;
    bool Asleep = false;  // the table lists no adapter
    TShellRecorder Shell;
    std::function<bool()> HideLegacyDeskBand;  // empty: the shell's (wine has no tray desk band object)
    std::function<void()> AfterIcon;
    std::vector<std::string> Boxes;
    std::unique_ptr<TfmMainView> Form;

private:
    std::string FOldTitle;
};

TEST_F(MainFormTest, AFirstRunMonitorsAndStoresTheGatewayAdapterAndShowsTheIcon) {
    Start();

    EXPECT_TRUE(Form->Started());
    EXPECT_TRUE(Form->ReadTimer().Enabled());
    EXPECT_TRUE(Form->TrayIcon().Visible());
    EXPECT_TRUE(Shell.Saw(NIM_ADD));
    EXPECT_TRUE(Shell.Saw(NIM_MODIFY, true)) << "the icon got its picture";
    EXPECT_EQ(MenuItems(), (std::vector<std::string>{"Adapter {GW-ETH0}", "-"}));

    // Both adapters are listed, only the one with a gateway is monitored and stored.
    std::vector<std::pair<std::string, bool>> Listed;
    for (const TAdapterItemEx* Item : AdapterList()) Listed.emplace_back(Item->Name, Item->Active());
    EXPECT_EQ(Listed, (std::vector<std::pair<std::string, bool>>{
                          {ProcessAdapterName, false}, {"{GW-ETH0}", true}, {"{NO-GW-ETH1}", false}}));
    EXPECT_EQ(AdapterRows(), (std::vector<std::pair<std::string, bool>>{{"{GW-ETH0}", true}}));
    EXPECT_GT(ConfigRows(), 0) << "every default setting is stored";
    EXPECT_TRUE(Boxes.empty()) << Boxes.front();
}

// What waits for the tray icon runs once per start: on a first run, whose icon follows the Welcome
// window, before the adapters are first read; on a normal start right after the icon shows and before
// the first sample, which needs it (a wireless adapter's network name comes through COM).
TEST_F(MainFormTest, WorkAfterTheIconRunsOnceBeforeTheFirstReadOfTheAdapters) {
    struct TSeen {
        bool IconAdded;
        uint32_t Reads;
    };
    std::vector<TSeen> Seen;
    AfterIcon = [&] { Seen.push_back({Shell.Saw(NIM_ADD), Reads}); };
    Start();
    ASSERT_EQ(Seen.size(), 1u);
    EXPECT_FALSE(Seen[0].IconAdded);
    EXPECT_EQ(Seen[0].Reads, 0u);
    EXPECT_TRUE(Shell.Saw(NIM_ADD)) << "the icon once the Welcome window closed";

    Form.reset();
    Shell.Calls.clear();
    const uint32_t ReadsBefore = Reads;
    Start();
    ASSERT_EQ(Seen.size(), 2u);
    EXPECT_TRUE(Seen[1].IconAdded);
    EXPECT_EQ(Seen[1].Reads, ReadsBefore);
    EXPECT_GT(Reads, ReadsBefore) << "the first sample follows";
    EXPECT_TRUE(Boxes.empty()) << Boxes.front();
}

// The legacy version's database as it kept usage: no adapter column, day numbers (45658 is 2025-01-01).
void MakeLegacyFile(const std::string& FileName, const std::string& SQL) {
    sqlite3* Db = nullptr;
    ASSERT_EQ(sqlite3_open(FileName.c_str(), &Db), SQLITE_OK);
    const int Result = sqlite3_exec(Db, SQL.c_str(), nullptr, nullptr, nullptr);
    sqlite3_close(Db);
    ASSERT_EQ(Result, SQLITE_OK);
}
const char* const LegacyUsage =
    "CREATE TABLE USAGE (USER_NAME TEXT, DAY INTEGER, HOUR INTEGER, DATA_IN INTEGER, DATA_OUT INTEGER);"
    "INSERT INTO USAGE VALUES ('alice', 45658, 9, 1000, 100);"
    "INSERT INTO USAGE VALUES (NULL, 45658, 10, 999, 999);";

// Until the Welcome window closes nothing is monitored and no icon shows; its choices of language and
// applications mode are stored, the Applications source alone is recorded, and monitoring starts.
TEST_F(MainFormTest, AFirstRunAsksInTheWelcomeWindowAndStoresTheChoices) {
    Start(false);
    TfmWelcome* Welcome = Form->Welcome();
    ASSERT_NE(Welcome, nullptr);
    EXPECT_TRUE(Welcome->Visible());
    EXPECT_FALSE(Form->Started());
    EXPECT_FALSE(Form->ReadTimer().Enabled());
    EXPECT_FALSE(Form->TrayIcon().Visible());
    EXPECT_FALSE(Shell.Saw(NIM_ADD));

    Welcome->cmbLang->SetItemIndex(Welcome->cmbLang->IndexOf("German"));
    Welcome->rgMode->SetItemIndex(1);
    Welcome->Close();
    Application().ProcessMessages();

    EXPECT_EQ(Form->Welcome(), nullptr);
    EXPECT_EQ(Language().CurrentName(), "German");
    ASSERT_NE(Translate("Usage Report"), "Usage Report");
    EXPECT_NE(Form->MainMenu().Items()->Find(Translate("Usage Report")), nullptr) << "the tray menu speaks German";
    EXPECT_EQ(Form->OnlineUpdate().FoundCaption, Translate("Update Found")) << "so does the update check";
    EXPECT_TRUE(Form->Started());
    EXPECT_TRUE(Form->ReadTimer().Enabled());
    EXPECT_TRUE(Form->TrayIcon().Visible());
    for (ui::TForm* Open : ui::Screen().Forms()) EXPECT_EQ(dynamic_cast<TfmWelcome*>(Open), nullptr) << "freed";

    FreeSettings();
    Settings().Load();
    EXPECT_EQ(Settings().TrackMode, 1);
    EXPECT_EQ(Settings().TrayHover, 6);
    EXPECT_EQ(Language().CurrentName(), "German");
    std::vector<std::string> Active;
    for (const TAdapterItemEx* Item : AdapterList())
        if (Item->Active()) Active.push_back(Item->Name);
    EXPECT_EQ(Active, std::vector<std::string>{ProcessAdapterName});
    EXPECT_EQ(AdapterRows(),
              (std::vector<std::pair<std::string, bool>>{{"{GW-ETH0}", false}, {ProcessAdapterName, true}}));
    EXPECT_TRUE(Boxes.empty()) << Boxes.front();
}

// The program ends while the Welcome window is still open: the window goes with it, calling nothing.
TEST_F(MainFormTest, EndingDuringTheWelcomeWindowTakesItAlong) {
    Start(false);
    ASSERT_NE(Form->Welcome(), nullptr);
    Form.reset();
    Application().ProcessMessages();
    for (ui::TForm* Open : ui::Screen().Forms()) EXPECT_EQ(dynamic_cast<TfmWelcome*>(Open), nullptr);
}

// The legacy usage comes over at the end of the first run, booked to the gateway adapter; the row
// without a user is left out. Later starts import nothing, nor does a first run that comes again.
TEST_F(MainFormTest, TheLegacyUsageIsTakenOverOnceAtTheEndOfTheFirstRun) {
    const auto LegacyUsers = [this] {
        TKovalixDB& DB = UsageDB();
        const auto Lock = DB.Guard();
        DB.GetTable(
            "SELECT IFNULL(GROUP_CONCAT(U.NAME || ' ' || A.NAME || ' ' || G.DAY || ' ' || G.DATA_IN), '') FROM USAGE "
            "G JOIN USER U ON U.ID = G.USER_ID JOIN ADAPTER A ON A.ID = G.ADAPTER_ID WHERE U.NAME IN ('alice', "
            "'bob')");
        std::string Rows = DB.GetTableCell(1);
        DB.GetTable("SELECT COUNT(*) FROM USER WHERE NAME = 'bob'");
        Rows += DB.GetTableCell(1) == "0" ? "" : " +bob";
        DB.FreeTable();
        return Rows;
    };
    MakeLegacyFile(Dir.Path("Kovalix.DB"), LegacyUsage);
    Start();
    EXPECT_EQ(LegacyUsers(), "alice {GW-ETH0} 2025-01-01 1000");
    Form.reset();

    MakeLegacyFile(Dir.Path("Kovalix.DB"), "INSERT INTO USAGE VALUES ('bob', 45658, 11, 7, 7);"
                                           "UPDATE USAGE SET DATA_IN = 5000 WHERE USER_NAME = 'alice';");
    Start();  // data present: no first run
    EXPECT_EQ(Form->Welcome(), nullptr);
    Form.reset();
    EXPECT_EQ(LegacyUsers(), "alice {GW-ETH0} 2025-01-01 1000");
    {
        const auto Lock = UsageDB().Guard();
        // No stored adapter (their usage goes with them): the next start is a first run again.
        UsageDB().Exec("DELETE FROM ADAPTER");
    }
    Start();
    Form.reset();
    EXPECT_EQ(LegacyUsers(), "") << "nothing came over again";
    EXPECT_TRUE(Boxes.empty()) << Boxes.front();
}

// No active adapter and a row without a user: the users come over, nothing is shown, monitoring
// starts. A legacy file that cannot be read is shown, and monitoring starts all the same.
TEST_F(MainFormTest, ALegacyImportThatCannotBookUsageOrFailsStillStartsMonitoring) {
    struct TCase {
        const char* Name;
        std::string SQL;
        size_t Boxes;
    };
    const TCase Cases[] = {
        {"no active adapter", LegacyUsage, 0},
        {"no usage table", "CREATE TABLE OTHER (X);", 1},
    };
    Adapters = {{"{NO-GW-ETH1}", false}};
    for (const TCase& Case : Cases) {
        SCOPED_TRACE(Case.Name);
        std::filesystem::remove(test::Utf8Path(Dir.Path("Kovalix.DB")));
        MakeLegacyFile(Dir.Path("Kovalix.DB"), Case.SQL);
        Boxes.clear();
        Start();
        EXPECT_EQ(Boxes.size(), Case.Boxes);
        EXPECT_TRUE(Form->Started());
        EXPECT_TRUE(Form->ReadTimer().Enabled());
        EXPECT_TRUE(Form->TrayIcon().Visible());
        Form.reset();
    }
    TKovalixDB& DB = UsageDB();
    const auto Lock = DB.Guard();
    DB.GetTable("SELECT GROUP_CONCAT(NAME) FROM USER");
    EXPECT_NE(DB.GetTableCell(1).find("alice"), std::string::npos) << DB.GetTableCell(1);
    DB.FreeTable();
}

// A first run stores nothing without a gateway adapter, so the next start is a first run again; once
// an adapter is stored, later starts begin monitoring at once.
TEST_F(MainFormTest, TheFirstRunRepeatsUntilAnAdapterIsStored) {
    Adapters = {{"{NO-GW-ETH1}", false}};
    Start();
    Form.reset();
    EXPECT_TRUE(AdapterRows().empty());

    ClearConfig();
    Start();  // a first run again: the defaults are stored anew
    EXPECT_GT(ConfigRows(), 0);
    Form.reset();

    Adapters.push_back({"{GW-ETH0}", true});
    Start();
    Form.reset();
    ASSERT_EQ(AdapterRows().size(), 1u);

    ClearConfig();
    Adapters.push_back({"{GW-ETH2}", true});
    Start();  // not a first run: nothing is stored at start, the new adapter waits for the next flush
    EXPECT_EQ(ConfigRows(), 0);
    EXPECT_EQ(AdapterRows().size(), 1u);
    EXPECT_TRUE(Form->Started());
    Form.reset();
    EXPECT_EQ(AdapterRows().size(), 2u);
    EXPECT_TRUE(Boxes.empty()) << Boxes.front();
}

// The traffic data file is a folder: one error box, and the usage flush still runs every minute.
TEST_F(MainFormTest, AFailingTickStepIsShownOnceAndTheMinuteFlushGoesOn) {
    Start();
    Settings().Hidden.GraphDataFile = Dir.Path("");
    Settings().Hidden.GraphDataPeriod = 1;
    Tick(120);

    ASSERT_EQ(Boxes.size(), 1u);
    EXPECT_NE(Boxes[0].find("traffic data file"), std::string::npos) << Boxes[0];
    // The start's first sample counts nothing; the second one and 120 ticks count 500 and 50 bytes
    // each, all of them written by the flushes at ticks 60 and 120.
    const TUsageSums Sums = UsageSums();
    EXPECT_EQ(Sums.In, 121 * 500);
    EXPECT_EQ(Sums.Out, 121 * 50);
}

// A custom-range setting that does not parse: one error box naming the item, and the rest of the
// start goes on (timer, monitoring, icon) with the live ranges unchanged.
TEST_F(MainFormTest, ABadCustomRangeIsShownAndMonitoringStillStarts) {
    Start();
    Form.reset();
    CustomRangeSet().Parse("192.0.2.0/24", false);
    {
        const auto Lock = UsageDB().Guard();
        UsageDB().Exec("INSERT OR REPLACE INTO CONFIG (PARAM_NAME, PARAM_VALUE) VALUES ('CustomRanges', '10.0.0.1')");
    }
    Start();

    ASSERT_EQ(Boxes.size(), 1u);
    EXPECT_EQ(Boxes[0], "Erroneus string: 10.0.0.1");
    EXPECT_TRUE(Form->Started());
    EXPECT_TRUE(Form->ReadTimer().Enabled());
    EXPECT_TRUE(Form->TrayIcon().Visible());
    ASSERT_EQ(CustomRangeSet().Ranges().size(), 1u);
    EXPECT_EQ(CustomRangeSet().Ranges()[0].First.ToString(), "192.0.2.0");
    CustomRangeSet().Parse("", false);
}

// The legacy desk band hidden at start hands its place to the taskbar meter, which is switched on and
// stored; a desk band step that fails is shown and the start goes on.
TEST_F(MainFormTest, AHiddenLegacyDeskBandSwitchesTheTaskbarMeterOn) {
    struct TCase {
        const char* Name;
        std::function<bool()> Hide;
        bool TaskBar;
        size_t Boxes;
    };
    const TCase Cases[] = {
        {"hidden", [] { return true; }, true, 0},
        {"not shown", [] { return false; }, false, 0},
        {"failing", []() -> bool { throw Exception("no shell"); }, false, 1},
    };
    Start();
    Form.reset();
    for (const TCase& Case : Cases) {
        SCOPED_TRACE(Case.Name);
        Settings().TaskBar = false;
        Settings().Save();
        Boxes.clear();
        // The shell is asked once the icon shows: the lookup finds nothing on most systems.
        Shell.Calls.clear();
        bool AskedAfterTheIcon = false;
        HideLegacyDeskBand = [&, Hide = Case.Hide] {
            AskedAfterTheIcon = Shell.Saw(NIM_ADD);
            return Hide();
        };
        Start();

        EXPECT_TRUE(AskedAfterTheIcon);
        EXPECT_EQ(Settings().TaskBar, Case.TaskBar);
        FreeSettings();
        Settings().Load();
        EXPECT_EQ(Settings().TaskBar, Case.TaskBar) << "stored";
        EXPECT_EQ(Boxes.size(), Case.Boxes);
        EXPECT_TRUE(Form->Started());
        Form.reset();
    }
}

TEST_F(MainFormTest, TheLastMinuteIsWrittenWhenTheFormIsDestroyed) {
    Start();
    Tick(30);
    EXPECT_EQ(UsageSums().In, 0);
    Form.reset();
    EXPECT_EQ(UsageSums().In, 31 * 500);
    EXPECT_EQ(UsageSums().Out, 31 * 50);
}

TEST_F(MainFormTest, TheLastMinuteIsWrittenWhenTheSessionEnds) {
    Start();
    Tick(10);
    SendMessageW(Form->TrayIcon().ListenerHandle(), WM_ENDSESSION, TRUE, 0);

    EXPECT_TRUE(Shell.Saw(NIM_DELETE));
    EXPECT_EQ(UsageSums().In, 11 * 500);
    Form.reset();
    EXPECT_EQ(UsageSums().In, 11 * 500) << "nothing is written twice";
}

// A plain connection to the usage file, as another program holds it.
class TOtherConnection : public TSQLiteDBEx {
public:
    explicit TOtherConnection(const std::string& FileName) : TSQLiteDBEx(FileName) {}

protected:
    void InitSchema() override {}
};

// The usage file is held by another program when this one starts: it counts on, says once that the
// file is locked, and at the first minute's flush after the file is free it takes the stored sources
// and settings and writes everything it counted.
TEST_F(MainFormTest, AFileHeldAtStartIsTakenLaterWithTheStoredSettingsAndEveryByte) {
    Start();  // a first run stores the adapter and the settings
    Settings().ShowUsageChart = !Settings().ShowUsageChart;
    Settings().Save();
    const bool Stored = Settings().ShowUsageChart;
    Form.reset();
    FreeSettings();
    FreeUsageDB();
    TKovalixDB::SetBusyTimeoutMs(200);
    struct TRestore {
        ~TRestore() { TKovalixDB::SetBusyTimeoutMs(10000); }
    } Restore;
    {
        TOtherConnection Other(Dir.Path("Kovalix.db3"));
        const auto Lock = Other.Guard();
        Other.Exec("BEGIN EXCLUSIVE");
        Start();
        EXPECT_TRUE(UsageDBWaiting());
        EXPECT_TRUE(Form->Started());
        EXPECT_NE(Settings().ShowUsageChart, Stored) << "the defaults, until the file can be read";
        Tick(60);  // the flush fails: one box
        ASSERT_EQ(Boxes.size(), 1u);
        EXPECT_NE(Boxes[0].find("locked"), std::string::npos) << Boxes[0];
        Other.Exec("ROLLBACK");
    }
    Tick(60);
    EXPECT_FALSE(UsageDBWaiting());
    EXPECT_EQ(Settings().ShowUsageChart, Stored);
    // The first start counted one second; this one took its base at start and counted 120 seconds.
    EXPECT_EQ(UsageSums().In, (1 + 120) * 500);
    EXPECT_EQ(Boxes.size(), 1u);
}

// A page of the stored sources' table is damaged: the start meets it, the program goes on in memory
// and the user is told once, by the database's notice, not again by the step that met it.
TEST_F(MainFormTest, ADamagedFileIsLeftAndToldOfOnce) {
    Start();
    Form.reset();
    const std::string File = Dir.Path("Kovalix.db3");
    int64_t Page = 0;
    {
        TKovalixDB& DB = UsageDB();
        const auto Lock = DB.Guard();
        DB.GetTable("SELECT rootpage FROM sqlite_master WHERE name = 'ADAPTER'");
        Page = std::stoll(DB.GetTableCell(1));
        DB.FreeTable();
    }
    FreeUsageDB();
    FreeSettings();
    {
        std::fstream Out(test::Utf8Path(File), std::ios::in | std::ios::out | std::ios::binary);
        Out.seekp((Page - 1) * 4096);
        Out << std::string(4096, '\x5A');
    }
    const std::string Bytes = test::ReadFile(File);
    Start();
    Tick(60);
    Form.reset();
    // A background notice: a timed message, not a box that waits for someone to close it.
    EXPECT_TRUE(Boxes.empty()) << Boxes.front();
    std::vector<TfmTimedMessage*> Notices;
    for (ui::TForm* Open : ui::Screen().Forms())
        if (auto* Notice = dynamic_cast<TfmTimedMessage*>(Open)) Notices.push_back(Notice);
    ASSERT_EQ(Notices.size(), 1u);
    EXPECT_NE(Notices[0]->lbInfo->Caption().find("is damaged, so usage will not be saved"), std::string::npos)
        << Notices[0]->lbInfo->Caption();
    EXPECT_TRUE(Notices[0]->Visible());
    EXPECT_EQ(Notices[0]->Remaining, 60);
    Notices[0]->Close();
    Application().ProcessMessages();
    EXPECT_TRUE(Form == nullptr && test::ReadFile(File) == Bytes) << "the file changed";
}

// A file written by a newer version cannot be used: the program counts on in memory and says why. The
// user's data is in that file, so this is no first run: no Welcome window, monitoring at once, and the
// notice is the window in front. The file is never written.
TEST_F(MainFormTest, AFileThatCannotBeUsedIsNoFirstRunAndItsNoticeIsInFront) {
    const std::string File = Dir.Path("Kovalix.db3");
    {
        auto Newer = TKovalixDB::OpenOrThrow(File);
        const auto Lock = Newer->Guard();
        Newer->SetUserVersion(UsageSchemaVersion + 1);
    }
    const std::string Bytes = test::ReadFile(File);
    Start(false);
    EXPECT_EQ(Form->Welcome(), nullptr);
    EXPECT_TRUE(Form->Started());
    EXPECT_TRUE(Form->ReadTimer().Enabled());
    EXPECT_TRUE(Form->TrayIcon().Visible());
    std::vector<TfmTimedMessage*> Notices;
    for (ui::TForm* Open : ui::Screen().Forms())
        if (auto* Notice = dynamic_cast<TfmTimedMessage*>(Open)) Notices.push_back(Notice);
    ASSERT_EQ(Notices.size(), 1u);
    EXPECT_NE(Notices[0]->lbInfo->Caption().find("newer version of Kovalix"), std::string::npos)
        << Notices[0]->lbInfo->Caption();
    ASSERT_TRUE(Notices[0]->Visible());
    // The first of the program's visible windows from the top of the screen's order.
    HWND Front = GetTopWindow(nullptr);
    for (; Front; Front = GetWindow(Front, GW_HWNDNEXT)) {
        DWORD Process = 0;
        GetWindowThreadProcessId(Front, &Process);
        if (Process == GetCurrentProcessId() && IsWindowVisible(Front)) break;
    }
    EXPECT_EQ(Front, Notices[0]->Handle());
    Notices[0]->Close();
    Form.reset();
    Application().ProcessMessages();
    EXPECT_TRUE(Boxes.empty()) << Boxes.front();
    EXPECT_TRUE(test::ReadFile(File) == Bytes) << "the file changed";
}

// Exit asks for the application password when one is set: a wrong one or Cancel leaves the program
// running without a further word, the right one closes it.
TEST_F(MainFormTest, ExitClosesOnlyWithTheApplicationPassword) {
    Start();
    int Closes = 0;
    Form->OnClose = [&](TObject*, ui::TCloseAction&) { ++Closes; };
    ui::TMenuItem* Items = Form->MainMenu().Items();
    ui::TAction* Exit = Items->Item(Items->Count() - 1)->Action();
    ASSERT_NE(Exit, nullptr);
    ASSERT_EQ(Exit->Name, "acExit");
    // The action runs from the tray menu, whose window hands failures to the application's handler.
    const auto RunExit = [&] {
        try {
            Exit->Execute();
        } catch (...) {
            Application().HandleException(std::current_exception());
        }
    };
    RunExit();
    EXPECT_EQ(Closes, 1) << "no password: no prompt";

    Settings().SetUserPassword("Secret");
    Settings().Save();
    test::AnswerPasswordPrompt("secret");
    RunExit();
    EXPECT_EQ(Closes, 1);
    ASSERT_EQ(Boxes.size(), 1u);
    EXPECT_EQ(Boxes[0], "The password is incorrect");
    test::AnswerPasswordPrompt(std::nullopt);
    RunExit();
    EXPECT_EQ(Closes, 1);
    EXPECT_EQ(Boxes.size(), 1u) << "a cancelled prompt shows nothing";
    test::AnswerPasswordPrompt("Secret");
    RunExit();
    EXPECT_EQ(Closes, 2);
    EXPECT_EQ(Boxes.size(), 1u);
}

// The time of its making, and the system's monotonic time moved on by hand (a sleep of the computer).
class TSleepClock : public TClock {
public:
    uint64_t SleptMs = 0;
    TDateTime Now() const override { return FMoment; }
    uint64_t TickCountMs() const override { return SleptMs + static_cast<uint64_t>(GetTickCount64()); }

private:
    const TDateTime FMoment = kovalix::Now();
};

// Before the computer sleeps the pending minute is written; after it wakes, the adapters' readings
// bridge the sleep (an hour without readings) and counting goes on.
TEST_F(MainFormTest, TheMinuteIsWrittenBeforeASleepAndCountingBridgesIt) {
    Start();
    Tick(10);
    SendMessageW(Form->TrayIcon().ListenerHandle(), WM_POWERBROADCAST, PBT_APMSUSPEND, 0);
    EXPECT_EQ(UsageSums().In, 11 * 500);

    TSleepClock Clock;
    SetClock(&Clock);
    struct TRestore {
        ~TRestore() { SetClock(nullptr); }
    } Restore;
    Asleep = true;  // the adapters are gone while the computer goes to sleep and wakes up
    Tick(3);
    Clock.SleptMs = 3600 * 1000;
    SendMessageW(Form->TrayIcon().ListenerHandle(), WM_POWERBROADCAST, PBT_APMRESUMEAUTOMATIC, 0);
    SendMessageW(Form->TrayIcon().ListenerHandle(), WM_POWERBROADCAST, PBT_APMRESUMESUSPEND, 0);
    Asleep = false;
    Tick(47);  // the flush at tick 60
    // Every read moved the counters on, the missing ones too: all of it counts.
    EXPECT_EQ(UsageSums().In, 61 * 500);
    EXPECT_TRUE(Boxes.empty()) << Boxes.front();
}

TEST_F(MainFormTest, TheTaskbarMetersDefaultSizeFollowsTheScreensResolution) {
    Start();
    const int Dpi = GetDeviceCaps(ui::TScreenDc().Get(), LOGPIXELSX);
    EXPECT_EQ(Settings().TaskWidth, MulDiv(120, Dpi, 96));
    EXPECT_EQ(Settings().Links.ScreenDpiY(), GetDeviceCaps(ui::TScreenDc().Get(), LOGPIXELSY));
}

// ---- The graph windows ----------------------------------------------------------------------------------------------

TEST_F(MainFormTest, TrayClickSixTogglesAGraphWindowPerActiveSourceAndTheMenuTicksThem) {
    Adapters = {{"{GW-ETH0}", true}, {"{NO-GW-ETH1}", false}, {"{GW-ETH2}", true}};
    Start();
    EXPECT_EQ(MenuItems(), (std::vector<std::string>{"Adapter {GW-ETH2}", "Adapter {GW-ETH0}", "-"}));

    Settings().TrayClick = 0;
    Form->TrayIcon().OnClick(&Form->TrayIcon());
    EXPECT_FALSE(AdapterList().HasGraphs()) << "another click setting";
    // That click's rates popup is open: the next click only closes it.
    Settings().TrayClick = 6;
    Form->TrayIcon().OnClick(&Form->TrayIcon());
    EXPECT_FALSE(AdapterList().HasGraphs());
    Application().ProcessMessages();
    Form->TrayIcon().OnClick(&Form->TrayIcon());
    ASSERT_NE(GraphOf("{GW-ETH0}"), nullptr);
    EXPECT_NE(GraphOf("{GW-ETH2}"), nullptr);
    EXPECT_EQ(GraphOf("{NO-GW-ETH1}"), nullptr);
    EXPECT_EQ(GraphOf("{GW-ETH0}")->Caption(), "Adapter {GW-ETH0}");
    EXPECT_EQ(MenuItems(), (std::vector<std::string>{"[x] Adapter {GW-ETH2}", "[x] Adapter {GW-ETH0}", "-"}));
    Form->TrayIcon().OnClick(&Form->TrayIcon());
    EXPECT_FALSE(AdapterList().HasGraphs());
    EXPECT_EQ(GraphOf("{GW-ETH0}"), nullptr);

    // The menu item opens and closes its own source's window; the user's close unticks it.
    Form->MainMenu().Items()->Item(1)->Click();
    EXPECT_NE(GraphOf("{GW-ETH0}"), nullptr);
    EXPECT_EQ(GraphOf("{GW-ETH2}"), nullptr);
    EXPECT_EQ(MenuItems(), (std::vector<std::string>{"Adapter {GW-ETH2}", "[x] Adapter {GW-ETH0}", "-"}));
    SendMessageW(GraphOf("{GW-ETH0}")->Handle(), WM_CLOSE, 0, 0);
    EXPECT_FALSE(Item("{GW-ETH0}")->HasGraph());
    EXPECT_EQ(MenuItems(), (std::vector<std::string>{"Adapter {GW-ETH2}", "Adapter {GW-ETH0}", "-"}));
    Application().ProcessMessages();

    // A notification's "show graphs" opens what is missing; a window open anywhere makes the toggle close.
    Form->MainMenu().Items()->Item(0)->Click();
    Form->NotifyShowGraph();
    EXPECT_TRUE(Item("{GW-ETH0}")->HasGraph() && Item("{GW-ETH2}")->HasGraph());
    Form->ToggleGraphs();
    EXPECT_FALSE(AdapterList().HasGraphs());

    // No active source: one disabled item says so.
    Form->MainMenu().Items()->Item(0)->Click();
    for (TAdapterItemEx* I : AdapterList()) I->SetActive(false);
    EXPECT_FALSE(AdapterList().HasGraphs()) << "switched off, closed";
    Form->UpdateAdapterMenu();
    EXPECT_EQ(MenuItems(), (std::vector<std::string>{"Not Configured (off)", "-"}));
    EXPECT_TRUE(Boxes.empty()) << Boxes.front();
}

TEST_F(MainFormTest, PinnedGraphWindowsReopenWhenTheSettingsApplyAndAtTheNextStart) {
    Adapters = {{"{GW-ETH0}", true}, {"{GW-ETH2}", true}};
    Start();
    Item("{GW-ETH0}")->ShowGraph();
    Item("{GW-ETH2}")->ShowGraph();
    TfmGraph* Graph = GraphOf("{GW-ETH0}");
    ASSERT_NE(Graph, nullptr);
    EXPECT_TRUE(Graph->Action("acAutoOpen").Execute());
    SendMessageW(Graph->Handle(), WM_CLOSE, 0, 0);
    SendMessageW(GraphOf("{GW-ETH2}")->Handle(), WM_CLOSE, 0, 0);
    Application().ProcessMessages();
    EXPECT_FALSE(AdapterList().HasGraphs());

    Form->ApplySettings();
    EXPECT_NE(GraphOf("{GW-ETH0}"), nullptr);
    EXPECT_EQ(GraphOf("{GW-ETH2}"), nullptr);
    Form.reset();
    EXPECT_EQ(GraphOf("{GW-ETH0}"), nullptr) << "closed with the program";
    Start();
    ASSERT_NE(GraphOf("{GW-ETH0}"), nullptr);
    EXPECT_TRUE(GraphOf("{GW-ETH0}")->Pinned());
    EXPECT_EQ(MenuItems(), (std::vector<std::string>{"Adapter {GW-ETH2}", "[x] Adapter {GW-ETH0}", "-"}));
    EXPECT_TRUE(Boxes.empty()) << Boxes.front();
}

// Each tick brings the open graph window its source's history; Clear writes what was counted, then
// empties the source's histories and the graph.
TEST_F(MainFormTest, TheTickFeedsTheOpenGraphWindowAndClearEmptiesIt) {
    Start();
    Tick(5);
    Item("{GW-ETH0}")->ShowGraph();
    TfmGraph* Graph = GraphOf("{GW-ETH0}");
    ASSERT_NE(Graph, nullptr);
    const THistogramView& View = Graph->Histogram().View();
    EXPECT_EQ(View.Download.Count, Item("{GW-ETH0}")->Download.Count);
    EXPECT_GT(View.Download.Count, 0);
    Tick(3);
    EXPECT_EQ(View.Download.Count, Item("{GW-ETH0}")->Download.Count);
    EXPECT_EQ(View.Download.GetItem(0), Settings().DisplayUnit == 1 ? 8 * 500u : 500u);  // in the unit shown

    EXPECT_TRUE(Graph->Action("acClear").Execute());
    EXPECT_EQ(Item("{GW-ETH0}")->Download.Count, 0);
    EXPECT_EQ(View.Download.Count, 0);
    // The first run's sample set the base; the start's sample, eight ticks and Clear's own sample
    // counted 500 bytes each.
    EXPECT_EQ(UsageSums().In, 10 * 500);
    Tick(1);
    EXPECT_EQ(View.Download.Count, 1);
    EXPECT_TRUE(Boxes.empty()) << Boxes.front();
}

// ---- Program entry -------------------------------------------------------------------------------------------------

TEST(ProgramSwitches, AreRecognisedWithEitherPrefixInTheirOwnLetterCaseAnywhere) {
    struct TCase {
        std::vector<std::string> Args;
        bool Install, Uninstall, Auto;
    };
    for (const TCase& C : std::vector<TCase>{
             {{"/install"}, true, false, false},
             {{"-install"}, true, false, false},
             {{"/Install"}, false, false, false},
             {{"install"}, false, false, false},
             {{"//install"}, false, false, false},
             {{"x", "-uninstall"}, false, true, false},
             {{"/auto", "/unknown"}, false, false, true},
             {{"-uninstall", "/install"}, true, true, false},
             {{}, false, false, false},
         }) {
        const TProgramSwitches S = ParseProgramSwitches(C.Args);
        const std::string Args = C.Args.empty() ? "" : C.Args.back();
        EXPECT_EQ(S.Install, C.Install) << Args;
        EXPECT_EQ(S.Uninstall, C.Uninstall) << Args;
        EXPECT_EQ(S.Auto, C.Auto) << Args;
    }
}

// The driver switches' boxes, recorded with whether the installer mutexes were held when each came up.
struct TDriverBox {
    HWND Owner;
    std::string Text, Caption;
    UINT Type;
    bool MutexesHeld;
};
std::vector<TDriverBox>* DriverBoxes = nullptr;

bool MutexExists(const wchar_t* Name) {
    const HANDLE Mutex = OpenMutexW(SYNCHRONIZE, FALSE, Name);
    if (Mutex) CloseHandle(Mutex);
    return Mutex != nullptr;
}

int WINAPI RecordDriverBox(HWND Owner, LPCSTR Text, LPCSTR Caption, UINT Type) {
    DriverBoxes->push_back({Owner, Text, Caption, Type, MutexExists(L"KVXMUTEX") && MutexExists(L"Global\\KVXMUTEX")});
    return IDOK;
}

// The driver switches end the program with exit code 0 before any window or database exists; only
// "install" is acted on when both are given. This test program has no kit library beside it, so each
// switch says so in an error box of its own, shown while the installer mutexes are held, and ends.
TEST(ProgramEntry, DriverSwitchesWithoutTheKitSayItIsMissingAndEnd) {
    ASSERT_FALSE(NfApiAvailable()) << "a kit library lies beside the test program";
    test::TTempDir Dir;
    std::vector<TDriverBox> Boxes;
    DriverBoxes = &Boxes;
    const TInstallApi Saved = InstallApi();
    InstallApi().MessageBoxA = &RecordDriverBox;
    const std::string OldTitle = Application().Title;
    FreeUsageDB();
    SetUsageDBFileName(Dir.Path("Kovalix.db3"));

    for (const std::vector<std::string>& Args :
         std::vector<std::vector<std::string>>{{"/install"}, {"-uninstall", "-install"}, {"/uninstall"}}) {
        SCOPED_TRACE(Args.front());
        Boxes.clear();
        EXPECT_EQ(RunProgram(Args), 0);
        ASSERT_EQ(Boxes.size(), 1u);
        EXPECT_EQ(Boxes[0].Text, "Filter driver library not found");
        EXPECT_EQ(Boxes[0].Caption, "Kovalix");
        EXPECT_EQ(Boxes[0].Owner, nullptr);
        EXPECT_EQ(Boxes[0].Type, static_cast<UINT>(MB_OK | MB_ICONERROR));
        EXPECT_TRUE(Boxes[0].MutexesHeld);
        EXPECT_EQ(Application().MainForm, nullptr);
        // Freed with the modules.
        EXPECT_FALSE(MutexExists(L"KVXMUTEX"));
    }
    EXPECT_FALSE(std::filesystem::exists(test::Utf8Path(Dir.Path("Kovalix.db3"))));

    SetUsageDBFileName("");
    InstallApi() = Saved;
    DriverBoxes = nullptr;
    Application().Title = OldTitle;
}

// A visible dialog-class window (a message box) of the process.
struct TFoundBox {
    DWORD ProcessId;
    HWND Box = nullptr;
};

BOOL CALLBACK FindProcessBox(HWND Window, LPARAM Data) {
    auto* Found = reinterpret_cast<TFoundBox*>(Data);
    DWORD Owner = 0;
    GetWindowThreadProcessId(Window, &Owner);
    wchar_t Class[16] = {};
    GetClassNameW(Window, Class, 16);
    if (Owner != Found->ProcessId || std::wstring(Class) != L"#32770" || !IsWindowVisible(Window)) return TRUE;
    Found->Box = Window;
    return FALSE;
}

// The program itself, started with a switch and no kit library beside it: the real box comes up (this
// test reads and closes it) and the program ends with exit code 0.
TEST(ProgramEntry, TheProgramStartedToInstallShowsTheBoxAndEnds) {
    for (const wchar_t* Switch : {L"/install", L"/uninstall"}) {
        SCOPED_TRACE(WideToUtf8(Switch));
        std::wstring CommandLine = L"\"" KOVALIX_EXE_W L"\" " + std::wstring(Switch);
        STARTUPINFOW Startup{};
        Startup.cb = sizeof Startup;
        PROCESS_INFORMATION Process{};
        ASSERT_TRUE(CreateProcessW(KOVALIX_EXE_W, CommandLine.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr,
                                   &Startup, &Process))
            << GetLastError();
        CloseHandle(Process.hThread);

        TFoundBox Found{Process.dwProcessId};
        for (int Tries = 0; !Found.Box && Tries < 1000; ++Tries) {
            EnumWindows(&FindProcessBox, reinterpret_cast<LPARAM>(&Found));
            if (!Found.Box && WaitForSingleObject(Process.hProcess, 20) == WAIT_OBJECT_0) break;
        }
        ASSERT_NE(Found.Box, nullptr) << "no box came up";
        wchar_t Caption[64] = {}, Text[256] = {};
        GetWindowTextW(Found.Box, Caption, 64);
        GetDlgItemTextW(Found.Box, 0xFFFF, Text, 256);  // the message box's text control
        EXPECT_EQ(WideToUtf8(Caption), "Kovalix");
        EXPECT_EQ(WideToUtf8(Text), "Filter driver library not found");
        PostMessageW(Found.Box, WM_COMMAND, IDOK, 0);

        EXPECT_EQ(WaitForSingleObject(Process.hProcess, 20000), WAIT_OBJECT_0);
        DWORD ExitCode = STILL_ACTIVE;
        GetExitCodeProcess(Process.hProcess, &ExitCode);
        EXPECT_EQ(ExitCode, 0u);
        if (ExitCode == STILL_ACTIVE) TerminateProcess(Process.hProcess, 99);
        CloseHandle(Process.hProcess);
    }
}

// A second copy, passive beside the copy that records, shows the grey icon whatever the tray style: with
// a graph style it draws no graph while passive, and had no picture at all. Once it takes over, the
// graph draws.
TEST_F(MainFormTest, APassiveCopyShowsTheGreyIconWithAGraphTrayStyleToo) {
    Start();
    Settings().GraphIconKind = tgScrolling;
    Settings().Save();
    Form.reset();
    // The copy that records: an arbiter of its own on the program's lock, on a thread of its own.
    FreeMultiSync();
    auto Recording = std::make_unique<TMultiSync>(TMachineLock::CreatePlatform(MachineLockName()));
    Recording->Start();
    ASSERT_TRUE(ui::PumpUntil([&Recording] { return Recording->Active(); }, 10000));
    Shell.Calls.clear();
    Shell.LastIconColour = -1;
    Start();
    Tick(2);
    ASSERT_FALSE(MultiSync().Active());
    EXPECT_TRUE(Shell.Saw(NIM_MODIFY, true)) << "the shell never got a picture";
    EXPECT_GE(Shell.LastIconColour, 0.0);
    EXPECT_LT(Shell.LastIconColour, 0.05) << "grey";

    Recording.reset();
    ASSERT_TRUE(ui::PumpUntil([] { return MultiSync().Active(); }, 10000));
    Shell.Calls.clear();
    Tick(2);
    EXPECT_FALSE(Form->Loop().Paused());
    EXPECT_TRUE(Shell.Saw(NIM_MODIFY, true)) << "the graph";
    EXPECT_TRUE(Boxes.empty()) << Boxes.front();
}

// With only chosen networks recorded, the icon the shell gets is grey while the gateway is a network
// not enabled, and in colour again back on an enabled one.
TEST_F(MainFormTest, TheIconTurnsGreyOnANetworkNotEnabledAndBackInColour) {
    test::TFakeNet Net;
    Net.SetAnswers(test::V4(192, 168, 1, 1), {{true, test::Mac(1)}});
    Net.SetAnswers(test::V4(10, 0, 0, 1), {{true, test::Mac(2)}});
    SetNetConfigLinks(Net.Links());
    struct TRestore {
        ~TRestore() {
            FreeNetSelection();
            SetNetConfigLinks({});
        }
    } Restore;
    const auto Reaches = [](const THWAddr& MAC) {
        return ui::PumpUntil([&MAC] { return NetConfigMonitor().GetGatewayMACs() == std::vector<THWAddr>{MAC}; }, 5000);
    };
    // A start on a network the user has not enabled.
    Start();
    Settings().NetSelection = 1;
    Settings().Save();
    NetSelectionDict().Add({"Home", test::Mac(1), false, std::floor(Now())});
    NetSelectionDict().SaveToDB();
    Form.reset();
    Start();
    ASSERT_TRUE(Reaches(test::Mac(1)));
    Tick(2);
    ASSERT_TRUE(Form->Loop().Paused());
    EXPECT_GE(Shell.LastIconColour, 0.0);
    EXPECT_LT(Shell.LastIconColour, 0.05) << "at a start on a network not enabled";

    NetSelectionDict().Find(test::Mac(1))->Enabled = true;
    Tick(2);
    EXPECT_GT(Shell.LastIconColour, 0.25) << "on the enabled network";

    // The adapter moves to a network met for the first time: stored disabled, monitoring pauses.
    test::TFakeAdapter Moved;
    Moved.IPv4 = IPv4FromOctets(10, 0, 0, 20);
    Moved.Gateways = {test::V4(10, 0, 0, 1)};
    Net.SetAdapters({Moved});
    ASSERT_TRUE(Reaches(test::Mac(2)));
    Tick(2);
    ASSERT_TRUE(Form->Loop().Paused());
    EXPECT_GE(Shell.LastIconColour, 0.0);
    EXPECT_LT(Shell.LastIconColour, 0.05) << "on a network not enabled";

    Net.SetAdapters({test::TFakeAdapter()});
    ASSERT_TRUE(Reaches(test::Mac(1)));
    Tick(2);
    EXPECT_GT(Shell.LastIconColour, 0.25) << "back on the enabled network";
    EXPECT_TRUE(Boxes.empty()) << Boxes.front();
}

TEST_F(MainFormTest, ARouterDeletedInTheAdaptersDialogLeavesTheTrayMenuAtOnce) {
    Adapters = {{"{GW-ETH0}", true}};
    Start();
    // A router polled on the loopback, where no agent answers.
    auto Router = std::make_unique<TAdapterItemEx>();
    Router->Kind = akSNMP;
    Router->Name = R"({"wanifname":"eth1","target":"127.0.0.1","version":2,"community":"c"})";
    Router->Description = "Home router";
    TAdapterItemEx* Added = AdapterList().Add(std::move(Router));
    Added->SetActive(true);
    Form->UpdateAdapterMenu();
    EXPECT_EQ(MenuItems(), (std::vector<std::string>{"Home router", "Adapter {GW-ETH0}", "-"}));

    ui::SetMessageDlgHandler([](const ui::TMessageDlgArgs&) { return ui::mrYes; });
    TfmAdapters Dialog(nullptr);
    Dialog.clAdapters->SetItemIndex(Dialog.LineOf(Added));
    Dialog.acDeleteAdapter->Execute();
    EXPECT_EQ(MenuItems(), (std::vector<std::string>{"Adapter {GW-ETH0}", "-"}));
}

}  // namespace
}  // namespace kovalix
