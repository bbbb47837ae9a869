// The settings dialog's pieces on screen under wine: the hot-key field on the toolkit's input path, the
// peak-hour grid under the mouse against table HOUR, and the advanced settings list written back.
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <functional>
#include <memory>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "base/clock.h"
#include "base/datetime.h"
#include "core/db.h"
#include "core/net/adapters.h"
#include "core/net/custom_ranges.h"
#include "core/os_util.h"
#include "core/services/auto_reports.h"
#include "core/services/email.h"
#include "core/settings.h"
#include "shell/adapter_list.h"
#include "shell/common_tree.h"
#include "shell/graph.h"
#include "shell/modal_buttons_frame.h"
#include "test_util.h"
#include "tests/core/net/fake_http.h"
#include "tests/core/net/idle_device.h"
#include "tests/core/sql_query_util.h"
#include "tests/shell/program_globals.h"
#include "ui/action.h"
#include "ui/application.h"
#include "ui/button.h"
#include "ui/colour_button.h"
#include "ui/combo_box.h"
#include "ui/edit.h"
#include "ui/form.h"
#include "ui/label.h"
#include "ui/list_box.h"
#include "ui/page_control.h"
#include "ui/radio_group.h"
#include "ui/value_list.h"
#include "ui_win/ui_test_util.h"
#include "windows/auto_reports_edit.h"
#include "windows/email_settings.h"
#include "windows/hidden_settings.h"
#include "windows/hot_key.h"
#include "windows/hour_display.h"
#include "windows/settings.h"
#include "windows/snmp_settings.h"

namespace kovalix {
namespace {

using ui::Application;

// Each test gets a fresh database in its own temp dir. Every message box is answered OK and its
// text appended to Boxes, so tests can check both what was said and how many times.
class SettingsPiecesTest : public testing::Test {
protected:
    void SetUp() override {
        Application().Initialize();
        // The callback captures this, so Boxes belongs to the running test and starts empty.
        test::BeginProgramGlobals(Dir.Path("Kovalix.db3"), [this](const ui::TMessageDlgArgs& Args) {
            Boxes.push_back(Args.Text);
            return ui::mrOk;
        });
        Settings().Load();
    }
    void TearDown() override { test::EndProgramGlobals(); }

    // A key as the system delivers it to the focused window.
    static void Press(HWND Window, WORD Key) {
        // lParam 1 is a repeat count of one. TranslateMessage runs before dispatch, so character
        // keys also produce WM_CHAR as real typing would. ProcessMessages then handles anything
        // the dispatch posted.
        MSG Msg{Window, WM_KEYDOWN, Key, 1, 0, {0, 0}};
        TranslateMessage(&Msg);
        DispatchMessageW(&Msg);
        Application().ProcessMessages();
    }

