#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "core/settings.h"

// The advanced settings dialog without a window: its eight rows as shown, which of them differ from
// their defaults (drawn bold), and the values read back. Read-back holds every number within the range
// the settings store's Load applies, so a value the next start would change (a negative number of
// decimals, a period of 0) never reaches the formatter or the graph's data file meanwhile.
namespace kovalix {

struct THiddenRow {
    const char* Name;  // English key, translated on screen
    std::string Value;
    bool PickList = false;  // "True" or "False"
    bool Bold = false;      // the stored value differs from the row's default
};

inline constexpr int HiddenRowCount = 8;

std::vector<THiddenRow> HiddenSettingsRows(const THidden& Hidden);
// The rows' texts (in the order of HiddenSettingsRows) back into Hidden; VolumeMult is not a row and
// stays as it is.
void ReadHiddenSettingsRows(const std::vector<std::string>& Values, THidden& Hidden);
// The row whose text is checked when the cell is left: "Custom LAN ranges".
inline constexpr int CustomRangesRow = 6;
// Raises the parser's EParserError for a text that is no list of ranges; never changes the live set.
void ValidateCustomRanges(std::string_view Text);

}  // namespace kovalix
