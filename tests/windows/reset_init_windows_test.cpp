// The reset confirmation under wine: its amounts by unit and unit base, and the controls off without an
// active source.
#include <gtest/gtest.h>

#include <string>

#include "core/settings.h"
#include "shell/adapter_list.h"
#include "shell/modal_buttons_frame.h"
#include "ui/button.h"
#include "ui/combo_box.h"
#include "ui/edit.h"
#include "ui/label.h"
#include "ui_win/ui_test_util.h"
#include "windows/reset_init.h"

namespace kovalix {
namespace {

// Settings are freed before and after so the VolumeMult each case sets does not leak between
// tests. The adapter list is freed afterward because the dialog consults it for active sources.
class ResetInitTest : public testing::Test {
protected:
    void SetUp() override { FreeSettings(); }
    void TearDown() override {
        FreeSettings();
        FreeAdapterList();
    }
};

// Unit 0 is KB, 1 MB and 2 GB. VolumeMult 0 multiplies by 1024 and 1 by 1000, so "2" GB gives 2 ×
// 2^30 = 2147483648 or 2 × 10^9. Text that is not wholly a non-negative number gives 0, an unknown
// base gives 0, and 99999999999999 GB, about 1.07 × 10^23 bytes, saturates at UINT64_MAX.
TEST_F(ResetInitTest, AmountsFollowTheTextTheUnitAndTheUnitBase) {
    struct TCase {
        const char* Text;
        int Unit;
        uint8_t VolumeMult;
        uint64_t Bytes;
    } Cases[] = {
        {"2", 2, 0, 2147483648u},
        {"2", 2, 1, 2000000000u},
        {"3", 0, 0, 3072},
        {"3", 0, 1, 3000},
        {"5", 1, 0, 5242880},
        {"5", 1, 1, 5000000},
        {"-5", 1, 0, 0},  // a negative count starts from nothing, not from a wrapped huge amount
        {"abc", 1, 0, 0},
        {"", 1, 0, 0},
        {"12abc", 1, 0, 0},
        {"2", 2, 2, 0},  // an unknown unit base
        {"99999999999999", 2, 0, UINT64_MAX},
    };
    // One dialog serves every case: amounts are recomputed from the current text, unit and base on
    // each read.
    TfmResetInit Dialog("Everyone", 1);
    for (const TCase& C : Cases) {
        Settings().Hidden.VolumeMult = C.VolumeMult;
        Dialog.leBytesIn->SetText(C.Text);
        Dialog.cmbBytesUnitIn->SetItemIndex(C.Unit);
        Dialog.leBytesOut->SetText(C.Text);
        Dialog.cmbBytesUnitOut->SetItemIndex(C.Unit);
        EXPECT_EQ(Dialog.BytesIn(), C.Bytes) << '"' << C.Text << "\" unit " << C.Unit << " base " << int(C.VolumeMult);
        EXPECT_EQ(Dialog.BytesOut(), C.Bytes) << '"' << C.Text << "\" unit " << C.Unit;
    }
}

TEST_F(ResetInitTest, StartsAtZeroMegabytesAndNamesTheSubjectQuoted) {
    // The apostrophe is doubled inside the quotes: 'O''Brien'. The amounts start at "0" MB and are
    // enabled when the second argument is given.
    TfmResetInit Dialog("O'Brien", 2);
    EXPECT_EQ(Dialog.Caption(), "Kovalix");
    EXPECT_EQ(Dialog.lbWarning->Caption(), "Are you sure you want to reset all statistics for 'O''Brien'?");
    EXPECT_TRUE(Dialog.lbWarning->Font().Bold);
    EXPECT_EQ(Dialog.leBytesIn->Text(), "0");
    EXPECT_EQ(Dialog.cmbBytesUnitIn->Text(), "MB");
    EXPECT_EQ(Dialog.cmbBytesUnitOut->Text(), "MB");
    EXPECT_TRUE(Dialog.leBytesIn->Enabled());
    EXPECT_TRUE(Dialog.cmbBytesUnitOut->Enabled());
    EXPECT_EQ(Dialog.BytesIn(), 0u);
    EXPECT_EQ(Dialog.BytesOut(), 0u);
}

TEST_F(ResetInitTest, WithoutAnActiveSourceTheAmountsAreOffAndZero) {
    // The program's adapter list, empty here.
    ASSERT_EQ(AdapterList().ActiveCount(), 0u);
    // Without the second argument the dialog goes by the program's adapter list. With no active
    // source the four controls are disabled, and typed text still reads as 0.
    TfmResetInit Dialog("Everyone");
    for (ui::TWindow* Control : std::initializer_list<ui::TWindow*>{Dialog.leBytesIn, Dialog.cmbBytesUnitIn,
                                                                    Dialog.leBytesOut, Dialog.cmbBytesUnitOut})
        EXPECT_FALSE(Control->Enabled()) << Control->Name;
    Dialog.leBytesIn->SetText("7");
    EXPECT_EQ(Dialog.BytesIn(), 0u);
    EXPECT_EQ(Dialog.BytesOut(), 0u);
}

// For both OK and Cancel, the amounts entered before ShowModal can be read after it returns: 4 KB
// at the default base is 4096.
TEST_F(ResetInitTest, OkAndCancelCloseTheModalDialogWhoseAmountsStayReadable) {
    for (const bool Ok : {true, false}) {
        TfmResetInit Dialog("Everyone", 1);
        Dialog.leBytesIn->SetText("4");
        Dialog.cmbBytesUnitIn->SetItemIndex(0);
        ui::QueueUntil([&] {
            if (!Dialog.Modal() || !Dialog.Visible()) return false;
            ui::TButton* Button = Ok ? Dialog.fmModalControls->btOK : Dialog.fmModalControls->btCancel;
            // Posted rather than sent, so the click is handled inside ShowModal's own loop and
            // ends it with that button's result.
            PostMessageW(Button->Handle(), BM_CLICK, 0, 0);
            return true;
        });
        EXPECT_EQ(Dialog.ShowModal(), Ok ? ui::mrOk : ui::mrCancel);
        EXPECT_EQ(Dialog.BytesIn(), 4096u) << "read after the dialog closed";
    }
}

}  // namespace
}  // namespace kovalix
