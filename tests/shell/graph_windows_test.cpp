/*
 * Drives a real graph window for one test adapter, with a usage database in a temporary directory
 * and default settings. It checks what the window stores, how it docks as a shell application bar,
 * and how it handles translucency, font, DPI, locking, history browsing and application mode.
 * SetUp inserts the adapter row, loads settings and fills the download history with ten samples.
 * Open then creates the window, hooks its history pull to the fixture's two rate histories and
 * lets the delayed dock steps run. Message boxes and exception reports are collected in Boxes, so
 * a test can require that none appeared.
 */
#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "core/db.h"
#include "core/net/process_track.h"
#include "core/settings.h"
#include "shell/anibars.h"
#include "shell/graph.h"
#include "shell/histogram.h"
#include "shell/histogram_view.h"
#include "shell/process_properties.h"
#include "shell/processes.h"
#include "test_util.h"
#include "tests/shell/program_globals.h"
#include "ui/action.h"
#include "ui/application.h"
#include "ui/dialogs.h"
#include "ui/timer.h"
#include "ui/tool_bar.h"
#include "ui_win/ui_test_util.h"

namespace kovalix {
namespace {

using ui::Application;

// Used both as the NAME of the ADAPTER row and as the key the window is opened with, so the row
// the window writes is the one Row reads.
constexpr const char* AdapterName = "{GRAPH-TEST}";

// The outer rectangle as the system holds it, in screen pixels, to compare with what the form
// reports.
ui::TRect WindowRect(HWND Window) {
    RECT R;
    GetWindowRect(Window, &R);
    return {R.left, R.top, R.right, R.bottom};
}

// The monitor holding screen point 0,0, or else the primary one. Default and docked bounds are
// checked against it.
ui::TRect PrimaryMonitor() {
    MONITORINFO Info{};
    Info.cbSize = sizeof(Info);
    GetMonitorInfoW(MonitorFromPoint({0, 0}, MONITOR_DEFAULTTOPRIMARY), &Info);
    return {Info.rcMonitor.left, Info.rcMonitor.top, Info.rcMonitor.right, Info.rcMonitor.bottom};
}

// One adapter's ADAPTER row in a usage database of its own, the default settings, and the window as
// its adapter item holds it: owned until the user closes it.
class GraphTest : public testing::Test {
protected:
    void SetUp() override {
        // Every message box is recorded and answered with OK, so no test blocks on a dialog.
        test::BeginProgramGlobals(Dir.Path("Kovalix.db3"), [this](const ui::TMessageDlgArgs& Args) {
            Boxes.push_back(Args.Text);
            return ui::mrOk;
        });
        Application().OnException = [this](const std::string& Message) { Boxes.push_back(Message); };
        {
            const auto Lock = UsageDB().Guard();
            // The window's stored state lives in this row's GRAPH_ columns, so the row must exist
            // before any window opens.
            UsageDB().Exec("INSERT INTO ADAPTER (NAME, KIND, DESC, ACTIVE) VALUES ('" + std::string(AdapterName) +
                           "', 0, 'Graph test adapter', 1)");
        }
        Settings().Load();
        // Ten download samples, 1000 to 10000, so the first pull already gives the graph a Count
        // of 10.
        for (int I = 0; I < 10; ++I) Down.Push(1000 * (I + 1));
    }
    void TearDown() override {
        // The window is freed before pumping, so any messages it posted on the way out drain
        // before the globals end.
        Graph.reset();
        Application().ProcessMessages();
        Application().OnException = nullptr;
        test::EndProgramGlobals();
    }

