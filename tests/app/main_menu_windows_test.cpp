// The main form's tray menu as the system shows it, its actions, the tray click and hover popups,
// the two global hot keys and the scheduled shutdown, on a program started against a fixture adapter.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "app/main_form.h"
#include "base/clock.h"
#include "core/db.h"
#include "core/lang.h"
#include "core/multi_sync.h"
#include "core/net/adapters.h"
#include "core/net/custom_ranges.h"
#include "core/net/net_util.h"
#include "core/os_util_windows.h"
#include "core/services/auto_reports.h"
#include "core/services/email.h"
#include "core/services/notifications.h"
#include "core/services/online_update.h"
#include "core/services/quota.h"
#include "core/services/speed_test_auto.h"
#include "core/settings.h"
#include "shell/about.h"
#include "shell/adapter_list.h"
#include "shell/adapter_table_fixture.h"
#include "shell/graph.h"
#include "shell/modal_buttons_frame.h"
#include "shell/pass_prompt.h"
#include "shell/system_shutdown.h"
#include "shell/taskbar_element.h"
#include "shell/taskbar_form.h"
#include "shell/timed_message.h"
#include "shell/tray_popup.h"
#include "shell/welcome.h"
#include "test_util.h"
#include "tests/core/net/fake_http.h"
#include "tests/core/net/process_track_seed.h"
#include "tests/shell/pass_prompt_driver.h"
#include "tests/shell/program_globals.h"
#include "tests/shell/test_taskbar_driver.h"
#include "ui/action.h"
#include "ui/application.h"
#include "ui/button.h"
#include "ui/combo_box.h"
#include "ui/dialogs.h"
#include "ui/label.h"
#include "ui/menus.h"
#include "ui/timer.h"
#include "ui_win/ui_test_util.h"
#include "windows/hot_key.h"
#include "windows/hour_display.h"
#include "windows/netstat.h"
#include "windows/quota.h"
#include "windows/settings.h"
#include "windows/speed_test.h"
#include "windows/uptime.h"
#include "windows/usage_report.h"

namespace kovalix {
namespace {

using ui::Application;

template <class T>
std::vector<T*> OpenForms() {
    std::vector<T*> Found;
    for (ui::TForm* F : ui::Screen().Forms())
        if (auto* Form = dynamic_cast<T*>(F); Form && Form->Visible()) Found.push_back(Form);
    return Found;
}

class MainMenuTest : public testing::Test {
protected:
    void SetUp() override {
        FOldTitle = Application().Title;
        Application().Title = "Kovalix";
        test::BeginProgramGlobals(Dir.Path("Kovalix.db3"), [this](const ui::TMessageDlgArgs& Args) {
            Boxes.push_back(Args.Text);
            return ui::mrOk;
        });
        SetAdapterTableSource([this]() -> std::unique_ptr<TIfList> {
            ++Reads;
            return std::make_unique<test::TFixtureIfList>(
                std::vector<test::TAdapterFixture>{test::Adapter("{GW-ETH0}", "Adapter {GW-ETH0}", true)});
        });
        // The speed meter's service asks a port where nothing listens: no name lookup leaves the machine.
        TSpeedTestLinks SpeedLinks;
        SpeedLinks.BaseUrl = "http://127.0.0.1:9";
        SetAutoSpeedTestLinks(SpeedLinks, {});
        ASSERT_TRUE(ui::PumpUntil([] { return MultiSync().Active(); }));
    }
    void TearDown() override {
        for (auto* Message : OpenForms<TfmTimedMessage>()) Message->Close();
        for (auto* Report : OpenForms<TfmUsageReport>()) Report->Close();
        for (auto* Quota : OpenForms<TfmQuota>()) Quota->Close();
        for (auto* Monitor : OpenForms<TfmUptime>()) Monitor->Close();
        for (auto* Connections : OpenForms<TfmNetStat>()) Connections->Close();
        for (auto* Dialog : OpenForms<TfmSettings>()) Dialog->Close();
        for (auto* Meter : OpenForms<TfmSpeedTest>()) Meter->Close();
        Application().ProcessMessages();
        Form.reset();
        FreeAutoSpeedTest();
        SetAutoSpeedTestLinks({}, {});
        SetAdapterTableSource(nullptr);
        test::EndProgramGlobals();
        Application().Title = FOldTitle;
    }
    void Start() {
        TMainViewArgs Args;
        Args.TaskbarArgs = TaskbarArgs;
        Args.ShellNotifyIcon = [](DWORD, NOTIFYICONDATAW&) { return true; };
        Args.LegacyFileName = "Z:\\nonexistent\\Kovalix.DB";
        Args.ShellOpen = [this](const std::string& Url) {
            Opened.push_back(Url);
            return true;
        };
        Args.ReadProgramVersion = [] { return std::string("25.7.0.0"); };
        Args.ShowUpdateFound = [this](const std::string& Local, const std::string& Remote) {
            UpdatesFound.push_back(Local + " / " + Remote);
        };
        Form = std::make_unique<TfmMainView>(nullptr, std::move(Args));
        Application().ProcessMessages();
        if (Form->Welcome()) {  // a first run: taken as offered
            SendMessageW(Form->Welcome()->btFinish->Handle(), BM_CLICK, 0, 0);
            Application().ProcessMessages();
        }
    }
    // A menu item of the tray menu's tree by name.
    ui::TMenuItem* Item(const std::string& Name) const {
        std::vector<ui::TMenuItem*> Pending{Form->MainMenu().Items()};
        while (!Pending.empty()) {
            ui::TMenuItem* I = Pending.back();
            Pending.pop_back();
            if (I->Name == Name) return I;
            Pending.insert(Pending.end(), I->Items().begin(), I->Items().end());
        }
        return nullptr;
    }
    ui::TAction& Action(const std::string& Name) const { return *Form->MainActions().Find(Name); }

    // The tray menu (or another) as the system shows it: the popup is opened, its Win32 menu walked and
    // closed. An entry is its caption ("-" a separator), "[x] " when ticked, " (off)" when disabled, and
    // a submenu's entries follow in braces.
    std::string ShownMenu(ui::TPopupMenu* Menu = nullptr) {
        if (!Menu) Menu = &Form->MainMenu();
        std::string Shown;
        ui::QueueUntil([&] {
            HWND Popup = FindWindowW(L"#32768", nullptr);
            if (!Popup || !IsWindowVisible(Popup)) return false;
            Shown = Walk(reinterpret_cast<HMENU>(SendMessageW(Popup, MN_GETHMENU, 0, 0)), Menu->Items());
            ui::TPopupMenu::CloseActive();
            return true;
        });
        Menu->Popup(100, 100);
        return Shown;
    }
    std::string Walk(HMENU Menu, const ui::TMenuItem* Root) const {
        std::string Text;
        for (int I = 0; I < GetMenuItemCount(Menu); ++I) {
            MENUITEMINFOW Info{};
            Info.cbSize = sizeof(Info);
            Info.fMask = MIIM_FTYPE | MIIM_ID | MIIM_STATE | MIIM_SUBMENU;
            GetMenuItemInfoW(Menu, static_cast<UINT>(I), TRUE, &Info);
            if (!Text.empty()) Text += " | ";
            if (Info.fType & MFT_SEPARATOR) {
                Text += "-";
                continue;
            }
            const ui::TMenuItem* Found = ByCommand(Root, Info.wID);
            if (Info.fState & MFS_CHECKED) Text += "[x] ";
            Text += Found ? Found->Caption() : "?";
            if (Info.fState & MFS_DISABLED) Text += " (off)";
            if (Info.hSubMenu) Text += " {" + Walk(Info.hSubMenu, Root) + "}";
        }
        return Text;
    }
    static const ui::TMenuItem* ByCommand(const ui::TMenuItem* Root, UINT Command) {
        if (Root->Command() == Command) return Root;
        for (const ui::TMenuItem* Child : Root->Items())
            if (const ui::TMenuItem* Found = ByCommand(Child, Command)) return Found;
        return nullptr;
    }
    std::optional<std::string> StoredText(const std::string& Name) {
        TKovalixDB& DB = UsageDB();
        const auto Lock = DB.Guard();
        TStatementScope Scope(DB);
        DB.Prepare("SELECT PARAM_VALUE FROM CONFIG WHERE PARAM_NAME = :NAME");
        DB.BindTextByName("NAME", Name);
        std::optional<std::string> Value;
        if (DB.Step()) Value = DB.GetText(0);
        DB.Finalize();
        return Value;
    }

