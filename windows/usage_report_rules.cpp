#include "windows/usage_report_rules.h"

#include "core/formatter.h"
#include "core/lang.h"

namespace kovalix {

TListExport GeneralTabExport(const std::vector<TUsagePane>& Panes, TExportFormat Format) {
    TListExport Export;
    Export.Format = Format;
    for (const char* Header : {"Period", "Date", "Received", "Sent", "Total"})
        Export.Headers.push_back(Translate(Header));
    const bool Formatted = ExportUsesLocaleFormats(Format);
    const auto Amount = [Formatted](uint64_t Bytes) {
        return Formatted ? Formatter().FormatSize(Bytes) : std::to_string(Bytes);
    };
    for (const TUsagePane& Pane : Panes)
        Export.Rows.push_back(
            {Pane.Title, Pane.Period, Amount(Pane.DataIn), Amount(Pane.DataOut), Amount(Pane.DataIn + Pane.DataOut)});
    return Export;
}

}  // namespace kovalix
