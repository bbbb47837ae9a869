// The quota editor and the quota window on a month of usage: the editor's fields as the user switches
// them, the setup behind the application password, the picture's rows, the last minute flushed on open,
// and the reminder's settings stored when the window goes.
#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <string>
#include <vector>

#include "base/clock.h"
#include "base/exception.h"
#include "base/main_queue.h"
#include "core/db.h"
#include "core/lang.h"
#include "core/net/adapters.h"
#include "core/services/quota.h"
#include "core/settings.h"
#include "shell/adapter_list.h"
#include "shell/modal_buttons_frame.h"
#include "test_util.h"
#include "tests/core/net/idle_device.h"
#include "tests/core/sql_query_util.h"
#include "tests/shell/pass_prompt_driver.h"
#include "tests/shell/program_globals.h"
#include "ui/application.h"
#include "ui/button.h"
#include "ui/combo_box.h"
#include "ui/edit.h"
#include "ui/label.h"
#include "ui_win/ui_test_util.h"
#include "usage_fixture.h"
#include "windows/quota.h"
#include "windows/quota_modify.h"

namespace kovalix {
namespace {

using ui::Application;

// One GiB is 2^30 = 1073741824 bytes. The fixture stores this much for each day of the month, and
// one test leaves this much unsaved.
constexpr uint64_t GiB = 1ull << 30;

// The user picks an item, as the system tells of a pick.
void Pick(ui::TComboBox* List, int Index) {
    // Setting the index alone raises no CBN_SELCHANGE, so the form's change handler would not run.
    // The WM_COMMAND sent to the parent below delivers the notification the way a user's pick
    // does, so dependent fields are shown or hidden before the next check.
    List->SetItemIndex(Index);
    const HWND Box = List->Handle();
    SendMessageW(GetParent(Box), WM_COMMAND, MAKEWPARAM(GetDlgCtrlID(Box), CBN_SELCHANGE),
                 reinterpret_cast<LPARAM>(Box));
}

// Each test starts from fresh program globals on a temporary database. The database holds one
// adapter's month of usage, with the quota set to kind 2, unit 1 and an on-peak allowance of 1000
// (the window shows these as "Per Month", "GB" and "1000").
class QuotaWindowTest : public testing::Test {
protected:
    void SetUp() override {
        Application().Initialize();
        // Message boxes are not shown. Their text is appended to Boxes and they answer OK, so a
        // test can assert exactly which messages appeared without a dialog blocking the run.
        test::BeginProgramGlobals(Dir.Path("Kovalix.db3"), [this](const ui::TMessageDlgArgs& Args) {
            Boxes.push_back(Args.Text);
            return ui::mrOk;
        });
        // Drops any quota object left from an earlier test before the links below route the quota
        // keys to it.
        FreeQuota();
        // The quota keys live in the quota object, as the main form links them.
        Settings().Links.SetQuota = [](const TQuotaSettings& Values) { Quota().SetValues(Values); };
        Settings().Links.GetQuota = [] { return Quota().Values(); };
        // Every adapter gets an idle device whatever the byte passed, so nothing polls real
        // hardware while the window reads usage.
        TAdapterItem::SetDeviceFactory([](uint8_t) { return std::make_unique<test::TIdleDevice>(); });
        // One GiB received on each of the month's days up to today, at noon (an on-peak hour).
        TKovalixDB& DB = UsageDB();
        // Flooring drops the time of day and leaves today's date. The loop below then inserts days
        // 1 through today; on the 14th that is 14 rows, 14 GiB in all.
        const TDateTime Today = std::floor(Now());
        const TDateParts Parts = DecodeDate(Today);
        const int64_t Adapter = test::AdapterId(DB, "{eth}"), User = test::UserId(DB, "alice");
        for (int Day = 1; Day <= Parts.Day; ++Day)
            test::InsertUsage(DB, Adapter, User, EncodeDate(Parts.Year, Parts.Month, Day), 12, GiB, 0);
        // Kept so tests can derive the expected usage: MonthDays GiB, plus any unsaved traffic.
        MonthDays = Parts.Day;
        // Loads first so the quota fields set next overwrite stored values. Saving then puts them
        // in CONFIG, where the last test sees "QuotaKind" as "2" before the window changes it.
        Settings().Load();
        Quota().QuotaKind = 2;
        Quota().QuotaUnit = 1;
        Quota().OnPeakAllowance = 1000;
        Settings().Save();
        // Loads the "{eth}" adapter so AdapterList()[0] exists for the unsaved-traffic test.
        AdapterList().LoadFromDB();
    }
    // A closed form goes away only as messages are pumped, and closing a quota window stores
    // settings. So the windows must be gone before EndProgramGlobals tears down what they write
    // to; the pump below waits until no TfmQuota remains.
    void TearDown() override {
        for (ui::TForm* Form : ui::Screen().Forms())
            if (dynamic_cast<TfmQuota*>(Form)) Form->Close();
        ui::PumpUntil([] {
            for (ui::TForm* Form : ui::Screen().Forms())
                if (dynamic_cast<TfmQuota*>(Form)) return false;
            return true;
        });
        test::EndProgramGlobals();
        FreeQuota();
        TAdapterItem::SetDeviceFactory(nullptr);
    }