    test::TTempDir Dir;
    uint32_t Reads = 0;
    std::vector<std::string> Boxes;
    std::vector<std::string> Opened;        // the addresses handed to the browser
    std::vector<std::string> UpdatesFound;  // local / remote version of each new-version dialog
    std::unique_ptr<TfmMainView> Form;
    TTaskbarElementArgs TaskbarArgs;  // the meter's view of the system

private:
    std::string FOldTitle;
};

const std::string Languages = "Chinese (Simplified) | Chinese (Traditional) | Czech | Danish | Dutch | [x] English | "
                              "Finnish | French | German | Italian | Japanese | Korean | Norwegian | Polish | "
                              "Portuguese | Russian | Spanish | Swedish | - | Open File...";

// What exists is listed, in the menu's order; separators that would stand together are left out. The
// meter's position submenu shows only on the Windows 11 placement, which wine has not.
TEST_F(MainMenuTest, TheTrayMenuListsWhatExistsAndEachEntryActs) {
    Start();
    EXPECT_EQ(ShownMenu(),
              "Adapter {GW-ETH0} | - | Speed Meter | Usage Report | Quota... | Settings... | - | "
              "[x] Display Speed in Taskbar | - | Connection Monitor | Netstat | - | Help | Kovalix {About Kovalix | "
              "Check Updates | - | Language {" +
                  Languages + "}} | Exit");
    ASSERT_TRUE(Boxes.empty()) << Boxes.front();
    // The sources' items and the windows' entries show their pictures.
    ui::TPopupMenu& Menu = Form->MainMenu();
    ASSERT_NE(Menu.Images, nullptr);
    for (const auto& [Entry, Index] : {std::pair{Menu.Items()->Item(0), 1}, std::pair{Item("pmiUsageReport"), 2},
                                       std::pair{Item("pmiSettings"), 0}, std::pair{Item("pmiSpeedTest"), 3}}) {
        EXPECT_EQ(Entry->ImageIndex, Index) << Entry->Caption();
        const ui::TBitmap32* Image = Menu.Images->Image(Entry->ImageIndex, 96, true);
        ASSERT_NE(Image, nullptr);
        EXPECT_EQ(Image->Width(), 16);
        int Opaque = 0;
        for (int Y = 0; Y < Image->Height(); ++Y)
            for (int X = 0; X < Image->Width(); ++X) Opaque += (Image->Pixel(X, Y) >> 24) > 128;
        EXPECT_GT(Opaque, 40) << "image " << Index << " is (nearly) empty";
    }

    // The source's item opens its graph window and is ticked while it shows.
    Form->MainMenu().Items()->Item(0)->Click();
    ASSERT_EQ(OpenForms<TfmGraph>().size(), 1u);
    EXPECT_EQ(ShownMenu().substr(0, 22), "[x] Adapter {GW-ETH0} ");

    // The graph window's menu offers the speed meter, the usage report, the quota and the settings too,
    // between its own entries and the docking.
    TfmGraph& Graph = *OpenForms<TfmGraph>()[0];
    EXPECT_NE(ShownMenu(&Graph.Menu()).find(" | - | Speed Meter | Usage Report | Quota... | Settings... | - | "),
              std::string::npos)
        << ShownMenu(&Graph.Menu());

    // The usage report opens once, however often and from wherever it is asked for.
    Item("pmiUsageReport")->Click();
    Item("pmiUsageReport")->Click();
    for (ui::TMenuItem* Entry : Graph.Menu().Items()->Items())
        if (Entry->Name == "pmiUsageReport") Entry->Click();
    EXPECT_EQ(OpenForms<TfmUsageReport>().size(), 1u);
    EXPECT_EQ(OpenForms<TfmUsageReport>()[0]->ShowInTaskBar(), ui::TShowInTaskBar::Always);
    // So does the speed meter.
    Item("pmiSpeedTest")->Click();
    for (ui::TMenuItem* Entry : Graph.Menu().Items()->Items())
        if (Entry->Name == "pmiSpeedTest") Entry->Click();
    EXPECT_EQ(OpenForms<TfmSpeedTest>().size(), 1u);

    Item("pmiAbout")->Click();
    Item("pmiAbout")->Click();
    EXPECT_EQ(OpenForms<TfmAbout>().size(), 1u);

    // Help opens the manual's address: the built-in one, or the one the settings name.
    Item("pmiHelp")->Click();
    Settings().ManualUrl = "https://intranet.test/kovalix/manual/";
    Item("pmiHelp")->Click();
    EXPECT_EQ(Opened, (std::vector<std::string>{"https://www.quellnor.com/products/kovalix/manual/",
                                                "https://intranet.test/kovalix/manual/"}));
}

// The update check against a loopback server the settings name: due at start (8 days), it finds
// another version, shows the dialog and stores today; 7 days old it does not run; "Check Updates" with
// the running version says so in a box, and a version file it cannot read says why in one.
TEST_F(MainMenuTest, TheUpdateCheckRunsAtStartWhenDueAndFromTheMenu) {
    test::TFakeHttpServer Server;
    const uint16_t Port = Server.Start();
    ASSERT_NE(Port, 0);
    Server.Route("/version.txt", {"200 OK", "25.8.0.0", false});
    const int32_t Today = static_cast<int32_t>(std::floor(Now()));
    const auto StartWithLastCheck = [&](int32_t LastCheck) {
        Settings().UpdateVersionUrl = "http://127.0.0.1:" + std::to_string(Port) + "/version.txt";
        Settings().EnableUpdateAutoCheck = true;
        Settings().UpdateLastAutoCheck = LastCheck;
        Settings().Save();
        Form.reset();
        Start();
    };
    Start();
    StartWithLastCheck(Today - 7);
    Application().ProcessMessages();
    EXPECT_EQ(Server.RequestCount(), 0u);

    StartWithLastCheck(Today - 8);
    ASSERT_TRUE(ui::PumpUntil([this] { return !UpdatesFound.empty(); }));
    EXPECT_EQ(UpdatesFound, std::vector<std::string>{"25.7.0.0 / 25.8.0.0"});
    EXPECT_EQ(StoredText("UpdateLastAutoCheck"), std::to_string(Today));
    ASSERT_EQ(Server.RequestCount(), 1u);
    EXPECT_EQ(Server.Requests()[0].Path.rfind("/version.txt?ver=25.7.0.0&random=", 0), 0u);

    Server.Route("/version.txt", {"200 OK", "25.7.0.0", false});
    ASSERT_TRUE(Action("acCheckUpdates").Visible());
    Item("pmiCheckUpdates")->Click();
    ASSERT_TRUE(ui::PumpUntil([this] { return !Boxes.empty(); }));
    EXPECT_EQ(Boxes,
              std::vector<std::string>{"No new version is available at this time. You are using the latest version."});
    EXPECT_EQ(UpdatesFound.size(), 1u);

    const std::string Failed = "Unable to read remote version information\r\n\r\n";
    Server.Route("/version.txt", {"404 Not Found", "", false});
    Boxes.clear();
    Item("pmiCheckUpdates")->Click();
    ASSERT_TRUE(ui::PumpUntil([this] { return !Boxes.empty(); }));
    EXPECT_EQ(Boxes, std::vector<std::string>{Failed + "The server 127.0.0.1:" + std::to_string(Port) +
                                              " answered 404 Not Found"});
    // Nobody listening: WinHTTP's code after the words.
    Settings().UpdateVersionUrl = "http://127.0.0.1:1/version.txt";
    Settings().EnableUpdateAutoCheck = false;
    Settings().Save();
    Form.reset();
    Start();
    Boxes.clear();
    Item("pmiCheckUpdates")->Click();
    ASSERT_TRUE(ui::PumpUntil([this] { return !Boxes.empty(); }, 20000));
    EXPECT_EQ(Boxes, std::vector<std::string>{Failed + "Could not connect to 127.0.0.1:1 (error 12029)"});
}

// The minute's quota reminder sends the user to the tray menu's Quota entry only while the menu shows
// one: with the entry hidden the text says only how much is used.
TEST_F(MainMenuTest, TheQuotaReminderPointsAtTheQuotaEntryOnlyWhileTheMenuShowsIt) {
    Start();
    Form->ReadTimer().SetEnabled(false);
    Quota().SetValues({});  // a daily allowance of 0 counts as used up
    const auto Reminder = [this] {
        Settings().QuotaNotifyEnabled = true;
        Settings().QuotaNotifyThreshold = 75;
        Settings().QuotaNextNotify = Now() - 1;
        for (int I = 0; I < 60 && OpenForms<TfmTimedMessagePostpone>().empty(); ++I) Form->tmReadTimer(nullptr);
        const auto Shown = OpenForms<TfmTimedMessagePostpone>();
        const std::string Text = Shown.empty() ? "(none)" : Shown[0]->lbInfo->Caption();
        for (auto* Message : Shown) Message->Close();
        Application().ProcessMessages();
        return Text;
    };
    Action("acQuota").SetVisible(false);
    EXPECT_EQ(Reminder(), "Your quota has been used by 100%.");
    Action("acQuota").SetVisible(true);
    EXPECT_EQ(Reminder(), "Your quota has been used by 100%. Please choose 'Quota' from the popup menu for details.");
    FreeQuota();
}

// Click-through shows only while opacity is on and can be chosen only while a graph window is open;
// choosing it stores the setting and the open graph window lets clicks through at once.
TEST_F(MainMenuTest, ClickThroughModeFollowsOpacityAndTheGraphWindows) {
    Start();
    Settings().EnableOpacity = true;
    Settings().Save();
    EXPECT_EQ(ShownMenu().find("Click-Through Mode (off)") != std::string::npos, true) << ShownMenu();

    Form->ToggleGraphs();
    ASSERT_EQ(OpenForms<TfmGraph>().size(), 1u);
    Item("pmiClickThroughMode")->Click();
    EXPECT_TRUE(Settings().ClickThrough);
    EXPECT_EQ(StoredText("ClickThrough"), "1");
    EXPECT_TRUE(OpenForms<TfmGraph>()[0]->ClickThrough());
    EXPECT_NE(ShownMenu().find("[x] Click-Through Mode |"), std::string::npos);

    Settings().EnableOpacity = false;
    EXPECT_EQ(ShownMenu().find("Click-Through"), std::string::npos);
}

// A language chosen in the menu becomes current, is ticked, translates the menu and is stored; the
// next start shows the menu in it.
TEST_F(MainMenuTest, ChoosingALanguageTranslatesTheMenuAndIsStored) {
    Start();
    Item("pmiLanguage")->Find("Russian")->Click();
    EXPECT_EQ(Language().CurrentName(), "Russian");
    EXPECT_EQ(StoredText("CurrLang"), "Russian");
    const std::string Russian = ShownMenu();
    EXPECT_NE(
        Russian.find(" | Отчёт о трафике | Квота... | Настройки... | - | [x] Показывать скорость на панели задач | "
                     "- | Монитор подключения | Netstat | - | Справка | Kovalix {О программе Kovalix | "
                     "Проверить обновления | - | Язык {"),
        std::string::npos)
        << Russian;
    EXPECT_NE(Russian.find("| [x] Russian |"), std::string::npos) << Russian;
    EXPECT_NE(Russian.find("| Swedish | - | Открыть файл..."), std::string::npos) << Russian;
    EXPECT_NE(Russian.find("} | Выход"), std::string::npos) << Russian;

    Form.reset();
    Language().SetLanguage("English");
    Start();
    EXPECT_EQ(ShownMenu(), Russian);
}

// The tray click and the hover popup by their settings: the popup kind with its title, or the
// window or graphs the setting names.
TEST_F(MainMenuTest, TrayClickAndHoverDoWhatTheirSettingSays) {
    Start();
    std::vector<std::pair<int, std::string>> Popups;
    Form->OnShowPopup = [&](int Kind, const std::string& Title) { Popups.emplace_back(Kind, Title); };
    const auto Period = [](int Range) {
        std::string Caption;
        TDateTime First, Last;
        Settings().GetPeriodRange(Range, Caption, First, Last);
        return Caption;
    };
    using TPopups = std::vector<std::pair<int, std::string>>;
    struct TCase {
        bool Hover;
        uint8_t Setting, TrackMode;
        TPopups Shown;
    };
    const TCase Cases[] = {
        {false, 0, 0, {{0, "Current transfer rate"}}},
        {false, 1, 0, {{1, "Session traffic"}}},
        {false, 2, 0, {{2, Period(0)}}},
        {false, 3, 0, {{3, Period(2)}}},
        {false, 4, 0, {{4, Period(3)}}},
        {false, 8, 0, {}},  // netstat: its window, no popup
        {false, 10, 0, {}},
        {false, 10, 1, {{5, "Applications"}}},
        {true, 0, 1, {}},
        {true, 1, 0, {{0, "Current transfer rate"}}},
        {true, 2, 0, {{1, "Session traffic"}}},
        {true, 3, 0, {{2, Period(0)}}},
        {true, 4, 0, {{3, Period(2)}}},
        {true, 5, 0, {{4, Period(3)}}},
        {true, 6, 0, {}},
        {true, 6, 1, {{5, "Applications"}}},
    };
    for (const TCase& C : Cases) {
        Popups.clear();
        Settings().TrackMode = C.TrackMode;
        if (C.Hover) {
            Settings().TrayHover = C.Setting;
            Form->TrayPopupOpen();
        } else {
            Settings().TrayClick = C.Setting;
            Form->TrayIconClick();
        }
        EXPECT_EQ(Popups, C.Shown) << (C.Hover ? "hover " : "click ") << int(C.Setting) << " mode " << int(C.TrackMode);
    }
    EXPECT_TRUE(OpenForms<TfmUsageReport>().empty());
    EXPECT_TRUE(OpenForms<TfmGraph>().empty());

    Popups.clear();
    Settings().TrayClick = 5;
    Form->TrayIconClick();
    EXPECT_EQ(OpenForms<TfmUsageReport>().size(), 1u);
    Settings().TrayClick = 6;
    Form->TrayIconClick();
    EXPECT_EQ(OpenForms<TfmGraph>().size(), 1u);
    EXPECT_TRUE(Popups.empty());

    // The shell shows its own tip unless a hover popup is chosen and can be shown.
    Settings().TrayHover = 3;
    Form->ApplySettings();
    EXPECT_TRUE(Form->TrayIcon().HoverPopup());
    Settings().TrayHover = 0;
    Form->ApplySettings();
    EXPECT_FALSE(Form->TrayIcon().HoverPopup());
    Form->OnShowPopup = nullptr;
    Settings().TrayHover = 3;
    Form->ApplySettings();
    EXPECT_FALSE(Form->TrayIcon().HoverPopup());
}

// The tray click popup itself: below a taskbar at the top, centred on the pointer; its lines filled
// and refreshed by the tick ten times, closed at the eleventh; a second click or the hover's end
// closes it; the applications popup reads the rate list it is given.
TEST_F(MainMenuTest, TheTrayClickPopupShowsItsLinesBesideTheTaskbarAndClosesAfterTenTicks) {
    Start();
    Form->ReadTimer().SetEnabled(false);
    TfmTrayClickPopup::MonitorTaskbar = [](ui::TRect& Taskbar, ui::TRect& Monitor) {
        Taskbar = {0, 0, 1024, 40};
        Monitor = {0, 0, 1024, 768};
    };
    TfmTrayClickPopup::CursorPos = [] { return ui::TPoint{600, 20}; };
    const auto Popup = [] {
        const auto Open = OpenForms<TfmTrayClickPopup>();
        return Open.empty() ? nullptr : Open.front();
    };
    Settings().TrayClick = 0;
    Settings().DisplayOrder = 0;
    Form->TrayIconClick();
    TfmTrayClickPopup* Shown = Popup();
    ASSERT_NE(Shown, nullptr);
    EXPECT_EQ(Shown->Info->Title, "Current transfer rate");
    ASSERT_EQ(Shown->Info->Lines.size(), 2u);
    EXPECT_EQ(Shown->Info->Lines[0].Text.rfind("\u25BC ", 0), 0u) << Shown->Info->Lines[0].Text;
    EXPECT_EQ(Shown->Info->Lines[1].Text.rfind("\u25B2 ", 0), 0u) << Shown->Info->Lines[1].Text;
    const ui::TRect Bounds = Shown->BoundsPx();
    EXPECT_EQ(Bounds.Top, 40);
    EXPECT_EQ(Bounds.Left + Bounds.Width() / 2, 600);
    EXPECT_GE(Bounds.Width(), 200);

    // Ten ticks refresh (the figures the tick changed show), the eleventh closes.
    Settings().DisplayOrder = 1;
    for (int I = 1; I <= 10; ++I) {
        Form->tmReadTimer(nullptr);
        ASSERT_EQ(Popup(), Shown) << "tick " << I;
        EXPECT_EQ(Shown->Refreshes, I);
    }
    EXPECT_EQ(Shown->Info->Lines[0].Text.rfind("\u25B2 ", 0), 0u) << "refreshed in the new order";
    Form->tmReadTimer(nullptr);
    Application().ProcessMessages();
    EXPECT_EQ(Popup(), nullptr);

    // A click with a popup open only closes it.
    Form->TrayIconClick();
    ASSERT_NE(Popup(), nullptr);
    Form->TrayIconClick();
    Application().ProcessMessages();
    EXPECT_EQ(Popup(), nullptr);

    // The hover popup goes when the pointer leaves.
    Settings().TrayHover = 2;
    Form->TrayPopupOpen();
    ASSERT_NE(Popup(), nullptr);
    EXPECT_EQ(Popup()->Info->Lines.size(), 4u);
    Form->TrayPopupClose();
    Application().ProcessMessages();
    EXPECT_EQ(Popup(), nullptr);

    // The busiest applications from the per-application table, largest first, each named by its
    // description or else its file: two lines of rates each, then empty lines.
    Settings().TrackMode = 1;
    Settings().TrayClick = 10;
    test::SeedApplications(
        ProcessTrack(), {{11, "C:\\apps\\mail.exe", "", 2000, 100}, {12, "C:\\apps\\web.exe", "Browser", 40960, 1024}});
    Form->TrayIconClick();
    ASSERT_NE(Popup(), nullptr);
    const std::vector<TPopupLine>& Lines = Popup()->Info->Lines;
    ASSERT_EQ(Lines.size(), 9u);
    EXPECT_EQ(Lines[0].Text, "Browser");
    EXPECT_TRUE(Lines[2].Separator);
    EXPECT_EQ(Lines[3].Text, "mail.exe");
    for (std::size_t I = 6; I < 9; ++I) EXPECT_EQ(Lines[I].Text, "") << I;
    Popup()->Close();
    Application().ProcessMessages();
    ProcessTrack().Clear();
    TfmTrayClickPopup::MonitorTaskbar = nullptr;
    TfmTrayClickPopup::CursorPos = nullptr;
}

// The quota window and the connection monitor open once each, from the tray menu, from the tray click
// that names them and from a graph window's menu; asking again brings the open one to the front.
TEST_F(MainMenuTest, QuotaAndConnectionMonitorOpenOnceFromEveryPlaceThatOffersThem) {
    Start();
    EXPECT_EQ(Item("pmiQuota")->ImageIndex, 4);
    Item("pmiQuota")->Click();
    Settings().TrayClick = 7;
    Form->TrayIconClick();
    ASSERT_EQ(OpenForms<TfmQuota>().size(), 1u);
    EXPECT_EQ(OpenForms<TfmQuota>()[0]->ShowInTaskBar(), ui::TShowInTaskBar::Always);

    Settings().TrayClick = 9;
    Form->TrayIconClick();
    TfmUptime* Monitor = OpenForms<TfmUptime>().at(0);
    SetForegroundWindow(OpenForms<TfmQuota>()[0]->Handle());
    Form->TrayIconClick();
    Item("pmiConnectionMonitor")->Click();
    ASSERT_EQ(OpenForms<TfmUptime>().size(), 1u) << "the same window, not a second one";
    EXPECT_EQ(OpenForms<TfmUptime>()[0], Monitor);
    EXPECT_EQ(GetForegroundWindow(), Monitor->Handle()) << "brought to the front";

    // A graph window offers both through the main form's actions.
    Form->MainMenu().Items()->Item(0)->Click();
    TfmGraph* Graph = OpenForms<TfmGraph>().at(0);
    auto* GraphMenu = dynamic_cast<ui::TPopupMenu*>(Graph->FindComponent("pmMain"));
    ASSERT_NE(GraphMenu, nullptr);
    const auto Entry = [GraphMenu](const char* Name) -> ui::TMenuItem* {
        for (ui::TMenuItem* I : GraphMenu->Items()->Items())
            if (I->Name == Name) return I;
        return nullptr;
    };
    ASSERT_NE(Entry("pmiQuota"), nullptr);
    ASSERT_NE(Entry("pmiConnectionMonitor"), nullptr);
    EXPECT_EQ(Entry("pmiQuota")->Action(), &Action("acQuota"));
    EXPECT_EQ(Entry("pmiConnectionMonitor")->Action(), &Action("acConnectionMonitor"));
    for (ui::TForm* Open : {static_cast<ui::TForm*>(OpenForms<TfmQuota>()[0]), static_cast<ui::TForm*>(Monitor)})
        Open->Close();
    ASSERT_TRUE(ui::PumpUntil([] { return OpenForms<TfmQuota>().empty() && OpenForms<TfmUptime>().empty(); }));
    Entry("pmiQuota")->Click();
    Entry("pmiConnectionMonitor")->Click();
    EXPECT_EQ(OpenForms<TfmQuota>().size(), 1u);
    EXPECT_EQ(OpenForms<TfmUptime>().size(), 1u);
}

// The connections window opens once, from the tray menu, the tray click that names it and a graph
// window's menu.
TEST_F(MainMenuTest, NetstatOpensOnceFromEveryPlaceThatOffersIt) {
    Start();
    Item("pmiNetStat")->Click();
    ASSERT_EQ(OpenForms<TfmNetStat>().size(), 1u);
    TfmNetStat* Open = OpenForms<TfmNetStat>()[0];
    EXPECT_EQ(Open->ShowInTaskBar(), ui::TShowInTaskBar::Always);
    Settings().TrayClick = 8;
    Form->TrayIconClick();
    EXPECT_EQ(OpenForms<TfmNetStat>(), std::vector<TfmNetStat*>{Open});
    Open->Close();
    ASSERT_TRUE(ui::PumpUntil([] { return OpenForms<TfmNetStat>().empty(); }));
    Form->TrayIconClick();
    ASSERT_EQ(OpenForms<TfmNetStat>().size(), 1u);
    OpenForms<TfmNetStat>()[0]->Close();
    ASSERT_TRUE(ui::PumpUntil([] { return OpenForms<TfmNetStat>().empty(); }));

    Form->MainMenu().Items()->Item(0)->Click();
    TfmGraph* Graph = OpenForms<TfmGraph>().at(0);
    EXPECT_NE(ShownMenu(&Graph->Menu()).find(" | - | Connection Monitor | Netstat | "), std::string::npos)
        << ShownMenu(&Graph->Menu());
    for (ui::TMenuItem* Entry : Graph->Menu().Items()->Items())
        if (Entry->Name == "pmiNetStat") Entry->Click();
    EXPECT_EQ(OpenForms<TfmNetStat>().size(), 1u);
}

// The main form's items in a graph window's menu carry the tray menu's picture numbers: the menu
// shows them from the tray menu's pictures, not from the window's tool bar strip.
TEST_F(MainMenuTest, AGraphWindowsMenuShowsTheTrayMenusPicturesOnTheMainFormsItems) {
    Start();
    Form->MainMenu().Items()->Item(0)->Click();
    TfmGraph* Graph = OpenForms<TfmGraph>().at(0);
    ui::TImageSource* Tray = Form->MainMenu().Images;
    ui::TImageSource* Shown = Graph->Menu().Images;
    ASSERT_NE(Tray, nullptr);
    ASSERT_NE(Shown, nullptr);
    std::vector<std::string> Pictured;
    for (ui::TMenuItem* Entry : Graph->Menu().Items()->Items()) {
        if (Entry->ImageIndex < 0) continue;
        Pictured.push_back(Entry->Name);
        const ui::TBitmap32* Expected = Tray->Image(Entry->ImageIndex, 96, true);
        ASSERT_NE(Expected, nullptr) << Entry->Name;
        const std::vector<uint32_t> Want(Expected->Bits(), Expected->Bits() + Expected->Width() * Expected->Height());
        const ui::TBitmap32* Got = Shown->Image(Entry->ImageIndex, 96, true);
        ASSERT_NE(Got, nullptr) << Entry->Name;
        ASSERT_EQ(Got->Size(), Expected->Size()) << Entry->Name;
        EXPECT_TRUE(std::equal(Want.begin(), Want.end(), Got->Bits())) << Entry->Name << ": another picture";
    }
    EXPECT_EQ(Pictured, (std::vector<std::string>{"pmiSpeedTest", "pmiUsageReport", "pmiQuota", "pmiSettings"}));
}

HWND WindowOf(THotKeyGrabber* Grabber) {
    auto* Platform = dynamic_cast<TPlatformHotKeyGrabber*>(Grabber);
    return Platform ? Platform->Window() : nullptr;
}

// The two hot keys open their windows; a combination that another program holds is named in a timed
// message, once per change; both keys are released with the program.
TEST_F(MainMenuTest, TheHotKeysOpenTheirWindowsAndAKeyHeldElsewhereIsNamed) {
    const uint16_t UsageKey = ui::scCtrl | ui::scAlt | VK_F10, GraphKey = ui::scCtrl | ui::scAlt | VK_F9;
    ASSERT_TRUE(RegisterHotKey(nullptr, 0x7001, MOD_CONTROL | MOD_ALT, VK_F9)) << "held by another program";
    Start();
    Settings().UsageHotkey = UsageKey;
    Settings().GraphHotkey = GraphKey;
    Form->ApplySettings();
    Form->ApplySettings();  // unchanged: not told again
    Application().ProcessMessages();
    const auto Messages = OpenForms<TfmTimedMessage>();
    ASSERT_EQ(Messages.size(), 1u);
    EXPECT_EQ(Messages[0]->lbInfo->Caption(), "This hotkey is already in use: [Ctrl+Alt+F9]");
    EXPECT_EQ(Messages[0]->Remaining, 60) << "a minute";
    UnregisterHotKey(nullptr, 0x7001);

    PostMessageW(WindowOf(Form->UsageHotKeyGrabber()), WM_HOTKEY, 0, 0);
    ASSERT_TRUE(ui::PumpUntil([] { return !OpenForms<TfmUsageReport>().empty(); }));
    Settings().GraphHotkey = 0;
    Form->ApplySettings();
    Settings().GraphHotkey = GraphKey;  // free now: taken without a word
    Form->ApplySettings();
    PostMessageW(WindowOf(Form->GraphHotKeyGrabber()), WM_HOTKEY, 0, 0);
    ASSERT_TRUE(ui::PumpUntil([] { return !OpenForms<TfmGraph>().empty(); }));
    PostMessageW(WindowOf(Form->GraphHotKeyGrabber()), WM_HOTKEY, 0, 0);
    ASSERT_TRUE(ui::PumpUntil([] { return OpenForms<TfmGraph>().empty(); }));
    EXPECT_EQ(OpenForms<TfmTimedMessage>().size(), 1u);

    Form.reset();
    EXPECT_TRUE(RegisterHotKey(nullptr, 0x7002, MOD_CONTROL | MOD_ALT, VK_F9)) << "released";
    EXPECT_TRUE(RegisterHotKey(nullptr, 0x7003, MOD_CONTROL | MOD_ALT, VK_F10));
    UnregisterHotKey(nullptr, 0x7002);
    UnregisterHotKey(nullptr, 0x7003);
    EXPECT_TRUE(Boxes.empty()) << Boxes.front();
}

// Settings... opens the dialog once; while it exists the hot keys are free for
// other programs (and its own fields), and they are taken again when it goes. Apply reaches the running
// program: the hot key it sets is registered once the dialog is closed.
TEST_F(MainMenuTest, TheSettingsEntryOpensTheDialogOnceWithTheHotKeysReleased) {
    const uint16_t GraphKey = ui::scCtrl | ui::scAlt | VK_F9, UsageKey = ui::scCtrl | ui::scAlt | VK_F10;
    Start();
    Settings().GraphHotkey = GraphKey;
    Settings().UsageHotkey = UsageKey;
    Form->ApplySettings();
    ASSERT_FALSE(RegisterHotKey(nullptr, 0x7004, MOD_CONTROL | MOD_ALT, VK_F9)) << "held by the program";
    Item("pmiSettings")->Click();
    ASSERT_EQ(OpenForms<TfmSettings>().size(), 1u);
    TfmSettings& Dialog = *OpenForms<TfmSettings>()[0];
    EXPECT_EQ(Dialog.GraphHotKeyEdit->HotKey(), GraphKey);
    EXPECT_TRUE(RegisterHotKey(nullptr, 0x7004, MOD_CONTROL | MOD_ALT, VK_F9)) << "released while it is open";
    UnregisterHotKey(nullptr, 0x7004);
    Action("acSettings").Execute();
    EXPECT_EQ(OpenForms<TfmSettings>().size(), 1u) << "one at a time";
    // Apply with another graph key: stored at once, but not taken while the dialog is open.
    Dialog.GraphHotKeyEdit->SetHotKey(ui::scCtrl | ui::scAlt | VK_F8);
    Dialog.btApply->Click();
    EXPECT_EQ(Settings().GraphHotkey, ui::scCtrl | ui::scAlt | VK_F8);
    EXPECT_TRUE(RegisterHotKey(nullptr, 0x7005, MOD_CONTROL | MOD_ALT, VK_F8)) << "still released";
    UnregisterHotKey(nullptr, 0x7005);
    Dialog.Close();
    // Gone, not only hidden: the keys are taken again as it is freed.
    ASSERT_TRUE(ui::PumpUntil([] {
        for (ui::TForm* F : ui::Screen().Forms())
            if (dynamic_cast<TfmSettings*>(F)) return false;
        return true;
    }));
    EXPECT_FALSE(RegisterHotKey(nullptr, 0x7006, MOD_CONTROL | MOD_ALT, VK_F8)) << "taken again";
    EXPECT_FALSE(RegisterHotKey(nullptr, 0x7007, MOD_CONTROL | MOD_ALT, VK_F10));
    EXPECT_TRUE(Boxes.empty()) << Boxes.front();
}

// With an application password the entry asks for it before the dialog is made: a wrong one is told
// and opens nothing, a cancelled one ends quietly, the right one opens it. An open dialog comes to the
// front without a prompt. Every prompt is answered from inside its own loop; one the test does not
// expect is cancelled and counted instead of waiting for ever.
TEST_F(MainMenuTest, TheSettingsEntryAsksTheApplicationPasswordFirst) {
    Start();
    Settings().SetUserPassword("Secret");
    Settings().Save();
    const auto RunEntry = [&] {
        try {
            Item("pmiSettings")->Click();
        } catch (...) {
            Application().HandleException(std::current_exception());
        }
    };
    test::AnswerPasswordPrompt("secret");
    RunEntry();
    EXPECT_TRUE(OpenForms<TfmSettings>().empty());
    EXPECT_EQ(Boxes, std::vector<std::string>{"The password is incorrect"});
    test::AnswerPasswordPrompt(std::nullopt);
    RunEntry();
    EXPECT_TRUE(OpenForms<TfmSettings>().empty());
    EXPECT_EQ(Boxes.size(), 1u) << "a cancelled prompt shows nothing";
    std::string Label;
    test::AnswerPasswordPrompt("Secret", &Label);
    RunEntry();
    EXPECT_EQ(Label, "Please enter the password");
    ASSERT_EQ(OpenForms<TfmSettings>().size(), 1u);

    // A watcher that cancels a prompt if one comes. It must end by itself: a queued step that keeps
    // queueing itself holds every "process what is pending" loop (ProcessMessages, the tear-down's) for
    // ever. So it stops as soon as the entry has returned (a prompt is modal: it shows inside the call),
    // and after five seconds whatever happens.
    struct TWatch {
        int Unexpected = 0;
        bool Done = false;
        DWORD Until = GetTickCount() + 5000;
    };
    const auto Watch = std::make_shared<TWatch>();
    ui::QueueUntil([Watch] {
        for (ui::TForm* F : ui::Screen().Forms())
            if (auto* Prompt = dynamic_cast<TfmPassPrompt*>(F); Prompt && Prompt->Modal() && Prompt->Visible()) {
                ++Watch->Unexpected;
                Prompt->fmModalControls->btCancel->Click();
                return true;
            }
        return Watch->Done || static_cast<int>(GetTickCount() - Watch->Until) > 0;
    });
    RunEntry();
    Watch->Done = true;
    Application().ProcessMessages();
    EXPECT_EQ(Watch->Unexpected, 0) << "the open dialog came up without a prompt";
    EXPECT_EQ(OpenForms<TfmSettings>().size(), 1u);
    EXPECT_EQ(Boxes.size(), 1u);
}

// What the dialog's OK or Apply changes reaches the running program without a restart, one visible
// effect per group, and CONFIG holds it: the tray icon's hover, an open graph window, the current
// hour's peak status, the custom LAN ranges and the update check (due, found on a loopback server).
TEST_F(MainMenuTest, WhatTheSettingsDialogAppliesTakesEffectAtOnce) {
    test::TFakeHttpServer Server;
    const uint16_t Port = Server.Start();
    ASSERT_NE(Port, 0);
    Server.Route("/version.txt", {"200 OK", "25.8.0.0", false});
    Settings().UpdateVersionUrl = "http://127.0.0.1:" + std::to_string(Port) + "/version.txt";
    Settings().EnableUpdateAutoCheck = false;
    Settings().UpdateLastAutoCheck = static_cast<int32_t>(std::floor(Now())) - 30;
    Settings().TrayHover = 0;
    Settings().AlwaysOnTop = false;
    Settings().Save();
    Start();
    Form->MainMenu().Items()->Item(0)->Click();
    ASSERT_EQ(OpenForms<TfmGraph>().size(), 1u);
    TfmGraph* Graph = OpenForms<TfmGraph>()[0];
    const auto TopMost = [Graph] { return Graph->FormStyle() == ui::TFormStyle::StayOnTop; };
    ASSERT_FALSE(TopMost());
    ASSERT_FALSE(Form->TrayIcon().HoverPopup());
    Item("pmiSettings")->Click();
    ASSERT_EQ(OpenForms<TfmSettings>().size(), 1u);
    TfmSettings& D = *OpenForms<TfmSettings>()[0];

    D.cmbTrayHover->SetItemIndex(1);
    D.cbAlwaysOnTop->SetChecked(true);
    // The current hour's cell, one status on (rows run Monday to Sunday).
    const TDateTime Moment = Now();
    const int Row = (DayOfWeek(Moment) + 5) % 7, Hour = DecodeTime(Moment).Hour;
    const THourStatus Before = UsageDB().CurrentHourStatus();
    D.HourGrid->Grid().Press({Row, Hour});
    D.HourGrid->Grid().Release();
    // As the advanced settings dialog leaves them: in the settings object, applied with the next Apply.
    Settings().Hidden.CustomRanges = "10.99.0.0/16";
    TIPAddr Inside;
    ASSERT_TRUE(TIPAddr::TryParse("10.99.7.1", Inside));
    ASSERT_FALSE(CustomRangeSet().Contains(Inside));
    D.cbAutoCheck->SetChecked(true);
    D.btApply->Click();

    EXPECT_TRUE(Form->TrayIcon().HoverPopup()) << "tray icon";
    EXPECT_EQ(StoredText("TrayHover"), "1");
    EXPECT_TRUE(TopMost()) << "graph window";
    EXPECT_EQ(StoredText("AlwaysOnTop"), "1");
    EXPECT_NE(UsageDB().CurrentHourStatus(), Before) << "peak hours";
    EXPECT_TRUE(CustomRangeSet().Contains(Inside)) << "LAN ranges";
    EXPECT_EQ(StoredText("CustomRanges"), "10.99.0.0/16");
    ASSERT_TRUE(ui::PumpUntil([this] { return !UpdatesFound.empty(); })) << "update check";
    EXPECT_EQ(StoredText("EnableUpdateAutoCheck"), "1");
    EXPECT_TRUE(Boxes.empty()) << Boxes.front();
    Settings().Hidden.CustomRanges.clear();
    CustomRangeSet().Parse("", false);
}

struct TProcessSpy {
    static inline std::vector<std::pair<std::wstring, std::wstring>> Calls;  // application, command line
    static inline std::optional<DWORD> ExitCode;                             // none: still running
    static inline bool Fail = false;

