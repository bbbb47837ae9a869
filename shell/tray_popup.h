#pragma once

#include <any>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "shell/tray_popup_view.h"
#include "ui/form.h"
#include "ui/panel.h"

namespace kovalix {

// The panel of the tray click popup: a bold title and lines that its owner fills on each Refresh.
// Events: OnPrepare may hand back a context for one refresh (dropped after it); OnGetLine fills line
// Index, which arrives empty. UI thread only.
class TPopupInfo : public ui::TPaintBox {
public:
    explicit TPopupInfo(ui::TWindow* Parent);

    std::string Title;
    std::vector<TPopupLine> Lines;
    TPopupStyle Style;
    std::function<std::any()> OnPrepare;
    std::function<void(const std::any& Context, int Index, TPopupLine& Line)> OnGetLine;

    // Appends Count empty lines.
    void SetLineCount(int Count);
    // Fills every line again and repaints; nothing without OnGetLine.
    void Refresh();
    // The panel's size in pixels at Style.Dpi.
    ui::TSize PreferredSizePx();
};

// The tray click popup: a borderless panel on top of every window beside the taskbar, sized to its
// lines, refreshed by Tick once a second and closed at the eleventh tick or by a click on it. Frees
// itself when closed. UI thread only.
class TfmTrayClickPopup : public ui::TForm {
public:
    TfmTrayClickPopup();
    ~TfmTrayClickPopup() override;

    // The popups alive now, oldest first: the main loop's second ticks them without walking every window.
    static const std::vector<TfmTrayClickPopup*>& Live() { return FLive; }

    TPopupInfo* Info;
    int32_t Refreshes = 0;

    // The main loop's second: refreshes ten times, then closes.
    void Tick();
    // Refreshes, sizes itself to its lines, goes beside the taskbar at the pointer and shows.
    void Popup();

    // Where the per-monitor taskbar of the TaskMonitor setting lies, and its monitor (empty rectangles:
    // none known); the shell's own answer serves without it.
    static inline std::function<void(ui::TRect& Taskbar, ui::TRect& Monitor)> MonitorTaskbar;
    // The pointer's screen position; tests replace it.
    static inline std::function<ui::TPoint()> CursorPos;

private:
    static inline std::vector<TfmTrayClickPopup*> FLive;
};

}  // namespace kovalix
