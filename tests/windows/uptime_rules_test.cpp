// The connection monitor's windows without a window: the rating's marks, the log read from a seeded
// database and refilled in place or rebuilt, its cells, the downtime view's bars and rows, the stars and
// the status box.
#include "windows/uptime_rules.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "base/clock.h"
#include "core/db.h"
#include "core/formatter.h"
#include "core/services/reporting.h"
#include "core/services/uptime.h"
#include "shell/common_tree_rules.h"
#include "tests/core/sql_query_util.h"
#include "ui/canvas_recording.h"
#include "usage_fixture.h"
#include "windows/uptime_view.h"

namespace kovalix {
namespace {

using test::TFakeClock;

// A tree model that lets the log initialise its nodes, as the window's tree event does.
class TLogTree : public ui::TTreeModel {
public:
    TUptimeLog* Log = nullptr;

protected:
    void DoInitNode(ui::TVirtualNode*, ui::TVirtualNode* Node, ui::TNodeInitStates&) override { Log->InitNode(Node); }
};

const TDateTime Today = EncodeDate(2025, 3, 8);

class UptimeRulesTest : public ::testing::Test {
protected:
    void SetUp() override {
        SetClock(&Clock);
        Clock.Moment = Today + 0.5;
        Tree.Log = &Log;
    }
    void TearDown() override { SetClock(nullptr); }

    void Exec(const std::string& SQL) {
        const auto Lock = DB->Guard();
        DB->Exec(SQL);
    }

