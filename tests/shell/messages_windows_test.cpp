/*
 * Tests the program's message boxes, the save-file dialog, timed notices, the quota reminder, the
 * dialog base and the application password against a usage database in a temporary folder. Each
 * fixture starts the program globals with a box callback that records every box's arguments and
 * answers with BoxAnswer, so no box is really shown. The clock's Now stays fixed until a test
 * moves it, which makes the stored reminder times exact. Timed notices free themselves after
 * closing, so tests pump messages before checking that a form is gone. TearDown closes any notice
 * still open before the globals end.
 */
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "base/clock.h"
#include "base/exception.h"
#include "base/utf.h"
#include "core/db.h"
#include "core/services/quota.h"
#include "core/settings.h"
#include "shell/base_dialog.h"
#include "shell/helpers.h"
#include "shell/modal_buttons_frame.h"
#include "shell/pass_prompt.h"
#include "shell/timed_message.h"
#include "shell/timed_message_rules.h"
#include "test_util.h"
#include "tests/shell/pass_prompt_driver.h"
#include "tests/shell/program_globals.h"
#include "ui/application.h"
#include "ui/button.h"
#include "ui/combo_box.h"
#include "ui/dialogs.h"
#include "ui/edit.h"
#include "ui/label.h"
#include "ui/timer.h"
#include "ui_win/ui_test_util.h"
#include "usage_fixture.h"

namespace kovalix {
namespace {

using ui::Application;

// Now returns Value, which tests set by hand. The tick count comes from the system, so the real
// countdown timer and message pumping still advance.
class TFixedClock : public TClock {
public:
    TDateTime Value = EncodeDate(2025, 3, 12) + EncodeTime(14, 30, 0, 0);
    TDateTime Now() const override { return Value; }
    uint64_t TickCountMs() const override { return GetTickCount64(); }
};

// A usage database of the test's own (the settings are saved there), the boxes recorded instead of
// shown, and a fixed clock.
class MessagesTest : public testing::Test {
protected:
    // The lambda captures the fixture: each box is appended to Boxes and gets BoxAnswer back, so a
    // test sets BoxAnswer before the call that shows its box.
    void SetUp() override {
        test::BeginProgramGlobals(Dir.Path("Kovalix.db3"), [this](const ui::TMessageDlgArgs& Args) {
            Boxes.push_back(Args);
            return BoxAnswer;
        });
        SetClock(&Clock);
    }
    // Closing and then pumping lets each notice run its close handling and free itself while the
    // settings and database still exist. A reminder closes by storing its choice, so it must not
    // outlive EndProgramGlobals.
    void TearDown() override {
        for (ui::TForm* Form : ui::Screen().Forms())
            if (auto* Timed = dynamic_cast<TfmTimedMessage*>(Form)) Timed->Close();
        Application().ProcessMessages();
        SetClock(nullptr);
        test::EndProgramGlobals();
    }

    // Collects every form on the screen that casts to T. The shutdown warning and the quota
    // reminder also cast to TfmTimedMessage, so Open<TfmTimedMessage> counts them as well.
    template <class T>
    static std::vector<T*> Open() {
        std::vector<T*> Found;
        for (ui::TForm* Form : ui::Screen().Forms())
            if (auto* Typed = dynamic_cast<T*>(Form)) Found.push_back(Typed);
        return Found;
    }
    // The timer's event, as the timer would fire it.
    static void Tick(TfmTimedMessage* Form) { Form->tmCountdown->OnTimer(Form->tmCountdown); }
    // Reads one CONFIG value cast to text, so a stored date or hash compares as a string. A
    // missing row gives "(none)", which stays distinct from a stored empty string. The lock is
    // held from Prepare through Finalize.
    std::string StoredConfig(const std::string& Key) {
        TKovalixDB& DB = UsageDB();
        const auto Lock = DB.Guard();
        TStatementScope Scope(DB);
        DB.Prepare("SELECT CAST(PARAM_VALUE AS TEXT) FROM CONFIG WHERE PARAM_NAME = :NAME");
        DB.BindTextByName("NAME", Key);
        std::string Value = DB.Step() ? DB.GetText(0) : "(none)";
        DB.Finalize();
        return Value;
    }
    // Counts rows whose value holds Text anywhere, comparing bytes through BLOB casts, whatever
    // type the value was stored as. COUNT always yields one row, so -1 can only mean the step
    // failed.
    int ConfigRowsHolding(const std::string& Text) {
        TKovalixDB& DB = UsageDB();
        const auto Lock = DB.Guard();
        TStatementScope Scope(DB);
        DB.Prepare("SELECT COUNT(*) FROM CONFIG WHERE INSTR(CAST(PARAM_VALUE AS BLOB), CAST(:T AS BLOB)) > 0");
        DB.BindTextByName("T", Text);
        const int Count = DB.Step() ? DB.GetInt(0) : -1;
        DB.Finalize();
        return Count;
    }

