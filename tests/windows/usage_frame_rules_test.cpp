/*
 * Tests the usage tree's row sources (general, per application, per computer) against an in-memory
 * database and a fake clock. Rows are filled with Clear, AddRow or AddDataRow and then EndUpdate,
 * which adds the Total row, and expanding a node reads its children from the database. TRowsTree
 * passes the tree model's hooks for freeing, text, comparing, expanding and collapsing to
 * whichever rows the fixture made last. For that reason the tree must be cleared while those rows
 * still exist. The checks cover order, sums, cell texts, hour, user and source filters, excluding
 * applications, per-column sorting, and usage bars measured against the Total row.
 */
#include "windows/usage_frame_rules.h"

#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <string>
#include <vector>

#include "base/clock.h"
#include "core/db.h"
#include "core/formatter.h"
#include "core/settings.h"
#include "shell/common_tree_rules.h"
#include "tests/core/sql_query_util.h"
#include "usage_fixture.h"

namespace kovalix {
namespace {

using test::Span;
using test::TFakeClock;

// A tree model that hands its hooks to the rows, as the frame's tree events do.
class TRowsTree : public ui::TTreeModel {
public:
    // Not owned. It is set by MakeRows before any node exists, and every hook below dereferences
    // it.
    TUsageRows* Rows = nullptr;
    ~TRowsTree() override { Clear(); }

protected:
    void DoFreeNode(ui::TVirtualNode* Node) override { Rows->FreeNode(Node); }
    void DoGetText(ui::TVirtualNode* Node, int Column, int TextType, std::string& Text) override {
        Rows->GetText(Node, Column, TextType, Text);
    }
    bool CompareByText(int) override { return false; }
    int DoCompareNodes(ui::TVirtualNode* A, ui::TVirtualNode* B, int Column) override {
        return Rows->CompareRows(A, B, Column);
    }
    bool DoExpanding(ui::TVirtualNode* Node) override { return Rows->Expanding(Node); }
    // Collapsing is always allowed. The rows drop the children but the node keeps its expand mark,
    // as CollapsingDrops... checks.
    bool DoCollapsing(ui::TVirtualNode* Node) override {
        Rows->Collapsing(Node);
        return true;
    }
};

// Sunday 2 March 2025 to Saturday 8 March; "today" is the Saturday.
const TDateTime Sunday = EncodeDate(2025, 3, 2);

class UsageFrameTest : public ::testing::Test {
protected:
    std::unique_ptr<TKovalixDB> DB = TKovalixDB::OpenOrThrow(":memory:");
    TFakeClock Clock;
    TRowsTree Tree;
    std::unique_ptr<TUsageRows> OwnedRows;
    TColor SavedRecv = 0, SavedSend = 0;
    bool SavedDark = false;

    // The clock moment is noon on Saturday 8 March, so that day reads "Today" and Friday reads
    // "Yesterday".
    void SetUp() override {
        SetClock(&Clock);
        Clock.Moment = Sunday + 6 + 0.5;
        // These settings are process-wide and some tests change them, so they are saved here and
        // restored in TearDown.
        SavedRecv = Settings().RecvColor;
        SavedSend = Settings().SendColor;
        SavedDark = Settings().DarkMode;
    }
    void TearDown() override {
        Tree.Clear();  // while the rows that free the items still exist
        Settings().RecvColor = SavedRecv;
        Settings().SendColor = SavedSend;
        Settings().DarkMode = SavedDark;
        SetClock(nullptr);
    }

    // Clears the tree first, while the previous rows can still free its items, then points the
    // tree at the new rows. Storing the new rows in OwnedRows destroys the old ones.
    template <class TRows>
    TRows* MakeRows() {
        Tree.Clear();
        auto Rows = std::make_unique<TRows>(Tree, *DB);
        TRows* Result = Rows.get();
        Tree.Rows = Result;
        OwnedRows = std::move(Rows);
        return Result;
    }

