/*
 * Tests the pure rules behind the list trees: copying nodes as tab-separated text, filtering by
 * text, gathering and writing exports in five formats, natural sorting, usage-bar geometry and
 * colours, and header state stored as text. TListModel keeps one TRow per node and stores that
 * row's 1-based index as the node's data, so DoGetText can pick shown or raw texts by text type.
 * The CommonTreeRules fixture rebuilds a small two-level tree before each test. The remaining
 * tests call the free functions directly with tables of cases. ContrastRatio is a local helper
 * that checks a selected usage bar still leaves its text readable.
 */
#include "shell/common_tree_rules.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <exception>
#include <fstream>
#include <iterator>
#include <limits>
#include <optional>
#include <string>
#include <vector>

#include "base/exception.h"
#include "test_util.h"
#include "ui/canvas_recording.h"

namespace kovalix {
namespace {

using ui::TVirtualNode;

// A list window's data in miniature: each node shows Shown and exports Raw (when given) as raw text.
class TListModel : public ui::TTreeModel {
public:
    // Shown serves every text type. Raw replaces it only for ttExportRaw and only when it is
    // non-empty, so a row without raw texts exports its shown ones.
    struct TRow {
        std::vector<std::string> Shown;
        std::vector<std::string> Raw;
    };
    // Clear runs in the derived destructor body, while Rows and Columns are still alive, before
    // the base destructor takes over.
    ~TListModel() override { Clear(); }

    ui::TTreeColumns Columns;
    std::vector<TRow> Rows;

