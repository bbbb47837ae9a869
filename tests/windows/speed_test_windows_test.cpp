// The speed-test window under wine: the log with the switch's figures, order and stars, bold rows of new
// tests, clearing, the schedule dialog reached from it, the panel after a failed description; and,
// started by tests/windows/speed_test_peers.py with the stand-in measuring service on loopback, a whole
// test, the retry question after a failed one and a refresh after a broken description.
//   KOVALIX_SPEED_PEER     the stand-in's base URL (plain HTTP)
//   KOVALIX_SPEED_CONTROL  its control file (JSON), as a path of this side
#include <gtest/gtest.h>

#include <cstdlib>
#include <deque>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "base/clock.h"
#include "base/datetime.h"
#include "core/db.h"
#include "core/formatter.h"
#include "core/net/ping.h"
#include "core/services/speed_test_auto.h"
#include "core/settings.h"
#include "shell/common_tree.h"
#include "shell/modal_buttons_frame.h"
#include "test_util.h"
#include "tests/shell/program_globals.h"
#include "ui/application.h"
#include "ui/button.h"
#include "ui/edit.h"
#include "ui/virtual_tree.h"
#include "ui_win/ui_test_util.h"
#include "windows/sched_speed_test.h"
#include "windows/speed_test.h"
#include "windows/state_switch.h"

namespace kovalix {
namespace {

using ui::Application;

// Returns an empty string for an unset variable, and the peer fixture uses that to skip.
std::string Env(const char* Name) {
    const char* Value = std::getenv(Name);
    return Value ? Value : "";
}

// Every echo answered at once in 7 ms.
class TQuickPing : public TPing {
public:
    // The 7 ms round trip here is the ping the whole peer test later expects in its stored row.
    bool Ping(const TIPAddr&, uint32_t, uint32_t& RoundTripMs, uint32_t& Ttl) override {
        RoundTripMs = 7;
        Ttl = 64;
        return true;
    }
    // MAC lookup always fails; the tests only need pings.
    bool ResolveMAC(const TIPAddr&, THWAddr&) override { return false; }
};

// Reads a cell through the tree's own CellText, so the tests see what the window shows or exports.
std::string Cell(TfmSpeedTest& Window, ui::TVirtualNode* Node, int Column, int TextType = ui::ttNormal) {
    std::string Text;
    Window.stSpeedTest->CellText(Node, Column, TextType, Text);
    return Text;
}

// Setup lives in Begin, not SetUp, so that the peer fixture can skip before anything starts. Begun
// then tells TearDown whether there is anything to undo.
class SpeedTestWindowTest : public testing::Test {
protected:
    // The service at BaseUrl; by default a port where nothing listens, so the description fails at once.
    void Begin(const std::string& BaseUrl = "http://127.0.0.1:9") {
        Begun = true;
        Application().Initialize();
        // Each message box's text is recorded and answered from the front of Answers. When the
        // queue is empty the answer is No, so an unplanned retry question is declined.
        test::BeginProgramGlobals(Dir.Path("Kovalix.db3"), [this](const ui::TMessageDlgArgs& Args) {
            Boxes.push_back(Args.Text);
            if (Answers.empty()) return static_cast<ui::TModalResult>(ui::mrNo);
            const ui::TModalResult Answer = Answers.front();
            Answers.pop_front();
            return Answer;
        });
        // Unhandled exceptions go into Boxes too, so checks that Boxes is empty also catch them.
        Application().OnException = [this](const std::string& Message) { Boxes.push_back(Message); };
        Settings().Load();
        // Frees any speed-test service still present before the links for these tests are set.
        FreeAutoSpeedTest();
        TSpeedTestLinks Links;
        Links.BaseUrl = BaseUrl;
        TIPAddr::TryParse("127.0.0.1", Links.PingAddress);
        // Every service built from these links pings through TQuickPing, so no real echo leaves
        // the machine.
        Links.CreatePing = [] { return std::make_unique<TQuickPing>(); };
        Links.StallTimeoutMs = 5000;
        SetAutoSpeedTestLinks(Links, {});
    }
    // The window is closed first, and the pump waits until the weak reference clears, meaning the
    // form is gone. Only then are the service and the program globals freed.
    void TearDown() override {
        if (!Begun) return;
        if (Window) {
            ui::TWeakRef<ui::TForm> Ref(Window);
            Window->Close();
            ui::PumpUntil([&] { return !Ref; });
        }
        FreeAutoSpeedTest();
        SetAutoSpeedTestLinks({}, {});
        test::EndProgramGlobals();
        Application().OnException = nullptr;
    }

