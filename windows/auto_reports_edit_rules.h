#pragma once

#include <string>
#include <string_view>

// The scheduled report editor without a window: the format a chosen file name picks and the target's
// grey hint by delivery type. The dialog is windows/auto_reports_edit.h.
namespace kovalix {

// The format item (HTML 0, CSV 1, TXT 2, XML 3, JSON 4) a file name's ending picks, letter case counting
// (".htm", ".csv", ".txt", ".xml", ".json"); Current for any other ending.
int ReportFormatOfFileName(std::string_view FileName, int Current);

// The target's hint: an example address for e-mail (0), ProfileFolder + "\example." + the format's text
// in lower case for a file (1), an example endpoint for HTTP POST (2); empty for another type.
std::string ReportTargetHint(int Output, const std::string& ProfileFolder, const std::string& FormatText);

}  // namespace kovalix