    test::TTempDir Dir;
    std::vector<std::string> Boxes;
};

TEST_F(SettingsPiecesTest, TheHotKeyFieldTakesCombinationsAndLetsTabMoveOn) {
    auto Form = std::make_unique<ui::TForm>(nullptr);
    Form->SetClientSizeDip(300, 100);
    auto* Field = new THotKey(Form.get());
    Field->SetBoundsDip(10, 10, 150, 23);
    auto* Next = new THotKey(Form.get());
    Next->SetBoundsDip(10, 40, 150, 23);
    Form->Show();
    Field->SetFocus();
    ASSERT_TRUE(ui::PumpUntil([&] { return Field->Focused(); }));
    Press(Field->Handle(), 'A');
    // With no modifier held, a bare key is taken as Ctrl plus that key.
    EXPECT_EQ(Field->HotKey(), scCtrl | 'A');
    {
        // THeldKeys holds its keys down only for its scope, so the braces release Shift before the
        // next press.
        ui::THeldKeys Shift({VK_SHIFT});
        Press(Field->Handle(), VK_DELETE);
    }
    EXPECT_EQ(Field->HotKey(), scShift | VK_DELETE);
    {
        ui::THeldKeys Win({VK_LWIN});
        Press(Field->Handle(), 'K');
    }
    EXPECT_EQ(Field->HotKey(), scMeta | 'K') << "the Windows key is the grabber's Meta bit";
    {
        ui::THeldKeys Ctrl({VK_CONTROL});
        // A modifier pressed alone leaves the previous combination in place.
        Press(Field->Handle(), VK_CONTROL);
    }
    EXPECT_EQ(Field->HotKey(), scMeta | 'K') << "a modifier alone waits";
    // Enter and Esc are combinations here, not the dialog's buttons.
    Press(Field->Handle(), VK_RETURN);
    EXPECT_EQ(Field->HotKey(), scCtrl | VK_RETURN);
    // Delete with no modifier clears the field to 0, unlike other bare keys, which gain Ctrl as
    // Enter just did.
    Press(Field->Handle(), VK_DELETE);
    EXPECT_EQ(Field->HotKey(), 0);
    Field->SetHotKey(scAlt | 'G');
    MSG Tab{Field->Handle(), WM_KEYDOWN, VK_TAB, 1, 0, {0, 0}};
    // Asked with the Tab message, the field must not claim all keys, so the dialog's Tab
    // navigation still moves the focus. The press below must leave the combination set just before
    // it.
    EXPECT_FALSE(SendMessageW(Field->Handle(), WM_GETDLGCODE, VK_TAB, reinterpret_cast<LPARAM>(&Tab)) &
                 DLGC_WANTALLKEYS);
    Press(Field->Handle(), VK_TAB);
    EXPECT_EQ(Field->HotKey(), scAlt | 'G');
}

TEST_F(SettingsPiecesTest, TheGridPaintsWithTheMouseAndSavesOnlyWhatChanged) {
    auto Form = std::make_unique<ui::TForm>(nullptr);
    Form->SetClientSizeDip(700, 200);
    auto* Grid = new THourDisplay(Form.get());
    Grid->SetAlign(ui::TAlign::Client);
    Grid->LoadHours();
    // Each of the three statuses gets its own colour before the first paint.
    for (int I = 0; I < 3; ++I) Grid->SetColour(I, 0x102030 * (I + 1));
    Form->Show();
    // The repaint runs before Layout is read, so the cell rectangles match the shown size. The
    // legend width check confirms that a layout exists.
    Grid->Repaint();
    const THourGridLayout& Layout = Grid->Layout();
    ASSERT_GT(Layout.LegendWidthPx, 0);
    // A cell's midpoint is used, packed as a mouse message's lParam, so small rounding in the
    // layout cannot land the click on a neighbouring cell.
    const auto Centre = [&](int Row, int Hour) {
        const ui::TRect R = Layout.CellRect(Row, Hour);
        return MAKELPARAM((R.Left + R.Right) / 2, (R.Top + R.Bottom) / 2);
    };
    // Untouched: nothing written.
    const std::vector<THourRow> Before = UsageDB().GetHourRows();
    // A save with no edits must leave the HOUR rows exactly as they were.
    Grid->SaveHours();
    EXPECT_EQ(UsageDB().GetHourRows(), Before);
    // A drag across Sunday 1:00 to 3:00 paints the first cell's next status over all three.
    const uint8_t Next = (Grid->Grid().Status(6, 1) + 1) % 3;
    int Changes = 0;
    // OnChange counts notifications. A whole drag must report a single change.
    Grid->OnChange = [&](TObject*) { ++Changes; };
    SendMessageW(Grid->Handle(), WM_LBUTTONDOWN, MK_LBUTTON, Centre(6, 1));
    SendMessageW(Grid->Handle(), WM_MOUSEMOVE, MK_LBUTTON, Centre(6, 2));
    SendMessageW(Grid->Handle(), WM_MOUSEMOVE, MK_LBUTTON, Centre(6, 3));
    SendMessageW(Grid->Handle(), WM_LBUTTONUP, 0, Centre(6, 3));
    // A move after the button is up, over row 5, must paint nothing, so Changes stays at 1.
    SendMessageW(Grid->Handle(), WM_MOUSEMOVE, 0, Centre(5, 3));
    EXPECT_EQ(Changes, 1);
    Grid->SaveHours();
    int Written = 0;
    for (const THourRow& Row : UsageDB().GetHourRows())
        if (Row.WeekDay == 0 && Row.Hour >= 1 && Row.Hour <= 3) {
            EXPECT_EQ(Row.Status, HourStatusLetter(Next)) << Row.Hour;
            ++Written;
        }
    EXPECT_EQ(Written, 3);
    // The hint follows the last cell under the mouse: the move over row 5 leaves it naming that
    // day.
    EXPECT_EQ(Grid->Grid().HintText().substr(0, 3), "Sat");
}

TEST_F(SettingsPiecesTest, TheAdvancedListWritesItsRowsBackAndRefusesABadRange) {
    // MeanSamples is set before the dialog is built, so row 1 shows 8. Row 1 must be drawn bold
    // and row 2 not.
    Settings().Hidden.MeanSamples = 8;
    auto Dialog = std::make_unique<TfmHiddenSettings>(nullptr);
    ui::TValueListEditor* List = Dialog->veHiddenSettings;
    // The row positions used below are: 0 smooth graph (a True/False pick list), 1 mean samples, 2
    // decimals, 5 graph data period and 6 custom LAN ranges.
    ASSERT_EQ(List->RowCount(), 8);
    EXPECT_EQ(List->Value(1), "8");
    ui::TCellStyle Style;
    List->OnPrepareCell(List, 1, 0, Style);
    EXPECT_TRUE(Style.Bold);
    Style = {};
    List->OnPrepareCell(List, 2, 0, Style);
    EXPECT_FALSE(Style.Bold);
    std::vector<std::string> Choices;
    List->OnGetPickList(List, 0, List->Keys(0), Choices);
    EXPECT_EQ(Choices, (std::vector<std::string>{"True", "False"}));
    // A single address is answered with the parser's error and not taken.
    Dialog->Show();
    List->SetFocus();
    List->SetRow(6);
    // Editor mode opens the in-place edit window. Its text is then set directly, as typing would
    // set it.
    List->SetEditorMode(true);
    ASSERT_TRUE(List->EditorHandle());
    SetWindowTextW(List->EditorHandle(), L"10.1.2.3");
    try {
        // CommitEdit throws the parser's error, with the typed address in its message, instead of
        // keeping the text.
        List->CommitEdit();
        ADD_FAILURE() << "a single address is no range";
    } catch (const EParserError& E) {
        EXPECT_NE(std::string(E.what()).find("10.1.2.3"), std::string::npos) << E.what();
    }
    // After the refused edit, cancelling leaves row 6 as empty as it was.
    List->CancelEdit();
    EXPECT_EQ(List->Value(6), "");
    List->SetValue(5, "5000");
    List->SetValue(0, "abc");
    List->SetValue(2, "-2");
    // Destroying the dialog writes its rows into Settings().Hidden. From the checks below: 5000
    // for the period is kept as 3600, "abc" leaves SmoothGraph true, -2 decimals becomes 0, and
    // the untouched MeanSamples stays 8.
    Dialog.reset();
    EXPECT_EQ(Settings().Hidden.GraphDataPeriod, 3600);
    EXPECT_TRUE(Settings().Hidden.SmoothGraph);
    EXPECT_EQ(Settings().Hidden.NumberOfDecimals, 0);
    EXPECT_EQ(Settings().Hidden.MeanSamples, 8u);
}

// The e-mail dialog open in its modal loop: Step runs there once it shows.
void WhileEmailDialogShows(std::function<void(TfmEmailSettings&)> Step) {
    // QueueUntil repeats the step until it returns true. This is needed because the dialog runs
    // modally and the caller's Execute does not return until Step closes it. Step is copied into
    // the lambda, so it lives as long as the queued step.
    ui::QueueUntil([Step] {
        for (ui::TForm* Form : ui::Screen().Forms())
            if (auto* Dialog = dynamic_cast<TfmEmailSettings*>(Form); Dialog && Dialog->Visible()) {
                // Only a visible dialog counts, so a form that is not yet shown is passed over.
                Step(*Dialog);
                return true;
            }
        return false;
    });
}

TEST_F(SettingsPiecesTest, TheEmailDialogRequiresTheServerOnlyWhenItIsUsedAndTestWantsAnAddress) {
    // DialogEmailSettings splits the port after the colon into its own field, as checked below.
    Settings().SmtpHost = "mail.example.org:2525";
    Settings().SmtpConn = 7;  // no choice: the list keeps its first item
    auto Dialog = std::make_unique<TfmEmailSettings>(nullptr);
    // LoadFrom puts the given address into the address field. This one has no @, so the Test
    // action starts disabled.
    Dialog->LoadFrom("alice");
    Dialog->Show();
    EXPECT_FALSE(Dialog->cbSmtpAuto->Visible()) << "no mail service is offered";
    EXPECT_EQ(Dialog->cmbSmtpConn->ItemIndex(), 0);
    // Update recomputes the action's enabled state. Without it, Enabled would still hold its
    // earlier value.
    Dialog->acTest->Update();
    EXPECT_FALSE(Dialog->acTest->Enabled()) << "an address without @";
    Dialog->leSmtpAddr->SetText("alice@example.org");
    Dialog->acTest->Update();
    EXPECT_TRUE(Dialog->acTest->Enabled());
    const TEmailSettings Typed = Dialog->DialogEmailSettings();
    EXPECT_EQ(Typed.Host, "mail.example.org");
    EXPECT_EQ(Typed.Port, 2525);
    EXPECT_FALSE(Typed.SmtpAuto);
    // An empty server is named as required; an address without @ does not block OK.
    Dialog->leSmtpHost->SetText("");
    Dialog->leSmtpAddr->SetText("alice");
    bool Valid = true;
    // Validate clears Valid and shows one box naming the missing server. The address without @ is
    // not checked here.
    Dialog->Validate(Valid);
    EXPECT_FALSE(Valid);
    ASSERT_FALSE(Boxes.empty());
    EXPECT_EQ(Boxes.back(), "SMTP server must be specified");
    Dialog->leSmtpHost->SetText("mail.example.org");
    Valid = true;
    Dialog->Validate(Valid);
    EXPECT_TRUE(Valid);
    // With the mail service offered, automatic settings leave the server out.
    Settings().MailServiceUrl = "https://mail.example.org/send";
    auto Offered = std::make_unique<TfmEmailSettings>(nullptr);
    Offered->LoadFrom("bob@example.org");
    Offered->Show();
    ASSERT_TRUE(Offered->cbSmtpAuto->Visible());
    Offered->cbSmtpAuto->SetChecked(true);
    // Processing messages lets the check box's change reach the controls it disables.
    Application().ProcessMessages();
    EXPECT_FALSE(Offered->leSmtpHost->Enabled());
    EXPECT_FALSE(Offered->cmbSmtpConn->Enabled());
    Offered->leSmtpHost->SetText("");
    Offered->acTest->Update();
    // With automatic settings on, Test is enabled even though the server field is empty.
    EXPECT_TRUE(Offered->acTest->Enabled());
    Valid = true;
    Offered->Validate(Valid);
    EXPECT_TRUE(Valid);
}

// Spacing as arranged: what stands below a hidden control closes up, and the tabs leave
// the button row the room the other dialogs leave.
TEST_F(SettingsPiecesTest, DialogsLeaveNoEmptyBandAndRoomAboveTheirButtons) {
    // Gap is the distance in pixels from Above's bottom to Below's top: positive leaves a space,
    // and 0 means they touch.
    const auto Gap = [](ui::TControl* Above, ui::TControl* Below) {
        return Below->BoundsPx().Top - Above->BoundsPx().Bottom;
    };
    for (const bool Offered : {false, true}) {
        SCOPED_TRACE(Offered ? "mail service offered" : "no mail service");
        Settings().MailServiceUrl = Offered ? "https://mail.example.org/send" : "";
        auto Dialog = std::make_unique<TfmEmailSettings>(nullptr);
        Dialog->Show();
        Application().ProcessMessages();
        ui::TControl* Host = Dialog->leSmtpHost->EditLabel();
        // Rows is the ordinary distance from one field to the next field's label, used as the
        // yardstick below.
        const int Rows = Gap(Dialog->leSmtpHost, Dialog->leSmtpUser->EditLabel());
        if (Offered) {
            EXPECT_GT(Gap(Dialog->cbSmtpAuto, Host), 0);
            EXPECT_GT(Gap(Dialog->leSmtpAddr, Dialog->cbSmtpAuto), 0);
        } else {
            // Without the service, the address field stands exactly one ordinary row above the
            // host label.
            EXPECT_EQ(Gap(Dialog->leSmtpAddr, Host), Rows) << "the hidden check box's band stays empty";
        }
    }
    auto Snmp = std::make_unique<TfmSnmpSettings>(nullptr);
    auto Main = std::make_unique<TfmSettings>(nullptr);
    Snmp->Show();
    Main->Show();
    Application().ProcessMessages();
    // The space between the SNMP dialog's tabs and its button row is the reference that the main
    // dialog must match.
    const int Room = Gap(Snmp->pcDeviceInfo, Snmp->fmModalControls);
    EXPECT_GT(Room, 0);
    EXPECT_EQ(Gap(Main->pcMain, Main->fmModalControls), Room);
    // The tab that reaches lowest still shows its last control whole.
    Main->pcMain->SetActivePage(Main->tsGraph);
    // The graph tab is made active so its controls are laid out, and its last button must end
    // within the tab's client height.
    Application().ProcessMessages();
    EXPECT_LE(Main->btResetGraph->BoundsDip().Bottom, Main->tsGraph->ClientSizeDip().Height);
}

// Against the aiosmtpd peer that settings_dialog_peers.py starts outside wine (its port in the
// environment; that script reads the delivered mail back).
TEST_F(SettingsPiecesTest, TheEmailTestSendsTheTypedValuesAndCancelStoresNothing) {
    // The peer's port comes from the environment. Without it the test is skipped, not failed.
    const char* Port = std::getenv("KOVALIX_SMTP_PLAIN_PORT");
    if (!Port) GTEST_SKIP() << "the peer is started by settings_dialog_peers.py";
    Settings().SmtpHost = "stored.example.org";
    // The stored server is saved first, so the CONFIG snapshot taken next includes it.
    Settings().Save();
    // Every name=value pair is joined in name order into one string, so comparing two such strings
    // shows any row added, dropped or changed.
    const std::string Before = test::QueryCell(UsageDB(), "SELECT group_concat(PARAM_NAME || '=' || PARAM_VALUE) FROM "
                                                          "(SELECT * FROM CONFIG ORDER BY PARAM_NAME)");
    // The shared sender is dropped here and again at the end, so its hourly count covers only this
    // test's mails.
    FreeEmailSender();
    std::string Address = "first@example.org";
    // The step sets the peer as server with a new address, sends one test mail, and then cancels.
    WhileEmailDialogShows([Port](TfmEmailSettings& Dialog) {
        Dialog.leSmtpHost->SetText(std::string("127.0.0.1:") + Port);
        Dialog.leSmtpAddr->SetText("tester@example.org");
        Dialog.acTest->Execute();
        Dialog.SetModalResult(ui::mrCancel);
    });
    // A cancelled Execute returns false and leaves Address as it was passed in.
    EXPECT_FALSE(TfmEmailSettings::Execute(Address));
    EXPECT_EQ(Address, "first@example.org");
    // The only box is the success message, so the test mail went out.
    ASSERT_EQ(Boxes, (std::vector<std::string>{"E-mail sent successfully"}));
    EXPECT_EQ(test::QueryCell(UsageDB(), "SELECT group_concat(PARAM_NAME || '=' || PARAM_VALUE) FROM "
                                         "(SELECT * FROM CONFIG ORDER BY PARAM_NAME)"),
              Before);
    EXPECT_EQ(Settings().SmtpHost, "stored.example.org");
    // Eleven more in this hour are accepted; the thirteenth meets the limit shared with every sender.
    TEmailSettings Peer;
    Peer.SetServer(std::string("127.0.0.1:") + Port);
    // The one test mail plus these eleven makes twelve, the limit named in the refusal below.
    for (int I = 0; I < 11; ++I) {
        TEmailMessage M;
        M.Recipients = "filler@example.org";
        M.Subject = M.Body = "filler";
        std::string Error;
        ASSERT_TRUE(EmailSender().Send(Peer, M, Error)) << I << ": " << Error;
    }
    // This run tests first, which is the thirteenth mail and is refused, then changes the address
    // and presses OK. The refused send must not stop OK from storing.
    WhileEmailDialogShows([](TfmEmailSettings& Dialog) {
        Dialog.acTest->Execute();
        Dialog.leSmtpAddr->SetText("second@example.org");
        Dialog.SetModalResult(ui::mrOk);
    });
    // The server is set before Execute, so the dialog opens with the peer as its server and OK
    // stores that value.
    Settings().SmtpHost = std::string("127.0.0.1:") + Port;
    EXPECT_TRUE(TfmEmailSettings::Execute(Address));
    ASSERT_EQ(Boxes.size(), 2u);
    // The sender's error reaches the user after the failure line and a blank line.
    EXPECT_EQ(Boxes[1], "E-mail sending failed\r\n\r\nToo many emails sent per hour (12 max)");
    EXPECT_EQ(Address, "second@example.org");
    EXPECT_EQ(test::QueryCell(UsageDB(), "SELECT PARAM_VALUE FROM CONFIG WHERE PARAM_NAME = 'SmtpHost'"),
              std::string("127.0.0.1:") + Port);
    // The sender is freed so later tests do not inherit this hour's count.
    FreeEmailSender();
}

TEST_F(SettingsPiecesTest, TheReportEditorStartsOnDefaultsAndFollowsTheTypeAndTheBrowsedName) {
    auto Editor = std::make_unique<TfmAutoReportsEdit>(nullptr);
    TAutoReport Report;
    Report.ID = TGuid::Create();
    // A report with only an ID set opens on the defaults: e-mail type, HTML format and daily
    // frequency.
    Editor->LoadFrom(Report);
    Editor->Show();
    EXPECT_EQ(Editor->cmbReportType->Text(), "E-mail");
    EXPECT_EQ(Editor->cmbReportFormat->Text(), "HTML");
    EXPECT_EQ(Editor->cmbReportFrequency->Text(), "Daily");
    EXPECT_TRUE(Editor->btEmailSettings->Enabled());
    EXPECT_FALSE(Editor->sbBrowse->Enabled());
    // A target but no content: the check group is named as required.
    Editor->leReportTarget->SetText("a@example.org");
    bool Valid = true;
    Editor->Validate(Valid);
    EXPECT_FALSE(Valid);
    // Exactly one box has been shown so far, the one naming the content group.
    EXPECT_EQ(Boxes, (std::vector<std::string>{"Content must be specified"}));
    // File: browsing on, the e-mail button off, the label and a path hint.
    Editor->cmbReportType->SetItemIndex(1);
    // Position 1 is the file type. UpdateControls is called directly so that the enabled states
    // and the label follow the new index.
    Editor->UpdateControls();
    EXPECT_TRUE(Editor->sbBrowse->Enabled());
    EXPECT_FALSE(Editor->btEmailSettings->Enabled());
    EXPECT_EQ(Editor->leReportTarget->EditLabel()->Caption(), "File");
    // The hint shows an example path whose file name ends in .html, matching the format shown.
    EXPECT_TRUE(Editor->leReportTarget->TextHint().ends_with("\\example.html")) << Editor->leReportTarget->TextHint();
    // An empty target is named by the type's text.
    Editor->leReportTarget->SetText("");
    Valid = true;
    Editor->Validate(Valid);
    EXPECT_FALSE(Valid);
    // The message uses the type's label, so a file report asks for "File".
    EXPECT_EQ(Boxes.back(), "File must be specified");
    // The browsed name's ending picks the format, letter case counting.
    Editor->cmbReportFormat->SetItemIndex(3);
    const std::string Upper = Dir.Path("usage.JSON"), Lower = Dir.Path("usage.json");
    // AnswerFileDialog sets the name that the next file dialog returns, so Click does not wait for
    // a user.
    ui::AnswerFileDialog(Utf8ToWide(Upper));
    Editor->sbBrowse->Click();
    EXPECT_EQ(Editor->leReportTarget->Text(), Upper);
    EXPECT_EQ(Editor->cmbReportFormat->Text(), "XML");
    ui::AnswerFileDialog(Utf8ToWide(Lower));
    Editor->sbBrowse->Click();
    EXPECT_EQ(Editor->cmbReportFormat->Text(), "JSON");
    // Saved back: everything but the identity and the run state.
    Editor->cgContent->SetChecked(0, true);
    Editor->cgContent->SetChecked(3, true);
    Editor->cmbReportFrequency->SetItemIndex(2);
    // LastRun and the ID are set before SaveTo and checked after it, to show that SaveTo leaves
    // both alone.
    Report.LastRun = 46000;
    const TGuid Id = Report.ID;
    Editor->SaveTo(Report);
    EXPECT_EQ(Report.Output, roFile);
    EXPECT_EQ(Report.Format, rfJSON);
    EXPECT_EQ(Report.Period, rpMonthly);
    EXPECT_EQ(Report.Content, 1 | 8);
    // Target is the last browsed name, the lower-case one.
    EXPECT_EQ(Report.Target, Lower);
    EXPECT_EQ(Report.ID, Id);
    EXPECT_EQ(Report.LastRun, 46000);
}

// The dialog over a program with three sources (two adapters, one off, and the applications source).
class SettingsDialogTest : public SettingsPiecesTest {
protected:
    // Three sources are installed, each on an idle device: LAN active, WLAN inactive and the
    // applications source inactive. ApplySettings is replaced by a counter, so Applied tells how
    // many times the dialog told the program.
    void SetUp() override {
        SettingsPiecesTest::SetUp();
        TAdapterItem::SetDeviceFactory([](uint8_t) { return std::make_unique<test::TIdleDevice>(); });
        for (const auto& [Name, Kind, Active] :
             {std::tuple{"{LAN}", akLocal, true}, {"{WLAN}", akLocal, false}, {ProcessAdapterName, akProcess, false}}) {
            auto Item = std::make_unique<TAdapterItemEx>();
            Item->Name = Name;
            Item->Description = Name;
            Item->Kind = Kind;
            Item->SetActive(Active);
            AdapterList().Add(std::move(Item));
        }
        // The joins are reset before the counter is installed, so no hook left by another test
        // runs.
        SettingsJoins() = {};
        SettingsJoins().ApplySettings = [this] { ++Applied; };
    }
    void TearDown() override {
        // The dialog is freed first, while the globals and sources it was built over still exist.
        // Reports are cleared because their list lives outside the fixture.
        Dialog.reset();
        AutoReports().Items.clear();
        SettingsJoins() = {};
        SettingsPiecesTest::TearDown();
        TAdapterItem::SetDeviceFactory(nullptr);
    }
    TfmSettings& Open() {
        Dialog = std::make_unique<TfmSettings>(nullptr);
        Dialog->Show();
        return *Dialog;
    }
    // The key is pasted into the SQL text, so only plain key names are passed.
    std::string Stored(const std::string& Key) {
        return test::QueryCell(UsageDB(), "SELECT PARAM_VALUE FROM CONFIG WHERE PARAM_NAME = '" + Key + "'");
    }
    // Pick also calls OnChange, so the handlers that follow a user's choice run too.
    static void Pick(ui::TComboBox* List, int Index) {
        List->SetItemIndex(Index);
        if (List->OnChange) List->OnChange(List);
    }