    void Sql(const std::string& Text) {
        // The database guard is held for the length of the statement.
        const auto Lock = DB->Guard();
        DB->Exec(Text);
    }
    // The first cell comes back as text; std::stoll throws if the cell is not a number.
    int64_t Scalar(const std::string& Text) { return std::stoll(test::QueryCell(*DB, Text)); }
    int64_t Adapter(const std::string& Name, bool Active = true, int Kind = 0) {
        return test::AdapterId(*DB, Name, Active, Kind);
    }
    int64_t User(const std::string& Name) { return test::UserId(*DB, Name); }
    int64_t Usage(int64_t AdapterId, int64_t UserId, TDateTime Day, int Hour, int64_t In, int64_t Out) {
        return test::InsertUsage(*DB, AdapterId, UserId, Day, Hour, In, Out);
    }

    // Lists only the direct children of Parent; a null Parent gives the root rows.
    std::vector<ui::TVirtualNode*> Children(ui::TVirtualNode* Parent) {
        std::vector<ui::TVirtualNode*> Result;
        for (auto* N = Tree.GetFirstChild(Parent); N; N = Tree.GetNextSibling(N)) Result.push_back(N);
        return Result;
    }
    TTreeUsageItem& Item(ui::TVirtualNode* Node) { return *Tree.NodeObject<TTreeUsageItem>(Node); }
};

// AddRow and AddDataRow return nullptr for a span without traffic, so EndUpdate leaves only the
// Total row.
TEST_F(UsageFrameTest, AFillWithoutTrafficGivesOnlyTheTotalRowWithZerosDatedAYearAhead) {
    auto Rows = MakeRows<TGeneralUsageRows>();
    Rows->Clear();
    EXPECT_EQ(Rows->AddRow("empty", Span(Sunday, Sunday, 0, 0)), nullptr);
    EXPECT_EQ(Rows->AddDataRow(std::make_unique<TTableData>("empty"), Span(Sunday, Sunday, 0, 0)), nullptr);
    Rows->EndUpdate();
    ASSERT_EQ(Tree.RootNodeCount(), 1u);
    const TTreeUsageItem& Total = Item(Tree.GetFirst());
    EXPECT_TRUE(Total.IsTotal);
    EXPECT_EQ(Total.ToString(), "Total");
    EXPECT_EQ(Total.Totals.Total(), 0u);
    // Noon on 8 March 2025 gives a Total dated 8 March 2026. This date is later than any real
    // period, so the Total row sorts after all of them by date.
    EXPECT_EQ(Total.Totals.FirstTime, EncodeDate(2026, 3, 8));
    EXPECT_FALSE(Tree.HasChildren(Tree.GetFirst()));
    EXPECT_FALSE(Tree.Updating());
}

TEST_F(UsageFrameTest, GeneralFillPutsTheNewestPeriodFirstAndTheTotalLastWithTheSumsAndTexts) {
    auto Rows = MakeRows<TGeneralUsageRows>();
    Rows->Clear();
    // The weeks are added out of order; EndUpdate puts the newest first and the Total last.
    Rows->AddRow("week 1", Span(Sunday - 14, Sunday - 8, 1, 2));
    Rows->AddRow("week 3", Span(Sunday, Sunday + 6, 5000000, 1));
    Rows->AddRow("week 2", Span(Sunday - 7, Sunday - 1, 100, 200));
    Rows->EndUpdate();
    std::vector<std::string> Texts;
    std::string Text;
    for (auto* N : Children(nullptr)) {
        Tree.CellText(N, 0, ui::ttNormal, Text);
        Texts.push_back(Text);
        EXPECT_EQ(Tree.HasChildren(N), !Item(N).IsTotal);
    }
    EXPECT_EQ(Texts, (std::vector<std::string>{"week 3", "week 2", "week 1", "Total"}));
    // 1 + 5000000 + 100 = 5000101 received and 2 + 1 + 200 = 203 sent; column 3 is their sum,
    // 5000304.
    EXPECT_EQ(Rows->TotalIn, 5000101u);
    EXPECT_EQ(Rows->TotalOut, 203u);

    ui::TVirtualNode* Total = Tree.GetLastChild(nullptr);
    // Columns 1, 2 and 3 are received, sent and both. Raw export gives plain digits, while normal
    // and export text go through FormatSize. Static text and column -1 give an empty string.
    for (auto [Column, Type, Expected] :
         std::vector<std::tuple<int, int, std::string>>{{1, ttExportRaw, "5000101"},
                                                        {2, ttExportRaw, "203"},
                                                        {3, ttExportRaw, "5000304"},
                                                        {1, ui::ttNormal, Formatter().FormatSize(5000101)},
                                                        {3, ttExport, Formatter().FormatSize(5000304)},
                                                        {1, ttStatic, ""},
                                                        {-1, ui::ttNormal, ""}}) {
        Rows->GetText(Total, Column, Type, Text);
        EXPECT_EQ(Text, Expected) << Column << " " << Type;
    }
}

TEST_F(UsageFrameTest, AWeekExpandsIntoItsDaysNewestFirstWithoutEmptyDaysAndADayIntoOneRowPerUsageRow) {
    const int64_t Lan = Adapter("{LAN}"), Wifi = Adapter("{WIFI}"), Alice = User("alice"), Bob = User("bob");
    Usage(Lan, Alice, Sunday, 9, 10, 1);
    Usage(Lan, Bob, Sunday, 9, 20, 2);     // same hour, another user: a row of its own
    Usage(Wifi, Alice, Sunday, 9, 40, 4);  // and another source
    Usage(Lan, Alice, Sunday, 14, 100, 10);
    // A day whose only row carries no traffic is not listed, so the week shows three days rather
    // than four.
    Usage(Lan, Alice, Sunday + 3, 8, 0, 0);  // a day without traffic
    Usage(Lan, Alice, Sunday + 5, 8, 1000, 0);
    Usage(Lan, Alice, Sunday + 6, 0, 0, 7);
    Usage(Lan, Alice, Sunday + 7, 8, 99999, 0);  // outside the week

    auto Rows = MakeRows<TGeneralUsageRows>();
    Rows->Clear();
    // The span's sums only label the row; the days and hours below it are read from USAGE.
    Rows->AddRow("week", Span(Sunday, Sunday + 6, 1177, 24));
    Rows->EndUpdate();
    ui::TVirtualNode* Week = Tree.GetFirst();
    Tree.SetExpanded(Week, true);
    const auto Days = Children(Week);
    ASSERT_EQ(Days.size(), 3u);
    const TDateTime Expected[] = {Sunday + 6, Sunday + 5, Sunday};
    for (size_t I = 0; I < Days.size(); ++I) {
        const TUsageTotals& T = Item(Days[I]).Totals;
        EXPECT_EQ(T.FirstTime, Expected[I]);
        EXPECT_EQ(T.LastTime, Expected[I]);
        EXPECT_EQ(T.RangeStart, Expected[I]);
        EXPECT_EQ(T.RangeEnd, Expected[I]);
        EXPECT_TRUE(Tree.HasChildren(Days[I]));
    }
    EXPECT_EQ(Item(Days[0]).ToString(), "Today");
    EXPECT_EQ(Item(Days[1]).ToString(), "Yesterday");
    EXPECT_EQ(Item(Days[2]).ToString(), Formatter().FormatDate(Sunday, false));
    // Sunday totals 10 + 20 + 40 + 100 = 170 received and 1 + 2 + 4 + 10 = 17 sent. The row on 9
    // March falls outside the range.
    EXPECT_EQ(Item(Days[2]).Totals.DataIn, 170u);
    EXPECT_EQ(Item(Days[2]).Totals.DataOut, 17u);

    Tree.SetExpanded(Days[2], true);
    const auto Hours = Children(Days[2]);
    ASSERT_EQ(Hours.size(), 4u);
    // Hour rows cover a whole hour (14:00 to 14:59) and come newest hour first. Each USAGE row is
    // its own leaf: the three 9:00 rows add up to 10 + 20 + 40 = 70.
    EXPECT_EQ(Item(Hours[0]).Totals.DataIn, 100u);  // 14:00 first, then the three rows of 9:00
    EXPECT_EQ(Item(Hours[0]).Totals.FirstTime, Sunday + EncodeTime(14, 0, 0, 0));
    EXPECT_EQ(Item(Hours[0]).Totals.LastTime, Sunday + EncodeTime(14, 59, 0, 0));
    EXPECT_EQ(Item(Hours[0]).ToString(), Item(Hours[0]).Totals.TimeRangeText());
    uint64_t NineIn = 0;
    for (size_t I = 1; I < 4; ++I) {
        NineIn += Item(Hours[I]).Totals.DataIn;
        EXPECT_EQ(Item(Hours[I]).Totals.FirstTime, Sunday + EncodeTime(9, 0, 0, 0));
        EXPECT_FALSE(Tree.HasChildren(Hours[I]));
    }
    EXPECT_EQ(NineIn, 70u);

    // A per-day row (its range is one day) gives hours directly.
    Rows->Clear();
    Rows->AddRow("day", Span(Sunday + 5, Sunday + 5, 1000, 0));
    Rows->EndUpdate();
    Tree.SetExpanded(Tree.GetFirst(), true);
    ASSERT_EQ(Children(Tree.GetFirst()).size(), 1u);
    EXPECT_EQ(Item(Children(Tree.GetFirst())[0]).Totals.FirstTime, Sunday + 5 + EncodeTime(8, 0, 0, 0));
}

TEST_F(UsageFrameTest, CollapsingDropsTheChildrenAndTheNextExpansionReadsThemAgain) {
    const int64_t Lan = Adapter("{LAN}"), Alice = User("alice");
    const int64_t Row = Usage(Lan, Alice, Sunday, 9, 10, 1);
    auto Rows = MakeRows<TGeneralUsageRows>();
    Rows->Clear();
    Rows->AddRow("day", Span(Sunday, Sunday, 10, 1));
    Rows->EndUpdate();
    ui::TVirtualNode* Day = Tree.GetFirst();
    Tree.SetExpanded(Day, true);
    ASSERT_EQ(Tree.ChildCount(Day), 1u);
    const unsigned Before = Tree.TotalCount();

    // Collapsing frees the child nodes (the total count drops by one) but keeps the node
    // expandable.
    Tree.SetExpanded(Day, false);
    EXPECT_EQ(Tree.ChildCount(Day), 0u);
    EXPECT_TRUE(Tree.HasChildren(Day));
    EXPECT_EQ(Tree.TotalCount(), Before - 1);

    Sql("UPDATE USAGE SET DATA_IN = 555 WHERE ID = " + std::to_string(Row));
    Usage(Lan, Alice, Sunday, 10, 1, 1);
    // Expanding again reads the database again: it picks up both the edited 9:00 value and the new
    // 10:00 row, which comes first.
    Tree.SetExpanded(Day, true);
    const auto Hours = Children(Day);
    ASSERT_EQ(Hours.size(), 2u);
    EXPECT_EQ(Item(Hours[1]).Totals.DataIn, 555u);
}

// In the filter, hsIgnoreHour means every hour that is not ignored. The 10:00 row (1000) never
// counts, and neither does the inactive source (10000). All hours give 1 + 10 + 100 = 111. On-peak
// gives 10 + 100 = 110, and off-peak gives 1. "O'Brien" gives 1 + 100 = 101, and "Bob's LAN" gives
// 1 + 10 = 11. "O" and "Bob" only match exactly, and the quoted string matches no user.
TEST_F(UsageFrameTest, DayAndHourRowsFollowTheHourUserAndSourceFiltersWithNamesBoundAsValues) {
    // Sunday 8:00 is off-peak, 9:00 on-peak in the default grid; 10:00 is made ignored.
    Sql("UPDATE HOUR SET STATUS = 'I' WHERE WEEK_DAY = 0 AND HOUR_DAY = 10");
    const int64_t Quoted = Adapter("Bob's LAN"), Other = Adapter("Bob"), Off = Adapter("{OFF}", false);
    const int64_t Irish = User("O'Brien"), Plain = User("O");
    Usage(Quoted, Irish, Sunday, 8, 1, 0);
    Usage(Quoted, Plain, Sunday, 9, 10, 0);
    Usage(Other, Irish, Sunday, 9, 100, 0);
    Usage(Other, Plain, Sunday, 10, 1000, 0);
    Usage(Off, Irish, Sunday, 9, 10000, 0);  // an inactive source never counts

    struct Case {
        THourStatus Status;
        std::string User, Adapter;
        uint64_t DayIn;
        size_t HourRows;
    };
    const Case Cases[] = {
        {hsIgnoreHour, "", "", 111, 3},
        {hsOnPeakHour, "", "", 110, 2},
        {hsOffPeakHour, "", "", 1, 1},
        {hsIgnoreHour, "O'Brien", "", 101, 2},
        {hsIgnoreHour, "", "Bob's LAN", 11, 2},
        {hsOnPeakHour, "O", "Bob's LAN", 10, 1},
        {hsIgnoreHour, "x' OR '1'='1", "", 0, 0},
    };
    auto Rows = MakeRows<TGeneralUsageRows>();
    for (const Case& C : Cases) {
        // LoadDays and LoadHours read their filter through this hook. The lambda captures C by
        // reference, so each pass applies its own case.
        Rows->FilterProvider = [&](THourStatus& Status, std::string& User, std::string& Adapter) {
            Status = C.Status;
            User = C.User;
            Adapter = C.Adapter;
        };
        TTableData Data("week");
        TUsageItemList Days, Hours;
        Rows->LoadDays(Sunday, Sunday + 6, Data, Days);
        Rows->LoadHours(Sunday, Sunday, Data, Hours);
        const std::string Label = std::to_string(C.Status) + " [" + C.User + "] [" + C.Adapter + "]";
        // A filter that leaves no traffic gives an empty day list rather than a zero row.
        ASSERT_EQ(Days.size(), C.DayIn ? 1u : 0u) << Label;
        if (C.DayIn) {
            EXPECT_EQ(Days[0]->Totals.DataIn, C.DayIn) << Label;
        }
        EXPECT_EQ(Hours.size(), C.HourRows) << Label;
    }
}

class ApplicationsTest : public UsageFrameTest {
protected:
    int64_t Apps = 0, Alice = 0, U9 = 0, U10 = 0, UMonday = 0;

