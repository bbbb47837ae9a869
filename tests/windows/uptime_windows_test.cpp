// The connection monitor's window over a monitor with a gated ping: the status box in each state, the
// switch, the log refilled in place or rebuilt as results are stored, the day's details, the exports by
// the file's ending, clearing the log, and a database locked while the log reloads.
#include <gtest/gtest.h>
#include <sqlite3.h>

#include <cmath>
#include <condition_variable>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "base/clock.h"
#include "base/format.h"
#include "base/utf.h"
#include "core/db.h"
#include "core/net/ping.h"
#include "core/services/uptime.h"
#include "core/settings.h"
#include "shell/common_tree.h"
#include "test_util.h"
#include "tests/core/sql_query_util.h"
#include "tests/shell/program_globals.h"
#include "ui/application.h"
#include "ui/button.h"
#include "ui/dialogs.h"
#include "ui/panel.h"
#include "ui_win/ui_test_util.h"
#include "windows/downtime.h"
#include "windows/uptime.h"
#include "windows/usage_chart.h"

namespace kovalix {
namespace {

using ui::Application;

// The monitor's pings: each waits until the gate opens, then answers in RttMs or not at all.
struct TGate {
    std::mutex Lock;
    std::condition_variable Changed;
    bool Open = false;
    bool Reply = true;
    uint32_t RttMs = 12;

    void Set(bool IsOpen, bool Replies, uint32_t Rtt = 12) {
        const std::lock_guard Guard(Lock);
        Open = IsOpen;
        Reply = Replies;
        RttMs = Rtt;
        Changed.notify_all();
    }
};

class TGatedPing : public TPing {
public:
    explicit TGatedPing(TGate& Gate) : FGate(Gate) {}
    bool Ping(const TIPAddr&, uint32_t, uint32_t& RoundTripMs, uint32_t& Ttl) override {
        std::unique_lock Guard(FGate.Lock);
        FGate.Changed.wait(Guard, [this] { return FGate.Open; });
        if (!FGate.Reply) return false;
        RoundTripMs = FGate.RttMs;
        Ttl = 64;
        return true;
    }
    bool ResolveMAC(const TIPAddr&, THWAddr&) override { return false; }

private:
    TGate& FGate;
};

std::string Cell(ui::TTreeModel& Tree, ui::TVirtualNode* Node, int Column, int TextType) {
    std::string Text;
    Tree.CellText(Node, Column, TextType, Text);
    return Text;
}

class UptimeWindowTest : public testing::Test {
protected:
    void SetUp() override {
        Application().Initialize();
        TKovalixDB::SetBusyTimeoutMs(200);
        test::BeginProgramGlobals(Dir.Path("Kovalix.db3"), [this](const ui::TMessageDlgArgs& Args) {
            Boxes.push_back(Args.Text);
            return Answer;
        });
        // Errors reach the boxes as the program's handler shows them.
        Application().OnException = [this](const std::string& Message) { Boxes.push_back(Message); };
        FreeUptime();
        TUptimeLinks Links;
        TIPAddr Target;
        TIPAddr::TryParse("192.0.2.1", Target);
        Links.Targets = {Target};
        Links.CreatePing = [this] { return std::make_unique<TGatedPing>(Gate); };
        Links.IsActiveInstance = [] { return true; };
        Links.PeriodMs = 150;
        Uptime().SetLinks(Links);
        Today = std::floor(Now());
        Settings().Load();
    }
    void TearDown() override {
        if (Window) {
            ui::TWeakRef<ui::TForm> Ref(Window);
            Window->Close();
            ui::PumpUntil([&] { return !Ref; });
        }
        Gate.Set(true, true);  // a ping waiting at the gate lets the monitor stop
        FreeUptime();
        test::EndProgramGlobals();
        Application().OnException = nullptr;
        TKovalixDB::SetBusyTimeoutMs(10000);
    }