    // Builds the window for the test adapter and shows it. Each history pull copies both fixture
    // histories and counts itself in Pulls.
    void Open() {
        Graph = std::make_unique<TfmGraph>(AdapterName);
        Graph->SetCaption("Graph test adapter");
        Graph->OnGetHistory = [this](TExportedHistory& D, TExportedHistory& U) {
            ++Pulls;
            Down.Export(D);
            Up.Export(U);
        };
        // A window closed by the user frees itself. Releasing here stops the unique_ptr from
        // deleting it a second time.
        Graph->OnDestroyed = [this] { (void)Graph.release(); };
        Graph->Show();
        // The stored dock side applies after the show, and the docked bounds after that.
        ui::PumpUntil([] { return false; }, 50);
    }
    // As the user closes it: the window lets its owner go and frees itself.
    void CloseByUser() {
        // The weak reference outlives the form, so the test can wait for the self-deletion that
        // follows WM_CLOSE.
        ui::TWeakRef<ui::TForm> Window(Graph.get());
        SendMessageW(Graph->Handle(), WM_CLOSE, 0, 0);
        // SendMessageW returns only after the close has run, so the owner pointer must already be
        // released.
        EXPECT_EQ(Graph, nullptr) << "the owner was told";
        EXPECT_TRUE(ui::PumpUntil([&] { return !Window; }));
    }
    bool Execute(const char* ActionName) { return Graph->Action(ActionName).Execute(); }
    bool Enabled(const char* ActionName) {
        // Enabled states are refreshed on demand, so the update pass has to run before one is
        // read.
        Graph->Actions().UpdateActions();
        return Graph->Action(ActionName).Enabled();
    }
    // nullopt clears all four columns, as in a window that was never saved. A rectangle is written
    // as left, top, width and height.
    void StoreGeometry(std::optional<ui::TRect> Bounds) {
        const auto Lock = UsageDB().Guard();
        if (!Bounds) {
            UsageDB().Exec("UPDATE ADAPTER SET GRAPH_LEFT = NULL, GRAPH_TOP = NULL, GRAPH_WIDTH = NULL, "
                           "GRAPH_HEIGHT = NULL");
            return;
        }
        UsageDB().Exec("UPDATE ADAPTER SET GRAPH_LEFT = " + std::to_string(Bounds->Left) + ", GRAPH_TOP = " +
                       std::to_string(Bounds->Top) + ", GRAPH_WIDTH = " + std::to_string(Bounds->Width()) +
                       ", GRAPH_HEIGHT = " + std::to_string(Bounds->Height()));
    }
    struct TRow {
        int Left, Top, Width, Height;
        bool Pinned, Locked;
        double Font;
        int Dock;
    };
    // Reads the graph columns of the test adapter's row. If no row matches, every field stays
    // zero-initialised.
    TRow Row() {
        TKovalixDB& DB = UsageDB();
        const auto Lock = DB.Guard();
        TStatementScope Scope(DB);
        DB.Prepare("SELECT GRAPH_LEFT, GRAPH_TOP, GRAPH_WIDTH, GRAPH_HEIGHT, GRAPH_PINNED, GRAPH_LOCKED, "
                   "GRAPH_FONT, GRAPH_DOCK FROM ADAPTER WHERE NAME = :NAME");
        DB.BindTextByName("NAME", AdapterName);
        TRow R{};
        if (DB.Step())
            R = {DB.GetInt(0),  DB.GetInt(1),  DB.GetInt(2),    DB.GetInt(3),
                 DB.GetBool(4), DB.GetBool(5), DB.GetDouble(6), DB.GetInt(7)};
        DB.Finalize();
        return R;
    }
    LONG_PTR Style() { return GetWindowLongPtrW(Graph->Handle(), GWL_STYLE); }
    LONG_PTR ExStyle() { return GetWindowLongPtrW(Graph->Handle(), GWL_EXSTYLE); }
    // WM_NCHITTEST at a client point.
    LRESULT HitTest(int X, int Y) {
        // WM_NCHITTEST takes screen coordinates, so the client point is converted first.
        POINT P{X, Y};
        ClientToScreen(Graph->Handle(), &P);
        return SendMessageW(Graph->Handle(), WM_NCHITTEST, 0, MAKELPARAM(P.x, P.y));
    }
    // Whether a press of the left button on the graph made the window follow the mouse.
    bool MouseDownMoves() {
        // The press goes to the histogram child. A drag-to-move shows up as a posted SC_MOVE |
        // HTCAPTION to the frame. Peeking with PM_REMOVE both detects that message and discards
        // it, so no move loop starts.
        SendMessageW(Graph->Histogram().Handle(), WM_LBUTTONDOWN, MK_LBUTTON, MAKELPARAM(20, 20));
        SendMessageW(Graph->Histogram().Handle(), WM_LBUTTONUP, 0, MAKELPARAM(20, 20));
        MSG Msg;
        bool Moves = false;
        while (PeekMessageW(&Msg, Graph->Handle(), WM_SYSCOMMAND, WM_SYSCOMMAND, PM_REMOVE))
            Moves |= Msg.wParam == (SC_MOVE | HTCAPTION);
        return Moves;
    }

