#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "core/common.h"
#include "core/os_util.h"
#include "ui/geometry.h"

namespace kovalix {

struct TSettingsValues;
class TFormatter;
class TKovalixDB;
class TRateHistory;

// The tray click popup's window-free half: what its lines say, how big it is and where it goes.

// A line with no colour of its own yet.
inline constexpr TColor clNoLineColor = 0x1FFFFFFF;

struct TPopupLine {
    std::string Text;
    TColor Color = clNoLineColor;
    bool Separator = false;  // a rule under this line
};

// One application of the busiest-applications popup: its name and current rates in bytes per second.
struct TApplicationRate {
    std::string Name;
    uint64_t RecvRate = 0, SendRate = 0;
};

// Kinds: 0 current rates, 1 session, 2 today, 3 week, 4 month, 5 busiest applications.
inline constexpr int PopupKindCount = 6;

// What the lines of one refresh are made of; the owner fills the part its kind reads.
struct TPopupFigures {
    uint64_t DownRate = 0, UpRate = 0;           // kind 0: the averages of the total histories
    TUsageTotals Totals;                         // kinds 1-4: the session's, or the period's with the unsaved minute
    int32_t SessionSeconds = 0;                  // kind 1
    std::vector<TApplicationRate> Applications;  // kind 5: busiest first
};

// What an adapter list offers the popup (PopupSourcesOf takes it from one).
struct TPopupSources {
    const TRateHistory* TotalDown = nullptr;
    const TRateHistory* TotalUp = nullptr;
    TUsageTotals Session, Unsaved;
    TDateTime SessionStart = 0;
};
template <class TList>
TPopupSources PopupSourcesOf(const TList& List) {
    return {&List.TotalDown, &List.TotalUp, List.GetSessionTraffic(), List.GetUnsavedTraffic(), List.SessionStart};
}

// The figures of Kind now: rates and session from the list, a period's usage from DB plus the list's
// unsaved minute. Applications (kind 5) come from the caller. A database error raises.
TPopupFigures GatherPopupFigures(int Kind, const TPopupSources& List, TKovalixDB& DB, TDateTime Now);

enum class TLineDirection : unsigned char { None, Down, Up };

// The direction line Index shows of the two reserved lines First and Second: download first unless
// DisplayOrder is 1.
TLineDirection PopupLineDirection(int Index, int First, int Second, uint8_t DisplayOrder);
// 2, 4, 3, 3, 3, 9 by kind; 0 for another.
int PopupLineCount(int Kind);
// Fills line Index of Kind (the line arrives empty).
void FillPopupLine(int Kind, int Index, const TPopupFigures& Figures, const TSettingsValues& Settings,
                   const TFormatter& Format, TPopupLine& Line);

// Sizes in pixels: the bold title's text size and a normal line's height ("W"), at Dpi. The width is the
// title's plus 20, the height the title's plus the lines', both plus 20 (the 10-pixel margins), and the
// width at least 200; the fixed parts are 96-dpi pixels, scaled.
ui::TSize PopupPreferredSize(ui::TSize TitlePx, int LineHeightPx, int LineCount, int Dpi);

enum class TTaskbarEdge : unsigned char { None, Left, Top, Right, Bottom };

// The edge of Monitor a taskbar lies along: a wide one at the top or bottom, whichever it is nearer,
// a tall one at the left or right; None for an empty rectangle.
TTaskbarEdge TaskbarEdgeOnMonitor(const ui::TRect& Taskbar, const ui::TRect& Monitor);

// What placement knows: the per-monitor taskbar of the TaskMonitor setting with its monitor (an empty
// rectangle: none found), the shell's answer (ABM_GETTASKBARPOS) with its edge, the work area of the
// taskbar's monitor (empty: unknown), and the window's size as it will show (any widening done).
struct TPopupPlacement {
    ui::TRect MonitorTaskbar, Monitor;
    ui::TRect ShellTaskbar;
    TTaskbarEdge ShellEdge = TTaskbarEdge::None;
    ui::TRect WorkArea;
    ui::TPoint Pointer;
    ui::TSize Window;
};

// The window's top-left: beside the taskbar's edge, centred on the pointer and kept within the
// taskbar's length; at the pointer when no taskbar is known. The per-monitor taskbar wins over the
// shell's. Then kept inside the work area (its top-left wins for a window larger than it).
ui::TPoint PlaceTrayPopup(const TPopupPlacement& Place);

}  // namespace kovalix
