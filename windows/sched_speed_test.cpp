/*
 * Builds the scheduled speed test dialog, fills its check box and interval spin edit from the
 * settings, and keeps OK enabled only while SpeedTestIntervalValid accepts the edit's text.
 * ShowSchedSpeedTest shows the dialog modally and writes both values back through Store only when
 * it closes with OK.
 */
#include "windows/sched_speed_test.h"

#include <memory>

#include "core/settings.h"
#include "shell/modal_buttons_frame.h"
#include "ui/button.h"
#include "ui/edit.h"
#include "ui/label.h"
#include "windows/speed_test_rules.h"

namespace kovalix {

TfmSchedSpeedTest::TfmSchedSpeedTest(ui::TComponent* Owner) : TfmBaseDialog(Owner) {
    Name = "fmSchedSpeedTest";
    SetCaption("Scheduled Speed Tests");
    SetClientSizeDip(400, 170);
    lbInfo = new ui::TLabel(this);
    lbInfo->Name = "lbInfo";
    lbInfo->SetWordWrap(true);
    lbInfo->SetCaption(
        "Here you can schedule speed tests to run automatically. Please note this will use a share of your usage "
        "allowance.");
    lbInfo->SetBoundsDip(15, 15, 370, 40);
    // A row of its own: the caption is longer in some languages than the room beside the edit.
    cbEnable = new ui::TCheckBox(this);
    cbEnable->Name = "cbEnable";
    cbEnable->SetCaption("Perform a speed test every (minutes)");
    cbEnable->SetBoundsDip(15, 62, 370, 21);
    edInterval = new ui::TSpinEdit(this);
    edInterval->Name = "edInterval";
    edInterval->SetBoundsDip(15, 88, 90, 23);
    edInterval->SetMinValue(5);
    edInterval->SetMaxValue(1440);
    edInterval->SetIncrement(5);

    cbEnable->SetChecked(Settings().EnableAutoSpeedTest);
    edInterval->SetValue(Settings().AutoSpeedTestMinutes);
    edInterval->OnChange = [this](TObject* Sender) { edIntervalChange(Sender); };
    // SetValue ran before OnChange was attached, so this direct call is what sets OK's state for
    // the loaded interval.
    edIntervalChange(edInterval);
}

void TfmSchedSpeedTest::edIntervalChange(TObject*) {
    // Judges the edit's raw text rather than Value(), so a half-typed or out-of-range entry turns
    // OK off until it is fixed.
    fmModalControls->btOK->SetEnabled(SpeedTestIntervalValid(edInterval->Text()));
}

void TfmSchedSpeedTest::Store() {
    Settings().EnableAutoSpeedTest = cbEnable->Checked();
    Settings().AutoSpeedTestMinutes = edInterval->Value();
    Settings().Save();
}

bool ShowSchedSpeedTest() {
    std::unique_ptr<TfmSchedSpeedTest> Dialog = std::make_unique<TfmSchedSpeedTest>(nullptr);
    // Any result but mrOk stores nothing; the unique_ptr frees the dialog on either path.
    if (Dialog->ShowModal() != ui::mrOk) return false;
    Dialog->Store();
    return true;
}

}  // namespace kovalix
