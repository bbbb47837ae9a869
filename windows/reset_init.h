#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "shell/base_dialog.h"

namespace kovalix {

namespace ui {
class TComboBox;
class TGroupBox;
class TLabel;
class TLabeledEdit;
}  // namespace ui

// Bytes for a typed amount in a unit (0 KB, 1 MB, 2 GB) on the unit base of VolumeMult (0: 1024,
// 1: 1000; any other gives 0). A text that is no integer, or a negative one, gives 0; products beyond
// 64 bits saturate.
uint64_t ResetAmountBytes(const std::string& Text, int UnitIndex, uint8_t VolumeMult);

// The modal confirmation of a usage reset: names whose statistics go and takes the received and sent
// amounts the reset usage starts from. The amounts can be given only while a source is active (the
// reset then writes them to that source's rows). Freed by the caller after reading the amounts.
class TfmResetInit : public TfmBaseDialog {
public:
    // With the running adapter list's count of active sources.
    explicit TfmResetInit(const std::string& Subject);
    TfmResetInit(const std::string& Subject, std::size_t ActiveSourceCount);

    uint64_t BytesIn() const;
    uint64_t BytesOut() const;
    const std::string& Subject() const { return FSubject; }

    ui::TLabel* lbWarning;
    ui::TGroupBox* gbResetTo;
    ui::TLabeledEdit* leBytesIn;
    ui::TComboBox* cmbBytesUnitIn;
    ui::TLabeledEdit* leBytesOut;
    ui::TComboBox* cmbBytesUnitOut;

private:
    std::string FSubject;
};

}  // namespace kovalix