    // Two executables share the description "Browser"; "O'Tool" has a quote. The USAGE rows hold the
    // sums of their applications, as the minute flush writes them.
    void SetUp() override {
        UsageFrameTest::SetUp();
        Apps = Adapter("{APPS}", true, 3);
        Alice = User("alice");
        U9 = Usage(Apps, Alice, Sunday, 9, 111, 11);
        U10 = Usage(Apps, Alice, Sunday, 10, 1000, 100);
        UMonday = Usage(Apps, Alice, Sunday + 1, 9, 20, 2);
        Sql("INSERT INTO PROCESS (ID, FILE_NAME, FILE_DESC, EXCLUDED) VALUES (1, 'C:\\a\\browser.exe', 'Browser', 0), "
            "(2, 'C:\\b\\browser64.exe', 'Browser', 0), (3, 'C:\\tool.exe', 'O''Tool', 0)");
        const auto PU = [&](int64_t UsageId, int Process, int In, int Out) {
            Sql("INSERT INTO PROCESS_USAGE (USAGE_ID, PROCESS_ID, DATA_IN, DATA_OUT) VALUES (" +
                std::to_string(UsageId) + ", " + std::to_string(Process) + ", " + std::to_string(In) + ", " +
                std::to_string(Out) + ")");
        };
        PU(U9, 1, 1, 1);
        PU(U9, 2, 10, 0);
        PU(U9, 3, 100, 10);
        PU(U10, 3, 1000, 100);
        PU(UMonday, 2, 20, 2);
    }