    void Open() {
        Window = new TfmSpeedTest(nullptr);
        Window->Show();
    }
    // Each row gets the same address, location and operator; only the time and the figures vary.
    void Store(TDateTime When, int32_t Ping, int64_t AvgIn, int64_t AvgOut, int64_t MaxIn, int64_t MaxOut) {
        UsageDB().StoreSpeedTest({When, Ping, AvgIn, AvgOut, MaxIn, MaxOut, "198.51.100.7", "FRA", "Carrier"});
    }
    // Walks from the first node Index times and returns null when the tree has fewer rows.
    ui::TVirtualNode* Row(unsigned Index) {
        ui::TVirtualNode* Node = Window->stSpeedTest->GetFirst();
        for (unsigned I = 0; I < Index && Node; ++I) Node = Window->stSpeedTest->GetNext(Node);
        return Node;
    }
    // Runs the action's update first, so the enabled state reflects the present state instead of
    // the last idle update.
    bool Enabled(ui::TAction* Action) {
        Action->Update();
        return Action->Enabled();
    }

    test::TTempDir Dir;
    bool Begun = false;
    TfmSpeedTest* Window = nullptr;
    std::vector<std::string> Boxes;
    // Consumed front first by the message-box hook set up in Begin.
    std::deque<ui::TModalResult> Answers;
};

TEST_F(SpeedTestWindowTest, TheSwitchChangesFiguresStarsAndOrderOfTheLogAtOnce) {
    Begin();
    const TDateTime Day = EncodeDate(2026, 3, 4);
    // Older: averages 40/15 Mbit/s, maxima 100/20 (3 and 4 stars by the ping of 25 ms). Newer: 80/16
    // averages, 88/16 maxima, ping 10.
    Store(Day + 0.25, 25, 5000000, 1875000, 12500000, 2500000);
    Store(Day + 0.5, 10, 10000000, 2000000, 11000000, 2000000);
    Open();
    ASSERT_EQ(Window->stSpeedTest->RootNodeCount(), 2u);
    // Index 1 is the maximum pair.
    EXPECT_EQ(Window->swSpeedType->ItemIndex(), 1) << "Maximum Speed at start";
    EXPECT_EQ(Window->ItemOf(Row(0))->Ping, 10) << "newest first";
    // The largest maximum download, 100 Mbit/s, comes from the older row.
    EXPECT_EQ(Window->Maxima().MaxIn, 12500000u);

    // The download sort uses the maxima while Maximum is selected: 88 Mbit/s comes before 100.
    Window->stSpeedTest->SortTree(scDownload, ui::TSortDirection::Ascending);
    EXPECT_EQ(Window->ItemOf(Row(0))->Ping, 10) << "88 below 100 Mbit/s";
    EXPECT_EQ(Cell(*Window, Row(1), scDownload), Formatter().FormatSpeed(12500000));
    // Ping 25 ms with a maximum of 100/20 Mbit/s gives 4 stars.
    EXPECT_EQ(Cell(*Window, Row(1), scRating, ttExportRaw), "4");
    EXPECT_EQ(Cell(*Window, Row(1), scRating, ttExport), "\xE2\x98\x85\xE2\x98\x85\xE2\x98\x85\xE2\x98\x85");

    Window->swSpeedType->Repaint();  // the segments are known once painted
    const ui::TRect Average = Window->swSpeedType->SegmentRects().at(0);
    // Presses 2 pixels inside the corner of the Average segment.
    Window->swSpeedType->PressAt({Average.Left + 2, Average.Top + 2});
    ASSERT_FALSE(Window->ShowsMaximum());
    // The ascending download sort stays in force but is redone at once on the averages.
    EXPECT_EQ(Window->ItemOf(Row(0))->Ping, 25) << "40 below 80 Mbit/s: the order follows the averages";
    EXPECT_EQ(Cell(*Window, Row(0), scDownload), Formatter().FormatSpeed(5000000));
    EXPECT_EQ(Cell(*Window, Row(0), scUpload), Formatter().FormatSpeed(1875000));
    // Averages of 40/15 Mbit/s with 25 ms give 3 stars.
    EXPECT_EQ(Cell(*Window, Row(0), scRating, ttExportRaw), "3");
    EXPECT_EQ(Cell(*Window, Row(0), scPing), "25 ms");
}

TEST_F(SpeedTestWindowTest, RowsOfTestsMadeAfterOpeningAreBoldAndClearLogEmptiesTheLog) {
    Begin();
    // A day before now, so this row is older than the window.
    Store(Now() - 1, 25, 5000000, 1875000, 12500000, 2500000);
    Open();
    // One second after now, so this row is newer than the window's opening. LoadLog then rereads
    // the database.
    Store(Now() + 1.0 / 86400, 10, 10000000, 2000000, 11000000, 2000000);
    Window->LoadLog();
    ASSERT_EQ(Window->stSpeedTest->RootNodeCount(), 2u);
    for (const auto& [Index, Bold] : {std::pair{0u, true}, std::pair{1u, false}}) {
        ui::TCellTextStyle Style;
        // A null canvas is passed; only the style the handler sets is checked.
        Window->stSpeedTest->OnPaintText(nullptr, Row(Index), scTime, Style);
        EXPECT_EQ(Style.Font.Bold, Bold) << "row " << Index;
    }

    EXPECT_TRUE(Enabled(Window->acClear));
    // Cancel is the answer to the confirmation, so nothing may be deleted.
    Answers = {ui::mrCancel};
    Window->acClear->Execute();
    EXPECT_EQ(Boxes, (std::vector<std::string>{"Clear all records?"}));
    EXPECT_EQ(UsageDB().GetSpeedTests().size(), 2u) << "Cancel keeps the rows";
    Answers = {ui::mrOk};
    Window->acClear->Execute();
    EXPECT_TRUE(UsageDB().GetSpeedTests().empty());
    EXPECT_EQ(Window->stSpeedTest->RootNodeCount(), 0u);
    // With no rows, the clear action disables itself.
    EXPECT_FALSE(Enabled(Window->acClear)) << "nothing left to clear";
}

TEST_F(SpeedTestWindowTest, WithoutADescriptionStartIsOffAndThePanelShowsWhy) {
    // The default base URL has nothing listening, so the description fails.
    Begin();
    Open();
    // Waits up to 10 seconds for the description to fail.
    ASSERT_TRUE(ui::PumpUntil([] { return AutoSpeedTest().DescriptionFailed; }, 10000));
    // Without a description no test can start, but Refresh stays available to try again.
    EXPECT_FALSE(Enabled(Window->acStart));
    EXPECT_TRUE(Enabled(Window->acRefresh));
    // In words, with the system's code after them.
    EXPECT_EQ(Window->ConnInfo->Line1(), "Could not connect to 127.0.0.1:9 (error 12029)");
    EXPECT_EQ(Window->ConnInfo->Line2(), "");
    EXPECT_EQ(Window->acStart->Caption(), "Start");
}

// At program exit the service goes before the windows: their idle updates and timer must not start a
// new one.
TEST_F(SpeedTestWindowTest, AWindowOutlivingTheServiceStartsNoNewOne) {
    Begin();
    Open();
    // Frees the service while the window is still open.
    FreeAutoSpeedTest();
    EXPECT_FALSE(Enabled(Window->acStart));
    EXPECT_FALSE(Enabled(Window->acRefresh));
    // Painting the gauge must not bring back a service either.
    Window->pbGauge->Repaint();
    EXPECT_FALSE(AutoSpeedTestExists());
}

// The dialog is modal, so the callback queued by QueueUntil has to find and drive it from inside
// its modal loop.
TEST_F(SpeedTestWindowTest, TheScheduleButtonOpensTheDialogThatStoresBothSettings) {
    Begin();
    Open();
    // Starts as true so that a dialog never found also fails the check below.
    bool OkFor1441 = true;
    ui::QueueUntil([&] {
        for (ui::TForm* Form : ui::Screen().Forms())
            if (auto* Dialog = dynamic_cast<TfmSchedSpeedTest*>(Form); Dialog && Dialog->Visible() && Dialog->Modal()) {
                Dialog->edInterval->SetText("1441");
                // With 1441 minutes typed, OK must be disabled.
                OkFor1441 = Dialog->fmModalControls->btOK->Enabled();
                Dialog->edInterval->SetText("5");
                Dialog->cbEnable->SetChecked(true);
                // The click is posted, not sent, so the dialog's own loop handles it after this
                // callback returns.
                PostMessageW(Dialog->fmModalControls->btOK->Handle(), BM_CLICK, 0, 0);
                return true;
            }
        return false;
    });
    Window->acSchedule->Execute();
    EXPECT_FALSE(OkFor1441);
    EXPECT_TRUE(Settings().EnableAutoSpeedTest);
    EXPECT_EQ(Settings().AutoSpeedTestMinutes, 5);
    // Reloading from storage shows the settings were saved, not only held in memory.
    Settings().Load();
    EXPECT_TRUE(Settings().EnableAutoSpeedTest) << "saved";
}

// ---- Against the stand-in ------------------------------------------------------------------------------------------

class SpeedTestPeerTest : public SpeedTestWindowTest {
protected:
    void SetUp() override {
        Peer = Env("KOVALIX_SPEED_PEER");
        // Skips before Begin, so Begun stays false and TearDown does nothing.
        if (Peer.empty()) GTEST_SKIP() << "started by tests/windows/speed_test_peers.py";
        // Empty JSON sets the control file back to its defaults before the service first asks for
        // a description.
        Control(R"({})");
        Begin(Peer);
    }
    // Truncates the control file and rewrites it whole with the given JSON.
    void Control(const std::string& Json) { std::ofstream(Env("KOVALIX_SPEED_CONTROL"), std::ios::trunc) << Json; }