    std::unique_ptr<TfmSettings> Dialog;
    int Applied = 0;
};

TEST_F(SettingsDialogTest, StoredValuesShowInTheirControlsAndApplyStoresWhatTheyHold) {
    TSettings& S = Settings();
    S.VolumeUnit = 5;  // terabytes: the second item
    // Stored 10 shows at position 5, "Applications". NotifyHours 0 shows "Peak", WeekStartsOn 7
    // shows "Sunday", and MonthStartsOn 21 shows "21st".
    S.TrayClick = 10;
    S.NotifyHours = 0;
    S.WeekStartsOn = 7;
    S.MonthStartsOn = 21;
    // The stored bits are Message 1 and Graph 8, so those two boxes come up checked and Run does
    // not.
    S.NotifyActions = 1 | 8;
    S.FixedScale = true;
    S.FixedScaleValue = 250;
    S.GraphHotkey = ui::scCtrl | ui::scShift | 'G';
    S.Save();
    TfmSettings& D = Open();
    EXPECT_EQ(D.pcMain->PageCount(), 6);
    EXPECT_EQ(D.cmbVolumeUnit->ItemIndex(), 1);
    EXPECT_EQ(D.cmbTrayClick->ItemIndex(), 5);
    EXPECT_EQ(D.cmbTrayClick->Text(), "Applications");
    EXPECT_EQ(D.cmbNotifyTraffic->Text(), "Peak");
    EXPECT_EQ(D.cmbWeekStarts->Text(), "Sunday");
    EXPECT_EQ(D.cmbMonthStarts->Text(), "21st");
    EXPECT_TRUE(D.cbNotifyMessage->Checked());
    EXPECT_TRUE(D.cbNotifyGraph->Checked());
    EXPECT_FALSE(D.cbNotifyExecFile->Checked());
    EXPECT_EQ(D.leMaxRate->Text(), "250");
    EXPECT_EQ(D.GraphHotKeyEdit->HotKey(), ui::scCtrl | ui::scShift | 'G');
    EXPECT_EQ(D.cmbFontName->Items().Strings(0), "default");
    EXPECT_GT(D.cmbFontName->Items().Count(), 1) << "the screen fonts follow";
    // Only the active LAN source is listed. The inactive WLAN and the applications source are not.
    ASSERT_EQ(D.lbMonIfs->Items().Count(), 1);
    EXPECT_EQ(D.lbMonIfs->Items().Strings(0), "{LAN}");

    // Changed and applied: stored and told to the program, without a restart.
    Pick(D.cmbVolumeUnit, 0);
    Pick(D.cmbTrayClick, 6);
    Pick(D.cmbNotifyTraffic, 0);
    Pick(D.cmbWeekStarts, 0);
    Pick(D.cmbMonthStarts, 0);
    D.cbNotifyMessage->SetChecked(false);
    D.cbNotifyEmail->SetChecked(true);
    // A negative rate is stored as 0, as the expected FixedScaleValue below shows.
    D.leMaxRate->SetText("-40");
    D.btApply->Click();
    EXPECT_EQ(Applied, 1);
    const std::pair<const char*, const char*> Expected[] = {
        {"VolumeUnit", "0"},    {"TrayClick", "5"},      {"NotifyHours", "2"},     {"WeekStartsOn", "1"},
        {"MonthStartsOn", "1"}, {"NotifyActions", "24"}, {"FixedScaleValue", "0"}, {"DarkMode", "0"},
    };
    for (const auto& [Key, Value] : Expected) EXPECT_EQ(Stored(Key), Value) << Key;
    EXPECT_TRUE(Boxes.empty()) << "no restart asked for";
    // Dark mode alone asks for a restart, once.
    D.cbDarkMode->SetChecked(true);
    D.btApply->Click();
    // A second Apply with dark mode unchanged must not ask again.
    D.btApply->Click();
    EXPECT_EQ(Boxes, (std::vector<std::string>{"Please restart the app for changes to take effect"}));
    EXPECT_EQ(Stored("DarkMode"), "1");
}

// The deepest visible child of Parent under a screen point: the window a click there reaches.
HWND WindowAt(HWND Parent, POINT Screen) {
    // Each pass converts the screen point into Parent's client coordinates and descends one level.
    // The loop stops when no further visible child lies under the point.
    for (;;) {
        POINT P = Screen;
        ScreenToClient(Parent, &P);
        HWND Child = ChildWindowFromPointEx(Parent, P, CWP_SKIPINVISIBLE | CWP_SKIPTRANSPARENT);
        if (!Child || Child == Parent) return Parent;
        Parent = Child;
    }
}

// A double click on the button row beside its buttons opens the advanced settings, as one on the rest
// of the form does.
TEST_F(SettingsDialogTest, ADoubleClickOnTheButtonRowOpensTheAdvancedSettings) {
    TfmSettings& D = Open();
    RECT Row{};
    GetWindowRect(D.fmModalControls->Handle(), &Row);
    // The point is 5 pixels in from the row's left edge, at its vertical middle.
    const POINT Beside{Row.left + 5, (Row.top + Row.bottom) / 2};
    HWND Hit = WindowAt(D.Handle(), Beside);
    ASSERT_NE(Hit, D.Handle()) << "the row covers the form there";
    ASSERT_NE(Hit, D.btHelp->Handle()) << "beside the buttons";
    // Shared with the step, which must not outlive the test waiting for a dialog that never came.
    const auto Shown = std::make_shared<bool>(false), Over = std::make_shared<bool>(false);
    ui::QueueUntil([Shown, Over] {
        for (ui::TForm* F : ui::Screen().Forms())
            if (auto* Advanced = dynamic_cast<TfmHiddenSettings*>(F); Advanced && Advanced->Visible()) {
                *Shown = true;
                Advanced->SetModalResult(ui::mrCancel);
                return true;
            }
        return *Over;
    });
    POINT Client = Beside;
    ScreenToClient(Hit, &Client);
    const LPARAM At = MAKELPARAM(Client.x, Client.y);
    // The system sends a double click as down, up, double-click, up. Only the up messages carry no
    // MK_LBUTTON.
    for (const UINT Message : {WM_LBUTTONDOWN, WM_LBUTTONUP, WM_LBUTTONDBLCLK, WM_LBUTTONUP})
        SendMessageW(Hit, Message, Message == WM_LBUTTONUP ? 0 : MK_LBUTTON, At);
    *Over = true;
    // If the advanced dialog opened, the step already set Shown inside its modal loop, before the
    // clicks returned.
    EXPECT_TRUE(*Shown);
}

// Closing without OK or Apply stores nothing: only what the dialog stores at once (the advanced settings
// in the settings object, saved with the next OK) is kept.
TEST_F(SettingsDialogTest, CancelStoresNothingButWhatTheDialogStoresAtOnce) {
    Settings().Save();
    const auto Config = [] {
        // hex() renders each value byte for byte, so any change in a stored value alters the
        // joined string.
        return test::QueryCell(UsageDB(), "SELECT group_concat(PARAM_NAME || '=' || hex(PARAM_VALUE), ',') FROM "
                                          "(SELECT * FROM CONFIG ORDER BY PARAM_NAME)");
    };
    const std::string Before = Config();
    const std::vector<THourRow> Hours = UsageDB().GetHourRows();
    TfmSettings& D = Open();
    Pick(D.cmbVolumeUnit, 4);
    D.cbEnableNotifications->SetChecked(true);
    D.GraphHotKeyEdit->SetHotKey(ui::scCtrl | 'Q');
    // Press and Release on cell {0,0} change one hour's status in the grid only, not in HOUR.
    D.HourGrid->Grid().Press({0, 0});
    D.HourGrid->Grid().Release();
    ui::QueueUntil([] {
        for (ui::TForm* F : ui::Screen().Forms())
            if (auto* Advanced = dynamic_cast<TfmHiddenSettings*>(F); Advanced && Advanced->Visible()) {
                Advanced->veHiddenSettings->SetValue(1, "9");
                Advanced->SetModalResult(ui::mrCancel);
                return true;
            }
        return false;
    });
    // Execute runs the advanced dialog modally. The queued step changes row 1 to 9 and cancels.
    D.acHiddenSettings->Execute();
    EXPECT_EQ(Settings().Hidden.MeanSamples, 9u) << "in the settings object at once";
    // Ownership is released because Cancel frees the dialog. The weak reference turns false once
    // that happens.
    ui::TWeakRef<TfmSettings> Closing(Dialog.release());
    D.fmModalControls->btCancel->Click();
    Application().ProcessMessages();
    EXPECT_FALSE(Closing) << "Cancel closes and frees the dialog";
    // Neither CONFIG nor HOUR changed, and ApplySettings was never called.
    EXPECT_EQ(Config(), Before);
    EXPECT_EQ(UsageDB().GetHourRows(), Hours);
    EXPECT_EQ(Applied, 0);
}

// Apply stores HOUR, the sources and CONFIG together: a write that fails after the grid's leaves all of
// them as stored, and the running program with the stored values; the dialog keeps what was chosen.
// OK closes the dialog only once the settings are stored.
TEST_F(SettingsDialogTest, AFailedApplyStoresNothingAndOkClosesOnlyOnceStored) {
    Settings().Save();
    const auto Config = [] {
        return test::QueryCell(UsageDB(), "SELECT group_concat(PARAM_NAME || '=' || hex(PARAM_VALUE), ',') FROM "
                                          "(SELECT * FROM CONFIG ORDER BY PARAM_NAME)");
    };
    const std::string Before = Config();
    const std::vector<THourRow> Hours = UsageDB().GetHourRows();
    const uint8_t VolumeUnit = Settings().VolumeUnit;
    TfmSettings& D = Open();
    Pick(D.cmbVolumeUnit, 4);
    D.HourGrid->Grid().Press({0, 0});
    D.HourGrid->Grid().Release();
    D.rbModeProcess->SetChecked(true);
    {
        const auto Lock = UsageDB().Guard();
        // The temporary trigger aborts any insert into CONFIG. CONFIG is written after HOUR and
        // the sources, so this shows that those earlier writes are undone with it.
        UsageDB().Exec("CREATE TEMP TRIGGER NoConfig BEFORE INSERT ON main.CONFIG BEGIN "
                       "SELECT RAISE(ABORT, 'the disk said no'); END");
    }
    // Both buttons meet the same failure. Each must throw, restore HOUR, CONFIG, the settings
    // object and the sources, skip ApplySettings, and keep the dialog open with its choices.
    for (ui::TButton* Button : {D.btApply, D.fmModalControls->btOK}) {
        SCOPED_TRACE(Button->Caption());
        EXPECT_THROW(Button->Click(), ESQLiteException);
        EXPECT_EQ(UsageDB().GetHourRows(), Hours) << "the grid's rows went back with the rest";
        EXPECT_EQ(Config(), Before);
        EXPECT_EQ(Settings().VolumeUnit, VolumeUnit);
        EXPECT_EQ(Settings().TrackMode, 0);
        EXPECT_TRUE(AdapterList()[0]->Active()) << "the sources as stored";
        EXPECT_FALSE(AdapterList()[2]->Active());
        EXPECT_EQ(Applied, 0);
        EXPECT_EQ(D.cmbVolumeUnit->ItemIndex(), 4) << "the dialog keeps the choice for another try";
        EXPECT_TRUE(D.Visible());
    }
    {
        const auto Lock = UsageDB().Guard();
        UsageDB().Exec("DROP TRIGGER NoConfig");
    }
    // Ownership is released so OK may free the dialog, and the weak reference reports when it
    // does.
    ui::TWeakRef<TfmSettings> Open(Dialog.release());
    Open->fmModalControls->btOK->Click();
    EXPECT_EQ(Applied, 1);
    // HOUR now differs from before, because the grid's change is stored this time.
    EXPECT_NE(UsageDB().GetHourRows(), Hours);
    EXPECT_EQ(Settings().TrackMode, 1);
    EXPECT_EQ(Stored("TrackMode"), "1");
    EXPECT_TRUE(AdapterList()[2]->Active());
    // The dialog is freed only once pending messages are processed.
    Application().ProcessMessages();
    EXPECT_FALSE(Open) << "closed and freed";
}

// Reset Position: every graph window closes, the stored places go, and the active sources' windows open
// again where a new window opens.
TEST_F(SettingsDialogTest, ResetPositionReopensTheGraphWindowsWithoutTheirStoredPlaces) {
    int Made = 0;
    // The factory counts each graph window it makes and hands OnDestroyed on to it, so the source
    // learns when its window goes.
    TAdapterItemEx::SetGraphFactory([&Made](TGraphWindowArgs Args) -> std::unique_ptr<TGraphWindow> {
        ++Made;
        auto Window = std::make_unique<TfmGraph>(Args.AdapterName);
        Window->OnDestroyed = std::move(Args.OnDestroyed);
        return Window;
    });
    // The sources are saved first, so a place can be stored against LAN.
    AdapterList().SaveToDB();
    // A stored place is set for LAN so there is something for Reset Position to clear.
    UsageDB().SetGraphPlace("{LAN}", {100, 120, 300, 200});
    AdapterList()[0]->ShowGraph();
    ASSERT_TRUE(AdapterList()[0]->HasGraph());
    TfmSettings& D = Open();
    D.btResetGraph->Click();
    // Two windows were made: one by ShowGraph and one by the reopen.
    EXPECT_EQ(Made, 2) << "closed and opened again";
    EXPECT_TRUE(AdapterList()[0]->HasGraph());
    EXPECT_FALSE(AdapterList()[1]->HasGraph()) << "an inactive source gets none";
    TStoredGraphPlace Place;
    ASSERT_TRUE(UsageDB().GetGraphPlace("{LAN}", Place));
    // Missing marks a place field that holds no stored value.
    EXPECT_EQ(Place.Left, TStoredGraphPlace::Missing);
    EXPECT_EQ(Place.Width, TStoredGraphPlace::Missing);
    // The window is closed and the factory cleared, so no graph window outlives the test.
    AdapterList()[0]->CloseGraph();
    TAdapterItemEx::SetGraphFactory(nullptr);
}

TEST_F(SettingsDialogTest, TheRateUnitRelabelsTheSpeedListAndModesSwitchTheSources) {
    // Format 2 with unit 0 shows "MB/s", so unit 0 is bytes.
    Settings().DisplayFormat = 2;
    Settings().DisplayUnit = 0;
    TfmSettings& D = Open();
    EXPECT_EQ(D.cmbDisplayFormat->Text(), "MB/s");
    D.rgDisplayUnit->SetItemIndex(1);
    // OnSelectionChanged is called directly. The selected position stays 2, while every item's
    // text switches to its bit form.
    D.rgDisplayUnit->OnSelectionChanged(D.rgDisplayUnit);
    EXPECT_EQ(D.cmbDisplayFormat->ItemIndex(), 2);
    EXPECT_EQ(D.cmbDisplayFormat->Items().Strings(1), "kbit/s");
    EXPECT_EQ(D.cmbDisplayFormat->Text(), "Mbit/s");
    EXPECT_EQ(D.cmbDisplayFormat->Items().Strings(3), "Gbit/s");
    // Notifications off: every control of theirs is off; on, the program only with Run.
    D.cbEnableNotifications->SetChecked(false);
    // UpdateEnabledStates is called after each check change, so the enabled states are recomputed
    // from the controls.
    D.UpdateEnabledStates();
    EXPECT_FALSE(D.cmbNotifyCondition->Enabled());
    EXPECT_FALSE(D.cbNotifyMessage->Enabled());
    D.cbEnableNotifications->SetChecked(true);
    D.UpdateEnabledStates();
    EXPECT_TRUE(D.cbNotifyMessage->Enabled());
    EXPECT_FALSE(D.feNotifyExecFile->Enabled());
    D.cbNotifyExecFile->SetChecked(true);
    D.UpdateEnabledStates();
    EXPECT_TRUE(D.feNotifyExecFile->Enabled());
    EXPECT_FALSE(D.cbDarkMode->Enabled()) << "no dark mode join yet";
    D.acManageAdapters->Update();
    EXPECT_FALSE(D.btManageAdapters->Enabled()) << "no adapters dialog yet";
    // Application mode: only the applications source stays on, whatever the list holds.
    D.rbModeProcess->SetChecked(true);
    // ApplyControls writes the mode into Settings and into the sources. In mode 1 only position 2,
    // the applications source, stays on.
    D.ApplyControls();
    EXPECT_FALSE(AdapterList()[0]->Active());
    EXPECT_FALSE(AdapterList()[1]->Active());
    EXPECT_TRUE(AdapterList()[2]->Active());
    EXPECT_EQ(Settings().TrackMode, 1);
    // Back in adapter mode the listed source is on again and the rest off.
    D.rbModeAdapter->SetChecked(true);
    D.ApplyControls();
    // Back in mode 0, LAN is listed and on again, and the applications source is off.
    EXPECT_TRUE(AdapterList()[0]->Active());
    EXPECT_FALSE(AdapterList()[2]->Active());
}

TEST_F(SettingsDialogTest, ReportsAreAddedUpdatedRunAndDeleted) {
    TfmSettings& D = Open();
    // The list has its header, sorts by it and offers copying.
    EXPECT_TRUE(D.stAutoReports->Options().HeaderVisible);
    EXPECT_TRUE(D.stAutoReports->Options().HeaderClickSorts);
    EXPECT_NE(D.stAutoReports->PopupActions(), nullptr);
    const std::string File = Dir.Path("daily.csv");
    // Add: the editor's values on OK.
    ui::QueueUntil([File] {
        for (ui::TForm* F : ui::Screen().Forms())
            if (auto* Editor = dynamic_cast<TfmAutoReportsEdit*>(F); Editor && Editor->Visible()) {
                Editor->cmbReportType->SetItemIndex(1);
                Editor->UpdateControls();
                Editor->leReportTarget->SetText(File);
                Editor->cmbReportFormat->SetItemIndex(1);
                Editor->cgContent->SetChecked(0, true);
                Editor->OKButtonClick(Editor);
                Editor->SetModalResult(ui::mrOk);
                return true;
            }
        return false;
    });
    D.acAddReport->Execute();
    ASSERT_EQ(AutoReports().Items.size(), 1u);
    EXPECT_EQ(AutoReports().Items[0].Target, File);
    EXPECT_EQ(D.stAutoReports->RootNodeCount(), 1u);
    // Adding writes the report to AUTOREPORT at once.
    EXPECT_EQ(test::QueryCell(UsageDB(), "SELECT COUNT(*) FROM AUTOREPORT"), "1");
    // Test: run now, the file written.
    D.stAutoReports->SetFocusedNode(D.stAutoReports->GetFirst());
    ASSERT_NE(D.SelectedReport(), nullptr);
    D.acTestReport->Execute();
    ASSERT_EQ(Boxes, (std::vector<std::string>{"The report has been run"}));
    std::ifstream In(File);
    std::stringstream Text;
    Text << In.rdbuf();
    // A non-empty file shows the run wrote its output.
    EXPECT_FALSE(Text.str().empty());
    // Update: a cancelled editor changes nothing; a confirmed one stores the new frequency.
    ui::QueueUntil([] {
        for (ui::TForm* F : ui::Screen().Forms())
            if (auto* Editor = dynamic_cast<TfmAutoReportsEdit*>(F); Editor && Editor->Visible()) {
                // Frequency position 1 is weekly.
                Editor->cmbReportFrequency->SetItemIndex(1);
                Editor->SetModalResult(ui::mrOk);
                return true;
            }
        return false;
    });
    D.acUpdateReport->Execute();
    EXPECT_EQ(AutoReports().Items[0].Period, rpWeekly);
    // A row already gone from the database leaves the list as it is.
    {
        const auto Lock = UsageDB().Guard();
        // With the row gone underneath, the delete that follows finds nothing and keeps the list
        // item.
        UsageDB().Exec("DELETE FROM AUTOREPORT");
    }
    D.acDeleteReport->Execute();
    EXPECT_EQ(AutoReports().Items.size(), 1u);
    // SaveToDB puts the row back, so the second delete succeeds and empties both the list and the
    // tree.
    AutoReports().SaveToDB();
    D.acDeleteReport->Execute();
    EXPECT_TRUE(AutoReports().Items.empty());
    EXPECT_EQ(D.stAutoReports->RootNodeCount(), 0u);
}

// Sorting the list moves each row with its report: every row still shows its own report, the focused
// row stays on the report the user chose, and the due column sorts by date.
TEST_F(SettingsDialogTest, SortingTheReportsMovesEachRowWithItsReport) {
    struct TWednesday : TClock {
        // A fixed clock makes the due column's values the same on every run.
        TDateTime Now() const override { return EncodeDate(2025, 3, 12) + 0.5; }
        uint64_t TickCountMs() const override { return GetTickCount64(); }
    } Clock;
    SetClock(&Clock);
    struct TClockBack {
        // The real clock is restored on every exit from the test, a failed ASSERT included.
        ~TClockBack() { SetClock(nullptr); }
    } Back;
    for (const auto& [Target, Period] :
         {std::pair{"c@example.org", rpDaily}, {"a@example.org", rpMonthly}, {"b@example.org", rpWeekly}}) {
        TAutoReport Report;
        Report.ID = TGuid::Create();
        Report.Target = Target;
        Report.Period = Period;
        AutoReports().Items.push_back(Report);
    }
    TfmSettings& D = Open();
    TLazVirtualStringTree& Tree = *D.stAutoReports;
    const auto Targets = [&Tree] {
        std::vector<std::string> Shown;
        for (ui::TVirtualNode* N = Tree.GetFirst(); N; N = Tree.GetNextSibling(N)) {
            std::string Text;
            // Column 1 holds the target.
            Tree.CellText(N, 1, ui::ttNormal, Text);
            Shown.push_back(Text);
        }
        return Shown;
    };
    using TTexts = std::vector<std::string>;
    EXPECT_EQ(Targets(), (TTexts{"c@example.org", "a@example.org", "b@example.org"}));
    Tree.SetFocusedNode(Tree.GetFirst());
    // The first row, c, is focused before sorting, and the focus must follow c to the last row.
    Tree.SortTree(1, ui::TSortDirection::Ascending);
    EXPECT_EQ(Targets(), (TTexts{"a@example.org", "b@example.org", "c@example.org"}));
    ASSERT_NE(D.SelectedReport(), nullptr);
    EXPECT_EQ(D.SelectedReport()->Target, "c@example.org") << "the focus stays on the chosen report";
    EXPECT_EQ(Tree.FocusedNode(), Tree.GetLast());
    // Due tomorrow, next Monday, on the first of April.
    Tree.SortTree(4, ui::TSortDirection::Ascending);
    EXPECT_EQ(Targets(), (TTexts{"c@example.org", "b@example.org", "a@example.org"}));
    // A report added keeps the order the user chose.
    Tree.SortTree(1, ui::TSortDirection::Descending);
    ui::QueueUntil([] {
        for (ui::TForm* F : ui::Screen().Forms())
            if (auto* Editor = dynamic_cast<TfmAutoReportsEdit*>(F); Editor && Editor->Visible()) {
                Editor->leReportTarget->SetText("d@example.org");
                Editor->SetModalResult(ui::mrOk);
                return true;
            }
        return false;
    });
    D.acAddReport->Execute();
    EXPECT_EQ(Targets(), (TTexts{"d@example.org", "c@example.org", "b@example.org", "a@example.org"}));
}

// Test on an HTTP POST report: the document goes to the loopback server the test starts, and a refusal
// is shown with the server's status line.
TEST_F(SettingsDialogTest, AnHttpPostReportIsTestedAgainstALoopbackServer) {
    test::TFakeHttpServer Server;
    // Start returns the bound port, and 0 means none was bound.
    const uint16_t Port = Server.Start();
    ASSERT_NE(Port, 0);
    // The route answers /in with the given status line and an empty body.
    Server.Route("/in", {"200 OK", ""});
    TAutoReport Report;
    Report.ID = TGuid::Create();
    Report.Output = roHttpPost;
    Report.Format = rfJSON;
    Report.Content = rcUsage;
    Report.Target = "http://127.0.0.1:" + std::to_string(Port) + "/in";
    AutoReports().Items.push_back(Report);
    AutoReports().SaveToDB();
    TfmSettings& D = Open();
    D.stAutoReports->SetFocusedNode(D.stAutoReports->GetFirst());
    D.acTestReport->Execute();
    EXPECT_EQ(Boxes, std::vector<std::string>{"The report has been run"});
    ASSERT_EQ(Server.RequestCount(), 1u);
    EXPECT_EQ(Server.Requests()[0].Method, "POST");
    // A JSON document starts with "{".
    EXPECT_EQ(Server.Requests()[0].Body.substr(0, 1), "{") << Server.Requests()[0].Body;
    // The same route now refuses. The error box carries the method, the target and the server's
    // status line.
    Server.Route("/in", {"503 Closed For Maintenance", ""});
    D.acTestReport->Execute();
    ASSERT_EQ(Boxes.size(), 2u);
    EXPECT_EQ(Boxes[1], "Error running this report\r\n\r\nHTTP POST " + Report.Target + ": 503 Closed For Maintenance");
}

// The report editor's "E-mail Settings" opens the e-mail dialog on the report's address: Cancel keeps
// everything, OK takes the typed address as the target and stores the server.
TEST_F(SettingsDialogTest, TheReportEditorEditsItsAddressInTheEmailDialog) {
    TAutoReport Report;
    Report.ID = TGuid::Create();
    Report.Output = roEmail;
    Report.Target = "ops@example.org";
    auto Editor = std::make_unique<TfmAutoReportsEdit>(nullptr);
    Editor->LoadFrom(Report);
    Editor->Show();
    ASSERT_TRUE(Editor->btEmailSettings->Enabled());
    std::string Shown;
    // Answer queues a step that records the address the dialog shows, types a new address and
    // server, and presses OK or Cancel. The Modal check makes only the dialog opened by the button
    // count.
    const auto Answer = [&Shown](bool Ok) {
        ui::QueueUntil([&Shown, Ok] {
            for (ui::TForm* F : ui::Screen().Forms())
                if (auto* Dialog = dynamic_cast<TfmEmailSettings*>(F); Dialog && Dialog->Modal() && Dialog->Visible()) {
                    Shown = Dialog->leSmtpAddr->Text();
                    Dialog->cbSmtpAuto->SetChecked(false);
                    Dialog->leSmtpAddr->SetText("reports@example.org");
                    Dialog->leSmtpHost->SetText("smtp.example.org");
                    (Ok ? Dialog->fmModalControls->btOK : Dialog->fmModalControls->btCancel)->Click();
                    return true;
                }
            return false;
        });
    };
    // The stored server is read before the dialog, so the check after Cancel shows it untouched.
    const std::string Host = Stored("SmtpHost");
    Answer(false);
    Editor->btEmailSettings->Click();
    EXPECT_EQ(Shown, "ops@example.org");
    EXPECT_EQ(Editor->leReportTarget->Text(), "ops@example.org");
    EXPECT_EQ(Stored("SmtpHost"), Host);
    Answer(true);
    Editor->btEmailSettings->Click();
    EXPECT_EQ(Editor->leReportTarget->Text(), "reports@example.org");
    EXPECT_EQ(Stored("SmtpHost"), "smtp.example.org");
    // The message streams Boxes.front(), which is reached only when the check fails, and then
    // Boxes is not empty.
    EXPECT_TRUE(Boxes.empty()) << Boxes.front();
}

}  // namespace
}  // namespace kovalix