    // The node's data is the new row's 1-based index held in the pointer value itself, so no
    // per-node memory is owned. Starting at 1 keeps the data non-null, and Row subtracts the 1
    // again.
    TVirtualNode* Add(TVirtualNode* Parent, std::vector<std::string> Shown, std::vector<std::string> Raw = {}) {
        Rows.push_back({std::move(Shown), std::move(Raw)});
        return AddChild(Parent, reinterpret_cast<void*>(Rows.size()));
    }
    // Reads column 0 of each node's shown texts, in the order given. at(0) throws if a row has no
    // shown texts.
    std::vector<std::string> FirstColumn(const std::vector<TVirtualNode*>& Nodes) {
        std::vector<std::string> Texts;
        for (TVirtualNode* N : Nodes) Texts.push_back(Row(N).Shown.at(0));
        return Texts;
    }

protected:
    void DoGetText(TVirtualNode* Node, int Column, int TextType, std::string& Text) override {
        const TRow& R = Row(Node);
        // Raw texts are used only for ttExportRaw and only if the row has some. For example, tab 2
        // has none, so its raw export is its shown texts.
        const auto& Source = TextType == ttExportRaw && !R.Raw.empty() ? R.Raw : R.Shown;
        // A column past the end of the row's texts yields an empty string. For example, a
        // one-column row asked for column 2 gets "".
        Text = static_cast<size_t>(Column) < Source.size() ? Source[static_cast<size_t>(Column)] : std::string();
    }

private:
    // Converts node data back to a row: data 3 is Rows[2]. at() throws on an index that names no
    // row.
    const TRow& Row(TVirtualNode* Node) { return Rows.at(reinterpret_cast<size_t>(NodeData(Node)) - 1); }
};

// Name, size, note: a parent with two children (expanded) and a second top-level row.
class CommonTreeRules : public testing::Test {
protected:
    // Three columns at indexes 0, 1 and 2 give the Name, Size and Note order that the copy and
    // export expectations below rely on.
    void SetUp() override {
        M.Columns.Add("Name", 100);
        M.Columns.Add("Size", 60);
        M.Columns.Add("Note", 60);
        Parent = M.Add(nullptr, {"chrome.exe", "1.5 MB", ""}, {"chrome.exe", "1572864", ""});
        M.Add(Parent, {"tab 1", "512 KB", "Ünïcode"}, {"tab 1", "524288", "Ünïcode"});
        // tab 2 is given no raw texts, so raw exports fall back to its shown texts, which are all
        // empty except its name.
        M.Add(Parent, {"tab 2", "", ""});
        M.Add(nullptr, {"svchost.exe", "2 KB", "system"}, {"svchost.exe", "2048", "system"});
        // Expanded so that the two children count among ShownNodes. Four rows show in all.
        M.SetExpanded(Parent, true);
    }
    TListModel M;
    TVirtualNode* Parent = nullptr;
};

// Children are indented by one space, cells are joined by tabs and rows by CRLF with none after
// the last, and empty trailing cells are dropped. tab 2's two empty cells leave only its name, and
// chrome.exe loses only its empty note.
TEST_F(CommonTreeRules, CopyAllIndentsChildrenAndCutsTrailingTabs) {
    EXPECT_EQ(CopyText(M, M.Columns, ShownNodes(M)), "chrome.exe\t1.5 MB\r\n"
                                                     " tab 1\t512 KB\tÜnïcode\r\n"
                                                     " tab 2\r\n"
                                                     "svchost.exe\t2 KB\tsystem");
}

TEST_F(CommonTreeRules, CopyTakesColumnsInDisplayOrderHiddenOnesToo) {
    // A window that shows Upload before Download copies them so (by index they come the other way).
    M.Columns.SetPosition(2, 0);  // Note, Name, Size
    // Only the listed nodes are copied, in the order given. Here neither row gets a leading space.
    TVirtualNode* Tab1 = M.GetFirstChild(Parent);
    EXPECT_EQ(CopyText(M, M.Columns, {Tab1, M.GetNextSibling(Parent)}),
              "Ünïcode\ttab 1\t512 KB\r\nsystem\tsvchost.exe\t2 KB");
    M.Columns.SetVisible(1, false);  // a hidden column keeps its place
    EXPECT_EQ(CopyText(M, M.Columns, {Tab1}), "Ünïcode\ttab 1\t512 KB");
    // An empty column set still copies one text per node (the first column's), indented as in the
    // full copy.
    ui::TTreeColumns None;
    EXPECT_EQ(CopyText(M, None, ShownNodes(M)), "chrome.exe\r\n tab 1\r\n tab 2\r\nsvchost.exe");
    // No nodes give an empty string, not a lone line break.
    EXPECT_EQ(CopyText(M, M.Columns, {}), "");
}

TEST_F(CommonTreeRules, FilterMatchesAnyColumnWithoutCaseAndClearsAgain) {
    M.SetExpanded(Parent, false);
    ApplyTextFilter(M, M.Columns, "ÜNÏ");  // in a collapsed child's third column
    TVirtualNode* Tab1 = M.GetFirstChild(Parent);
    // Matching ignores case for non-ASCII letters as well: ÜNÏ finds the lower-case ünï inside tab
    // 1's note.
    EXPECT_FALSE(M.IsFiltered(Tab1));
    EXPECT_TRUE(M.IsFiltered(M.GetNextSibling(Tab1)));
    EXPECT_TRUE(M.IsFiltered(Parent));  // its own texts do not match: the whole branch goes
    // Nothing shows: both top-level rows are filtered, and the filtered parent hides its
    // unfiltered child with it.
    EXPECT_EQ(M.FirstColumn(ShownNodes(M)), std::vector<std::string>{});

    // Each call replaces the earlier filter instead of narrowing it. EXE matches both top-level
    // names, and both children drop out because none of their columns holds exe.
    ApplyTextFilter(M, M.Columns, "EXE");
    M.SetExpanded(Parent, true);
    EXPECT_EQ(M.FirstColumn(ShownNodes(M)), (std::vector<std::string>{"chrome.exe", "svchost.exe"}));
    // The copy follows the filter too: only the two unfiltered top-level rows are copied.
    EXPECT_EQ(CopyText(M, M.Columns, ShownNodes(M)), "chrome.exe\t1.5 MB\r\nsvchost.exe\t2 KB\tsystem");
    // The export gathers only unfiltered rows: 2 instead of 4.
    EXPECT_EQ(GatherListExport(M, M.Columns, TExportFormat::Csv).Rows.size(), 2u);

    // An empty filter clears every mark, so all four rows show again.
    ApplyTextFilter(M, M.Columns, "");
    EXPECT_EQ(ShownNodes(M).size(), 4u);
}

TEST_F(CommonTreeRules, ExportTakesRawOrShownTextsByFormatInDisplayOrder) {
    // Note is hidden and Size is moved to the front. Unlike the copy, the export keeps only
    // visible columns, in display order, with headers to match.
    M.Columns.SetVisible(2, false);
    M.Columns.SetPosition(1, 0);
    const TListExport Csv = GatherListExport(M, M.Columns, TExportFormat::Csv);
    EXPECT_EQ(Csv.Headers, (std::vector<std::string>{"Size", "Name"}));
    ASSERT_EQ(Csv.Rows.size(), 4u);
    // Csv takes raw texts: 1572864 rather than 1.5 MB.
    EXPECT_EQ(Csv.Rows[0], (std::vector<std::string>{"1572864", "chrome.exe"}));
    // tab 2 has no raw texts, so its shown, empty size appears.
    EXPECT_EQ(Csv.Rows[2], (std::vector<std::string>{"", "tab 2"}));
    const TListExport Text = GatherListExport(M, M.Columns, TExportFormat::Text);
    // Text takes shown texts, so the size reads 1.5 MB.
    EXPECT_EQ(Text.Rows[0], (std::vector<std::string>{"1.5 MB", "chrome.exe"}));
    // Html also takes shown texts: row 1 is tab 1, with its size 512 KB.
    EXPECT_EQ(GatherListExport(M, M.Columns, TExportFormat::Html).Rows[1][0], "512 KB");
    // Xml and Json take raw texts: row 3 is svchost.exe, with 2048 instead of 2 KB.
    for (TExportFormat F : {TExportFormat::Xml, TExportFormat::Json})
        EXPECT_EQ(GatherListExport(M, M.Columns, F).Rows[3][0], "2048");
}

TEST(CommonTreeExport, FormatFollowsTheEndOfTheName) {
    const struct {
        const char* Name;
        TExportFormat Format;
    } Cases[] = {
        {"list.txt", TExportFormat::Text}, {"LIST.CSV", TExportFormat::Csv},   {"a.htm", TExportFormat::Html},
        {"a.html", TExportFormat::Text},   {"a.Xml", TExportFormat::Xml},      {"a.json", TExportFormat::Json},
        {"csv", TExportFormat::Text},      {"a.csv.bak", TExportFormat::Text}, {"", TExportFormat::Text},
    };
    // Only the last extension counts, compared without case. .html is not recognised, and names
    // with no dot, an extra extension after .csv, or no text at all fall back to Text.
    for (const auto& C : Cases) EXPECT_EQ(ExportFormatForFileName(C.Name), C.Format) << C.Name;
    // These match the text choice above: Html and Text export shown texts and use locale formats,
    // while Csv exports raw texts and does not.
    EXPECT_TRUE(ExportUsesLocaleFormats(TExportFormat::Html));
    EXPECT_TRUE(ExportUsesLocaleFormats(TExportFormat::Text));
    EXPECT_FALSE(ExportUsesLocaleFormats(TExportFormat::Csv));
}

TEST(CommonTreeExport, OnlyWholeUnsignedNumbersAreNumbers) {
    const struct {
        const char* Text;
        std::uint64_t Value;
    } Numbers[] = {{"0", 0}, {"2048", 2048}, {"18446744073709551615", UINT64_MAX}, {"007", 7}};
    for (const auto& Number : Numbers) EXPECT_EQ(UnsignedNumberOf(Number.Text), Number.Value) << Number.Text;
    // One past UINT64_MAX is refused rather than wrapped. Signs, surrounding spaces, hex,
    // decimals, group separators and units all give nullopt.
    for (const char* No : {"", "18446744073709551616", "-1", "+1", " 1", "1 ", "0x10", "1.5", "1,024", "12 KB"})
        EXPECT_EQ(UnsignedNumberOf(No), std::nullopt) << No;
}

// Each format through its writer: numbers stay numbers, texts keep their commas and quotes, and a
// file that cannot be made raises instead of reporting success.
TEST(CommonTreeExport, WritesEachFormatThroughItsWriter) {
    test::TTempDir Dir;
    TListExport Export;
    Export.Title = "Applications";
    Export.Caption = "Usage";
    Export.Headers = {"Application", "Received"};
    // The first text holds a comma and quotes to test escaping. 12 KB is not a whole number, so
    // Json must keep it a string while 2048 becomes a number.
    Export.Rows = {{"a, \"b\"", "2048"}, {"process10", "12 KB"}};
    // Holds lists fragments each file must contain. Csv quotes the field and doubles its quotes,
    // Json escapes quotes with backslashes, Xml writes 2048 as bare element text, and Html writes
    // quotes as &quot;.
    const struct {
        TExportFormat Format;
        const char* Name;
        std::vector<std::string> Holds;
    } Cases[] = {
        {TExportFormat::Csv, "l.csv", {"\"a, \"\"b\"\"\"", ",2048", "process10"}},
        {TExportFormat::Json, "l.json", {"2048", "\"12 KB\"", "\"a, \\\"b\\\"\""}},
        {TExportFormat::Xml, "l.xml", {">2048<", "process10"}},
        {TExportFormat::Html, "l.htm", {"Applications", "2048", "a, &quot;b&quot;"}},
        {TExportFormat::Text, "l.txt", {"Application", "process10", "12 KB"}},
    };
    for (const auto& C : Cases) {
        // One TListExport is reused for every case; only its format and target name change.
        Export.Format = C.Format;
        WriteListExport(Export, Dir.Path(C.Name));
        // The file is read in binary so that line endings and UTF-8 bytes are compared exactly as
        // written.
        std::ifstream In(test::Utf8Path(Dir.Path(C.Name)), std::ios::binary);
        const std::string Text((std::istreambuf_iterator<char>(In)), std::istreambuf_iterator<char>());
        for (const std::string& Part : C.Holds)
            EXPECT_NE(Text.find(Part), std::string::npos) << C.Name << ": " << Part << "\n" << Text;
    }
    Export.Format = TExportFormat::Csv;
    // A path inside a folder that does not exist makes the write throw.
    EXPECT_THROW(WriteListExport(Export, Dir.Path("missing-folder/l.csv")), std::exception);
}

TEST(CommonTreeSort, ListTextsSortNaturallyWithEmptyFirst) {
    // Empty text equals itself and sorts before any other text.
    EXPECT_EQ(CompareListText("", ""), 0);
    EXPECT_LT(CompareListText("", "a"), 0);
    EXPECT_GT(CompareListText("a", ""), 0);
    TListModel M;
    for (const char* S : {"file10", "file2", "", "file1", "file02"}) M.Add(nullptr, {S});
    // Installing the comparer makes SortTree use it on column 0.
    M.SetTextCompare(&CompareListText);
    M.SortTree(0, ui::TSortDirection::Ascending);
    // Digit runs compare by value, so file2 comes before file10. file2 and file02 have equal
    // value, and file2 comes first.
    EXPECT_EQ(M.FirstColumn(ShownNodes(M)), (std::vector<std::string>{"", "file1", "file2", "file02", "file10"}));
}

TEST(CommonTreeUsageBar, WidthIsTheShareOfTheShrunkCellRoundedHalfToEven) {
    const ui::TRect Cell{10, 20, 22, 38};  // inside: 11..21 (10 wide), 21..37
    constexpr auto Max = std::numeric_limits<std::uint64_t>::max();
    const struct {
        std::uint64_t Value, Maximum;
        int Width;
    } Cases[] = {
        {0, 100, 0},                           // nothing to show
        {5, 0, 0},                             // no maximum: nothing, never a division by zero
        {1, 1, 10},     {1, 2, 5}, {1, 4, 2},  // 2.5 rounds to even
        {3, 4, 8},                             // 7.5 rounds to even
        {1, 40, 0},                            // 0.25 rounds to nothing
        {300, 100, 10},                        // above the maximum: never past the cell
        {Max, 1, 10},                          // far beyond int's range
        {Max, Max, 10},
    };
    for (const auto& C : Cases) {
        // The cell loses one pixel on every side: {10,20,22,38} becomes {11,21,21,37}, which is 10
        // wide. The bar takes Value / Maximum of that width, capped at 10.
        const ui::TRect Bar = UsageBarRect(Cell, C.Value, C.Maximum);
        // A zero or negative width counts as no bar at all.
        EXPECT_EQ(std::max(0, Bar.Width()), C.Width) << C.Value << " of " << C.Maximum;
        if (C.Width > 0) {
            // Any bar starts at the inner left edge and spans the inner height, 21 to 37.
            EXPECT_EQ(Bar, (ui::TRect{11, 21, 11 + C.Width, 37}));
        }
    }
    // A 2×2 cell shrinks to nothing, so even a full share has no width.
    EXPECT_EQ(UsageBarRect({0, 0, 2, 2}, 1, 1).Width(), 0);  // a cell with no inside
}

TEST(CommonTreeUsageBar, DrawsLightenedOrDarkenedColours) {
    ui::TRecordingCanvas Canvas({100, 20});
    DrawUsageBar(Canvas, {0, 0, 100, 20}, 0, 10, 0x0000FF, false);
    DrawUsageBar(Canvas, {0, 0, 100, 20}, 3, 0, 0x0000FF, false);
    // A zero value or a zero maximum records no drawing operation at all.
    EXPECT_TRUE(Canvas.Ops().empty());

    // Red 255 stays; green and blue 0 become 255 * 75 % = 191 (fill) and 255 * 60 % = 153 (outline).
    DrawUsageBar(Canvas, {0, 0, 100, 20}, 5, 10, 0x0000FF, false);
    // The fill is recorded first and the outline second, so Ops()[0] holds the brush and Ops()[1]
    // the pen.
    ASSERT_EQ(Canvas.Ops().size(), 2u);
    EXPECT_EQ(Canvas.Ops()[0].Brush.Color, (ui::TColorA{255, 191, 191, 255}));
    EXPECT_EQ(Canvas.Ops()[1].Pen.Fill.Color, (ui::TColorA{255, 153, 153, 255}));
    Canvas.ClearOps();
    // Dark mode: 200 - 200 * 75 % = 50 and 200 - 200 * 60 % = 80.
    DrawUsageBar(Canvas, {0, 0, 100, 20}, 5, 10, 0x00C8C8C8, true);
    ASSERT_EQ(Canvas.Ops().size(), 2u);
    EXPECT_EQ(Canvas.Ops()[0].Brush.Color, (ui::TColorA{50, 50, 50, 255}));
    EXPECT_EQ(Canvas.Ops()[1].Pen.Fill.Color, (ui::TColorA{80, 80, 80, 255}));
}

// WCAG's contrast ratio of two 0x00BBGGRR colours, 1 (none) to 21 (black on white).
double ContrastRatio(std::uint32_t A, std::uint32_t B) {
    // Relative luminance: channels are read from the low byte up as R, G and B, linearised by the
    // sRGB curve, and weighted.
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
    // Adding 0.05 to both luminances keeps the ratio finite for black. Black on white is 1.05 /
    // 0.05 = 21.
    return (std::max(L1, L2) + 0.05) / (std::min(L1, L2) + 0.05);
}

// In a selected cell the bar leaves the row's own pale colour for the selection's, moved away from the
// selection's text colour: the text over the bar stays at least as readable as over the selection.
TEST(CommonTreeUsageBar, ASelectedCellsBarTakesTheSelectionsColoursAwayFromItsText) {
    struct TCase {
        const char* Name;
        TSelectionColours Selection;
        ui::TColorA Fill, Outline;
    };
    const TCase Cases[] = {
        // Blue under white text: darkened, 35 % and 60 % of each channel off.
        {"blue, white text", {0x00D77800, 0x00FFFFFF}, {0, 78, 140, 255}, {0, 48, 86, 255}},
        // Yellow under black text: lightened, 35 % and 60 % of the way to 255.
        {"yellow, black text", {0x0000FFFF, 0x00000000}, {255, 255, 89, 255}, {255, 255, 153, 255}},
        // An unfocused selection: the face colour under the normal text.
        {"face, black text", {0x00F0F0F0, 0x00000000}, {245, 245, 245, 255}, {249, 249, 249, 255}},
    };
    for (const TCase& C : Cases) {
        ui::TRecordingCanvas Canvas({100, 20});
        // With selection colours given, the fill comes from Selection.Back rather than the row
        // colour 0x0000FF. For the blue case, G 120 × 0.65 = 78 and B 215 × 0.65 ≈ 140.
        DrawUsageBar(Canvas, {0, 0, 100, 20}, 5, 10, 0x0000FF, false, &C.Selection);
        ASSERT_EQ(Canvas.Ops().size(), 2u) << C.Name;
        const ui::TColorA Fill = Canvas.Ops()[0].Brush.Color;
        EXPECT_EQ(Fill, C.Fill) << C.Name;
        EXPECT_EQ(Canvas.Ops()[1].Pen.Fill.Color, C.Outline) << C.Name;
        // Repacks the fill as 0x00BBGGRR so ContrastRatio reads it the same way as the selection
        // colours.
        const std::uint32_t FillRgb = Fill.R | (Fill.G << 8) | (static_cast<std::uint32_t>(Fill.B) << 16);
        // The bar's fill must not give the text less contrast than the plain selection background
        // does.
        EXPECT_GE(ContrastRatio(C.Selection.Text, FillRgb), ContrastRatio(C.Selection.Text, C.Selection.Back))
            << C.Name;
    }
    // Dark mode changes nothing on a selection.
    ui::TRecordingCanvas Dark({100, 20});
    // Dark mode is on here, yet the fill equals the light-mode result of the first case.
    DrawUsageBar(Dark, {0, 0, 100, 20}, 5, 10, 0x0000FF, true, &Cases[0].Selection);
    ASSERT_EQ(Dark.Ops().size(), 2u);
    EXPECT_EQ(Dark.Ops()[0].Brush.Color, Cases[0].Fill);
}

TEST(CommonTreeHeaderState, RoundTripsAndRefusesDamagedText) {
    ui::TTreeHeaderState State;
    State.Columns = {{120, 1, true}, {60, 2, false}, {80, 0, true}};
    State.SortColumn = 2;
    State.SortDirection = ui::TSortDirection::Descending;
    const std::string Text = HeaderStateToText(State);
    // The text holds the sort column and direction (Descending written as 1), then each column's
    // three values in the order they were set, with fields separated by spaces and groups by
    // semicolons.
    EXPECT_EQ(Text, "2 1;120 1 1;60 2 0;80 0 1");
    // Reading needs the expected column count, 3 here, and gives back an equal state.
    EXPECT_EQ(HeaderStateFromText(Text, 3), State);
    // A sort column of -1 is accepted and reads as NoColumn.
    EXPECT_EQ(HeaderStateFromText("-1 0;50 0 1", 1)->SortColumn, ui::NoColumn);

    // These are refused: empty text, too few columns, a sort column of 3, a direction of 2,
    // duplicate or out-of-range positions, a negative width, a visible flag of 2, a missing field,
    // a trailing space, a doubled space and non-numbers.
    for (const char* Bad :
         {"", "2 1;120 1 1;60 2 0", "3 0;1 0 1;1 1 1;1 2 1", "0 2;1 0 1;1 1 1;1 2 1", "0 0;1 0 1;1 0 1;1 2 1",
          "0 0;1 0 1;1 1 1;1 3 1", "0 0;-5 0 1;1 1 1;1 2 1", "0 0;1 0 1;1 1 1;1 2 2", "0 0;1 0 1;1 1 1;1 2",
          "0 0;1 0 1;1 1 1;1 2 1 ", "0  0;1 0 1;1 1 1;1 2 1", "x;1 0 1;1 1 1;1 2 1"})
        EXPECT_FALSE(HeaderStateFromText(Bad, 3).has_value()) << Bad;
}

}  // namespace
}  // namespace kovalix