    // Builds one row per item that GetProcessUsage returns for the week, with that item's sums,
    // then ends the update so the Total row is added.
    TProcessUsageRows* Fill() {
        auto Rows = MakeRows<TProcessUsageRows>();
        Rows->Clear();
        for (const TProcessUsageItem& P : DB->GetProcessUsage(Sunday, Sunday + 6, hsIgnoreHour)) {
            Rows->AddDataRow(std::make_unique<TProcessData>(P.FileDesc, P.FileName, P.FileDesc, P.Excluded, true),
                             Span(Sunday, Sunday + 6, P.DataIn, P.DataOut));
        }
        Rows->EndUpdate();
        return Rows;
    }
    ui::TVirtualNode* Row(const std::string& Text) {
        for (auto* N : Children(nullptr))
            if (Item(N).ToString() == Text) return N;
        return nullptr;
    }
    // Reads the week's received total straight from USAGE, so it shows what SetExcluded wrote to
    // the database.
    uint64_t WeekIn() {
        TUsageTotals T;
        DB->GetUsageTotals(T, Sunday, Sunday + 6, hsIgnoreHour);
        return T.DataIn;
    }
};

TEST_F(ApplicationsTest, AnApplicationExpandsIntoTheDaysAndHoursOfEveryExecutableWithItsDescription) {
    Fill();
    ui::TVirtualNode* Browser = Row("Browser");
    ASSERT_NE(Browser, nullptr);
    Tree.SetExpanded(Browser, true);
    const auto Days = Children(Browser);
    ASSERT_EQ(Days.size(), 2u);
    // The Browser row holds both executables: Monday has 20 and Sunday has 1 + 10 = 11, newest
    // first. The day rows carry the application's description and file name but are not themselves
    // application rows.
    EXPECT_EQ(Item(Days[0]).Totals.DataIn, 20u);
    EXPECT_EQ(Item(Days[1]).Totals.DataIn, 11u);
    const auto& Data = dynamic_cast<const TProcessData&>(*Item(Days[1]).Data);
    EXPECT_FALSE(Data.IsApplication);
    EXPECT_EQ(Data.FileDesc, "Browser");
    EXPECT_EQ(Data.FileName, dynamic_cast<const TProcessData&>(*Item(Browser).Data).FileName);

    Tree.SetExpanded(Days[1], true);
    ASSERT_EQ(Tree.ChildCount(Days[1]), 2u);  // the two executables' rows of 9:00, one each

    ui::TVirtualNode* Tool = Row("O'Tool");
    Tree.SetExpanded(Tool, true);
    ASSERT_EQ(Tree.ChildCount(Tool), 1u);
    Tree.SetExpanded(Tree.GetFirstChild(Tool), true);
    const auto ToolHours = Children(Tree.GetFirstChild(Tool));
    ASSERT_EQ(ToolHours.size(), 2u);
    // O'Tool has one day; its hours run 10:00 (1000) and then 9:00 (100).
    EXPECT_EQ(Item(ToolHours[0]).Totals.DataIn, 1000u);
    EXPECT_EQ(Item(ToolHours[1]).Totals.DataIn, 100u);
}

TEST_F(ApplicationsTest, ExcludingAnApplicationMarksEveryExecutableGreysItsRowsAndLowersEveryTotal) {
    Settings().RecvColor = 0x0000FF;
    auto Rows = Fill();
    ui::TVirtualNode* Browser = Row("Browser");
    ui::TVirtualNode* Tool = Row("O'Tool");
    Tree.SetExpanded(Browser, true);
    ui::TVirtualNode* Day = Tree.GetFirstChild(Browser);
    // 111 + 1000 + 20 = 1131 received over the week.
    ASSERT_EQ(WeekIn(), 1131u);
    ASSERT_EQ(Rows->TotalIn, 1131u);
    uint64_t Value = 0, Maximum = 0;
    uint32_t Colour = 0;
    ASSERT_TRUE(Rows->UsageBar(Browser, 1, Value, Maximum, Colour));
    EXPECT_EQ(Colour, 0x0000FFu);

    // Excluding "Browser" marks both executables and subtracts their traffic from USAGE. U9 falls
    // to 111 - 1 - 10 = 100 received, and the Monday row falls to zero. The week becomes 100 +
    // 1000 = 1100 received and 10 + 100 = 110 sent. The returned Total node already shows these
    // sums.
    ui::TVirtualNode* TotalNode = Rows->SetExcluded(Browser, true);
    EXPECT_EQ(Scalar("SELECT COUNT(*) FROM PROCESS WHERE EXCLUDED = 1"), 2);
    EXPECT_EQ(Scalar("SELECT DATA_IN FROM USAGE WHERE ID = " + std::to_string(U9)), 100);
    EXPECT_EQ(Scalar("SELECT DATA_IN + DATA_OUT FROM USAGE WHERE ID = " + std::to_string(UMonday)), 0);
    EXPECT_EQ(WeekIn(), 1100u);
    ASSERT_NE(TotalNode, nullptr);
    EXPECT_EQ(Item(TotalNode).Totals.DataIn, 1100u);
    EXPECT_EQ(Item(TotalNode).Totals.DataOut, 110u);

    Settings().DarkMode = false;
    for (auto* N : {Browser, Day}) {
        uint32_t Grey = 0;
        // Excluded rows, both the application and its days, get the grey for the current mode and
        // no usage bar.
        ASSERT_TRUE(Rows->GetTextColor(Item(N), Grey));
        EXPECT_EQ(Grey, ExcludedColorLight);
        EXPECT_FALSE(Rows->UsageBar(N, 1, Value, Maximum, Colour));
    }
    Settings().DarkMode = true;
    uint32_t Grey = 0;
    EXPECT_TRUE(Rows->GetTextColor(Item(Day), Grey));
    EXPECT_EQ(Grey, ExcludedColorDark);
    Settings().DarkMode = false;
    // O'Tool keeps the default text colour, and its bar now measures 1100 out of the lowered total
    // of 1100.
    EXPECT_FALSE(Rows->GetTextColor(Item(Tool), Grey));
    ASSERT_TRUE(Rows->UsageBar(Tool, 1, Value, Maximum, Colour));
    EXPECT_EQ(Value, 1100u);
    EXPECT_EQ(Maximum, 1100u);

    // Children read after the exclusion carry it too.
    Tree.SetExpanded(Browser, false);
    // Collapsing and expanding again reloads the children, which then read Excluded from the
    // database.
    Tree.SetExpanded(Browser, true);
    EXPECT_TRUE(dynamic_cast<const TProcessData&>(*Item(Tree.GetFirstChild(Browser)).Data).Excluded);

    Rows->SetExcluded(Browser, false);
    EXPECT_EQ(Scalar("SELECT COUNT(*) FROM PROCESS WHERE EXCLUDED = 1"), 0);
    EXPECT_EQ(WeekIn(), 1131u);
    EXPECT_EQ(Item(Rows->ReferenceTotalNode()).Totals.DataIn, 1131u);
}

TEST_F(UsageFrameTest, EachFrameComparesItsFirstColumnItsOwnWayAndByteColumnsAsUnsigned) {
    // 2^63 + 5 is negative when read as a signed 64-bit value, so it would sort first if compared
    // as signed.
    const uint64_t Huge = (uint64_t{1} << 63) + 5;  // wrong when compared as signed
    struct Row {
        std::string Text;
        TDateTime First;
        uint64_t In, Out;
    };
    const std::vector<Row> Data = {
        {"beta", Sunday + 2, 5, Huge}, {"Alpha", Sunday + 1, Huge, 1}, {"gamma", Sunday, 7, 2}};
    // Returns the first letter of each row in tree order, where T stands for the Total row.
    const auto Order = [&](TUsageRows& Rows, int Column, ui::TSortDirection Direction) {
        Rows.Clear();
        for (const Row& R : Data) Rows.AddRow(R.Text, Span(R.First, R.First, R.In, R.Out));
        TUsageRows& Base = Rows;
        // Calls the base EndUpdate on purpose, so that the derived rows do not sort and SortTree
        // alone sets the order.
        Base.TUsageRows::EndUpdate();  // unsorted: the tree's sort below decides
        Tree.SortTree(Column, Direction);
        std::string Texts;
        for (auto* N : Children(nullptr)) Texts += Item(N).ToString().substr(0, 1);
        return Texts;
    };
    const auto Asc = ui::TSortDirection::Ascending, Desc = ui::TSortDirection::Descending;
    {
        auto Rows = MakeRows<TGeneralUsageRows>();
        // The general frame's first column sorts by date: gamma on Sunday, Alpha on Monday, beta
        // on Tuesday, then the Total. In byte columns the Total is compared by value, which puts
        // it first in a descending sort.
        EXPECT_EQ(Order(*Rows, 0, Asc), "gAbT");  // by date; the Total row is dated a year ahead
        EXPECT_EQ(Order(*Rows, 1, Asc), "bgAT");
        EXPECT_EQ(Order(*Rows, 2, Desc), "TbgA");
    }
    {
        auto Rows = MakeRows<TProcessUsageRows>();
        // The application frame's first column sorts by text, and the Total moves with the
        // direction.
        EXPECT_EQ(Order(*Rows, 0, Asc), "AbgT");
        EXPECT_EQ(Order(*Rows, 0, Desc), "TgbA");
    }
    {
        auto Rows = MakeRows<TComputerUsageRows>();
        // The computer frame keeps the Total last in both directions on its first column.
        EXPECT_EQ(Order(*Rows, 0, Asc), "AbgT");
        EXPECT_EQ(Order(*Rows, 0, Desc), "gbAT");
        EXPECT_EQ(Order(*Rows, 1, Asc), "bgAT");  // only the first column keeps the Total last
    }
}

TEST_F(UsageFrameTest, UsageBarsMeasureAgainstTheTotalRowWhetherFirstOrLast) {
    Settings().RecvColor = 0x0000FF;
    Settings().SendColor = 0x00FF00;
    auto Rows = MakeRows<TComputerUsageRows>();
    Rows->Clear();
    Rows->AddRow("pc", Span(Sunday, Sunday, 30, 10));
    Rows->AddRow("laptop", Span(Sunday, Sunday, 10, 30));
    uint64_t Value = 0, Maximum = 0;
    uint32_t Colour = 0;
    Rows->TUsageRows::EndUpdate();
    ui::TVirtualNode* Pc = Tree.GetFirst();
    // Column 3 has no bar, and neither does the Total row itself. A bar measures a row against the
    // Total's sum of the same column. For example, pc sends 10 out of 10 + 30 = 40, drawn in the
    // send colour.
    EXPECT_FALSE(Rows->UsageBar(Pc, 3, Value, Maximum, Colour));
    EXPECT_FALSE(Rows->UsageBar(Tree.GetLastChild(nullptr), 1, Value, Maximum, Colour));  // the Total itself
    ASSERT_TRUE(Rows->UsageBar(Pc, 2, Value, Maximum, Colour));
    EXPECT_EQ(Value, 10u);
    EXPECT_EQ(Maximum, 40u);
    EXPECT_EQ(Colour, 0x00FF00u);

    // The Total is found wherever it stands: sorted to the top, it still gives 40 as the maximum,
    // and column 1 uses the receive colour.
    Tree.SortTree(1, ui::TSortDirection::Descending);  // the Total row first
    ASSERT_TRUE(Item(Tree.GetFirst()).IsTotal);
    ASSERT_TRUE(Rows->UsageBar(Pc, 1, Value, Maximum, Colour));
    EXPECT_EQ(Maximum, 40u);
    EXPECT_EQ(Colour, 0x0000FFu);

    Tree.DeleteNode(Tree.GetFirst());  // no Total row: no bars
    EXPECT_FALSE(Rows->UsageBar(Pc, 1, Value, Maximum, Colour));
}

}  // namespace
}  // namespace kovalix
