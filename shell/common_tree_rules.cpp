/*
 * Holds the list tree's rules that need no window: cell order, the shown rows, clipboard text, the
 * text filter, export format choice, gathering and writing, the usage bar, and the stored header
 * text. Each function reads cell contents only through CellText with one of the text types, so the
 * window's get-text handler supplies every string. Save to File runs in this order:
 * ExportFormatForFileName, then GatherListExport, which picks ttExport or ttExportRaw through
 * ExportUsesLocaleFormats, then WriteListExport, which tests each cell with UnsignedNumberOf.
 * UsageBarRect sizes the rectangle that DrawUsageBar fills, and HeaderStateFromText accepts what
 * HeaderStateToText writes for the same column count.
 */
#include "shell/common_tree_rules.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <limits>
#include <memory>
#include <string>

#include "base/exception.h"
#include "core/natural_sort.h"
#include "core/os_util.h"
#include "core/services/reporting.h"

namespace kovalix {

using ui::NoColumn;
using ui::TVirtualNode;

namespace {

// Only Text's tail is lowered, and only for ASCII letters, so Suffix must already be lower case;
// each caller here passes a lower-case literal.
bool EndsWithNoCase(std::string_view Text, std::string_view Suffix) {
    if (Text.size() < Suffix.size()) return false;
    const std::string_view Tail = Text.substr(Text.size() - Suffix.size());
    return std::equal(Tail.begin(), Tail.end(), Suffix.begin(),
                      [](char A, char B) { return (A >= 'A' && A <= 'Z' ? A - 'A' + 'a' : A) == B; });
}

// Column 0 alone when the header has none.
int CellColumnCount(const ui::TTreeColumns& Columns) { return std::max(1, Columns.Count()); }

// Every byte up to and including the space counts as blank (tab, CR, LF too); the cast keeps bytes
// of 128 and above, so UTF-8 text is never cut.
void TrimRightBlanks(std::string& Text) {
    size_t End = Text.size();
    while (End > 0 && static_cast<unsigned char>(Text[End - 1]) < 33) --End;
    Text.resize(End);
}

}  // namespace

int CompareListText(std::string_view A, std::string_view B) {
    // ("", "7") gives -1, ("7", "") gives 1 and ("", "") gives 0, so empty cells sort first; only
    // two non-empty texts reach the natural comparison.
    if (A.empty() || B.empty()) return A.empty() ? (B.empty() ? 0 : -1) : 1;
    return NaturalCompareInt(A, B);
}

std::vector<TVirtualNode*> ShownNodes(ui::TTreeModel& Tree) {
    std::vector<TVirtualNode*> Nodes;
    const int Count = Tree.RowCount();
    Nodes.reserve(static_cast<size_t>(Count));
    // Rows 0 to RowCount - 1 are mapped through RowNode, so the result follows the model's row
    // order.
    for (int Row = 0; Row < Count; ++Row) Nodes.push_back(Tree.RowNode(Row));
    return Nodes;
}

std::string CopyText(ui::TTreeModel& Tree, const ui::TTreeColumns& Columns, const std::vector<TVirtualNode*>& Nodes) {
    std::string Result, Line, Cell;
    const int ColumnCount = CellColumnCount(Columns);
    for (size_t I = 0; I < Nodes.size(); ++I) {
        TVirtualNode* Node = Nodes[I];
        // Each line starts with one space per nesting level; a top-level node starts empty.
        Line.assign(static_cast<size_t>(Tree.NodeLevel(Node)), ' ');
        for (int Position = 0; Position < ColumnCount; ++Position) {
            // The display position is mapped to the column index so that the text follows the
            // user's column order.
            const int Column = Columns.Count() ? Columns.ColumnAtPosition(Position) : 0;
            Tree.CellText(Node, Column, ttExport, Cell);
            Line += Cell;
            Line += '\t';
        }
        // Each cell is followed by a tab, and the trim then drops the last tab with any empty
        // trailing cells: cells "a", "", "" give "a\t\t\t", kept as "a".
        TrimRightBlanks(Line);
        // CR LF goes between lines only, never after the last.
        if (I > 0) Result += "\r\n";
        Result += Line;
    }
    // The whole is trimmed at both ends as well (a first line of blanks, say).
    TrimRightBlanks(Result);
    size_t Start = 0;
    while (Start < Result.size() && static_cast<unsigned char>(Result[Start]) < 33) ++Start;
    // Leading blanks of the whole are dropped too, so the indentation of a first node below the
    // top level is cut.
    return Result.substr(Start);
}

void ApplyTextFilter(ui::TTreeModel& Tree, const ui::TTreeColumns& Columns, const std::string& Text) {
    const int ColumnCount = CellColumnCount(Columns);
    std::string Cell;
    // Every BeginUpdate is matched by one EndUpdate on both paths, so a CellText that throws does
    // not leave the tree stuck in an update.
    Tree.BeginUpdate();
    try {
        // GetFirst and GetNext walk every node, collapsed children included, so a match inside a
        // collapsed branch keeps that node.
        for (TVirtualNode* Node = Tree.GetFirst(); Node; Node = Tree.GetNext(Node)) {
            bool Keep = Text.empty();
            // Keep starts true for an empty Text, which skips every CellText call; otherwise the
            // loop stops at the first matching column.
            for (int Column = 0; !Keep && Column < ColumnCount; ++Column) {
                Tree.CellText(Node, Column, ui::ttNormal, Cell);
                Keep = ui::ContainsFolded(Cell, Text);
            }
            Tree.SetFiltered(Node, !Keep);
        }
    } catch (...) {
        Tree.EndUpdate();
        throw;
    }
    Tree.EndUpdate();
}

TExportFormat ExportFormatForFileName(std::string_view FileName) {
    if (EndsWithNoCase(FileName, ".htm")) return TExportFormat::Html;
    if (EndsWithNoCase(FileName, ".csv")) return TExportFormat::Csv;
    if (EndsWithNoCase(FileName, ".xml")) return TExportFormat::Xml;
    if (EndsWithNoCase(FileName, ".json")) return TExportFormat::Json;
    return TExportFormat::Text;
}

bool ExportUsesLocaleFormats(TExportFormat Format) {
    return Format == TExportFormat::Html || Format == TExportFormat::Text;
}

std::optional<std::uint64_t> UnsignedNumberOf(std::string_view Text) {
    // The first character must be a digit, which rejects a sign, a blank or an empty cell before
    // from_chars runs.
    if (Text.empty() || Text.front() < '0' || Text.front() > '9') return std::nullopt;
    std::uint64_t Value = 0;
    const auto [End, Error] = std::from_chars(Text.data(), Text.data() + Text.size(), Value);
    // Overflow gives an error and trailing text such as "12 KB" leaves End short; leading zeros
    // pass, so "007" becomes 7.
    if (Error != std::errc{} || End != Text.data() + Text.size()) return std::nullopt;
    return Value;
}

TListExport GatherListExport(ui::TTreeModel& Tree, const ui::TTreeColumns& Columns, TExportFormat Format) {
    TListExport Export;
    Export.Format = Format;
    std::vector<int> Order = Columns.VisibleOrder();
    // Without header columns the export has column 0 alone with an empty header text.
    if (Columns.Count() == 0) Order = {0};
    for (int Column : Order) Export.Headers.push_back(Columns.Count() ? Columns[Column].Text : std::string());
    // The text type is chosen once for the whole export: CSV, XML and JSON get raw values.
    const int TextType = ExportUsesLocaleFormats(Format) ? ttExport : ttExportRaw;
    const std::vector<TVirtualNode*> Nodes = ShownNodes(Tree);
    Export.Rows.reserve(Nodes.size());
    for (TVirtualNode* Node : Nodes) {
        // The row is made with one empty string per exported column and each is filled in place by
        // CellText.
        std::vector<std::string>& Row = Export.Rows.emplace_back(Order.size());
        for (size_t I = 0; I < Order.size(); ++I) Tree.CellText(Node, Order[I], TextType, Row[I]);
    }
    return Export;
}

// The one place where a list export meets the report writers. The writer finishes its document when
// it goes, so it is freed before the file is closed; Close reports a write that failed on the way.
void WriteListExport(const TListExport& Export, const std::string& FileName) {
    TFileStream File(FileName);
    {
        std::unique_ptr<TReportWriter> Writer = CreateReportWriter(Export.Format, File, Export.Title);
        Writer->BeginTable(Export.TableName, Export.Caption);
        Writer->WriteHeader(Export.Headers);
        for (const std::vector<std::string>& Row : Export.Rows) {
            Writer->BeginRow();
            for (const std::string& Cell : Row) {
                // "1024" goes out as a number, while "1,024" or "-3" stays text.
                if (const std::optional<std::uint64_t> Value = UnsignedNumberOf(Cell))
                    Writer->WriteQWord(*Value);
                else
                    Writer->WriteCell(Cell);
            }
            Writer->EndRow();
        }
        Writer->EndTable();
    }
    File.Close();
}

ui::TRect UsageBarRect(ui::TRect Cell, std::uint64_t Value, std::uint64_t Maximum) {
    // Example: a cell 102 px wide gives an inner width of 100; Value 1 of Maximum 3 gives 33.3,
    // drawn as 33; Value 5 of 4 gives 125, clamped to 100.
    const ui::TRect Inner{Cell.Left + 1, Cell.Top + 1, Cell.Right - 1, Cell.Bottom - 1};
    if (Value == 0 || Maximum == 0 || Inner.Width() <= 0 || Inner.Height() <= 0) return {};
    // Computed in floating point and clamped before the conversion: a value above the maximum would
    // reach past the cell, and a double outside int's range does not convert at all.
    const double Exact = static_cast<double>(Value) / static_cast<double>(Maximum) * Inner.Width();
    // nearbyint uses the current rounding mode, half to even by default, so an exact width of 0.5
    // becomes 0 and the bar is empty.
    const double Rounded = std::nearbyint(std::min(Exact, static_cast<double>(Inner.Width())));
    const int Width = static_cast<int>(Rounded);
    if (Width <= 0) return {};
    return {Inner.Left, Inner.Top, Inner.Left + Width, Inner.Bottom};
}

namespace {

// The relative luminance of an 0x00BBGGRR colour (sRGB, 0 black to 1 white).
double Luminance(std::uint32_t Colour) {
    // Channel bits are masked to one byte; the low byte is red, so shifts of 8 and 16 give green
    // and blue.
    const auto Linear = [](std::uint32_t Channel) {
        const double C = static_cast<double>(Channel & 0xFF) / 255.0;
        return C <= 0.04045 ? C / 12.92 : std::pow((C + 0.055) / 1.055, 2.4);
    };
    return 0.2126 * Linear(Colour) + 0.7152 * Linear(Colour >> 8) + 0.0722 * Linear(Colour >> 16);
}

}  // namespace

void DrawUsageBar(ui::TCanvas& Canvas, ui::TRect Cell, std::uint64_t Value, std::uint64_t Maximum, std::uint32_t Colour,
                  bool DarkMode, const TSelectionColours* Selection) {
    const ui::TRect Bar = UsageBarRect(Cell, Value, Maximum);
    if (Bar.Width() <= 0) return;
    TColor Pen, Fill;
    if (Selection) {
        // Darker is true when the selection's text is lighter than its background, so the bar
        // moves away from the text colour.
        const bool Darker = Luminance(Selection->Text) > Luminance(Selection->Back);
        Pen = Darker ? DarkenColor(Selection->Back, 60) : LightenColor(Selection->Back, 60);
        Fill = Darker ? DarkenColor(Selection->Back, 35) : LightenColor(Selection->Back, 35);
    } else {
        Pen = DarkMode ? DarkenColor(Colour, 60) : LightenColor(Colour, 60);
        Fill = DarkMode ? DarkenColor(Colour, 75) : LightenColor(Colour, 75);
    }
    // The colour's top byte is dropped and the brush and pen are fully opaque.
    const ui::TBrush Brush = ui::TBrush::Solid(ui::TColorA::From(Fill & 0xFFFFFF, 255));
    const ui::TPen Outline = ui::TPen::Solid(ui::TColorA::From(Pen & 0xFFFFFF, 255));
    // The outline's centre half a pixel inside, so it covers the bar's edge pixels exactly.
    Canvas.RoundRect({Bar.Left + 0.5f, Bar.Top + 0.5f, Bar.Right - 0.5f, Bar.Bottom - 0.5f}, 2, &Brush, &Outline);
}

std::string HeaderStateToText(const ui::TTreeHeaderState& State) {
    // Example: sort column 2 descending with columns of width 100 at position 1 shown and width 80
    // at position 0 hidden gives "2 1;100 1 1;80 0 0".
    std::string Text =
        std::to_string(State.SortColumn) + ' ' + (State.SortDirection == ui::TSortDirection::Descending ? "1" : "0");
    for (const ui::TTreeColumnState& Column : State.Columns)
        Text += ';' + std::to_string(Column.WidthDip) + ' ' + std::to_string(Column.Position) + ' ' +
                (Column.Visible ? '1' : '0');
    return Text;
}

std::optional<ui::TTreeHeaderState> HeaderStateFromText(std::string_view Text, int ColumnCount) {
    // Whole numbers separated by single blanks; anything else is a damaged entry.
    const auto Numbers = [](std::string_view Part, int Count) -> std::optional<std::vector<int>> {
        std::vector<int> Values;
        const char* P = Part.data();
        const char* End = P + Part.size();
        for (int I = 0; I < Count; ++I) {
            if (I > 0) {
                if (P == End || *P != ' ') return std::nullopt;
                ++P;
            }
            int Value = 0;
            const auto [Next, Error] = std::from_chars(P, End, Value);
            if (Error != std::errc{}) return std::nullopt;
            Values.push_back(Value);
            P = Next;
        }
        if (P != End) return std::nullopt;
        return Values;
    };
    std::vector<std::string_view> Parts;
    // Splits at every ';': an empty text gives one empty part, and a trailing ';' gives an empty
    // last part that Numbers then rejects.
    for (size_t Start = 0;;) {
        const size_t Semi = Text.find(';', Start);
        Parts.push_back(Text.substr(Start, Semi == std::string_view::npos ? std::string_view::npos : Semi - Start));
        if (Semi == std::string_view::npos) break;
        Start = Semi + 1;
    }
    // A text stored for another number of columns has a different part count and is refused whole.
    if (static_cast<int>(Parts.size()) != ColumnCount + 1) return std::nullopt;
    const auto Sort = Numbers(Parts[0], 2);
    // The sort column may run from NoColumn up to ColumnCount - 1, and the direction must be 0 or
    // 1.
    if (!Sort || (*Sort)[0] < NoColumn || (*Sort)[0] >= ColumnCount || (*Sort)[1] < 0 || (*Sort)[1] > 1)
        return std::nullopt;
    ui::TTreeHeaderState State;
    State.SortColumn = (*Sort)[0];
    State.SortDirection = (*Sort)[1] ? ui::TSortDirection::Descending : ui::TSortDirection::Ascending;
    // Each position in range may be used once; ColumnCount positions without repeats cover every
    // slot.
    std::vector<bool> PositionUsed(static_cast<size_t>(ColumnCount));
    for (int I = 0; I < ColumnCount; ++I) {
        const auto Column = Numbers(Parts[static_cast<size_t>(I) + 1], 3);
        if (!Column) return std::nullopt;
        const int Width = (*Column)[0], Position = (*Column)[1], Shown = (*Column)[2];
        // Positions must be a permutation, or columns would overlap or vanish.
        if (Width < 0 || Position < 0 || Position >= ColumnCount || PositionUsed[static_cast<size_t>(Position)] ||
            Shown < 0 || Shown > 1)
            return std::nullopt;
        PositionUsed[static_cast<size_t>(Position)] = true;
        State.Columns.push_back({Width, Position, Shown == 1});
    }
    return State;
}

}  // namespace kovalix
