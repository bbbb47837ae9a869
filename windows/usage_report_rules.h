#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "shell/common_tree_rules.h"

// The usage report window's behaviour that needs no window: what its Export writes on the "General"
// tab, whose two summary panes are no list. The window (windows/usage_report.h) fills it from the panes.
namespace kovalix {

// One summary pane as the General tab shows it.
struct TUsagePane {
    std::string Title;   // the pane mode's name, translated ("Today", "Since")
    std::string Period;  // the period's caption below the title; may be empty
    uint64_t DataIn = 0, DataOut = 0;
};

// The panes as a table of the list exports: columns "Period", "Date", "Received", "Sent" and "Total"
// (translated), a row per pane in the order given; the amounts as plain byte counts, or formatted as
// the window shows them where the format shows locale formats (HTML, plain text).
TListExport GeneralTabExport(const std::vector<TUsagePane>& Panes, TExportFormat Format);

}  // namespace kovalix
