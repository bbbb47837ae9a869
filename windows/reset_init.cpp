#include "windows/reset_init.h"

#include <charconv>
#include <limits>

#include "core/lang.h"
#include "core/settings.h"
#include "shell/adapter_list.h"
#include "ui/combo_box.h"
#include "ui/edit.h"
#include "ui/label.h"
#include "ui/panel.h"

namespace kovalix {

namespace {

constexpr int UnitMB = 1;

// A single-quoted literal with embedded quotes doubled: O'Brien reads 'O''Brien'.
std::string Quoted(const std::string& Text) {
    std::string Result = "'";
    for (const char C : Text) {
        Result += C;
        if (C == '\'') Result += '\'';
    }
    return Result + "'";
}

ui::TComboBox* UnitList(ui::TWindow* Parent, const char* Name) {
    auto* Combo = new ui::TComboBox(Parent);
    Combo->Name = Name;
    Combo->SetStyle(ui::TComboStyle::DropDownList);
    for (const char* Unit : {"KB", "MB", "GB"}) Combo->AddItem(Unit);
    Combo->SetItemIndex(UnitMB);
    return Combo;
}

ui::TLabeledEdit* AmountEdit(ui::TWindow* Parent, const char* Name, const char* Caption) {
    auto* Edit = new ui::TLabeledEdit(Parent);
    Edit->Name = Name;
    Edit->SetText("0");
    Edit->EditLabel()->SetCaption(Caption);
    return Edit;
}

}  // namespace

uint64_t ResetAmountBytes(const std::string& Text, int UnitIndex, uint8_t VolumeMult) {
    static constexpr uint64_t Multipliers[2][3] = {{1024, 1048576, 1073741824}, {1000, 1000000, 1000000000}};
    if (VolumeMult > 1 || UnitIndex < 0 || UnitIndex > 2) return 0;
    int64_t Count = 0;
    const char* End = Text.data() + Text.size();
    const auto [Ptr, Error] = std::from_chars(Text.data(), End, Count);
    // A negative count would wrap to a huge unsigned amount: it starts the usage from nothing instead.
    if (Error != std::errc() || Ptr != End || Count <= 0) return 0;
    const uint64_t Multiplier = Multipliers[VolumeMult][UnitIndex];
    const auto Units = static_cast<uint64_t>(Count);
    return Units > std::numeric_limits<uint64_t>::max() / Multiplier ? std::numeric_limits<uint64_t>::max()
                                                                     : Units * Multiplier;
}

TfmResetInit::TfmResetInit(const std::string& Subject) : TfmResetInit(Subject, AdapterList().ActiveCount()) {}

TfmResetInit::TfmResetInit(const std::string& Subject, std::size_t ActiveSourceCount)
    : TfmBaseDialog(nullptr), FSubject(Subject) {
    Name = "fmResetInit";
    SetCaption("Kovalix");
    SetClientSizeDip(474, 259);

    lbWarning = new ui::TLabel(this);
    lbWarning->Name = "lbWarning";
    lbWarning->SetWordWrap(true);
    lbWarning->SetBoundsDip(15, 15, 444, 40);
    ui::TControlFont Bold;
    Bold.Bold = true;
    lbWarning->SetFont(Bold);
    lbWarning->SetCaption(Translate("Are you sure you want to reset all statistics for") + " " + Quoted(Subject) + "?");

    gbResetTo = new ui::TGroupBox(this);
    gbResetTo->Name = "gbResetTo";
    gbResetTo->SetCaption("Reset usage data");
    gbResetTo->SetBoundsDip(15, 85, 444, 120);

    leBytesIn = AmountEdit(gbResetTo, "leBytesIn", "Received");
    leBytesIn->SetBoundsDip(16, 30, 200, 23);
    cmbBytesUnitIn = UnitList(gbResetTo, "cmbBytesUnitIn");
    cmbBytesUnitIn->SetBoundsDip(224, 30, 80, 23);
    leBytesOut = AmountEdit(gbResetTo, "leBytesOut", "Sent");
    leBytesOut->SetBoundsDip(16, 76, 200, 23);
    cmbBytesUnitOut = UnitList(gbResetTo, "cmbBytesUnitOut");
    cmbBytesUnitOut->SetBoundsDip(224, 76, 80, 23);

    // Starting amounts are written to an active source's rows; with none there is nowhere to put them.
    const bool Enabled = ActiveSourceCount > 0;
    for (ui::TWindow* Control :
         std::initializer_list<ui::TWindow*>{leBytesIn, cmbBytesUnitIn, leBytesOut, cmbBytesUnitOut})
        Control->SetEnabled(Enabled);
}

uint64_t TfmResetInit::BytesIn() const {
    if (!leBytesIn->Enabled()) return 0;
    return ResetAmountBytes(leBytesIn->Text(), cmbBytesUnitIn->ItemIndex(), Settings().Hidden.VolumeMult);
}

uint64_t TfmResetInit::BytesOut() const {
    if (!leBytesOut->Enabled()) return 0;
    return ResetAmountBytes(leBytesOut->Text(), cmbBytesUnitOut->ItemIndex(), Settings().Hidden.VolumeMult);
}

}  // namespace kovalix