    test::TTempDir Dir;
    std::unique_ptr<TfmGraph> Graph;
    // The sources the window's history pull copies from. Tests push samples here, then call Tick.
    TRateHistory Down, Up;
    int Pulls = 0;
    std::vector<std::string> Boxes;
};

// Two font steps give 1.0 + 0.2 + 0.2 = 1.4, and acAutoOpen sets Pinned. The close writes left,
// top, width and height, which the check rebuilds into the same rectangle.
TEST_F(GraphTest, ItReopensWhereAndAsItWasClosed) {
    Open();
    EXPECT_EQ(Graph->Caption(), "Graph test adapter");
    EXPECT_EQ(Graph->BorderStyle(), ui::TBorderStyle::SizeToolWin);
    Graph->SetBoundsPx({100, 120, 500, 320});
    EXPECT_TRUE(Execute("acFontPlus"));
    EXPECT_TRUE(Execute("acFontPlus"));
    EXPECT_TRUE(Execute("acAutoOpen"));
    CloseByUser();
    TRow R = Row();
    EXPECT_EQ((ui::TRect{R.Left, R.Top, R.Left + R.Width, R.Top + R.Height}), (ui::TRect{100, 120, 500, 320}));
    EXPECT_EQ(R.Font, 1.4);
    EXPECT_TRUE(R.Pinned);

    Open();
    EXPECT_EQ(Graph->BoundsPx(), (ui::TRect{100, 120, 500, 320}));
    EXPECT_EQ(Graph->FontScale(), 1.4);
    EXPECT_EQ(Graph->Histogram().FontScale(), 1.4);
    EXPECT_TRUE(Graph->Pinned());
    // Moved by the user, then docked and locked before the delayed save ran: the move is kept, and
    // the locked window comes back docked.
    Graph->SetBoundsPx({150, 160, 550, 360});
    EXPECT_TRUE(Execute("acDockAbove"));
    EXPECT_TRUE(Execute("acLockMode"));
    // Pumping lets the dock take effect before the close.
    Application().ProcessMessages();
    CloseByUser();
    R = Row();
    EXPECT_EQ((ui::TRect{R.Left, R.Top, R.Left + R.Width, R.Top + R.Height}), (ui::TRect{150, 160, 550, 360}));
    EXPECT_EQ(R.Dock, gdTop);
    EXPECT_TRUE(R.Locked);

    Open();
    EXPECT_EQ(Graph->DockMode(), gdTop);
    EXPECT_TRUE(Graph->Action("acDockAbove").Checked());
    EXPECT_TRUE(Graph->Locked());
    // Docked, the window sits at the monitor's top edge, not at its stored floating bounds.
    EXPECT_EQ(Graph->BoundsPx().Top, PrimaryMonitor().Top);
    // It is unlocked first, because dock actions are disabled while locked.
    EXPECT_TRUE(Execute("acLockMode"));
    EXPECT_TRUE(Execute("acDockFloat"));
    // Back to floating, the window takes exactly the geometry saved from the earlier move.
    EXPECT_EQ(Graph->BoundsPx(), (ui::TRect{150, 160, 550, 360}));
    EXPECT_TRUE(Boxes.empty()) << Boxes.front();
}

// The program frees the window (the graphs toggled off): a move that the delayed save has not written
// yet is written all the same, and the owner's notice is not called.
TEST_F(GraphTest, AWindowFreedByItsOwnerKeepsItsLastMove) {
    Open();
    bool Told = false;
    Graph->OnDestroyed = [&] { Told = true; };
    Graph->SetBoundsPx({210, 220, 610, 420});
    // reset deletes the window directly, with no delayed-save tick in between, yet the row must
    // hold the last bounds.
    Graph.reset();
    EXPECT_TRUE(Told) << "called, and ignored by an owner that frees the window itself";
    const TRow R = Row();
    EXPECT_EQ((ui::TRect{R.Left, R.Top, R.Left + R.Width, R.Top + R.Height}), (ui::TRect{210, 220, 610, 420}));
}

TEST_F(GraphTest, TheDelayedSaveWritesAMovedFloatingWindowOnly) {
    Open();
    Graph->SetBoundsPx({300, 200, 700, 400});
    // OnTimer is called directly to run the delayed save without waiting for the timer.
    Graph->DelaySaveTimer().OnTimer(nullptr);
    EXPECT_EQ(Row().Left, 300);
    EXPECT_TRUE(Execute("acDockBelow"));
    Application().ProcessMessages();
    // Docked at the bottom, the save leaves the floating geometry in the row instead of the docked
    // bounds.
    Graph->DelaySaveTimer().OnTimer(nullptr);
    const TRow R = Row();
    EXPECT_EQ((ui::TRect{R.Left, R.Top, R.Left + R.Width, R.Top + R.Height}), (ui::TRect{300, 200, 700, 400}));
    EXPECT_EQ(Graph->BoundsPx().Bottom, PrimaryMonitor().Bottom);
}

TEST_F(GraphTest, AStoredGeometryIsUsedOnlyWhenItFitsTheScreen) {
    const ui::TRect Monitor = PrimaryMonitor();
    // The default rule rebuilt with integer division: half the width and a quarter of the height,
    // centred on the primary monitor.
    const int W = Monitor.Width() / 2, H = Monitor.Height() / 4;
    const ui::TRect Default{Monitor.Left + (Monitor.Width() - W) / 2, Monitor.Top + (Monitor.Height() - H) / 2,
                            Monitor.Left + (Monitor.Width() - W) / 2 + W, Monitor.Top + (Monitor.Height() - H) / 2 + H};
    // The right edge of the virtual screen, which the 50 px allowance is measured from. Right -
    // 350 + 400 lands exactly on Right + 50, while Right - 349 overshoots by one.
    const int Right = GetSystemMetrics(SM_XVIRTUALSCREEN) + GetSystemMetrics(SM_CXVIRTUALSCREEN);
    struct TCase {
        const char* Name;
        std::optional<ui::TRect> Stored;
        ui::TRect Expected;
    };
    const TCase Cases[] = {
        {"never saved", std::nullopt, Default},
        {"on a monitor no longer connected", ui::TRect{Right + 400, 100, Right + 800, 300}, Default},
        {"50 px beyond the right edge",
         ui::TRect{Right - 350, 100, Right + 50, 300},
         {Right - 350, 100, Right + 50, 300}},
        {"51 px beyond the right edge", ui::TRect{Right - 349, 100, Right + 51, 300}, Default},
        {"no width", ui::TRect{100, 100, 100, 300}, Default},
    };
    for (const TCase& C : Cases) {
        SCOPED_TRACE(C.Name);
        // Each pass stores its case, opens a window and frees it, so every case starts from its
        // own stored row.
        StoreGeometry(C.Stored);
        Open();
        EXPECT_EQ(Graph->BoundsPx(), C.Expected);
        // The system's outer rectangle has to match as well, not only the form's own bounds.
        EXPECT_EQ(WindowRect(Graph->Handle()), C.Expected);
        Graph.reset();
    }
}

// Another application bar already holds the top 30 pixels of the screen; it grows to 60, then goes.
TEST_F(GraphTest, DockedItIsAnApplicationBarThatFollowsTheShellAndKeepsItsWindow) {
    const ui::TRect Monitor = PrimaryMonitor();
    // A hidden popup stands in as the other bar; registering it only needs a window handle and a
    // callback message.
    const HWND OtherBar =
        CreateWindowExW(WS_EX_TOOLWINDOW, L"STATIC", L"", WS_POPUP, 0, 0, 10, 10, nullptr, nullptr, nullptr, nullptr);
    APPBARDATA Other{};
    Other.cbSize = sizeof(Other);
    Other.hWnd = OtherBar;
    Other.uCallbackMessage = WM_APP;
    // ABM_NEW registers it, and PlaceOther then claims a top strip of the given height with
    // ABM_SETPOS.
    ASSERT_TRUE(SHAppBarMessage(ABM_NEW, &Other));
    const auto PlaceOther = [&](int Height) {
        Other.uEdge = ABE_TOP;
        Other.rc = {Monitor.Left, Monitor.Top, Monitor.Right, Monitor.Top + Height};
        SHAppBarMessage(ABM_SETPOS, &Other);
    };
    PlaceOther(30);

    // A floating geometry 100 high, the height the docked bar keeps as well.
    StoreGeometry(ui::TRect{200, 300, 600, 400});
    Open();
    const HWND Window = Graph->Handle();
    EXPECT_TRUE(Execute("acDockAbove"));
    // The shell's answer arrives through messages, so the test pumps until the bar sits below the
    // other bar's 30 pixels.
    EXPECT_TRUE(ui::PumpUntil([&] { return Graph->BoundsPx().Top == Monitor.Top + 30; }));
    EXPECT_EQ(Graph->BoundsPx(), (ui::TRect{Monitor.Left, Monitor.Top + 30, Monitor.Right, Monitor.Top + 130}));
    EXPECT_EQ(Graph->BorderStyle(), ui::TBorderStyle::None) << "no title bar while docked";
    EXPECT_FALSE(Style() & WS_CAPTION);
    APPBARDATA Probe{};
    Probe.cbSize = sizeof(Probe);
    Probe.hWnd = Window;
    // A second ABM_NEW for a window already registered fails, which serves here as a probe.
    EXPECT_FALSE(SHAppBarMessage(ABM_NEW, &Probe)) << "registered as a bar";

    PlaceOther(60);
    EXPECT_TRUE(ui::PumpUntil([&] { return Graph->BoundsPx().Top == Monitor.Top + 60; }));
    SHAppBarMessage(ABM_REMOVE, &Other);
    DestroyWindow(OtherBar);
    // Once the other bar is gone, the dock moves back to the monitor's top and stays 100 high.
    EXPECT_TRUE(ui::PumpUntil([&] { return Graph->BoundsPx().Top == Monitor.Top; }));
    EXPECT_EQ(Graph->BoundsPx().Height(), 100);

    EXPECT_TRUE(Execute("acDockBelow"));
    EXPECT_TRUE(ui::PumpUntil([&] { return Graph->BoundsPx().Bottom == Monitor.Bottom; }));
    EXPECT_EQ(Graph->BoundsPx(), (ui::TRect{Monitor.Left, Monitor.Bottom - 100, Monitor.Right, Monitor.Bottom}));
    // Switching to the bottom edge writes the new side to the row at once.
    EXPECT_EQ(Row().Dock, gdBottom);

    EXPECT_TRUE(Execute("acDockFloat"));
    Application().ProcessMessages();
    EXPECT_EQ(Graph->BoundsPx(), (ui::TRect{200, 300, 600, 400})) << "exactly the floating geometry";
    EXPECT_EQ(Graph->BorderStyle(), ui::TBorderStyle::SizeToolWin);
    EXPECT_EQ(Row().Dock, gdFloating);
    // Changing the border and dock mode never recreated the window, so the handle is unchanged.
    EXPECT_EQ(Graph->Handle(), Window) << "never made anew";
    // ABM_NEW succeeds again, showing the graph's bar was unregistered. The probe's own
    // registration is then undone.
    EXPECT_TRUE(SHAppBarMessage(ABM_NEW, &Probe)) << "the bar was removed";
    SHAppBarMessage(ABM_REMOVE, &Probe);
    EXPECT_TRUE(Boxes.empty()) << Boxes.front();
}

// The shell refuses the bar (here: the window is a bar already): an error, and the window stays as
// it was. A docked window that goes removes its bar.
TEST_F(GraphTest, ARefusedBarLeavesTheWindowFloatingAndAFreedBarWindowLetsItsBarGo) {
    Open();
    APPBARDATA Probe{};
    Probe.cbSize = sizeof(Probe);
    Probe.hWnd = Graph->Handle();
    // Registering the window first makes the graph's own registration fail.
    ASSERT_TRUE(SHAppBarMessage(ABM_NEW, &Probe));
    // The failure is thrown, and both the dock mode and the border remain floating.
    EXPECT_THROW(Graph->SetDock(gdTop), Exception);
    EXPECT_EQ(Graph->DockMode(), gdFloating);
    EXPECT_EQ(Graph->BorderStyle(), ui::TBorderStyle::SizeToolWin);
    SHAppBarMessage(ABM_REMOVE, &Probe);

    // With the probe gone, docking succeeds. Freeing the docked window must then unregister its
    // bar, which the second probe checks.
    Graph->SetDock(gdTop);
    Graph.reset();
    EXPECT_TRUE(SHAppBarMessage(ABM_NEW, &Probe));
    SHAppBarMessage(ABM_REMOVE, &Probe);
}

TEST_F(GraphTest, ItIsTranslucentAndClickThroughAsTheSettingsSay) {
    Settings().EnableOpacity = true;
    Settings().GraphOpacity = 50;
    Settings().ClickThrough = true;
    Open();
    const HWND Window = Graph->Handle();
    BYTE Alpha = 0;
    EXPECT_TRUE(ExStyle() & WS_EX_LAYERED);
    EXPECT_TRUE(ExStyle() & WS_EX_TRANSPARENT);
    ASSERT_TRUE(GetLayeredWindowAttributes(Window, nullptr, &Alpha, nullptr));
    // 50 percent maps to alpha 128, the same value the rules test gives.
    EXPECT_EQ(Alpha, 128);

    // Down to 25 and no further; up in steps of 25, from above 230 to 255.
    EXPECT_TRUE(Enabled("acAlphaMinus"));
    std::vector<int> Steps;
    for (int I = 0; I < 6; ++I) {
        Execute("acAlphaMinus");
        GetLayeredWindowAttributes(Window, nullptr, &Alpha, nullptr);
        Steps.push_back(Alpha);
    }
    for (int I = 0; I < 10; ++I) {
        Execute("acAlphaPlus");
        GetLayeredWindowAttributes(Window, nullptr, &Alpha, nullptr);
        Steps.push_back(Alpha);
    }
    // From 128, steps of 25 give 103, 78, 53 and 28, then 25 at the floor. Going up from 25
    // reaches 250 in nine steps, and the tenth caps at 255.
    EXPECT_EQ(Steps, (std::vector<int>{103, 78, 53, 28, 25, 25, 50, 75, 100, 125, 150, 175, 200, 225, 250, 255}));

    // Click-through needs opacity on; without it the opacity keys do nothing.
    Settings().EnableOpacity = false;
    // ApplySettings reworks the existing window, dropping the layered and transparent styles in
    // place.
    Graph->ApplySettings();
    EXPECT_FALSE(ExStyle() & WS_EX_TRANSPARENT);
    EXPECT_FALSE(ExStyle() & WS_EX_LAYERED);
    EXPECT_FALSE(Enabled("acAlphaPlus"));
    EXPECT_EQ(Graph->Handle(), Window);
}

TEST_F(GraphTest, TheFontScaleStepsStopAtTheirLimitsAndAreStored) {
    Open();
    // Thirty steps are more than the 22 the ceiling needs, so the last ones change nothing, and
    // the row holds the final scale.
    for (int I = 0; I < 30; ++I) Execute("acFontPlus");
    EXPECT_EQ(Graph->FontScale(), 5.4);
    EXPECT_EQ(Row().Font, 5.4);
    for (int I = 0; I < 30; ++I) Execute("acFontMinus");
    EXPECT_EQ(Graph->Histogram().FontScale(), 0.4);
    // Reset returns the histogram to 1.0 and stores that value too.
    EXPECT_TRUE(Execute("acFontReset"));
    EXPECT_EQ(Graph->Histogram().FontScale(), 1.0);
    EXPECT_EQ(Row().Font, 1.0);
}

// Without a title bar the window is moved by dragging it and sized at a 10-pixel margin of its client
// area; the corner squares come first.
TEST_F(GraphTest, ABorderlessWindowIsSizedAtItsEdgesAboveTheGraphToo) {
    Settings().GraphTitleBar = false;
    Open();
    const ui::TSize C = Graph->ClientSizePx();
    struct TCase {
        int X, Y;
        LRESULT Code;
    };
    // With the 10-pixel margin, x 9 is still the left edge and x 10 is client. On the right,
    // C.Width - 9 sizes and C.Width - 10 does not. Points near two edges answer as corners.
    const TCase Cases[] = {
        {2, 2, HTTOPLEFT},
        {C.Width - 3, 2, HTTOPRIGHT},
        {2, C.Height - 3, HTBOTTOMLEFT},
        {C.Width - 3, C.Height - 3, HTBOTTOMRIGHT},
        {9, C.Height / 2, HTLEFT},
        {10, C.Height / 2, HTCLIENT},
        {C.Width - 9, C.Height / 2, HTRIGHT},
        {C.Width - 10, C.Height / 2, HTCLIENT},
        {C.Width / 2, 2, HTTOP},
        {C.Width / 2, C.Height - 9, HTBOTTOM},
        {C.Width / 2, C.Height / 2, HTCLIENT},
    };
    for (const TCase& T : Cases) EXPECT_EQ(HitTest(T.X, T.Y), T.Code) << T.X << "," << T.Y;
    // The graph and the tool bar cover the client area: at the edges the mouse reaches the window.
    POINT Edge{C.Width / 2, C.Height - 3}, Middle{C.Width / 2, C.Height / 2};
    ClientToScreen(Graph->Handle(), &Edge);
    ClientToScreen(Graph->Handle(), &Middle);
    EXPECT_EQ(WindowFromPoint(Edge), Graph->Handle());
    EXPECT_EQ(WindowFromPoint(Middle), Graph->Histogram().Handle());
    // Without a title bar, a press on the graph starts a move of the window.
    EXPECT_TRUE(MouseDownMoves());
    // The close action shows in the tool bar, since there is no caption with a close button.
    EXPECT_TRUE(Graph->Action("acClose").Update() && Graph->Action("acClose").Visible()) << "no title bar";

    // With a title bar the system's frame does the sizing.
    Settings().GraphTitleBar = true;
    Graph->ApplySettings();
    // With the system frame back, client point 2,2 is ordinary client area.
    EXPECT_EQ(HitTest(2, 2), HTCLIENT);
    EXPECT_FALSE(Graph->Action("acClose").Update() && Graph->Action("acClose").Visible());
}

TEST_F(GraphTest, ALockedWindowCannotBeMovedOrSizedAndItsDockAndFontActionsAreOff) {
    Open();
    // The title bar's and the close button's places, found as the system answers them.
    const ui::TRect Outer = Graph->BoundsPx();
    POINT Caption{}, CloseButton{};
    // Scans the top 40 rows leftwards from the right edge until a caption point is found, noting
    // the first close-button point on the way. Their places depend on the system's frame, so they
    // are found rather than assumed.
    for (int X = Outer.Right - 2; X > Outer.Left && !Caption.x; --X)
        for (int Y = Outer.Top; Y < Outer.Top + 40; ++Y) {
            const LRESULT Code = SendMessageW(Graph->Handle(), WM_NCHITTEST, 0, MAKELPARAM(X, Y));
            if (Code == HTCLOSE && !CloseButton.x) CloseButton = {X, Y};
            if (Code == HTCAPTION && !Caption.x) Caption = {X, Y};
        }
    ASSERT_TRUE(Caption.x && CloseButton.x);
    const auto At = [&](POINT P) { return SendMessageW(Graph->Handle(), WM_NCHITTEST, 0, MAKELPARAM(P.x, P.y)); };
    const auto HasMenuCommand = [&](UINT Command) {
        return GetMenuState(GetSystemMenu(Graph->Handle(), FALSE), Command, MF_BYCOMMAND) != static_cast<UINT>(-1);
    };
    const char* const Off[] = {"acDockAbove", "acDockBelow", "acDockFloat", "acFontPlus", "acFontMinus", "acFontReset"};

    EXPECT_TRUE(Execute("acLockMode"));
    EXPECT_TRUE(Row().Locked);
    // Locked, both the caption and the frame answer as client area, so neither moves nor sizes the
    // window.
    EXPECT_EQ(At(Caption), HTCLIENT);
    EXPECT_EQ(HitTest(-2, 40), HTCLIENT) << "the left frame";
    EXPECT_EQ(At(CloseButton), HTCLOSE) << "it still closes";
    // SC_MOVE and SC_SIZE leave the system menu while locked and come back when unlocked.
    EXPECT_FALSE(HasMenuCommand(SC_MOVE));
    EXPECT_FALSE(HasMenuCommand(SC_SIZE));
    EXPECT_FALSE(MouseDownMoves());
    for (const char* Name : Off) EXPECT_FALSE(Enabled(Name)) << Name;
    EXPECT_EQ(Graph->Action("acLockMode").ImageIndex(), 9);
    Settings().GraphTitleBar = false;
    Graph->ApplySettings();
    // The borderless margins stop sizing too while locked.
    EXPECT_EQ(HitTest(2, 2), HTCLIENT) << "no sizing at the edges either";

    Settings().GraphTitleBar = true;
    Graph->ApplySettings();
    // Unlocking restores caption dragging, the menu commands, drag-to-move and every dock and font
    // action.
    EXPECT_TRUE(Execute("acLockMode"));
    EXPECT_EQ(At(Caption), HTCAPTION);
    EXPECT_TRUE(HasMenuCommand(SC_MOVE));
    EXPECT_TRUE(HasMenuCommand(SC_SIZE));
    EXPECT_TRUE(MouseDownMoves());
    for (const char* Name : Off) EXPECT_TRUE(Enabled(Name)) << Name;
}

// The tool bar keeps its height in 96-dpi units and the graph fills the rest, at every DPI the window
// meets (per-monitor DPI: WM_DPICHANGED).
TEST_F(GraphTest, TheToolBarScalesWithTheDpiAndTheGraphFillsTheRest) {
    StoreGeometry(ui::TRect{100, 100, 500, 300});
    Open();
    // The tool bar's height at 96 dpi is the reference. At 144 dpi the bar should be 1.5 times
    // that and at 192 dpi twice, within one pixel of rounding.
    const int BarDip = Graph->ToolBar().Height();
    ASSERT_GT(BarDip, 16);
    ui::TRect Outer = Graph->BoundsPx();
    for (const int Dpi : {144, 192, 96}) {
        SCOPED_TRACE(Dpi);
        const ui::TRect Scaled{Outer.Left, Outer.Top, Outer.Left + MulDiv(400, Dpi, 96),
                               Outer.Top + MulDiv(200, Dpi, 96)};
        RECT Suggested{Scaled.Left, Scaled.Top, Scaled.Right, Scaled.Bottom};
        // The message carries the new DPI in both halves of wParam and the suggested outer
        // rectangle in lParam, here 400 by 200 scaled by Dpi / 96.
        SendMessageW(Graph->Handle(), WM_DPICHANGED, MAKEWPARAM(Dpi, Dpi), reinterpret_cast<LPARAM>(&Suggested));
        EXPECT_EQ(Graph->Dpi(), Dpi);
        RECT Dirty;
        // A pending update region shows the histogram was invalidated.
        EXPECT_TRUE(GetUpdateRect(Graph->Histogram().Handle(), &Dirty, FALSE)) << "the graph is drawn again";
        const ui::TSize Client = Graph->ClientSizePx();
        const ui::TRect Bar = Graph->ToolBar().BoundsPx();
        EXPECT_NEAR(Bar.Height(), MulDiv(BarDip, Dpi, 96), 1);
        EXPECT_EQ(Bar.Width(), Client.Width);
        // The histogram starts where the tool bar ends and fills the client area to its
        // bottom-right corner.
        EXPECT_EQ(Graph->Histogram().BoundsPx(), (ui::TRect{0, Bar.Bottom, Client.Width, Client.Height}));
        // Pumping lets the repaint finish before the next DPI.
        Application().ProcessMessages();
    }
    // Without the tool bar the graph takes the whole client area.
    Settings().GraphToolbar = false;
    Graph->ApplySettings();
    EXPECT_EQ(Graph->Histogram().BoundsPx(), ui::TRect::FromSize(Graph->ClientSizePx()));
    EXPECT_FALSE(Graph->Action("acToolbar").Checked());
}

TEST_F(GraphTest, EverySecondTheGraphGetsTheSourcesHistoryAndTheArrowsBrowseIt) {
    Open();
    // Showing the window pulls the history once, which is how the ten fixture samples arrive.
    EXPECT_EQ(Pulls, 1) << "the first show";
    EXPECT_EQ(Graph->Histogram().View().Download.Count, 10);
    Down.Push(99999);
    // Tick pulls again, so the newest sample, 99999, becomes item 0.
    Graph->Tick();
    // The graph's copy is in the unit it shows: bits per second by default.
    EXPECT_EQ(Graph->Histogram().View().Download.GetItem(0), Settings().DisplayUnit == 1 ? 8 * 99999u : 99999u);
    EXPECT_TRUE(Execute("acBackward"));
    EXPECT_TRUE(Execute("acBackward"));
    // Each backward step moves the view 60 samples into the past: two steps give 120, and one
    // forward step returns to 60.
    EXPECT_EQ(Graph->Histogram().View().ViewOffset, 120);
    EXPECT_TRUE(Execute("acForward"));
    EXPECT_EQ(Graph->Histogram().View().ViewOffset, 60);
    // The keys without modifiers: arrows browse, the numeric pad's plus enlarges the font.
    const auto Press = [&](WORD Key) {
        PostMessageW(Graph->Histogram().Handle(), WM_KEYDOWN, Key, 0);
        Application().ProcessMessages();
    };
    // Left steps back to 120, and two presses of Right come down through 60 to 0.
    Press(VK_LEFT);
    EXPECT_EQ(Graph->Histogram().View().ViewOffset, 120);
    Press(VK_RIGHT);
    Press(VK_RIGHT);
    EXPECT_EQ(Graph->Histogram().View().ViewOffset, 0);
    Press(VK_ADD);
    // One press of the numeric pad's plus is one font step, 1.0 to 1.2.
    EXPECT_EQ(Graph->FontScale(), 1.2);
}

// The database is held by another program when the user closes the window: it closes all the same,
// and the error is shown once it has.
TEST_F(GraphTest, AWindowWhoseStateCannotBeWrittenStillCloses) {
    Open();
    {
        const auto Lock = UsageDB().Guard();
        // A short busy timeout makes the blocked write fail quickly instead of waiting.
        UsageDB().SetBusyTimeout(100);
    }
    // A second connection to the same file that sets up no schema. Its exclusive transaction
    // blocks the window's write.
    class TOther : public TSQLiteDBEx {
    public:
        using TSQLiteDBEx::TSQLiteDBEx;

    protected:
        void InitSchema() override {}
    } Other(Dir.Path("Kovalix.db3"));
    const auto Lock = Other.Guard();
    Other.Exec("BEGIN EXCLUSIVE");
    // The close has to finish despite the failed save, and the failure surfaces as exactly one box
    // mentioning the lock.
    CloseByUser();
    Other.Exec("ROLLBACK");
    ASSERT_EQ(Boxes.size(), 1u);
    EXPECT_NE(Boxes[0].find("locked"), std::string::npos) << Boxes[0];
}

// DisplayAnibars: a panel 30 wide at the right edge whose bars glide to each second's newest sample
// against the recent peak, fall to nothing when the traffic stops, and go with the setting.
TEST_F(GraphTest, WithAnimatedBarsOnTheBarsFollowTheTrafficAndGoWithTheSetting) {
    Settings().DisplayAnibars = true;
    // The gradient starts off, so the later ApplySettings has a change to carry into the existing
    // panel.
    Settings().EnableGradient = false;
    Open();
    TBarPanel* Panel = Graph->BarPanel();
    ASSERT_NE(Panel, nullptr);
    EXPECT_EQ(Panel->Width(), 30);
    EXPECT_EQ(Panel->BoundsPx().Right, Graph->ClientSizePx().Width);
    // The histogram ends exactly where the panel starts.
    EXPECT_EQ(Graph->Histogram().BoundsPx().Right, Panel->BoundsPx().Left);
    EXPECT_EQ(Panel->Look().RecvColor, Settings().RecvColor);
    EXPECT_FALSE(Panel->Look().EnableGradient);
    ASSERT_NE(Panel->DownloadBar(), nullptr);

    // The newest second against the peak of the newest MeanSamples seconds.
    Down.Push(4000);
    Up.Push(500);
    Graph->Tick();
    // Max is the download peak over the newest MeanSamples seconds, taken at the tick.
    EXPECT_EQ(Panel->DownloadBar()->Max(), Down.Peak(MeanSamples()));
    // The bars glide toward their targets, so the test waits until each one arrives.
    EXPECT_TRUE(ui::PumpUntil([&] { return Panel->DownloadBar()->Value() == 4000; }, 3000));
    EXPECT_TRUE(ui::PumpUntil([&] { return Panel->UploadBar()->Value() == 500; }, 3000));
    // Three quiet seconds, after which both bars must fall to zero.
    for (int I = 0; I < 3; ++I) {
        Down.Push(0);
        Up.Push(0);
        Graph->Tick();
    }
    EXPECT_TRUE(
        ui::PumpUntil([&] { return Panel->DownloadBar()->Value() == 0 && Panel->UploadBar()->Value() == 0; }, 3000));

    Settings().EnableGradient = true;
    Graph->ApplySettings();
    // The gradient change updates the same panel instead of building a new one.
    EXPECT_EQ(Graph->BarPanel(), Panel);
    EXPECT_TRUE(Panel->Look().EnableGradient);
    Settings().DisplayAnibars = false;
    Graph->ApplySettings();
    // Turning the bars off frees the panel and gives its width back to the histogram.
    EXPECT_EQ(Graph->BarPanel(), nullptr);
    EXPECT_EQ(Graph->Histogram().BoundsPx().Right, Graph->ClientSizePx().Width);
    Graph->Tick();  // nothing left to feed
}

// One connection of the program's per-application table with a second of traffic.
void AddApplicationTraffic(uint32_t PID, uint64_t Id, const char* Path, const char* Description, uint64_t In,
                           uint64_t Out) {
    // Opens the connection under the table lock, with a resolver that supplies the path and
    // description and an empty flow holder. One TickRates call turns the added bytes into the
    // current second's rates; the values it returns are not used.
    TProcessTrack& Track = ProcessTrack();
    const TProcessTableLock Lock(Track);
    TConnectionItem* Connection = Track.OpenConnection(
        PID, Id, TConnectionEndpoints{},
        [&](uint32_t, std::string& P, std::string& D) {
            P = Path;
            D = Description;
            return true;
        },
        [] { return std::unique_ptr<TFlowHolder>(); });
    Connection->AddTraffic(In, Out);
    uint64_t A = 0, B = 0;
    Connection->TickRates(A, B);
}

// Application mode: the Graph and Applications buttons, the list of the applications moving data with
// two copies of one program in one row, its colours, and the properties of the selected row.
TEST_F(GraphTest, InApplicationModeTheApplicationsViewListsWhatMovesDataNow) {
    // The process table is program-wide, so the test starts it empty and clears it again at the
    // end. Two browser PIDs share one path and form one row, and the mail program is a second row.
    ProcessTrack().Clear();
    AddApplicationTraffic(101, 1, "C:\\Apps\\browser.exe", "Browser", 5000, 300);
    AddApplicationTraffic(102, 2, "C:\\Apps\\browser.exe", "Browser", 1000, 100);
    AddApplicationTraffic(103, 3, "C:\\Apps\\mail.exe", "Mail", 10, 2000);
    // TrackMode 1 makes the window build the applications view.
    Settings().TrackMode = 1;
    Open();
    ASSERT_NE(Graph->Processes(), nullptr);
    EXPECT_TRUE(Enabled("acModeProcess"));
    EXPECT_TRUE(Graph->Action("acModeProcess").Visible());
    // The view exists but stays hidden until acModeProcess runs, and Properties needs a selected
    // row.
    EXPECT_FALSE(Graph->Processes()->Visible());
    EXPECT_FALSE(Enabled("acProperties"));

    EXPECT_TRUE(Execute("acModeProcess"));
    TProcesses& List = *Graph->Processes();
    EXPECT_TRUE(List.Visible());
    EXPECT_FALSE(Graph->Histogram().Visible());
    // While the list is shown, history browsing is disabled.
    EXPECT_FALSE(Enabled("acBackward"));
    ASSERT_EQ(List.RootNodeCount(), 2u);
    // Reads a cell's text through the list's own text handler, as the list would draw it.
    const auto Cell = [&](int Row, int Column) {
        std::string Text;
        List.OnGetText(&List, List.RowNode(Row), Column, ui::ttNormal, Text);
        return Text;
    };
    EXPECT_EQ(Cell(0, 0), "Browser");
    EXPECT_EQ(Cell(1, 0), "Mail");
    EXPECT_NE(Cell(0, 1).find("\u25BC"), std::string::npos);
    ui::TCellTextStyle Style;
    // Column 1 is drawn in the receive colour and column 2 in the send colour.
    List.OnPaintText(&List, List.RowNode(0), 1, Style);
    EXPECT_EQ(Style.Color, ColorToRGB(Settings().RecvColor));
    List.OnPaintText(&List, List.RowNode(0), 2, Style);
    EXPECT_EQ(Style.Color, ColorToRGB(Settings().SendColor));

    List.SetSelected(List.RowNode(0), true);
    EXPECT_TRUE(Enabled("acProperties"));
    EXPECT_TRUE(Execute("acProperties"));
    TfmProcessProperties* Properties = nullptr;
    // The properties form is found among the open forms.
    for (ui::TForm* Form : ui::Screen().Forms())
        if (auto* P = dynamic_cast<TfmProcessProperties*>(Form)) Properties = P;
    ASSERT_NE(Properties, nullptr);
    std::string PIDs;
    Properties->stProperties->OnGetText(Properties->stProperties, Properties->stProperties->GetFirst(), 1, ui::ttNormal,
                                        PIDs);
    EXPECT_TRUE(PIDs == "101, 102" || PIDs == "102, 101") << PIDs;  // in the table's order
    Properties->Close();

    // The next second: the browser went quiet, the mail program is the only row.
    {
        const TProcessTableLock Lock(ProcessTrack());
        // The meters are reset and only PID 103 gets new bytes, so after TickRates the browser
        // connections have no rate this second.
        for (auto& [PID, Process] : ProcessTrack().Processes())
            for (auto& [Id, Connection] : Process->Connections) {
                uint64_t A = 0, B = 0;
                Connection->InMeter = {};
                Connection->OutMeter = {};
                if (PID == 103) Connection->AddTraffic(0, 800);
                Connection->TickRates(A, B);
            }
    }
    // The tick rebuilds the list from the table, leaving only the mail row.
    Graph->Tick();
    ASSERT_EQ(List.RootNodeCount(), 1u);
    EXPECT_EQ(Cell(0, 0), "Mail");
    EXPECT_TRUE(Execute("acModeGraph"));
    EXPECT_TRUE(Graph->Histogram().Visible());
    EXPECT_FALSE(List.Visible());
    ProcessTrack().Clear();
}

TEST_F(GraphTest, OutsideApplicationModeThereIsNoApplicationsView) {
    // With TrackMode 0 there is no applications view, and the mode action is both hidden and
    // disabled.
    Settings().TrackMode = 0;
    Open();
    EXPECT_EQ(Graph->Processes(), nullptr);
    EXPECT_FALSE(Enabled("acModeProcess"));
    EXPECT_FALSE(Graph->Action("acModeProcess").Visible());
    EXPECT_FALSE(Enabled("acProperties"));
}

}  // namespace
}  // namespace kovalix
