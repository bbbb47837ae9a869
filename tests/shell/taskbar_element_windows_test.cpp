// The taskbar meter under wine, put into the test taskbar (a program of ours beside the test, with a
// band, a notification area and an optional "DynamicContent2" window, that logs the band's sizes and
// "SetRebarSize"): the classic placement left of the notification area or of DynamicContent2, the
// vertical taskbar, a turn, a destroyed and a remade taskbar, a restart while the session is locked, a
// start with no taskbar, a taskbar that refuses children for a while, the taskbar moved to each edge or
// gone unnoticed, and the Windows 11 placement with a fake layout tracker, ready at once or only later.
// Wine sends no accessibility events from another process: the tests play them.
#include <windows.h>
#include <gtest/gtest.h>

#include <fstream>
#include <functional>
#include <iterator>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "base/utf.h"
#include "core/settings.h"
#include "shell/multimon_tray.h"
#include "shell/program_globals.h"
#include "shell/taskbar_element.h"
#include "shell/taskbar_form.h"
#include "shell/test_taskbar_driver.h"
#include "test_util.h"
#include "ui/timer.h"
#include "ui_win/ui_test_util.h"

namespace kovalix {
namespace {

using namespace kovalix::test;

class TaskbarElementTest : public testing::Test {
protected:
    void SetUp() override {
        test::BeginProgramGlobals(Dir.Path("Kovalix.db3"), [this](const ui::TMessageDlgArgs& Args) {
            Boxes.push_back(Args.Text);
            return ui::mrOk;
        });
        ui::Application().OnException = [this](const std::string& Message) { Boxes.push_back(Message); };
        Settings().Load();
        Settings().TaskWidth = 120;
        Settings().TaskHeight = 50;
        Settings().TaskAnchor = 2;
        Settings().TaskMonitor.clear();
        Settings().TrayHover = 0;
    }
    void TearDown() override {
        Element.reset();
        Bar.reset();
        FreeMultimonTray();
        ui::Application().OnException = nullptr;
        test::EndProgramGlobals();
    }

    void StartTaskbar(const std::wstring& Args = L"--edge top") {
        Bar = std::make_unique<TTestTaskbar>(Dir.Path("taskbar.log"), Args);
        ASSERT_TRUE(Bar->Started());
    }
    void MakeElement(TTaskbarElementArgs Args = {}) {
        if (!Args.CreateBackend) Args.CreateBackend = [] { return std::make_unique<TNoAutomation>(); };
        Element = std::make_unique<TTaskbarElement>([this] { ++ReadyCalls; }, std::move(Args));
        ASSERT_TRUE(ui::PumpUntil([&] { return Element->IsSetUp(); }, 60000));
    }
    // The meter's window and the band as they are now, in screen pixels.
    RECT Meter() const { return ScreenRect(Element->Form()->Handle()); }
    RECT Band() const { return ScreenRect(Bar->Child(L"ReBarWindow32")); }
    RECT Notify() const { return ScreenRect(Bar->Child(L"TrayNotifyWnd")); }
    void PumpABit(int Ms = 200) {
        ui::PumpUntil([] { return false; }, Ms);
    }