    static BOOL WINAPI Start(LPCWSTR Application, LPWSTR CommandLine, LPSECURITY_ATTRIBUTES, LPSECURITY_ATTRIBUTES,
                             BOOL, DWORD, LPVOID, LPCWSTR, LPSTARTUPINFOW, LPPROCESS_INFORMATION Info) {
        Calls.emplace_back(Application, CommandLine);
        if (Fail) {
            SetLastError(ERROR_FILE_NOT_FOUND);
            return FALSE;
        }
        // A real process in the asked state: this one (running), or a copy of it ended with the code.
        if (!ExitCode) {
            DuplicateHandle(GetCurrentProcess(), GetCurrentProcess(), GetCurrentProcess(), &Info->hProcess, 0, FALSE,
                            DUPLICATE_SAME_ACCESS);
            DuplicateHandle(GetCurrentProcess(), GetCurrentThread(), GetCurrentProcess(), &Info->hThread, 0, FALSE,
                            DUPLICATE_SAME_ACCESS);
            return TRUE;
        }
        wchar_t Self[MAX_PATH] = {};
        GetModuleFileNameW(nullptr, Self, MAX_PATH);
        std::wstring Line = L"x --gtest_list_tests";
        STARTUPINFOW Startup{};
        Startup.cb = sizeof(Startup);
        if (!::CreateProcessW(Self, Line.data(), nullptr, nullptr, FALSE, CREATE_SUSPENDED, nullptr, nullptr, &Startup,
                              Info))
            return FALSE;
        TerminateProcess(Info->hProcess, *ExitCode);
        WaitForSingleObject(Info->hProcess, 10000);
        return TRUE;
    }
};

// The warning shows for a minute; unless cancelled, the system folder's shutdown program starts with
// the action of the setting, forced, with the product's comment; power off and restart then end the
// program when the shutdown program runs or succeeded.
TEST_F(MainMenuTest, AScheduledShutdownWarnsThenStartsTheSystemsShutdownProgram) {
    const TCreateProcessW Saved = ShutdownCreateProcess();
    ShutdownCreateProcess() = &TProcessSpy::Start;
    const std::wstring Program = SystemProgramPath(L"shutdown.exe");
    struct TCase {
        uint8_t Action;
        std::optional<DWORD> ExitCode;
        bool Cancel;
        const wchar_t* Arguments;  // nullptr: not started
        bool Ends;
    };
    const TCase Cases[] = {
        {0, std::nullopt, false, L" /s -f -c \"Kovalix\"", true},
        {3, 0, false, L" /r -f -c \"Kovalix\"", true},
        {0, 5, false, L" /s -f -c \"Kovalix\"", false},
        {1, 0, false, L" /h -f -c \"Kovalix\"", false},
        {2, std::nullopt, false, L" /h -f -c \"Kovalix\"", false},
        {4, 0, false, L" -f -c \"Kovalix\"", false},
        {0, std::nullopt, true, nullptr, false},
    };
    Start();
    for (const TCase& C : Cases) {
        TProcessSpy::Calls.clear();
        TProcessSpy::ExitCode = C.ExitCode;
        Settings().NotifyShutdown = C.Action;
        int Closes = 0;
        Form->OnClose = [&](TObject*, ui::TCloseAction&) { ++Closes; };
        Form->ScheduleShutdown();
        const auto Warnings = OpenForms<TfmTimedMessageShutdown>();
        ASSERT_EQ(Warnings.size(), 1u);
        EXPECT_EQ(Warnings[0]->lbInfo->Caption(),
                  "Warning: Your system will be shut down shortly according to the configured settings.");
        EXPECT_EQ(Warnings[0]->Remaining, 60);
        if (C.Cancel)
            Warnings[0]->btCancel->Click();
        else
            Warnings[0]->Close();
        ASSERT_TRUE(ui::PumpUntil([] { return OpenForms<TfmTimedMessageShutdown>().empty(); }));
        Application().ProcessMessages();
        if (C.Arguments) {
            ASSERT_EQ(TProcessSpy::Calls.size(), 1u) << int(C.Action);
            EXPECT_EQ(TProcessSpy::Calls[0].first, Program);
            EXPECT_EQ(TProcessSpy::Calls[0].second, L"\"" + Program + L"\"" + C.Arguments);
        } else {
            EXPECT_TRUE(TProcessSpy::Calls.empty());
        }
        EXPECT_EQ(Closes, C.Ends ? 1 : 0) << int(C.Action);
    }

    // A program that cannot start is shown; the program goes on.
    TProcessSpy::Fail = true;
    Form->ScheduleShutdown();
    OpenForms<TfmTimedMessageShutdown>().at(0)->Close();
    ASSERT_TRUE(ui::PumpUntil([this] { return !Boxes.empty(); }));
    EXPECT_NE(Boxes[0].find("System error 2"), std::string::npos) << Boxes[0];
    TProcessSpy::Fail = false;
    ShutdownCreateProcess() = Saved;
}

}  // namespace
}  // namespace kovalix

