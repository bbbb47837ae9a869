#pragma once

#include "shell/base_dialog.h"

namespace kovalix {

namespace ui {
class TCheckBox;
class TLabel;
class TSpinEdit;
}  // namespace ui

// "Scheduled Speed Tests": whether the program makes a speed test by itself, and every how many
// minutes (5 to 1440, in steps of 5). Filled from the settings; OK stays off while the interval is no
// whole number in range, and on OK the caller stores both (Store). UI thread only.
class TfmSchedSpeedTest : public TfmBaseDialog {
public:
    explicit TfmSchedSpeedTest(ui::TComponent* Owner);

    // Both values into the settings, which are saved (the usage database).
    void Store();
    void edIntervalChange(TObject* Sender);

    ui::TLabel* lbInfo;
    ui::TCheckBox* cbEnable;
    ui::TSpinEdit* edInterval;
};

// Shows the dialog modally and stores on OK; true when it was stored.
bool ShowSchedSpeedTest();

}  // namespace kovalix