    test::TTempDir Dir;
    std::vector<std::string> Boxes;
    std::unique_ptr<TTestTaskbar> Bar;
    std::unique_ptr<TTaskbarElement> Element;
    int ReadyCalls = 0;
};

TEST_F(TaskbarElementTest, ClassicPlacementSitsLeftOfTheNotificationAreaAndShortensTheBand) {
    StartTaskbar();
    MakeElement();
    ASSERT_NE(Element->Form(), nullptr);
    EXPECT_EQ(ReadyCalls, 1);
    EXPECT_FALSE(Element->Vertical());
    const RECT N = Notify(), M = Meter(), B = Band();
    EXPECT_EQ(M.right, N.left);
    EXPECT_EQ(M.right - M.left, 120);
    EXPECT_EQ(B.right, M.left) << "the task buttons end where the meter begins";
    // The meter keeps 2 pixels to the band's top (the band lies 0 below the notification area's top
    // here) and 4 in all across.
    EXPECT_EQ(M.top, N.top + 2);
    EXPECT_EQ(M.bottom - M.top, Thickness - 4);
    ASSERT_TRUE(Bar->WaitForLines("SetRebarSize", 1));
    const int BandWidth = N.left - 120 - StartLength;
    EXPECT_EQ(Bar->Lines("SetRebarSize").back(),
              "SetRebarSize " + std::to_string(BandWidth) + " " + std::to_string(Thickness - 2));
    EXPECT_TRUE(Boxes.empty());

    // Freed: the band has its full length back, and the meter's window is gone.
    HWND MeterWindow = Element->Form()->Handle();
    Element.reset();
    EXPECT_FALSE(IsWindow(MeterWindow));
    EXPECT_EQ(Band().right, N.left);
    ASSERT_TRUE(Bar->WaitForLines("SetRebarSize", 2));
    EXPECT_EQ(Bar->Lines("SetRebarSize").back(),
              "SetRebarSize " + std::to_string(N.left - StartLength) + " " + std::to_string(Thickness - 2));
}

TEST_F(TaskbarElementTest, AShownDynamicContentWindowPutsTheMeterLeftOfIt) {
    StartTaskbar(L"--edge bottom --dynamic");
    MakeElement();
    ASSERT_NE(Element->Form(), nullptr);
    const RECT D = ScreenRect(Bar->Child(L"DynamicContent2"));
    EXPECT_EQ(Meter().right, D.left);
    EXPECT_EQ(Meter().right - Meter().left, 120);
    EXPECT_EQ(Band().right, D.left - 120);
}

TEST_F(TaskbarElementTest, AVerticalTaskbarHasTheMeterAboveTheNotificationAreaAndTurningReattaches) {
    StartTaskbar(L"--edge left");
    MakeElement();
    ASSERT_NE(Element->Form(), nullptr);
    EXPECT_TRUE(Element->Vertical());
    EXPECT_TRUE(Element->Form()->Vertical());
    EXPECT_EQ(Meter().bottom, Notify().top);
    EXPECT_EQ(Meter().bottom - Meter().top, 50);
    EXPECT_EQ(Band().bottom, Meter().top);

    // Turned to the top edge: the location event attaches again, horizontal now.
    Bar->Post(2, 0);
    ASSERT_TRUE(Bar->WaitForLines("edge", 1));
    const int Before = Element->AttachCount();
    TTaskbarElement::HandleWinEvent(Bar->Window(), EVENT_OBJECT_LOCATIONCHANGE, OBJID_WINDOW);
    EXPECT_EQ(Element->AttachCount(), Before + 1);
    EXPECT_FALSE(Element->Vertical());
    ASSERT_NE(Element->Form(), nullptr);
    EXPECT_FALSE(Element->Form()->Vertical());
    EXPECT_EQ(Meter().right, Notify().left);
}

TEST_F(TaskbarElementTest, ADestroyedTaskbarDetachesAndARemadeOneAttachesOnce) {
    StartTaskbar();
    MakeElement();
    ASSERT_NE(Element->Form(), nullptr);
    HWND Old = Bar->Window();
    // Events of other windows or kinds change nothing.
    TTaskbarElement::HandleWinEvent(Bar->Child(L"TrayNotifyWnd"), EVENT_OBJECT_DESTROY, OBJID_WINDOW);
    TTaskbarElement::HandleWinEvent(Old, EVENT_OBJECT_DESTROY, OBJID_CARET);
    ASSERT_NE(Element->Form(), nullptr);

    Bar->Post(4);
    ASSERT_TRUE(Bar->WaitForLines("destroyed", 1));
    TTaskbarElement::HandleWinEvent(Old, EVENT_OBJECT_DESTROY, OBJID_WINDOW);
    EXPECT_EQ(Element->Form(), nullptr);
    EXPECT_TRUE(Boxes.empty()) << "the band of a taskbar that is gone cannot be given back, silently";

    const int Before = Element->AttachCount();
    Bar->Post(5);  // made again, "TaskbarCreated" broadcast
    ASSERT_TRUE(ui::PumpUntil([&] { return Element->Form() != nullptr; }, 60000));
    PumpABit();
    EXPECT_EQ(Element->AttachCount(), Before + 1);
    EXPECT_EQ(Element->Taskbar(), Bar->Window());
    EXPECT_EQ(Meter().right, Notify().left);
    EXPECT_TRUE(Boxes.empty());
}

TEST_F(TaskbarElementTest, ARestartWhileTheSessionIsLockedAttachesOnceAtUnlock) {
    StartTaskbar();
    MakeElement();
    const int Before = Element->AttachCount();
    SendMessageW(Element->UtilityWindow(), WM_WTSSESSION_CHANGE, WTS_SESSION_LOCK, 0);
    Bar->Post(1);  // destroyed, made again, broadcast
    ASSERT_TRUE(Bar->WaitForLines("created", 2));
    PostMessageW(Element->UtilityWindow(), TaskbarCreatedMessage(), 0, 0);  // a second broadcast
    PumpABit(400);
    EXPECT_EQ(Element->AttachCount(), Before);
    SendMessageW(Element->UtilityWindow(), WM_WTSSESSION_CHANGE, WTS_SESSION_UNLOCK, 0);
    EXPECT_EQ(Element->AttachCount(), Before + 1);
    ASSERT_NE(Element->Form(), nullptr);
    EXPECT_EQ(Element->Taskbar(), Bar->Window());
    // Unlocked with nothing pending: no attach.
    SendMessageW(Element->UtilityWindow(), WM_WTSSESSION_CHANGE, WTS_SESSION_LOCK, 0);
    SendMessageW(Element->UtilityWindow(), WM_WTSSESSION_CHANGE, WTS_SESSION_UNLOCK, 0);
    EXPECT_EQ(Element->AttachCount(), Before + 1);
}

TEST_F(TaskbarElementTest, WithoutATaskbarItWaitsQuietlyForOneToBeMade) {
    MakeElement();  // wine's own hidden taskbar has no band: it is no taskbar for the meter
    EXPECT_EQ(Element->Form(), nullptr);
    EXPECT_EQ(ReadyCalls, 1);
    StartTaskbar();
    Bar->Post(5);  // the broadcast a starting shell sends
    ASSERT_TRUE(ui::PumpUntil([&] { return Element->Form() != nullptr; }, 60000));
    EXPECT_EQ(Meter().right, Notify().left);
    EXPECT_TRUE(Boxes.empty());
}

TEST_F(TaskbarElementTest, ATaskbarRefusingChildrenIsAskedAgainWithoutHoldingTheLoop) {
    StartTaskbar();
    int Asked = 0;
    TTaskbarElementArgs Args;
    Args.AcceptsChildren = [&Asked](HWND) { return ++Asked > 2; };
    MakeElement(std::move(Args));
    EXPECT_EQ(Element->Form(), nullptr);
    int Ticks = 0;
    ui::TTimer Timer(nullptr);
    Timer.SetInterval(50);
    Timer.OnTimer = [&Ticks](TObject*) { ++Ticks; };
    ASSERT_TRUE(ui::PumpUntil([&] { return Element->Form() != nullptr; }, 60000));
    EXPECT_EQ(Asked, 3);
    EXPECT_GE(Ticks, 20) << "the loop kept running during the two seconds of waiting";
    EXPECT_EQ(Meter().right, Notify().left);
}

TEST_F(TaskbarElementTest, Windows11PlacementGoesIntoTheChosenGapAndKeepsTheStoredAnchor) {
    StartTaskbar();
    const int Width = GetSystemMetrics(SM_CXSCREEN);
    const int Right = Width - NotifyLength;
    HWND Window = Bar->Window();
    struct TCase {
        int StartLeft, LastAppRight;
        uint8_t Anchor, Effective;
        int Left, MeterWidth;
    };
    const TCase Cases[] = {
        // Centred icons, anchor right: ends at the notification area, TaskWidth wide.
        {400, 700, 2, 2, Right - 120, 120},
        // Anchor left: starts 10 pixels in, before Start.
        {400, 700, 1, 1, 10, 120},
        // A left gap narrower than TaskWidth: exactly as wide as the gap.
        {60, 700, 1, 1, 10, 50},
        // Icons left-aligned (Start at the taskbar's edge): no left gap, the right one serves.
        {0, 700, 1, 2, Right - 120, 120},
        // The right gap narrower than TaskWidth.
        {400, Right - 30, 2, 2, Right - 30, 30},
    };
    for (const TCase& C : Cases) {
        Settings().TaskAnchor = C.Anchor;
        Settings().Save();
        TTaskbarElementArgs Args;
        Args.CreateBackend = [&] { return std::make_unique<TFakeWindows11>(Window, C.StartLeft, C.LastAppRight); };
        MakeElement(std::move(Args));
        ASSERT_TRUE(ui::PumpUntil([&] { return Element->UsesAutomation() && Element->Form(); }, 60000));
        PumpABit(100);
        const RECT M = Meter();
        EXPECT_EQ(M.left, C.Left) << C.StartLeft << " " << int(C.Anchor);
        EXPECT_EQ(M.right - M.left, C.MeterWidth) << C.StartLeft << " " << int(C.Anchor);
        EXPECT_EQ(Element->EffectiveAnchor(), C.Effective);
        EXPECT_EQ(Element->CanAnchorLeft(), C.StartLeft > 0);
        EXPECT_TRUE(Element->CanAnchorRight());
        // What is stored stays the user's choice.
        Settings().Save();
        Settings().Load();
        EXPECT_EQ(Settings().TaskAnchor, C.Anchor);
        Element.reset();
    }
    EXPECT_TRUE(Bar->Lines("SetRebarSize").empty()) << "the Windows 11 placement leaves the band alone";
    EXPECT_TRUE(Boxes.empty());
}

// A tracker whose first pass reads no frame (the shell still starting) attaches the meter again once
// it reads one: a secondary taskbar gets its meter only then, a primary one moves from the band's room
// (given back) into the gap.
TEST_F(TaskbarElementTest, AWindows11TrackerThatIsReadyOnlyLaterAttachesTheMeterThen) {
    const int Width = GetSystemMetrics(SM_CXSCREEN);
    WNDCLASSW Class{};
    Class.lpfnWndProc = DefWindowProcW;
    Class.hInstance = GetModuleHandleW(nullptr);
    Class.lpszClassName = L"Shell_SecondaryTrayWnd";
    RegisterClassW(&Class);
    HWND Secondary = CreateWindowExW(WS_EX_TOOLWINDOW | WS_EX_TOPMOST, L"Shell_SecondaryTrayWnd", L"",
                                     WS_POPUP | WS_VISIBLE | WS_CLIPCHILDREN, 0, 0, Width, Thickness, nullptr, nullptr,
                                     GetModuleHandleW(nullptr), nullptr);
    ASSERT_NE(Secondary, nullptr);
    MONITORINFOEXW Monitor{};
    Monitor.cbSize = sizeof Monitor;
    ASSERT_TRUE(GetMonitorInfoW(MonitorFromWindow(Secondary, MONITOR_DEFAULTTONEAREST), &Monitor));
    for (const bool Primary : {false, true}) {
        SCOPED_TRACE(Primary ? "primary" : "secondary");
        // Wine has one monitor: the secondary taskbar is the first listed there only before the test
        // taskbar comes.
        if (Primary) StartTaskbar();
        HWND Window = Primary ? Bar->Window() : Secondary;
        Settings().TaskMonitor = Primary ? "" : WideToUtf8(Monitor.szDevice);
        TTaskbarElementArgs Args;
        Args.CreateBackend = [&] { return std::make_unique<TFakeWindows11>(Window, 400, 700, 1, Primary); };
        MakeElement(std::move(Args));
        // The primary taskbar had its meter in the band's room meanwhile: attached twice.
        ASSERT_TRUE(ui::PumpUntil(
            [&] { return Element->UsesAutomation() && Element->AttachCount() == (Primary ? 2 : 1); }, 60000));
        ASSERT_NE(Element->Form(), nullptr);
        EXPECT_EQ(Element->Taskbar(), Window);
        const RECT M = Meter();
        EXPECT_EQ(M.right, Width - NotifyLength);
        EXPECT_EQ(M.right - M.left, 120);
        if (Primary) {
            EXPECT_EQ(Band().right, Notify().left) << "the band has its full length back";
        }
        EXPECT_EQ(ReadyCalls, 1);
        ReadyCalls = 0;
        Element.reset();
    }
    DestroyWindow(Secondary);
    UnregisterClassW(L"Shell_SecondaryTrayWnd", GetModuleHandleW(nullptr));
    EXPECT_TRUE(Boxes.empty());
}

// The shell lays its band out again when the taskbar moves to another edge, over the meter: the meter
// takes its room back at the next second (wine sends no events from another process) or at the
// taskbar's location event, in a new window when the taskbar turned.
TEST_F(TaskbarElementTest, AMovedTaskbarHasItsMeterLaidOutAgainAsAtTheStart) {
    StartTaskbar();
    MakeElement();
    ASSERT_NE(Element->Form(), nullptr);
    struct TCase {
        int Edge;  // the test taskbar's: 0 top, 1 bottom, 2 left, 3 right
        bool ByEvent;
    };
    const TCase Cases[] = {{1, false}, {2, false}, {3, true}, {0, true}};
    std::size_t Moves = 0;
    for (const TCase& C : Cases) {
        SCOPED_TRACE(C.Edge);
        const bool Vertical = C.Edge >= 2;
        const int Attached = Element->AttachCount();
        const bool Turned = Vertical != Element->Vertical();
        Bar->Post(2, C.Edge);
        ASSERT_TRUE(Bar->WaitForLines("edge", ++Moves));
        if (C.ByEvent)
            TTaskbarElement::HandleWinEvent(Bar->Window(), EVENT_OBJECT_LOCATIONCHANGE, OBJID_WINDOW);
        else
            Element->Tick();
        ASSERT_NE(Element->Form(), nullptr);
        EXPECT_EQ(Element->Vertical(), Vertical);
        EXPECT_EQ(Element->AttachCount(), Attached + (Turned ? 1 : 0)) << "a new window only when it turned";
        const RECT T = ScreenRect(Bar->Window()), M = Meter(), N = Notify(), B = Band();
        if (Vertical) {
            EXPECT_EQ(M.bottom, N.top);
            EXPECT_EQ(M.bottom - M.top, 50);
            EXPECT_EQ(B.bottom, M.top) << "the band ends where the meter begins";
            EXPECT_EQ(M.left, T.left + 2);
        } else {
            EXPECT_EQ(M.right, N.left);
            EXPECT_EQ(M.right - M.left, 120);
            EXPECT_EQ(B.right, M.left) << "the band ends where the meter begins";
            EXPECT_EQ(M.top, T.top + 2);
        }
    }
    EXPECT_TRUE(Boxes.empty());
}

// The taskbar gone without its event (wine sends none; Explorer ending): whichever call finds it gone
// first (a layout change, the settings dialog's OK, the main loop's second), none raises, and the meter
// waits for the next taskbar as at the start.
TEST_F(TaskbarElementTest, ATaskbarGoneUnnoticedIsNoErrorAndTheNextOneGetsTheMeter) {
    StartTaskbar();
    MakeElement();
    const std::function<void()> Calls[] = {
        [&] { Element->UpdateLayout(); },
        [&] { Element->ApplyFormSettings(); },
        [&] { Element->Tick(); },
    };
    std::size_t Destroyed = 0;
    for (std::size_t First = 0; First < std::size(Calls); ++First) {
        SCOPED_TRACE(First);
        ASSERT_NE(Element->Form(), nullptr);
        Bar->Post(4);
        ASSERT_TRUE(Bar->WaitForLines("destroyed", ++Destroyed));
        for (std::size_t I = 0; I < std::size(Calls); ++I) EXPECT_NO_THROW(Calls[(First + I) % std::size(Calls)]());
        EXPECT_NO_THROW(Element->UpdateLayout()) << "the next OK";
        EXPECT_EQ(Element->Form(), nullptr);

        Bar->Post(5);  // made again, "TaskbarCreated" broadcast
        ASSERT_TRUE(ui::PumpUntil([&] { return Element->Form() != nullptr; }, 60000));
        EXPECT_EQ(Element->Taskbar(), Bar->Window());
        EXPECT_EQ(Meter().right, Notify().left);
    }
    EXPECT_TRUE(Boxes.empty()) << Boxes.front();
}

// The hook library comes only from its full path (the program's folder), never from the current folder,
// and its hook goes after the band is told to stop being held.
TEST_F(TaskbarElementTest, TheHookLibraryLoadsOnlyByItsFullPathAndIsToldToLetGoFirst) {
    StartTaskbar();
    wchar_t Path[MAX_PATH];
    std::wstring Exe(Path, GetModuleFileNameW(nullptr, Path, MAX_PATH));
    const std::wstring Folder = Exe.substr(0, Exe.find_last_of(L"\\/") + 1) + L"hook_stub";
    const DWORD Length = GetCurrentDirectoryW(MAX_PATH, Path);
    const std::wstring Before(Path, Length);
    ASSERT_TRUE(SetCurrentDirectoryW(Folder.c_str()));
    MakeElement();
    SetCurrentDirectoryW(Before.c_str());
    ASSERT_NE(Element->Form(), nullptr);
    EXPECT_FALSE(Element->HookInstalled());
    EXPECT_EQ(GetModuleHandleW(L"kovalix.dll"), nullptr) << "a library of that name in the current folder was loaded";
    Element.reset();

    TTaskbarElementArgs Args;
    Args.HookLibrary = Folder + L"\\kovalix.dll";
    MakeElement(std::move(Args));
    ASSERT_NE(GetModuleHandleW(L"kovalix.dll"), nullptr);
    EXPECT_TRUE(Element->HookInstalled());
    const std::size_t Sizes = Bar->Lines("SetRebarSize").size();
    Element.reset();
    EXPECT_EQ(GetModuleHandleW(L"kovalix.dll"), nullptr);
    ASSERT_TRUE(Bar->WaitForLines("SetRebarSize", Sizes + 2));
    const auto Lines = Bar->Lines("SetRebarSize");
    EXPECT_EQ(Lines[Sizes], "SetRebarSize 0 0");
    EXPECT_EQ(Lines[Sizes + 1],
              "SetRebarSize " + std::to_string(Notify().left - StartLength) + " " + std::to_string(Thickness - 2));
}

TEST_F(TaskbarElementTest, ALiveResizeMovesTheBandAndTheEndOfTheDragStoresTheWidth) {
    StartTaskbar();
    MakeElement();
    ASSERT_NE(Element->Form(), nullptr);
    TfmTaskbar& Form = *Element->Form();
    const RECT N = Notify();
    // Wine runs no size loop for a child of another program's window: the drag's sizes are set here.
    POINT At{N.left - 150, 2};
    ScreenToClient(Element->Taskbar(), &At);
    Form.SetBoundsPx({At.x, 2, At.x + 150, Thickness - 2});
    EXPECT_EQ(Meter().right, N.left);
    EXPECT_EQ(Meter().right - Meter().left, 150);
    EXPECT_EQ(Band().right, N.left - 150) << "the band follows the drag at once";
    Settings().Load();
    EXPECT_EQ(Settings().TaskWidth, 120) << "nothing stored during the drag";
    SendMessageW(Form.Handle(), WM_EXITSIZEMOVE, 0, 0);
    Settings().Load();
    EXPECT_EQ(Settings().TaskWidth, 150);
}

// The meter window alone, in the test taskbar: its sizing edge, the grip's light and the hover popup,
// with the pointer played by the test.
class TaskbarFormTest : public TaskbarElementTest {
protected:
    void SetUp() override {
        TaskbarElementTest::SetUp();
        TfmTaskbar::CursorPos = [this] { return Cursor; };
    }
    void TearDown() override {
        Form.reset();
        TfmTaskbar::CursorPos = nullptr;
        TaskbarElementTest::TearDown();
    }
    void Make(int Width) {
        StartTaskbar();
        Form = std::make_unique<TfmTaskbar>(Bar->Window(), false);
        Form->SetBoundsPx({300, 2, 300 + Width, 38});
        Form->OnPopupOpen = [this] { Log += "open "; };
        Form->OnPopupClose = [this] { Log += "close "; };
        Form->Show();
        const RECT R = ScreenRect(Form->Handle());
        Inside = {R.left + Width / 2, R.top + 10};
    }
    LRESULT HitAt(int ClientX) {
        const RECT R = ScreenRect(Form->Handle());
        return SendMessageW(Form->Handle(), WM_NCHITTEST, 0, MAKELPARAM(R.left + ClientX, R.top + 10));
    }