    std::string Peer;
};

TEST_F(SpeedTestPeerTest, AWholeTestShowsItsPhasesAndAddsABoldRowWithStars) {
    // Loopback under wine takes 500 MiB in less than the two buckets a rate needs.
    Control(R"({"rate": 250000000})");
    Open();
    ASSERT_TRUE(ui::PumpUntil([] { return AutoSpeedTest().MetaReady; }, 10000));
    EXPECT_EQ(Window->ConnInfo->Line1(), "Your IP address: 198.51.100.7 Example Carrier");
    EXPECT_EQ(Window->ConnInfo->Line2(), "Nearest testing server: Frankfurt-am-Main DE");
    // The caption joins the two lines with a newline.
    EXPECT_EQ(Window->ConnInfo->Caption(), Window->ConnInfo->Line1() + "\n" + Window->ConnInfo->Line2())
        << "what tools that read the screen see";
    ASSERT_TRUE(Enabled(Window->acStart));

    Window->acStart->Execute();
    EXPECT_EQ(Window->acStart->Caption(), "Stop");
    EXPECT_EQ(Window->acStart->ImageIndex(), 0);
    EXPECT_FALSE(Enabled(Window->acRefresh)) << "not while a test runs";
    std::vector<std::string> Shown;
    // Each pass repaints the gauge and records its text whenever the first three bytes change.
    // Those bytes are one three-byte UTF-8 symbol, so each phase is recorded once. The wait lasts
    // up to 180 seconds, until the service is no longer busy.
    ASSERT_TRUE(ui::PumpUntil(
        [&] {
            Window->pbGauge->Repaint();
            const std::string& Text = Window->GaugeView().Text();
            // The gauge caption always mirrors the painted text.
            EXPECT_EQ(Window->pbGauge->Caption(), Text);
            if (!Text.empty() && (Shown.empty() || Shown.back().substr(0, 3) != Text.substr(0, 3)))
                Shown.push_back(Text);
            return !AutoSpeedTest().Busy;
        },
        180000));
    ASSERT_GE(Shown.size(), 3u);
    EXPECT_EQ(Shown[0].substr(0, 3), "\xE2\x8C\x9B") << "the hourglass while pinging";
    EXPECT_EQ(Shown[1].substr(0, 3), "\xE2\x96\xB2") << "up first";
    EXPECT_EQ(Shown[2].substr(0, 3), "\xE2\x96\xBC");
    // A failure streams the first recorded box or exception.
    EXPECT_TRUE(Boxes.empty()) << Boxes.front();
    ASSERT_EQ(Window->stSpeedTest->RootNodeCount(), 1u);
    const TSpeedTestItem& Stored = *Window->ItemOf(Row(0));
    // The row is new because it was stored after the window opened.
    EXPECT_TRUE(Window->IsNew(Stored));
    EXPECT_EQ(Stored.Ping, 7);
    EXPECT_GT(Stored.AvgIn, 0);
    EXPECT_GT(Stored.MaxOut, 0);
    EXPECT_EQ(Stored.Location, "Frankfurt-am-Main");
    EXPECT_EQ(Window->acStart->Caption(), "Start");
    EXPECT_EQ(Window->acStart->ImageIndex(), 1);
}

TEST_F(SpeedTestPeerTest, AFailedTestAsksToRetryAndYesRunsItAgain) {
    // Both transfers fail with status 500, so every test fails.
    Control(R"({"down_status": 500, "up_status": 500})");
    Open();
    ASSERT_TRUE(ui::PumpUntil([] { return AutoSpeedTest().MetaReady; }, 10000));
    // Yes answers the first failure's question and runs the test again. No answers the second and
    // stops.
    Answers = {ui::mrYes, ui::mrNo};
    Window->acStart->Execute();
    ASSERT_TRUE(ui::PumpUntil([&] { return Boxes.size() == 2 && !AutoSpeedTest().Busy; }, 60000));
    const std::string Question = "Last speed test was unsuccessful. Do you want to try again?";
    EXPECT_EQ(Boxes, (std::vector<std::string>{Question, Question}));
    // Failed tests store no row.
    EXPECT_TRUE(UsageDB().GetSpeedTests().empty());
    EXPECT_EQ(Window->acStart->Caption(), "Start");
}

// A service that answers, but not with a description, is named in the panel with what it answered.
TEST_F(SpeedTestPeerTest, AnErrorStatusOrAnEmptyDescriptionIsToldInThePanel) {
    // Removes the scheme prefix, leaving host and port as the panel names them.
    const std::string Server = Peer.substr(std::string("http://").size());
    const struct {
        const char* Control;
        std::string Shown;
    } Cases[] = {
        {R"({"meta_status": 503})", "The server " + Server + " answered 503 Service Unavailable"},
        {R"({"meta_status": 404})", "The server " + Server + " answered 404 Not Found"},
        {R"({"meta": "missing"})", "The speed-test service sent no description of this connection"},
    };
    for (const auto& Case : Cases) {
        SCOPED_TRACE(Case.Control);
        Control(Case.Control);
        // The first case opens the window; later cases refresh the same window, so each error
        // replaces the last.
        if (!Window)
            Open();
        else
            Window->acRefresh->Execute();
        ASSERT_TRUE(ui::PumpUntil([] { return AutoSpeedTest().DescriptionFailed; }, 10000));
        EXPECT_EQ(Window->ConnInfo->Line1(), Case.Shown);
        EXPECT_EQ(Window->ConnInfo->Line2(), "");
        EXPECT_FALSE(Enabled(Window->acStart));
    }
}

TEST_F(SpeedTestPeerTest, RefreshAfterABrokenDescriptionFillsThePanelAndKeepsTheWindowListening) {
    // The service answers the description request, but not with valid JSON.
    Control(R"({"meta": "broken"})");
    Open();
    ASSERT_TRUE(ui::PumpUntil([] { return AutoSpeedTest().DescriptionFailed; }, 10000));
    EXPECT_NE(Window->ConnInfo->Line1().find("broken JSON"), std::string::npos) << Window->ConnInfo->Line1();
    EXPECT_FALSE(Enabled(Window->acStart));

    // From here the description is valid, but both transfers fail.
    Control(R"({"down_status": 500, "up_status": 500})");
    Window->acRefresh->Execute();
    ASSERT_TRUE(ui::PumpUntil([] { return AutoSpeedTest().MetaReady; }, 10000));
    EXPECT_EQ(Window->ConnInfo->Line2(), "Nearest testing server: Frankfurt-am-Main DE");
    // The new service tells the window of its end: the question comes once.
    Window->acStart->Execute();
    // Answers is empty, so the hook answers No and no retry follows the single question.
    ASSERT_TRUE(ui::PumpUntil([&] { return !Boxes.empty() && !AutoSpeedTest().Busy; }, 60000));
    EXPECT_EQ(Boxes.size(), 1u);
}

}  // namespace
}  // namespace kovalix