    // Declared first, so it is destroyed last and the folder holding the database outlives the
    // other members.
    test::TTempDir Dir;
    TFixedClock Clock;
    // Every box's arguments, in the order shown; a test clears it before the call it checks.
    std::vector<ui::TMessageDlgArgs> Boxes;
    // Every recorded box returns this result; tests change it to pick a button.
    ui::TModalResult BoxAnswer = ui::mrOk;
};

// ---- message boxes --------------------------------------------------------------------------------

TEST_F(MessagesTest, EachBoxHasItsButtonsIconAndTheProductCaption) {
    // Flags is compared with what ui::MessageBoxFlags builds from the recorded type, buttons and
    // default button; Result is what the helper returns for that answer.
    struct TCase {
        const char* Name;
        std::function<bool()> Show;
        ui::TModalResult Answer;
        UINT Flags;
        bool Result;
    };
    const TCase Cases[] = {
        {"error",
         [] {
             ShowErrorBox("t");
             return false;
         },
         ui::mrOk, 16, false},
        {"info",
         [] {
             ShowInfoBox("t");
             return false;
         },
         ui::mrOk, 64, false},
        {"ok/cancel: OK", [] { return AskOkCancel("t"); }, ui::mrOk, 33, true},
        {"ok/cancel: Cancel", [] { return AskOkCancel("t"); }, ui::mrCancel, 33, false},
        {"yes/no: Yes", [] { return AskYesNo("t"); }, ui::mrYes, 36, true},
        {"yes/no: No", [] { return AskYesNo("t"); }, ui::mrNo, 36, false},
    };
    // Clearing before each case means exactly one box per helper call, and that box is Boxes[0].
    for (const TCase& C : Cases) {
        Boxes.clear();
        BoxAnswer = C.Answer;
        EXPECT_EQ(C.Show(), C.Result) << C.Name;
        ASSERT_EQ(Boxes.size(), 1u) << C.Name;
        EXPECT_EQ(Boxes[0].Text, "t");
        EXPECT_EQ(Boxes[0].Caption, "Kovalix") << C.Name;
        EXPECT_EQ(ui::MessageBoxFlags(Boxes[0].Type, Boxes[0].Buttons, Boxes[0].DefaultButton), C.Flags) << C.Name;
    }
}

// Empty text sorts before any other text, digit runs compare by value (2 before 10), and letter
// case is ignored.
TEST_F(MessagesTest, SafeCompareLogicalPutsEmptyTextsFirst) {
    EXPECT_EQ(SafeCompareLogical("", ""), 0);
    EXPECT_EQ(SafeCompareLogical("", "a"), -1);
    EXPECT_EQ(SafeCompareLogical("a", ""), 1);
    EXPECT_LT(SafeCompareLogical("file2", "file10"), 0);
    EXPECT_GT(SafeCompareLogical("file10", "file2"), 0);
    EXPECT_EQ(SafeCompareLogical("File1", "file1"), 0);
}

// A null answer stands for the user cancelling: the call returns false and FileName keeps its old
// value.
TEST_F(MessagesTest, TheSaveDialogWritesTheChosenNameBackOnlyOnOK) {
    std::string FileName = "start.txt";
    ui::AnswerFileDialog(std::nullopt);
    EXPECT_FALSE(ExecuteFileDialog(FileName, "CSV files|*.csv", "csv", true, "Save to File", Dir.Path("")));
    EXPECT_EQ(FileName, "start.txt");

    // The chosen name has no extension, so the default "csv" is appended before it is written
    // back.
    ui::AnswerFileDialog(Utf8ToWide(Dir.Path("report")));
    EXPECT_TRUE(ExecuteFileDialog(FileName, "CSV files|*.csv", "csv", true, "Save to File", Dir.Path("")));
    EXPECT_EQ(FileName, Dir.Path("report.csv")) << "the default extension is added";
}

// ---- timed messages -------------------------------------------------------------------------------

TEST_F(MessagesTest, ATimedMessageCountsDownAndClosesItselfAtZero) {
    // The -1 start makes a read of 0 prove the callback actually saw the form's counter.
    int Closed = 0;
    int RemainingAtClose = -1;
    // ShowTimed takes the seconds, the text and a close callback, and returns the form, or null
    // when it shows nothing.
    TfmTimedMessage* Form = TfmTimedMessage::ShowTimed(3, "Hello", [&](TObject* Sender, ui::TCloseAction Action) {
        ++Closed;
        // Still alive: its fields can be read.
        RemainingAtClose = static_cast<TfmTimedMessage*>(Sender)->Remaining;
        EXPECT_EQ(Action, ui::TCloseAction::Free);
    });
    ASSERT_NE(Form, nullptr);
    EXPECT_TRUE(Form->Visible());
    EXPECT_EQ(Form->Caption(), "Kovalix Notification");
    EXPECT_EQ(Form->lbInfo->Caption(), "Hello");
    EXPECT_EQ(Form->FormStyle(), ui::TFormStyle::StayOnTop);
    EXPECT_EQ(Form->lbCountDown->Caption(), "3 s") << "showing counts the first second at once";
    // Showing already set the label to 3, so the three ticks count 2, 1 and 0. Only the tick that
    // reaches zero closes the form, and it calls the callback once with Remaining at 0.
    Tick(Form);
    EXPECT_EQ(Form->lbCountDown->Caption(), "2 s");
    Tick(Form);
    EXPECT_EQ(Closed, 0);
    Tick(Form);
    EXPECT_EQ(Closed, 1);
    EXPECT_EQ(RemainingAtClose, 0);
    // The form frees itself after the close returns; only once the queued messages are handled is
    // it gone from the screen's list.
    Application().ProcessMessages();
    EXPECT_TRUE(Open<TfmTimedMessage>().empty()) << "it freed itself";
}

// The real timer, made fast: the window goes by itself.
TEST_F(MessagesTest, TheCountdownTimerClosesTheWindowWithoutHelp) {
    bool Closed = false;
    TfmTimedMessage* Form = TfmTimedMessage::ShowTimed(3, "Hello", [&](TObject*, ui::TCloseAction) { Closed = true; });
    ASSERT_NE(Form, nullptr);
    // The timer starts at one second; at 20 ms the three counts finish within the pump's wait
    // without the test ticking by hand.
    EXPECT_EQ(Form->tmCountdown->Interval(), 1000u);
    Form->tmCountdown->SetInterval(20);
    EXPECT_TRUE(ui::PumpUntil([] { return Open<TfmTimedMessage>().empty(); }));
    EXPECT_TRUE(Closed);
}

TEST_F(MessagesTest, ANoticeWhileOneOfItsClassIsOpenIsDropped) {
    // Only one notice of a class is open at a time: the second ShowTimed returns null and leaves
    // the first in place.
    TfmTimedMessage* First = TfmTimedMessage::ShowTimed(60, "first");
    ASSERT_NE(First, nullptr);
    EXPECT_EQ(TfmTimedMessage::ShowTimed(60, "second"), nullptr);
    // A shutdown warning is a class of its own: it still shows.
    TfmTimedMessageShutdown* Warning = TfmTimedMessageShutdown::ShowTimed(60, "going down");
    ASSERT_NE(Warning, nullptr);
    EXPECT_EQ(TfmTimedMessageShutdown::ShowTimed(60, "again"), nullptr);
    // Both are closed and pumped before the next part, so the reminder check starts with no notice
    // open.
    First->Close();
    Warning->Close();
    Application().ProcessMessages();
    EXPECT_TRUE(Open<TfmTimedMessage>().empty());

    // While a quota reminder is open, a plain notice is dropped: the reminder is a timed message too.
    ASSERT_NE(TfmTimedMessagePostpone::ShowTimed(60, "quota", {}), nullptr);
    EXPECT_EQ(TfmTimedMessage::ShowTimed(60, "traffic"), nullptr);
    ASSERT_EQ(Open<TfmTimedMessage>().size(), 1u);
    EXPECT_EQ(Open<TfmTimedMessage>()[0]->lbInfo->Caption(), "quota");
}

TEST_F(MessagesTest, OnlyTheCancelButtonCancelsTheShutdown) {
    struct TCase {
        const char* How;
        std::function<void(TfmTimedMessageShutdown*)> Close;
        bool Cancelled;
    };
    // Three ways to close: the Cancel button, a close command from the system menu, and the
    // countdown running out. Only the button sets Cancelled.
    const TCase Cases[] = {
        {"Cancel Shutdown", [](TfmTimedMessageShutdown* F) { F->btCancel->Click(); }, true},
        {"the window's close button",
         [](TfmTimedMessageShutdown* F) { SendMessageW(F->Handle(), WM_SYSCOMMAND, SC_CLOSE, 0); }, false},
        {"the countdown",
         [](TfmTimedMessageShutdown* F) {
             while (F->Remaining > 0) Tick(F);
         },
         false},
    };
    for (const TCase& C : Cases) {
        // Left empty until the callback runs, so a close that never reaches the callback fails the
        // has_value check instead of reading as false.
        std::optional<bool> Cancelled;
        TfmTimedMessageShutdown* Form =
            TfmTimedMessageShutdown::ShowTimed(2, "Shutting down", [&](TObject* Sender, ui::TCloseAction) {
                Cancelled = static_cast<TfmTimedMessageShutdown*>(Sender)->Cancelled;
            });
        ASSERT_NE(Form, nullptr) << C.How;
        EXPECT_EQ(Form->btCancel->Caption(), "Cancel Shutdown");
        // The callback reads Cancelled from the sender during the close, while the form still
        // exists.
        C.Close(Form);
        ASSERT_TRUE(Cancelled.has_value()) << C.How;
        EXPECT_EQ(*Cancelled, C.Cancelled) << C.How;
        Application().ProcessMessages();
        EXPECT_TRUE(Open<TfmTimedMessage>().empty()) << C.How;
    }
}

// ---- the quota reminder ---------------------------------------------------------------------------

std::vector<std::string> Entries(ui::TComboBox* Combo) {
    // Copies the item texts in order so a whole list compares in one expectation.
    std::vector<std::string> Texts;
    for (int I = 0; I < Combo->Items().Count(); ++I) Texts.push_back(Combo->Items().Strings(I));
    return Texts;
}

TEST_F(MessagesTest, TheReminderOffersOnlySizesAboveTheUseAndStoresTheChoice) {
    // With the stored reminder type 1, the size radio button starts checked. At 90 % used and a
    // threshold of 75, the offered sizes are the steps of five above both, 95% and 100%, and the
    // first is preselected.
    Settings().QuotaNotifyThreshold = 75;
    Settings().QuotaReminderType = 1;
    TfmTimedMessagePostpone* Form = TfmTimedMessagePostpone::ShowTimed(60, "90 % used", {90, nullptr});
    ASSERT_NE(Form, nullptr);
    EXPECT_EQ(Entries(Form->cmbRemindSize), (std::vector<std::string>{"95%", "100%"}));
    EXPECT_EQ(Form->cmbRemindSize->ItemIndex(), 0);
    EXPECT_TRUE(Form->rbRemindSize->Checked()) << "the stored reminder type";
    EXPECT_EQ(Entries(Form->cmbRemindTime),
              (std::vector<std::string>{"One hour", "One day", "Three days", "A week", "Never in this period"}));

    // Choosing an entry of a list selects its radio button.
    const auto UserPicks = [](ui::TComboBox* Combo, int Index) {
        // CB_SETCURSEL by itself does not notify the parent, so the test sends the CBN_SELCHANGE
        // command the combo would send for a user's pick.
        SendMessageW(Combo->Handle(), CB_SETCURSEL, Index, 0);
        SendMessageW(GetParent(Combo->Handle()), WM_COMMAND,
                     MAKEWPARAM(static_cast<WORD>(GetDlgCtrlID(Combo->Handle())), CBN_SELCHANGE),
                     reinterpret_cast<LPARAM>(Combo->Handle()));
    };
    UserPicks(Form->cmbRemindTime, 1);
    EXPECT_TRUE(Form->rbRemindTime->Checked());
    UserPicks(Form->cmbRemindSize, 1);
    EXPECT_TRUE(Form->rbRemindSize->Checked());

    // Closing stores the choice: type 1, the second size entry (100) as the new threshold, and now
    // as the next notify time. Freeing and reloading the settings proves the values reached the
    // database.
    Form->Close();
    Application().ProcessMessages();
    FreeSettings();
    Settings().Load();
    EXPECT_EQ(Settings().QuotaReminderType, 1);
    EXPECT_EQ(Settings().QuotaNotifyThreshold, 100);
    EXPECT_DOUBLE_EQ(Settings().QuotaNextNotify, Clock.Value);
}

// Used beyond every percentage: the size choice is off and the countdown's default is one hour.
TEST_F(MessagesTest, AboveEveryPercentageTheReminderComesBackInAnHour) {
    // At 104 % no step is above the use, so the size list is empty and disabled and the time
    // choice is checked with one hour preselected.
    Settings().QuotaNotifyThreshold = 75;
    Settings().QuotaReminderType = 1;
    TfmTimedMessagePostpone* Form = TfmTimedMessagePostpone::ShowTimed(2, "104 % used", {104, nullptr});
    ASSERT_NE(Form, nullptr);
    EXPECT_TRUE(Entries(Form->cmbRemindSize).empty());
    EXPECT_FALSE(Form->rbRemindSize->Enabled());
    EXPECT_FALSE(Form->cmbRemindSize->Enabled());
    EXPECT_TRUE(Form->rbRemindTime->Checked());
    EXPECT_EQ(Form->cmbRemindTime->ItemIndex(), rtOneHour);
    while (Form->Remaining > 0) Tick(Form);
    Application().ProcessMessages();
    EXPECT_TRUE(Open<TfmTimedMessage>().empty());
    FreeSettings();
    Settings().Load();
    EXPECT_EQ(Settings().QuotaReminderType, 0);
    EXPECT_EQ(Settings().QuotaNotifyThreshold, 75);
    EXPECT_NEAR(Settings().QuotaNextNotify, Clock.Value + 1.0 / 24, 1e-6);
}

TEST_F(MessagesTest, NeverInThisPeriodWaitsForTheLastMomentOfTheQuotaPeriod) {
    // With a threshold of 95 and 50 % used, only 100% is above both. The second argument returns
    // the period's last day at midnight, which "Never in this period" turns into that day's last
    // second.
    Settings().QuotaNotifyThreshold = 95;
    TQuotaReminderArgs Args{50, [] { return EncodeDate(2025, 3, 31); }};
    TfmTimedMessagePostpone* Form = TfmTimedMessagePostpone::ShowTimed(60, "quota", Args);
    ASSERT_NE(Form, nullptr);
    EXPECT_EQ(Entries(Form->cmbRemindSize), (std::vector<std::string>{"100%"}));
    Form->cmbRemindTime->SetItemIndex(rtNeverInPeriod);
    Form->rbRemindTime->SetChecked(true);
    // Closing with WM_CLOSE stores the choice just as the countdown does.
    SendMessageW(Form->Handle(), WM_CLOSE, 0, 0);
    Application().ProcessMessages();
    FreeSettings();
    Settings().Load();
    EXPECT_EQ(StoredConfig("QuotaNextNotify"), "2025-03-31 23:59:59");
    // The stored text has whole seconds, so the reloaded value is compared within one second.
    EXPECT_NEAR(Settings().QuotaNextNotify, EncodeDate(2025, 3, 31) + EncodeTime(23, 59, 59, 0), 1.0 / 86400);
}

// The minute's check as the main form runs it: the reminder with the quota's own text and choices, one at
// a time, and "Never in this period" waiting for the end of the quota's real period.
TEST_F(MessagesTest, TheQuotaReminderShowsWhenDueAndWaitsForTheEndOfThePeriod) {
    TKovalixDB& DB = UsageDB();
    // 8 << 20 bytes is 8 MB against the quota of 10 MB, giving the 80 % in the caption; the
    // offered sizes are the steps of five above 80.
    test::InsertUsage(DB, test::AdapterId(DB, "{LAN}"), test::UserId(DB, "alice"), EncodeDate(2025, 3, 12), 10, 8 << 20,
                      0);
    TQuota Quota;
    Quota.SetValues({2, 0, 0, 0, 10, 0});  // 8 MB of a monthly 10 MB: 80 %
    Settings().MonthStartsOn = 1;
    Settings().QuotaNotifyThreshold = 75;
    // One day before now, so the reminder is already due, yet nothing shows while notifications
    // stay disabled.
    Settings().QuotaNextNotify = Clock.Value - 1;
    EXPECT_EQ(ShowQuotaReminder(Quota, false), nullptr) << "reminders are off";

    Settings().QuotaNotifyEnabled = true;
    TfmTimedMessagePostpone* Form = ShowQuotaReminder(Quota, false);
    ASSERT_NE(Form, nullptr);
    EXPECT_EQ(Form->lbInfo->Caption(), "Your quota has been used by 80%.");
    EXPECT_EQ(Entries(Form->cmbRemindSize), (std::vector<std::string>{"85%", "90%", "95%", "100%"}));
    // The reminder still open blocks a second one, and no other form appears.
    EXPECT_EQ(ShowQuotaReminder(Quota, false), nullptr) << "one reminder open at a time";
    EXPECT_EQ(Open<TfmTimedMessage>().size(), 1u);

    Form->cmbRemindTime->SetItemIndex(rtNeverInPeriod);
    Form->rbRemindTime->SetChecked(true);
    SendMessageW(Form->Handle(), WM_CLOSE, 0, 0);
    Application().ProcessMessages();
    EXPECT_EQ(StoredConfig("QuotaNextNotify"), "2025-03-31 23:59:59");
    // A minute before the stored last second the reminder is still postponed and shows nothing.
    Clock.Value = EncodeDate(2025, 3, 31) + EncodeTime(23, 59, 0, 0);
    EXPECT_EQ(ShowQuotaReminder(Quota, false), nullptr) << "postponed to the month's end";
    // 9 MB counted on the first day of the new month makes 90 %, and the postponement has passed,
    // so the reminder is due again.
    test::InsertUsage(DB, test::AdapterId(DB, "{LAN}"), test::UserId(DB, "alice"), EncodeDate(2025, 4, 1), 0, 9 << 20,
                      0);
    Clock.Value = EncodeDate(2025, 4, 1) + EncodeTime(0, 1, 0, 0);
    Form = ShowQuotaReminder(Quota, true);  // with a Quota entry in the menu, the text points there
    ASSERT_NE(Form, nullptr) << "a new month, 90 % used already";
    EXPECT_EQ(Form->lbInfo->Caption(),
              "Your quota has been used by 90%. Please choose 'Quota' from the popup menu for details.");
}

// A notice that came up by itself (the minute check's, while the tray menu was open) is the active
// window when the user's Settings... makes its dialog: the dialog must not belong to it. An owned window
// stays above its owner, so the notice would sit behind the dialog, and goes with it when it times out.
TEST_F(MessagesTest, ADialogMadeWhileANoticeIsActiveStaysBelowItAndOutlivesIt) {
    TfmTimedMessage* Notice = TfmTimedMessage::ShowTimed(60, "report failed");
    ASSERT_NE(Notice, nullptr);
    ASSERT_EQ(GetActiveWindow(), Notice->Handle());
    // The dialog is made with no owner. Win32 destroys owned windows with their owner, so an owned
    // dialog would go when the notice times out.
    auto* Dialog = new TfmBaseDialog(nullptr);
    Dialog->Show();
    const HWND DialogHandle = Dialog->Handle();
    HWND Below = Notice->Handle();
    while (Below && Below != DialogHandle) Below = GetWindow(Below, GW_HWNDNEXT);
    EXPECT_EQ(Below, DialogHandle) << "the notice is in front of the dialog";
    Notice->Close();
    Application().ProcessMessages();
    EXPECT_TRUE(IsWindow(DialogHandle)) << "the dialog outlives the notice";
    // Made with new and shown modelessly, so the test frees it itself.
    delete Dialog;
}

// ---- the dialog base ------------------------------------------------------------------------------

class TRequiredDialog : public TfmBaseDialog {
public:
    // Three labelled edits stacked 50 DIP apart, each label holding an accelerator ampersand that
    // the required-field message repeats as it stands.
    TRequiredDialog() : TfmBaseDialog(nullptr) {
        for (int I = 0; I < 3; ++I) {
            Edits[I] = new ui::TLabeledEdit(this);
            Edits[I]->SetBoundsDip(15, 30 + I * 50, 200, 23);
            Edits[I]->EditLabel()->SetCaption("Field &" + std::to_string(I + 1) + ":");
        }
    }
    // Counts each call so tests can tell whether Enter or Escape ran validation; the result is
    // CheckRequired's over all three edits.
    void Validate(bool& Valid) override {
        ++Validations;
        Valid = CheckRequired({Edits[0], Edits[1], Edits[2]});
    }
    ui::TLabeledEdit* Edits[3];
    int Validations = 0;
};

TEST_F(MessagesTest, RequiredFieldsReportTheFirstEmptyEnabledOneAndFocusIt) {
    struct TCase {
        const char* Name;
        std::string Texts[3];
        bool SecondDisabled;
        std::string Box;  // empty: none
        int Focused;
    };
    const TCase Cases[] = {
        {"two empty: only the first", {"", "", "x"}, false, "Field &1: must be specified", 0},
        {"a disabled empty field is skipped", {"a", "", ""}, true, "Field &3: must be specified", 2},
        {"spaces pass", {"  ", " ", "\t"}, false, "", -1},
    };
    for (const TCase& C : Cases) {
        TRequiredDialog Dialog;
        Dialog.Show();
        for (int I = 0; I < 3; ++I) Dialog.Edits[I]->SetText(C.Texts[I]);
        Dialog.Edits[1]->SetEnabled(!C.SecondDisabled);
        Boxes.clear();
        bool Valid = true;
        // Called directly rather than through a button, so this test checks only CheckRequired's
        // result, box and focus.
        Dialog.Validate(Valid);
        EXPECT_EQ(Valid, C.Box.empty()) << C.Name;
        ASSERT_EQ(Boxes.size(), C.Box.empty() ? 0u : 1u) << C.Name;
        if (!C.Box.empty()) {
            EXPECT_EQ(Boxes[0].Text, C.Box) << C.Name;
            EXPECT_EQ(Boxes[0].Type, ui::TMsgDlgType::Information);
            EXPECT_EQ(Boxes[0].Caption, "Kovalix");
            EXPECT_EQ(GetFocus(), Dialog.Edits[C.Focused]->Handle()) << C.Name;
        }
        Dialog.Hide();
    }
}

TEST_F(MessagesTest, EnterValidatesAndAFailedValidationKeepsTheDialogOpenEscapeDoesNot) {
    TRequiredDialog Dialog;
    // Enter with an empty field: validation runs, the box shows, the dialog stays; the field filled,
    // Enter again closes it with OK.
    int Step = 0;
    // The callback returns false until its step is done. The first step leaves field 1 empty and
    // presses Enter in field 2. The second step waits for that validation, finds the dialog still
    // modal, fills field 1 and presses Enter again, so the second validation passes and closes it
    // with OK.
    ui::QueueUntil([&] {
        if (!Dialog.Modal() || !Dialog.Visible()) return false;
        HWND Edit = Dialog.Edits[0]->Handle();
        if (Step == 0) {
            Dialog.Edits[1]->SetText("b");
            Dialog.Edits[2]->SetText("c");
            SetFocus(Dialog.Edits[1]->Handle());
            PostMessageW(Dialog.Edits[1]->Handle(), WM_KEYDOWN, VK_RETURN, 0);
            ++Step;
            return false;
        }
        if (Step == 1) {
            if (Dialog.Validations == 0) return false;
            EXPECT_TRUE(Dialog.Modal()) << "still open";
            SetWindowTextW(Edit, L"a");
            PostMessageW(Edit, WM_KEYDOWN, VK_RETURN, 0);
            ++Step;
        }
        return true;
    });
    EXPECT_EQ(Dialog.ShowModal(), ui::mrOk);
    EXPECT_EQ(Dialog.Validations, 2);
    ASSERT_EQ(Boxes.size(), 1u);
    EXPECT_EQ(Boxes[0].Text, "Field &1: must be specified");

    TRequiredDialog Other;
    // Escape closes with Cancel and never runs validation, so Validations stays 0.
    ui::QueueUntil([&] {
        if (!Other.Modal() || !Other.Visible()) return false;
        PostMessageW(Other.Edits[0]->Handle(), WM_KEYDOWN, VK_ESCAPE, 0);
        return true;
    });
    EXPECT_EQ(Other.ShowModal(), ui::mrCancel);
    EXPECT_EQ(Other.Validations, 0);
}

TEST_F(MessagesTest, TheButtonsStandAtTheRightAndAddedOnesToTheLeftOfOK) {
    TfmBaseDialog Dialog(nullptr);
    // 600 DIP leaves room for OK, Cancel and both added buttons on one row.
    Dialog.SetClientSizeDip(600, 240);  // one row for four buttons
    ui::TButton* First = Dialog.AddButton("First");
    ui::TButton* Second = Dialog.AddButton("A much longer second caption");
    Dialog.Show();
    ui::TButton* Ok = Dialog.fmModalControls->btOK;
    ui::TButton* Cancel = Dialog.fmModalControls->btCancel;
    const auto ScreenRect = [](ui::TWindow* W) {
        RECT R;
        GetWindowRect(W->Handle(), &R);
        return R;
    };
    RECT Client;
    GetClientRect(Dialog.Handle(), &Client);
    // Converts the client rectangle to screen coordinates so it compares with the buttons' screen
    // rectangles from GetWindowRect.
    MapWindowPoints(Dialog.Handle(), nullptr, reinterpret_cast<POINT*>(&Client), 2);
    const RECT C = ScreenRect(Cancel), O = ScreenRect(Ok), F = ScreenRect(First), S = ScreenRect(Second);
    // Cancel sits 15 DIP, scaled to the dialog's DPI, from the client's right and bottom edges; OK
    // comes left of it, then each added button further left in the order added.
    EXPECT_EQ(C.right, Client.right - Dialog.Scale(15)) << "Cancel against the right border";
    EXPECT_EQ(C.bottom, Client.bottom - Dialog.Scale(15));
    EXPECT_LT(O.right, C.left);
    EXPECT_LT(F.right, O.left) << "the first added nearest OK";
    EXPECT_LT(S.right, F.left);
    EXPECT_EQ(F.right - F.left, O.right - O.left) << "at least OK's width";
    EXPECT_GT(S.right - S.left, O.right - O.left) << "grows with its caption";
    EXPECT_EQ(S.bottom - S.top, O.bottom - O.top);
    EXPECT_EQ(Ok->Caption(), "OK");
    EXPECT_EQ(Cancel->Caption(), "Cancel");
    EXPECT_TRUE(Ok->Default());
    EXPECT_TRUE(Cancel->Cancel());
}

// ---- the application password ---------------------------------------------------------------------

TEST_F(MessagesTest, WithoutAPasswordTheCheckAsksNothing) {
    // A fresh database holds no password, so the check neither prompts nor shows a box.
    EXPECT_NO_THROW(TfmPassPrompt::CheckPassword());
    EXPECT_TRUE(Boxes.empty());
}

TEST_F(MessagesTest, ThePasswordIsSetTwiceStoredHashedAndCheckedExactly) {
    std::string Label1, Label2;
    // Each answer is queued in turn: the first serves the setting prompt, the second the
    // confirmation, and each records the prompt's label text.
    test::AnswerPasswordPrompt("Secret", &Label1);
    test::AnswerPasswordPrompt("Secret", &Label2);
    TfmPassPrompt::SetPassword();
    EXPECT_EQ(Label1, "Enter a password to set");
    EXPECT_EQ(Label2, "Confirm the password");
    ASSERT_EQ(Boxes.size(), 1u);
    EXPECT_EQ(Boxes[0].Type, ui::TMsgDlgType::Information);
    EXPECT_EQ(Boxes[0].Text.rfind("You have password-protected the application.", 0), 0u);
    // No CONFIG row holds the password's bytes anywhere, and the stored value starts with the hash
    // prefix.
    EXPECT_EQ(ConfigRowsHolding("Secret"), 0) << "CONFIG holds no clear text";
    EXPECT_EQ(StoredConfig("UserPass").rfind("pbkdf2-sha256$600000$", 0), 0u);

    // Reloading makes the check run against the stored value rather than the settings in memory.
    FreeSettings();
    Settings().Load();
    // Wrong letter case: an error box, then the silent abort.
    Boxes.clear();
    std::string Label;
    test::AnswerPasswordPrompt("secret", &Label);
    // A wrong answer shows an error box and then throws EAbort; cancelling throws EAbort with no
    // box.
    EXPECT_THROW(TfmPassPrompt::CheckPassword(), EAbort);
    EXPECT_EQ(Label, "Please enter the password");
    ASSERT_EQ(Boxes.size(), 1u);
    EXPECT_EQ(Boxes[0].Text, "The password is incorrect");
    EXPECT_EQ(Boxes[0].Type, ui::TMsgDlgType::Error);
    // Cancel: the silent abort alone.
    Boxes.clear();
    test::AnswerPasswordPrompt(std::nullopt);
    EXPECT_THROW(TfmPassPrompt::CheckPassword(), EAbort);
    EXPECT_TRUE(Boxes.empty());
    // The right one.
    test::AnswerPasswordPrompt("Secret");
    EXPECT_NO_THROW(TfmPassPrompt::CheckPassword());
    EXPECT_TRUE(Boxes.empty());
}

TEST_F(MessagesTest, SettingThePasswordStopsAtAMismatchOrCancelAndTwoEmptyTextsRemoveIt) {
    Settings().SetUserPassword("old");
    Settings().Save();
    const std::string Stored = StoredConfig("UserPass");

    // Confirmation texts that differ only in case count as a mismatch: one box, and the stored
    // value stays the same.
    test::AnswerPasswordPrompt("one");
    test::AnswerPasswordPrompt("One");
    TfmPassPrompt::SetPassword();
    ASSERT_EQ(Boxes.size(), 1u);
    EXPECT_EQ(Boxes[0].Text, "The passwords do not match!");
    EXPECT_EQ(StoredConfig("UserPass"), Stored);

    Boxes.clear();
    test::AnswerPasswordPrompt("one");
    // Cancelling the confirmation stops silently and keeps the old password.
    test::AnswerPasswordPrompt(std::nullopt);
    TfmPassPrompt::SetPassword();
    EXPECT_TRUE(Boxes.empty());
    EXPECT_EQ(StoredConfig("UserPass"), Stored);

    // Two empty texts remove the password; the row stays with an empty value, unlike the "(none)"
    // of a missing row.
    test::AnswerPasswordPrompt("");
    test::AnswerPasswordPrompt("");
    TfmPassPrompt::SetPassword();
    EXPECT_TRUE(Boxes.empty()) << "removed silently";
    EXPECT_FALSE(Settings().HasUserPassword());
    EXPECT_EQ(StoredConfig("UserPass"), "");
}

TEST_F(MessagesTest, TheAbortOfARefusedPasswordShowsNoErrorBox) {
    bool Shown = false;
    // The application's exception handler passes EAbort by without calling OnException, so the
    // abort a refused password throws ends the action with no second box.
    Application().OnException = [&](const std::string&) { Shown = true; };
    Application().HandleException(std::make_exception_ptr(EAbort()));
    Application().OnException = nullptr;
    EXPECT_FALSE(Shown);
}

}  // namespace
}  // namespace kovalix