    // Returns only once the window is visible and its picture has rows, that is, once the month's
    // usage has been read into the view.
    TfmQuota& Open() {
        TfmQuota* W = ShowQuota();
        ui::PumpUntil([&] { return W->Visible() && !W->QuotaInfo->View().Rows().empty(); });
        return *W;
    }
    // Reads CONFIG directly, bypassing the settings object, so a test sees what has actually been
    // written rather than values held in memory.
    std::string Stored(const std::string& Key) {
        return test::QueryCell(UsageDB(), "SELECT PARAM_VALUE FROM CONFIG WHERE PARAM_NAME = '" + Key + "'");
    }

    test::TTempDir Dir;
    std::vector<std::string> Boxes;
    int MonthDays = 0;
};

// With a 24-hour sliding window the fourth kind (index 3) reads "Last 24 hours". Hours 0 is a flat
// rate: one field labelled "Allowance". Hours 1 shows the off-peak field and relabels the first
// one "Peak allowance".
TEST_F(QuotaWindowTest, TheEditorShowsOneOrTwoAllowancesAndReadsWhatWasTyped) {
    Settings().SlidingWindowHours = 24;
    auto Editor = std::make_unique<TfmQuotaModify>(nullptr);
    Editor->SetQuotaHours(0);
    Editor->Show();
    ui::PumpUntil([&] { return Editor->Visible(); });
    EXPECT_EQ(Editor->cmbQuotaKind->Items().Strings(3), "Last 24 hours");
    EXPECT_TRUE(Editor->leOnPeakAllowance->Visible());
    EXPECT_FALSE(Editor->leOffPeakAllowance->Visible()) << "a flat rate has one allowance";
    EXPECT_EQ(Editor->leOnPeakAllowance->EditLabel()->Caption(), "Allowance");

    // Typed while the field is hidden, to prove that switching hours away and back leaves the text
    // alone.
    Editor->leOffPeakAllowance->SetText("77");
    Pick(Editor->cmbQuotaHours, 1);
    EXPECT_TRUE(Editor->leOffPeakAllowance->Visible());
    EXPECT_TRUE(Editor->leOffPeakAllowance->EditLabel()->Visible());
    EXPECT_EQ(Editor->leOnPeakAllowance->EditLabel()->Caption(), "Peak allowance");
    Pick(Editor->cmbQuotaHours, 0);
    EXPECT_FALSE(Editor->leOffPeakAllowance->Visible());
    EXPECT_EQ(Editor->leOffPeakAllowance->Text(), "77") << "the hidden field keeps its text";
    EXPECT_EQ(Editor->QuotaHours(), 0);

    // Setters ignore values outside their lists; no selection reads 0; text that is no whole number is 0.
    Editor->SetQuotaKind(2);
    // Index 9 is past the kind list, so the earlier 2 remains selected.
    Editor->SetQuotaKind(9);
    EXPECT_EQ(Editor->QuotaKind(), 2);
    Editor->SetQuotaUnit(3);
    EXPECT_EQ(Editor->QuotaUnit(), 0) << "nothing selected";
    Editor->SetQuotaTraffic(2);
    EXPECT_EQ(Editor->QuotaTraffic(), 2);
    // "4294967296" is 2^32 and saturates at 4294967295 rather than wrapping to 0. "-5" and "abc"
    // read as 0. "250" reads as 250.
    for (const auto& [Text, Value] :
         {std::pair{"abc", 0u}, std::pair{"-5", 0u}, std::pair{"4294967296", 4294967295u}, std::pair{"250", 250u}}) {
        Editor->leOnPeakAllowance->SetText(Text);
        EXPECT_EQ(Editor->OnPeakAllowance(), Value) << Text;
    }
    Editor->SetOffPeakAllowance(123);
    EXPECT_EQ(Editor->OffPeakAllowance(), 123u);

    // The fourth kind in the current language.
    Language().SetLanguage("Russian");
    TfmQuotaModify Russian(nullptr);
    EXPECT_EQ(Russian.cmbQuotaKind->Items().Strings(3),
              "\u041f\u043e\u0441\u043b\u0435\u0434\u043d\u0438\u0435 24 \u0447");
}

// btSetupClick shows the editor modally and does not return until it closes. QueueUntil therefore
// calls the lambda from inside that modal loop, returning false until the editor is up and true
// once it has done its checks.
TEST_F(QuotaWindowTest, AnAllowanceThatIsNoWholeNumberIsRefusedAndTheEditorStaysOpen) {
    TfmQuota& W = Open();
    ui::QueueUntil([this] {
        for (ui::TForm* Form : ui::Screen().Forms()) {
            auto* Editor = dynamic_cast<TfmQuotaModify*>(Form);
            if (!Editor || !Editor->Modal() || !Editor->Visible()) continue;
            // Clears Boxes before each press so every attempt must produce exactly one message.
            // Returns true when the press left ModalResult at mrNone, meaning the editor stayed
            // open.
            const auto PressOk = [&](ui::TLabeledEdit* Field, const char* Text) {
                Field->SetText(Text);
                Boxes.clear();
                Editor->fmModalControls->btOK->Click();
                return Editor->ModalResult() == ui::mrNone;
            };
            // On/off-peak makes both fields count. The valid off-peak value means only the peak
            // field's message can appear in the loop.
            Pick(Editor->cmbQuotaHours, 1);
            Editor->leOffPeakAllowance->SetText("250");
            for (const char* Text : {"10.5", "1e3", "abc", "", "5 GB"}) {
                EXPECT_TRUE(PressOk(Editor->leOnPeakAllowance, Text)) << "'" << Text << "' closed the editor";
                EXPECT_EQ(Boxes, std::vector<std::string>{"Peak allowance must be a whole number"}) << Text;
            }
            Editor->leOnPeakAllowance->SetText("100");
            EXPECT_TRUE(PressOk(Editor->leOffPeakAllowance, "x")) << "the off-peak field is checked too";
            EXPECT_EQ(Boxes, std::vector<std::string>{"Off-peak allowance must be a whole number"});
            // A flat rate: the hidden off-peak field is not in use and keeps its text unchecked.
            Editor->leOnPeakAllowance->SetText(" +100 ");
            Pick(Editor->cmbQuotaHours, 0);
            Boxes.clear();
            Editor->fmModalControls->btOK->Click();
            EXPECT_TRUE(Boxes.empty()) << Boxes.front();
            EXPECT_EQ(Editor->ModalResult(), ui::mrOk);
            return true;
        }
        return false;
    });
    // No user password is set here, so the editor opens without a prompt. The queued lambda closes
    // it with OK, after which the quota holds the accepted values.
    W.btSetupClick();
    EXPECT_EQ(Quota().OnPeakAllowance, 100u) << "blanks and the plus sign are ignored";
    EXPECT_EQ(Quota().QuotaHours, 0);
}

TEST_F(QuotaWindowTest, TheWindowShowsTheSummaryAndThePictureWithTheLastMinuteCounted) {
    // A minute not yet written: the window writes it before it reads.
    AdapterList()[0]->SetUnsavedTraffic(GiB, 0);
    TfmQuota& W = Open();
    EXPECT_EQ(W.lbQuotaInfo->Caption(), "Type: Per Month, Hours: Flat rate, Traffic: All traffic, 1000 GB");
    const auto& Rows = W.QuotaInfo->View().Rows();
    // A flat rate gives two rows; the on/off-peak test later expects three.
    ASSERT_EQ(Rows.size(), 2u);
    // Usage is MonthDays GiB plus the unsaved one, against 1000 (a GB counted here as GiB). So the
    // percent is (MonthDays + 1) / 10: on the 14th, 15 / 10 = 1.5, and nearbyint rounds it to 2.
    const int Percent = static_cast<int>(std::nearbyint((MonthDays + 1) / 10.0));
    EXPECT_NE(Rows[0].Value.find("(" + std::to_string(Percent) + "%)"), std::string::npos) << Rows[0].Value;
    // Zero shows the unsaved minute was flushed on open, not merely counted in the display.
    EXPECT_EQ(AdapterList().GetUnsavedTraffic().Total(), 0u);
    // Defaults, with nothing stored for the reminder: off, with a threshold of 75.
    EXPECT_EQ(W.cbQuotaNotify->Checked(), false);
    EXPECT_EQ(W.seThreshold->Value(), 75);
}

TEST_F(QuotaWindowTest, AWrongOrCancelledPasswordOpensNoEditorAndChangesNothing) {
    // With a user password set, btSetupClick asks for it before opening the editor.
    Settings().SetUserPassword("secret");
    TfmQuota& W = Open();
    const TQuotaSettings Before = Quota().Values();
    // An editor that opened anyway is cancelled (and counted) from inside its own loop.
    bool Done = false, Stopped = false, EditorSeen = false;
    // The watcher stays queued through both attempts, cancelling and recording any editor that
    // appears. Setting Done makes it return true and set Stopped, and the test pumps until then.
    // Otherwise it would stay queued after this test's locals, which it captures by reference, are
    // gone.
    ui::QueueUntil([&] {
        if (Done) return Stopped = true;
        for (ui::TForm* Form : ui::Screen().Forms())
            if (auto* Editor = dynamic_cast<TfmQuotaModify*>(Form); Editor && Editor->Modal() && Editor->Visible()) {
                EditorSeen = true;
                Editor->fmModalControls->btCancel->Click();
            }
        return false;
    });
    // A wrong answer aborts with EAbort after one message box.
    test::AnswerPasswordPrompt("wrong");
    EXPECT_THROW(W.btSetupClick(), EAbort);
    // No answer, which is a cancelled prompt, aborts silently.
    test::AnswerPasswordPrompt(std::nullopt);
    EXPECT_THROW(W.btSetupClick(), EAbort);
    Done = true;
    ui::PumpUntil([&] { return Stopped; });
    EXPECT_FALSE(EditorSeen);
    EXPECT_TRUE(Quota().Values() == Before);
    ASSERT_EQ(Boxes.size(), 1u) << "the wrong password is told once, the cancel not at all";
}

TEST_F(QuotaWindowTest, OkWritesTheSixValuesAndTheWindowStoresEverythingWhenItGoes) {
    Settings().SetUserPassword("secret");
    TfmQuota& W = Open();
    // The right password lets the queued lambda find the editor, check that it was filled from the
    // quota object, then pick index 1 for kind, hours and traffic and index 2 for unit before
    // pressing OK.
    test::AnswerPasswordPrompt("secret");
    ui::QueueUntil([] {
        for (ui::TForm* Form : ui::Screen().Forms()) {
            auto* Editor = dynamic_cast<TfmQuotaModify*>(Form);
            if (!Editor || !Editor->Modal() || !Editor->Visible()) continue;
            EXPECT_EQ(Editor->QuotaKind(), 2) << "filled from the quota object";
            EXPECT_EQ(Editor->OnPeakAllowance(), 1000u);
            Pick(Editor->cmbQuotaKind, 1);
            Pick(Editor->cmbQuotaHours, 1);
            Pick(Editor->cmbQuotaTraffic, 1);
            Pick(Editor->cmbAllowanceUnit, 2);
            Editor->leOnPeakAllowance->SetText("50");
            Editor->leOffPeakAllowance->SetText("100");
            Editor->fmModalControls->btOK->Click();
            return true;
        }
        return false;
    });
    W.btSetupClick();
    const TQuota& Q = Quota();
    EXPECT_EQ(Q.QuotaKind, 1);
    EXPECT_EQ(Q.QuotaHours, 1);
    EXPECT_EQ(Q.QuotaTraffic, 1);
    EXPECT_EQ(Q.QuotaUnit, 2);
    EXPECT_EQ(Q.OnPeakAllowance, 50u);
    EXPECT_EQ(Q.OffPeakAllowance, 100u);
    // The caption follows the new values: kind 1 is "Per Week", hours 1 "On/Off-peak", traffic 1
    // "Downloads only", and unit 2 is "TB", with both allowances shown as "50/100".
    EXPECT_EQ(W.lbQuotaInfo->Caption(), "Type: Per Week, Hours: On/Off-peak, Traffic: Downloads only, 50/100 TB");
    // On/off-peak adds a row; the picture is redrawn after the editor closes, so the test pumps
    // for it.
    ASSERT_TRUE(ui::PumpUntil([&] { return W.QuotaInfo->View().Rows().size() == 3; })) << "redrawn with three rows";

    // Nothing is stored until the window goes; then the reminder and the quota keys together.
    W.cbQuotaNotify->SetChecked(true);
    W.seThreshold->SetValue(80);
    // Still the "2" saved in SetUp: the editor's values live only in memory until the window is
    // destroyed.
    EXPECT_EQ(Stored("QuotaKind"), "2");
    // The weak reference clears when the form is destroyed, which is what the pump waits for after
    // Close.
    ui::TWeakRef<ui::TForm> Ref(&W);
    W.Close();
    ASSERT_TRUE(ui::PumpUntil([&] { return !Ref; }));
    EXPECT_EQ(Stored("QuotaNotifyEnabled"), "1");
    EXPECT_EQ(Stored("QuotaNotifyThreshold"), "80");
    EXPECT_EQ(Stored("QuotaKind"), "1");
    EXPECT_EQ(Stored("QuotaHours"), "1");
    EXPECT_EQ(Stored("QuotaTraffic"), "1");
    EXPECT_EQ(Stored("QuotaUnit"), "2");
    EXPECT_EQ(Stored("QuotaOnPeakAllowance"), "50");
    EXPECT_EQ(Stored("QuotaOffPeakAllowance"), "100");
}

}  // namespace
}  // namespace kovalix
