/*
 * Drives TTrayIcon through its ShellNotifyIcon seam with a recorder that logs every message and
 * record the icon sends, and can refuse chosen calls. The fixture pins Application().Title, which
 * supplies both the tip and the GUID, and restores it afterwards. Click and menu callbacks are
 * sent to the icon's message-only window. Session and taskbar-restart messages go to the listener,
 * a hidden top-level window. The last test swaps the recorder for the real Shell_NotifyIconW to
 * check that an actual notification area accepts the record.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "shell/tray_icon.h"
#include "ui/application.h"
#include "ui/bitmap_windows.h"
#include "ui/menus.h"
#include "ui_win/ui_test_util.h"

namespace kovalix {
namespace {

using ui::Application;
using ui::QueueUntil;

// Stands in for the shell: keeps a copy of every record it is handed and answers as Accept says.
struct TShellRecorder {
    // One call as the shell saw it. Data is copied when the call is made, so later edits the icon
    // makes to its own record do not change what was logged.
    struct TCall {
        DWORD Message;
        NOTIFYICONDATAW Data;
    };
    std::vector<TCall> Calls;
    // Decides each call's return value. It runs after the record is logged, so refused calls
    // appear in Calls too.
    std::function<bool(DWORD Message, const NOTIFYICONDATAW& Data)> Accept = [](DWORD, const NOTIFYICONDATAW&) {
        return true;
    };

    // The returned function captures this, so the recorder must outlive every icon given it. In
    // the fixture the icons are locals of the test body and are destroyed first.
    TShellNotifyIcon Seam() {
        return [this](DWORD Message, NOTIFYICONDATAW& Data) {
            Calls.push_back({Message, Data});
            return Accept(Message, Data);
        };
    }
    // Only the message codes, in call order, so whole sequences can be compared at once.
    std::vector<DWORD> Messages() const {
        std::vector<DWORD> Out;
        for (const TCall& C : Calls) Out.push_back(C.Message);
        return Out;
    }
};

// The first 16 bytes of SHA-1("Kovalix").
constexpr unsigned char KovalixGuid[16] = {0x50, 0xd2, 0x6d, 0x94, 0x8a, 0x80, 0x5b, 0xe3,
                                           0x25, 0x3e, 0xe5, 0x24, 0xf2, 0x17, 0x53, 0x3b};

class TrayIconTest : public testing::Test {
protected:
    // The tip and the GUID are derived from the application title, so every test starts from the
    // same one.
    void SetUp() override {
        FOldTitle = Application().Title;
        Application().Title = "Kovalix";
    }
    void TearDown() override { Application().Title = FOldTitle; }

    // The seam is installed before anything makes the icon visible, so no record reaches the real
    // notification area.
    std::unique_ptr<TTrayIcon> NewIcon() {
        auto Icon = std::make_unique<TTrayIcon>(nullptr);
        Icon->ShellNotifyIcon = Shell.Seam();
        return Icon;
    }
    // Sends a callback in the version-4 form: the event in the low word of lParam and the anchor
    // point packed into wParam.
    void SendCallback(TTrayIcon& Icon, UINT Event, WPARAM Anchor = 0) {
        SendMessageW(Icon.WindowHandle(), TTrayIcon::CallbackMessage, Anchor, MAKELPARAM(Event, 0));
    }

    TShellRecorder Shell;

private:
    std::string FOldTitle;
};

TEST_F(TrayIconTest, ShowingAddsTheIconByGuidInVersionFourWithTheTitleAsTip) {
    auto Icon = NewIcon();
    EXPECT_TRUE(Shell.Calls.empty()) << "created hidden";
    EXPECT_EQ(Icon->ListenerHandle(), nullptr) << "no top-level window before the icon";
    EXPECT_EQ(Icon->GetIconSize(), (ui::TSize{GetSystemMetrics(SM_CXSMICON), GetSystemMetrics(SM_CYSMICON)}));

    Icon->SetVisible(true);
    // Showing sends an add followed by a version change, and the loop checks that both carry the
    // same record.
    ASSERT_EQ(Shell.Messages(), (std::vector<DWORD>{NIM_ADD, NIM_SETVERSION}));
    for (const auto& Call : Shell.Calls) {
        const NOTIFYICONDATAW& D = Call.Data;
        // The expected record size depends only on the pointer width of the build.
        EXPECT_EQ(D.cbSize, sizeof(void*) == 8 ? 976u : 956u);
        EXPECT_EQ(D.hWnd, Icon->WindowHandle());
        EXPECT_EQ(D.uID, 0u);
        EXPECT_EQ(D.uFlags, 0xA7u);
        EXPECT_EQ(D.uCallbackMessage, 0x8000u);
        // No picture was set, so the add carries no icon handle.
        EXPECT_EQ(D.hIcon, nullptr);
        EXPECT_STREQ(D.szTip, L"Kovalix");
        EXPECT_EQ(D.uVersion, 4u);
        EXPECT_EQ(std::memcmp(&D.guidItem, KovalixGuid, 16), 0);
        // State, balloon text and balloon icon fields stay zero in both calls.
        EXPECT_EQ(D.dwState | D.dwStateMask | D.dwInfoFlags, 0u);
        EXPECT_EQ(D.szInfo[0] | D.szInfoTitle[0], 0);
        EXPECT_EQ(D.hBalloonIcon, nullptr);
    }
    EXPECT_TRUE(Icon->UsesGuid());

    // The icon's window is message-only; the listener, made right after the add, is a hidden
    // top-level window ("TaskbarCreated" is a broadcast).
    EXPECT_EQ(FindWindowExW(HWND_MESSAGE, nullptr, L"KovalixTrayIconWindow", nullptr), Icon->WindowHandle());
    ASSERT_NE(Icon->ListenerHandle(), nullptr);
    EXPECT_EQ(GetAncestor(Icon->ListenerHandle(), GA_PARENT), GetDesktopWindow());
    EXPECT_FALSE(IsWindowVisible(Icon->ListenerHandle()));

    // A second show sends nothing and a hide deletes once. Destroying the already hidden icon then
    // sends nothing more.
    Shell.Calls.clear();
    Icon->SetVisible(true);
    EXPECT_TRUE(Shell.Calls.empty()) << "already visible";
    Icon->SetVisible(false);
    EXPECT_EQ(Shell.Messages(), (std::vector<DWORD>{NIM_DELETE}));
    Shell.Calls.clear();
    Icon.reset();
    EXPECT_TRUE(Shell.Calls.empty()) << "a hidden icon is not deleted again";
}

TEST_F(TrayIconTest, TheGuidDependsOnlyOnTheTitleAndTheTipIsCutAt127Characters) {
    GUID A{}, B{};
    // The same title gives identical bytes twice, and a different title gives a different GUID.
    ASSERT_TRUE(TTrayIcon::IconGuid("Kovalix", A));
    ASSERT_TRUE(TTrayIcon::IconGuid("Kovalix", B));
    EXPECT_EQ(std::memcmp(&A, &B, sizeof(GUID)), 0);
    ASSERT_TRUE(TTrayIcon::IconGuid("Kovalix 2", B));
    EXPECT_NE(std::memcmp(&A, &B, sizeof(GUID)), 0);

    // With a 127-unit limit only the high half of the pair would fit, so the whole pair is dropped
    // and the tip ends after the 126 x's rather than with half a character.
    Application().Title = std::string(126, 'x') + "\xF0\x9F\x98\x80" + "tail";  // a surrogate pair at 127..128
    auto Long = NewIcon();
    EXPECT_EQ(std::wstring(Long->NotifyData().szTip), std::wstring(126, L'x'));
    // A title of one-unit characters is cut at exactly 127 units.
    Application().Title = std::string(200, 'y');
    auto Longer = NewIcon();
    EXPECT_EQ(std::wstring(Longer->NotifyData().szTip), std::wstring(127, L'y'));
}

TEST_F(TrayIconTest, IconChangesAndHoverPopupsModifyTheShownIcon) {
    auto Icon = NewIcon();
    ui::TBitmap32 Image(16, 16);
    Image.Fill({200, 40, 10, 255});
    Icon->SetIcon(Image);  // hidden: kept for the add
    Icon->SetHoverPopup(true);
    EXPECT_TRUE(Shell.Calls.empty());
    Icon->SetVisible(true);
    ASSERT_EQ(Shell.Messages(), (std::vector<DWORD>{NIM_ADD, NIM_SETVERSION}));
    // The add carries the stored picture. With hover popups on, the flags are 0x27, which is 0xA7
    // without the 0x80 bit.
    EXPECT_EQ(Shell.Calls[0].Data.uFlags, 0x27u);
    ASSERT_NE(Shell.Calls[0].Data.hIcon, nullptr);
    ui::TBitmap32 Shown;
    ASSERT_TRUE(ui::BitmapFromIcon(Shell.Calls[0].Data.hIcon, Shown));
    // The shell receives the premultiplied form of the fill colour.
    EXPECT_EQ(Shown.Pixel(7, 7), ui::TBitmap32::Premultiply({200, 40, 10, 255}));

    Shell.Calls.clear();
    Image.Fill({0, 0, 255, 255});
    Icon->SetIcon(Image);
    Icon->SetHoverPopup(true);  // unchanged: no call
    Icon->SetHoverPopup(false);
    // Each real change sends its own modify. The picture change keeps 0x27, and turning hover
    // popups off brings back 0xA7.
    ASSERT_EQ(Shell.Messages(), (std::vector<DWORD>{NIM_MODIFY, NIM_MODIFY}));
    ASSERT_TRUE(ui::BitmapFromIcon(Shell.Calls[0].Data.hIcon, Shown));
    EXPECT_EQ(Shown.Pixel(0, 0), ui::TBitmap32::Premultiply({0, 0, 255, 255}));
    EXPECT_EQ(Shell.Calls[0].Data.uFlags, 0x27u);
    EXPECT_EQ(Shell.Calls[1].Data.uFlags, 0xA7u);

    Shell.Calls.clear();
    Icon.reset();
    EXPECT_EQ(Shell.Messages(), (std::vector<DWORD>{NIM_DELETE})) << "a shown icon leaves the tray with its object";
}

// The tray graph replaces the picture every second: each replaced icon handle is destroyed once the
// shell has its copy, and the last one goes with the object, so a day in the tray leaks none.
TEST_F(TrayIconTest, EveryReplacedIconHandleIsDestroyed) {
    // GetIconInfo fails for a destroyed handle. On success it hands back bitmaps the caller owns,
    // which are deleted so the probe itself leaks nothing.
    const auto Alive = [](HICON Handle) {
        ICONINFO Info{};
        if (!GetIconInfo(Handle, &Info)) return false;
        DeleteObject(Info.hbmColor);
        DeleteObject(Info.hbmMask);
        return true;
    };
    auto Icon = NewIcon();
    Icon->SetVisible(true);
    ui::TBitmap32 Image(16, 16);
    std::vector<HICON> Shown;
    // Each step fills a different red value, so every SetIcon is a real change with a new handle,
    // and the previous step's handle must already be destroyed.
    for (uint8_t Step = 1; Step <= 3; ++Step) {
        Image.Fill({Step, 0, 0, 255});
        Icon->SetIcon(Image);
        Shown.push_back(Icon->NotifyData().hIcon);
        ASSERT_TRUE(Alive(Shown.back())) << int(Step);
        if (Shown.size() > 1) {
            EXPECT_FALSE(Alive(Shown[Shown.size() - 2])) << int(Step);
        }
    }
    // An empty picture destroys the current handle and leaves the icon without one.
    Image = ui::TBitmap32();
    Icon->SetIcon(Image);
    EXPECT_FALSE(Alive(Shown.back())) << "an empty picture frees the last one";
    Image = ui::TBitmap32(16, 16);
    Icon->SetIcon(Image);
    const HICON Last = Icon->NotifyData().hIcon;
    Icon.reset();
    EXPECT_FALSE(Alive(Last)) << "destroyed with the object";
}

// The tray graph hands over a picture every second; only a different one reaches the shell.
TEST_F(TrayIconTest, OnlyAPictureThatDiffersModifiesTheShownIcon) {
    auto Icon = NewIcon();
    Icon->SetVisible(true);
    ui::TBitmap32 Image(16, 16);
    Image.Fill({10, 20, 30, 255});
    Icon->SetIcon(Image);
    struct TCase {
        const char* Name;
        std::function<void(ui::TBitmap32&)> Change;
        bool Modified;
    };
    // The changes accumulate on the same Image, so "empty again" hands over a picture that is
    // already empty and must send nothing.
    const TCase Cases[] = {
        {"the same pixels", [](ui::TBitmap32&) {}, false},
        {"one pixel", [](ui::TBitmap32& B) { B.SetPixel(15, 15, 0); }, true},
        {"another size", [](ui::TBitmap32& B) { B = ui::TBitmap32(20, 20); }, true},
        {"empty", [](ui::TBitmap32& B) { B = ui::TBitmap32(); }, true},
        {"empty again", [](ui::TBitmap32&) {}, false},
    };
    for (const TCase& C : Cases) {
        Shell.Calls.clear();
        C.Change(Image);
        Icon->SetIcon(Image);
        // Whether or not a modify was sent, the icon keeps the size of the picture last handed
        // over.
        EXPECT_EQ(Shell.Messages(), C.Modified ? std::vector<DWORD>{NIM_MODIFY} : std::vector<DWORD>{}) << C.Name;
        EXPECT_EQ(Icon->Icon().Size(), Image.Size()) << C.Name;
    }
    EXPECT_EQ(Icon->NotifyData().hIcon, nullptr) << "an empty picture shows no icon";
}

TEST_F(TrayIconTest, CallbackEventsBecomeClicksAndHoverPopups) {
    auto Icon = NewIcon();
    std::vector<std::string> Events;
    // The click handler also checks that the sender is the icon itself.
    Icon->OnClick = [&](TObject* Sender) { Events.push_back(Sender == Icon.get() ? "click" : "click from ?"); };
    Icon->OnPopupOpen = [&](TObject*) { Events.push_back("open"); };
    Icon->OnPopupClose = [&](TObject*) { Events.push_back("close"); };
    struct TCase {
        std::vector<UINT> Sent;
        std::vector<std::string> Expected;
    };
    // A click needs a left press followed by a left release. The double-click message does not
    // count as a press, and right, middle, select and key-select events produce nothing.
    const TCase Cases[] = {
        {{WM_LBUTTONUP}, {}},  // the press happened elsewhere
        {{WM_LBUTTONDOWN, WM_LBUTTONUP}, {"click"}},
        {{WM_LBUTTONDOWN, WM_MOUSEMOVE, WM_LBUTTONUP, WM_LBUTTONUP}, {"click"}},  // one press, one click
        {{WM_LBUTTONDBLCLK, WM_LBUTTONUP}, {}},
        {{NIN_POPUPOPEN, NIN_POPUPCLOSE}, {"open", "close"}},
        {{WM_RBUTTONDOWN, WM_RBUTTONUP, WM_MOUSEMOVE, NIN_SELECT, NIN_KEYSELECT, WM_MBUTTONUP}, {}},
    };
    for (const TCase& C : Cases) {
        Events.clear();
        for (UINT Event : C.Sent) SendCallback(*Icon, Event);
        EXPECT_EQ(Events, C.Expected) << "first event 0x" << std::hex << C.Sent.front();
    }
    // The icon was never shown, so handling callbacks makes no shell call.
    EXPECT_TRUE(Shell.Calls.empty());
}

TEST_F(TrayIconTest, ARightClickShowsThePopupMenuAtTheAnchorThenPostsANullMessage) {
    auto Icon = NewIcon();
    SendCallback(*Icon, WM_CONTEXTMENU, MAKEWPARAM(200, 150));  // no menu: nothing happens

    ui::TPopupMenu Menu(nullptr);
    Menu.Items()->Add("Exit");
    Icon->PopupMenu = &Menu;
    RECT MenuRect{};
    // Runs while the menu is open. Once a visible window of the system popup-menu class exists, it
    // records that window's rectangle and closes the menu.
    QueueUntil([&] {
        HWND Popup = FindWindowW(L"#32768", nullptr);
        if (!Popup || !IsWindowVisible(Popup)) return false;
        GetWindowRect(Popup, &MenuRect);
        ui::TPopupMenu::CloseActive();
        return true;
    });
    SendCallback(*Icon, WM_CONTEXTMENU, MAKEWPARAM(200, 150));
    // The menu's top-left is the anchor packed into wParam, and the icon is recorded as the
    // component that opened the menu.
    EXPECT_FALSE(Menu.IsOpen());
    EXPECT_EQ(MenuRect.left, 200);
    EXPECT_EQ(MenuRect.top, 150);
    EXPECT_EQ(Menu.PopupComponent(), Icon.get());
    MSG Msg;
    // The follow-up WM_NULL is posted to the listener, not to the icon's message-only window.
    ASSERT_TRUE(PeekMessageW(&Msg, Icon->ListenerHandle(), 0, 0, PM_REMOVE)) << "posted to the top-level window";
    EXPECT_EQ(Msg.message, static_cast<UINT>(WM_NULL));
}

TEST_F(TrayIconTest, AShellRestartAddsAShownIconAgainWithItsImage) {
    // A second icon, never shown, checks that a restart re-adds only what was visible.
    auto Hidden = NewIcon();
    auto Icon = NewIcon();
    ui::TBitmap32 Image(16, 16);
    Image.Fill({10, 200, 10, 255});
    Icon->SetIcon(Image);
    Icon->SetVisible(true);
    const HICON Shown = Icon->NotifyData().hIcon;
    Shell.Calls.clear();

    ASSERT_NE(TTrayIcon::TaskbarCreatedMessage(), 0u);
    // Broadcasts reach only top-level windows, so the icons hear the restart through their
    // listeners.
    PostMessageW(HWND_BROADCAST, TTrayIcon::TaskbarCreatedMessage(), 0, 0);
    EXPECT_TRUE(ui::PumpUntil([&] { return Shell.Calls.size() >= 2; }));
    ui::PumpUntil([] { return false; }, 100);  // anything more would come now
    ASSERT_EQ(Shell.Messages(), (std::vector<DWORD>{NIM_ADD, NIM_SETVERSION})) << "only the shown icon";
    EXPECT_NE(Hidden->ListenerHandle(), nullptr) << "made by the message loop, shown or not";
    EXPECT_EQ(Shell.Calls[0].Data.hWnd, Icon->WindowHandle());
    // The re-add reuses the existing icon handle instead of building a new one, and keeps the GUID
    // form of the flags.
    EXPECT_EQ(Shell.Calls[0].Data.hIcon, Shown);
    EXPECT_EQ(Shell.Calls[0].Data.uFlags, 0xA7u);
}

TEST_F(TrayIconTest, AGuidTheShellRefusesFallsBackToTheWindowAndUid) {
    // Every add that names a GUID is refused, and every other call succeeds.
    Shell.Accept = [](DWORD Message, const NOTIFYICONDATAW& D) {
        return !(Message == NIM_ADD && (D.uFlags & NIF_GUID));
    };
    auto Icon = NewIcon();
    Icon->SetVisible(true);
    // The refused add is followed by a delete and a retried GUID add. When that fails too, the
    // icon adds by window and uID, and the version call follows in that same form, as the flags
    // show: 0xA7 three times, then 0x87, which is 0xA7 without the 0x20 bit.
    ASSERT_EQ(Shell.Messages(), (std::vector<DWORD>{NIM_ADD, NIM_DELETE, NIM_ADD, NIM_ADD, NIM_SETVERSION}));
    const std::vector<UINT> Flags = {0xA7, 0xA7, 0xA7, 0x87, 0x87};
    for (size_t I = 0; I < Flags.size(); ++I) {
        EXPECT_EQ(Shell.Calls[I].Data.uFlags, Flags[I]) << "call " << I;
        EXPECT_EQ(Shell.Calls[I].Data.uID, 0u);
        EXPECT_EQ(Shell.Calls[I].Data.hWnd, Icon->WindowHandle());
    }
    EXPECT_FALSE(Icon->UsesGuid());

    // Later calls find the icon by window and uID.
    Shell.Calls.clear();
    // After the fallback, modifies and the delete keep the 0x20 bit cleared. The picture change
    // sends 0x87, and turning hover popups on removes 0x80 as well, giving 0x07.
    Icon->SetIcon(ui::TBitmap32(16, 16));
    Icon->SetHoverPopup(true);
    Icon->SetVisible(false);
    ASSERT_EQ(Shell.Messages(), (std::vector<DWORD>{NIM_MODIFY, NIM_MODIFY, NIM_DELETE}));
    EXPECT_EQ(Shell.Calls[0].Data.uFlags, 0x87u);
    EXPECT_EQ(Shell.Calls[1].Data.uFlags, 0x07u);
    EXPECT_EQ(Shell.Calls[2].Data.uFlags, 0x07u);
}

TEST_F(TrayIconTest, AnIconLeftBehindByAnEarlierRunIsDeletedAndTheGuidKept) {
    int Adds = 0;
    // Only the first add is refused. The delete removes the old entry, the retried add succeeds,
    // and the GUID stays in use.
    Shell.Accept = [&](DWORD Message, const NOTIFYICONDATAW&) { return Message != NIM_ADD || ++Adds > 1; };
    auto Icon = NewIcon();
    Icon->SetVisible(true);
    ASSERT_EQ(Shell.Messages(), (std::vector<DWORD>{NIM_ADD, NIM_DELETE, NIM_ADD, NIM_SETVERSION}));
    for (const auto& Call : Shell.Calls) EXPECT_EQ(Call.Data.uFlags, 0xA7u);
    EXPECT_TRUE(Icon->UsesGuid());
}

TEST_F(TrayIconTest, TheSessionEndRemovesTheIconBeforeTheOwnerFlushes) {
    auto Icon = NewIcon();
    Icon->SetVisible(true);
    Shell.Calls.clear();
    std::vector<DWORD> SeenByFlush;
    int Flushes = 0;
    Icon->OnEndSession = [&](TObject*) {
        ++Flushes;
        SeenByFlush = Shell.Messages();
    };
    // The session's messages reach top-level windows only: the listener's.
    EXPECT_EQ(SendMessageW(Icon->ListenerHandle(), WM_QUERYENDSESSION, 0, 0), 1);
    SendMessageW(Icon->ListenerHandle(), WM_ENDSESSION, FALSE, 0);  // cancelled
    EXPECT_EQ(Flushes, 0);
    EXPECT_TRUE(Shell.Calls.empty());
    // On a confirmed end, OnEndSession runs once, and the delete has already been sent by the time
    // it runs.
    SendMessageW(Icon->ListenerHandle(), WM_ENDSESSION, TRUE, 0);
    EXPECT_EQ(Flushes, 1);
    EXPECT_EQ(SeenByFlush, (std::vector<DWORD>{NIM_DELETE}));
}

TEST_F(TrayIconTest, TheShellAcceptsTheRecord) {
    // wine's own notification area: a record of the wrong size or layout is refused.
    std::vector<std::pair<DWORD, bool>> Results;
    // Built without NewIcon so the real Shell_NotifyIconW is called. Each result is logged before
    // it is returned to the icon.
    auto Icon = std::make_unique<TTrayIcon>(nullptr);
    Icon->ShellNotifyIcon = [&](DWORD Message, NOTIFYICONDATAW& D) {
        const bool Ok = Shell_NotifyIconW(Message, &D) != FALSE;
        Results.push_back({Message, Ok});
        return Ok;
    };
    // The picture matches the system small-icon size that GetIconSize reports.
    ui::TBitmap32 Image(Icon->GetIconSize().Width, Icon->GetIconSize().Height);
    Image.Fill({0, 120, 215, 255});
    Icon->SetIcon(Image);
    Icon->SetVisible(true);
    Icon->SetHoverPopup(true);
    Icon->SetVisible(false);
    using R = std::pair<DWORD, bool>;
    EXPECT_EQ(Results,
              (std::vector<R>{R{NIM_ADD, true}, R{NIM_SETVERSION, true}, R{NIM_MODIFY, true}, R{NIM_DELETE, true}}));
}

}  // namespace
}  // namespace kovalix
