// The speed tests' scheduling dialog under wine: OK only for a whole number of minutes from 5 to 1440,
// and both settings stored and saved.
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "core/db.h"
#include "core/settings.h"
#include "shell/modal_buttons_frame.h"
#include "test_util.h"
#include "tests/shell/program_globals.h"
#include "ui/application.h"
#include "ui/button.h"
#include "ui/edit.h"
#include "windows/sched_speed_test.h"

namespace kovalix {
namespace {

class SchedSpeedTestTest : public testing::Test {
protected:
    void SetUp() override {
        ui::Application().Initialize();
        // The message-box callback answers OK without keeping the text, so no test in this file
        // can check what a box said.
        test::BeginProgramGlobals(Dir.Path("Kovalix.db3"), [](const ui::TMessageDlgArgs&) { return ui::mrOk; });
        // Settings are loaded after the globals begin, so each test starts from the values a fresh
        // database gives, such as the 60-minute interval checked below.
        Settings().Load();
    }
    void TearDown() override { test::EndProgramGlobals(); }

    test::TTempDir Dir;
};

TEST_F(SchedSpeedTestTest, OkOnlyForWholeMinutesFrom5To1440) {
    TfmSchedSpeedTest Dialog(nullptr);
    EXPECT_EQ(Dialog.edInterval->Text(), "60");  // the default
    EXPECT_FALSE(Dialog.cbEnable->Checked());
    struct TCase {
        const char* Text;
        bool Ok;
    } const Cases[] = {{"3", false}, {"1441", false}, {"5", true}, {"1440", true}, {"", false}, {"12a", false}};
    for (const TCase& Case : Cases) {
        Dialog.edInterval->SetText(Case.Text);
        // The case's text is streamed into the failure message, so a failure names the input that
        // broke.
        EXPECT_EQ(Dialog.fmModalControls->btOK->Enabled(), Case.Ok) << Case.Text;
    }
}

TEST_F(SchedSpeedTestTest, StoringSavesBothSettings) {
    {
        // The inner scope destroys the dialog right after Store, so the checks below see only what
        // Store wrote.
        TfmSchedSpeedTest Dialog(nullptr);
        Dialog.cbEnable->SetChecked(true);
        Dialog.edInterval->SetText("5");
        Dialog.Store();
    }
    EXPECT_TRUE(Settings().EnableAutoSpeedTest);
    EXPECT_EQ(Settings().AutoSpeedTestMinutes, 5);
    // Read back from the database, as the next start reads them.
    Settings().EnableAutoSpeedTest = false;
    Settings().AutoSpeedTestMinutes = 60;
    // Both fields were set to other values just before this Load, so a passing check afterwards
    // proves the values came from the stored rows and not from memory.
    Settings().Load();
    EXPECT_TRUE(Settings().EnableAutoSpeedTest);
    EXPECT_EQ(Settings().AutoSpeedTestMinutes, 5);
    // The snapshot is checked as well, so Load is seen to refresh it along with the live fields.
    EXPECT_TRUE(Settings().Snapshot()->EnableAutoSpeedTest);
    // A dialog built after the reload must show the stored pair in its controls.
    TfmSchedSpeedTest Again(nullptr);
    EXPECT_TRUE(Again.cbEnable->Checked());
    EXPECT_EQ(Again.edInterval->Text(), "5");
}

}  // namespace
}  // namespace kovalix
