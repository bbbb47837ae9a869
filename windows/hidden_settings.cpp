#include "windows/hidden_settings.h"

#include <exception>
#include <string>
#include <vector>

#include "core/lang.h"
#include "core/settings.h"
#include "ui/application.h"
#include "ui/value_list.h"
#include "windows/hidden_settings_rules.h"

namespace kovalix {

TfmHiddenSettings::TfmHiddenSettings(ui::TComponent* Owner) : ui::TForm(Owner) {
    Name = "fmHiddenSettings";
    SetCaption("Hidden Settings");
    SetBorderStyle(ui::TBorderStyle::Dialog);
    SetClientSizeDip(505, 422);
    Position = ui::TPosition::OwnerFormCenter;

    veHiddenSettings = new ui::TValueListEditor(this);
    veHiddenSettings->Name = "veHiddenSettings";
    veHiddenSettings->SetAlign(ui::TAlign::Client);
    // The translation walk does not reach the grid's texts: they are translated here.
    veHiddenSettings->SetTitleCaptions(Translate("Parameter"), Translate("Value"));
    veHiddenSettings->SetColWidthDip(0, 250);
    veHiddenSettings->SetColWidthDip(1, 231);
    // The bold marks follow the values stored when the dialog opened, not what is typed meanwhile.
    const std::vector<THiddenRow> Rows = HiddenSettingsRows(Settings().Hidden);
    std::vector<bool> Bold;
    for (const THiddenRow& Row : Rows) {
        const int Index = veHiddenSettings->InsertRow(Translate(Row.Name), Row.Value);
        if (Row.PickList) veHiddenSettings->ItemProps(Index).EditStyle = ui::TEditStyle::PickList;
        Bold.push_back(Row.Bold);
    }
    veHiddenSettings->OnGetPickList = [](TObject*, int, const std::string&, std::vector<std::string>& Values) {
        Values = {"True", "False"};
    };
    veHiddenSettings->OnPrepareCell = [Bold](TObject*, int Row, int, ui::TCellStyle& Style) {
        if (Row >= 0 && Row < static_cast<int>(Bold.size())) Style.Bold = Bold[static_cast<size_t>(Row)];
    };
    // A bad range list is refused with the parser's message when the cell is left.
    veHiddenSettings->OnValidate = [](TObject*, int Row, const std::string&, std::string& Value) {
        if (Row == CustomRangesRow) ValidateCustomRanges(Value);
    };
}

TfmHiddenSettings::~TfmHiddenSettings() { WriteBack(); }

void TfmHiddenSettings::WriteBack() noexcept {
    try {
        std::vector<std::string> Values;
        for (int Row = 0; Row < veHiddenSettings->RowCount(); ++Row) Values.push_back(veHiddenSettings->Value(Row));
        ReadHiddenSettingsRows(Values, Settings().Hidden);
    } catch (...) {
        ui::Application().HandleException(std::current_exception());
    }
}

}  // namespace kovalix