    void Exec(const std::string& SQL) {
        const auto Lock = UsageDB().Guard();
        UsageDB().Exec(SQL);
    }
    std::string Day(int Back) { return FormatDateTime("yyyy-mm-dd", Today - Back); }
    // Three days before today: rated 5 (fast, no outage), 4 (45 s down) and 1 (slow, 700 s down).
    void SeedDays() {
        Exec("INSERT INTO UPTIME (DAY, HOUR, BEST_PING, PING_TOTAL, PING_COUNT) VALUES ('" + Day(3) +
             "', 10, 9, 45, 3), ('" + Day(2) + "', 10, 12, 30, 2), ('" + Day(1) + "', 9, 100, 360, 3)");
        Exec("INSERT INTO DOWNTIME (DAY, STARTED, DURATION) VALUES ('" + Day(2) + "', '14:05:30', 45), ('" + Day(1) +
             "', '01:00:00', 600), ('" + Day(1) + "', '02:00:00', 100)");
    }
    TfmUptime& Open() {
        Window = ShowUptime();
        ui::PumpUntil([this] { return Window->Visible(); });
        return *Window;
    }
    // The status box as painted now.
    const TUptimeStatusText& Painted() {
        Window->pbStatus->Invalidate();
        UpdateWindow(Window->pbStatus->Handle());
        return Window->StatusView().Shown();
    }
    void Click(ui::TCheckBox* Box) { SendMessageW(Box->Handle(), BM_CLICK, 0, 0); }
    int64_t Count(const std::string& SQL) { return std::stoll(test::QueryCell(UsageDB(), SQL)); }

