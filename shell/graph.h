#pragma once

#include <windows.h>
// After windows.h, which it needs.
#include <shellapi.h>

#include <cstdint>
#include <functional>
#include <string>

#include "core/rate_history.h"
#include "shell/adapter_list.h"
#include "shell/graph_rules.h"
#include "ui/form.h"

// The small floating window that shows one source's traffic: its histogram, a tool bar, and a menu.
// It can float, be docked at the top or bottom of its monitor as an application bar, lose its title
// bar, stay on top, be translucent and click-through, be locked in place; per source it remembers its
// floating geometry, font scale, dock side, lock and whether it opens at start-up, in the source's
// ADAPTER row (the usage database, under its lock). UI thread only.
//
// The adapter item makes it through the window factory (TGraphWindow), sets its caption and history
// source, shows it, and learns through OnDestroyed that the user closed it. Database errors reach the
// caller (the action's handler, the application's error box); closing never fails because of them.
namespace kovalix {

namespace ui {
class TAction;
class TActionList;
class TImageList;
class TImageSource;
class TMenuItem;
class TPopupMenu;
class TTimer;
class TToolBar;
}  // namespace ui

class TBarPanel;
class TProcesses;
class THistogram;

// The main form's actions that the graph window's menu offers too; a null one stays out of the menu.
struct TGraphMenuActions {
    // The pictures the main form's actions number theirs in (its tray menu's); the window's own menu
    // items have none.
    ui::TImageSource* Images = nullptr;
    ui::TAction* UsageReport = nullptr;
    ui::TAction* Exit = nullptr;
    ui::TAction* Quota = nullptr;
    ui::TAction* ConnectionMonitor = nullptr;
    ui::TAction* Netstat = nullptr;
    ui::TAction* Settings = nullptr;
    ui::TAction* SpeedTest = nullptr;
};

class TfmGraph : public ui::TForm, public TGraphWindow {
public:
    // The application bar's callback message.
    static constexpr UINT AppBarCallback = 0x8003;

    // CreateForAdapter: a form without owner for the source whose ADAPTER row has this NAME; the
    // owner sets the caption, OnGetHistory and OnDestroyed, then shows it.
    explicit TfmGraph(const std::string& AdapterName, const TGraphMenuActions& MenuActions = {});
    // Removes a docked window's application bar and writes a floating geometry changed since the last
    // save; errors are dropped here (the window goes in any case).
    ~TfmGraph() override;

    // Fills the source's download and upload histories, once a second (Tick).
    std::function<void(TExportedHistory& Down, TExportedHistory& Up)> OnGetHistory;
    // The user closed the window: it frees itself after the current message. Not called when the owner
    // frees it.
    std::function<void()> OnDestroyed;

    // TGraphWindow. The first show loads the geometry and the state from the ADAPTER row.
    void Show() override;
    void BringToFront() override;

    // The main loop's once-a-second push, while monitoring is paused too.
    void Tick() override;
    // The settings that concern the window (colours, histogram, title bar, stay on top, opacity,
    // click-through, tool bar); at creation and whenever the settings change.
    void ApplySettings();
    // 0 floating, 1 docked at the top of the window's monitor, 2 at the bottom. Throws Exception when
    // the shell refuses the application bar; the window then stays as it was.
    void SetDock(uint8_t Mode);

    // State for the program's checks and tests.
    const std::string& AdapterName() const { return FAdapterName; }
    double FontScale() const { return FFontScale; }
    uint8_t DockMode() const { return FDockMode; }
    bool Locked() const;
    bool Pinned() const;
    THistogram& Histogram() const { return *FHistogram; }
    // Null while DisplayAnibars is off.
    TBarPanel* BarPanel() const { return FBarPanel; }
    // The applications list; null outside application mode.
    TProcesses* Processes() const { return FProcesses; }
    ui::TToolBar& ToolBar() const { return *FToolBar; }
    ui::TPopupMenu& Menu() const { return *FMenu; }
    ui::TActionList& Actions() const { return *FActions; }
    // The action of that name (acFontPlus, acDockAbove...); throws Exception for an unknown name.
    ui::TAction& Action(const std::string& Name) const;
    ui::TTimer& DelaySaveTimer() const { return *FDelaySave; }

    LRESULT FrameHitTest(ui::TPoint ScreenPx) override;

protected:
    LRESULT WndProc(UINT Msg, WPARAM W, LPARAM L) override;

private:
    void CreateActions();
    void CreateToolBar();
    void CreateMenu(const TGraphMenuActions& MenuActions);
    void CreateProcesses();
    void ShowCheckedView();
    void ShowProperties();
    void FormShow();
    void FormClose(ui::TCloseAction& Action);
    void FormMouseDown(ui::TMouseButton Button);
    void tmDelaySaveTimer();
    void Clear();
    void ApplyFontScale(double Scale);
    // The margin within which a borderless window is sized at its edges.
    int EdgeMarginPx() { return Scale(10); }

    void LoadGeometry();
    void SaveGeometry();
    void LoadState();
    void SaveState();
    void TellDestroyed();
    void UpdateSystemMenu();
    bool Floating() const { return FDockMode == gdFloating; }
    ui::TBorderStyle WantedBorderStyle() const;

    // The application bar: registered, placed (SetDock's rectangle rules), removed.
    void RegisterAppBar();
    void PlaceAppBar(uint8_t Mode);
    void RemoveAppBar() noexcept;
    void AppBarCall(DWORD Message, const char* What);

    std::string FAdapterName;
    double FFontScale = 1.0;
    bool FShown = false;
    TBarPanel* FBarPanel = nullptr;  // the animated bars, while DisplayAnibars is on
    uint8_t FDockMode = gdFloating;
    APPBARDATA FAppBar{};
    bool FAppBarRegistered = false;
    uint8_t FTrackMode = 0;  // the TrackMode setting at creation; 1 = application mode
    THistogram* FHistogram = nullptr;
    TProcesses* FProcesses = nullptr;  // the applications list, made only in application mode
    ui::TPopupMenu* FProcessLookup = nullptr;
    ui::TRect FSavedBounds;  // the floating geometry last written to (or read from) the database
    bool FClosed = false;

    ui::TActionList* FActions = nullptr;
    ui::TAction* FModeGraph = nullptr;
    ui::TAction* FModeProcess = nullptr;
    ui::TAction* FAutoOpen = nullptr;
    ui::TAction* FLockMode = nullptr;
    ui::TAction* FToolbarAction = nullptr;
    ui::TAction* FDockAbove = nullptr;
    ui::TAction* FDockBelow = nullptr;
    ui::TAction* FDockFloat = nullptr;
    ui::TImageList* FImages = nullptr;
    ui::TToolBar* FToolBar = nullptr;
    ui::TPopupMenu* FMenu = nullptr;
    ui::TTimer* FDelaySave = nullptr;
    TExportedHistory FDown{}, FUp{};  // Tick's buffers (28 KB each, kept)
};

}  // namespace kovalix