namespace kovalix {
namespace {

class TFailingTransport : public TCustomEmailSender {
public:
    bool Send(const TEmailSettings&, const TEmailMessage& Message, std::string& ErrorText) override {
        ErrorText = "550 no such mailbox: " + Message.Recipients;
        return false;
    }
};

// Monitoring hooks the notification handler to the form: a rule that fires through the tick shows the
// graph windows, the message with both totals and the cancellable shutdown warning; a failed e-mail
// is told in a timed message; applying settings starts a new window; the closed form is unhooked.
TEST_F(MainMenuTest, ANotificationReachesTheFormsWindowsThroughTheTick) {
    Start();
    TSettings& S = Settings();
    S.NotificationEnabled = true;
    S.NotifyHours = 2;
    S.NotifyComparison = 1;  // less than 1 KB uploaded in a window of 0 seconds: every tick fires
    S.NotifyCondition = 0;
    S.NotifySizeValue = 1;
    S.NotifySizeUnit = 0;
    S.NotifyTimeValue = 0;
    S.NotifyActions = naShowGraph | naShowMessage | naShutdown;
    Form->tmReadTimer(nullptr);

    std::vector<TAdapterItemEx*> Active;
    for (TAdapterItemEx* Item : AdapterList())
        if (Item->Active()) Active.push_back(Item);
    ASSERT_FALSE(Active.empty());
    for (TAdapterItemEx* Item : Active) EXPECT_TRUE(Item->HasGraph()) << Item->Name;
    const auto Messages = OpenForms<TfmTimedMessage>();
    ASSERT_EQ(Messages.size(), 2u);
    TfmTimedMessage* Message = dynamic_cast<TfmTimedMessageShutdown*>(Messages[0]) ? Messages[1] : Messages[0];
    EXPECT_EQ(Message->lbInfo->Caption(), "\xE2\x96\xB2 0 bytes\t\xE2\x96\xBC 0 bytes");
    EXPECT_EQ(Message->Remaining, 60);
    const auto Warnings = OpenForms<TfmTimedMessageShutdown>();
    ASSERT_EQ(Warnings.size(), 1u);
    Warnings[0]->btCancel->Click();
    Message->Close();
    for (TAdapterItemEx* Item : Active) Item->CloseGraph();
    ASSERT_TRUE(ui::PumpUntil([] { return OpenForms<TfmTimedMessage>().empty(); }));

    // The e-mail goes out in the background; its failure comes back as a timed message.
    EmailSender().SetTransportFactory([](const TEmailSettings&) { return std::make_unique<TFailingTransport>(); });
    const uint32_t Limit = EmailSender().HourlyLimit;
    EmailSender().HourlyLimit = 0;
    S.SmtpAddr = "ops@example.org";
    S.NotifyActions = naSendEmail;
    Form->tmReadTimer(nullptr);
    ASSERT_TRUE(ui::PumpUntil([] { return !OpenForms<TfmTimedMessage>().empty(); }));
    EXPECT_EQ(OpenForms<TfmTimedMessage>().at(0)->lbInfo->Caption(),
              "E-mail sending failed\r\n\r\n550 no such mailbox: ops@example.org");
    EmailSender().SetTransportFactory(nullptr);
    EmailSender().HourlyLimit = Limit;

    NotifyHandler().Accumulator.Uploaded = 5000;
    Form->ApplySettings();
    EXPECT_EQ(NotifyHandler().Accumulator.Uploaded, 0u);

    for (auto* M : OpenForms<TfmTimedMessage>()) M->Close();
    Application().ProcessMessages();
    S.NotificationEnabled = false;
    Form.reset();
    EXPECT_FALSE(NotifyHandler().OnShowGraph || NotifyHandler().OnShowMessage || NotifyHandler().OnEmailFailed ||
                 NotifyHandler().OnShutdown);
}

}  // namespace
}  // namespace kovalix