    test::TTempDir Dir;
    std::vector<std::string> Boxes;
    ui::TModalResult Answer = ui::mrOk;
    TGate Gate;
    TDateTime Today = 0;
    TfmUptime* Window = nullptr;
};

TEST_F(UptimeWindowTest, TheStatusBoxShowsThePictureAndTextsOfEachStateAndTheSwitchIsStored) {
    TfmUptime& W = Open();
    EXPECT_FALSE(W.cbEnableUptime->Checked());
    EXPECT_EQ(Painted().Picture, "") << "monitor off: only the empty box";
    EXPECT_EQ(Painted().Line1, "");

    Click(W.cbEnableUptime);
    EXPECT_TRUE(Uptime().Active()) << "switched on at once";
    EXPECT_EQ(test::QueryCell(UsageDB(), "SELECT PARAM_VALUE FROM CONFIG WHERE PARAM_NAME = 'EnableUptime'"), "1");
    // The first cycle waits at the gate: the state is not known yet.
    EXPECT_EQ(Painted().Picture, "ONLINE");
    EXPECT_EQ(Painted().Line1, "");
    EXPECT_EQ(Painted().Line2, "");

    Gate.Set(true, true, 12);
    ASSERT_TRUE(ui::PumpUntil([&] { return Painted().Line1 == "Online: Ping 12 ms"; }, 5000)) << Painted().Line1;
    EXPECT_EQ(Painted().Picture, "ONLINE");
    EXPECT_EQ(Painted().Line2.rfind("Uptime: ", 0), 0u) << Painted().Line2;

    Gate.Set(true, false);
    ASSERT_TRUE(ui::PumpUntil([&] { return Painted().Line1 == "Offline"; }, 5000)) << Painted().Line1;
    EXPECT_EQ(Painted().Picture, "OFFLINE");
    EXPECT_EQ(Painted().Line2.rfind("Downtime: ", 0), 0u) << Painted().Line2;

    Click(W.cbEnableUptime);
    EXPECT_FALSE(Uptime().Active());
    EXPECT_EQ(test::QueryCell(UsageDB(), "SELECT PARAM_VALUE FROM CONFIG WHERE PARAM_NAME = 'EnableUptime'"), "0");
    EXPECT_EQ(Painted().Picture, "");
}

TEST_F(UptimeWindowTest, StoredResultsUpdateTheLogInPlaceAndANewDayRebuildsIt) {
    SeedDays();
    TfmUptime& W = Open();
    TLazVirtualStringTree& Tree = *W.stUptime;
    ASSERT_EQ(Tree.RootNodeCount(), 3u);
    EXPECT_EQ(W.Log()[0].Day, Today - 1) << "newest first";
    EXPECT_EQ(W.Log()[0].Downtime, 700);
    EXPECT_EQ(Cell(Tree, Tree.GetFirst(), ucRating, ttExportRaw), "1");

    // The first result of today is a new day: the list is made again.
    Gate.Set(true, true, 40);
    Uptime().SetActive(true);
    ASSERT_TRUE(ui::PumpUntil([&] { return Tree.RootNodeCount() == 4; }, 5000));
    EXPECT_EQ(W.Log()[0].Day, Today);
    EXPECT_EQ(W.Log()[0].BestPing, 40);

    // Later results of today keep the nodes, the selection and the focus; the numbers change.
    ui::TVirtualNode* Second = Tree.GetNext(Tree.GetFirst());
    Tree.SetSelected(Second, true);
    Tree.SetFocusedNode(Second);
    Gate.Set(true, true, 20);
    ASSERT_TRUE(ui::PumpUntil([&] { return W.Log()[0].BestPing == 20; }, 5000));
    EXPECT_EQ(Tree.RootNodeCount(), 4u);
    EXPECT_EQ(Tree.GetNext(Tree.GetFirst()), Second);
    EXPECT_TRUE(Tree.Selected(Second));
    EXPECT_EQ(Tree.FocusedNode(), Second);
    EXPECT_EQ(Cell(Tree, Tree.GetFirst(), ucBestPing, ui::ttNormal), "20 ms");
}

TEST_F(UptimeWindowTest, DetailsShowTheDaysHourlyBarsAndOutages) {
    SeedDays();
    Exec("INSERT INTO UPTIME (DAY, HOUR, BEST_PING, PING_TOTAL, PING_COUNT) VALUES ('" + Day(1) +
         "', 0, 5, 10, 1), ('" + Day(1) + "', 5, 20, 100, 3)");
    TfmUptime& W = Open();
    std::vector<std::string> Labels, Outages;
    std::vector<uint64_t> Values;
    int ChartHeight = 0;
    ui::QueueUntil([&] {
        auto* View = dynamic_cast<TfmDowntime*>(ui::Screen().ActiveForm());
        if (!View || !View->Visible()) return false;
        ChartHeight = View->Chart->BoundsPx().Height() * 96 / View->Dpi();
        for (int I = 0; I < View->Chart->PointCount(); ++I) {
            Labels.push_back(View->Chart->Point(I).Label);
            Values.push_back(View->Chart->Point(I).DataIn);
        }
        for (ui::TVirtualNode* N = View->stDowntime->GetFirst(); N; N = View->stDowntime->GetNext(N))
            Outages.push_back(Cell(*View->stDowntime, N, dcTime, ttExportRaw) + " " +
                              Cell(*View->stDowntime, N, dcDuration, ui::ttNormal));
        View->Close();
        return true;
    });
    W.stUptime->SetFocusedNode(W.stUptime->GetFirst());
    W.acDetails->Update();
    ASSERT_TRUE(W.acDetails->Enabled());
    W.acDetails->Execute();
    EXPECT_EQ(Labels, (std::vector<std::string>{FormatDateTime("t", 0), FormatDateTime("t", 5 / 24.0),
                                                FormatDateTime("t", 9 / 24.0)}));
    EXPECT_EQ(Values, (std::vector<uint64_t>{10, 33, 120}));
    EXPECT_EQ(ChartHeight, 205) << "the chart takes half the window's client height";
    EXPECT_EQ(Outages, (std::vector<std::string>{Day(1) + " 01:00:00 10m 0s", Day(1) + " 02:00:00 1m 40s"}));
}

TEST_F(UptimeWindowTest, ExportsFollowTheFilesEndingAndAFolderThatCannotBeWrittenIsTold) {
    SeedDays();
    TfmUptime& W = Open();
    const std::string Csv = Dir.Path("ping.CSV");
    ui::AnswerFileDialog(Utf8ToWide(Csv));
    W.acExportPingData->Execute();
    const std::string Sep = FormatSettings().ListSeparator;
    const std::string Written = test::ReadFile(Csv);
    EXPECT_EQ(Written.rfind("\xEF\xBB\xBF"
                            "Connection Monitor\r\n",
                            0),
              0u)
        << Written;
    for (const std::string& Row : {Day(3) + Sep + "10:00:00" + Sep + "9" + Sep + "15\r\n",
                                   Day(2) + Sep + "10:00:00" + Sep + "12" + Sep + "15\r\n",
                                   Day(1) + Sep + "09:00:00" + Sep + "100" + Sep + "120\r\n"})
        EXPECT_NE(Written.find(Row), std::string::npos) << Row << " in " << Written;
    for (const char* Name : {"outages.html", "outages.log"}) {
        W.WriteExport(Dir.Path(Name), true);
        const std::string Text = test::ReadFile(Dir.Path(Name));
        EXPECT_EQ(Text.find('<'), std::string::npos) << Name << " is plain text";
        EXPECT_EQ(Text.find(Sep + "45"), std::string::npos) << Name << " is plain text";
        for (const char* Part : {"Duration, s", "45", "600", "100"})
            EXPECT_NE(Text.find(Part), std::string::npos) << Part << " in " << Text;
    }
    try {
        W.WriteExport(Dir.Path("missing folder\\ping.csv"), false);
        ADD_FAILURE() << "the export must fail";
    } catch (const Exception& E) {
        EXPECT_NE(std::string(E.what()).find("missing folder"), std::string::npos) << E.what();
    }
    ui::AnswerFileDialog(std::nullopt);
    W.acExportDowntimeData->Execute();  // cancelled: nothing happens
}

// Run by uptime_export_readback.py, which names the folder and reads the files back with Python's parsers:
// the ping and outage rows of the three seeded days in each format, and what the parsers should find of
// the locale's formats (the days, times and CSV separator as this program writes them).
TEST_F(UptimeWindowTest, DISABLED_WritesEachFormatForTheParsers) {
    const char* Folder = std::getenv("KOVALIX_UPTIME_EXPORT_DIR");
    ASSERT_NE(Folder, nullptr) << "run through tests/windows/uptime_export_readback.py";
    SeedDays();
    TfmUptime& W = Open();
    for (const char* Ext : {"txt", "csv", "htm", "xml", "json"}) {
        W.WriteExport(std::string(Folder) + "\\ping." + Ext, false);
        W.WriteExport(std::string(Folder) + "\\outages." + Ext, true);
    }
    const TFormatSettings& F = FormatSettings();
    std::ofstream Facts(Utf8Path(std::string(Folder) + "\\facts.txt"), std::ios::binary);
    Facts << F.ListSeparator << "\n";
    for (int Back : {3, 2, 1}) Facts << Day(Back) << "\t" << FormatDateTime(F.ShortDateFormat, Today - Back) << "\n";
    for (const char* Time : {"10:00:00", "09:00:00", "14:05:30", "01:00:00", "02:00:00"})
        Facts << Time << "\t" << FormatDateTime(F.LongTimeFormat, TSQLiteDB::SQLToTime(Time)) << "\n";
}

TEST_F(UptimeWindowTest, ClearLogAsksFirstAndEmptiesBothTablesAndTheList) {
    SeedDays();
    TfmUptime& W = Open();
    Answer = ui::mrCancel;
    W.acClearLog->Execute();
    ASSERT_EQ(Boxes.size(), 1u);
    EXPECT_EQ(Boxes[0], "Clear the connection uptime log?");
    EXPECT_EQ(W.stUptime->RootNodeCount(), 3u);
    EXPECT_EQ(Count("SELECT (SELECT COUNT(*) FROM UPTIME) + (SELECT COUNT(*) FROM DOWNTIME)"), 6);
    Answer = ui::mrOk;
    W.acClearLog->Execute();
    EXPECT_EQ(W.stUptime->RootNodeCount(), 0u);
    EXPECT_EQ(Count("SELECT (SELECT COUNT(*) FROM UPTIME) + (SELECT COUNT(*) FROM DOWNTIME)"), 0);
    for (ui::TAction* A : {W.acClearLog, W.acExportPingData, W.acExportDowntimeData}) {
        A->Update();
        EXPECT_FALSE(A->Enabled()) << A->Name;
    }
}

// Another program holding the file: the reload's error is told once, the window keeps its rows and
// stays usable, and the first reload after the file is free catches up.
TEST_F(UptimeWindowTest, ALockedDatabaseIsToldOnceAndTheLogCatchesUpOnceItIsFree) {
    SeedDays();
    TfmUptime& W = Open();
    sqlite3* Other = nullptr;
    ASSERT_EQ(sqlite3_open(UsageDB().FileName().c_str(), &Other), SQLITE_OK);
    ASSERT_EQ(sqlite3_exec(Other, "BEGIN EXCLUSIVE", nullptr, nullptr, nullptr), SQLITE_OK);
    for (int I = 0; I < 3; ++I) Uptime().Listeners.Notify(nullptr);
    ASSERT_EQ(Boxes.size(), 1u);
    EXPECT_NE(Boxes[0].find("locked"), std::string::npos) << Boxes[0];
    EXPECT_EQ(W.stUptime->RootNodeCount(), 3u);
    W.stUptime->SetFocusedNode(W.stUptime->GetFirst());
    W.acDetails->Update();
    EXPECT_TRUE(W.acDetails->Enabled());

    const std::string Insert = "INSERT INTO UPTIME (DAY, HOUR, BEST_PING, PING_TOTAL, PING_COUNT) VALUES ('" + Day(0) +
                               "', 1, 7, 7, 1); COMMIT";
    ASSERT_EQ(sqlite3_exec(Other, Insert.c_str(), nullptr, nullptr, nullptr), SQLITE_OK);
    sqlite3_close(Other);
    Uptime().Listeners.Notify(nullptr);
    EXPECT_EQ(W.stUptime->RootNodeCount(), 4u);
    EXPECT_EQ(Boxes.size(), 1u);
}

}  // namespace
}  // namespace kovalix
