/*
 * Works out the popup's contents and position without touching any window. GatherPopupFigures
 * collects a kind's numbers: current rates, the session's totals, or the stored day, week or month
 * totals together with the unsaved minute. PopupLineCount and FillPopupLine turn those numbers
 * into coloured, marked lines. PopupPreferredSize sizes the panel for a DPI. PlaceTrayPopup puts
 * the panel beside the per-monitor or shell taskbar at the pointer, kept within the work area.
 */
#include "shell/tray_popup_rules.h"

#include <algorithm>

#include "core/db.h"
#include "core/formatter.h"
#include "core/rate_history.h"
#include "core/settings.h"

namespace kovalix {

namespace {

constexpr const char* DownMark = "\u25BC";  // ▼
constexpr const char* UpMark = "\u25B2";    // ▲
constexpr const char* SumMark = "\u2211";   // ∑

// The mark, one space, then the formatted value.
std::string Marked(const char* Mark, const std::string& Value) { return std::string(Mark) + " " + Value; }

// A direction line of a pair: the receive or send colour and mark with its value, else untouched.
bool FillDirection(TLineDirection Direction, const std::string& Down, const std::string& Up,
                   const TSettingsValues& Settings, TPopupLine& Line) {
    // None leaves Line untouched and returns false, so the caller can fill a line that is not a
    // direction.
    if (Direction == TLineDirection::None) return false;
    const bool IsDown = Direction == TLineDirection::Down;
    Line.Color = IsDown ? Settings.RecvColor : Settings.SendColor;
    Line.Text = IsDown ? Marked(DownMark, Down) : Marked(UpMark, Up);
    return true;
}

// Rounds half up: Scaled(10, 120) = (1200 + 48) / 96 = 13 for 12.5.
int Scaled(int Px96, int Dpi) { return (Px96 * Dpi + 48) / 96; }

}  // namespace

TPopupFigures GatherPopupFigures(int Kind, const TPopupSources& List, TKovalixDB& DB, TDateTime Now) {
    TPopupFigures Figures;
    switch (Kind) {
        case 0:
            // A missing history counts as a rate of zero.
            Figures.DownRate = List.TotalDown ? List.TotalDown->Average() : 0;
            Figures.UpRate = List.TotalUp ? List.TotalUp->Average() : 0;
            break;
        case 1:
            Figures.Totals = List.Session;
            // TDateTime counts in days: 0.5 days gives 43200 seconds, truncated toward zero.
            Figures.SessionSeconds = static_cast<int32_t>((Now - List.SessionStart) * 86400.0);
            break;
        case 2:
        case 3:
        case 4: {
            std::string Caption;
            // The guard is held through the query and the addition below.
            const auto Lock = DB.Guard();
            if (Kind == 2) DB.GetTodayUsage(Figures.Totals, Caption, hsIgnoreHour);
            if (Kind == 3) DB.GetWeekUsage(Figures.Totals, Caption, hsIgnoreHour);
            if (Kind == 4) DB.GetMonthUsage(Figures.Totals, Caption, hsIgnoreHour);
            // The minute not written yet belongs to the period too.
            Figures.Totals.AddTotals(List.Unsaved);
            break;
        }
        default:
            break;
    }
    return Figures;
}

TLineDirection PopupLineDirection(int Index, int First, int Second, uint8_t DisplayOrder) {
    // DisplayOrder 0 puts download on First and upload on Second, and 1 swaps them; any other
    // order value gives None for every index.
    if ((Index == First && DisplayOrder == 0) || (Index == Second && DisplayOrder == 1)) return TLineDirection::Down;
    if ((Index == Second && DisplayOrder == 0) || (Index == First && DisplayOrder == 1)) return TLineDirection::Up;
    return TLineDirection::None;
}

int PopupLineCount(int Kind) {
    // Kind 5 shows three applications of three lines each; a kind out of range gets no lines.
    static constexpr int Counts[PopupKindCount] = {2, 4, 3, 3, 3, 9};
    return Kind >= 0 && Kind < PopupKindCount ? Counts[Kind] : 0;
}

void FillPopupLine(int Kind, int Index, const TPopupFigures& Figures, const TSettingsValues& Settings,
                   const TFormatter& Format, TPopupLine& Line) {
    const uint8_t Order = Settings.DisplayOrder;
    switch (Kind) {
        case 0:
            FillDirection(PopupLineDirection(Index, 0, 1, Order), Format.FormatSpeed(Figures.DownRate),
                          Format.FormatSpeed(Figures.UpRate), Settings, Line);
            break;
        case 1:
        case 2:
        case 3:
        case 4:
            if (FillDirection(PopupLineDirection(Index, 0, 1, Order), Format.FormatSize(Figures.Totals.DataIn),
                              Format.FormatSize(Figures.Totals.DataOut), Settings, Line))
                break;
            if (Index == 2) {
                Line.Color = Settings.TextColor;
                Line.Text = Marked(SumMark, Format.FormatSize(Figures.Totals.Total()));
            } else if (Index == 3 && Kind == 1) {
                Line.Color = Settings.TextColor;
                Line.Text = Format.FormatDuration(Figures.SessionSeconds);
            }
            break;
        case 5: {
            const std::size_t App = static_cast<std::size_t>(Index / 3);
            const int InGroup = Index % 3;
            if (Index < 0 || App >= Figures.Applications.size()) break;
            const TApplicationRate& Rate = Figures.Applications[App];
            if (InGroup == 0) {
                Line.Color = Settings.TextColor;
                Line.Text = Rate.Name;
                break;
            }
            FillDirection(PopupLineDirection(InGroup, 1, 2, Order), Format.FormatSpeed(Rate.RecvRate),
                          Format.FormatSpeed(Rate.SendRate), Settings, Line);
            Line.Separator = InGroup == 2;
            break;
        }
        default:
            break;
    }
}

// With a 150x20 title, 18 px lines, 4 lines and 96 dpi: width max(150 + 20 + 20, 200) = 200,
// height 20 + 72 + 20 = 112.
ui::TSize PopupPreferredSize(ui::TSize TitlePx, int LineHeightPx, int LineCount, int Dpi) {
    const int Margins = Scaled(20, Dpi);
    const int Width = std::max(TitlePx.Width + Scaled(20, Dpi) + Margins, Scaled(200, Dpi));
    const int Height = TitlePx.Height + LineCount * LineHeightPx + Margins;
    return {Width, Height};
}

TTaskbarEdge TaskbarEdgeOnMonitor(const ui::TRect& Taskbar, const ui::TRect& Monitor) {
    if (Taskbar.Width() <= 0 || Taskbar.Height() <= 0) return TTaskbarEdge::None;
    // A bar wider than it is tall lies along the top or bottom; the smaller gap to the monitor's
    // edge decides which, and a tie gives Top or Left. A bar at 1040..1080 on a 0..1080 monitor
    // gives Bottom.
    if (Taskbar.Width() >= Taskbar.Height())
        return Taskbar.Top - Monitor.Top <= Monitor.Bottom - Taskbar.Bottom ? TTaskbarEdge::Top : TTaskbarEdge::Bottom;
    return Taskbar.Left - Monitor.Left <= Monitor.Right - Taskbar.Right ? TTaskbarEdge::Left : TTaskbarEdge::Right;
}

ui::TPoint PlaceTrayPopup(const TPopupPlacement& Place) {
    ui::TRect Bar = Place.MonitorTaskbar;
    TTaskbarEdge Edge = TaskbarEdgeOnMonitor(Bar, Place.Monitor);
    // The shell's taskbar is used only when the per-monitor one gives no edge.
    if (Edge == TTaskbarEdge::None && Place.ShellTaskbar.Width() > 0 && Place.ShellTaskbar.Height() > 0) {
        Bar = Place.ShellTaskbar;
        Edge = Place.ShellEdge;
    }
    const ui::TSize W = Place.Window;
    // Centred on the pointer, then kept within the taskbar's length (its start wins when it is shorter).
    const auto Along = [](int Pointer, int Size, int First, int Last) {
        // Pointer 1900, width 200, bar 0..1920: min(1800, 1720) = 1720. When the bar is shorter
        // than the panel, Last - Size falls below First and First wins.
        return std::max(First, std::min(Pointer - Size / 2, Last - Size));
    };
    ui::TPoint At = Place.Pointer;
    switch (Edge) {
        case TTaskbarEdge::Top:
            // In every case the panel sits just outside the taskbar, touching its inner edge.
            At = {Along(Place.Pointer.X, W.Width, Bar.Left, Bar.Right), Bar.Bottom};
            break;
        case TTaskbarEdge::Bottom:
            At = {Along(Place.Pointer.X, W.Width, Bar.Left, Bar.Right), Bar.Top - W.Height};
            break;
        case TTaskbarEdge::Left:
            At = {Bar.Right, Along(Place.Pointer.Y, W.Height, Bar.Top, Bar.Bottom)};
            break;
        case TTaskbarEdge::Right:
            At = {Bar.Left - W.Width, Along(Place.Pointer.Y, W.Height, Bar.Top, Bar.Bottom)};
            break;
        // No edge known: the panel's top-left stays at the pointer.
        case TTaskbarEdge::None:
            break;
    }
    // A taskbar reaching past its monitor's work area (or a pointer near the screen's edge) must not
    // push the panel off the screen.
    const ui::TRect& Work = Place.WorkArea;
    if (Work.Width() > 0 && Work.Height() > 0) {
        // When the panel is larger than the work area, max makes the left or top edge win.
        At.X = std::max(Work.Left, std::min(At.X, Work.Right - W.Width));
        At.Y = std::max(Work.Top, std::min(At.Y, Work.Bottom - W.Height));
    }
    return At;
}

}  // namespace kovalix
