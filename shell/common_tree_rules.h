#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/services/reporting.h"
#include "ui/canvas.h"
#include "ui/tree_columns.h"
#include "ui/tree_model.h"

// The list tree's behaviour that needs no window: the flags, the export text types, what Copy Row,
// Copy All and Save to File gather, the text filter, the natural order of cells, the usage bar's
// drawing and the stored header text. TLazVirtualStringTree (shell/common_tree.h) puts it on screen.
namespace kovalix {

using TTreeFlags = std::uint8_t;
enum : TTreeFlags {
    tfSortable = 1,      // header visible; a header click sorts by that column
    tfCopy = 2,          // "Copy Row" and "Copy All" in the context menu
    tfSaveToFile = 4,    // "Save to File" in the context menu
    tfCheckBoxes = 8,    // nodes may carry check boxes
    tfMultiSelect = 16,  // several nodes may be selected; a right click does not select
    tfHeader = 32,       // header visible
    tfHierarchy = 64,    // nested nodes: top-level expand buttons, no tree lines
};

// Text types a window's get-text handler answers: ttNormal and ttExport with the text it shows,
// ttExportRaw with the unformatted value (byte counts as plain decimal numbers).
inline constexpr int ttStatic = 1;
inline constexpr int ttExport = 2;
inline constexpr int ttExportRaw = 3;

// Cells in natural order: both empty equal, an empty text first, else the natural comparison of
// whole numbers in the user's linguistic order.
int CompareListText(std::string_view A, std::string_view B);

// The nodes the user can see (top-level nodes and the children of expanded parents, filtered ones
// left out), in tree order.
std::vector<ui::TVirtualNode*> ShownNodes(ui::TTreeModel& Tree);

// The clipboard text of Nodes: a line per node, one space per nesting level, then every column in
// display order, as the list shows them (hidden ones included at their place; column 0 alone without
// columns) as ttExport text, each followed by a tab, trailing blanks (below 33) cut; lines joined with
// CR LF and the whole trimmed.
std::string CopyText(ui::TTreeModel& Tree, const ui::TTreeColumns& Columns,
                     const std::vector<ui::TVirtualNode*>& Nodes);

// Marks every node (collapsed ones included) filtered that has no column whose normal text contains
// Text, without regard to case; an empty Text clears every mark.
void ApplyTextFilter(ui::TTreeModel& Tree, const ui::TTreeColumns& Columns, const std::string& Text);

// ---- Save to File -------------------------------------------------------------------------------

// By how the name ends, without regard to case, in this order: ".htm" HTML, ".csv" CSV, ".xml" XML,
// ".json" JSON, anything else plain text (so ".html" is plain text).
TExportFormat ExportFormatForFileName(std::string_view FileName);
// HTML and plain text show locale formats (ttExport); CSV, XML and JSON take raw values (ttExportRaw).
bool ExportUsesLocaleFormats(TExportFormat Format);
// The cell's value when it reads whole as an unsigned 64-bit number (no sign, blank or prefix; in
// range); such cells are written as numbers.
std::optional<std::uint64_t> UnsignedNumberOf(std::string_view Text);

// What the list export hands to a report writer.
struct TListExport {
    TExportFormat Format = TExportFormat::Text;
    std::string Title;  // the HTML title: the tree control's own caption
    std::string TableName = "export";
    std::string Caption;                         // the caption of the form that holds the tree
    std::vector<std::string> Headers;            // visible columns, display order
    std::vector<std::vector<std::string>> Rows;  // the shown nodes' cells, same columns
};
// The shown nodes' visible columns in display order, as text of the format's type.
TListExport GatherListExport(ui::TTreeModel& Tree, const ui::TTreeColumns& Columns, TExportFormat Format);

// Writes the table to FileName (created or truncated) with the format's report writer: BeginTable
// with TableName and Caption, WriteHeader with Headers, per row BeginRow, each cell through WriteQWord
// with UnsignedNumberOf's value when it has one or WriteCell otherwise, EndRow; EndTable, then the file closed also
// when a step fails. Raises on a file or write error.
void WriteListExport(const TListExport& Export, const std::string& FileName);

// ---- Usage bar ----------------------------------------------------------------------------------

// The bar's rectangle for Value of Maximum in a cell: the cell shrunk by 1 pixel each side, its width
// Value / Maximum of that (rounded half to even) and never wider. Empty for Value 0, Maximum 0, or a
// width that rounds to 0.
ui::TRect UsageBarRect(ui::TRect Cell, std::uint64_t Value, std::uint64_t Maximum);
// What a selected cell is painted with: the selection's background and its text colour (0x00BBGGRR).
struct TSelectionColours {
    std::uint32_t Back = 0, Text = 0;
};
// Draws the bar: a rounded rectangle (radius 2) outlined in Colour lightened by 60 % and filled with it
// lightened by 75 %, or darkened by those amounts in dark mode. Colour is 0x00BBGGRR. In a selected cell
// (Selection given) the pale bar would sit under the selection's text colour: the bar takes the
// selection's background instead, moved away from its text colour (darkened under lighter text,
// lightened under darker) by 35 % for the fill and 60 % for the outline, so the text keeps at least
// the contrast the selection gives it.
void DrawUsageBar(ui::TCanvas& Canvas, ui::TRect Cell, std::uint64_t Value, std::uint64_t Maximum, std::uint32_t Colour,
                  bool DarkMode, const TSelectionColours* Selection = nullptr);

// ---- Stored header state ------------------------------------------------------------------------

// "S D;W P V;W P V...": sort column and direction (0 ascending, 1 descending), then per column its
// width at 96 dpi, display position and 1/0 for shown.
std::string HeaderStateToText(const ui::TTreeHeaderState& State);
// Nothing for a malformed text or one stored for another number of columns (the list changed since).
std::optional<ui::TTreeHeaderState> HeaderStateFromText(std::string_view Text, int ColumnCount);

}  // namespace kovalix
