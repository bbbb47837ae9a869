/*
 * Tests drive the usage frames on a real form over an in-memory database that SetUp seeds with two
 * adapters and one user, under a fake clock fixed by SetUp. Each test adds usage rows through
 * Usage or Sql, builds a frame with MakeFrame, and feeds it rows between Clear and EndUpdate. It
 * then checks the tree's cells, paint styles, chart points, actions and saved files. TearDown
 * restores the display-order setting and unhooks the clock, so one test's changes do not reach the
 * next. ContrastRatio and ScreenPixel measure real on-screen colours for the selection test.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "base/clock.h"
#include "base/utf.h"
#include "core/db.h"
#include "core/formatter.h"
#include "core/settings.h"
#include "ui/form.h"
#include "ui_win/ui_test_util.h"
#include "usage_fixture.h"
#include "windows/usage_frame.h"

namespace kovalix {
namespace {

using namespace ui;

using test::Span;
using test::TFakeClock;

// Monday 3 March 2025; "today" is Sunday 9 March.
const TDateTime Monday = EncodeDate(2025, 3, 3);

// A form holding one frame over an in-memory usage database with a week of one source's hours.
class UsageFrameWindowTest : public ::testing::Test {
protected:
    // gtest builds a new fixture for every test, so each test starts from an empty in-memory
    // database.
    std::unique_ptr<TKovalixDB> DB = TKovalixDB::OpenOrThrow(":memory:");
    TFakeClock Clock;
    TForm Form{nullptr};
    // Captured before any test runs, so TearDown can undo a test that sets DisplayOrder, as the
    // sent-first test does.
    uint8_t SavedOrder = Settings().DisplayOrder;

    void SetUp() override {
        SetClock(&Clock);
        // Whole units are days here, as the spans over Monday..Monday + 6 show, so this is noon on
        // the Sunday that ends the seeded week.
        Clock.Moment = Monday + 6 + 0.5;
        Form.SetClientSizeDip(700, 480);
        // Usage rows name these adapters by ID: 1 for the period tests, 2 for the application
        // test.
        Sql("INSERT INTO ADAPTER (ID, NAME, KIND, DESC, ACTIVE) VALUES (1, '{LAN}', 0, 'd', 1), "
            "(2, '{APPS}', 3, 'a', 1)");
        Sql("INSERT INTO USER (ID, NAME) VALUES (1, 'alice')");
    }
    void TearDown() override {
        Settings().DisplayOrder = SavedOrder;
        SetClock(nullptr);
    }
    void Sql(const std::string& Text) {
        // The guard is held for the whole statement, so inserts do not interleave with the frame's
        // own use of the database.
        const auto Lock = DB->Guard();
        DB->Exec(Text);
    }
    // Inserts one hour of traffic for user 1; the day goes in as yyyy-mm-dd text.
    void Usage(int Id, int Adapter, TDateTime Day, int Hour, int In, int Out) {
        Sql("INSERT INTO USAGE (ID, ADAPTER_ID, USER_ID, DAY, HOUR, DATA_IN, DATA_OUT) VALUES (" + std::to_string(Id) +
            ", " + std::to_string(Adapter) + ", 1, '" + FormatDateTime("yyyy-mm-dd", Day) + "', " +
            std::to_string(Hour) + ", " + std::to_string(In) + ", " + std::to_string(Out) + ")");
    }
    // The frame is given the form as parent and fills its client area; Show gives the tree a
    // window, so paint and focus tests have real pixels.
    template <class TFrame>
    TFrame* MakeFrame(const std::string& Title) {
        auto* Frame = new TFrame(&Form, *DB);
        Frame->SetAlign(TAlign::Client);
        Frame->Init(Title, nullptr);
        Form.Show();
        return Frame;
    }
    // The text type picks what a cell yields: ttExportRaw gives raw byte counts, ttNormal the
    // shown, formatted text.
    static std::string Cell(TVirtualTree& Tree, TVirtualNode* Node, int Column, int Type = ttNormal) {
        std::string Text;
        Tree.CellText(Node, Column, Type, Text);
        return Text;
    }
    // Walks sibling links from the first child; a null parent lists the top-level rows.
    static std::vector<TVirtualNode*> Children(TVirtualTree& Tree, TVirtualNode* Parent) {
        std::vector<TVirtualNode*> Result;
        for (auto* N = Tree.GetFirstChild(Parent); N; N = Tree.GetNextSibling(N)) Result.push_back(N);
        return Result;
    }
};

// Totals sum every period: received 5 + 1300 = 1305, sent 5 + 130 = 135, and column 3 holds their
// sum, 1440.
TEST_F(UsageFrameWindowTest, AGeneralFrameShowsPeriodsNewestFirstThenABoldTotalAndExpandsIntoDaysAndHours) {
    Usage(1, 1, Monday, 9, 100, 10);
    Usage(2, 1, Monday, 10, 200, 20);
    Usage(3, 1, Monday + 2, 9, 1000, 100);
    auto* Frame = MakeFrame<TfmGeneralUsageFrame>("Week");
    TLazVirtualStringTree& Tree = *Frame->stUsage;
    EXPECT_EQ(Tree.ColumnText(0), "Week");
    EXPECT_TRUE(Tree.TreeFlags() & tfHierarchy);

    Frame->Clear();
    Frame->AddRow("older", "w1", Span(Monday - 14, Monday - 8, 5, 5));
    Frame->AddRow("idle", "w2", Span(Monday - 7, Monday - 1, 0, 0));  // no traffic: no row, no bar
    Frame->AddRow("this week", "", Span(Monday, Monday + 6, 1300, 130));
    Frame->EndUpdate();

    // The last row added comes first, the idle row has no node, and Total closes the list, so
    // three rows.
    const auto Top = Children(Tree, nullptr);
    ASSERT_EQ(Top.size(), 3u);
    EXPECT_EQ(Cell(Tree, Top[0], 0), "this week");
    EXPECT_EQ(Cell(Tree, Top[1], 0), "older");
    EXPECT_EQ(Cell(Tree, Top[2], 0), "Total");
    EXPECT_EQ(Cell(Tree, Top[2], 1, ttExportRaw), "1305");
    EXPECT_EQ(Cell(Tree, Top[2], 3, ttExportRaw), "1440");
    EXPECT_EQ(Cell(Tree, Top[2], 3), Formatter().FormatSize(1440));
    TCellTextStyle Style;
    Tree.OnPaintText(nullptr, Top[2], 1, Style);
    EXPECT_TRUE(Style.Font.Bold);
    TCellTextStyle Plain;
    Tree.OnPaintText(nullptr, Top[0], 1, Plain);
    EXPECT_FALSE(Plain.Font.Bold);
    // Two chart points: the idle week is left out here as it is in the tree.
    ASSERT_EQ(Frame->Chart->PointCount(), 2);
    EXPECT_EQ(Frame->Chart->Point(0).Label, "this week");  // the row's text when no label was given
    EXPECT_EQ(Frame->Chart->Point(1).Label, "w1");

    // Expanding reads days from the database, newest first: Monday + 2 (1000) before Monday (100 +
    // 200 = 300).
    Tree.SetExpanded(Top[0], true);
    const auto Days = Children(Tree, Top[0]);
    ASSERT_EQ(Days.size(), 2u);
    EXPECT_EQ(Cell(Tree, Days[0], 1, ttExportRaw), "1000");
    EXPECT_EQ(Cell(Tree, Days[1], 1, ttExportRaw), "300");
    // Monday's hours also come newest first, hour 10 (200) before hour 9; hours are leaves.
    Tree.SetExpanded(Days[1], true);
    const auto Hours = Children(Tree, Days[1]);
    ASSERT_EQ(Hours.size(), 2u);
    EXPECT_EQ(Cell(Tree, Hours[0], 1, ttExportRaw), "200");
    EXPECT_FALSE(Tree.HasChildren(Hours[0]));

    // Collapsing drops the days; expanding again reads them anew.
    Tree.SetExpanded(Top[0], false);
    EXPECT_EQ(Tree.ChildCount(Top[0]), 0u);
    // Added after the first expansion; it shows up as a third day only because expansion queries
    // again.
    Usage(4, 1, Monday + 4, 9, 7, 0);
    Tree.SetExpanded(Top[0], true);
    EXPECT_EQ(Tree.ChildCount(Top[0]), 3u);
    // The predicate never holds, so this just runs the message loop up to its limit, letting
    // paints with bars and images happen.
    PumpUntil([] { return false; }, 50);  // painted with bars and images without trouble

    // Saving: raw byte counts in CSV, shown texts in plain text.
    const std::string Folder = std::filesystem::temp_directory_path().string();
    Tree.SaveToFile(Folder + "\\usage_frame.csv");
    Tree.SaveToFile(Folder + "\\usage_frame.txt");
    // Reads the whole file in binary, so bytes and line endings are compared as written.
    const auto Read = [](const std::string& Name) {
        std::ifstream In(Utf8Path(Name), std::ios::binary);
        std::stringstream S;
        S << In.rdbuf();
        return S.str();
    };
    const std::string Csv = Read(Folder + "\\usage_frame.csv"), Text = Read(Folder + "\\usage_frame.txt");
    EXPECT_NE(Csv.find("1305"), std::string::npos) << Csv;
    // The CSV must not contain the formatted size, only the raw count.
    EXPECT_EQ(Csv.find(Formatter().FormatSize(1440)), std::string::npos) << Csv;
    EXPECT_NE(Text.find(Formatter().FormatSize(1440)), std::string::npos) << Text;
}

// WCAG's contrast ratio of two 0x00BBGGRR colours.
double ContrastRatio(std::uint32_t A, std::uint32_t B) {
    const auto Luminance = [](std::uint32_t C) {
        double Sum = 0;
        const double Weights[] = {0.2126, 0.7152, 0.0722};
        for (int I = 0; I < 3; ++I) {
            const double V = static_cast<double>((C >> (8 * I)) & 0xFF) / 255.0;
            Sum += Weights[I] * (V <= 0.04045 ? V / 12.92 : std::pow((V + 0.055) / 1.055, 2.4));
        }
        return Sum;
    };
    const double L1 = Luminance(A), L2 = Luminance(B);
    return (std::max(L1, L2) + 0.05) / (std::min(L1, L2) + 0.05);
}

// The screen's pixel at a client point of Window (0x00BBGGRR).
std::uint32_t ScreenPixel(TWindow& Window, TPoint At) {
    // Repaints first so the pixel reflects the tree's current selection state, not a stale frame.
    Window.Repaint();
    HDC Dc = GetDC(Window.Handle());
    const COLORREF Colour = GetPixel(Dc, At.X, At.Y);
    ReleaseDC(Window.Handle(), Dc);
    return Colour;
}

// The selected row's text is drawn in the selection's text colour; its bars must not be the row's pale
// ones under it, but shades of the selection that keep the text at least as readable as on the rest
// of the row.
TEST_F(UsageFrameWindowTest, ASelectedRowKeepsItsTextReadableOverItsBars) {
    auto* Frame = MakeFrame<TfmGeneralUsageFrame>("Week");
    TLazVirtualStringTree& Tree = *Frame->stUsage;
    Frame->Clear();
    Frame->AddRow("older", "w1", Span(Monday - 14, Monday - 8, 500, 50));
    Frame->AddRow("this week", "", Span(Monday, Monday + 6, 1500, 150));
    Frame->EndUpdate();
    // Newest first, so the first node is this week's row.
    TVirtualNode* Row = Tree.GetFirst();
    ASSERT_EQ(Cell(Tree, Row, 0), "this week");
    // The test compares against COLOR_HIGHLIGHT, so the tree must really hold focus; PumpUntil
    // waits until it does.
    SetForegroundWindow(Form.Handle());
    Tree.SetFocus();
    ASSERT_TRUE(PumpUntil([&] { return Tree.Focused(); }));
    const std::uint32_t Back = GetSysColor(COLOR_HIGHLIGHT), Text = GetSysColor(COLOR_HIGHLIGHTTEXT);
    // Left of the right-aligned figures, inside the bar (three quarters of the cell wide).
    for (const int Column : {1, 2}) {
        const TRect Cell = Tree.GetDisplayRect(Row, Column);
        // Four pixels in from the cell's left edge, at mid height.
        const TPoint Inside{Cell.Left + 4, (Cell.Top + Cell.Bottom) / 2};
        // The same pixel is read unselected, then selected; ClearSelection resets the row before
        // the next column.
        const std::uint32_t Unselected = ScreenPixel(Tree, Inside);
        Tree.SetSelected(Row, true);
        const std::uint32_t Selected = ScreenPixel(Tree, Inside);
        Tree.ClearSelection();
        EXPECT_NE(Selected, Unselected) << "column " << Column << ": the row's own bar under the selection";
        EXPECT_NE(Selected, Back) << "column " << Column << ": no bar to be seen";
        // The selected bar must leave the highlight text at least as readable as the plain
        // selection colour does.
        EXPECT_GE(ContrastRatio(Text, Selected), ContrastRatio(Text, Back))
            << "column " << Column << std::hex << ": text " << Text << " over bar " << Selected << ", selection "
            << Back;
    }
}

// A zero-traffic period adds no row, so only Total remains, with 0 in column 3, and the chart gets
// no points.
TEST_F(UsageFrameWindowTest, NoTrafficLeavesOnlyTheTotalRowWithZerosAndAnEmptyChart) {
    auto* Frame = MakeFrame<TfmGeneralUsageFrame>("Date");
    Frame->Clear();
    Frame->AddRow("day", "d", Span(Monday, Monday, 0, 0));
    Frame->EndUpdate();
    ASSERT_EQ(Frame->stUsage->RootNodeCount(), 1u);
    EXPECT_EQ(Cell(*Frame->stUsage, Frame->stUsage->GetFirst(), 3, ttExportRaw), "0");
    EXPECT_EQ(Frame->Chart->PointCount(), 0);
}

TEST_F(UsageFrameWindowTest, DisplayOrderOneShowsSentFirstWhileSortingKeepsEachColumnsMeaning) {
    // Restored by TearDown.
    Settings().DisplayOrder = 1;
    auto* Frame = MakeFrame<TfmComputerUsageFrame>("Computer");
    TLazVirtualStringTree& Tree = *Frame->stUsage;
    // Display order 1 swaps only the positions of columns 1 and 2; their indices, used below for
    // sorting, keep their meaning.
    EXPECT_EQ(Tree.ColumnAtPosition(1), 2);
    EXPECT_EQ(Tree.ColumnAtPosition(2), 1);
    EXPECT_FALSE(Tree.TreeFlags() & tfHierarchy);
    Frame->Clear();
    Frame->AddRow("a-receiver", "", Span(Monday, Monday, 900, 1));
    Frame->AddRow("b-sender", "", Span(Monday, Monday, 1, 900));
    Frame->EndUpdate();
    // Received bytes are 900 for a-receiver and 1 for b-sender, so ascending puts b-sender first.
    Tree.SortTree(1, TSortDirection::Ascending);  // "Received", wherever it stands
    EXPECT_EQ(Cell(Tree, Tree.GetFirst(), 0), "b-sender");
    Tree.SortTree(2, TSortDirection::Ascending);
    EXPECT_EQ(Cell(Tree, Tree.GetFirst(), 0), "a-receiver");
    Tree.SortTree(0, TSortDirection::Descending);
    // Total stays last even when sorted descending by name.
    EXPECT_EQ(Cell(Tree, Tree.GetLastChild(nullptr), 0), "Total");
}

TEST_F(UsageFrameWindowTest, ExcludingAnApplicationGreysItAndLowersTheTotalAtOnce) {
    Usage(1, 2, Monday, 9, 300, 30);
    Sql("INSERT INTO PROCESS (ID, FILE_NAME, FILE_DESC, EXCLUDED) VALUES (1, 'C:\\a.exe', 'Alpha', 0), "
        "(2, 'C:\\b.exe', 'Beta', 0)");
    Sql("INSERT INTO PROCESS_USAGE (USAGE_ID, PROCESS_ID, DATA_IN, DATA_OUT) VALUES (1, 1, 100, 10), (1, 2, 200, 20)");
    auto* Frame = MakeFrame<TfmProcessUsageFrame>("Application");
    TLazVirtualStringTree& Tree = *Frame->stUsage;
    Frame->Clear();
    // Alpha is 100/10 and Beta 200/20; each row's label is the first six characters of the
    // description.
    for (const TProcessUsageItem& P : DB->GetProcessUsage(Monday, Monday + 6, hsIgnoreHour))
        Frame->AddDataRow(std::make_unique<TProcessData>(P.FileDesc, P.FileName, P.FileDesc, P.Excluded, true),
                          P.FileDesc.substr(0, 6), Span(Monday, Monday + 6, P.DataIn, P.DataOut));
    Frame->EndUpdate();
    TVirtualNode* Beta = Tree.GetFirst();  // the larger first, in the query's order
    ASSERT_EQ(Cell(Tree, Beta, 0), "Beta");
    Tree.SetExpanded(Beta, true);
    ASSERT_EQ(Tree.ChildCount(Beta), 1u);
    TVirtualNode* Day = Tree.GetFirstChild(Beta);

    // A day row under an application leaves both the exclusion and properties actions unavailable.
    Tree.SetSelected(Day, true);  // a day row: no exclusion of its own
    Frame->acExcluded->Update();
    EXPECT_FALSE(Frame->acExcluded->Enabled());
    // Update returns false when there is no update handler, so this holds whether the action lacks
    // one or is disabled.
    EXPECT_FALSE(Frame->acProperties->Update() && Frame->acProperties->Enabled());
    Tree.ClearSelection();
    Tree.SetSelected(Beta, true);
    Frame->acExcluded->Update();
    ASSERT_TRUE(Frame->acExcluded->Enabled());
    EXPECT_FALSE(Frame->acExcluded->Checked());
    // Execute runs Update and then the handler; it returns true only if the action is enabled and
    // has an OnExecute handler.
    ASSERT_TRUE(Frame->acExcluded->Execute());

    EXPECT_TRUE(Frame->acExcluded->Checked());
    TVirtualNode* Total = Tree.GetLastChild(nullptr);
    // With Beta (200 received) excluded, only Alpha's 100 is left in the total.
    EXPECT_EQ(Cell(Tree, Total, 1, ttExportRaw), "100");
    EXPECT_EQ(Frame->TotalIn(), 100u);
    for (TVirtualNode* N : {Beta, Day}) {
        TCellTextStyle Style;
        Tree.OnPaintText(nullptr, N, 0, Style);
        EXPECT_EQ(Style.Color, Settings().DarkMode ? ExcludedColorDark : ExcludedColorLight);
    }
    // Selected, the grey gives way to the selection's text colour: grey on the selection is unreadable.
    TCellTextStyle OnSelection;
    OnSelection.Selected = true;
    OnSelection.Color = 0x00FFFFFF;
    Tree.OnPaintText(nullptr, Beta, 0, OnSelection);
    EXPECT_EQ(OnSelection.Color, 0x00FFFFFFu);
    TUsageTotals Week;
    // The database's own totals also drop to 100, so the exclusion reaches stored data, not just
    // the view.
    DB->GetUsageTotals(Week, Monday, Monday + 6, hsIgnoreHour);
    EXPECT_EQ(Week.DataIn, 100u);
    PumpUntil([] { return false; }, 50);
}

}  // namespace
}  // namespace kovalix