    std::unique_ptr<TKovalixDB> DB = TKovalixDB::OpenOrThrow(":memory:");
    TFakeClock Clock;
    TLogTree Tree;
    TUptimeLog Log{Tree};
    TFormatter Formatter;
};

TEST(UptimeRatingTest, TheDayTakesTheSmallerOfThePingAndTheDowntimeMark) {
    struct TCase {
        int32_t MeanPing, Downtime;
        int Stars;
    };
    const TCase Cases[] = {
        // The three worked days.
        {15, 0, 5},
        {15, 45, 4},
        {120, 700, 1},
        // Every boundary of the ping mark, without downtime.
        {0, 0, 5},
        {19, 0, 5},
        {20, 0, 4},
        {49, 0, 4},
        {50, 0, 3},
        {99, 0, 3},
        {100, 0, 2},
        {150, 0, 2},
        {151, 0, 1},
        // Every boundary of the downtime mark, with a fast ping.
        {0, 29, 5},
        {0, 30, 4},
        {0, 119, 4},
        {0, 120, 3},
        {0, 299, 3},
        {0, 300, 2},
        {0, 599, 2},
        {0, 600, 1},
        // Values no monitor writes mark the lowest.
        {-1, 0, 1},
        {0, -1, 1},
        {INT32_MIN, INT32_MIN, 1},
        {INT32_MAX, INT32_MAX, 1},
    };
    for (const TCase& C : Cases)
        EXPECT_EQ(UptimeRating(C.MeanPing, C.Downtime), C.Stars) << C.MeanPing << " ms, " << C.Downtime << " s";
}

TEST_F(UptimeRulesTest, TheLogHoldsEachDaysBestPingMeanOfHourlyMeansAndDowntimeNewestFirst) {
    // 7 March: hours with means 10 (30/3) and 21 (43/2: the integer division), averaged to 15 (15.5 read
    // as an integer); two outages. 6 March: no outage reads 0.
    Exec("INSERT INTO UPTIME (DAY, HOUR, BEST_PING, PING_TOTAL, PING_COUNT) VALUES "
         "('2025-03-07', 9, 8, 30, 3), ('2025-03-07', 10, 12, 43, 2), ('2025-03-06', 23, 40, 120, 2)");
    Exec("INSERT INTO DOWNTIME (DAY, STARTED, DURATION) VALUES ('2025-03-07', '09:10:00', 45), "
         "('2025-03-07', '10:00:00', 30), ('2025-03-05', '01:00:00', 99)");
    const std::vector<TUptimeItem> Days = DB->GetUptimeLog();
    ASSERT_EQ(Days.size(), 2u) << "a day with outages but no pings has no row";
    EXPECT_EQ(Days[0], (TUptimeItem{EncodeDate(2025, 3, 7), 8, 15, 75}));
    EXPECT_EQ(Days[1], (TUptimeItem{EncodeDate(2025, 3, 6), 40, 60, 0}));
}

// Rows only a hand-edited or damaged file holds: each still becomes a day, nothing divides by zero, and
// the exports write them too.
TEST_F(UptimeRulesTest, RowsNoMonitorWritesStillShowInTheLogTheViewAndTheExports) {
    Exec("INSERT INTO UPTIME (DAY, HOUR, BEST_PING, PING_TOTAL, PING_COUNT) VALUES "
         "('2025-03-07', 1, 5, 50, 0), ('2025-03-06', 2, -7, -70, 1), "
         "('2025-03-05', 3, 9223372036854775807, 9223372036854775807, 1), ('2025-13-45', 99, 1, 1, 1), "
         "('2025-03-04', 4, 3, 9223372036854775807, -1)");
    Exec("INSERT INTO DOWNTIME (DAY, STARTED, DURATION) VALUES ('2025-03-07', '00:00:00', 200000), "
         "('2025-03-05', '01:00:00', 9223372036854775807), ('2025-03-05', '02:00:00', 9223372036854775807), "
         "('2025-03-06', 'noon', 5)");
    const std::vector<TUptimeItem> Days = DB->GetUptimeLog();
    ASSERT_EQ(Days.size(), 5u);
    EXPECT_EQ(Days[0].Day, 0) << "a day that is no date reads as day 0 (sorted first as text)";
    EXPECT_EQ(Days[1], (TUptimeItem{EncodeDate(2025, 3, 7), 5, 0, 200000})) << "no samples: no mean";
    EXPECT_EQ(Days[2], (TUptimeItem{EncodeDate(2025, 3, 6), -7, -70, 5}));
    EXPECT_EQ(Days[3], (TUptimeItem{EncodeDate(2025, 3, 5), INT32_MAX, INT32_MAX, INT32_MAX}))
        << "values beyond 32 bits are held, and two huge outages do not overflow the sum";
    EXPECT_EQ(Days[4].MeanPing, INT32_MIN);
    EXPECT_EQ(UptimeCellText(Days[1], ucDowntime, ui::ttNormal, Formatter), "55h 33m") << "longer than a day";

    const std::vector<THourlyPing> Bars = HourlyPings(DB->GetUptimeHours(EncodeDate(2025, 3, 7)));
    ASSERT_EQ(Bars.size(), 1u);
    EXPECT_EQ(Bars[0].AverageMs, 0u);
    EXPECT_EQ(HourlyPings({{2, -70, 1}, {99, 7, 1}, {3, INT64_MIN, -1}}).at(1).Label, "99");
    EXPECT_EQ(HourlyPings({{2, -70, 1}})[0].AverageMs, 0u) << "a negative mean draws no bar";
    EXPECT_EQ(DB->GetDowntimes(EncodeDate(2025, 3, 6)).at(0).Started, 0) << "a start that is no time reads midnight";

    for (bool Downtime : {false, true}) {
        TMemoryStream Stream;
        {
            std::unique_ptr<TReportWriter> Writer = CreateReportWriter(TExportFormat::Csv, Stream, "");
            Writer->BeginTable("export", "Connection Monitor");
            if (Downtime)
                DB->ExportDowntimeRows(*Writer);
            else
                DB->ExportUptimeRows(*Writer);
            Writer->EndTable();
        }
        const std::string& Text = Stream.Bytes;
        const std::vector<std::string> Rows =
            Downtime ? std::vector<std::string>{"2025-03-05,01:00:00,2147483647", "2025-03-06,00:00:00,5",
                                                "2025-03-07,00:00:00,200000"}
                     : std::vector<std::string>{"2025-03-04,04:00:00,3,0", "2025-03-05,03:00:00,2147483647,",
                                                "2025-03-06,02:00:00,-7,-70", "2025-03-07,01:00:00,5,0",
                                                "1899-12-30,00:00:00,1,1"};
        for (const std::string& Row : Rows) EXPECT_NE(Text.find(Row), std::string::npos) << Row << " in\n" << Text;
    }
}

TEST_F(UptimeRulesTest, ANewReadingWithTheSameDayCountUpdatesInPlaceAndANewDayRebuilds) {
    EXPECT_TRUE(Log.Apply({{Today, 10, 12, 0}, {Today - 1, 30, 35, 60}}));
    ASSERT_EQ(Tree.RootNodeCount(), 2u);
    ui::TVirtualNode* Second = Tree.GetNext(Tree.GetFirst());
    Tree.SetSelected(Second, true);
    Tree.SetFocusedNode(Second);
    ASSERT_EQ(Log.ItemOf(Second), &Log[1]);

    EXPECT_FALSE(Log.Apply({{Today, 9, 13, 0}, {Today - 1, 30, 35, 90}}));
    EXPECT_EQ(Tree.GetNext(Tree.GetFirst()), Second) << "the nodes stay";
    EXPECT_TRUE(Tree.Selected(Second));
    EXPECT_EQ(Tree.FocusedNode(), Second);
    EXPECT_EQ(*Log.ItemOf(Second), (TUptimeItem{Today - 1, 30, 35, 90}));
    EXPECT_EQ(Log.ItemOf(Tree.GetFirst())->BestPing, 9);

    // A new day: the list is made again, the newest day first.
    EXPECT_TRUE(Log.Apply({{Today + 1, 7, 7, 0}, {Today, 9, 13, 0}, {Today - 1, 30, 35, 90}}));
    ASSERT_EQ(Tree.RootNodeCount(), 3u);
    EXPECT_EQ(Tree.SelectedCount(), 0u);
    EXPECT_EQ(Log.ItemOf(Tree.GetFirst())->Day, Today + 1);
    EXPECT_TRUE(Log.Apply({}));
    EXPECT_EQ(Tree.RootNodeCount(), 0u);
}

TEST_F(UptimeRulesTest, LogCellsByTextTypeAndTheirOrder) {
    const TUptimeItem Day{Today - 1, 18, 22, 75};  // rated 4
    struct TCase {
        int Column, TextType;
        std::string Text;
    };
    const TCase Cases[] = {
        {ucDate, ui::ttNormal, "Yesterday"},
        {ucDate, ttExport, "3/7/2025"},
        {ucDate, ttExportRaw, "2025-03-07"},
        {ucDowntime, ui::ttNormal, "1m 15s"},
        {ucDowntime, ttExport, "1m 15s"},
        {ucDowntime, ttExportRaw, "75"},
        {ucBestPing, ui::ttNormal, "18 ms"},
        {ucBestPing, ttExportRaw, "18"},
        {ucMeanPing, ttExport, "22 ms"},
        {ucMeanPing, ttExportRaw, "22"},
        {ucRating, ui::ttNormal, ""},
        {ucRating, ttExport, "\u2605\u2605\u2605\u2605"},
        {ucRating, ttExportRaw, "4"},
        {ucBestPing, ttStatic, ""},
        {7, ui::ttNormal, ""},
    };
    for (const TCase& C : Cases)
        EXPECT_EQ(UptimeCellText(Day, C.Column, C.TextType, Formatter), C.Text) << C.Column << "/" << C.TextType;
    EXPECT_EQ(UptimeCellText({Today, 1, 1, 0}, ucDowntime, ui::ttNormal, Formatter), "") << "no outage, no text";
    EXPECT_EQ(UptimeCellText({Today, 1, 1, 0}, ucDate, ui::ttNormal, Formatter), "Today");

    const TUptimeItem Other{Today, 30, 10, 0};  // rated 5
    const std::pair<int, int> Orders[] = {{ucDate, -1},    {ucDowntime, 1}, {ucBestPing, -1},
                                          {ucMeanPing, 1}, {ucRating, -1},  {9, 0}};
    for (const auto& [Column, Order] : Orders) EXPECT_EQ(CompareUptimeItems(Day, Other, Column), Order) << Column;
}

TEST_F(UptimeRulesTest, TheDowntimeViewShowsEachHoursMeanAndEachOutage) {
    const TDateTime Day = EncodeDate(2025, 3, 7);
    Exec("INSERT INTO UPTIME (DAY, HOUR, BEST_PING, PING_TOTAL, PING_COUNT) VALUES ('2025-03-07', 5, 20, 100, 3), "
         "('2025-03-07', 0, 10, 10, 1), ('2025-03-07', 1, 4, 9, 2), ('2025-03-08', 2, 1, 1, 1)");
    Exec("INSERT INTO DOWNTIME (DAY, STARTED, DURATION) VALUES ('2025-03-07', '14:05:30', 75), "
         "('2025-03-07', '02:00:00', 5), ('2025-03-08', '03:00:00', 7)");
    const std::vector<THourlyPing> Bars = HourlyPings(DB->GetUptimeHours(Day));
    ASSERT_EQ(Bars.size(), 3u);
    EXPECT_EQ(Bars[0].Label, "12:00 AM");
    EXPECT_EQ(Bars[1].Label, "1:00 AM");
    EXPECT_EQ(Bars[2].Label, "5:00 AM");
    EXPECT_EQ(Bars[0].AverageMs, 10u);
    EXPECT_EQ(Bars[1].AverageMs, 4u) << "9 div 2";
    EXPECT_EQ(Bars[2].AverageMs, 33u) << "100 div 3";
    EXPECT_EQ(PingValueText(33), "33 ms");

    const std::vector<TDowntimeItem> Outages = DB->GetDowntimes(Day);
    ASSERT_EQ(Outages.size(), 2u);
    const TDowntimeItem& Outage = Outages[1];
    EXPECT_EQ(DowntimeCellText(Outage, Day, dcTime, ui::ttNormal, Formatter), "2:05 PM");
    EXPECT_EQ(DowntimeCellText(Outage, Day, dcTime, ttExport, Formatter), "2:05 PM");
    EXPECT_EQ(DowntimeCellText(Outage, Day, dcTime, ttExportRaw, Formatter), "2025-03-07 14:05:30");
    EXPECT_EQ(DowntimeCellText(Outage, Day, dcDuration, ui::ttNormal, Formatter), "1m 15s");
    EXPECT_EQ(DowntimeCellText(Outage, Day, dcDuration, ttExportRaw, Formatter), "75");
    EXPECT_EQ(DowntimeCellText(Outage, Day, 2, ui::ttNormal, Formatter), "");
    EXPECT_TRUE(DB->GetDowntimes(Today + 7).empty());
    EXPECT_TRUE(DB->GetUptimeHours(Today + 7).empty());
}

TEST_F(UptimeRulesTest, ClearingTheLogEmptiesBothTablesOrNeither) {
    Exec("INSERT INTO UPTIME (DAY, HOUR, BEST_PING, PING_TOTAL, PING_COUNT) VALUES ('2025-03-07', 5, 20, 100, 3)");
    Exec("INSERT INTO DOWNTIME (DAY, STARTED, DURATION) VALUES ('2025-03-07', '14:05:30', 75)");
    Exec("CREATE TEMP TRIGGER KEEP BEFORE DELETE ON DOWNTIME BEGIN SELECT RAISE(ABORT, 'kept'); END");
    EXPECT_THROW(DB->ClearUptimeLog(), ESQLiteException);
    EXPECT_EQ(test::QueryCell(*DB, "SELECT COUNT(*) FROM UPTIME"), "1") << "the first delete is rolled back";
    Exec("DROP TRIGGER KEEP");
    DB->ClearUptimeLog();
    EXPECT_EQ(test::QueryCell(*DB, "SELECT (SELECT COUNT(*) FROM UPTIME) + (SELECT COUNT(*) FROM DOWNTIME)"), "0");
}

TEST(UptimeStarsTest, StarsFillTheShrunkCellFromTheLeftOneFifthOrOneHeightApart) {
    // 120 x 22 at 96 dpi: 114 x 16 inside; a star 19 wide (the height 16 plus 3).
    TStarLayout L = StarLayout({10, 40, 130, 62}, 96, 4);
    EXPECT_EQ(L.Area, (ui::TRect{13, 43, 127, 59}));
    ASSERT_EQ(L.Stars.size(), 4u);
    EXPECT_EQ(L.Stars[0], (ui::TRect{0, 0, 19, 16}));
    EXPECT_EQ(L.Stars[3], (ui::TRect{57, 0, 76, 16}));
    // A narrow cell: a fifth of the width wins. At 144 dpi the margin is 5 (4.5 rounded as MulDiv does).
    L = StarLayout({0, 0, 60, 30}, 144, 5);
    EXPECT_EQ(L.Area, (ui::TRect{5, 5, 55, 25}));
    EXPECT_EQ(L.Stars.back(), (ui::TRect{40, 0, 50, 20}));
    EXPECT_TRUE(StarLayout({0, 0, 5, 5}, 96, 5).Stars.empty());
    EXPECT_TRUE(StarLayout({0, 0, 100, 20}, 96, 0).Stars.empty());
}

TEST(UptimeStatusTest, TheBoxShowsThePictureAndTextsOfTheMonitorsState) {
    TFormatter F;
    struct TCase {
        TUptimeStatus Status;
        TUptimeStatusText Shown;
    };
    const TCase Cases[] = {
        {{false, 1, 12, 5}, {"", "", ""}},
        {{true, 0, NoPingReply, 0}, {"ONLINE", "", ""}},
        {{true, 1, 12, 3725}, {"ONLINE", "Online: Ping 12 ms", "Uptime: 1h 2m"}},
        {{true, 2, NoPingReply, 42}, {"OFFLINE", "Offline", "Downtime: 42s"}},
    };
    for (const TCase& C : Cases) {
        ui::TRecordingCanvas Canvas({300, 66});
        TUptimeStatusView View;
        View.Paint(Canvas, {300, 66}, C.Status, F);
        EXPECT_EQ(View.Shown().Picture, C.Shown.Picture);
        std::vector<std::string> Texts;
        int Bitmaps = 0;
        for (const ui::TCanvasOp& Op : Canvas.Ops()) {
            if (Op.Kind == ui::TCanvasOp::TKind::Text) Texts.push_back(Op.Text);
            if (Op.Kind == ui::TCanvasOp::TKind::Bitmap) ++Bitmaps;
        }
        std::vector<std::string> Expected;
        for (const std::string& T : {C.Shown.Line1, C.Shown.Line2})
            if (!T.empty()) Expected.push_back(T);
        EXPECT_EQ(Texts, Expected);
        EXPECT_EQ(Bitmaps, C.Shown.Picture.empty() ? 0 : 1);
        // The rounded box always: its outline in the first stroke.
        ASSERT_FALSE(Canvas.Ops().empty());
        EXPECT_EQ(Canvas.Ops()[0].Kind, ui::TCanvasOp::TKind::Fill);
    }
}

}  // namespace
}  // namespace kovalix