namespace kovalix {
namespace {

// A scheduled report that cannot be delivered is told in a timed message naming it and the error, at
// the first minute's check that fails; the checks after it, still failing, add no message.
TEST_F(MainMenuTest, AReportThatStopsBeingDeliveredIsToldOnceInATimedMessage) {
    Start();
    Form->ReadTimer().SetEnabled(false);
    const std::string Target = "Z:\\nonexistent-folder\\usage.csv";
    TAutoReport Report;
    Report.ID = TGuid::Create();
    Report.Output = roFile;
    Report.Period = rpDaily;
    Report.Format = rfCSV;
    Report.Content = rcUsage;
    Report.Target = Target;
    AutoReports().Items.push_back(Report);
    const auto Minute = [this] {
        for (int I = 0; I < 60; ++I) Form->tmReadTimer(nullptr);
        ASSERT_TRUE(ui::PumpUntil([] { return AutoReports().RunCount() == 0; }));
        Application().ProcessMessages();
    };
    Minute();
    ASSERT_EQ(OpenForms<TfmTimedMessage>().size(), 1u);
    const std::string Text = OpenForms<TfmTimedMessage>().at(0)->lbInfo->Caption();
    const std::string Error = AutoReports().LastErrors[Report.ID.ToString()];
    EXPECT_EQ(Text, "Error running this report\r\n\r\nDaily, File: " + Target + "\r\n" + Error);
    EXPECT_NE(Error.find("nonexistent-folder"), std::string::npos) << Error;
    OpenForms<TfmTimedMessage>().at(0)->Close();
    ASSERT_TRUE(ui::PumpUntil([] { return OpenForms<TfmTimedMessage>().empty(); }));

    Minute();
    EXPECT_TRUE(OpenForms<TfmTimedMessage>().empty());
    EXPECT_EQ(AutoReports().Items.back().LastRun, 0);
    AutoReports().Items.pop_back();
    Form.reset();
    EXPECT_FALSE(AutoReports().OnRunFailed) << "the closed form is unhooked";
}

// A scheduled e-mail report whose server does not answer, failing while the settings dialog is open:
// the timed message says what happened in words (the system's code after them) and comes in front of
// the dialog, where the user is looking. (That it stays in front on wine's screen when the user clicks
// into the dialog is tests/e2e/report_failure.py's: wine reads the screen back from its own z-order.)
TEST_F(MainMenuTest, AReportFailingWhileTheSettingsAreOpenIsToldInWordsInFrontOfThem) {
    Start();
    Form->ReadTimer().SetEnabled(false);
    Settings().SmtpAuto = false;
    Settings().SmtpHost = "127.0.0.1:1";  // nobody listens there
    Settings().Save();                    // the dialog reads the stored settings
    TAutoReport Report;
    Report.ID = TGuid::Create();
    Report.Output = roEmail;
    Report.Period = rpDaily;
    Report.Format = rfCSV;
    Report.Content = rcUsage;
    Report.Target = "ops@example.org";
    AutoReports().Items.push_back(Report);
    Action("acSettings").Execute();
    ASSERT_EQ(OpenForms<TfmSettings>().size(), 1u);
    HWND Dialog = OpenForms<TfmSettings>()[0]->Handle();
    ASSERT_TRUE(ui::PumpUntil([Dialog] { return GetForegroundWindow() == Dialog; }));

    for (int I = 0; I < 60; ++I) Form->tmReadTimer(nullptr);
    ASSERT_TRUE(ui::PumpUntil([] { return !OpenForms<TfmTimedMessage>().empty(); }, 20000));
    TfmTimedMessage& Message = *OpenForms<TfmTimedMessage>()[0];
    EXPECT_EQ(Message.lbInfo->Caption(), "Error running this report\r\n\r\nDaily, E-mail: ops@example.org\r\n"
                                         "Could not connect to 127.0.0.1:1 (error 10061)");
    // Above the dialog in the z-order (top-level windows come top first), and the active window.
    bool Above = false;
    for (HWND W = GetWindow(Message.Handle(), GW_HWNDNEXT); W && !Above; W = GetWindow(W, GW_HWNDNEXT))
        Above = W == Dialog;
    EXPECT_TRUE(Above) << "the message is behind the settings dialog";
    EXPECT_EQ(GetForegroundWindow(), Message.Handle());
    AutoReports().Items.pop_back();
}

// "Display Speed in Taskbar" makes the meter (after the current message) and frees it, storing the
// choice; the settings dialog may offer the transparent background, as wine reports Windows 10.
TEST_F(MainMenuTest, DisplaySpeedInTaskbarMakesAndFreesTheMeter) {
    Start();
    ASSERT_TRUE(ui::PumpUntil([&] { return Form->TaskbarElement() != nullptr; }));
    EXPECT_TRUE(Action("acDisplayTaskBar").Checked());
    ASSERT_TRUE(SettingsJoins().TransparencySupported);
    EXPECT_TRUE(SettingsJoins().TransparencySupported());

    Item("pmiDisplayTaskbar")->Click();
    ASSERT_TRUE(ui::PumpUntil([&] { return Form->TaskbarElement() == nullptr; }));
    Settings().Load();
    EXPECT_FALSE(Settings().TaskBar);
    EXPECT_FALSE(Action("acDisplayTaskBar").Checked());

    Item("pmiDisplayTaskbar")->Click();
    ASSERT_TRUE(ui::PumpUntil([&] { return Form->TaskbarElement() != nullptr; }));
    Settings().Load();
    EXPECT_TRUE(Settings().TaskBar);
    // Wine has no Windows 11 taskbar: no side to choose.
    EXPECT_FALSE(Item("pmiSpeedWidgetPosition")->Visible);
    EXPECT_TRUE(Boxes.empty()) << Boxes.front();
}

// The meter's second fails alone: a layered window that refuses every update is told once per failing
// streak, and the tray click popup still refreshes each second and closes at its eleventh.
TEST_F(MainMenuTest, AMeterThatCannotBeDrawnIsToldOncePerStreakAndThePopupStillTicks) {
    test::TTestTaskbar Bar(Dir.Path("taskbar.log"), L"--edge top");
    ASSERT_TRUE(Bar.Started());
    TaskbarArgs.CreateBackend = [] { return std::make_unique<test::TNoAutomation>(); };
    Start();
    Form->ReadTimer().SetEnabled(false);
    ASSERT_TRUE(ui::PumpUntil([&] { return Form->TaskbarElement() && Form->TaskbarElement()->Form(); }, 60000));
    HWND Meter = Form->TaskbarElement()->Form()->Handle();
    // Without its layered style the window takes no layered update: each one fails.
    const auto SetLayered = [Meter](bool On) {
        const LONG_PTR Style = GetWindowLongPtrW(Meter, GWL_EXSTYLE);
        SetWindowLongPtrW(Meter, GWL_EXSTYLE, On ? Style | WS_EX_LAYERED : Style & ~WS_EX_LAYERED);
    };
    SetLayered(false);
    TfmTrayClickPopup::MonitorTaskbar = [](ui::TRect& Taskbar, ui::TRect& Monitor) {
        Taskbar = {0, 0, 1024, 40};
        Monitor = {0, 0, 1024, 768};
    };
    TfmTrayClickPopup::CursorPos = [] { return ui::TPoint{600, 200}; };
    Settings().TrayClick = 0;
    Form->TrayIconClick();
    ASSERT_EQ(OpenForms<TfmTrayClickPopup>().size(), 1u);
    EXPECT_TRUE(Boxes.empty());

    for (int I = 0; I < 11; ++I) Form->tmReadTimer(nullptr);
    Application().ProcessMessages();
    EXPECT_TRUE(OpenForms<TfmTrayClickPopup>().empty()) << "the popup closes at its eleventh tick";
    ASSERT_EQ(Boxes.size(), 1u);
    EXPECT_EQ(Boxes[0].rfind("Updating the taskbar meter failed", 0), 0u) << Boxes[0];
    SetLayered(true);
    Form->tmReadTimer(nullptr);
    SetLayered(false);
    Form->tmReadTimer(nullptr);
    Application().ProcessMessages();
    EXPECT_EQ(Boxes.size(), 2u) << "a new failing streak is told again";
    TfmTrayClickPopup::MonitorTaskbar = nullptr;
    TfmTrayClickPopup::CursorPos = nullptr;
    Form.reset();
}

// On the Windows 11 placement (a fake tracker over the test taskbar) the menu offers the meter's side,
// enabled by the room there is, and one item per taskbar (wine's own hidden one makes the second);
// choosing one stores its monitor and attaches the meter again.
TEST_F(MainMenuTest, OnTheWindows11PlacementTheMenuOffersTheSidesAndTheDisplays) {
    test::TTestTaskbar Bar(Dir.Path("taskbar.log"), L"--edge top");
    ASSERT_TRUE(Bar.Started());
    HWND Window = Bar.Window();
    // Icons left-aligned: no room left of Start.
    TaskbarArgs.CreateBackend = [Window] { return std::make_unique<test::TFakeWindows11>(Window, 0, 700); };
    Start();
    ASSERT_TRUE(ui::PumpUntil([&] { return Form->TaskbarElement() && Form->TaskbarElement()->Form(); }, 60000));
    ASSERT_TRUE(Form->TaskbarElement()->UsesAutomation());
    const std::string Shown = ShownMenu();
    EXPECT_NE(Shown.find("| [x] Display Speed in Taskbar | Speed Widget Position {[x] On Right | On Left (off) | - | "
                         "Display 1 | Display 2} | - |"),
              std::string::npos)
        << Shown;

    const int Attached = Form->TaskbarElement()->AttachCount();
    ui::TMenuItem* Second = Item("pmiSpeedWidgetPosition")->Find("Display 2");
    ASSERT_NE(Second, nullptr);
    Second->Click();
    Settings().Load();
    EXPECT_FALSE(Settings().TaskMonitor.empty());
    ASSERT_TRUE(ui::PumpUntil([&] { return Form->TaskbarElement()->AttachCount() > Attached; }));
    EXPECT_TRUE(Boxes.empty()) << Boxes.front();
    Form.reset();
}

}  // namespace
}  // namespace kovalix