    std::unique_ptr<TfmTaskbar> Form;
    ui::TPoint Cursor{-100, -100}, Inside;
    std::string Log;
};

TEST_F(TaskbarFormTest, TheGripIsASizingEdgeOnTheSideTheMeterGrowsTo) {
    Settings().TaskAnchor = 2;
    Make(212);
    EXPECT_EQ(HitAt(3), HTLEFT);
    EXPECT_TRUE(Form->InGrip());
    EXPECT_EQ(HitAt(100), HTCLIENT);
    EXPECT_FALSE(Form->InGrip());
    EXPECT_EQ(HitAt(208), HTCLIENT);
    Form->SetAnchor(1);
    EXPECT_EQ(HitAt(3), HTCLIENT);
    EXPECT_EQ(HitAt(201), HTCLIENT) << "only beyond client width - 10";
    EXPECT_EQ(HitAt(203), HTRIGHT);
    EXPECT_TRUE(Form->InGrip());
}

TEST_F(TaskbarFormTest, RestingOpensTheHoverPopupLeavingClosesItAndAClickHoldsItBack) {
    Settings().TrayHover = 1;
    Make(212);
    Cursor = Inside;
    Form->HoverTick();  // arrived: still moving
    EXPECT_EQ(Log, "");
    Form->HoverTick();  // rested one interval
    Form->HoverTick();
    EXPECT_EQ(Log, "open ");
    Cursor = {-100, -100};
    Form->HoverTick();
    EXPECT_EQ(Log, "open close ");

    // A click, then a rest: nothing until the pointer has left once.
    Cursor = {Inside.X + 2, Inside.Y};
    Form->HoverTick();
    Form->OnClick(Form.get());
    Form->HoverTick();
    Form->HoverTick();
    EXPECT_EQ(Log, "open close ");
    Cursor = {-100, -100};
    Form->HoverTick();
    Cursor = {Inside.X + 1, Inside.Y};
    Form->HoverTick();
    Form->HoverTick();
    EXPECT_EQ(Log, "open close open ");

    // With TrayHover 0 the rest opens nothing.
    Settings().TrayHover = 0;
    Cursor = {-100, -100};
    Form->HoverTick();
    Log.clear();
    Cursor = Inside;
    for (int I = 0; I < 3; ++I) Form->HoverTick();
    EXPECT_EQ(Log, "");
}

TEST_F(TaskbarFormTest, AMeterTooNarrowForTheGraphDoesNotShowIt) {
    Make(20);
    Form->Tick();
    EXPECT_FALSE(Form->GraphVisible());
    EXPECT_EQ(Form->Picture().Width(), 20);
    Form->SetBoundsPx({300, 2, 512, 38});
    Form->Tick();
    EXPECT_TRUE(Form->GraphVisible());
}

}  // namespace
}  // namespace kovalix
